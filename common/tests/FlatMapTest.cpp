#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/FlatMap.h"

namespace {

// One step of a run: what is done with which key.
enum class Step { Emplace, Index, Assign, Find, At, Count, Clear };

struct Operation {
    Step step;
    int key;
    int value;
};

// The map's answers and contents after every step, written out so that a
// run over std::map and one over FlatMap compare as texts.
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
            case Step::At:
                try {
                    answer = std::to_string(std::as_const(map).at(key));
                } catch (const std::out_of_range&) {
                    answer = "out of range";
                }
                break;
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

// A parameter's few entries (scanned) and a drive's thousands (halved) keep
// std::map's order, lookups and no-overwrite insertion.
TEST(FlatMap, AnswersAsTheOrderedMap) {
    // Past the scan: scattered keys with repeats, then lookups at both ends,
    // between entries and beyond them.
    std::vector<Operation> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back({Step::Emplace, (i * 37) % 53 - 20, i});
    }
    for (const int key : {-21, -20, -1, 0, 7, 32, 33, 100}) {
        many.insert(many.end(), {{Step::Find, key, key * 2}, {Step::At, key, 0}, {Step::Count, key, 0}});
    }
    // Grown across the scan's bound by reading absent keys, as the rank
    // table's reader does.
    std::vector<Operation> grown;
    for (int i = 0; i < 40; ++i) {
        grown.push_back({Step::Index, 1000 - i * 3, 0});
        grown.push_back({Step::At, 1000 - i, 0});
    }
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
         {Step::Find, 2, 0}, {Step::Emplace, 7, 3}, {Step::Emplace, 6, 2}, {Step::At, 6, 0}, {Step::At, 5, 0}},
        {},
        many,
        grown,
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        using Ordered = std::map<int, int>;
        EXPECT_EQ(run<FlatIntMap<int>>(runs[i]), run<Ordered>(runs[i])) << "run " << i;
    }
}

// Made from entries: a drive's number maps are handed over sorted, the tests'
// expectations are written as lists and ranges.
TEST(FlatMap, MadeFromEntriesAsTheOrderedMap) {
    using Key = std::pair<int, std::uint16_t>;
    std::map<Key, int> tree;
    for (int i = 0; i < 200; ++i) {
        tree.emplace(Key((i * 31) % 97, static_cast<std::uint16_t>(i % 3)), i);
    }
    const FlatMap<Key, int> sorted = FlatMap<Key, int>::fromSorted({tree.begin(), tree.end()});
    EXPECT_EQ(sorted, (FlatMap<Key, int>(tree.begin(), tree.end())));
    ASSERT_EQ(sorted.size(), tree.size());
    for (int number = -1; number <= 98; ++number) {
        for (std::uint16_t occurrence = 0; occurrence < 4; ++occurrence) {
            const Key key(number, occurrence);
            const auto expected = tree.find(key);
            const auto found = sorted.find(key);
            ASSERT_EQ(found == sorted.end(), expected == tree.end()) << number << "/" << occurrence;
            if (found != sorted.end()) {
                EXPECT_EQ(found->second, expected->second);
                EXPECT_EQ(sorted.at(key), expected->second);
            } else {
                EXPECT_THROW(sorted.at(key), std::out_of_range);
            }
        }
    }
    // A repeated key keeps its first value, as in std::map's list.
    EXPECT_EQ((FlatIntMap<int>{{3, 1}, {1, 2}, {3, 9}}), FlatIntMap<int>::fromSorted({{1, 2}, {3, 1}}));
}
