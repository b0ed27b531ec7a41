#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/Folder.h"

// The process-wide names of extension data, by data id.
std::map<std::int32_t, std::string>& ExtDataNames();
// Back to the start-up state, empty (tests).
void resetExtDataNames();

// Extension data of a folder: byte blocks by data id, absent until set.
class CExtTesselFolder {
public:
    CExtTesselFolder();
    virtual ~CExtTesselFolder() = default;
    std::map<std::int32_t, std::vector<std::uint8_t>>& extData() noexcept { return m_extData; }
    const std::map<std::int32_t, std::vector<std::uint8_t>>& extData() const noexcept { return m_extData; }

private:
    std::map<std::int32_t, std::vector<std::uint8_t>> m_extData;
};

// The base of the caption folders: extension data and a display name.
class CExtFolder : public CExtTesselFolder, public IFolder {
public:
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }

private:
    std::string m_name;
};

// A fixed drive sub-folder whose old state is its class name and expanded
// flag, and whose name is its caption once read.
class CCaptionFolder : public CExtFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string nameFromOldState() const override { return caption(); }

protected:
    virtual const char* className() const = 0;
    virtual const char* caption() const = 0;
    // Below this revision the old state is neither written (nor, where
    // readsFromRevision says so, read).
    virtual int writesFromRevision() const { return 0; }
    virtual int readsFromRevision() const { return 0; }
};

#define KV_CAPTION_FOLDER(Class, Type, Caption, WriteFrom, ReadFrom)          \
    class Class : public CCaptionFolder {                                      \
    public:                                                                    \
        int getType() const override { return Type; }                          \
                                                                               \
    protected:                                                                 \
        const char* className() const override { return #Class; }             \
        const char* caption() const override { return Caption; }               \
        int writesFromRevision() const override { return WriteFrom; }          \
        int readsFromRevision() const override { return ReadFrom; }            \
    };

KV_CAPTION_FOLDER(CRflptFolder, 18, "Ruleflow", 0, 0)
KV_CAPTION_FOLDER(CCFFolder, 19, "Clock Functions", 0, 0)
KV_CAPTION_FOLDER(CDTFolder, 20, "Date and Time", 0, 0)
KV_CAPTION_FOLDER(CPMFolder, 21, "Preventive Maintenance", 0, 0)
KV_CAPTION_FOLDER(CTBFolder, 22, "Timed Actions", 0, 0)
KV_CAPTION_FOLDER(CWDFolder, 23, "Working days", 0, 0)
KV_CAPTION_FOLDER(CCascadeControllerFolder, 26, "Cascade Controller", 41, 0)
KV_CAPTION_FOLDER(CSafeFolder, 29, "Safety Module", 0, 0)
KV_CAPTION_FOLDER(DSUFolder, 30, "Timed Actions", 76, 76)

#undef KV_CAPTION_FOLDER

// A list folder of a parameter group without parameters of its own; reading
// one below a project drive folder consumes that drive's next group.
class CListFolder : public CExtFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    int getType() const override { return 24; }
};
