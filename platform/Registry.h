#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A stand-in for the system registry: the three roots the programs use, each
// kept as a text file in the settings folder (platform/Folders.h). Key and
// value names compare without regard to ASCII case and keep the spelling they
// were created with. Every call reads the file anew and every change replaces
// it atomically, so separate processes see each other's settings.
//
// Threads: every call may come from any thread; changes within the process
// are serialized by one lock. Failures are reported as Status, never thrown:
// a missing or unreadable file reads as an empty root, and IoError means the
// old file was left as it was.
namespace platform::registry {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };

// The numbers are those of the stored type codes.
enum class ValueType : std::uint32_t { String = 1, DWord = 4 };

enum class Status {
    Ok,
    NotFound,         // no such key or value
    MoreData,         // the buffer is too small; the size says what is needed
    NotEmpty,         // a key to delete still has subkeys
    InvalidArgument,  // a name with a control character, or a null handle
    IoError           // the file could not be written
};

// An open key: its root and its path as stored. Holds no resource, so there
// is nothing to close.
class Key {
public:
    Key() = default;
    static Key root(Root r) { return Key(r, {}); }

    bool isNull() const noexcept { return !m_root; }
    Root rootKind() const { return *m_root; }
    const std::string& path() const noexcept { return m_path; }

private:
    Key(Root r, std::string path) : m_root(r), m_path(std::move(path)) {}
    friend Status openKey(const Key&, std::string_view, Key&);
    friend Status createKey(const Key&, std::string_view, Key&);

    std::optional<Root> m_root;
    std::string m_path;
};

// Opens an existing key below parent; subPath's levels are separated by '\'.
Status openKey(const Key& parent, std::string_view subPath, Key& out);
// Opens the key, creating every missing level of the path.
Status createKey(const Key& parent, std::string_view subPath, Key& out);

// Reads a value. type and data may be null. On entry *size is the buffer's
// size in bytes; on return it is the value's size (a text counts its
// terminating NUL, which is written too). A buffer too small gives MoreData
// and writes nothing.
Status queryValue(const Key& key, std::string_view name, ValueType* type, void* data, std::uint32_t* size);

// Stores a value. A text ends at its first NUL or after size bytes; a DWord
// needs exactly 4 bytes.
Status setValue(const Key& key, std::string_view name, ValueType type, const void* data, std::uint32_t size);
Status setString(const Key& key, std::string_view name, std::string_view text);
Status setDWord(const Key& key, std::string_view name, std::uint32_t value);

// Reads a value of the given type; nullopt when it is missing or of another
// type.
std::optional<std::string> readString(const Key& key, std::string_view name);
std::optional<std::uint32_t> readDWord(const Key& key, std::string_view name);

Status deleteValue(const Key& key, std::string_view name);
// Removes a key that has no subkeys.
Status deleteKey(const Key& parent, std::string_view subPath);

// The file that holds a root.
std::filesystem::path storeFile(Root root);

}  // namespace platform::registry
