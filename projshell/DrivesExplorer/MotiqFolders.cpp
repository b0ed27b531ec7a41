/*
 * Saves and restores the Motiq folders and the program and configuration files they hold, in two
 * forms. getState and setState use a tab-separated text whose layout depends on the revision, so
 * each reader must take the fields in exactly the order its writer puts them. The serialize and
 * deserialize methods use tagged records, where a folder's data keeps a number and the file itself
 * goes into the user files of the writer. ProgramOrder ranks programs by number, name and
 * contents.
 */
#include "projshell/DrivesExplorer/MotiqFolders.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/CodePage.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/StateFields.h"

namespace {

// From this revision names are counted string fields, before it plain text.
constexpr int CountedNameRevision = 70;
constexpr std::size_t MaxPlainField = 259;

void writeMotiqName(CState& state, const std::string& name, int revision) {
    // The plain form ends at its TAB, while the counted form is left to writeCString.
    // readMotiqName must switch at the same revision, or the following fields would be read out of
    // step.
    if (revision < CountedNameRevision) {
        state << state.codePageText(name) << '\t';
    } else {
        state.writeCString(name);
    }
}

std::string readMotiqName(CState& state, int revision) {
    if (revision < CountedNameRevision) {
        // Turns the code page text of the plain form back into UTF-8, which the names have in
        // memory.
        return platform::cp1252ToUtf8(readTabField(state, MaxPlainField));
    }
    std::string name;
    state.readCString(name);
    return name;
}

// The class name, the name, the class name again and the expanded flag.
void writeMotiqHead(CState& state, const char* className, const std::string& name, int revision, bool expanded) {
    state << className << '\t';
    writeMotiqName(state, name, revision);
    state << className << '\t' << (expanded ? 1 : 0) << '\t';
}

// Returns the second class-name field.
std::string readMotiqHead(CState& state, std::string& name, int revision, bool& expanded) {
    skipClassName(state);
    name = readMotiqName(state, revision);
    // A counted field leaves its TAB when empty.
    if (revision >= CountedNameRevision && state.peek() == '\t') {
        // Left in place, this TAB would end the second class-name field before its first
        // character.
        state.get();
    }
    std::string secondClass = readTabField(state, MaxPlainField);
    int flag = 0;
    // If the flag cannot be read, expanded keeps the value it had.
    if (state >> flag) {
        expanded = flag != 0;
    }
    return secondClass;
}

}  // namespace

void CNamedMotiqFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    state.imbue(locale);
    writeMotiqHead(state, className(), m_name, revision, m_expanded);
}

// Subfolders go first, so the folder holds only what the state describes. The second class name
// has no use here and is dropped; CMotiqProgramFolder::setState is the one that looks at it.
void CNamedMotiqFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    state.imbue(locale);
    destroyAllSubfolders();
    readMotiqHead(state, m_name, revision, m_expanded);
}

// Each key counts only when all before it are equal, so two programs rank alike only if number,
// name, extension and data all agree. The auto-start flag takes no part.
bool ProgramOrder::operator()(const CMotiqProgramStorage& left, const CMotiqProgramStorage& right) const {
    if (left.getProgramNumber() != right.getProgramNumber()) {
        return left.getProgramNumber() < right.getProgramNumber();
    }
    // std::string compares its characters as unsigned values.
    if (left.getName() != right.getName()) {
        return left.getName() < right.getName();
    }
    if (left.getExtension() != right.getExtension()) {
        return left.getExtension() < right.getExtension();
    }
    // The data is fetched last, once the shorter keys have failed to decide. Size goes before
    // content, so shorter data comes first whatever its bytes are.
    const std::vector<std::uint8_t> leftData = left.getData();
    const std::vector<std::uint8_t> rightData = right.getData();
    if (leftData.size() != rightData.size()) {
        return leftData.size() < rightData.size();
    }
    return std::lexicographical_compare(leftData.begin(), leftData.end(), rightData.begin(), rightData.end(),
                                        [](std::uint8_t a, std::uint8_t b) {
                                            // Bytes are compared as signed values: 0x80 is -128
                                            // and comes before 0x7F, which is 127.
                                            return static_cast<std::int8_t>(a) < static_cast<std::int8_t>(b);
                                        });
}

