#pragma once

#include <cstddef>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "parameters/ParameterGroup.h"
#include "parameters/ParameterProxy.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/OrrinDlls.h"
#include "projshell/Persona/Persona.h"

class COrrinDriveTables;
struct OrrinFacParam;
struct OrrinFacLcpAccess;

// The persona of a legacy drive (family 3): its parameters, setups and groups
// come from the tables of the drive's libraries, read once when it is made.
// The libraries are loaded only for the length of one operation.
class COrrinDialogPersona : public IPersona {
public:
    // Loads the whole parameter set; errors of the load pass out.
    COrrinDialogPersona(std::size_t id, const COrrinDialogPersonaDescriptor& descriptor);
    ~COrrinDialogPersona() override;

    // Makes createPersona build this kind for family 3.
    static void registerKind();

    int getDeviceFamily() const override { return 3; }
    const IPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return m_descriptor.getDescriptorFlag(); }
    void setDescriptorFlag(bool flag) override { m_descriptor.setDescriptorFlag(flag); }
    std::pair<int, int> getSetupRange() const override { return {m_firstSetup, m_lastSetup}; }
    bool areParametersLoaded() const override { return m_parametersLoaded; }
    std::set<std::string> getOptions() const override;
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    std::string getBaseDriveName() const override { return m_descriptor.getSeries(); }
    // Loads on first use; a failed load is tried again at the next call. Throws
    // when the drive information file gives no alarm definitions for it.
    std::vector<std::shared_ptr<CParameter>>& getParameters() override;
    bool isLegacyDrive() const override { return true; }
    bool isExactly(PersonaKind kind) const override { return kind == PersonaKind::OrrinDialog; }
    // The setup range of stored parameters.
    void setSetupRange(int first, int last) override {
        m_firstSetup = first;
        m_lastSetup = last;
    }

    std::string getVersion() const { return m_descriptor.getVersion(); }
    std::string getDriveType() const { return m_descriptor.getDriveType(); }
    std::string getVoltage() const { return m_descriptor.getVoltage(); }
    std::string getApplicationOption() const { return m_descriptor.getApplicationOption(); }
    std::string getApplicationOptionVersion() const { return m_descriptor.getApplicationOptionVersion(); }
    std::string getCommunicationOption() const { return m_descriptor.getCommunicationOption(); }

    // The help text of the parameter whose number is the text's integer
    // value ("739.1" is 739), from the first library that holds it.
    std::string getDescription(const std::string& number, const std::locale& locale);
    // Appends the parameters of every library with names and choice texts in
    // the locale's language; a library that cannot be read ends the listing.
    void getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& out, const std::locale& locale);

    bool isSpecialDefault(const std::string& identifier) const;

    // The per-library steps of the load.
    void loadDll(const OrrinModule& module);
    void loadParameterGroups(const OrrinModule& module);

    const std::string& getDriveDll() const { return m_driveDll; }
    const std::string& getApplicationOptionDll() const { return m_applicationOptionDll; }
    const std::string& getCommunicationOptionDll() const { return m_communicationOptionDll; }

private:
    bool loadParameters();
    void fillSpecialDefaults();
    std::vector<OrrinModule> loadDllSet() const;
    void addCraneGroup();
    void runAdjustment(std::vector<std::shared_ptr<CParameter>>& parameters, bool exactNames);
    std::shared_ptr<CParameter> makeParameter(const OrrinModule& module, const COrrinDriveTables& tables,
                                              const OrrinFacParam& record, const OrrinFacLcpAccess& access,
                                              std::size_t language, int index, bool listing);

    bool m_parametersLoaded = false;
    bool m_hasCommunicationOptionDll = false;
    bool m_hasApplicationOptionDll = false;
    std::string m_driveDll;
    std::string m_applicationOptionDll;
    std::string m_communicationOptionDll;
    std::map<std::string, bool> m_specialDefaults;
    COrrinDialogPersonaDescriptor m_descriptor;
};

// The application-option adjustments of legacy drives, over a parameter list
// in the persona's setup range.
void adjustCascadeController(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters);
void adjustMotiq(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters);
void adjustWobbler(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters);

// The drive-type bands of the cascade controller (0 to 3 for A to D), -1
// outside them.
int cascadeBand(int driveType);
