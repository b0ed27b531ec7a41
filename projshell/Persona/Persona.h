#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/ProjectFile.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterGroup.h"
#include "parameters/ParameterID.h"
#include "parameters/ParameterProxy.h"
#include "parameters/PersonaServices.h"
#include "projshell/Persona/AlarmWarning.h"
#include "projshell/Persona/Fault.h"
#include "projshell/Persona/PersonaDescriptor.h"

class DLLParameter;
class IPersona;
using PersonaPtr = std::shared_ptr<IPersona>;

// The parameter set of one drive type, registered under the device id of its
// drive. The kinds differ in where the parameter set comes from: the
// installed Wellspring databases (family 1), the built-in XML databases (2)
// or the legacy drive tables (3).
class IPersona : public IPersonaServices {
public:
    using GroupPtr = std::shared_ptr<device::ParameterGroup>;

    // An id the persona has no parameter of: "IPersona: no such parameter - "
    // and the id's text.
    class NoSuchParameter : public std::range_error {
    public:
        explicit NoSuchParameter(const CParameterID& id);
        const CParameterID& id() const noexcept { return m_id; }

    private:
        CParameterID m_id;
    };

    explicit IPersona(std::size_t id);
    // Removes the persona's id from the registry of live personas.
    ~IPersona() override;
    IPersona(const IPersona&) = delete;
    IPersona& operator=(const IPersona&) = delete;

    int getDeviceFamily() const override = 0;
    const IPersonaDescriptor& getDescriptor() const override = 0;
    bool getDescriptorFlag() const override = 0;
    virtual void setDescriptorFlag(bool flag) = 0;
    virtual std::pair<int, int> getSetupRange() const = 0;
    virtual bool areParametersLoaded() const = 0;
    virtual int getArrayStartIndex() const { return 0; }
    // Option names, ordered by byte comparison.
    virtual std::set<std::string> getOptions() const = 0;
    const std::string& getSeries() const override = 0;
    std::string getBaseDriveName() const override = 0;
    virtual bool hasPlx807Option() const { return false; }
    int getLastSetup() const override { return m_lastSetup; }
    int getFirstSetup() const override { return m_firstSetup; }
    // The parameter set in the kind's order, which is the order of the
    // device record.
    virtual std::vector<std::shared_ptr<CParameter>>& getParameters() = 0;
    virtual bool isLegacyDrive() const = 0;
    void setAddress(const std::string& address) override { m_address = address; }
    std::string getAddress() const override { return m_address; }
    std::string getBusName() const override { return m_busName; }
    void setBusName(const std::string& busName) override { m_busName = busName; }
    virtual void reportLoadProblems(const projectfile::ReaderWithDeviceInfo& reader);
    // The DEVICE_SUPPORT_RECORD of the drive; none by default.
    virtual tlv::RecordPtr serializeSupport(projectfile::Writer& writer) const;
    // From the drive information file, in the application language.
    virtual std::wstring getFaultText(unsigned code);
    // {code, text} of a bit of an alarm or warning word, from the drive
    // information file.
    virtual std::pair<int, std::wstring> getAlarmText(const CParameterID& wordParameter, unsigned bit,
                                                      const std::wstring& language);

    std::size_t getId() const override { return m_id; }
    int getEditSetupParameterNumber() const override { return m_editSetupParameterNumber; }
    int getSetupCopyParameterNumber() const override { return m_setupCopyParameterNumber; }

    // The first parameter of the list with the id's number and index; null
    // when none.
    std::shared_ptr<CParameter> findParameter(const CParameterID& id) const;
    // The parameter that time-stamps the drive's alarms and faults, as the
    // drive information file names it; null when the file has no such drive
    // or the persona lacks the parameter.
    std::shared_ptr<CParameter> findDriveTimeParameter() const;
    // The first proxy whose parameter has the id's number and index (the
    // customer text is not compared); NoSuchParameter when none.
    const CParameterProxy& getParameterProxyById(const CParameterID& id) const;
    // The proxies whose ids the list holds, in the order of the proxy list;
    // ids without a proxy are dropped.
    std::vector<CParameterProxy> selectProxies(std::vector<CParameterID> ids) const;

    // The group walk: one process-wide cursor, shared by every persona.
    // Pre-order over the root groups and their subgroup trees; after the last
    // group an empty pointer, and the next call starts again.
    static void setGroupCursor(const GroupPtr& group);
    GroupPtr getNextGroup() const;
    // The first root with the id, else the first group with it below the
    // roots, root by root.
    GroupPtr getGroupById(int id) const;
    // A root with that id at once; else the direct subgroup with that group
    // number of the last root (quick menus come before "All Parameters").
    GroupPtr findGroupById(int number) const;
    // The answer of the last root without an id (-1) that was searched.
    GroupPtr findSubGroupById(int id) const;

    // "<Setup 1 value> [<unit>]" of each optional-fault parameter.
    virtual std::vector<std::string> getAlarmParameterTexts() const;
    // Alarm words, warning words, fault log and drive-time parameter from
    // the drive information file; false when the file gives the drive no
    // fault log or the persona lacks its drive-time parameter.
    static bool createAlarmDefinitions(IPersona& persona);