// Joins what serialize split: the flag and the number come from the link record, while name,
// extension and data come from the user file it points to. A null record or one with another tag
// throws before any field is read.
CMotiqProgramStorage::CMotiqProgramStorage(tlv::RecordConstPtr linkRecord, projectfile::Reader& reader) {
    using namespace projectfile;
    if (!linkRecord || linkRecord->tag() != MOTIQ_PROGRAM_LINK_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CMotiqProgramStorage::CMotiqProgramStorage( tlv::RecordConstPtr "
            "motiqProgramRecord )");
    }
    m_autoStart = linkRecord->getUnsigned32(AUTO_START) == 1;
    m_programNumber = linkRecord->getSigned32(PROGRAM_NUMBER);
    // The instance id must be one the reader knows, as stored by serialize.
    const CFileStorage file(reader.getUserFile(linkRecord->getUnsigned32(INSTANCE_ID)));
    setFileName(file.getName(), file.getExtension());
    setData(file.getData());
}

void CMotiqProgramStorage::getState(CState& state, std::locale locale, int revision,
                                    const CParameter* parameter) const {
    CFileStorage::getState(state, locale, revision, parameter);
    // Written straight after the base class's part with no separator in front, which is why
    // setState reads the flag as a single character.
    state << (m_autoStart ? 1 : 0) << '\t' << m_programNumber << '\t';
}

void CMotiqProgramStorage::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    CFileStorage::setState(state, locale, revision, parameter);
    // The flag follows the raw bytes directly, so it is one character; the
    // TAB after an empty file's count is skipped first.
    char flag = 0;
    if (state >> flag) {
        m_autoStart = flag == '1';
    }
    std::int32_t number = 0;
    // The TAB after the flag is whitespace to the stream and is skipped. A number that cannot be
    // read leaves the old one.
    if (state >> number) {
        m_programNumber = number;
    }
}

tlv::RecordPtr CMotiqProgramStorage::serialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto link = std::make_shared<tlv::Record>(MOTIQ_PROGRAM_LINK_RECORD);
    link->setUnsigned32(AUTO_START, m_autoStart ? 1 : 0);
    link->setSigned32(PROGRAM_NUMBER, m_programNumber);
    // Stored beside the id but not read back by the constructor, which takes the name from the
    // user file.
    link->setWString(PROGRAM_NAME, StringToWString(getName() + "." + getExtension()));
    // Must come before insertUserFile, because the count before insertion is the id of the file
    // about to be added. With three files present the link stores 3; after the insertion it would
    // store 4.
    link->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
    writer.insertUserFile(CFileStorage::serialize());
    return link;
}

// Writes the head, then two counted lists: the programs and the entries. The counts let setState
// know where each list ends.
void CMotiqProgramFolder::getState(CState& state, std::locale locale, int revision,
                                   const CParameter* parameter) const {
    state.imbue(locale);
    writeMotiqHead(state, "CMotiqProgramFolder", m_name, revision, m_expanded);
    state << static_cast<unsigned long>(m_programs.size()) << '\t';
    for (const CMotiqProgramStorage& program : m_programs) {
        program.getState(state, locale, revision, parameter);
    }
    state << static_cast<unsigned long>(m_entries.size()) << '\t';
    for (const MotiqProgramEntry& entry : m_entries) {
        // The name goes out raw after its length in bytes, so it may contain a TAB. Number 7, name
        // "abc" and a flag printed as 1 give 7, TAB, 3, TAB, abc1, TAB.
        state << entry.number << '\t' << static_cast<unsigned long>(entry.name.size()) << '\t' << entry.name
              << entry.flag << '\t';
    }
}

