#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A stand-in for the system registry: the three roots the programs use, each
// kept as a text file in the settings folder (platform/Folders.h). Key and
// value names compare without regard to ASCII case and keep the spelling they
// were created with. Every call takes an advisory lock on the root (shared
// to read, exclusive from reading through saving to change), rereads the
// file when it changed since the last call and replaces it atomically on
// every change, so separate processes see each other's settings and none
// loses another's. A file that exists but cannot be read is never
// overwritten: calls on that root give IoError. Lines the reader does not
// understand are kept as they stand.
//
// Threads: every call may come from any thread; changes within the process
// are serialized by one lock. Failures are reported as Status, never thrown.
namespace platform::registry {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };

// Bounds of key names and paths, as the system registry has them.
inline constexpr std::size_t MaxKeyNameLength = 255;
inline constexpr std::size_t MaxKeyDepth = 512;

// The numbers are those of the stored type codes.
enum class ValueType : std::uint32_t { String = 1, DWord = 4 };

enum class Status {
    Ok,
    NotFound,         // no such key or value
    MoreData,         // the buffer is too small; the size says what is needed
    NotEmpty,         // a key to delete still has subkeys
    InvalidArgument,  // a name with a control character, a key name longer than
                      // MaxKeyNameLength, a path deeper than MaxKeyDepth, or a null handle
    IoError           // the file could not be read or written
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
