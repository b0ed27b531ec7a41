#pragma once

#include <cstddef>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parameters/Parameter.h"
#include "parameters/ParameterGroup.h"
#include "parameters/ParameterProxy.h"
#include "projshell/Persona/DriveTableAlarms.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

class DLLParameter;
class XmlDLLDevice;

// The persona of a drive of the built-in XML databases (family 2): the
// parameters come from the drive's built-in parameter server; the alarm,
// warning and fault parameters and texts from the drive's alarms file (rating
// form) or, for the soft starter of the model-name form, from the server's
// state properties and a fixed trip table.
class CXMLPersona : public IPersona {
public:
    enum eStateProperty { AlarmWordProperty = 0, WarningWordProperty = 1 };

    static constexpr int SoftStarterAlarmParameter = 50010;
    static constexpr int SoftStarterTimeParameter = 500000;

    // Opens the drive's server and reads everything; any failure leaves the
    // constructor ("Failed to create all parameters", "Failed to load alarm
    // parameters", DriveSupportBrokenException for a missing time-stamp
    // parameter, the server's and the alarms file's errors).
    CXMLPersona(const CXMLPersonaDescriptor& descriptor, std::size_t id);
    ~CXMLPersona() override;

    // Makes family 2 personas of this kind from now on.
    static void registerKind();

    int getDeviceFamily() const override { return 2; }
    const CXMLPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool /*flag*/) override {}
    bool isExactly(PersonaKind kind) const override { return kind == PersonaKind::Xml; }
    // The server's first and last setup.
    std::pair<int, int> getSetupRange() const override;
    bool areParametersLoaded() const override { return false; }
    int getArrayStartIndex() const override { return m_arrayStartIndex; }
    std::set<std::string> getOptions() const override { return {}; }
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    // The base drive of the descriptor's entry among the known XML drives
    // (the list is not filled for it); the series when it has none.
    std::string getBaseDriveName() const override;
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    // Empty for code 0 and for the soft starter.
    std::wstring getFaultText(unsigned code) override;
    // The language argument is not used: texts come in the application
    // language.
    std::pair<int, std::wstring> getAlarmText(const CParameterID& wordParameter, unsigned bit,
                                              const std::wstring& language) override;

    // The descriptor's B token.
    std::string getBaseDriveSeries() const;
    // The help text of the first server parameter with that number.
    std::string getDescription(const std::string& number, const std::locale& locale) const;
    // A fresh list of the drive's parameters, registered nowhere.
    bool getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& target, const std::locale& locale);
    // The soft starter's word parameter named by a state property of the
    // server; std::runtime_error "Assumption failed: ..." when the server
    // gives no text for it.
    CParameterID getAlarmParameterForSoftStarter(eStateProperty property) const;

    // What was read; the proxies, groups and alarm lists are the base's.
    const std::vector<std::shared_ptr<DLLParameter>>& getServerParameters() const noexcept { return m_dllParameters; }
    int getSetupLinkParameterNumber() const noexcept { return m_setupLinkParameterNumber; }
    const AlarmsDocumentPtr& getAlarmsDocument() const noexcept { return m_alarmsDocument; }

    // The soft starter's trip text of a bit; empty past the table.
    static std::string softStarterTripText(unsigned bit);

private:
    bool createParameters(std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies,
                          bool keepServerParameters);
    void orderParameters();
    void createGroups();
    bool loadAlarmParameters();
    bool loadAlarmParametersFromFile();
    bool loadSoftStarterAlarmParameters();
    // Handles on the persona parameters with these ids, in the ids' order;
    // ids the persona lacks are left out.
    std::vector<CParameterProxy> select(const std::vector<CParameterID>& ids) const;

    CXMLPersonaDescriptor m_descriptor;
    std::unique_ptr<XmlDLLDevice> m_device;
    std::vector<std::shared_ptr<DLLParameter>> m_dllParameters;
    std::shared_ptr<CParameter> m_timeStampParameter;
    AlarmsDocumentPtr m_alarmsDocument;

    int m_arrayStartIndex = 1;
};
