/*
 * Splits a stored relative name into components and walks them down from the folder. Each lookup
 * runs in the path built so far, so a component is matched only inside the spelling already chosen
 * for its parents.
 */
#include "platform/PathCase.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/CaseFold.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> componentsOf(std::string_view relative) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : relative) {
        if (c == '\\' || c == '/') {
            if (!current.empty()) {
                // The moved-from string has unspecified content, so it is cleared before reuse.
                // Empty components vanish: "a//b" gives "a" and "b".
                parts.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        parts.push_back(std::move(current));
    }
    return parts;
}

// The entry of folder that name stands for, or nothing.
std::optional<std::string> entryFor(const std::string& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::path(folder) / name, ec)) {
        return name;
    }
    std::optional<std::string> found;
    // An error in opening or advancing ends the scan, leaving the best match so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (equalsIgnoringCase(entry, name) && (!found || entry < *found)) {
            found = entry;
        }
    }
    return found;
}

}  // namespace

std::string resolveIgnoringCase(const std::string& folder, std::string_view relative) {
    std::string path = folder;
    bool matching = true;
    for (const std::string& part : componentsOf(relative)) {
        std::optional<std::string> entry;
        if (matching && part != "." && part != "..") {
            entry = entryFor(path, part);
        }
        // Once false, this stays false, so no later component is looked up. "." and ".." also
        // switch it off.
        matching = matching && entry.has_value();
        path += "/" + entry.value_or(part);
    }
    return path;
}

}  // namespace platform
