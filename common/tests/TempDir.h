#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/TestFolders.h"

// A temporary folder whose '/' gives the text path of a name inside it.
class TempDir : public testing_support::TempFolder {
public:
    std::string operator/(const std::string& name) const { return (path() / name).string(); }
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
