/*
 * Keeps a compound file as a tree of nodes in memory and gives out handles to work on it. A node
 * holds its elements in a list, with an index from upper-cased name to list position, and each
 * element shares ownership of either a child node or a byte vector. Create and open calls go
 * through addElement or findElement, which check name, access and kind, and then wrap that shared
 * content in a new handle. LockBytes holds the root node and has writeCompoundFile turn the tree
 * into bytes on request, which first asks findLimitBreach whether the result could be read back.
 */
#include "platform/CompoundFile.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "platform/CaseFold.h"
#include "platform/CompoundFileNode.h"
#include "platform/Utf.h"

namespace platform {

namespace detail {

namespace {

std::wstring keyOf(std::string_view name) { return toUpperCase(utf8ToWide(name)); }

}  // namespace

// The result points into m_elements, so it must not be kept across an erase, which shifts the
// later elements.
Element* StorageNode::find(std::string_view name) {
    const auto found = m_positions.find(keyOf(name));
    return found == m_positions.end() ? nullptr : &m_elements[found->second];
}

const Element* StorageNode::find(std::string_view name) const {
    return const_cast<StorageNode*>(this)->find(name);
}

// Returns null when the name is taken by an element of either kind, "Data" and "DATA" being the
// same name.
Element* StorageNode::add(std::string_view name, ElementKind kind) {
    std::wstring key = keyOf(name);
    if (m_positions.contains(key)) {
        return nullptr;
    }
    Element e{std::string(name), key, kind, nullptr, nullptr};
    if (kind == ElementKind::Storage) {
        e.storage = std::make_shared<StorageNode>();
    } else {
        e.bytes = std::make_shared<std::vector<std::uint8_t>>();
    }
    m_elements.push_back(std::move(e));
    // The list and the index must stay in step: if the index entry cannot be allocated, the
    // element just appended is taken off again before the exception goes on.
    try {
        m_positions.emplace(std::move(key), m_elements.size() - 1);
    } catch (...) {
        m_elements.pop_back();
        throw;
    }
    return &m_elements.back();
}

void StorageNode::erase(const std::wstring& key) {
    const auto found = m_positions.find(key);
    if (found == m_positions.end()) {
        return;
    }
    const std::size_t at = found->second;
    m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(at));
    m_positions.erase(found);
    // Every element behind the removed one has moved down a place. After erasing position 1 of
    // four, the index entries 2 and 3 become 1 and 2.
    for (auto& [other, position] : m_positions) {
        if (position > at) {
            --position;
        }
    }
}

std::vector<const Element*> StorageNode::sorted() const {
    std::vector<const Element*> out;
    out.reserve(m_elements.size());
    for (const auto& e : m_elements) {
        out.push_back(&e);
    }
    // Length decides before spelling, so "Z" comes ahead of "AA". Keys are unique within a node,
    // so no two elements tie.
    std::sort(out.begin(), out.end(), [](const Element* a, const Element* b) {
        const auto la = utf16Length(a->key);
        const auto lb = utf16Length(b->key);
        return la != lb ? la < lb : a->key < b->key;
    });
    return out;
}

}  // namespace detail

