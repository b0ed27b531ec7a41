// Conversion of the in-memory tree to and from the compound-file format,
// through libgsf's OLE2 reader and writer on memory.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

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

HRESULT writeCompoundFile(const Storage& root, std::vector<std::uint8_t>& out) {
    initialiseGsf();
    out.clear();
    GRef<GsfOutput> sink(gsf_output_memory_new());
    if (!sink.p) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    bool ok = false;
    {
        GRef<GsfOutfile> file(gsf_outfile_msole_new(sink.p));
        if (!file.p) {
            return STG_E_CANTSAVE;
        }
        ok = writeStorage(file.p, *root.node());
        ok = (gsf_output_close(GSF_OUTPUT(file.p)) != FALSE) && ok;
    }
    // Closing the compound file closes its sink too; the bytes stay.
    if (!gsf_output_is_closed(sink.p)) {
        gsf_output_close(sink.p);
    }
    if (!ok) {
        return STG_E_CANTSAVE;
    }
    const gsf_off_t size = gsf_output_size(sink.p);
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.p));
    HRESULT hr = S_OK;
    try {
        if (size > 0 && bytes) {
            out.assign(bytes, bytes + size);
        }
    } catch (const std::bad_alloc&) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    return hr;
}

HRESULT readCompoundFile(const std::uint8_t* bytes, std::size_t size, std::uint32_t mode,
                         std::shared_ptr<Storage>& root) {
    root.reset();
    if (size < sizeof Signature || std::memcmp(bytes, Signature, sizeof Signature) != 0) {
        return STG_E_INVALIDHEADER;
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