    const std::vector<CParameterProxy>& getProxies() const noexcept { return m_proxies; }
    const std::vector<CParameterProxy>& getAlarmWordParameters() const noexcept { return m_alarmWordParameters; }
    const std::vector<CParameterProxy>& getWarningWordParameters() const noexcept { return m_warningWordParameters; }
    const std::vector<FaultParameterProxies>& getFaultDefinitions() const noexcept { return m_faultDefinitions; }
    const std::vector<CParameterProxy>& getOptionalFaultParameters() const noexcept {
        return m_optionalFaultParameters;
    }
    const CParameterProxy& getDriveTimeParameter() const noexcept { return m_driveTimeParameter; }
    const std::vector<CParameterProxy>& getAlarmRelatedParameters() const noexcept { return m_alarmRelatedParameters; }
    const std::vector<GroupPtr>& getRootGroups() const noexcept { return m_rootGroups; }
    const std::vector<device::AlarmWarning>& getAlarms() const noexcept { return m_alarms; }
    std::vector<device::AlarmWarning>& getAlarms() noexcept { return m_alarms; }
    const std::vector<device::AlarmWarning>& getWarnings() const noexcept { return m_warnings; }
    std::vector<device::AlarmWarning>& getWarnings() noexcept { return m_warnings; }
    const std::vector<device::Fault>& getFaults() const noexcept { return m_faults; }
    std::vector<device::Fault>& getFaults() noexcept { return m_faults; }

    // Makes a persona of the descriptor's kind and registers it under the id.
    // std::runtime_error for a family without a kind, std::bad_cast when the
    // descriptor's class does not match its family.
    static PersonaPtr createPersona(std::size_t id, const IPersonaDescriptor& descriptor);
    // The persona of the id. The loader's reference is handed over to the
    // first caller; std::range_error "Invalid id at IPersona::getPersonaByID"
    // when no live persona has the id.
    static PersonaPtr getPersonaByID(std::size_t id);
    // 1 for the first device of the run; never reset.
    static std::size_t nextDeviceId();
    // Keeps the persona of a loaded device alive until its drive folder
    // claims it.
    static void keepLoaded(std::size_t id, PersonaPtr persona);
    // The folder tree has been read: personas no drive folder claimed go,
    // and their devices count as not loaded. Never throws: it runs in a
    // read's unwinding (out of memory too).
    static void releaseUnclaimed() noexcept;

    // A device of the file being read that the project will not hold: its
    // number as the open reported it, and its series and version.
    struct DeviceNotLoaded {
        std::uint32_t number = 0;
        std::string text;
        friend bool operator==(const DeviceNotLoaded&, const DeviceNotLoaded&) = default;
    };
    static void noteDeviceNotLoaded(std::uint32_t number, const std::string& text);
    // The devices noted since the last call.
    static std::vector<DeviceNotLoaded> takeDevicesNotLoaded();

    // How a kind is made from its descriptor. The program registers each
    // kind through its registerKind() at start-up; tests register the kinds
    // they need, or stand-ins. Replaces the maker of that family.
    using Maker = std::function<PersonaPtr(std::size_t id, const IPersonaDescriptor& descriptor)>;
    static void registerKind(int family, Maker maker);
    static void unregisterKind(int family);

    // Creates, reads and keeps the persona of every device of the file;
    // a device that cannot be read is reported and skipped.
    static void deserializeAllDevices(projectfile::Reader& reader);

    // The DEVICE_RECORD at the revision.
    tlv::RecordPtr serialize(int revision) const;
    // The same for a writer to save: each parameter's record is written as
    // its bytes at once (projectfile::RecordBytes), so the device's tree is
    // never whole. The bytes saved are the same.
    tlv::RecordPtr serializeToSave(int revision) const;
    void deserialize(const projectfile::ReaderWithDeviceInfo& reader, tlv::RecordConstPtr record);
    // The ALARMS_RECORD at the revision, and its reading (the lists are
    // replaced; a revision-76 record's content is not read).
    tlv::RecordPtr serializeAlarms(int revision) const;
    void deserializeAlarms(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader);

protected:
    // The parameters of one server parameter, appended to the target: one
    // per array element with indexes from firstIndex, else one with index -1;
    // with registerProxies each also gets its proxy.
    void addServerParameters(const std::shared_ptr<DLLParameter>& server, int firstIndex,
                             std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies);

    std::vector<CParameterProxy> m_proxies;
    std::vector<std::shared_ptr<CParameter>> m_parameters;
    int m_setupCopyParameterNumber = -1;
    int m_editSetupParameterNumber = -2;
    int m_setupLinkParameterNumber = -1;
    int m_firstSetup = -1;
    int m_lastSetup = -1;

    std::vector<CParameterProxy> m_alarmWordParameters;
    std::vector<CParameterProxy> m_warningWordParameters;
    std::vector<FaultParameterProxies> m_faultDefinitions;
    std::vector<CParameterProxy> m_optionalFaultParameters;
    CParameterProxy m_driveTimeParameter;
    std::vector<CParameterProxy> m_alarmRelatedParameters;
    std::vector<GroupPtr> m_rootGroups;
    std::vector<device::AlarmWarning> m_alarms;
    std::vector<device::AlarmWarning> m_warnings;
    std::vector<device::Fault> m_faults;

private:
    // The DEVICE_RECORD; parameter records go through parameterBytes when given.
    tlv::RecordPtr serializeDevice(int revision, projectfile::RecordBytes* parameterBytes) const;

    std::string m_address;
    std::string m_busName;
    std::size_t m_id;
};
