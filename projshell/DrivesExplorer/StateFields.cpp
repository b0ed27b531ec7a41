/*
 * Helpers for reading old state text: a length-limited field, a check of item counts and a real
 * number that may be infinite or not a number. They work on the caller's stream and move its read
 * position.
 */
#include "projshell/DrivesExplorer/StateFields.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

std::string readTabField(CState& state, std::size_t limit) {
    std::string field;
    for (int c = state.get(); c != std::char_traits<char>::eof() && c != '\t'; c = state.get()) {
        // Characters beyond the limit are still consumed, so the next read starts after the TAB.
        if (field.size() < limit) {
            field.push_back(static_cast<char>(c));
        }
    }
    return field;
}

void requireRoom(CState& state, unsigned long count, const char* reader) {
    if (!state || count > static_cast<unsigned long>(state.bytesLeft())) {
        throw std::runtime_error(std::string(reader) + " -- the text ends early");
    }
}

namespace {

std::optional<double> nonFiniteReal(std::string_view word) {
    const bool negative = !word.empty() && word.front() == '-';
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
        word.remove_prefix(1);
    }
    double value = 0.0;
    if (word == "inf") {
        value = std::numeric_limits<double>::infinity();
    } else if (word == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        return std::nullopt;
    }
    // copysign also puts the sign on a NaN, so "-nan" keeps it.
    return std::copysign(value, negative ? -1.0 : 1.0);
}

}  // namespace

CState& readStateReal(CState& state, double& value) {
    state.skipWhiteSpace();
    if (state.good()) {
        const int c = state.peek();
        if (c == '-' || c == '+' || c == 'i' || c == 'n') {
            const std::string word = state.peekWord();
            // A word such as "-1.5" also gets here; it matches nothing, stays unread and goes to
            // the operator below.
            if (const auto special = nonFiniteReal(word)) {
                state.ignore(static_cast<std::streamsize>(word.size()));
                value = *special;
                return state;
            }
        }
    }
    state >> value;
    return state;
}
