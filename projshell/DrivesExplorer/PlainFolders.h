#pragma once

#include <string>

#include "projshell/DrivesExplorer/Folder.h"

// The plain folder; the document's tree uses one as its super-root.
class CGenericFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override;
    int getType() const override { return 0; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }
    bool getFlag() const noexcept { return m_flag; }

private:
    std::string m_name;
    bool m_flag = false;
};

// The root of the network part of the tree; keeps the names of its new
// children as given, also empty ones.
class CNetworkFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override;
    IFolder* createSubfolder(int type, const std::string& name) override;
    int getType() const override { return 11; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }

private:
    std::string m_name;
};

// The project root folder; its name is the project's caption too.
class CProjectFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override;
    int getType() const override { return 10; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }

private:
    std::string m_name = "Project";
};

// Old state texts: the class-name field, already read by the loader, is
// skipped up to and including its TAB.
void skipClassName(CState& state);
