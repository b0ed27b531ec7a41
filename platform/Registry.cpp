#include "platform/Registry.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace platform::registry {

namespace fs = std::filesystem;

namespace {

struct Value {
    std::string name;
    ValueType type;
    std::string data;  // a text without NUL, or 4 little-endian bytes
};

struct KeyData {
    std::string path;  // as first created
    std::vector<Value> values;
};

// Keyed by the lower-cased path, so lookups ignore ASCII case.
using Hive = std::map<std::string, KeyData>;

// One read-modify-write at a time within the process.
std::mutex g_mutex;

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool hasControl(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Splits "a\\b\\\\c" into its non-empty levels.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (hasControl(part)) {
            return std::nullopt;
        }
        if (!part.empty()) {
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

// Makes sure the key and all its ancestors exist; returns the key's entry.
KeyData& ensureKey(Hive& hive, const std::vector<std::string>& parts, bool& changed) {
    KeyData* current = &hive[""];
    std::string lowerPath;
    for (const auto& part : parts) {
        const std::string displayPath = join(current->path, part);
        lowerPath = join(lowerPath, lowered(part));
        auto [it, inserted] = hive.try_emplace(lowerPath);
        if (inserted) {
            it->second.path = displayPath;
            changed = true;
        }
        current = &it->second;
    }
    return *current;
}

void parseLine(Hive& hive, std::string_view line, KeyData*& current) {
    if (line.empty()) {
        return;
    }
    if (line.front() == '[' && line.back() == ']') {
        bool unused = false;
        if (auto parts = splitPath(line.substr(1, line.size() - 2))) {
            current = &ensureKey(hive, *parts, unused);
        }
        return;
    }
    std::size_t pos = 0;
    auto name = unquote(line, pos);
    if (!name || current == nullptr || pos >= line.size() || line[pos] != '=') {
        return;
    }
    ++pos;
    const std::string_view rest = line.substr(pos);
    if (rest.starts_with("dword:") && rest.size() == 14) {
        std::uint32_t v = 0;
        for (char c : rest.substr(6)) {
            const int d = hexDigit(c);
            if (d < 0) {
                return;
            }
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        current->values.push_back({*name, ValueType::DWord, dwordBytes(v)});
    } else if (auto text = unquote(line, pos)) {
        current->values.push_back({*name, ValueType::String, *text});
    }
}

Hive load(Root root) {
    Hive hive;
    hive[""];
    std::ifstream in(storeFile(root), std::ios::binary);
    KeyData* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        parseLine(hive, line, current);
    }
    return hive;
}

Status save(Root root, const Hive& hive) {
    std::string out = "; per-user settings of the Tessel tools\n";
    for (const auto& [lowerPath, key] : hive) {
        if (lowerPath.empty() && key.values.empty()) {
            continue;
        }
        out += '[' + key.path + "]\n";
        for (const auto& v : key.values) {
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
    }
    std::error_code ec;
    fs::create_directories(settingsDirectory(), ec);
    return writeFileAtomically(storeFile(root), out.data(), out.size()) == WriteResult::Ok ? Status::Ok
                                                                                          : Status::IoError;
}

KeyData* findKey(Hive& hive, const Key& key) {
    const auto it = hive.find(lowered(key.path()));
    return it == hive.end() ? nullptr : &it->second;
}

Value* findValue(KeyData& key, std::string_view name) {
    const std::string lowerName = lowered(name);
    for (auto& v : key.values) {
        if (lowered(v.name) == lowerName) {
            return &v;
        }
    }
    return nullptr;
}

// The value in a freshly loaded hive, or null when key or value is missing.
Value* lookup(Hive& hive, const Key& key, std::string_view name, KeyData** owner = nullptr) {
    KeyData* k = findKey(hive, key);
    if (owner != nullptr) {
        *owner = k;
    }
    return k ? findValue(*k, name) : nullptr;
}

}  // namespace

fs::path storeFile(Root root) { return settingsDirectory() / fileName(root); }

Status openKey(const Key& parent, std::string_view subPath, Key& out) {
    if (parent.isNull()) {
        return Status::InvalidArgument;
    }
    auto parts = splitPath(subPath);
    if (!parts) {
        return Status::InvalidArgument;
    }
    std::string lowerPath = lowered(parent.path());
    for (const auto& part : *parts) {
        lowerPath = join(lowerPath, lowered(part));
    }
    std::lock_guard lock(g_mutex);
    Hive hive = load(parent.rootKind());
    const auto it = hive.find(lowerPath);
    if (it == hive.end()) {
        return Status::NotFound;
    }
    out = Key(parent.rootKind(), it->second.path);
    return Status::Ok;
}

Status createKey(const Key& parent, std::string_view subPath, Key& out) {
    if (parent.isNull()) {
        return Status::InvalidArgument;
    }
    auto parts = splitPath(subPath);
    auto parentParts = splitPath(parent.path());
    if (!parts || !parentParts) {
        return Status::InvalidArgument;
    }
    parentParts->insert(parentParts->end(), parts->begin(), parts->end());
    std::lock_guard lock(g_mutex);
    Hive hive = load(parent.rootKind());
    bool changed = false;
    const KeyData& key = ensureKey(hive, *parentParts, changed);
    if (changed) {
        if (const Status s = save(parent.rootKind(), hive); s != Status::Ok) {
            return s;
        }
    }
    out = Key(parent.rootKind(), key.path);
    return Status::Ok;
}

Status queryValue(const Key& key, std::string_view name, ValueType* type, void* data, std::uint32_t* size) {
    if (key.isNull() || (data != nullptr && size == nullptr)) {
        return Status::InvalidArgument;
    }
    std::lock_guard lock(g_mutex);
    Hive hive = load(key.rootKind());
    const Value* v = lookup(hive, key, name);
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
    std::lock_guard lock(g_mutex);
    Hive hive = load(key.rootKind());
    KeyData* k = findKey(hive, key);
    if (k == nullptr) {
        return Status::NotFound;
    }
    if (Value* v = findValue(*k, name)) {
        v->type = type;
        v->data = std::move(bytes);
    } else {
        k->values.push_back({std::string(name), type, std::move(bytes)});
    }
    return save(key.rootKind(), hive);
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
    std::lock_guard lock(g_mutex);
    Hive hive = load(key.rootKind());
    KeyData* k = nullptr;
    const Value* v = lookup(hive, key, name, &k);
    if (v == nullptr) {
        return Status::NotFound;
    }
    k->values.erase(k->values.begin() + (v - k->values.data()));
    return save(key.rootKind(), hive);
}

Status deleteKey(const Key& parent, std::string_view subPath) {
    Key key;
    if (const Status s = openKey(parent, subPath, key); s != Status::Ok) {
        return s;
    }
    if (key.path().empty()) {
        return Status::InvalidArgument;
    }
    std::lock_guard lock(g_mutex);
    Hive hive = load(key.rootKind());
    const std::string lowerPath = lowered(key.path());
    const auto it = hive.find(lowerPath);
    if (it == hive.end()) {
        return Status::NotFound;
    }
    const auto next = std::next(it);
    for (auto j = next; j != hive.end() && j->first.starts_with(lowerPath); ++j) {
        if (j->first.size() > lowerPath.size() && j->first[lowerPath.size()] == '\\') {
            return Status::NotEmpty;
        }
    }
    hive.erase(it);
    return save(key.rootKind(), hive);
}

}  // namespace platform::registry
