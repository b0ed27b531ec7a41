#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "parameters/FlatIntMap.h"

namespace {

// One step of a run: what is done with which key.
enum class Step { Emplace, Index, Assign, Find, Count, Clear };

struct Operation {
    Step step;
    int key;
    int value;
};

// The map's answers and contents after every step, written out so that a
// run over std::map and one over FlatIntMap compare as texts.
template <class Map>
std::vector<std::string> run(const std::vector<Operation>& operations) {
    Map map;
    std::vector<std::string> seen;
    for (const auto& [step, key, value] : operations) {
        std::string answer;
        switch (step) {
            case Step::Emplace: {
                const auto [at, inserted] = map.emplace(key, value);
                answer = std::to_string(at->first) + "=" + std::to_string(at->second) + (inserted ? " new" : " kept");
                break;
            }
            case Step::Index:
                answer = std::to_string(map[key]);
                break;
            case Step::Assign:
                map[key] = value;
                break;
            case Step::Find: {
                const auto found = map.find(key);
                answer = found == map.end() ? "none" : std::to_string(found->second);
                if (found != map.end()) {
                    found->second = value;
                }
                break;
            }
            case Step::Count:
                answer = std::to_string(map.count(key));
                break;
            case Step::Clear:
                map.clear();
                break;
        }
        answer += " |";
        for (const auto& [k, v] : map) {
            answer += " " + std::to_string(k) + ":" + std::to_string(v);
        }
        seen.push_back(answer + " #" + std::to_string(map.size()));
    }
    return seen;
}

}  // namespace

// A parameter's property and special-default maps keep std::map's order,
// lookups and no-overwrite insertion.
TEST(FlatIntMap, AnswersAsTheOrderedMap) {
    const std::vector<std::vector<Operation>> runs = {
        // Setups in order, then the factory properties with far larger keys.
        {{Step::Emplace, 1, 10}, {Step::Emplace, 2, 20}, {Step::Emplace, 3, 30}, {Step::Emplace, 4, 40},
         {Step::Emplace, 1001, 5}, {Step::Emplace, 1000, 6}, {Step::Find, 3, 33}, {Step::Find, 5, 0},
         {Step::Count, 1000, 0}, {Step::Count, 999, 0}},
        // Out of order, repeated and negative keys.
        {{Step::Emplace, 5, 1}, {Step::Emplace, -3, 2}, {Step::Emplace, 0, 3}, {Step::Emplace, 5, 9},
         {Step::Emplace, 2, 4}, {Step::Emplace, -3, 8}, {Step::Find, -3, 7}, {Step::Find, 1, 0}},
        // Reading through the index operator inserts a default.
        {{Step::Index, 4, 0}, {Step::Index, 2, 0}, {Step::Assign, 4, 1}, {Step::Assign, 3, 0}, {Step::Index, 4, 0},
         {Step::Count, 3, 0}, {Step::Emplace, 2, 6}},
        // Cleared and filled again.
        {{Step::Emplace, 2, 1}, {Step::Emplace, 1, 1}, {Step::Clear, 0, 0}, {Step::Count, 1, 0},
         {Step::Find, 2, 0}, {Step::Emplace, 7, 3}, {Step::Emplace, 6, 2}},
        {},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        using Ordered = std::map<int, int>;
        EXPECT_EQ(run<FlatIntMap<int>>(runs[i]), run<Ordered>(runs[i])) << "run " << i;
    }
}
