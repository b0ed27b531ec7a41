#pragma once

#include <string>

// What a save cannot keep as the user had it (a value its format cannot
// hold, precision the format drops) is said on standard error, one line
// each: a line of its own, past the progress lines a calling program parses.
void saySaveNote(const std::string& line);

// While one lives (they nest), each line is said once, however often the
// save meets the same thing: an archive writes the project twice.
class SaveNotesScope {
public:
    SaveNotesScope();
    ~SaveNotesScope();
    SaveNotesScope(const SaveNotesScope&) = delete;
    SaveNotesScope& operator=(const SaveNotesScope&) = delete;
};
