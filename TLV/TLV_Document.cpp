#include "TLV/TLV_Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#define TLV_SOURCE_FILE "TLV/TLV_Document.cpp"

namespace tlv {

namespace {

// The head of the file: its first count bytes, or all of a shorter file.
platform::ReadResult readHead(const std::wstring& path, std::size_t count, std::vector<std::uint8_t>& out) {
    return platform::readFile(platform::toPath(path), out, count, platform::Excess::Truncate);
}

bool openFailed(platform::ReadResult r) {
    return r == platform::ReadResult::NotFound || r == platform::ReadResult::OpenFailed;
}

// Takes a save's bytes into the temporary file as they are serialized. A
// failed write is kept by the file and reported by its commit.
class FileSink final : public Sink {
public:
    explicit FileSink(platform::AtomicWriter& file) noexcept : m_file(file) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { m_file.write(bytes, count); }
    void patch(std::uint32_t at, std::uint32_t value) override {
        std::uint8_t bytes[4];
        Target::storeU32(bytes, value);
        m_file.writeAt(at, bytes, sizeof bytes);
    }

private:
    platform::AtomicWriter& m_file;
};

void raiseOnFailure(platform::WriteResult result) {
    switch (result) {
        case platform::WriteResult::Ok:
            return;
        case platform::WriteResult::OpenFailed:
            TLV_RAISE(code::FileSystem, "tlv::Document::saveAs", "Failed to open file.");
        case platform::WriteResult::WriteFailed:
        case platform::WriteResult::RenameFailed:
            TLV_RAISE(code::FileSystem, "tlv::Document::saveAs", "Failed to close file.");
    }
}

}  // namespace

Document::Document(Tag tag) : Record(tag) {
    if (tag.type() != type::Document) {
        TLV_RAISE(code::WrongType, "tlv::Document::Document", "Wrong tag.");
    }
}

Document::Document(const std::wstring& path) : Record(Tag(type::Document, 0)) { openAs(path); }

TripletPtr Document::clone() const { return std::make_shared<Document>(*this); }

void Document::clear() {
    Record::clear();
    m_fileName.clear();
}

void Document::openAs(const std::wstring& path) {
    clear();
    m_fileName = path;
    std::vector<std::uint8_t> buffer;
    const platform::ReadResult head = readHead(path, 8, buffer);
    if (openFailed(head)) {
        TLV_RAISE(code::FileSystem, "tlv::Document::openAs", "Failed to open file.");
    }
    const std::uint32_t size = fileSize();
    if (size < 8) {
        TLV_RAISE(code::Malformed, "tlv::Document::openAs", "File is too short.");
    }
    if (head != platform::ReadResult::Ok) {
        TLV_RAISE(code::FileSystem, "tlv::Document::openAs", "Failed to read file.");
    }
    if (buffer.size() < 8) {
        TLV_RAISE(code::Malformed, "tlv::Document::openAs", "File is too short.");
    }
    // Bytes past the document element are ignored, so only the element is
    // loaded: its LENGTH decides how much of the file is read.
    const std::uint32_t length = buffer[4] | buffer[5] << 8 | buffer[6] << 16 | std::uint32_t{buffer[7]} << 24;
    if (length <= Record::MaxLength) {
        const std::size_t wanted = std::min<std::uint32_t>(size, 8 + length);
        if (readHead(path, wanted, buffer) != platform::ReadResult::Ok || buffer.size() < wanted) {
            TLV_RAISE(code::FileSystem, "tlv::Document::openAs", "Failed to read file.");
        }
    }
    fromBytes(buffer.data(), buffer.size());
}

void Document::fromBytes(const std::uint8_t* data, std::size_t size) {
    Record::clear();
    Source source(data, std::min<std::size_t>(size, MaxFileSize));
    if (source.size() < 8) {
        TLV_RAISE(code::Malformed, "tlv::Document::openAs", "File is too short.");
    }
    std::uint32_t position = 0;
    const Tag fileTag = Tag::fromValue(source.readU32(position));
    if (fileTag.type() != type::Document) {
        TLV_RAISE(code::WrongType, "tlv::Document::openAs", "File data corrupted.");
    }
    tag(fileTag);
    deserialize(source, position);
    m_knownSize = position;
}

std::vector<std::uint8_t> Document::toBytes() const {
    std::vector<std::uint8_t> buffer;
    {
        Target target(buffer, m_knownSize != 0 ? m_knownSize + m_knownSize / 16 : serializedSizeHint());
        std::uint32_t position = 0;
        serialize(target, position);
    }
    m_knownSize = buffer.size();
    return buffer;
}

void Document::saveAs(const std::wstring& path) {
    m_fileName = path;
    m_saveFailure.clear();
    platform::AtomicWriter file(platform::toPath(path));
    if (const platform::WriteResult opened = file.open(); opened != platform::WriteResult::Ok) {
        m_saveFailure = platform::refusalLine(platform::toPath(path), file.refusal(), errno);
        // A document over a limit reports that rather than the file.
        toBytes();
        raiseOnFailure(opened);
    }
    // Written as serialized: no copy of the whole file is held. A document
    // over a limit stops the save there; the temporary goes with file.
    FileSink sink(file);
    std::vector<std::uint8_t> buffer;
    std::uint32_t position = 0;
    {
        Target target(buffer, sink, 0);
        serialize(target, position);
        target.flush();
    }
    m_knownSize = position;
    const platform::WriteResult committed = file.commit();
    if (committed != platform::WriteResult::Ok) {
        m_saveFailure = platform::refusalLine(platform::toPath(path), platform::Refusal::Other, errno);
    }
    raiseOnFailure(committed);
}

std::uint32_t Document::fileSize() const {
    struct stat st {};
    if (::stat(platform::toPath(m_fileName).c_str(), &st) != 0) {
        TLV_RAISE(code::FileSystem, "tlv::Document::fileSize", "Unexisting file.");
    }
    if (S_ISDIR(st.st_mode)) {
        TLV_RAISE(code::FileSystem, "tlv::Document::fileSize", "Not a file.");
    }
    if (st.st_size < 0) {
        TLV_RAISE(code::FileSystem, "tlv::Document::fileSize", "Failed to get file size.");
    }
    // Files past 4 GiB report the largest count; only the head is ever read.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
}

}  // namespace tlv