namespace {

// The access mode is in the low two bits: 0x12 (exclusive, read-write) gives 2 and asks for
// writing, 0x10 gives 0 and does not.
bool wantsWrite(std::uint32_t mode) { return (mode & 0x3) == STGM_WRITE || (mode & 0x3) == STGM_READWRITE; }

// A handle on a stream's bytes with a position of its own. Another handle may shrink the vector at
// any time between calls, so the position can lie beyond the end, and read and write compare it
// with the current size each time.
class MemoryStream final : public Stream {
public:
    MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> bytes, bool writable)
        : m_bytes(std::move(bytes)), m_writable(writable) {}

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* readCount) override {
        std::uint32_t n = 0;
        // Reading at or past the end succeeds with 0 bytes, and the test also keeps the
        // subtraction below from wrapping. With size 10, position 8 and count 5, n is 2 and the
        // position becomes 10.
        if (m_position < m_bytes->size()) {
            n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_bytes->size() - m_position));
            std::copy_n(m_bytes->data() + m_position, n, static_cast<std::uint8_t*>(buffer));
            m_position += n;
        }
        if (readCount) {
            *readCount = n;
        }
        return S_OK;
    }

    HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        if (written) {
            *written = 0;
        }
        if (!m_writable) {
            return STG_E_ACCESSDENIED;
        }
        // Returning here keeps an empty write at a position past the end from growing the stream.
        if (count == 0) {
            return S_OK;
        }
        // This sum cannot wrap: seek keeps the position within the signed 64-bit range, and count
        // has only 32 bits.
        const std::uint64_t end = m_position + count;
        try {
            // The resize also fills a gap left by seeking past the end with zeros: 5 bytes written
            // at position 100 of a 10-byte stream make it 105 long, with 10..99 zero.
            if (end > m_bytes->size()) {
                m_bytes->resize(end);
            }
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        } catch (const std::length_error&) {
            return STG_E_MEDIUMFULL;
        }
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        std::copy_n(p, count, m_bytes->data() + m_position);
        m_position = end;
        if (written) {
            *written = count;
        }
        return S_OK;
    }

    HRESULT seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* newPosition) override {
        std::int64_t base = 0;
        if (origin == SeekOrigin::Current) {
            base = static_cast<std::int64_t>(m_position);
        } else if (origin == SeekOrigin::End) {
            base = static_cast<std::int64_t>(m_bytes->size());
        }
        // Both bounds are tested without overflowing, since base is not negative. From the end of
        // a 10-byte stream, offset -10 gives 0 and -11 is refused with the position unchanged.
        // Positions past the end are accepted.
        if ((offset < 0 && base + offset < 0) ||
            (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
            return STG_E_INVALIDFUNCTION;
        }
        m_position = static_cast<std::uint64_t>(base + offset);
        if (newPosition) {
            *newPosition = m_position;
        }
        return S_OK;
    }

    HRESULT setSize(std::uint64_t size) override {
        if (!m_writable) {
            return STG_E_ACCESSDENIED;
        }
        try {
            // Growth is filled with zeros. The position stays where it was, even when the stream
            // is cut shorter than it.
            m_bytes->resize(size);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        } catch (const std::length_error&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    std::uint64_t size() const override { return m_bytes->size(); }

    HRESULT commit() override { return S_OK; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    std::uint64_t m_position = 0;
    bool m_writable;
};

// True when node is the tree's own root or lies anywhere below it, compared by identity and not by
// name.
bool contains(const detail::StorageNode& tree, const detail::StorageNode* node) {
    if (&tree == node) {
        return true;
    }
    for (const auto& e : tree.elements()) {
        if (e.storage && contains(*e.storage, node)) {
            return true;
        }
    }
    return false;
}

// Merges one level and recurses into storages. An element already present with the same kind keeps
// the destination's spelling of its name.
void copyInto(const detail::StorageNode& from, detail::StorageNode& to) {
    for (const auto& e : from.elements()) {
        detail::Element* target = to.find(e.name);
        // A stream cannot be merged with a storage, so the destination's element gives way. With
        // its name gone, the add below cannot meet a duplicate.
        if (target && target->kind != e.kind) {
            const std::wstring key = target->key;
            to.erase(key);
            target = nullptr;
        }
        if (!target) {
            target = to.add(e.name, e.kind);
        }
        // Bytes are assigned into the existing vector instead of replacing it, so handles already
        // open on the destination stream see the new content.
        if (e.kind == ElementKind::Storage) {
            copyInto(*e.storage, *target->storage);
        } else {
            *target->bytes = *e.bytes;
        }
    }
}

}  // namespace

bool isValidElementName(std::string_view name) {
    if (name.empty() || !isValidUtf8(name)) {
        return false;
    }
    const std::wstring wide = utf8ToWide(name);
    std::size_t units = 0;
    for (wchar_t c : wide) {
        if (c == L'/' || c == L'\\' || c == L':' || c == L'!' || c == 0) {
            return false;
        }
        // A character above U+FFFF takes two UTF-16 units, so 16 of them make 32 units and are
        // refused although they are only 16 characters.
        units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    }
    return units <= 31;
}

Storage::Storage(std::shared_ptr<detail::StorageNode> node, bool writable)
    : m_node(std::move(node)), m_writable(writable) {}

namespace {

// The name is checked before access, so a bad name on a read-only storage reports
// STG_E_INVALIDNAME. On failure out is null, which the callers use to decide whether to make a
// handle.
HRESULT addElement(detail::StorageNode& node, bool writable, std::string_view name, ElementKind kind,
                   detail::Element*& out) {
    out = nullptr;
    if (!isValidElementName(name)) {
        return STG_E_INVALIDNAME;
    }
    if (!writable) {
        return STG_E_ACCESSDENIED;
    }
    out = node.add(name, kind);
    return out ? S_OK : STG_E_FILEALREADYEXISTS;
}

HRESULT findElement(detail::StorageNode& node, bool writable, std::string_view name, ElementKind kind,
                    std::uint32_t mode, detail::Element*& out) {
    out = node.find(name);
    // A name held by the other kind counts as missing, so opening a storage as a stream gives
    // STG_E_FILENOTFOUND.
    if (!out || out->kind != kind) {
        out = nullptr;
        return STG_E_FILENOTFOUND;
    }
    // Together with the check in addElement this passes read-only access down the tree: no
    // writable handle can be obtained through a read-only storage.
    if (wantsWrite(mode) && !writable) {
        out = nullptr;
        return STG_E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace

HRESULT Storage::createStream(std::string_view name, std::uint32_t mode, std::shared_ptr<Stream>& out) {
    detail::Element* e = nullptr;
    const HRESULT hr = addElement(*m_node, m_writable, name, ElementKind::Stream, e);
    // The mode affects only the new handle: with STGM_READ the stream is created but cannot be
    // written through it. The handle shares the bytes, not the Element, whose place in the list
    // may change.
    out = e ? std::make_shared<MemoryStream>(e->bytes, wantsWrite(mode)) : nullptr;
    return hr;
}

HRESULT Storage::createStorage(std::string_view name, std::uint32_t mode, std::shared_ptr<Storage>& out) {
    detail::Element* e = nullptr;
    const HRESULT hr = addElement(*m_node, m_writable, name, ElementKind::Storage, e);
    out = e ? std::make_shared<Storage>(e->storage, wantsWrite(mode)) : nullptr;
    return hr;
}

HRESULT Storage::openStream(std::string_view name, std::uint32_t mode, std::shared_ptr<Stream>& out) {
    detail::Element* e = nullptr;
    const HRESULT hr = findElement(*m_node, m_writable, name, ElementKind::Stream, mode, e);
    out = e ? std::make_shared<MemoryStream>(e->bytes, wantsWrite(mode)) : nullptr;
    return hr;
}

HRESULT Storage::openStorage(std::string_view name, std::uint32_t mode, std::shared_ptr<Storage>& out) {
    detail::Element* e = nullptr;
    const HRESULT hr = findElement(*m_node, m_writable, name, ElementKind::Storage, mode, e);
    out = e ? std::make_shared<Storage>(e->storage, wantsWrite(mode)) : nullptr;
    return hr;
}

HRESULT Storage::destroyElement(std::string_view name) {
    if (!m_writable) {
        return STG_E_ACCESSDENIED;
    }
    const detail::Element* e = m_node->find(name);
    if (!e) {
        return STG_E_FILENOTFOUND;
    }
    // Copied because erase takes the key by reference and destroys the element that e points to.
    const std::wstring key = e->key;
    m_node->erase(key);
    return S_OK;
}

HRESULT Storage::enumElements(std::vector<ElementInfo>& out) const {
    out.clear();
    for (const detail::Element* e : m_node->sorted()) {
        out.push_back({e->name, e->kind, e->kind == ElementKind::Stream ? e->bytes->size() : 0});
    }
    return S_OK;
}

HRESULT Storage::copyTo(Storage& destination) const {
    if (!destination.m_writable) {
        return STG_E_ACCESSDENIED;
    }
    // Copying a storage into its own child D would create a D inside D, then another inside that,
    // without end.
    if (contains(*m_node, destination.m_node.get())) {
        return STG_E_ACCESSDENIED;
    }
    // Nothing is rolled back: elements copied before memory ran out stay in the destination.
    try {
        copyInto(*m_node, *destination.m_node);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

HRESULT Storage::commit() { return S_OK; }

LockBytes::LockBytes(std::shared_ptr<detail::StorageNode> root) : m_root(std::move(root)) {}

std::string LimitBreach::describe() const {
    const std::string where = storage.empty() ? "the root storage" : "storage \"" + storage + "\"";
    switch (limit) {
    case Limit::DirectoryEntries:
        return "its directory would hold " + std::to_string(count) + " entries, more than the " +
               std::to_string(maximum) + " a compound file is read with";
    case Limit::StorageElements:
        return where + " would hold " + std::to_string(count) + " elements, more than the " +
               std::to_string(maximum) + " one storage is read with";
    case Limit::DirectoryDepth:
        return "the elements of " + where + " would reach " + std::to_string(count) +
               " directory links deep, deeper than the " + std::to_string(maximum) + " a compound file is read with";
    }
    return {};
}

// Both walks use an explicit stack instead of recursion, so a very deep tree cannot exhaust the
// call stack before its depth is reported.
std::optional<LimitBreach> findLimitBreach(const Storage& root) {
    struct Pending {
        const detail::StorageNode* node;
        std::size_t depth;  // of the storage's own entry
        std::string path;
    };
    // The whole directory first: its count holds whatever else is found.
    std::size_t entries = 1;
    std::vector<const detail::StorageNode*> nodes{root.node().get()};
    while (!nodes.empty()) {
        const detail::StorageNode* node = nodes.back();
        nodes.pop_back();
        entries += node->elements().size();
        for (const detail::Element& e : node->elements()) {
            if (e.storage) {
                nodes.push_back(e.storage.get());
            }
        }
    }
    using Limit = LimitBreach::Limit;
    if (entries > MaxDirectoryEntries) {
        return LimitBreach{Limit::DirectoryEntries, entries, MaxDirectoryEntries, {}};
    }
    std::vector<Pending> pending{{root.node().get(), 1, {}}};
    // The storage pushed last is examined first, so when several storages break a limit, the one
    // reported need not be the first in the format's order.
    while (!pending.empty()) {
        Pending p = std::move(pending.back());
        pending.pop_back();
        const std::vector<const detail::Element*> sorted = p.node->sorted();
        // Tested before depth, so a storage with 5000 elements is reported for their number and
        // not for the long chain they make.
        if (sorted.size() > MaxStorageElements) {
            return LimitBreach{Limit::StorageElements, sorted.size(), MaxStorageElements, p.path};
        }
        // The writer links a storage's elements as one chain from its first.
        if (p.depth + sorted.size() > MaxDirectoryDepth) {
            return LimitBreach{Limit::DirectoryDepth, p.depth + sorted.size(), MaxDirectoryDepth, p.path};
        }
        // Each place along the chain adds a link: the root's third element (k = 2) lies at depth 1
        // + 1 + 2 = 4, so its own first element lies at 5.
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            if (sorted[k]->storage) {
                pending.push_back({sorted[k]->storage.get(), p.depth + 1 + k,
                                   p.path.empty() ? sorted[k]->name : p.path + "/" + sorted[k]->name});
            }
        }
    }
    return std::nullopt;
}

HRESULT LockBytes::contents(std::vector<std::uint8_t>& out) const {
    // The temporary read-only handle shares the tree without copying it, so the bytes show every
    // change made up to this call.
    return writeCompoundFile(Storage(m_root, false), out);
}

HRESULT LockBytes::writeTo(CompoundSink& sink) const { return writeCompoundFile(Storage(m_root, false), sink); }

HRESULT createStorageOnMemory(std::shared_ptr<LockBytes>& lockBytes, std::shared_ptr<Storage>& root) {
    // Both results share this node: edits made through root appear in later contents calls, and
    // the tree outlives root as long as lockBytes is held.
    auto node = std::make_shared<detail::StorageNode>();
    lockBytes = std::make_shared<LockBytes>(node);
    root = std::make_shared<Storage>(node, true);
    return S_OK;
}

}  // namespace platform
