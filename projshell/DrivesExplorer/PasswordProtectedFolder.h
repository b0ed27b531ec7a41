#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "platform/CompoundFile.h"
#include "projshell/DrivesExplorer/DriveFolder.h"

// A sealed drive folder (type 27): the drive's identity, connection and
// descriptor without children or parameter values, and a compound storage
// of its own that old project files carry through unchanged.
class CPasswordProtectedFolder : public CDriveFolder {
public:
    static constexpr std::size_t TextCount = 18;
    // Position of the drive type among the texts.
    static constexpr std::size_t DriveTypeText = 2;

    // std::runtime_error when the storage cannot be made.
    CPasswordProtectedFolder();

    // Old state texts from revision 44; the loader has consumed the class
    // name before setState.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    // A sealed folder keeps no children.
    void addSubfolder(IFolder*, IFolder*) override {}
    void removeSubfolder(IFolder*) override {}
    int getType() const override { return 27; }

    const ParameterList& getParameterList() const override { return m_ownParameters; }
    ParameterList& getParameterList() override { return m_ownParameters; }
    // std::range_error "CPasswordProtectedFolder::improvedFindParameterID --
    // Parameter ID not found".
    ParameterPtr improvedFindParameterID(const CParameterID& id) const override;
    void setUpParameterColumns(CParameterFolder*) override {}
    void pushConnectionToPersona() override {}
    std::string& getAddress() override { return m_address; }
    std::string& getBusName() override { return m_busName; }

    // Also empties the bus name.
    void setConnectionType(int type) {
        CDriveFolder::setConnectionType(type);
        m_busName.clear();
    }
    const std::string& getText(std::size_t index) const { return m_texts.at(index); }
    void setText(std::size_t index, const std::string& text) { m_texts.at(index) = text; }
    std::shared_ptr<platform::Storage> getOwnStorage() const override { return m_storage; }

private:
    ParameterList m_ownParameters;
    mutable std::map<CParameterID, std::size_t> m_index;
    std::string m_name;
    std::string m_address;
    std::string m_busName;
    std::array<std::string, TextCount> m_texts;
    // The descriptor of a drive kind this folder makes no persona for, as
    // read, so the folder is written back unchanged.
    std::string m_keptDescriptorClass;
    std::string m_keptDescriptorState;
    std::shared_ptr<platform::LockBytes> m_lockBytes;
    std::shared_ptr<platform::Storage> m_storage;
};
