#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

class DLLDevice;

// A set of integers kept as sorted ranges that neither overlap nor touch.
class OptionRangeTable {
public:
    struct Range {
        int low;
        int high;
        bool operator==(const Range& other) const noexcept { return low == other.low && high == other.high; }
    };

    // A range written high-low counts as its low end alone.
    void addRange(int low, int high);
    void addValue(int n) { addRange(n, n); }
    // Walks from the range last found, so rising or falling queries are quick.
    bool contains(int n);
    // Numbers and "low-high" ranges separated by single blanks; a token that
    // is no number counts as 0.
    void parse(const std::string& text);

    const std::vector<Range>& ranges() const noexcept { return m_ranges; }
    bool empty() const noexcept { return m_ranges.empty(); }

private:
    std::vector<Range> m_ranges;
    int m_position = 0;
};

// The option parameters of a drive as its server lists them, slot by slot.
class OptionParameterTable {
public:
    static constexpr int Slots = 36;
    static constexpr int FilledSlots = 28;

    explicit OptionParameterTable(DLLDevice& device);

    int getNumber(int slot) const { return m_slots.at(static_cast<std::size_t>(slot)).first; }
    const std::string& getText(int slot) const { return m_slots.at(static_cast<std::size_t>(slot)).second; }

private:
    std::array<std::pair<int, std::string>, Slots> m_slots{};
};
