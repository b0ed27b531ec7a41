#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/FileStorage.h"
#include "projshell/DrivesExplorer/Folder.h"

// The base of the motion-option folders; writes no folder data of its own.
class MotiqFolder : public IFolder {
public:
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }
};

// The plain motion-option folder: a name and its expanded flag.
class CNamedMotiqFolder : public MotiqFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }

protected:
    virtual const char* className() const = 0;

private:
    std::string m_name;
};

class CProjectMotiqFolder : public CNamedMotiqFolder {
public:
    int getType() const override { return 5; }

protected:
    const char* className() const override { return "CProjectMotiqFolder"; }
};

class CNetworkMotiqFolder : public CNamedMotiqFolder {
public:
    int getType() const override { return 13; }

protected:
    const char* className() const override { return "CNetworkMotiqFolder"; }
};

// A motion-option program: the file, its program number and whether the
// option starts it by itself.
class CMotiqProgramStorage : public CFileStorage {
public:
    CMotiqProgramStorage() = default;
    // From a MOTIQ_PROGRAM_LINK_RECORD; the file is the user file it links.
    CMotiqProgramStorage(tlv::RecordConstPtr linkRecord, projectfile::Reader& reader);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    // The link record; the file goes into the writer's user files.
    tlv::RecordPtr serialize(projectfile::Writer& writer) const;

    bool getAutoStart() const noexcept { return m_autoStart; }
    void setAutoStart(bool autoStart) noexcept { m_autoStart = autoStart; }
    std::int32_t getProgramNumber() const noexcept { return m_programNumber; }
    void setProgramNumber(std::int32_t number) noexcept { m_programNumber = number; }

private:
    bool m_autoStart = false;
    std::int32_t m_programNumber = -1;
};

// Programs by number, then name, extension and content.
struct ProgramOrder {
    bool operator()(const CMotiqProgramStorage& left, const CMotiqProgramStorage& right) const;
};

// A program entry of the old format.
struct MotiqProgramEntry {
    static constexpr std::size_t MaxNameLength = 24;
    std::uint16_t number = 0;
    std::string name;
    char flag = 0;
};

// The "Programs" folder of a motion option.
class CMotiqProgramFolder : public MotiqFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    int getType() const override { return 7; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    std::set<CMotiqProgramStorage, ProgramOrder>& programs() noexcept { return m_programs; }
    const std::set<CMotiqProgramStorage, ProgramOrder>& programs() const noexcept { return m_programs; }
    std::vector<MotiqProgramEntry>& entries() noexcept { return m_entries; }
    const std::vector<MotiqProgramEntry>& entries() const noexcept { return m_entries; }

private:
    std::set<CMotiqProgramStorage, ProgramOrder> m_programs;
    std::vector<MotiqProgramEntry> m_entries;
    std::string m_name;
};

// The motion option's configuration file ("Arrays" below a drive).
class CMotiqConfigurationFolder : public MotiqFolder {
public:
    CMotiqConfigurationFolder();

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override;
    int getType() const override { return 6; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // The drive folder names the file when it builds its motion-option
    // folders; the extension is always "cnf".
    void setFileName(const std::string& name);
    const CFileStorage& getStorage() const noexcept { return m_storage; }
    CFileStorage& getStorage() noexcept { return m_storage; }

private:
    CFileStorage m_storage;
    std::string m_name;
};
