#include "platform/CaseFold.h"
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

namespace platform::registry {

namespace fs = std::filesystem;

namespace {

struct Value {
    std::string name;
    ValueType type;
    std::string data;  // a text without NUL, or 4 little-endian bytes
};

// A value, or a line inside the key's section that is kept as it stands.
using Item = std::variant<Value, std::string>;

// Keys form a tree of names, so a deep path costs memory in proportion to
// its length.
struct Node {
    std::string name;  // as first created
    std::vector<Item> items;
    // A following section whose header is not understood, with its lines:
    // written back right after this key, so they stay together.
    std::vector<std::string> tail;
    std::map<std::string, std::unique_ptr<Node>> children;  // by lower-cased name
};

struct Hive {
    std::vector<std::string> preamble;  // lines before the first section
    Node root;
};

// What the cached hive was read from, to see whether the file changed.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct Cache {
    bool valid = false;
    fs::path file;
    FileStamp stamp;
    Hive hive;
};

// One call at a time within the process; the file lock orders processes.
std::mutex g_mutex;
std::array<Cache, 3> g_cache;

bool hasControl(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Splits "a\\b\\\\c" into its non-empty levels; nullopt for a control
// character, a name that is too long or a path that is too deep.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (hasControl(part) || part.size() > MaxKeyNameLength) {
            return std::nullopt;
        }
        if (!part.empty()) {
            if (parts.size() == MaxKeyDepth) {
                return std::nullopt;
            }
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string join(const std::string& base, const std::string& part) { return base.empty() ? part : base + '\\' + part; }

const char* fileName(Root root) {
    switch (root) {
        case Root::CurrentUser: return "current-user.reg";
        case Root::LocalMachine: return "local-machine.reg";
        case Root::ClassesRoot: return "classes-root.reg";
    }
    return "unknown.reg";
}

std::string escapedText(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at pos; pos ends after the closing quote.
std::optional<std::string> unquote(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= line.size()) {
                return std::nullopt;
            }
            c = line[pos];
            if (c == 'x') {
                if (pos + 2 >= line.size() || hexDigit(line[pos + 1]) < 0 || hexDigit(line[pos + 2]) < 0) {
                    return std::nullopt;
                }
                c = static_cast<char>(hexDigit(line[pos + 1]) * 16 + hexDigit(line[pos + 2]));
                pos += 2;
            }
        }
        out += c;
    }
    return std::nullopt;
}

