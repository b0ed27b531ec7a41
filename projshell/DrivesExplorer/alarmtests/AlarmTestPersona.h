/*
 * Provides a persona and a drive folder for alarm tests that need no real drive. Parameters enter
 * the persona through add, singly or as the whole set of addAlarmParameters, and are then found by
 * id through proxy and setup1, so adding has to come before looking up. The folder answers with
 * the persona it was given, through a plain pointer, which lets alarm folders placed below it find
 * their drive.
 */
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyIntValue.h"
#include "platform/Locale.h"
#include "projshell/DrivesExplorer/AlarmFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/Persona.h"

namespace alarmtest {

inline std::locale english() { return *platform::namedLocale("english"); }

// Index -1 stands for a parameter without an index.
inline CParameterID idOf(int number, int index = -1) { return CParameterID(number, "", index); }

// A persona of any kind whose parameters the test adds; each holds an
// integer in its "Setup 1" value. Alarm texts name the bit, fault texts the
// code.
class TestPersona : public IPersona {
public:
    explicit TestPersona(PersonaKind kind = PersonaKind::Wellspring, const std::string& series = "KX-807")
        : IPersona(IPersona::nextDeviceId()), m_kind(kind) {
        // Both getSeries and getBaseDriveName answer from the descriptor, so this one call sets
        // the two names.
        m_descriptor.setSeries(series);
    }

    int getDeviceFamily() const override { return 1; }
    const IPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    // Ignores the new value, so getDescriptorFlag goes on answering false.
    void setDescriptorFlag(bool) override {}
    // First and last setup are both 1, matching the single "Setup 1" value that add gives each
    // parameter.
    std::pair<int, int> getSetupRange() const override { return {1, 1}; }
    bool areParametersLoaded() const override { return true; }
    std::set<std::string> getOptions() const override { return {}; }
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    std::string getBaseDriveName() const override { return m_descriptor.getSeries(); }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    bool isExactly(PersonaKind kind) const override { return kind == m_kind; }
    std::wstring getFaultText(unsigned code) override { return L"Fault " + std::to_wstring(code); }
    // The id and the text passed in play no part: bit 3 gives {3, "Bit 3"} for any alarm word, so
    // tests have to tell words apart by their id.
    std::pair<int, std::wstring> getAlarmText(const CParameterID&, unsigned bit, const std::wstring&) override {
        return {static_cast<int>(bit), L"Bit " + std::to_wstring(bit)};
    }

    std::shared_ptr<CParameter> add(int number, int index = -1, int value = 0) {
        // The parameter receives a plain pointer to this persona, so the persona should outlive
        // the parameters it hands out.
        auto parameter = std::make_shared<CParameter>(1, this);
        parameter->setID(CParameterID(number, "", index));
        const CPropertyIntValue integer(0, value, -1000000, 1000000, 0);
        // The local value ends with this function, so the parameter is given a clone.
        parameter->addProperty(integer.clone(), property_name::Setup1, 1, true);
        // The parameter goes into both lists: getParameters answers from the first, and the second
        // holds its proxy. Ids are not checked, so adding one twice leaves two entries.
        m_parameters.push_back(parameter);
        m_proxies.emplace_back(parameter);
        return parameter;
    }
    // Alarm words 1690, 1691; warning words 1692 to 1695, 3470, 3471; the
    // time stamp 1600; a fault log of code 1510, value 1511 and time 1512 at
    // indexes 0 to 2.
    void addAlarmParameters() {
        for (int number : {1690, 1691, 1692, 1693, 1694, 1695, 3470, 3471, 1600}) {
            add(number);
        }
        for (int index = 0; index <= 2; ++index) {
            for (int number : {1510, 1511, 1512}) {
                add(number, index);
            }
        }
        // The proxies are looked up by id, so this has to follow the loops that add the
        // parameters.
        m_driveTimeParameter = proxy(1600);
        FaultParameterProxies fault;
        // The one fault definition refers to the entries at index 0. Indexes 1 and 2 exist as
        // parameters but get no definition of their own.
        fault.assign(proxy(1510, 0), proxy(1511, 0), proxy(1512, 0));
        m_faultDefinitions.push_back(fault);
    }
    const CParameterProxy& proxy(int number, int index = -1) const {
        return getParameterProxyById(idOf(number, index));
    }
    // Works for parameters made by add, which gives them the property read here.
    std::string setup1(int number, int index = -1) const {
        return proxy(number, index).getProperty(property_name::Setup1)->getValue()->toString();
    }
    // Leaves the parameters and the drive time in place, so a test can have a drive with fault
    // values but no fault definitions.
    void clearFaultDefinitions() { m_faultDefinitions.clear(); }

private:
    PersonaKind m_kind;
    COrrinDialogPersonaDescriptor m_descriptor;
};

// Stands in for a drive folder: answers with the persona it is given.
class TestDriveFolder : public CGenericFolder {
public:
    // Without a persona the folder answers null, like a folder that has no drive.
    explicit TestDriveFolder(IPersona* persona = nullptr) : m_persona(persona) {}
    IPersona* getDrivePersona() const override { return m_persona; }
    // A new alarm folder below this one.
    CAlarmFolder& addAlarmFolder() {
        // The new folder is handed to addSubfolder and not deleted here. The reference returned is
        // good while the folder stays in the tree.
        auto* folder = new CAlarmFolder();
        addSubfolder(folder, nullptr);
        return *folder;
    }

private:
    // Not owned: the test keeps the persona alive for as long as the folder is used.
    IPersona* m_persona;
};

}  // namespace alarmtest
