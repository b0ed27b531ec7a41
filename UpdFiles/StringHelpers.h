#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text and path helpers of the package reader. Paths in packages come from
// Windows; both '\' and '/' separate components everywhere here.
namespace upd_files {

bool isSeparator(char c);

// Removes every occurrence of each of the characters.
std::string removeChars(std::string text, std::string_view chars);

// The leading decimal digits' value, as atoi reads them (sign and leading
// blanks included); saturates instead of overflowing.
int leadingInt(std::string_view text);

// Drive, directory (with its final separator), base name and extension of
// a path, split the way the C run time splits Windows paths.
struct PathParts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};
PathParts splitPath(std::string_view path);

// The components of a path: a leading separator is the component "\",
// a trailing one the component "." (as the path classes iterate them).
std::vector<std::string> pathComponents(std::string_view path);

// Every double separator becomes one, then one trailing separator is dropped.
std::string normaliseSeparators(std::string path);

// The path with '/' separators, "." and empty components dropped and ".."
// applied; empty when ".." climbs above the start.
std::string normaliseLexically(std::string_view path);

// True when path, once normalised, lies strictly below folder.
bool liesBelow(std::string_view path, std::string_view folder);

// The last comma-separated field of a file-version text like "4, 61, 0, 12";
// 0 when the text is empty, holds anything but digits, commas and blanks, or
// has no comma.
int revisionOfFileVersion(std::string_view text);

}  // namespace upd_files
