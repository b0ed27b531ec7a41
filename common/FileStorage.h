#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/TLV_Record.h"
#include "common/State.h"

// A file kept inside the project: name and extension (without the dot) and
// its bytes. Written as a FILE_RECORD from revision 76, into the old state
// text below it.
class CFileStorage : public IMemento {
public:
    static constexpr unsigned long MaxStateNameLength = 1023;
    static constexpr unsigned long MaxStateDataSize = 1'000'000;
    static constexpr std::size_t MaxRecordNamePart = 259;

    CFileStorage() = default;
    CFileStorage(const std::string& name, const std::string& extension);
    explicit CFileStorage(tlv::RecordConstPtr fileRecord);

    std::string getName() const { return m_name; }
    std::string getExtension() const { return m_extension; }
    std::vector<std::uint8_t> getData() const { return m_data; }
    void setFileName(const std::string& name, const std::string& extension);
    void setData(std::vector<std::uint8_t> data) { m_data = std::move(data); }

    tlv::RecordPtr serialize() const;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

private:
    std::string m_name;
    std::string m_extension;
    std::vector<std::uint8_t> m_data;
};

// The last component of a stored path ("\" and "/" separate, drive prefixes
// are dropped, so the result is its own plain name), or "" when that is
// empty, "." or "..": names from project files become file names only
// through this.
std::string plainFileName(const std::string& storedPath);
