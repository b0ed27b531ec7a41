#include "common/FileStorage.h"

#include <limits>
#include <memory>
#include <stdexcept>

#include "common/ProjectFileTags.h"
#include "platform/CodePage.h"
#include "platform/Utf.h"

std::string plainFileName(const std::string& storedPath) {
    std::string name = storedPath.substr(storedPath.find_last_of("\\/") == std::string::npos
                                             ? 0
                                             : storedPath.find_last_of("\\/") + 1);
    // Every drive prefix goes now, so that a saved name reads back the same.
    while (name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.erase(0, 2);
    }
    if (name == "." || name == "..") {
        return "";
    }
    return name;
}

CFileStorage::CFileStorage(const std::string& name, const std::string& extension)
    : m_name(name), m_extension(extension) {}

CFileStorage::CFileStorage(tlv::RecordConstPtr fileRecord) {
    if (!fileRecord || fileRecord->tag() != projectfile::FILE_RECORD) {
        throw std::runtime_error("Invalid record at CFileStorage::CFileStorage( tlv::RecordConstPtr fileRecord )");
    }
    // Only the last path component counts; the extension runs from its last
    // dot, and only that dot is dropped, so "a.b.cnf" keeps the name "a.b".
    const std::string file = plainFileName(platform::wideToUtf8(fileRecord->getWString(projectfile::FILE_NAME)));
    const std::size_t dot = file.rfind('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    // "..." and "..x" would leave "." or ".." as the name.
    if (name == "." || name == ".." || platform::utf8ToWide(name).size() > MaxRecordNamePart ||
        platform::utf8ToWide(extension).size() + 1 > MaxRecordNamePart) {
        throw std::runtime_error("Invalid file name at CFileStorage::CFileStorage( tlv::RecordConstPtr fileRecord )");
    }
    const std::vector<std::uint8_t>& data = fileRecord->getBinary(projectfile::FILE_DATA);
    m_name = std::move(name);
    m_extension = std::move(extension);
    m_data = data;
}

void CFileStorage::setFileName(const std::string& name, const std::string& extension) {
    m_name = name;
    m_extension = extension;
}

tlv::RecordPtr CFileStorage::serialize() const {
    auto record = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
    record->setWString(projectfile::FILE_NAME, platform::utf8ToWide(m_name + "." + m_extension));
    record->setBinary(projectfile::FILE_DATA, m_data.data(), static_cast<std::uint32_t>(m_data.size()));
    return record;
}

void CFileStorage::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    // Names are Windows-1252 in the old format, like every text in it.
    state << state.codePageText(m_name) << '\t' << state.codePageText(m_extension) << '\t'
          << static_cast<unsigned long>(m_data.size()) << '\t';
    state.write(reinterpret_cast<const char*>(m_data.data()), static_cast<std::streamsize>(m_data.size()));
}

namespace {

// Characters up to the next TAB (consumed), at most limit of them.
std::string readField(CState& state, unsigned long limit) {
    std::string field;
    for (int c = state.get(); c != std::char_traits<char>::eof() && c != '\t'; c = state.get()) {
        if (field.size() < limit) {
            field.push_back(static_cast<char>(c));
        }
    }
    return field;
}

}  // namespace

void CFileStorage::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    state.ignore(std::numeric_limits<std::streamsize>::max(), '\t');
    // Name and extension together become a file name: neither may lead out
    // of the folder the file is written to.
    m_name = plainFileName(platform::cp1252ToUtf8(readField(state, MaxStateNameLength)));
    m_extension = plainFileName(platform::cp1252ToUtf8(readField(state, MaxStateNameLength)));
    unsigned long count = 0;
    state >> count;
    if (count > MaxStateDataSize) {
        throw std::runtime_error("CFileStorage::setState -- file buffer size exceeds limit");
    }
    m_data.clear();
    if (count == 0 || !state) {
        return;
    }
    state.get();
    if (state.bytesLeft() < static_cast<std::streamsize>(count)) {
        state.setstate(std::ios::failbit);
        return;
    }
    m_data.resize(count);
    state.read(reinterpret_cast<char*>(m_data.data()), static_cast<std::streamsize>(count));
}
