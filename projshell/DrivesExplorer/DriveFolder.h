#pragma once

#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parameters/Parameter.h"
#include "parameters/ParameterID.h"
#include "projshell/DrivesExplorer/DriveFolderPassword.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/Persona/Persona.h"

class CParameterFolder;

// One setup's name: its number in the property-name registry and whether
// the name was given.
struct SetupName {
    int nameIndex = -1;
    bool named = false;
};
using SetupMap = std::map<int, SetupName>;

// One entry of a drive's history. The four numbers and the text travel only
// through old state texts.
struct DeviceHistoryEntry {
    int leading1 = 0;
    int leading2 = 0;
    std::time_t time = 0;
    int eventType = 0;
    std::string text;
    int trailing1 = 0;
    int trailing2 = 0;
};

// A local date and time as a time value (the platform decides daylight
// saving); std::out_of_range for a date out of range or without a time.
std::time_t historyTimeFromLocal(int year, int month, int day, int hour, int minute, int second);

// The platform's name of the descriptor's class, as old files store it
// ("class CWellspringPersonaDescriptor", ...).
const char* descriptorClassText(const IPersonaDescriptor& descriptor);

// The texts describing the drive a folder was last connected to, in the
// order of the old state text. The OldText ones exist only there.
enum class ConnectedText {
    Series,
    DriveType,
    DeviceType,
    BasicSwVersion,
    CommOption,
    CommOptionVersion,
    AppOption,
    AppOptionVersion,
    OldText1,
    OptionA,
    OptionB,
    OptionC0,
    OptionC1,
    OldText2,
    OldText3,
    OldText4,
    OldText5,
    TypeCode,
};
inline constexpr std::size_t ConnectedTextCount = 18;

// Reasons a drive is not written at an older revision.
enum DeviceSkipReason {
    SkipPlain = 0,
    SkipPowerTypeCode = 1,
    SkipJ900Options = 2,
    SkipVoltageTypeCode = 3,
    SkipPasswordProtection = 6,
    SkipSafetyCustomization = 7,
    SkipActiveFrontEnd = 8,
    SkipPlx804 = 9,
};

// The folder of one drive: its persona, its parameter list, connection,
// comment, history, setup names and the description of the drive it was last
// connected to. The parameter folders below it find their parameters here.
class CDriveFolder : public IFolder {
public:
    using ParameterPtr = std::shared_ptr<CParameter>;
    using ParameterList = std::vector<ParameterPtr>;

    // Refusal rules, then the drive's device record, then its data record.
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    // Finds the persona the file registered for the drive and fills the
    // folder from the data record.
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;
    IPersona* getDrivePersona() const override { return m_persona.get(); }
    // The parameter of that number without index, else its first element.
    CParameter* findDriveParameter(int parameterNumber) const override;

    virtual const ParameterList& getParameterList() const { return m_parameters; }
    virtual ParameterList& getParameterList() { return m_parameters; }
    virtual void addParameter(const ParameterPtr& parameter) { getParameterList().push_back(parameter); }
    // Builds the quick-menu folders of a Wellspring persona from its groups;
    // the two arguments are not used.
    void createAllParameters(int folderType, const std::string& name) override;
    virtual ParameterPtr improvedFindParameterID(const CParameterID& id) const { return findParameterID(id); }
    // The standard columns, naming the setups from the setup map (and
    // filling it where it has no name).
    virtual void setUpParameterColumns(CParameterFolder* folder);
    // The persona receives the folder's bus name, then its address.
    virtual void pushConnectionToPersona();
    // std::logic_error "CDriveFolder::getPersona() -- NULL persona" without one.
    virtual IPersona* getPersona() const;
    virtual std::string& getAddress() { return m_address; }
    virtual std::string& getBusName() { return m_busName; }
    // The "Device Not Saved" stage line and the reason's log line, on
    // standard output.
    void reportDeviceSkipped(int revision, int reason) const override;

    const PersonaPtr& getPersonaPtr() const noexcept { return m_persona; }
    void setPersona(PersonaPtr persona) { m_persona = std::move(persona); }

    // std::range_error "CDriveFolder::findParameterID -- Parameter ID not
    // found" when the drive has no parameter of that number and index.
    ParameterPtr findParameterID(const CParameterID& id) const;
    void addNewParameter(const ParameterPtr& parameter) { m_newParameters.push_back(parameter); }
    const ParameterList& getNewParameters() const noexcept { return m_newParameters; }

    const SetupMap& getSetupMap() const noexcept { return m_setupMap; }
    // Takes the named entries whose name is not empty, each replacing the
    // entry of its setup.
    void mergeSetupMap(const SetupMap& setups);

