/*
 * Moves the files of a drive's own file system between memory and the two project file formats. In
 * the old text format a file is a run of fields with its bytes as Base64, and the folder writes a
 * count followed by its files. In the TLV format each file goes into the writer as a user file,
 * while the folder's data record keeps a list of instance ids that reading resolves through the
 * reader. The text fields carry no labels, so they must be read in the order they were written.
 */
#include "projshell/DrivesExplorer/FlashFiles.h"

#include <memory>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/StateFields.h"

namespace {

// A character's position here is its six-bit value; base64Value is the inverse and has to change
// with it.
const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t GroupsPerLine = 19;

// Gives -1 for a character outside the alphabet, which the decoder takes as a sign to pass over
// it.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Packs one to three bytes into 24 bits from the top and writes count + 1 characters, then '=' up
// to four. The single byte 0x4D gives 0x4D0000, whose first two six-bit values are 19 and 16, so
// the text is "TQ==".
void appendGroup(std::string& text, const std::uint8_t* bytes, std::size_t count) {
    const std::uint32_t bits = (static_cast<std::uint32_t>(bytes[0]) << 16) |
                               (count > 1 ? static_cast<std::uint32_t>(bytes[1]) << 8 : 0U) |
                               (count > 2 ? static_cast<std::uint32_t>(bytes[2]) : 0U);
    for (std::size_t i = 0; i < 4; ++i) {
        text.push_back(i <= count ? Alphabet[(bits >> (18 - 6 * i)) & 0x3F] : '=');
    }
}

// A template because one folder class keeps its files in a deque and the other in a vector.
template <class Files>
tlv::RecordPtr writeFileLinks(const Files& files, projectfile::Writer& writer) {
    using namespace projectfile;
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(FILE_LINK_ARRAY);
    for (const CFlashFile& file : files) {
        auto link = std::make_shared<tlv::Record>(FILE_LINK_RECORD);
        // The id has to be taken before insertUserFile, as it is the number of user files already
        // in the writer: with three there, the first link gets 3. The count belongs to the writer,
        // so ids run on across folders.
        link->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
        array->push_back(link);
        writer.insertUserFile(file.serialize());
    }
    data->setArray(array);
    return data;
}

// Appends to files without clearing them first. A user file with the wrong tag makes the
// CFlashFile constructor throw, which ends the reading of the whole folder; the refusal text tells
// which folder class met a wrong data record.
template <class Files>
void readFileLinks(Files& files, const tlv::RecordConstPtr& record, projectfile::Reader& reader,
                   const char* refusal) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(refusal);
    }
    const tlv::ArrayConstPtr array = record->getSubArray(FILE_LINK_ARRAY);
    for (std::size_t i = 0; i < array->size(); ++i) {
        files.emplace_back(reader.getUserFile(array->getRecord(i)->getUnsigned32(INSTANCE_ID)));
    }
}

}  // namespace

std::string base64Lines(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    const std::size_t groups = bytes.size() / 3;
    // Four characters a group, two for each line break and four for a last incomplete group. For
    // 58 bytes that is 76 + 2 + 4 = 82, exactly the length produced.
    text.reserve(groups * 4 + groups / GroupsPerLine * 2 + 4);
    for (std::size_t group = 0; group < groups; ++group) {
        appendGroup(text, bytes.data() + 3 * group, 3);
        if ((group + 1) % GroupsPerLine == 0) {
            text += "\r\n";
        }
    }
    if (bytes.size() % 3 != 0) {
        appendGroup(text, bytes.data() + 3 * groups, bytes.size() % 3);
    }
    return text;
}

