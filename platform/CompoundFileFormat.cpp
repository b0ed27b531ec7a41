// Conversion of the in-memory tree to and from the compound-file format,
// through libgsf's OLE2 reader on memory and its writer on an output of our
// own that hands the bytes on in order.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-impl.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/CompoundFileNode.h"
#include "platform/LogSink.h"

namespace platform {

namespace {

constexpr std::uint8_t Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t ChunkSize = 64 * 1024;

void initialiseGsf() {
    routeGLibLogging();
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Owns one GObject reference.
template <typename T>
struct GRef {
    T* p = nullptr;
    GRef() = default;
    explicit GRef(T* object) : p(object) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        if (p) {
            g_object_unref(p);
        }
    }
};

bool writeStorage(GsfOutfile* parent, const detail::StorageNode& node) {
    for (const detail::Element* e : node.sorted()) {
        const bool isDir = e->kind == ElementKind::Storage;
        GRef<GsfOutput> child(gsf_outfile_new_child(parent, e->name.c_str(), isDir));
        if (!child.p) {
            return false;
        }
        bool ok = true;
        if (isDir) {
            ok = writeStorage(GSF_OUTFILE(child.p), *e->storage);
        } else {
            const auto& bytes = *e->bytes;
            for (std::size_t done = 0; ok && done < bytes.size(); done += ChunkSize) {
                const std::size_t n = std::min(ChunkSize, bytes.size() - done);
                ok = gsf_output_write(child.p, n, bytes.data() + done) != FALSE;
            }
        }
        ok = (gsf_output_close(child.p) != FALSE) && ok;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// One run of libgsf's writer over our output. The writer writes the header
// placeholder first and the real header last, at the start, and every other
// byte once, in order. A sizing pass (no sink) keeps the size and the final
// header; a streaming pass hands the sizing pass's header to the sink, then
// each later byte as it comes, and drops what the writer puts into the
// header's place, which must come out as the sizing pass's header.
class Pass {
public:
    Pass(CompoundSink* sink, const Pass* sizing) : m_sink(sink), m_sizing(sizing) {}

    // Always true: libgsf's writer pads and places its tables by the
    // output's position, which a failed write leaves behind, so it would
    // write again and again; a failure is kept instead, and what follows it
    // is dropped.
    bool write(gsf_off_t at, const guint8* bytes, std::size_t count) {
        if (!m_failed && !take(at, bytes, count)) {
            m_failed = true;
        }
        return true;
    }

    bool failed() const { return m_failed; }

    std::uint64_t size() const { return std::max<std::uint64_t>(m_end, HeaderSize); }

    bool matches(const Pass& sizing) const { return m_end == sizing.m_end && m_header == sizing.m_header; }

private:
    static constexpr std::size_t HeaderSize = 512;

    bool take(gsf_off_t at, const guint8* bytes, std::size_t count) {
        if (at < 0) {
            return false;
        }
        auto offset = static_cast<std::uint64_t>(at);
        if (offset < HeaderSize) {
            const std::size_t n = std::min<std::size_t>(count, HeaderSize - offset);
            std::memcpy(m_header.data() + offset, bytes, n);
            offset += n;
            bytes += n;
            count -= n;
        }
        if (count == 0) {
            return true;
        }
        if (!m_sink) {
            m_end = std::max<std::uint64_t>(m_end, offset + count);
            return true;
        }
        if (m_end == 0) {
            m_end = HeaderSize;
            if (!handOn(m_sizing->m_header.data(), HeaderSize, m_sizing->size())) {
                return false;
            }
        }
        if (offset != m_end) {
            return false;  // the sink takes the bytes in order only
        }
        m_end += count;
        return handOn(bytes, count);
    }

    // To the sink, after its begin when the size is given; libgsf is C, so
    // nothing may be thrown back into it.
    bool handOn(const guint8* bytes, std::size_t count, std::optional<std::uint64_t> size = std::nullopt) {
        try {
            return (!size || m_sink->begin(*size)) && m_sink->write(bytes, count);
        } catch (...) {
            return false;
        }
    }

    CompoundSink* m_sink;
    const Pass* m_sizing;
    std::array<std::uint8_t, HeaderSize> m_header{};
    std::uint64_t m_end = 0;
    bool m_failed = false;
};

struct PassOutput {
    GsfOutput parent;
    Pass* pass;
};

struct PassOutputClass {
    GsfOutputClass parent;
};

GType passOutputType() {
    static const GType type = g_type_register_static_simple(
        GSF_OUTPUT_TYPE, "KvCompoundPassOutput", sizeof(PassOutputClass),
        [](gpointer klass, gpointer) {
            auto* output = static_cast<GsfOutputClass*>(klass);
            output->Write = [](GsfOutput* self, std::size_t count, const guint8* bytes) -> gboolean {
                return reinterpret_cast<PassOutput*>(self)->pass->write(self->cur_offset, bytes, count);
            };
            output->Seek = [](GsfOutput*, gsf_off_t, GSeekType) -> gboolean { return TRUE; };
            output->Close = [](GsfOutput*) -> gboolean { return TRUE; };
        },
        sizeof(PassOutput), nullptr, GTypeFlags(0));
    return type;
}

// What libgsf's writer allocates through glib, which ends the process when
// memory is short: for each element its object and name, and for a stream
// under 4 KiB a block of 4 KiB held until the file is complete (about
// 4.8 KiB for such a stream, 1 KiB for any other element, measured). Blocks
// of those sizes, with room to spare, are asked of the heap first and given
// back, so a tree whose writer would not fit fails here instead.
void writerBlocks(const detail::StorageNode& node, std::vector<std::size_t>& sizes) {
    for (const detail::Element& e : node.elements()) {
        const bool small = e.kind == ElementKind::Stream && e.bytes->size() < 4096;
        sizes.push_back(small ? 6 * 1024 : 2 * 1024);
        if (e.kind == ElementKind::Storage) {
            writerBlocks(*e.storage, sizes);
        }
    }
}

bool writerMemoryAvailable(const detail::StorageNode& root) {
    std::vector<std::size_t> sizes(64, 8 * 1024);  // the writer's own
    writerBlocks(root, sizes);
    std::vector<void*> blocks(sizes.size(), nullptr);
    bool ok = true;
    for (std::size_t i = 0; ok && i < sizes.size(); ++i) {
        blocks[i] = std::malloc(sizes[i]);
        ok = blocks[i] != nullptr;
    }
    for (void* block : blocks) {
        std::free(block);
    }
    return ok;
}

HRESULT runWriter(const Storage& root, Pass& pass) {
    try {
        if (!writerMemoryAvailable(*root.node())) {
            return STG_E_INSUFFICIENTMEMORY;
        }
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    GRef<GsfOutput> sink(GSF_OUTPUT(g_object_new(passOutputType(), nullptr)));
    reinterpret_cast<PassOutput*>(sink.p)->pass = &pass;
    bool ok = false;
    try {
        GRef<GsfOutfile> file(gsf_outfile_msole_new(sink.p));
        if (!file.p) {
            return STG_E_CANTSAVE;
        }
        ok = writeStorage(file.p, *root.node());
        ok = (gsf_output_close(GSF_OUTPUT(file.p)) != FALSE) && ok;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    // Closing the compound file closes its sink too.
    if (!gsf_output_is_closed(sink.p)) {
        gsf_output_close(sink.p);
    }
    return ok && !pass.failed() ? S_OK : STG_E_CANTSAVE;
}

// The directory as libgsf's reader walks it, without recursion: the chain
// of directory sectors, then the entries from the root in the reader's order
// (left sibling, right sibling, then the child of a storage), each entry
// once. False when the header or a chain cannot be followed, when the root
// has siblings, or when the walk runs deeper, reaches more entries or finds
// more elements in one storage than the limits allow; the reader would
// recurse that deep on our stack, and sort each storage by insertion.
// False too when a stream's chain (of sectors, or of small blocks for a
// small stream) is shorter than its size or takes a sector that the tables,
// the directory, the small-block store or another stream holds: each stream
// is copied whole, so streams sharing one chain would cost its size each.
class DirectoryCheck {
public:
    DirectoryCheck(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

    bool withinLimits() {
        if (m_size < HeaderSize) {
            return false;
        }
        m_shift = u16(0x1E);
        if (m_shift != 9 && m_shift != 12) {
            return false;  // the format's two sector sizes
        }
        m_sectorSize = std::size_t{1} << m_shift;
        m_perSector = m_sectorSize / 4;
        const std::size_t sectors = m_size / m_sectorSize;  // an upper bound for every chain
        return fatSectors(sectors) && directoryChain() && walkEntries() && streamChains();
    }

private:
    static constexpr std::size_t HeaderSize = 512;
    static constexpr std::size_t EntrySize = 128;
    static constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
    static constexpr std::size_t HeaderFatSlots = 109;

    std::uint32_t u16(std::size_t at) const { return m_bytes[at] | (m_bytes[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const {
        return m_bytes[at] | (m_bytes[at + 1] << 8) | (m_bytes[at + 2] << 16) |
               (static_cast<std::uint32_t>(m_bytes[at + 3]) << 24);
    }

    // Offset of a whole sector inside the bytes; the header fills sector -1.
    bool sectorAt(std::uint32_t sector, std::size_t& offset) const {
        const std::uint64_t at = (static_cast<std::uint64_t>(sector) + 1) << m_shift;
        if (at > m_size || m_size - at < m_sectorSize) {
            return false;
        }
        offset = static_cast<std::size_t>(at);
        return true;
    }

    bool fatSectors(std::size_t sectors) {
        const std::uint32_t count = u32(0x2C);
        if (count > sectors) {
            return false;
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(count, HeaderFatSlots); ++i) {
            m_fat.push_back(u32(0x4C + 4 * i));
        }
        std::uint32_t next = u32(0x44);
        for (std::size_t steps = 0; m_fat.size() < count; ++steps) {
            std::size_t at = 0;
            if (steps >= sectors || !sectorAt(next, at)) {
                return false;
            }
            m_tableSectors.push_back(next);
            for (std::size_t i = 0; i + 1 < m_perSector && m_fat.size() < count; ++i) {
                m_fat.push_back(u32(at + 4 * i));
            }
            next = u32(at + m_sectorSize - 4);
        }
        return true;
    }

    bool directoryChain() {
        const std::size_t blocks = m_fat.size() * m_perSector;
        std::vector<bool> used(blocks);
        std::uint32_t sector = u32(0x30);
        while (sector < blocks && !used[sector]) {
            used[sector] = true;
            m_chain.push_back(sector);
            std::size_t at = 0;
            if (!sectorAt(m_fat[sector / m_perSector], at)) {
                return false;
            }
            sector = u32(at + 4 * (sector % m_perSector));
        }
        return sector == EndOfChain;
    }

    bool walkEntries() {
        const std::size_t perSector = m_sectorSize / EntrySize;
        const std::size_t count = m_chain.size() * perSector;
        std::vector<bool> seen(count);
        struct Visit {
            std::uint32_t entry;
            std::size_t depth;
            bool topLevel;         // reached from the root by sibling links only
            std::uint32_t parent;  // the storage whose element it is
        };
        std::vector<Visit> pending{{0, 1, true, 0}};
        std::size_t visited = 0;
        // libgsf's reader sorts each storage's elements by insertion, so a
        // storage of many costs the square of their number.
        std::vector<std::uint32_t> elements(count);
        while (!pending.empty()) {
            const Visit v = pending.back();
            pending.pop_back();
            if (v.entry >= count || seen[v.entry]) {
                continue;
            }
            seen[v.entry] = true;
            std::size_t at = 0;
            if (!sectorAt(m_chain[v.entry / perSector], at)) {
                continue;  // unreadable: the reader stops there too
            }
            at += (v.entry % perSector) * EntrySize;
            const std::uint8_t type = m_bytes[at + 66];
            if (type != 1 && type != 2 && type != 5) {
                continue;
            }
            // The reader takes every top-level entry for the root storage
            // and loses all but the first: the root has no siblings.
            if (v.topLevel && v.entry != 0) {
                return false;
            }
            const bool isStorage = v.topLevel || type != 2;
            if (!isStorage && u32(at + 120) > m_size) {
                continue;
            }
            if (v.entry == 0) {
                m_rootEntry = at;
            } else if (!isStorage) {
                m_streams.push_back(at);
            }
            if (++visited > MaxDirectoryEntries || v.depth > MaxDirectoryDepth) {
                return false;
            }
            if (!v.topLevel && ++elements[v.parent] > MaxStorageElements) {
                return false;
            }
            if (isStorage) {
                pending.push_back({u32(at + 76), v.depth + 1, false, v.entry});
            }
            pending.push_back({u32(at + 72), v.depth + 1, v.topLevel, v.parent});
            pending.push_back({u32(at + 68), v.depth + 1, v.topLevel, v.parent});
        }
        return true;
    }

    // The sector after sector in its chain; false when the table does not
    // hold it.
    bool nextSector(std::uint32_t sector, std::uint32_t& next) const {
        std::size_t at = 0;
        if (sector / m_perSector >= m_fat.size() || !sectorAt(m_fat[sector / m_perSector], at)) {
            return false;
        }
        next = u32(at + 4 * (sector % m_perSector));
        return true;
    }

    // The first `count` sectors of the chain from `first`, each claimed in
    // `claimed`; false when the chain ends early, leaves the file or runs
    // into a sector claimed before.
    bool claimChain(std::uint32_t first, std::size_t count, std::vector<bool>& claimed,
                    std::vector<std::uint32_t>* sectors) const {
        std::uint32_t sector = first;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = 0;
            if (sector >= claimed.size() || claimed[sector] || !sectorAt(sector, at)) {
                return false;
            }
            claimed[sector] = true;
            if (sectors) {
                sectors->push_back(sector);
            }
            if (i + 1 < count && !nextSector(sector, sector)) {
                return false;
            }
        }
        return true;
    }

    static std::size_t blocksFor(std::uint64_t size, unsigned shift) {
        return static_cast<std::size_t>((size + (std::uint64_t{1} << shift) - 1) >> shift);
    }

    bool streamChains() const {
        const std::size_t sectors = m_size / m_sectorSize;
        std::vector<bool> claimed(sectors);
        // The tables and the directory hold their sectors, whatever else
        // they share among themselves.
        for (const std::vector<std::uint32_t>* own : {&m_fat, &m_tableSectors, &m_chain}) {
            for (const std::uint32_t sector : *own) {
                if (sector < sectors) {
                    claimed[sector] = true;
                }
            }
        }
        const std::uint32_t cutoff = u32(0x38);
        bool anySmall = false;
        for (const std::size_t entry : m_streams) {
            anySmall = anySmall || (u32(entry + 120) > 0 && u32(entry + 120) < cutoff);
        }
        std::vector<std::uint32_t> smallTable;  // next small block of each small block
        std::vector<std::uint32_t> store;       // sectors of the small-block store
        const unsigned smallShift = u16(0x20);
        if (anySmall) {
            if (smallShift == 0 || smallShift >= m_shift || m_rootEntry == 0) {
                return false;
            }
            std::vector<std::uint32_t> tableSectors;
            const std::size_t tableCount = u32(0x40);
            if (tableCount > sectors || !claimChain(u32(0x3C), tableCount, claimed, &tableSectors)) {
                return false;
            }
            for (const std::uint32_t sector : tableSectors) {
                std::size_t at = 0;
                sectorAt(sector, at);
                for (std::size_t i = 0; i < m_perSector; ++i) {
                    smallTable.push_back(u32(at + 4 * i));
                }
            }
            const std::size_t storeSectors = blocksFor(u32(m_rootEntry + 120), m_shift);
            if (storeSectors > sectors || !claimChain(u32(m_rootEntry + 116), storeSectors, claimed, &store)) {
                return false;
            }
        }
        std::vector<bool> smallClaimed(store.size() << (m_shift - (anySmall ? smallShift : 0)));
        for (const std::size_t entry : m_streams) {
            const std::uint32_t size = u32(entry + 120);
            const std::uint32_t first = u32(entry + 116);
            if (size == 0) {
                continue;
            }
            if (size >= cutoff) {
                if (!claimChain(first, blocksFor(size, m_shift), claimed, nullptr)) {
                    return false;
                }
                continue;
            }
            std::uint32_t block = first;
            for (std::size_t i = blocksFor(size, smallShift); i > 0; --i) {
                if (block >= smallClaimed.size() || block >= smallTable.size() || smallClaimed[block]) {
                    return false;
                }
                smallClaimed[block] = true;
                block = smallTable[block];
            }
        }
        return true;
    }

    const std::uint8_t* m_bytes;
    std::size_t m_size;
    unsigned m_shift = 0;
    std::size_t m_sectorSize = 0;
    std::size_t m_perSector = 0;
    std::vector<std::uint32_t> m_fat;    // sectors holding the allocation table
    std::vector<std::uint32_t> m_chain;  // sectors of the directory
    std::vector<std::uint32_t> m_tableSectors;  // sectors listing further table sectors
    std::size_t m_rootEntry = 0;                // where the root entry lies, once walked
    std::vector<std::size_t> m_streams;         // where each stream's entry lies
};

HRESULT readStorage(GsfInfile* dir, detail::StorageNode& node, int depth) {
    // Each level of a real file holds a storage's directory entry, which
    // takes 128 bytes; a deeper tree than the limit is a damaged one.
    if (depth > 4096) {
        return STG_E_DOCFILECORRUPT;
    }
    const int count = gsf_infile_num_children(dir);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(dir, i);
        GRef<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (!child.p || !name) {
            return STG_E_DOCFILECORRUPT;
        }
        const bool isDir = GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) >= 0;
        detail::Element* e = node.add(name, isDir ? ElementKind::Storage : ElementKind::Stream);
        if (!e) {
            return STG_E_DOCFILECORRUPT;  // two elements of one name
        }
        if (isDir) {
            const HRESULT hr = readStorage(GSF_INFILE(child.p), *e->storage, depth + 1);
            if (failed(hr)) {
                return hr;
            }
            continue;
        }
        const gsf_off_t size = gsf_input_size(child.p);
        if (size < 0) {
            return STG_E_DOCFILECORRUPT;
        }
        // Grown as the data arrives, so a damaged size cannot ask for more
        // memory than the file can fill.
        auto& bytes = *e->bytes;
        for (gsf_off_t left = size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<gsf_off_t>(left, ChunkSize));
            const std::size_t at = bytes.size();
            bytes.resize(at + n);
            if (!gsf_input_read(child.p, n, bytes.data() + at)) {
                return STG_E_DOCFILECORRUPT;
            }
            left -= static_cast<gsf_off_t>(n);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT writeCompoundFile(const Storage& root, CompoundSink& sink) {
    // A file the reader refuses is not written; past the limits libgsf's
    // writer would also take the square of a storage's elements.
    try {
        if (findLimitBreach(root)) {
            return STG_E_DOCFILETOOLARGE;
        }
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    initialiseGsf();
    // libgsf settles the header last, so a first pass sizes the file and
    // takes its header; the second hands the bytes on in order.
    Pass sizing(nullptr, nullptr);
    HRESULT hr = runWriter(root, sizing);
    if (failed(hr)) {
        return hr;
    }
    Pass streaming(&sink, &sizing);
    hr = runWriter(root, streaming);
    if (failed(hr)) {
        return hr;
    }
    return streaming.matches(sizing) ? S_OK : STG_E_CANTSAVE;
}

HRESULT writeCompoundFile(const Storage& root, std::vector<std::uint8_t>& out) {
    // Sized before the first byte, so the bytes take one block of their size.
    struct Bytes : CompoundSink {
        std::vector<std::uint8_t>& out;
        bool shortOfMemory = false;
        explicit Bytes(std::vector<std::uint8_t>& to) : out(to) {}
        bool begin(std::uint64_t size) override {
            try {
                out.reserve(static_cast<std::size_t>(size));
                return true;
            } catch (const std::exception&) {
                shortOfMemory = true;
                return false;
            }
        }
        bool write(const std::uint8_t* bytes, std::size_t count) override {
            if (out.capacity() - out.size() < count) {
                return false;  // more than announced
            }
            out.insert(out.end(), bytes, bytes + count);
            return true;
        }
    } sink(out);
    out = {};
    HRESULT hr = writeCompoundFile(root, sink);
    if (sink.shortOfMemory) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    if (failed(hr)) {
        out = {};
    }
    return hr;
}

HRESULT readCompoundFile(const std::uint8_t* bytes, std::size_t size, std::uint32_t mode,
                         std::shared_ptr<Storage>& root) {
    root.reset();
    if (size < sizeof Signature || std::memcmp(bytes, Signature, sizeof Signature) != 0) {
        return STG_E_INVALIDHEADER;
    }
    try {
        if (!DirectoryCheck(bytes, size).withinLimits()) {
            emitLog(LogSeverity::Info, "compound file", "directory unreadable or beyond the limits");
            return STG_E_DOCFILECORRUPT;
        }
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    initialiseGsf();
    GRef<GsfInput> input(gsf_input_memory_new(bytes, static_cast<gsf_off_t>(size), FALSE));
    if (!input.p) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    GError* error = nullptr;
    GRef<GsfInfile> file(gsf_infile_msole_new(input.p, &error));
    if (error) {
        emitLog(LogSeverity::Info, "compound file", error->message ? error->message : "");
        g_error_free(error);
    }
    if (!file.p) {
        return STG_E_DOCFILECORRUPT;
    }
    auto node = std::make_shared<detail::StorageNode>();
    HRESULT hr = S_OK;
    try {
        hr = readStorage(file.p, *node, 0);
    } catch (const std::bad_alloc&) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    if (failed(hr)) {
        return hr;
    }
    const bool writable = (mode & 0x3) == STGM_WRITE || (mode & 0x3) == STGM_READWRITE;
    root = std::make_shared<Storage>(node, writable);
    return S_OK;
}

}  // namespace platform
