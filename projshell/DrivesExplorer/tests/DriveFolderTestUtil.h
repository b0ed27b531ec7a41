#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/StringHelpers.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/PropertyStringValue.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

namespace drivetest {

// The text of what the action throws.
inline std::string what(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// A persona of any descriptor kind with the parameters and groups a test
// gives it. It is no Wellspring or XML persona class: the rules that ask for
// those classes need the real ones.
class FakeDrivePersona : public IPersona {
public:
    explicit FakeDrivePersona(std::unique_ptr<IPersonaDescriptor> descriptor)
        : IPersona(IPersona::nextDeviceId()), m_descriptor(std::move(descriptor)) {}

    int getDeviceFamily() const override { return m_descriptor->getDeviceFamily(); }
    const IPersonaDescriptor& getDescriptor() const override { return *m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool) override {}
    std::pair<int, int> getSetupRange() const override { return {1, lastSetup}; }
    bool areParametersLoaded() const override { return false; }
    std::set<std::string> getOptions() const override { return {}; }
    const std::string& getSeries() const override { return m_descriptor->getSeries(); }
    std::string getBaseDriveName() const override { return getSeries(); }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return getDeviceFamily() == 3; }
    bool isExactly(PersonaKind kind) const override { return static_cast<int>(kind) + 1 == getDeviceFamily(); }

    // A parameter with a text in setup 1.
    std::shared_ptr<CParameter> addParameter(int number, int index = -1, const std::string& setup1 = "1") {
        auto parameter = std::make_shared<CParameter>(1, this);
        parameter->setID(CParameterID(number, "", index));
        parameter->setFirstSetup(1);
        parameter->setLastSetup(1);
        parameter->addProperty(std::make_unique<CPropertyStringValue>(setup1), property_name::Setup1, 1, true);
        m_parameters.push_back(parameter);
        m_proxies.emplace_back(parameter);
        return parameter;
    }
    void addRootGroup(const GroupPtr& group) { m_rootGroups.push_back(group); }
    void addAlarmWord(const std::shared_ptr<CParameter>& parameter) { m_alarmWordParameters.emplace_back(parameter); }

    int lastSetup = 2;

private:
    std::unique_ptr<IPersonaDescriptor> m_descriptor;
};

inline std::unique_ptr<CWellspringPersonaDescriptor> wellspringDescriptor(const std::string& series = "KX-807") {
    auto descriptor = std::make_unique<CWellspringPersonaDescriptor>();
    descriptor->setSeries(series);
    descriptor->setVersion("01.20");
    descriptor->setPower("1.50kW (P1K5)");
    descriptor->setVoltage("380V-500V");
    for (OptionLocation location = 3; location <= 6; ++location) {
        descriptor->setOption(CDriveOption("No Option", location));
    }
    return descriptor;
}

inline std::unique_ptr<CXMLPersonaDescriptor> xmlDescriptor(const std::string& series = "KX-404",
                                                            const std::string& voltage = "380-500V",
                                                            const std::string& option1 = "1") {
    std::vector<std::string> t(CXMLPersonaDescriptor::TokenCount);
    t[CXMLPersonaDescriptor::D] = series;
    t[CXMLPersonaDescriptor::R] = "01.23";
    t[CXMLPersonaDescriptor::W] = "1.50kW";
    t[CXMLPersonaDescriptor::V] = voltage;
    t[CXMLPersonaDescriptor::P] = "P3";
    t[CXMLPersonaDescriptor::B] = "KX-404";
    t[CXMLPersonaDescriptor::DV] = "DV400";
    t[CXMLPersonaDescriptor::O1] = option1;
    return std::make_unique<CXMLPersonaDescriptor>(t);
}

// Registers the persona among the live ones, as the device loader does, so
// that a drive folder read from a file finds it by its id.
inline void registerLive(const PersonaPtr& persona) {
    const int family = persona->getDeviceFamily();
    IPersona::registerKind(family, [persona](std::size_t, const IPersonaDescriptor&) { return persona; });
    IPersona::createPersona(persona->getId(), persona->getDescriptor());
    IPersona::unregisterKind(family);
}

inline std::shared_ptr<FakeDrivePersona> fakePersona(std::unique_ptr<IPersonaDescriptor> descriptor) {
    auto persona = std::make_shared<FakeDrivePersona>(std::move(descriptor));
    registerLive(persona);
    return persona;
}

// A plain group of the parameters, as the personas' builders make one.
inline IPersona::GroupPtr group(const std::string& name, int id, const std::vector<CParameterProxy>& parameters = {},
                                bool menu = false) {
    return std::make_shared<device::ParameterGroup>(name, false, id, parameters, false, false, menu);
}

// Writes the folder's record at the revision; the writer's document keeps
// the devices that were inserted.
struct Written {
    std::unique_ptr<projectfile::Writer> writer;
    tlv::RecordPtr record;
};
inline Written writeFolder(const IFolder& folder, std::uint32_t revision,
                           projectfile::ProgressHandlerPtr handler = nullptr) {
    Written written{std::make_unique<projectfile::Writer>(revision, handler), nullptr};
    written.record = folder.serialize(*written.writer);
    return written;
}

// The elements saved into a project file and read back; the file's device
// positions map to the given persona ids.
inline std::unique_ptr<projectfile::Reader> readerFor(const testing_support::TempFolder& folder,
                                                      const std::vector<tlv::TripletPtr>& elements,
                                                      std::uint32_t revision,
                                                      const std::vector<std::size_t>& personaIds = {},
                                                      projectfile::ProgressHandlerPtr handler = nullptr) {
    auto reader = foldertest::readBack(folder, elements, handler, revision);
    for (std::size_t i = 0; i < personaIds.size(); ++i) {
        reader->setDeviceIndex(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(personaIds[i]));
    }
    return reader;
}

}  // namespace drivetest
