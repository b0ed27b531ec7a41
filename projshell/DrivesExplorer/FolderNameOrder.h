#pragma once

#include <string>

class IFolder;

// Natural order of folder names: dotted quads by their packed value (signed),
// "number;rest" names by their number, everything else case-insensitively.
int compareFolderNames(const std::string& a, const std::string& b);
bool lessFolderName(const IFolder* a, const IFolder* b);
