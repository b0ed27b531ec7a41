/*
 * Prints notes to standard error, dropping repeats while a scope is open.
 */
#include "common/SaveNotes.h"

#include <iostream>
#include <set>

#include "platform/Utf.h"

namespace {

int scopeDepth = 0;

std::set<std::string>& saidLines() {
    static std::set<std::string> said;
    return said;
}

}  // namespace

void saySaveNote(const std::string& line) {
    const std::string text = platform::printable(line);
    // The insert runs only inside a scope, so outside one nothing is remembered and repeats are
    // printed.
    if (scopeDepth > 0 && !saidLines().insert(text).second) {
        return;
    }
    std::cerr << text << std::endl;
}

SaveNotesScope::SaveNotesScope() { ++scopeDepth; }

SaveNotesScope::~SaveNotesScope() {
    if (--scopeDepth == 0) {
        saidLines().clear();
    }
}
