#pragma once

#include <cstddef>
#include <locale>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parameters/DriveConfiguration.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterGroup.h"
#include "parameters/ParameterProxy.h"
#include "projshell/Persona/DatabaseServer.h"
#include "projshell/Persona/OptionRangeTable.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

class DLLParameter;
class CWellspringDriveDatabase;

// The persona of a drive of the installed Wellspring databases (family 1):
// the parameters come from the database's parameter server in the
// application language, plus the application parameters of a motion option;
// groups follow the server's groups.
class CWellspringPersona : public IPersona {
public:
    // Opens the drive's server and reads everything. The database's and
    // server's errors, "Failed to create parameters", "Failed to create PLX
    // 80X parameters" and std::logic_error "IDS_ILLEGAL_OPTION_COMBINATION"
    // leave the constructor. A server that offers neither the application
    // language nor "English" gives a persona without parameters.
    CWellspringPersona(std::size_t id, const CWellspringPersonaDescriptor& descriptor);
    ~CWellspringPersona() override;

    // Makes family 1 personas of this kind from now on.
    static void registerKind();

    int getDeviceFamily() const override { return 1; }
    const CWellspringPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool /*flag*/) override {}
    bool isExactly(PersonaKind kind) const override { return kind == PersonaKind::Wellspring; }
    // The server's allowed setups; {-1, -1} when it gives none.
    std::pair<int, int> getSetupRange() const override;
    bool areParametersLoaded() const override { return false; }
    std::set<std::string> getOptions() const override;
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    std::string getBaseDriveName() const override;
    bool hasPlx807Option() const override;
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    // A PLX807 drive whose INI file was missing or gave no parameters.
    void reportLoadProblems(const projectfile::ReaderWithDeviceInfo& reader) override;
    // The DEVICE_SUPPORT_RECORD of the drive's database: its identity and
    // files (server libraries, the drive's PUD file, the language files).
    // The file and database errors leave it; the writer is not used.
    tlv::RecordPtr serializeSupport(projectfile::Writer& writer) const override;

    // Installs the database of a DEVICE_SUPPORT_RECORD read from a project
    // file unless the installation already knows the drive software. The
    // files are written to a temporary folder (removed again) and go
    // through the installation service; server libraries are never
    // installed from a file. A wrong record, invalid texts and unsafe file
    // names throw; an installation problem is said once on standard error,
    // and the drive then lacks its support when its persona is made.
    static void deserializeSupport(const tlv::RecordConstPtr& support);

    // MD5 (32 lower-case hex digits) of series, version, power, voltage and
    // each option's name and software version (locations 3 to 6).
    virtual std::string getIdentity() const;

    CWellspringDriveSoftware getDriveSoftware() const;
    CWellspringDriveDatabase& getDatabase() const;
    bool hasPlx806Option() const;
    bool hasPlx804Database() const;
    void setPLX807softwareVersion(const std::string& version) { m_plx807SoftwareVersion = version; }
    const std::string& getPLX807softwareVersion() const noexcept { return m_plx807SoftwareVersion; }
    bool isPlx807IniLoaded() const noexcept { return m_plx807IniLoaded; }
    bool isPlx807IniEmpty() const noexcept { return m_plx807IniEmpty; }

    // The help text of the first server parameter of the number (atoi).
    std::string getDescription(const std::string& number, const std::locale& locale) const;
    // A fresh list of the drive's parameters in the locale's language,
    // registered nowhere; the application language is selected again after.
    bool getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& target, const std::locale& locale);
    // Refreshes the dependent parameters; true when a list was given and
    // received some.
    bool updateDynamicLimits(std::vector<CParameterProxy>* changed);

    // The value the language parameter had when the language was accepted
    // in every setup; -1 otherwise.
    int selectLanguage(const std::string& language);

    const std::vector<std::shared_ptr<DLLParameter>>& getServerParameters() const noexcept { return m_dllParameters; }
    int getSetupLinkParameterNumber() const noexcept { return m_setupLinkParameterNumber; }

    // The installation's drive-feature data for the persona's drive; empty
    // when it has none, also when the configuration file cannot be read.
    std::optional<CDriveFeatureInfo> getFeatureQuery(const std::string& feature) const;
    // The base series that have quick menus.
    static bool hasQuickMenus(const std::string& baseSeries);

private:
    bool createParameters(std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies,
                          bool keepServerParameters);
    void checkOptionCombination(OptionRangeTable& hidden) const;
    void createPlx804Parameters();
    bool createPlx806Parameters();
    bool createPlx807Parameters();
    // A plain application parameter over the persona's setups.
    std::shared_ptr<CParameter> addApplicationParameter(int number, const std::string& name, bool writable);
    void orderParameters();
    void createGroups();
    device::ParameterGroup::TPtr createQuickMenuGroup();
    std::string optionName(OptionLocation location) const;

    CWellspringPersonaDescriptor m_descriptor;
    std::unique_ptr<DatabaseDLLDevice> m_device;
    std::vector<std::shared_ptr<DLLParameter>> m_dllParameters;
    std::string m_plx807SoftwareVersion;
    bool m_plx807IniLoaded = false;
    bool m_plx807IniEmpty = false;
};