std::string dwordBytes(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

std::uint32_t dwordValue(const std::string& bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return v;
}

// Makes sure the key and all its ancestors exist; returns the key's node.
Node& ensureKey(Hive& hive, const std::vector<std::string>& parts, bool& changed) {
    Node* current = &hive.root;
    for (const auto& part : parts) {
        auto& child = current->children[asciiToLower(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
            changed = true;
        }
        current = child.get();
    }
    return *current;
}

Node* findNode(Hive& hive, const std::vector<std::string>& parts) {
    Node* current = &hive.root;
    for (const auto& part : parts) {
        const auto it = current->children.find(asciiToLower(part));
        if (it == current->children.end()) {
            return nullptr;
        }
        current = it->second.get();
    }
    return current;
}

std::optional<Value> parseValue(std::string_view line) {
    std::size_t pos = 0;
    auto name = unquote(line, pos);
    if (!name || pos >= line.size() || line[pos] != '=') {
        return std::nullopt;
    }
    ++pos;
    const std::string_view rest = line.substr(pos);
    if (rest.starts_with("dword:") && rest.size() == 14) {
        std::uint32_t v = 0;
        for (char c : rest.substr(6)) {
            const int d = hexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        return Value{*name, ValueType::DWord, dwordBytes(v)};
    }
    if (auto text = unquote(line, pos); text && pos == line.size()) {
        return Value{*name, ValueType::String, *text};
    }
    return std::nullopt;
}

// Where the lines being read go.
struct ParseState {
    Node* key = nullptr;                  // the section being read, when understood
    Node* last = nullptr;                 // the last section understood
    std::vector<std::string>* raw = nullptr;  // where lines of a section not understood go
    std::uint64_t cost = 0;               // memory the hive takes, about
};

// About what a key and a kept line or value take in memory, beyond their
// texts. A file may cost MemoryPerByte times its size, and one path of
// the deepest keys more: a line of key names of one letter each would
// otherwise take a hundred times its size.
constexpr std::uint64_t KeyCost = 256;
constexpr std::uint64_t LineCost = 96;
constexpr std::uint64_t MemoryPerByte = 16;

// line is without its CR; a line that is kept keeps it (original), so that
// it reads back the same.
void parseLine(Hive& hive, std::string_view line, std::string_view original, ParseState& st) {
    if (line.empty()) {
        return;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        if (auto parts = splitPath(line.substr(1, line.size() - 2))) {
            // Counted before they are made: keys only the path names cost.
            Node* node = &hive.root;
            for (std::size_t i = 0; i < parts->size(); ++i) {
                const auto it = node->children.find(asciiToLower((*parts)[i]));
                if (it == node->children.end()) {
                    st.cost += KeyCost * (parts->size() - i);
                    break;
                }
                node = it->second.get();
            }
            bool unused = false;
            st.key = st.last = &ensureKey(hive, *parts, unused);
            st.raw = nullptr;
        } else {
            st.key = nullptr;
            st.raw = st.last != nullptr ? &st.last->tail : &hive.preamble;
            st.raw->emplace_back(original);
            st.cost += LineCost + original.size();
        }
        return;
    }
    st.cost += LineCost + original.size();
    if (st.key == nullptr) {
        (st.raw != nullptr ? *st.raw : hive.preamble).emplace_back(original);
    } else if (auto value = parseValue(line)) {
        st.key->items.emplace_back(std::move(*value));
    } else {
        st.key->items.emplace_back(std::string(original));
    }
}

// None when the hive would take more memory than the file's size allows.
std::optional<Hive> parse(const std::vector<std::uint8_t>& bytes) {
    Hive hive;
    ParseState st;
    const std::uint64_t budget = MemoryPerByte * bytes.size() + KeyCost * MaxKeyDepth;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view original = text.substr(start, end - start);
        std::string_view line = original;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        parseLine(hive, line, original, st);
        if (st.cost > budget) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return hive;
}

void appendValue(std::string& out, const Value& v) {
    out += escapedText(v.name) + '=';
    if (v.type == ValueType::DWord) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", dwordValue(v.data));
        out += buf;
    } else {
        out += escapedText(v.data);
    }
    out += '\n';
}

// A key's section is written when it holds something or has no subkeys; a
// key of subkeys only is implied by theirs.
void appendNode(std::string& out, const Node& node, std::string& path, bool isRoot) {
    if (!node.items.empty() || (node.children.empty() && !isRoot)) {
        out += '[' + path + "]\n";
        for (const Item& item : node.items) {
            if (const Value* v = std::get_if<Value>(&item)) {
                appendValue(out, *v);
            } else {
                out += std::get<std::string>(item) + '\n';
            }
        }
    }
    for (const auto& line : node.tail) {
        out += line + '\n';
    }
    for (const auto& [lower, child] : node.children) {
        const std::size_t size = path.size();
        path = join(path, child->name);
        appendNode(out, *child, path, false);
        path.resize(size);
    }
}

std::string serialize(const Hive& hive) {
    std::string out;
    if (hive.preamble.empty()) {
        out = "; per-user settings of the Tessel tools\n";
    }
    for (const auto& line : hive.preamble) {
        out += line + '\n';
    }
    std::string path;
    appendNode(out, hive.root, path, true);
    return out;
}

FileStamp stampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

// The settings folder a call works in, opened and checked once for the
// call (platform::openSettingsFolder): the lock, the read and the save all
// go through it, so a folder swapped meanwhile is not used.
struct Place {
    SettingsAccess access = SettingsAccess::Missing;
    FileDescriptor folder;
    struct stat info {};
};

// The advisory lock of a root, held for the scope: "<store>.lock" beside the
// store, since the store itself is replaced on every save.
class FileLock {
public:
    FileLock(const Place& place, const fs::path& store, bool exclusive) {
        if (place.access != SettingsAccess::Trusted) {
            return;
        }
        const int folder = place.folder.get();
        const std::string lockFile = store.filename().string() + ".lock";
        const int mode = exclusive ? LOCK_EX : LOCK_SH;
        // Taken again when the name came to name another lock meanwhile (one
        // replaced as loose below, by this process or another).
        for (int attempt = 0; attempt < 8 && !m_held; ++attempt) {
            m_fd.reset();
            // Never waiting for a writer of a pipe there.
            constexpr int Flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
            m_fd.reset(::openat(folder, lockFile.c_str(), O_RDWR | O_CREAT | Flags, 0600));
            if (!m_fd && !exclusive) {
                // A settings folder that cannot be written is still read.
                m_fd.reset(::openat(folder, lockFile.c_str(), O_RDONLY | Flags));
            }
            if (!m_fd && errno == EISDIR) {
                refuseIrregularSettingsFile(store.parent_path() / lockFile);
            }
            if (!m_fd) {
                return;
            }
            struct stat st {};
            if (::fstat(m_fd.get(), &st) != 0) {
                return;
            }
            if (!S_ISREG(st.st_mode)) {
                refuseIrregularSettingsFile(store.parent_path() / lockFile);
                return;
            }
            // Others could open a loose lock and hold it for good: it is
            // replaced by one of the user's alone, held while it is when a
            // holder ends in time (a call of another process of the user).
            // Not where the file system keeps no modes: a new one would be
            // as loose.
            if ((st.st_mode & 077) != 0 && ::fchmod(m_fd.get(), 0600) == 0 && ::fstat(m_fd.get(), &st) == 0 &&
                (st.st_mode & 077) == 0) {
                lockWithin(mode, LooseWait);
                if (replaceLoose(folder, lockFile)) {
                    continue;
                }
            }
            int rc = 0;
            while ((rc = ::flock(m_fd.get(), mode)) != 0 && errno == EINTR) {
            }
            m_held = rc == 0 && stillNamed(folder, lockFile);
        }
    }
    bool held() const noexcept { return m_held; }

private:
    // Long enough for a call of another process of the user to end.
    static constexpr int LooseWait = 50;  // tries of 20 ms

    // Takes the lock without waiting for good.
    void lockWithin(int mode, int tries) const {
        for (int i = 0; i < tries; ++i) {
            if (::flock(m_fd.get(), mode | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
                return;
            }
            ::usleep(20000);
        }
    }

    // Whether the lock held is the one the name names now.
    bool stillNamed(int folder, const std::string& name) const {
        struct stat held {};
        struct stat named {};
        return ::fstat(m_fd.get(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    // Puts a new lock of the user's alone in place of the loose one.
    static bool replaceLoose(int folder, const std::string& name) {
        const std::string temp = temporaryName(name).string();
        if (temp.empty()) {
            return false;
        }
        const int fd = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
            ::unlinkat(folder, temp.c_str(), 0);
            return false;
        }
        return true;
    }

    // Closed when the lock goes, which releases it.
    FileDescriptor m_fd;
    bool m_held = false;
};

Place openPlace(const fs::path& store, bool exclusive) {
    if (exclusive) {
        makeSettingsFolder(store.parent_path());
    }
    Place place;
    place.access = openSettingsFolder(store, place.folder);
    if (place.access == SettingsAccess::Trusted && ::fstat(place.folder.get(), &place.info) != 0) {
        place.access = SettingsAccess::Failed;
    }
    return place;
}

// The root's hive as the file holds it now, read only when it changed.
// Null when the file exists but cannot be read, or another user controls
// it or its folder (it could name a library to load): nothing may then be
// written.
Hive* current(Root root, const Place& place, SettingsFile& store) {
    Cache& cache = g_cache[static_cast<std::size_t>(root)];
    const fs::path file = storeFile(root);
    SettingsAccess access = place.access;
    if (access == SettingsAccess::Trusted) {
        access = openSettingsFile(place.folder.get(), file, store);
    }
    const FileDescriptor& fd = store.file;
    struct stat st {};
    if (access == SettingsAccess::Trusted && ::fstat(fd.get(), &st) != 0) {
        access = SettingsAccess::Failed;
    }
    if (access == SettingsAccess::Refused || access == SettingsAccess::Failed) {
        cache.valid = false;
        return nullptr;
    }
    // Only a missing folder or file is an empty hive.
    const FileStamp stamp = fd ? stampOf(st) : FileStamp{};
    if (cache.valid && cache.file == file && cache.stamp == stamp) {
        return &cache.hive;
    }
    cache.valid = false;
    cache.hive = Hive{};
    if (fd) {
        std::vector<std::uint8_t> bytes;
        if (platform::readOpenFile(fd.get(), bytes) != ReadResult::Ok) {
            return nullptr;
        }
        auto hive = parse(bytes);
        if (!hive) {
            return nullptr;  // too costly to hold: as a file that cannot be read
        }
        cache.hive = std::move(*hive);
    }
    cache.file = file;
    cache.stamp = stamp;
    // Changed while it was read: read it again on the next call.
    struct stat after {};
    cache.valid = !fd || (::fstat(fd.get(), &after) == 0 && stampOf(after) == stamp);
    return &cache.hive;
}

Status save(Root root, const Hive& hive, const Place& place, const SettingsFile& store) {
    Cache& cache = g_cache[static_cast<std::size_t>(root)];
    const std::string out = serialize(hive);
    // The file checked is replaced, never one a link names that was not
    // checked, and only in the folder that was checked: the settings folder,
    // or that of the file the user's link leads to (the link stays, so the
    // user's dotfiles keep their place).
    const struct stat* expected = &place.info;
    struct stat linkedFolder {};
    if (store.folder && ::fstat(store.folder.get(), &linkedFolder) == 0) {
        expected = &linkedFolder;
    }
    const int folderFd = store.folder ? store.folder.get() : place.folder.get();
    AtomicOptions options;
    options.followLink = false;
    options.newFileMode = 0600;  // nobody else's to read or write, whatever the umask
    options.checkWritable = false;
    AtomicWriter writer(store.path, options);
    struct stat folder {};
    const bool written = place.access == SettingsAccess::Trusted && writer.open() == WriteResult::Ok &&
                         ::fstat(writer.folder(), &folder) == 0 && folder.st_dev == expected->st_dev &&
                         folder.st_ino == expected->st_ino && writer.write(out.data(), out.size()) &&
                         writer.commit() == WriteResult::Ok;
    if (!written) {
        cache.valid = false;  // the cached hive holds the change the file lacks
        return Status::IoError;
    }
    struct stat st {};
    if (::fstatat(folderFd, store.path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        cache.stamp = stampOf(st);
    } else {
        cache.valid = false;
    }
    return Status::Ok;
}

// The state for one call: the checked folder, the lock, then the hive.
struct Session {
    std::lock_guard<std::mutex> guard{g_mutex};
    Place place;
    FileLock lock;
    SettingsFile store;
    Hive* hive = nullptr;
    Session(Root root, bool exclusive)
        : place(openPlace(storeFile(root), exclusive)), lock(place, storeFile(root), exclusive) {
        if (lock.held() || !exclusive) {
            hive = current(root, place, store);
        }
    }
    Status save(Root root) const { return registry::save(root, *hive, place, store); }
};

Node* findKey(Hive& hive, const Key& key) {
    auto parts = splitPath(key.path());
    return parts ? findNode(hive, *parts) : nullptr;
}

Value* findValue(Node& key, std::string_view name) {
    const std::string lowerName = asciiToLower(name);
    for (auto& item : key.items) {
        if (Value* v = std::get_if<Value>(&item); v != nullptr && asciiToLower(v->name) == lowerName) {
            return v;
        }
    }
    return nullptr;
}

}  // namespace

fs::path storeFile(Root root) { return settingsDirectory() / fileName(root); }

Status openKey(const Key& parent, std::string_view subPath, Key& out) {
    if (parent.isNull()) {
        return Status::InvalidArgument;
    }
    auto parts = splitPath(subPath);
    auto parentParts = splitPath(parent.path());
    if (!parts || !parentParts || parentParts->size() + parts->size() > MaxKeyDepth) {
        return Status::InvalidArgument;
    }
    Session session(parent.rootKind(), false);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    Node* node = findNode(*session.hive, *parentParts);
    std::string path = node ? parent.path() : std::string();
    for (const auto& part : *parts) {
        if (node == nullptr) {
            break;
        }
        const auto it = node->children.find(asciiToLower(part));
        node = it == node->children.end() ? nullptr : it->second.get();
        if (node != nullptr) {
            path = join(path, node->name);
        }
    }
    if (node == nullptr) {
        return Status::NotFound;
    }
    out = Key(parent.rootKind(), std::move(path));
    return Status::Ok;
}

Status createKey(const Key& parent, std::string_view subPath, Key& out) {
    if (parent.isNull()) {
        return Status::InvalidArgument;
    }
    auto parts = splitPath(subPath);
    auto parentParts = splitPath(parent.path());
    if (!parts || !parentParts || parentParts->size() + parts->size() > MaxKeyDepth) {
        return Status::InvalidArgument;
    }
    parentParts->insert(parentParts->end(), parts->begin(), parts->end());
    Session session(parent.rootKind(), true);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    bool changed = false;
    ensureKey(*session.hive, *parentParts, changed);
    if (changed) {
        if (const Status s = session.save(parent.rootKind()); s != Status::Ok) {
            return s;
        }
    }
    // The stored spelling of every level.
    std::string path;
    Node* node = &session.hive->root;
    for (const auto& part : *parentParts) {
        node = node->children.find(asciiToLower(part))->second.get();
        path = join(path, node->name);
    }
    out = Key(parent.rootKind(), std::move(path));
    return Status::Ok;
}

Status queryValue(const Key& key, std::string_view name, ValueType* type, void* data, std::uint32_t* size) {
    if (key.isNull() || (data != nullptr && size == nullptr)) {
        return Status::InvalidArgument;
    }
    Session session(key.rootKind(), false);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    Node* k = findKey(*session.hive, key);
    const Value* v = k ? findValue(*k, name) : nullptr;
    if (v == nullptr) {
        return Status::NotFound;
    }
    const bool isText = v->type == ValueType::String;
    const auto needed = static_cast<std::uint32_t>(v->data.size() + (isText ? 1 : 0));
    if (type != nullptr) {
        *type = v->type;
    }
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return Status::MoreData;
        }
        std::memcpy(data, v->data.data(), v->data.size());
        if (isText) {
            static_cast<char*>(data)[v->data.size()] = '\0';
        }
    }
    if (size != nullptr) {
        *size = needed;
    }
    return Status::Ok;
}

Status setValue(const Key& key, std::string_view name, ValueType type, const void* data, std::uint32_t size) {
    if (key.isNull() || (data == nullptr && size != 0) || (type == ValueType::DWord && size != 4)) {
        return Status::InvalidArgument;
    }
    std::string bytes(static_cast<const char*>(data), size);
    if (type == ValueType::String) {
        bytes = bytes.substr(0, bytes.find('\0'));
    }
    Session session(key.rootKind(), true);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    Node* k = findKey(*session.hive, key);
    if (k == nullptr) {
        return Status::NotFound;
    }
    if (Value* v = findValue(*k, name)) {
        v->type = type;
        v->data = std::move(bytes);
    } else {
        k->items.emplace_back(Value{std::string(name), type, std::move(bytes)});
    }
    return session.save(key.rootKind());
}

Status setString(const Key& key, std::string_view name, std::string_view text) {
    return setValue(key, name, ValueType::String, text.data(), static_cast<std::uint32_t>(text.size()));
}

Status setDWord(const Key& key, std::string_view name, std::uint32_t value) {
    const std::string bytes = dwordBytes(value);
    return setValue(key, name, ValueType::DWord, bytes.data(), 4);
}

std::optional<std::string> readString(const Key& key, std::string_view name) {
    ValueType type{};
    std::uint32_t size = 0;
    if (queryValue(key, name, &type, nullptr, &size) != Status::Ok || type != ValueType::String) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    if (queryValue(key, name, &type, text.data(), &size) != Status::Ok || type != ValueType::String) {
        return std::nullopt;
    }
    text.resize(size - 1);
    return text;
}

std::optional<std::uint32_t> readDWord(const Key& key, std::string_view name) {
    ValueType type{};
    unsigned char bytes[4] = {};
    std::uint32_t size = sizeof bytes;
    if (queryValue(key, name, &type, bytes, &size) != Status::Ok || type != ValueType::DWord) {
        return std::nullopt;
    }
    return dwordValue(std::string(reinterpret_cast<const char*>(bytes), 4));
}

Status deleteValue(const Key& key, std::string_view name) {
    if (key.isNull()) {
        return Status::InvalidArgument;
    }
    Session session(key.rootKind(), true);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    Node* k = findKey(*session.hive, key);
    const Value* v = k ? findValue(*k, name) : nullptr;
    if (v == nullptr) {
        return Status::NotFound;
    }
    std::erase_if(k->items, [v](const Item& item) { return std::get_if<Value>(&item) == v; });
    return session.save(key.rootKind());
}

Status deleteKey(const Key& parent, std::string_view subPath) {
    if (parent.isNull()) {
        return Status::InvalidArgument;
    }
    auto parts = splitPath(subPath);
    auto parentParts = splitPath(parent.path());
    if (!parts || !parentParts || parentParts->size() + parts->size() > MaxKeyDepth) {
        return Status::InvalidArgument;
    }
    parentParts->insert(parentParts->end(), parts->begin(), parts->end());
    if (parentParts->empty()) {
        return Status::InvalidArgument;
    }
    Session session(parent.rootKind(), true);
    if (session.hive == nullptr) {
        return Status::IoError;
    }
    const std::string last = asciiToLower(parentParts->back());
    parentParts->pop_back();
    Node* owner = findNode(*session.hive, *parentParts);
    if (owner == nullptr) {
        return Status::NotFound;
    }
    const auto it = owner->children.find(last);
    if (it == owner->children.end()) {
        return Status::NotFound;
    }
    if (!it->second->children.empty()) {
        return Status::NotEmpty;
    }
    // A section not understood that followed the key stays in the file.
    auto& keep = owner->tail;
    keep.insert(keep.end(), it->second->tail.begin(), it->second->tail.end());
    owner->children.erase(it);
    return session.save(parent.rootKind());
}

}  // namespace platform::registry
