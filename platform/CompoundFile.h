#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ResultCodes.h"

// Compound files (structured storage) held in memory: a tree of storages and
// streams with the rules of the format (names of at most 31 characters,
// compared without regard to case) and its result codes. Bytes in the
// compound-file format are produced and read by CompoundFileFormat.cpp.
namespace platform {

// Access modes, with their Windows values.
inline constexpr std::uint32_t STGM_READ = 0x0;
inline constexpr std::uint32_t STGM_WRITE = 0x1;
inline constexpr std::uint32_t STGM_READWRITE = 0x2;
inline constexpr std::uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr std::uint32_t STGM_CREATE = 0x1000;

enum class ElementKind { Storage = 1, Stream = 2 };  // STGTY_STORAGE, STGTY_STREAM

struct ElementInfo {
    std::string name;  // UTF-8
    ElementKind kind;
    std::uint64_t size;  // bytes of a stream, 0 for a storage
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// A stream opened from a storage. Every handle has its own seek position.
class Stream {
public:
    virtual ~Stream() = default;
    virtual HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* readCount) = 0;
    virtual HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
    virtual HRESULT seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT setSize(std::uint64_t size) = 0;
    virtual std::uint64_t size() const = 0;
    virtual HRESULT commit() = 0;
};

namespace detail {
class StorageNode;
}

// A storage opened from its parent (or the root of a compound file). Handles
// on the same element share its content; changes are visible at once, so
// commit has nothing left to do.
class Storage {
public:
    explicit Storage(std::shared_ptr<detail::StorageNode> node, bool writable);

    // An existing name (of either kind) fails with STG_E_FILEALREADYEXISTS;
    // a bad name with STG_E_INVALIDNAME; a read-only storage with
    // STG_E_ACCESSDENIED.
    HRESULT createStream(std::string_view name, std::uint32_t mode, std::shared_ptr<Stream>& out);
    HRESULT createStorage(std::string_view name, std::uint32_t mode, std::shared_ptr<Storage>& out);
    // A missing name fails with STG_E_FILENOTFOUND.
    HRESULT openStream(std::string_view name, std::uint32_t mode, std::shared_ptr<Stream>& out);
    HRESULT openStorage(std::string_view name, std::uint32_t mode, std::shared_ptr<Storage>& out);
    // Removes the element of either kind with what it holds; handles still
    // open on it keep their content, apart from the file. A missing name
    // fails with STG_E_FILENOTFOUND, a read-only storage with
    // STG_E_ACCESSDENIED.
    HRESULT destroyElement(std::string_view name);

    // The elements in the order of the format: shorter names first, then by
    // upper-cased name.
    HRESULT enumElements(std::vector<ElementInfo>& out) const;

    // Copies every element into the destination: storages of the same name
    // are merged, streams of the same name are replaced.
    HRESULT copyTo(Storage& destination) const;

    HRESULT commit();

    bool isWritable() const noexcept { return m_writable; }
    const std::shared_ptr<detail::StorageNode>& node() const noexcept { return m_node; }

private:
    std::shared_ptr<detail::StorageNode> m_node;
    bool m_writable;
};

// Takes a compound file's bytes in order, from the first; false from either
// call stops the write.
class CompoundSink {
public:
    virtual ~CompoundSink() = default;
    // The file's size, before its first byte.
    virtual bool begin(std::uint64_t size) = 0;
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// The memory behind a compound file created in memory: it keeps the root
// storage's tree and gives the file's bytes as the tree stands.
class LockBytes {
public:
    explicit LockBytes(std::shared_ptr<detail::StorageNode> root);
    HRESULT contents(std::vector<std::uint8_t>& out) const;
    // The same bytes handed on as they are made, none held here.
    HRESULT writeTo(CompoundSink& sink) const;

private:
    std::shared_ptr<detail::StorageNode> m_root;
};

// True when the name may name an element: 1 to 31 UTF-16 code units, none of
// them '/', '\\', ':' or '!'.
bool isValidElementName(std::string_view name);

// A new, empty compound file in memory and its root storage (read-write).
HRESULT createStorageOnMemory(std::shared_ptr<LockBytes>& lockBytes, std::shared_ptr<Storage>& root);

// The bytes of a compound file holding the tree below the storage, in one
// block of their size. Memory short for them, or for libgsf's writer, gives
// STG_E_INSUFFICIENTMEMORY; a tree beyond the reader's limits below gives
// STG_E_DOCFILETOOLARGE before anything is written.
HRESULT writeCompoundFile(const Storage& root, std::vector<std::uint8_t>& out);
// The same bytes to the sink, in order; beside the tree only a few KiB per
// element are held. A sink that refuses a piece gives STG_E_CANTSAVE, memory
// short for libgsf's writer STG_E_INSUFFICIENTMEMORY and a tree beyond the
// limits STG_E_DOCFILETOOLARGE, both before the sink is called.
HRESULT writeCompoundFile(const Storage& root, CompoundSink& sink);

// Limits of a directory that readCompoundFile hands to libgsf, whose reader
// follows the entries' sibling and child links recursively (one call per
// link along a chain, and the siblings of a storage are written as one
// chain) and sorts each storage's elements by insertion. The writer refuses
// a tree beyond them, so every file written here opens again.
inline constexpr std::size_t MaxDirectoryDepth = 4096;
inline constexpr std::size_t MaxDirectoryEntries = 32768;
// Elements of one storage.
inline constexpr std::size_t MaxStorageElements = 4096;

// The first of those limits a tree would break once written: the entries of
// the whole directory (the root's own counted), then, storage by storage,
// its elements and the depth its chain of elements reaches (the root's
// entry lies at depth 1, the k-th element of a storage at depth D at
// D + 1 + k, in the format's order).
struct LimitBreach {
    enum class Limit { DirectoryEntries, StorageElements, DirectoryDepth };
    Limit limit;
    std::size_t count;    // entries, elements, or depth reached
    std::size_t maximum;  // the limit's value
    std::string storage;  // names from the root, joined by '/'; empty for the root
    // A sentence-part for a user: "its directory would hold 32769 entries,
    // more than the 32768 ..." and so on.
    std::string describe() const;
};
std::optional<LimitBreach> findLimitBreach(const Storage& root);

// Reads a whole compound file into a new tree; the root storage is opened
// read-only unless mode asks for write access. Bytes without the signature
// give STG_E_INVALIDHEADER, a damaged structure STG_E_DOCFILECORRUPT; so does
// a directory whose links run deeper than MaxDirectoryDepth, reach more
// than MaxDirectoryEntries entries or give one storage more than
// MaxStorageElements elements, and a stream whose chain falls short of its
// size or takes a sector held by another stream, a table or the directory.
HRESULT readCompoundFile(const std::uint8_t* bytes, std::size_t size, std::uint32_t mode,
                         std::shared_ptr<Storage>& root);

}  // namespace platform
