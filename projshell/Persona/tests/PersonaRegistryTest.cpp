/*
 * Checks how device records become personas and how these are found by id afterwards, together
 * with the stages and events reported on the way. The fixture registers fake makers for families 1
 * and 3; a typical test writes device records to a file, reads them with deserializeAllDevices and
 * compares what the handler recorded. Ids come from one running counter and asking for the next
 * one uses it up, so the first device read after n = nextDeviceId() gets n + 1. The list of
 * devices not loaded is shared between tests, so it is emptied with takeDevicesNotLoaded before a
 * test compares it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/DeviceError.h"
#include "common/ProjectFileTags.h"
#include "testsupport/TestSupport.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/FailingAllocation.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

// A persona kind with a copy of its descriptor and the parameters a test
// gives it.
template <class Descriptor>
class FakePersona : public IPersona {
public:
    // The cast to a reference throws std::bad_cast when the descriptor is of another class. The
    // descriptor is copied, so a persona can be made from a temporary one.
    FakePersona(std::size_t id, const IPersonaDescriptor& descriptor)
        : IPersona(id), m_descriptor(dynamic_cast<const Descriptor&>(descriptor)) {}

    int getDeviceFamily() const override { return m_descriptor.getDeviceFamily(); }
    const IPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool) override {}
    std::pair<int, int> getSetupRange() const override { return {1, 4}; }
    bool areParametersLoaded() const override { return false; }
    std::set<std::string> getOptions() const override { return {}; }
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    std::string getBaseDriveName() const override { return m_descriptor.getSeries(); }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return getDeviceFamily() == 3; }
    // Kinds count from 0 and families from 1, in the same order, hence the + 1.
    bool isExactly(PersonaKind kind) const override { return static_cast<int>(kind) + 1 == getDeviceFamily(); }
    // Counts its calls, so that a test can tell whether the problems were reported before
    // deserialize threw.
    void reportLoadProblems(const ReaderWithDeviceInfo&) override { ++loadProblemReports; }
    bool hasPlx807Option() const override { return plx807; }

    // The parameter is given a bare pointer to the persona that holds it in its list.
    void addParameter() { m_parameters.push_back(std::make_shared<CParameter>(this)); }

    Descriptor m_descriptor;
    int loadProblemReports = 0;
    bool plx807 = false;
};

using FakeOrrin = FakePersona<COrrinDialogPersonaDescriptor>;
using FakeWellspring = FakePersona<CWellspringPersonaDescriptor>;

// A descriptor of a family no kind serves.
class StrayDescriptor : public COrrinDialogPersonaDescriptor {
public:
    // The family is free to choose while the class remains an Orrin descriptor. This separates the
    // two things createPersona relies on: the number that picks the maker and the class the maker
    // expects.
    explicit StrayDescriptor(int family) : m_family(family) {}
    int getDeviceFamily() const override { return m_family;}

private:
    int m_family;
};

COrrinDialogPersonaDescriptor orrin(const std::string& series = "Orrin 7300") {
    COrrinDialogPersonaDescriptor d;
    d.setSeries(series);
    // Series and version together make the text that reports and notes carry, Orrin 7300 3 for the
    // default series.
    d.setVersion("3");
    return d;
}

CWellspringPersonaDescriptor wellspring(const std::string& motionVersion) {
    CWellspringPersonaDescriptor d;
    d.setSeries("KX-807");
    d.setVersion("01.20");
    d.setPower("1.50kW (P1K5)");
    d.setVoltage("380V-500V");
    // The option sits in slot 5, and its version text is what the test of the ini file varies.
    d.setOption(CDriveOption("PLX807 Motion", "HW", motionVersion, 5));
    return d;
}

// Registers the fake kinds for families 1 and 3 while it lives; what the
// Orrin maker does first can be set.
class PersonaKinds : public ::testing::Test {
protected:
    PersonaKinds() {
        // The maker captures the fixture, so it must not stay registered beyond the fixture's
        // life; the destructor takes it out.
        IPersona::registerKind(3, [this](std::size_t id, const IPersonaDescriptor& d) -> PersonaPtr {
            // Throwing here makes the creation of the persona fail in the middle of loading a
            // device, after its description was read.
            if (failure) {
                failure();
            }
            auto persona = std::make_shared<FakeOrrin>(id, d);
            for (int i = 0; i < parameterCount; ++i) {
                persona->addParameter();
            }
            return persona;
        });
        IPersona::registerKind(1, [](std::size_t id, const IPersonaDescriptor& d) -> PersonaPtr {
            return std::make_shared<FakeWellspring>(id, d);
        });
    }
    ~PersonaKinds() override {
        // Personas, makers and text tables are static and would outlive the test. Personas nobody
        // claimed are released first, while their kinds are still registered.
        IPersona::releaseUnclaimed();
        IPersona::unregisterKind(1);
        IPersona::unregisterKind(3);
        COrrinDialogPersonaDescriptor::resetTextTablesForTests();
    }

    // A project file of the revision holding the device records, read back.
    std::unique_ptr<Reader> fileWith(const std::vector<tlv::RecordPtr>& devices, std::uint32_t revision = 88) {
        Writer writer(revision, nullptr);
        // These are the ids inside the file. The personas read from it get new ones from
        // nextDeviceId, so 1000 and up do not appear in the expectations.
        std::uint32_t id = 1000;
        for (const auto& device : devices) {
            writer.insertDevice(device, id++);
        }
        const auto file = folder.path() / "devices.tsl";
        writer.save(file.wstring());
        return std::make_unique<Reader>(file.wstring(), handler);
    }

    // Builds a complete device record around a descriptor of whatever family: the common fields
    // are copied from a scratch persona without parameters, then the description is exchanged for
    // the given one.
    tlv::RecordPtr deviceOf(const IPersonaDescriptor& descriptor, int revision = 88) {
        FakeOrrin scratch(0, orrin());
        auto record = std::make_shared<tlv::Record>(DEVICE_RECORD);
        const auto written = scratch.serialize(revision);
        for (const auto& child : written->children()) {
            record->setTriplet(child);
        }
        // Has to come after the copying, because the copied children include the scratch persona's
        // own description, which this replaces.
        record->setSubRecord(descriptor.serialize(revision));
        return record;
    }

    // Drops the device numbers, for tests that compare the order of the stages alone.
    std::vector<Stage> stages() const {
        std::vector<Stage> result;
        for (const auto& [stage, value] : handler->stages) {
            result.push_back(stage);
        }
        return result;
    }

    // Run by the maker of family 3 before it makes a persona; empty means that nothing fails.
    std::function<void()> failure;
    // Number of parameters the maker of family 3 adds. Records from deviceOf carry none, so
    // anything above 0 gives a count that does not match.
    int parameterCount = 0;
    // Shared by the readers that fileWith makes, so stages and entries pile up over several files
    // until a test clears them.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    testing_support::TempFolder folder;
};

}  // namespace

TEST_F(PersonaKinds, LoadedPersonaIsHandedOverOnce) {
    const std::size_t id = IPersona::nextDeviceId();
    EXPECT_EQ(IPersona::nextDeviceId(), id + 1);
    {
        // The scope ends this reference, leaving the one kept by keepLoaded as the last.
        PersonaPtr created = IPersona::createPersona(id, orrin());
        IPersona::keepLoaded(id, created);
    }
    PersonaPtr first = IPersona::getPersonaByID(id);
    ASSERT_NE(first, nullptr);
    // The first lookup gives the kept reference away. From then on the id leads to the persona
    // only as long as somebody holds it, which the reset below ends.
    EXPECT_EQ(first.use_count(), 1) << "the loader's reference was handed over";
    EXPECT_EQ(IPersona::getPersonaByID(id), first) << "found again while held";
    first.reset();
    EXPECT_TRUE(throwsWith<std::range_error>([&] { IPersona::getPersonaByID(id); },
                                             "Invalid id at IPersona::getPersonaByID"));
}

// Unclaimed personas go while a failed read unwinds, also when memory ran
// out: no exception may leave then (it would end the program), whichever
// allocation fails. Every persona goes; a device is noted where there was
// memory for the note, with its text or without.
TEST_F(PersonaKinds, UnclaimedPersonasGoWhenMemoryRunsOut) {
    using Noted = std::vector<IPersona::DeviceNotLoaded>;
    // Two ways of running out: a single allocation fails and later ones work again, or all fail
    // from that one on.
    for (const bool fromThenOn : {false, true}) {
        // There is no end condition because the number of allocations is not known. n grows until
        // a run gets through without meeting its failing allocation, and that run must give both
        // notes complete.
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (fromThenOn ? " and later ones" : "") << " fail");
            // Notes left by the round before would otherwise be counted with this one.
            IPersona::takeDevicesNotLoaded();
            const auto first = static_cast<std::uint32_t>(IPersona::nextDeviceId());
            const auto second = static_cast<std::uint32_t>(IPersona::nextDeviceId());
            IPersona::keepLoaded(first, IPersona::createPersona(first, orrin("Orrin 7500")));
            IPersona::keepLoaded(second, IPersona::createPersona(second, orrin("Orrin 7600")));
            bool threw = false;
            bool fired = false;
            {
                // Active only inside these braces: the test macros allocate memory themselves and
                // must run after it is gone. The two flags carry the result out.
                const FailingAllocation failing(n, fromThenOn);
                try {
                    IPersona::releaseUnclaimed();
                } catch (...) {
                    threw = true;
                }
                // Has to be asked before the object ends with the scope.
                fired = failing.fired();
            }
            EXPECT_FALSE(threw);
            EXPECT_THROW(IPersona::getPersonaByID(first), std::range_error);
            EXPECT_THROW(IPersona::getPersonaByID(second), std::range_error);
            const Noted notes = IPersona::takeDevicesNotLoaded();
            const Noted all{{first, "Orrin 7500 3"}, {second, "Orrin 7600 3"}};
            if (!fired) {
                EXPECT_EQ(notes, all);
                break;
            }
            // After a failed allocation there may be two notes, one or none.
            for (const IPersona::DeviceNotLoaded& note : notes) {
                // A number other than the first is compared with the second, so a note with a
                // foreign number fails.
                const auto noted = note.number == first ? all[0] : all[1];
                EXPECT_EQ(note.number, noted.number);
                EXPECT_TRUE(note.text.empty() || note.text == noted.text) << note.text;
            }
            // Stops the loop if each n still meets an allocation, which would otherwise go on
            // without end.
            ASSERT_LT(n, 100U) << "more allocations than two notes take";
        }
    }
}

TEST_F(PersonaKinds, CreatingAgainUnderOneIdNamesTheSecond) {
    const std::size_t id = IPersona::nextDeviceId();
    PersonaPtr first = IPersona::createPersona(id, orrin("Orrin 7300"));
    // An id in use is not refused; the lookup now leads to the later persona, while the earlier
    // one lives on in first.
    PersonaPtr second = IPersona::createPersona(id, orrin("Orrin 7400"));
    EXPECT_EQ(IPersona::getPersonaByID(id), second);
    first.reset();
    EXPECT_THROW(IPersona::getPersonaByID(id), std::range_error) << "the first one's end removed the id";
}

TEST_F(PersonaKinds, FamiliesWithoutAKind) {
    const char* text = "Invalid device family at IPersona::createPersona(size_t, IPersonaDescriptor const&)";
    // No maker is registered for family 4, and the class of the descriptor, an Orrin one, does not
    // help: the number decides.
    EXPECT_TRUE(throwsWith<std::runtime_error>([] { IPersona::createPersona(77, StrayDescriptor(4)); }, text));
    EXPECT_TRUE(throwsWith<std::runtime_error>([] { IPersona::createPersona(77, StrayDescriptor(2)); }, text))
        << "no XML kind registered";
    IPersona::unregisterKind(1);
    EXPECT_THROW(IPersona::createPersona(77, wellspring("1")), std::runtime_error);
    // A descriptor whose class does not match its family.
    IPersona::registerKind(1, [](std::size_t id, const IPersonaDescriptor& d) -> PersonaPtr {
        return std::make_shared<FakeWellspring>(id, d);
    });
    // The number 1 leads to the Wellspring maker, whose cast then meets an Orrin descriptor.
    EXPECT_THROW(IPersona::createPersona(77, StrayDescriptor(1)), std::bad_cast);
    EXPECT_THROW(IPersona::getPersonaByID(77), std::range_error) << "nothing was registered";
}

TEST_F(PersonaKinds, ABadDeviceIsReportedAndSkipped) {
    auto unknown = deviceOf(orrin());
    // This description holds a family and nothing else. It replaces the one deviceOf made, so the
    // device has no series to report either.
    auto description = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    description->setUnsigned32(DEVICE_FAMILY, 4);
    unknown->setSubRecord(description);
    // The bad device stands in the middle, so the test sees both that loading goes on after it and
    // that the good ones keep their places.
    auto reader = fileWith({deviceOf(orrin("Orrin 7300")), unknown, deviceOf(orrin("Orrin 7400"))});

    IPersona::takeDevicesNotLoaded();
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(*reader);
    // The argument is the place in the file, the result the id. The skipped device uses up n + 2
    // without getting an index.
    EXPECT_EQ(reader->getDeviceIndex(0), n + 1);
    EXPECT_EQ(reader->getDeviceIndex(2), n + 3);
    EXPECT_THROW(reader->getDeviceIndex(1), std::range_error);
    EXPECT_EQ(IPersona::getPersonaByID(n + 1)->getSeries(), "Orrin 7300");
    EXPECT_EQ(IPersona::getPersonaByID(n + 3)->getSeries(), "Orrin 7400");
    EXPECT_THROW(IPersona::getPersonaByID(n + 2), std::range_error);

    EXPECT_EQ(stages(), (std::vector<Stage>{Stage::LoadingDevice, Stage::DeviceLoaded, Stage::UnknownDevice,
                                            Stage::LoadingDevice, Stage::DeviceLoaded}));
    EXPECT_EQ(static_cast<int>(Stage::UnknownDevice), 15);
    EXPECT_EQ(handler->stages[2].second, n + 2);
    std::vector<std::pair<int, std::uint32_t>> events;
    for (const auto& entry : handler->entries) {
        events.emplace_back(static_cast<int>(entry.event), entry.number);
    }
    // Two reports belong to the bad device: 16 comes from createDescriptor, which knows no number,
    // and 8 follows with the id n + 2.
    EXPECT_EQ(events, (std::vector<std::pair<int, std::uint32_t>>{
                          {5, n + 1}, {7, n + 1}, {16, NoDevice}, {8, n + 2}, {5, n + 3}, {7, n + 3}}));
    EXPECT_EQ(handler->entries[0].text, "Orrin 7300 3");

    // The project will not hold the device without a kind, nor one that
    // no drive folder claimed; a description without series gives no text.
    using Noted = std::vector<IPersona::DeviceNotLoaded>;
    EXPECT_EQ(IPersona::takeDevicesNotLoaded(), (Noted{{static_cast<std::uint32_t>(n + 2), ""}}));
    auto unclaimed = fileWith({deviceOf(orrin("Orrin 7500"))});
    IPersona::deserializeAllDevices(*unclaimed);
    // The two personas of the first file were claimed by the lookups above and ended with them, so
    // just the one of this file is left to be noted. Its id n + 4 continues the numbering of the
    // first file.
    IPersona::releaseUnclaimed();
    EXPECT_EQ(IPersona::takeDevicesNotLoaded(), (Noted{{static_cast<std::uint32_t>(n + 4), "Orrin 7500 3"}}));
    EXPECT_TRUE(IPersona::takeDevicesNotLoaded().empty());
}

TEST_F(PersonaKinds, DeviceRecordFaults) {
    auto noBus = deviceOf(orrin());
    // stripped and noAlarms are copies of a complete record, each lacking one part: the bus name
    // or the alarm record.
    auto stripped = std::make_shared<tlv::Record>(DEVICE_RECORD);
    for (const auto& child : noBus->children()) {
        if (child->tag() != DEVICE_BUS_NAME) {
            stripped->setTriplet(child);
        }
    }
    auto noAlarms = std::make_shared<tlv::Record>(DEVICE_RECORD);
    for (const auto& child : noBus->children()) {
        if (child->tag() != ALARMS_RECORD) {
            noAlarms->setTriplet(child);
        }
    }
    // The maker now gives its personas one parameter. The third record is complete but lists no
    // parameters, so it fails on the count.
    parameterCount = 1;
    auto reader = fileWith({stripped, noAlarms, deviceOf(orrin())});
    IPersona::takeDevicesNotLoaded();
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(*reader);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_THROW(IPersona::getPersonaByID(n + 1 + i), std::range_error) << i;
    }
    const auto noted = IPersona::takeDevicesNotLoaded();
    ASSERT_EQ(noted.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The notes come in the order of the file. Their text is filled in because the
        // descriptions themselves could be read.
        EXPECT_EQ(noted[i], (IPersona::DeviceNotLoaded{static_cast<std::uint32_t>(n + 1 + i), "Orrin 7300 3"})) << i;
    }
    EXPECT_EQ(stages(), (std::vector<Stage>{Stage::LoadingDevice, Stage::DeviceNotLoaded, Stage::LoadingDevice,
                                            Stage::DeviceNotLoaded, Stage::LoadingDevice, Stage::DeviceNotLoaded}));
    EXPECT_EQ(static_cast<int>(Stage::DeviceNotLoaded), 18);
    // Entry 0 announces the loading of the first device; entry 1 is its failure.
    EXPECT_EQ(handler->entries[1].event, Event::FailedDeviceLoading);
    EXPECT_EQ(static_cast<int>(handler->entries[1].event), 6);

    // The count mismatch, read directly.
    FakeOrrin persona(n + 9, orrin());
    persona.addParameter();
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { persona.deserialize(ReaderWithDeviceInfo{0, *reader}, deviceOf(orrin())); },
        "Record is corrupt invalid count of parameters at IPersona::deserialize( tlv::RecordPtr deviceRecord )"));
    // The persona was asked to report its problems once, although deserialize ended with an
    // exception.
    EXPECT_EQ(persona.loadProblemReports, 1);
    // The option does not excuse a damaged record: without the bus name it is still refused.
    persona.plx807 = true;
    EXPECT_THROW(persona.deserialize(ReaderWithDeviceInfo{0, *reader}, stripped), std::runtime_error);
}

TEST_F(PersonaKinds, FailuresByKind) {
    // raise is thrown from inside the maker. stage and event are what the handler must then have
    // recorded; an empty event means that the failure shows up as a stage without an entry.
    struct Case {
        std::function<void()> raise;
        Stage stage;
        std::optional<int> event;
        std::string second;
        std::string third;
    };
    const auto error = [](int code) {
        return [code] { throw device::Error("m", code, "ID", "first", "second"); };
    };
    // The code of a device::Error decides the event and how many of its two texts go along: code 1
    // passes on the first, code 3 both, code 0 neither. An exception of no special kind ends up as
    // event 6.
    const std::vector<Case> cases = {
        {error(0), Stage::DeviceNotLoaded, 22, "", ""},
        {error(1), Stage::DeviceNotLoaded, 21, "first", ""},
        {error(2), Stage::DeviceNotLoaded, 24, "first", ""},
        {error(3), Stage::DeviceNotLoaded, 25, "first", "second"},
        {error(4), Stage::DeviceNotLoaded, 26, "first", "second"},
        {error(5), Stage::DeviceNotLoaded, 27, "first", ""},
        {error(6), Stage::DeviceNotLoaded, 28, "first", "second"},
        {error(7), Stage::DeviceNotLoaded, std::nullopt, "", ""},
        {error(8), Stage::DeviceNotLoaded, 29, "first", ""},
        {error(9), Stage::DeviceNotLoaded, 50, "first", ""},
        {error(10), Stage::DeviceNotLoaded, std::nullopt, "", ""},
        {[] { throw InstallationBrokenException("gone"); }, Stage::DeviceNotLoadedMissingFiles, 44, "", ""},
        {[] { throw std::logic_error("other"); }, Stage::DeviceNotLoaded, 6, "", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One handler serves all cases, so what the previous one recorded must go before positions
        // are compared.
        handler->entries.clear();
        handler->stages.clear();
        failure = cases[i].raise;
        auto reader = fileWith({deviceOf(orrin())});
        // Asking for the next id uses it up, so the device read below gets the one after it.
        const std::size_t id = IPersona::nextDeviceId() + 1;
        IPersona::deserializeAllDevices(*reader);
        ASSERT_EQ(handler->stages.size(), 2u) << i;
        EXPECT_EQ(handler->stages[1], std::make_pair(cases[i].stage, static_cast<std::uint32_t>(id))) << i;
        // The first entry announces the loading and is there in each case; the second is the
        // failure, if it has an event.
        ASSERT_EQ(handler->entries.size(), cases[i].event ? 2u : 1u) << i;
        if (cases[i].event) {
            const auto& entry = handler->entries[1];
            EXPECT_EQ(static_cast<int>(entry.event), *cases[i].event) << i;
            EXPECT_EQ(entry.level, Level::Error);
            EXPECT_EQ(entry.number, id);
            EXPECT_EQ(entry.text, "Orrin 7300 3");
            EXPECT_EQ(entry.secondText, cases[i].second) << i;
            EXPECT_EQ(entry.thirdText, cases[i].third) << i;
        }
    }
    EXPECT_EQ(static_cast<int>(Stage::DeviceNotLoadedMissingFiles), 36);
}

TEST_F(PersonaKinds, Plx807OptionNeedsItsIniFile) {
    testing_support::TempSettings settings;
    // Points the common program folder at the test's own folder, where no ini file has been
    // placed, so the outcome does not depend on the machine.
    testing_support::ScopedEnv common("CommonProgramFiles", folder.path().string());
    // The devices differ in the version of the motion option alone. Version 1.0 needs the ini file
    // and fails without it; NO INI-FILE and an empty version load.
    auto reader = fileWith({deviceOf(wellspring("1.0")), deviceOf(wellspring("NO INI-FILE")),
                            deviceOf(wellspring(""))});
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(*reader);
    EXPECT_EQ(handler->stages[1], std::make_pair(Stage::DeviceNotLoaded, static_cast<std::uint32_t>(n + 1)));
    EXPECT_EQ(handler->entries[1].event, Event::MissingPlx807IniFile);
    EXPECT_THROW(reader->getDeviceIndex(0), std::range_error);
    // The failed first device keeps its place in the file and its id, so the second one is index 1
    // with n + 2.
    EXPECT_EQ(reader->getDeviceIndex(1), n + 2);
    EXPECT_EQ(reader->getDeviceIndex(2), n + 3);
}

TEST_F(PersonaKinds, WrittenRecordsReadBackAtEveryRevision) {
    for (std::uint32_t revision : {76u, 80u, 88u}) {
        FakeOrrin persona(1, orrin());
        persona.setAddress("12");
        persona.setBusName("Bus A");
        // Written for the same revision as the file it goes into below; the layout of a record
        // depends on it.
        const auto record = persona.serialize(static_cast<int>(revision));
        EXPECT_EQ(record->getSubRecord(ALARMS_RECORD)->children().size(), 3u);

        auto reader = fileWith({record}, revision);
        const std::size_t n = IPersona::nextDeviceId();
        IPersona::deserializeAllDevices(*reader);
        const PersonaPtr read = IPersona::getPersonaByID(n + 1);
        EXPECT_EQ(read->getAddress(), "12");
        EXPECT_EQ(read->getBusName(), "Bus A");
        // Writing the persona again must give the same bytes, which also covers fields that have
        // no check of their own here.
        EXPECT_EQ(hexOf(*read->serialize(static_cast<int>(revision))), hexOf(*record)) << revision;
        handler->stages.clear();
        handler->entries.clear();
    }

    // At revision 76 the alarm record must be there, its content is not read.
    auto record = deviceOf(orrin(), 76);
    auto alarms = std::make_shared<tlv::Record>(ALARMS_RECORD);
    auto faults = std::make_shared<tlv::Array>(FAULTS_ARRAY);
    faults->push_back(std::make_shared<tlv::Record>(FAULT_RECORD));
    alarms->setArray(faults);
    record->setSubRecord(alarms);
    auto reader = fileWith({record}, 76);
    IPersona::takeDevicesNotLoaded();
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(*reader);
    EXPECT_EQ(reader->getDeviceIndex(0), n + 1);
}

TEST_F(PersonaKinds, TextsComeFromTheDriveInformationFile) {
    // The drive information file is looked up in the current folder, so this object has to live
    // until the last text has been read.
    CurrentFolder here;
    // The keys lead from a series to the short name under which its data stands: orrin 7300 to
    // o73. The stream is a temporary and closes at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(here.path() / "driveinfo.xml") << R"(<driveinfo>
  <keys><drive series="orrin 7300">o73</drive></keys>
  <drive series="o73" timestamp="1">
    <alarms><alarmword option="" parameternumber="1690">
      <english><alarm bit="2" code="12">Overvoltage</alarm></english>
      <german><alarm bit="2" code="12">Ueberspannung</alarm></german>
    </alarmword></alarms>
    <faults><english><fault code="14">Earth fault</fault></english></faults>
  </drive>
</driveinfo>)";
    // The handler is a single shared instance and may still hold another file. It is reset before
    // use so that this file is read, and again at the end so that later tests do not see it.
    XmlDriveHandler::resetInstanceForTests();
    testing_support::TempSettings settings;
    FakeOrrin persona(1, orrin("Orrin 7300"));
    EXPECT_EQ(persona.getFaultText(14), L"Earth fault");
    // A code without an entry gives a fixed text, not an exception.
    EXPECT_EQ(persona.getFaultText(15), UnknownErrorText);
    const CParameterID word("1690");
    EXPECT_EQ(persona.getAlarmText(word, 2, L"Deutsch"), (std::pair<int, std::wstring>{12, L"Ueberspannung"}))
        << "the shown language name finds the file's key";
    EXPECT_EQ(persona.getAlarmText(word, 2, L"german").second, L"Ueberspannung");
    // The file has no Danish texts, so the English one is used.
    EXPECT_EQ(persona.getAlarmText(word, 2, L"Dansk").second, L"Overvoltage");
    // No alarm is listed for bit 3, which shows in the code -1.
    EXPECT_EQ(persona.getAlarmText(word, 3, L"English").first, -1);
    XmlDriveHandler::resetInstanceForTests();
}

TEST_F(PersonaKinds, ParametersAreFoundByNumberAndIndex) {
    FakeOrrin persona(1, orrin("Orrin 7300"));
    for (const CParameterID& id : {CParameterID(1601, "", -1), CParameterID(1602, "", 3), CParameterID(5, "", -1)}) {
        persona.addParameter();
        persona.getParameters().back()->setID(id);
    }
    // Number and index decide; the text in the id plays no part. With index 2 in place of 3 the
    // same number finds nothing.
    EXPECT_EQ(persona.findParameter(CParameterID(1602, "Other text", 3)), persona.getParameters()[1]);
    EXPECT_EQ(persona.findParameter(CParameterID(1602, "", 2)), nullptr);

    CurrentFolder here;
    // The alternative 1602.3 stands for number 1602 with index 3, the second parameter of the
    // persona. The alternative 1700 of the other drive has no parameter, so its plain timestamp
    // 1601 is taken.
    std::ofstream(here.path() / "driveinfo.xml") << R"(<driveinfo>
  <keys><drive series="orrin 7300">o73</drive><drive series="orrin 7400">o74</drive></keys>
  <drive series="o73" timestamp="1601" alternativetimestamp="1602.3"/>
  <drive series="o74" timestamp="1601" alternativetimestamp="1700"/>
</driveinfo>)";
    XmlDriveHandler::resetInstanceForTests();
    EXPECT_EQ(persona.findDriveTimeParameter(), persona.getParameters()[1]) << "the alternative first";
    FakeOrrin other(2, orrin("Orrin 7400"));
    other.addParameter();
    other.getParameters().back()->setID(CParameterID(1601, "", -1));
    EXPECT_EQ(other.findDriveTimeParameter(), other.getParameters()[0]) << "the alternative is missing";
    FakeOrrin unknown(3, orrin("Orrin 9999"));
    // A series missing from the file has no time parameter; the result is null.
    EXPECT_EQ(unknown.findDriveTimeParameter(), nullptr);
    XmlDriveHandler::resetInstanceForTests();

    // Records name their parameters; one the persona lacks is refused.
    auto record = deviceOf(orrin());
    auto parameters = std::make_shared<tlv::Array>(PARAMETER_ARRAY);
    // Three numbers the persona lacks, against its three parameters: the counts agree, so reading
    // gets past the count check and fails at the lookup.
    for (int number : {7, 1950, 1951}) {
        auto element = std::make_shared<tlv::Record>(PARAMETER_RECORD);
        element->setSubRecord(CParameterID(number, "", -1).serialize());
        parameters->push_back(element);
    }
    record->setArray(parameters);
    auto reader = emptyProjectReader(88, nullptr);
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { persona.deserialize(ReaderWithDeviceInfo{0, *reader}, record); }, "Parameter proxy not found"));
    // With a PLX807 option the application parameters may be missing.
    auto plx = std::make_shared<tlv::Array>(PARAMETER_ARRAY);
    // Elements 1 and 2 are the numbers 1950 and 1951. Neither exists in the persona, and two
    // records stand against three parameters, yet with the option set both differences are
    // accepted.
    plx->push_back(parameters->at(1));
    plx->push_back(parameters->at(2));
    record->setArray(plx);
    persona.plx807 = true;
    EXPECT_NO_THROW(persona.deserialize(ReaderWithDeviceInfo{0, *reader}, record));
}
