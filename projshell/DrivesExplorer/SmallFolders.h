#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/Folder.h"

// Sensorless pump data: the extension data of id 0, absent until read.
class CSensorlessFolder : public CExtFolder {
public:
    static constexpr std::int32_t DataId = 0;
    // Old files carry the data from this revision on.
    static constexpr int FirstDataRevision = 71;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    // Its old state holds no name: read, it takes this one.
    std::string nameFromOldState() const override { return "Sensorless"; }
    int getType() const override { return 28; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    bool hasData() const;
    std::vector<std::uint8_t> getData() const;
    void setData(std::vector<std::uint8_t> data);
};

// Bytes as hexadecimal text, two upper-case digits per byte.
std::string bytesToHex(const std::vector<std::uint8_t>& bytes);
// Each pair of characters is one byte; a character that is no hexadecimal
// digit counts as 255 and a last unpaired one is ignored.
std::vector<std::uint8_t> hexToBytes(const std::string& text);

// A device folder without data of its own, known from revision 76 on.
class CVKNFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override;
    int getType() const override { return 31; }
    bool isSupportedInRevision(int revision) const override { return revision >= 76; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }

private:
    std::string m_name;
};
