/*
 * Reads and writes two small folders as old state text and, for the sensorless folder, as TLV
 * records too. The sensorless bytes live in the inherited extension data under one id; the old
 * text carries them as hexadecimal in a named block, the TLV record as plain binary. Both readers
 * set data only when the source has some. The other folder keeps a name and its expanded flag.
 */
#include "projshell/DrivesExplorer/SmallFolders.h"

#include <memory>
#include <stdexcept>

#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "projshell/DrivesExplorer/PlainFolders.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 255;
}

std::string dataName() { return ExtDataNames()[CSensorlessFolder::DataId]; }

}  // namespace

std::string bytesToHex(const std::vector<std::uint8_t>& bytes) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

std::vector<std::uint8_t> hexToBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Comparing i + 1 with the size keeps the second index in range and also covers empty text,
    // where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        // "4F" gives 16 * 4 + 15 = 79. With a bad digit the sum is cut to a byte: "1G" gives 16 +
        // 255 = 271, stored as 15.
        bytes.push_back(static_cast<std::uint8_t>((16 * hexDigit(text[i]) + hexDigit(text[i + 1])) % 256));
    }
    return bytes;
}

bool CSensorlessFolder::hasData() const {
    return extData().count(DataId) != 0;
}

std::vector<std::uint8_t> CSensorlessFolder::getData() const {
    const auto& data = extData();
    const auto entry = data.find(DataId);
    // Absent data and data of zero bytes both come back empty; only hasData tells them apart.
    return entry == data.end() ? std::vector<std::uint8_t>{} : entry->second;
}

void CSensorlessFolder::setData(std::vector<std::uint8_t> data) { extData()[DataId] = std::move(data); }

void CSensorlessFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    if (revision < FirstDataRevision) {
        return;
    }
    state.imbue(locale);
    state << "CSensorlessFolder" << '\t' << (m_expanded ? 1 : 0) << '\t';
    if (hasData()) {
        CStateBlock block;
        block.add(dataName(), bytesToHex(getData()));
        block.write(state);
    }
}

void CSensorlessFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    state.imbue(locale);
    skipClassName(state);
    setName(nameFromOldState());
    int flag = 0;
    // A text that ends before the flag leaves the expanded state and the data as they were; the
    // name is already set by then.
    if (!(state >> flag)) {
        return;
    }
    m_expanded = flag != 0;
    if (revision < FirstDataRevision) {
        return;
    }
    CStateBlock block;
    block.read(state);
    std::string value;
    // An empty text sets nothing, so data of zero bytes is not restored from the old format.
    if (block.find(dataName(), value) && !value.empty()) {
        setData(hexToBytes(value));
    }
}

tlv::RecordPtr CSensorlessFolder::doFolderDataSerialize(projectfile::Writer&) const {
    auto record = std::make_shared<tlv::Record>(projectfile::FOLDER_DATA_RECORD);
    if (hasData()) {
        const std::vector<std::uint8_t> data = getData();
        record->setBinary(projectfile::SENSORLESS_DATA, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    return record;
}

void CSensorlessFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader&) {
    if (!record || record->tag() != projectfile::FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CSensorlessFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
            "folderDataRecord , projectfile::Reader& )");
    }
    // The entry is optional because saving omits it for a folder without data.
    if (record->contains(projectfile::SENSORLESS_DATA)) {
        setData(record->getBinary(projectfile::SENSORLESS_DATA));
    }
}

void CVKNFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state << "CVKNFolder" << '\t';
    state.writeCString(m_name);
    state << (m_expanded ? 1 : 0) << '\t';
}

void CVKNFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    skipClassName(state);
    // Fills the member directly; setName would also refresh the drive paths.
    state.readCString(m_name);
    int flag = 0;
    if (state >> flag) {
        m_expanded = flag != 0;
    }
}

void CVKNFolder::setName(const std::string& name) {
    m_name = name;
    refreshDrivePaths();
}
