#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "parameters/ColumnManager.h"
#include "parameters/ParameterGroup.h"
#include "parameters/ParameterID.h"
#include "projshell/DrivesExplorer/Folder.h"

class CDriveFolder;
class IPersona;
class CWellspringPersona;

// A list of a drive's parameters: one group of the drive's persona, the
// columns chosen, a filter and the visibility of each subgroup. Always
// somewhere below a drive folder.
class CParameterFolder : public IFolder {
public:
    using GroupPtr = std::shared_ptr<device::ParameterGroup>;

    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // The nearest drive folder at or above this one; std::logic_error
    // "CParameterFolder::getDriveFolder() -- cannot locate a drive folder".
    CDriveFolder* getDriveFolder() const;
    // std::runtime_error "Bad pointer passed into
    // CParameterFolder::assignParameterGroup" for an empty pointer.
    void assignParameterGroup(const GroupPtr& group);
    GroupPtr getAttachedGroup() const override { return m_attachedGroup; }
    CParameterGroup getParameterGroup() const { return m_groupDescription; }
    void setParameterGroup(const CParameterGroup& group) { m_groupDescription = group; }
    const std::string& getBaseName() const noexcept { return m_baseName; }
    void setBaseName(const std::string& name) { m_baseName = name; }
    // Asks every proxy below and here for its deleted state; changes nothing.
    void resolveParameterProxies();

    CColumnManager& columns() noexcept { return m_columns; }
    const CColumnManager& columns() const noexcept { return m_columns; }
    std::int32_t getParameterFilter() const noexcept { return m_parameterFilter; }
    void setParameterFilter(std::int32_t filter) noexcept { m_parameterFilter = filter; }
    bool isAllParameters() const noexcept { return m_allParameters; }
    bool isPlainGroup() const noexcept { return m_plainGroup; }
    std::map<std::int32_t, bool>& groupFilter() noexcept { return m_groupFilter; }
    const std::map<std::int32_t, bool>& groupFilter() const noexcept { return m_groupFilter; }

protected:
    // The old state texts of the three kinds share these pieces.
    void writeListState(CState& state, const std::locale& locale, int revision, bool flags,
                        const std::string& name) const;
    void readFlagsAndName(CState& state, int revision, std::string& name);
    void readFilters(CState& state);
    // The parameter entries; the id texts, which name the group's mask.
    static std::vector<std::string> readProxyTexts(CState& state);
    void readDescription(CState& state, const std::locale& locale, int revision, const std::vector<std::string>& ids);
    // The description's name in the global locale, unless all parameters.
    void takeDescriptionName(const char* failure);
    // The persona's group the description read names: the next one of the
    // group walk for id 99, else the group of that number or sub-group id;
    // empty when there is none.
    GroupPtr findDescribedGroup(const IPersona& persona) const;

    GroupPtr m_attachedGroup;

private:
    // ATTACHED_GROUP_ID as written, or nothing.
    bool attachedGroupIdToWrite(int revision, std::int32_t& id) const;

    CParameterGroup m_groupDescription;
    CColumnManager m_columns;
    std::string m_name;
    std::int32_t m_parameterFilter = 4;
    bool m_allParameters = false;
    bool m_plainGroup = false;
    std::string m_baseName;
    std::map<std::int32_t, bool> m_groupFilter;
};

// The parameter list of one group of the drive, or of all its parameters.
class CProjectParameterFolder : public CParameterFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    int getType() const override { return 3; }
};

// A list the user puts together parameter by parameter, in a group of its
// own; its parameters travel by identity.
class CCustomParameterFolder : public CProjectParameterFolder {
public:
    CCustomParameterFolder();
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    int getType() const override { return 12; }
    // Once placed, the drive above gives the folder its standard columns.
    void setParent(IFolder* parent) override;
};

// A personal list bound to a group of the persona; also the quick menus.
class CMyPersonalFolder : public CParameterFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    int getType() const override { return 25; }
};

// Names the drive's setups after the setup columns of a folder read from a
// file, while the drive has no setup names yet. Always true.
bool collectSetupColumns(const CColumnManager& columns, CDriveFolder& driveFolder);

using ParameterIdSet = std::set<CParameterID>;
// The parameters a drive feature exempts from being read-only; empty for a
// null persona and on any failure.
ParameterIdSet readOnlyExceptionParameters(const CWellspringPersona* persona);
bool containsParameterId(const ParameterIdSet& ids, const CParameterID& id);
