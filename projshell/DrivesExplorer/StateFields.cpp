#include "projshell/DrivesExplorer/StateFields.h"

#include <stdexcept>

std::string readTabField(CState& state, std::size_t limit) {
    std::string field;
    for (int c = state.get(); c != std::char_traits<char>::eof() && c != '\t'; c = state.get()) {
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
