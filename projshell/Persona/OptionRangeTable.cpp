/*
 * Keeps integers as sorted ranges that are merged as they are added, and reads the option
 * parameters of a device into numbered slots. parse() feeds addRange(), and contains() relies on
 * the order and the gaps that addRange() maintains.
 */
#include "projshell/Persona/OptionRangeTable.h"

#include <algorithm>
#include <cstdlib>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "common/Logger.h"

void OptionRangeTable::addRange(int low, int high) {
    high = std::max(high, low);
    // The first range that ends at most one below the new one's start.
    auto r = std::find_if(m_ranges.begin(), m_ranges.end(),
                          [low](const Range& range) { return static_cast<long>(range.high) + 1 >= low; });
    if (r == m_ranges.end()) {
        m_ranges.push_back({low, high});
        return;
    }
    // A real gap must remain for a separate entry: next to 10-12, adding 5-8 is inserted before
    // it, while 5-9 touches it and becomes 5-12.
    if (static_cast<long>(r->low) - 1 > high) {
        m_ranges.insert(r, {low, high});
        m_position = 0;
        return;
    }
    r->low = std::min(r->low, low);
    auto s = r;
    // Takes in the following ranges that the new one reaches. With 1-3, 6-8 and 10-12, adding 4-9
    // extends the first to 1-12 and erases the other two.
    while (std::next(s) != m_ranges.end() && static_cast<long>(std::next(s)->low) - 1 <= high) {
        ++s;
    }
    r->high = std::max(high, s->high);
    m_ranges.erase(std::next(r), std::next(s));
    m_position = 0;
}

bool OptionRangeTable::contains(int n) {
    const int size = static_cast<int>(m_ranges.size());
    int i = m_position >= 0 && m_position < size ? m_position : 0;
    int direction = 0;
    while (i >= 0 && i < size) {
        const Range& range = m_ranges[static_cast<std::size_t>(i)];
        if (range.low <= n && n <= range.high) {
            m_position = i;
            return true;
        }
        const int step = n > range.high ? 1 : -1;
        // Turning back means n lies in the gap between two neighbours. With 1-3 and 6-8, looking
        // for 5 steps up from the first range, then down from the second, and stops.
        if (direction != 0 && step != direction) {
            m_position = i;
            return false;
        }
        direction = step;
        i += step;
    }
    m_position = 0;
    return false;
}

void OptionRangeTable::parse(const std::string& text) {
    try {
        std::size_t start = 0;
        for (;;) {
            const auto end = text.find(' ', start);
            const std::string token = text.substr(start, end - start);
            const auto dash = token.find('-');
            if (dash != std::string::npos) {
                addRange(std::atoi(token.substr(0, dash).c_str()), std::atoi(token.substr(dash + 1).c_str()));
            } else {
                addValue(std::atoi(token.c_str()));
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
    }
}

OptionParameterTable::OptionParameterTable(DLLDevice& device) {
    const auto items = device.getOptionParameters();
    if (!items) {
        return;
    }
    const auto setups = device.getAllowedSetups();
    if (!setups || setups->getFirstSetup() == -1) {
        return;
    }
    for (int slot = 0; slot < FilledSlots; ++slot) {
        const auto parameter = items->next();
        if (!parameter) {
            // An empty item in one of these slots leaves number 0 and an empty text and the
            // filling goes on; in another slot it ends the list.
            if (slot == 0 || slot == 15 || slot == 17 || slot == 18) {
                continue;
            }
            break;
        }
        auto& entry = m_slots[static_cast<std::size_t>(slot)];
        entry.first = parameter->getNumber();
        entry.second = parameter->getValueText(1, 0);
    }
}