    // Also hands the version to a Wellspring persona.
    void setPLX807softwareVersion(const std::string& version);
    // device::Error "IDS_PLX807ERROR_INIFILE_NOTFOUND" when a version is set
    // but the PLX807 description is missing or invalid.
    std::string getPLX807softwareVersion() const;

    bool hasPlx804Option() const override;
    bool hasPlx806Option() const override;

    // Repairs of a tree read from an old file, each run on every drive.
    // An "Alarms" folder for a drive whose persona has alarm words; the
    // class comes through the factory by its name.
    void ensureAlarmFolder() override;
    // Parameter folders below the folder whose group lists no parameter go.
    void removeEmptyParameterFolders(IFolder* folder) override;
    void checkParameterFolders() override;
    // The parameters the old state lacked join the list, the all-parameters
    // folder and the folders of their group.
    void addNewParametersToFolders() override;

    DriveFolderPassword& folderPassword() noexcept { return m_folderPassword; }
    const DriveFolderPassword& folderPassword() const noexcept { return m_folderPassword; }
    const std::string& getStoredPath() const noexcept { return m_storedPath; }
    void setStoredPath(const std::string& path) { m_storedPath = path; }
    int getConnectionType() const noexcept { return m_connectionType; }
    void setConnectionType(int type) noexcept { m_connectionType = type; }
    const std::string& getComment() const noexcept { return m_comment; }
    void setComment(const std::string& comment) { m_comment = comment; }
    const std::vector<DeviceHistoryEntry>& getHistory() const noexcept { return m_history; }
    std::vector<DeviceHistoryEntry>& getHistory() noexcept { return m_history; }
    const std::string& getConnectedText(ConnectedText which) const { return m_connected[index(which)]; }
    void setConnectedText(ConnectedText which, const std::string& text) { m_connected[index(which)] = text; }

protected:
    // The refusal rules in their order: a match reports the drive and
    // throws std::runtime_error with the rule's text.
    void applyRefusalRules(int revision) const;
    SetupMap& setupMap() noexcept { return m_setupMap; }

private:
    static std::size_t index(ConnectedText which) { return static_cast<std::size_t>(which); }
    void writeConnectedDrive(tlv::Record& record, int revision) const;
    void readConnectedDrive(const tlv::Record& record, int revision);
    void createQuickMenuFolders(const std::vector<IPersona::GroupPtr>& groups, IFolder* parent);

    DriveFolderPassword m_folderPassword;
    std::string m_storedPath;
    SetupMap m_setupMap;
    PersonaPtr m_persona;
    std::string m_address = "0";
    std::string m_busName;
    std::vector<DeviceHistoryEntry> m_history;
    ParameterList m_parameters;
    // The lookup's index: the list as it was when the index was built, and
    // that list sorted by identity. Compared with the list on every lookup,
    // so any change of the list rebuilds it.
    mutable ParameterList m_indexedList;
    mutable ParameterList m_sortedIndex;
    std::string m_plx807SoftwareVersion;
    int m_connectionType = 3;
    std::string m_comment;
    std::array<std::string, ConnectedTextCount> m_connected;
    ParameterList m_newParameters;
};

// The drive folder of a project (type 9).
class CProjectDriveFolder : public CDriveFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    // Only the name changes; no path refresh starts here.
    void setName(const std::string& name) override { m_name = name; }
    int getType() const override { return 9; }
    // False for a series at revisions up to its table row's limit.
    bool isSupportedInRevision(int revision) const override;
    bool isProjectDriveFolder() const override { return true; }
    void takeNextPersonaGroup() override;
    // Passes the current path on to the scope folders when it differs from
    // the stored one.
    void refreshPath() override;

    virtual bool getDriveFlag() const { return m_flag; }

    // Old state texts (below revision 76). The header: name, path, PLX807
    // version, address, connection, history, comment, connected texts and
    // setup names; returns the stored descriptor class text.
    std::string setStateHeader(CState& state, std::locale locale, int revision);
    // The descriptor of the class text and, unless descriptionOnly, the
    // persona and its parameters; returns the drive-support description
    // (empty unless descriptionOnly).
    std::vector<std::string> setStatePersona(CState& state, std::locale locale, int revision,
                                             const std::string& descriptorClass, bool descriptionOnly);
    std::vector<std::string> readSupportDescription(CState& state, std::locale locale, int revision) override;
    // Codes 0, 1 and 2 name the bus "SerialCom", "DP-V1" and "USB 1" (type
    // 3); any other code becomes the connection type.
    void applyConnectionCode(int code);

private:
    std::string m_name;
    bool m_flag = false;
};
