/*
 * Runs fuzz input through the registry as the current user's store, in a scratch folder the
 * environment names only during the call. The sections found in the input are opened and read,
 * then a key is made and a value set, which saves the file. The saved text is searched for the
 * input's comment lines, put back as a fresh file and saved once more, and must come out byte for
 * byte the same. A failed check goes to broken().
 */
#include "RegistryFuzz.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzEntry.h"
#include "platform/Registry.h"

namespace registryfuzz {

using namespace platform::registry;
using fuzzentry::broken;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file anew (a new inode), so the next call reads it again.
void replace(const fs::path& store, const std::string& bytes) {
    const fs::path temp = store.string() + ".input";
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the rename.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
    // The user's own whatever the umask, as the registry makes its files.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::rename(temp, store);
}

// Points the registry at the scratch folder for the call.
class SettingsHere {
public:
    explicit SettingsHere(const fs::path& dir) {
        // Copied, as the setenv below may invalidate the pointer getenv gave.
        if (const char* old = std::getenv("KV_SETTINGS_DIR")) m_old = old;
        ::setenv("KV_SETTINGS_DIR", dir.c_str(), 1);
    }
    ~SettingsHere() {
        if (m_old) {
            ::setenv("KV_SETTINGS_DIR", m_old->c_str(), 1);
        } else {
            ::unsetenv("KV_SETTINGS_DIR");
        }
    }

private:
    std::optional<std::string> m_old;
};

}  // namespace

void registryFile(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = fuzzentry::scratch("registry-fuzz-");
    SettingsHere here(dir);
    const fs::path store = storeFile(Root::CurrentUser);
    const std::string input = fuzzentry::text(data, size);
    replace(store, input);

    const Key root = Key::root(Root::CurrentUser);
    std::vector<std::string> sections;
    std::vector<std::string> comments;
    // A last line without a newline ends at input.size(), so start becomes size + 1 and the loop
    // stops: with 6 bytes, "[a]", a newline and ";b", start goes 0, 4, 7.
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string_view line(input.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && sections.size() < 16) {
            sections.emplace_back(line.substr(1, line.size() - 2));
        } else if (line.starts_with(";") && comments.size() < 16) {
            comments.emplace_back(line);
        }
        start = end + 1;
    }
    // Added whatever the limit of 16, so sections.front() exists even when the input names no
    // section.
    sections.emplace_back("Software\\Fuzz");

    Key key;
    for (const std::string& section : sections) {
        if (openKey(root, section, key) == Status::Ok) {
            readString(key, "");
            readDWord(key, "n");
        }
    }
    // The input's first section may have a name the registry refuses; the fixed path is tried
    // then, and one of the two must work.
    if (createKey(root, sections.front(), key) != Status::Ok &&
        createKey(root, "Software\\Fuzz", key) != Status::Ok) {
        broken("a key cannot be created");
    }
    if (setString(key, "fuzz", "value") != Status::Ok || readString(key, "fuzz") != "value") {
        broken("a value set is not read back");
    }
    const std::string once = slurp(store);
    for (const std::string& comment : comments) {
        if (once.find(comment) == std::string::npos) broken("a line not understood was dropped");
    }
    // Read from the file again, the same settings write the same file.
    replace(store, once);
    if (setString(key, "fuzz", "value") != Status::Ok) broken("the second write failed");
    if (slurp(store) != once) broken("the registry file does not read back to itself");
}

}  // namespace registryfuzz