void CMotiqProgramFolder::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    destroyAllSubfolders();
    m_programs.clear();
    const std::string secondClass = readMotiqHead(state, m_name, revision, m_expanded);
    // The name in the state has to be read to reach the fields after it, but this fixed name
    // replaces it.
    m_name = "Programs";
    // A state with this second class name is taken to end at the head: no lists are read and the
    // programs stay empty.
    if (secondClass == "CNetworkMotiqFolder") {
        return;
    }
    unsigned long count = 0;
    if (!(state >> count)) {
        return;
    }
    // The count comes from the text itself, so requireRoom gets it before the loop relies on it.
    requireRoom(state, count, "CMotiqProgramFolder::setState");
    // One object is filled anew for each program and then passed to insert, so it must not be
    // moved from.
    CMotiqProgramStorage program;
    for (unsigned long i = 0; i < count; ++i) {
        program.setState(state, locale, revision, parameter);
        requireRoom(state, 0, "CMotiqProgramFolder::setState");
        m_programs.insert(program);
    }
    unsigned long entries = 0;
    if (!(state >> entries)) {
        return;
    }
    requireRoom(state, entries, "CMotiqProgramFolder::setState");
    for (unsigned long i = 0; i < entries; ++i) {
        MotiqProgramEntry entry;
        unsigned long length = 0;
        state >> entry.number >> length;
        // Takes the TAB after the length; otherwise it would become the first byte of the name and
        // shift everything after it.
        state.get();
        // Called before the buffer is allocated, because the length is whatever number the text
        // holds.
        requireRoom(state, length, "CMotiqProgramFolder::setState");
        std::string name(length, '\0');
        // Reads the full stored length even when the name is cut afterwards, so that the stream
        // stands at the flag.
        state.read(name.data(), static_cast<std::streamsize>(length));
        // The entry's name field holds 24 characters and a NUL.
        name.resize(std::min({name.find('\0'), MotiqProgramEntry::MaxNameLength, name.size()}));
        // By now a 30-character name without a NUL is down to 24 characters, and five bytes "ab",
        // NUL, "xy" are down to "ab".
        entry.name = name;
        state >> entry.flag;
        requireRoom(state, 0, "CMotiqProgramFolder::setState");
        m_entries.push_back(entry);
    }
}

// Each program adds its own file to the writer and returns a link to it, so the user files follow
// the order of m_programs. The entries are not part of this record.
tlv::RecordPtr CMotiqProgramFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(MOTIQ_PROGRAM_LINK_ARRAY);
    for (const CMotiqProgramStorage& program : m_programs) {
        array->push_back(program.serialize(writer));
    }
    data->setArray(array);
    return data;
}

void CMotiqProgramFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record at CMotiqProgramFolder::doFolderDataDeserialize( tlv::RecordConstPtr folderDataRecord, "
            "projectfile::Reader& projectFileWriter ) ");
    }
    const tlv::ArrayConstPtr array = record->getSubArray(MOTIQ_PROGRAM_LINK_ARRAY);
    for (std::size_t i = 0; i < array->size(); ++i) {
        // Inserted beside the programs already there; nothing is cleared first.
        m_programs.insert(CMotiqProgramStorage(array->getRecord(i), reader));
    }
}

CMotiqConfigurationFolder::CMotiqConfigurationFolder() : m_storage("Default", "cnf") {}

// Changes the folder's name only; the stored file keeps its own, which setFileName sets.
void CMotiqConfigurationFolder::setName(const std::string& name) {
    m_name = name;
    refreshDrivePaths();
}

// The extension is fixed, so a caller passes the name without it.
void CMotiqConfigurationFolder::setFileName(const std::string& name) { m_storage.setFileName(name, "cnf"); }

// Unlike the other Motiq folders, this one writes its class name once and its name as a counted
// field at every revision.
void CMotiqConfigurationFolder::getState(CState& state, std::locale locale, int revision,
                                         const CParameter* parameter) const {
    state.imbue(locale);
    state << "CMotiqConfigurationFolder" << '\t';
    state.writeCString(m_name);
    state << (m_expanded ? 1 : 0) << '\t';
    m_storage.getState(state, locale, revision, parameter);
}

void CMotiqConfigurationFolder::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    skipClassName(state);
    state.readCString(m_name);
    int flag = 0;
    // A TAB left behind by an empty name needs no handling here, since reading a number skips
    // whitespace. If no flag follows, the stored file stays as it was.
    if (!(state >> flag)) {
        return;
    }
    m_expanded = flag != 0;
    m_storage.setState(state, locale, revision, parameter);
}

tlv::RecordPtr CMotiqConfigurationFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    // As with a program link, the count is taken before the insertion so that it is the id of this
    // folder's file.
    data->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
    writer.insertUserFile(m_storage.serialize());
    return data;
}

void CMotiqConfigurationFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CMotiqConfigurationFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
            "folderDataRecord, projectfile::Reader& )");
    }
    // Replaces the whole stored file, including its name and extension, with the one the id points
    // to.
    m_storage = CFileStorage(reader.getUserFile(record->getUnsigned32(INSTANCE_ID)));
}
