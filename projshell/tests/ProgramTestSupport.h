#pragma once

// What the black-box tests of projshell share: a temporary folder T whose
// path replaces "T/" in arguments, inputs and expected lines.

#include <string>
#include <vector>

#include "testsupport/TestSupport.h"

namespace kv_test {

class TestFolder {
public:
    std::string path(const std::string& name) const { return m_folder / name; }
    // Every "T/" of the text becomes the folder's path and a '/'.
    std::string expand(const std::string& text) const;
    std::vector<std::string> expand(const std::vector<std::string>& texts) const;

private:
    testing_support::TempFolder m_folder;
};

// Command-list lines the help prints.
std::vector<std::string> commandList();

// Concatenation of line lists.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace kv_test
