#pragma once

#include <cstdint>
#include <string>

class IFolder;

// Turns a stored folder kind into a new folder, owned by the caller.
class CFolderFactory {
public:
    // By folder type number; std::runtime_error "invalid folder type" for a
    // number that names no class.
    static IFolder* createFolderOfType(std::uint32_t type);
    // By the class name that begins an old state text (substring search in a
    // fixed order); std::out_of_range when the text names no class.
    static IFolder* createFolder(const std::string& className);
};
