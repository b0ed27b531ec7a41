/*
 * Writes the given bytes to a scratch file, opens that as a compound file and descends through its
 * storages to the streams. Each stream's bytes go to two separate parsers, a state block and a
 * stored file. Exceptions from those parsers are tolerated, but the invariants are checked
 * afterwards either way, and breaking one aborts the process. Damage must thus show up as a failed
 * open or a parser's exception, never as a half-usable tree.
 */
#include "OldProjectFileFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInvariants.h"
#include "common/FileHelper.h"
#include "common/FileStorage.h"
#include "common/State.h"
#include "platform/CompoundFile.h"

namespace oldprojectfile::fuzz {

namespace {

using platform::ElementKind;
using platform::S_OK;

// Structured storage requires elements inside a storage to be opened with exclusive sharing, even
// for reading.
constexpr std::uint32_t ReadOnly = platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE;

using fuzzsupport::broken;
using fuzzsupport::tolerate;

// Each parser gets its own state built from the same text, so neither sees what the other did to
// it.
void parseAsState(const std::string& text) {
    {
        CState state(text);
        CStateBlock block;
        tolerate([&] { block.read(state); });
        // What was read writes out and reads back unchanged.
        CState again;
        // Runs even if reading stopped with an exception: whatever pairs the block took before
        // that must still survive writing and reading.
        block.write(again);
        CStateBlock copy;
        copy.read(again);
        if (copy.pairs() != block.pairs()) broken("a state block does not read back");
    }
    {
        CState state(text);
        CFileStorage file;
        tolerate([&] { file.setState(state, std::locale::classic(), 75, nullptr); });
        // Also checked after a refused setState, so a failure may not leave oversized data or a
        // bad name behind.
        if (file.getData().size() > CFileStorage::MaxStateDataSize) broken("stored file above its limit");
        for (const std::string& part : {file.getName(), file.getExtension()}) {
            if (part.find_first_of("/\\") != std::string::npos || part == "..") broken("stored file name leads out");
        }
    }
}

// A read may return fewer bytes than asked for; only a successful read of zero bytes ends the
// stream. The total must then match the size from the enumeration.
std::string readAll(platform::Stream& stream, std::uint64_t expected) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        std::uint32_t n = 0;
        if (stream.read(buffer, sizeof buffer, &n) != S_OK) broken("a stream of an opened file does not read");
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    if (bytes.size() != expected) broken("a stream reads other than its enumerated size");
    return bytes;
}

void walk(platform::Storage& storage) {
    std::vector<platform::ElementInfo> elements;
    if (storage.enumElements(elements) != S_OK) broken("enumeration of an opened storage");
    for (const auto& e : elements) {
        if (e.kind == ElementKind::Storage) {
            std::shared_ptr<platform::Storage> child;
            // Success without an object counts as broken too, since the pointer is used right
            // after this.
            if (storage.openStorage(e.name, ReadOnly, child) != S_OK || !child) broken("an enumerated storage");
            walk(*child);
        } else {
            std::shared_ptr<platform::Stream> stream;
            if (storage.openStream(e.name, ReadOnly, stream) != S_OK || !stream) broken("an enumerated stream");
            parseAsState(readAll(*stream, e.size));
        }
    }
}

}  // namespace

void openAsOldProjectFile(const std::uint8_t* data, std::size_t size, const std::filesystem::path& scratchFile) {
    {
        std::ofstream out(scratchFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Flushed and checked here, then closed at the end of the block, so the open below finds
        // all the bytes.
        if (!out.flush()) broken("scratch file not written");
    }
    std::shared_ptr<platform::Storage> root;
    try {
        CFileHelper::openMemoryStorage(root, scratchFile.string());
    } catch (const std::runtime_error& e) {
        // Only std::runtime_error is an accepted refusal, and it must leave the pointer empty and
        // carry a text. Other exceptions pass on to the caller.
        if (root) broken("a failed open left a storage");
        if (std::string(e.what()).empty()) broken("a failed open without a message key");
        return;
    }
    if (!root) broken("an open without a storage");
    if (root->isWritable()) broken("an old project file opened writable");
    walk(*root);
}

}  // namespace oldprojectfile::fuzz