// A '=' is skipped like a line break and does not end a group. A single character left over at the
// end holds too few bits for a byte and is dropped.
std::vector<std::uint8_t> decodeBase64Lenient(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64Value(c);
        if (value < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A last group of two or three characters holds one or two bytes.
    if (count >= 2) {
        // Moves the bits to where a full group would have them. "TQ" leaves 0x4D0 with a count of
        // 2, and the shift by 12 gives 0x4D0000, whose top byte is 0x4D.
        bits <<= 6 * (4 - count);
        bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (count == 3) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
    }
    return bytes;
}

CFlashFile::CFlashFile(tlv::RecordConstPtr fileRecord) {
    using namespace projectfile;
    if (!fileRecord || fileRecord->tag() != FILE_RECORD) {
        throw std::runtime_error("Invalid record type at CFlashFile::CFlashFile( tlv::RecordConstPtr fileRecord )");
    }
    m_name = WStringToString(fileRecord->getWString(FILE_NAME));
    m_type = fileRecord->getUnsigned32(FILE_TYPE);
    m_data = fileRecord->getBinary(FILE_DATA);
}

tlv::RecordPtr CFlashFile::serialize() const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(FILE_RECORD);
    record->setWString(FILE_NAME, StringToWString(m_name));
    record->setUnsigned32(FILE_TYPE, m_type);
    record->setBinary(FILE_DATA, m_data.data(), static_cast<std::uint32_t>(m_data.size()));
    return record;
}

void CFlashFile::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state.writeCString(m_name);
    state << static_cast<std::int32_t>(m_type) << '\t';
    // A file without bytes ends after its zero length, with no text field or tab behind it;
    // setState likewise reads no text for a length of 0.
    if (m_data.empty()) {
        state << 0 << '\t';
        return;
    }
    const std::string text = base64Lines(m_data);
    // The length counts the characters of the text, line breaks included, not the bytes: 57 bytes
    // are written as length 78.
    state << static_cast<std::int32_t>(text.size()) << '\t' << text << '\t';
}

void CFlashFile::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    m_data.clear();
    state.readCString(m_name);
    std::int32_t type = 0;
    std::int32_t length = 0;
    state >> type;
    // Takes the tab behind the number. After the length this matters most, since the text is
    // counted from the character right behind that tab.
    state.get();
    state >> length;
    state.get();
    // A failed read leaves the stream failed, so one test after the last field covers the fields
    // before it as well.
    if (!state) {
        throw std::runtime_error("CFlashFile::setState -- the text ends early");
    }
    // This value lasts only when no bytes were decoded; otherwise the first byte replaces it
    // below.
    m_type = static_cast<std::uint32_t>(type);
    if (length > 0) {
        requireRoom(state, static_cast<unsigned long>(length), "CFlashFile::setState");
        m_data = decodeBase64Lenient(readTabField(state, static_cast<std::size_t>(length)));
    }
    // The first byte of a drive file is its type.
    if (!m_data.empty()) {
        m_type = m_data.front();
    }
}

void CFlashFileFolder::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    state.imbue(locale);
    state << "CFlashFileFolder" << '\t' << (m_expanded ? 1 : 0) << '\t' << static_cast<unsigned long>(m_files.size())
          << '\t';
    for (const CFlashFile& file : m_files) {
        file.getState(state, locale, revision, parameter);
    }
}

// Replaces subfolders and files before reading. Text that ends before the flag or the count leaves
// an empty folder without an error, while a failure inside a file throws and leaves the files read
// before it in place.
void CFlashFileFolder::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    skipClassName(state);
    destroyAllSubfolders();
    m_files.clear();
    int flag = 0;
    unsigned long count = 0;
    if (!(state >> flag)) {
        return;
    }
    m_expanded = flag != 0;
    if (!(state >> count)) {
        return;
    }
    // Takes the tab after the count, so that the first file starts at its name.
    state.get();
    // Each file takes at least its name length, type and data length.
    requireRoom(state, count, "CFlashFileFolder::setState");
    for (unsigned long i = 0; i < count; ++i) {
        CFlashFile file;
        file.setState(state, locale, revision, parameter);
        m_files.push_back(std::move(file));
    }
}

tlv::RecordPtr CFlashFileFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    return writeFileLinks(m_files, writer);
}

void CFlashFileFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    readFileLinks(m_files, record, reader,
                  "Invalid record type at CFlashFileFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
                  "folderDataRecord, projectfile::Reader& projectFileReader )");
}

tlv::RecordPtr CJ900FlashFileFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    return writeFileLinks(m_files, writer);
}

void CJ900FlashFileFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    readFileLinks(m_files, record, reader,
                  "Invalid record type at CJ900FlashFileFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
                  "folderDataRecord, projectfile::Reader& projectFileReader )");
}
