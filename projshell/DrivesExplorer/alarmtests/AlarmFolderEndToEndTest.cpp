/*
 * Sends the alarms, warnings and faults of a fixture drive through the stored forms and checks
 * that the same lists come out. One test goes from persona to device record, to alarm folder
 * state, and back into a device record; the other uses real drive folders on both sides. Lists are
 * compared as tuples of plain values, because the entries hold pointers that differ from persona
 * to persona. The fixture installation has to be written before a persona is made from the
 * descriptor.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/StringHelpers.h"
#include "parameters/PropertyValue.h"
#include "projshell/DrivesExplorer/AlarmFolder.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/alarmtests/AlarmTestPersona.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace alarmtest;
using personatest::FixtureInstallation;

namespace {

// Replaces the first match alone. If the text is absent, the failed check is followed by
// std::out_of_range from replace, so a fixture is not built from unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// A time in March 2024 at minute 42, second 7: at(12, 9, 250) is 2024-03-12 09:42:07.250. The day
// of the week is passed as 0 whatever the date, and the conversion has to accept that.
date_time::DateTime at(std::uint16_t day, std::uint16_t hour, std::uint16_t milliseconds) {
    platform::FileTime value;
    EXPECT_TRUE(platform::systemTimeToFileTime({2024, 3, 0, day, hour, 42, 7, milliseconds}, value));
    return date_time::DateTime(value);
}

// What a list entry is, in texts that compare.
using Entry = std::tuple<std::uint64_t, std::string, std::string, std::string>;

// The drive time is compared by its text, not by its pointer. The code is the bit number within
// the word, so two bits of one word give two different tuples.
std::vector<Entry> entriesOf(const std::vector<device::AlarmWarning>& list) {
    std::vector<Entry> entries;
    for (const auto& entry : list) {
        entries.emplace_back(entry.getLogTime().fileTime().ticks(), entry.getParameter().getID().toString(),
                             entry.getDriveTime()->toString(),
                             std::to_string(entry.getCode()) + " " + WStringToString(entry.getDescription()));
    }
    return entries;
}

std::vector<Entry> entriesOf(const std::vector<device::Fault>& list) {
    std::vector<Entry> entries;
    for (const auto& entry : list) {
        std::string parameters;
        std::string values;
        for (std::size_t k = 0; k < 3; ++k) {
            parameters += entry.getParameters()[k].getID().toString() + " ";
            values += entry.getValue(k)->toString() + " ";
        }
        // The drive time shares a field with the three values, as in "14 21 30 40 ", so that
        // faults fit the same tuple type as alarms and warnings.
        entries.emplace_back(entry.getLogTime().fileTime().ticks(), parameters,
                             entry.getDriveTime()->toString() + " " + values, WStringToString(entry.getDescription()));
    }
    return entries;
}

// A KX-807 drive of the fixture installation with alarm word 1690, warning
// word 1692, time stamp 200 and its fault log in the array 100.
class AlarmFolderEndToEnd : public ::testing::Test {
protected:
    AlarmFolderEndToEnd() {
        FixtureInstallation::WellspringDatabase db =
            FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
        // The two words go into the parameter list of the table and also get a definition of their
        // own, appended behind the tables.
        db.tables = replaced(db.tables, "i4:100 | i4:101\n", "i4:100 | i4:101 | i4:1690 | i4:1692\n") +
                    FixtureInstallation::serverParameter(1690) + FixtureInstallation::serverParameter(1692);
        m_install.addWellspringDatabase(db);
        std::string info = FixtureInstallation::driveInfo();
        // The drive info names 101 and 201 in these places; pointing them at 1690 and 1692 makes
        // those the words of this drive.
        info = replaced(info, "parameternumber=\"101\"", "parameternumber=\"1690\"");
        info = replaced(info, "parameternumber=\"201\"", "parameternumber=\"1692\"");
        m_install.writeDriveInfo(info);
        m_descriptor.setSeries("KX-807");
        m_descriptor.setVersion("01.20");
        m_descriptor.setPower("1.50kW (P1K5)");
        m_descriptor.setVoltage("380V-500V");
        for (OptionLocation location = 3; location <= 6; ++location) {
            m_descriptor.setOption(CDriveOption("No Option", location));
        }
    }
    // Runs before the members are destroyed, so the caches are reset while m_install still exists,
    // and the next test starts without them.
    ~AlarmFolderEndToEnd() override { FixtureInstallation::resetCaches(); }

    std::shared_ptr<CWellspringPersona> make() {
        return std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), m_descriptor);
    }
    // The device record at 88, read into a fresh persona.
    std::shared_ptr<CWellspringPersona> throughDeviceRecord(const IPersona& from) {
        // Record and reader both use version 88, and the reader is tied to the id of the new
        // persona, not of the one that wrote the record. An entry in the handler would mean that
        // something was reported while reading.
        const auto record = from.serialize(88);
        const auto handler = std::make_shared<personatest::RecordingHandler>();
        const auto reader = personatest::emptyProjectReader(88, handler);
        auto again = make();
        again->deserialize(projectfile::ReaderWithDeviceInfo{static_cast<std::int32_t>(again->getId()), *reader},
                           record);
        EXPECT_TRUE(handler->entries.empty());
        return again;
    }
    // The alarm folder's state of the drive at the version, read below a
    // fresh drive.
    std::shared_ptr<CWellspringPersona> throughAlarmFolder(IPersona& from, int version) {
        // getState collects the log from the first persona and setState pushes it into the second,
        // so the text in state is the one link between them. The new persona is declared before
        // its folder and therefore outlives it.
        TestDriveFolder drive(&from);
        CState state;
        drive.addAlarmFolder().getState(state, english(), version, nullptr);
        auto again = make();
        TestDriveFolder otherDrive(again.get());
        otherDrive.addAlarmFolder().setState(state, english(), version, nullptr);
        return again;
    }
    std::shared_ptr<IPropertyValue> driveTime(IPersona& persona, const std::string& text) {
        // Works on a clone, so setting the text leaves the value stored in the drive's own
        // parameter as it was.
        auto value = persona.getDriveTimeParameter().getProperty(property_name::Setup1)->getValue()->clone();
        EXPECT_TRUE(*value = text);
        return value;
    }
    std::shared_ptr<IPropertyValue> valueOf(const CParameterProxy& parameter, const std::string& text) {
        std::shared_ptr<IPropertyValue> value = parameter.getProperty(property_name::Setup1)->getValue()->clone();
        EXPECT_TRUE(*value = text);
        return value;
    }

    FixtureInstallation m_install;
    CWellspringPersonaDescriptor m_descriptor;
};

TEST_F(AlarmFolderEndToEnd, LogSurvivesEveryLayout) {
    const auto first = make();
    ASSERT_FALSE(first->getFaultDefinitions().empty());
    // The words must agree with the entries added below, since collecting takes the word from the
    // parameter and not from the entries: 7 is 1 + 2 + 4, bits 0 to 2, and 8 is bit 3. Another
    // word would come back as other bits.
    first->findParameter(idOf(1690))->setValue(property_name::Setup1, 7);
    first->findParameter(idOf(1692))->setValue(property_name::Setup1, 8);
    const CParameterProxy& alarmWord = first->getParameterProxyById(idOf(1690));
    const CParameterProxy& warningWord = first->getParameterProxyById(idOf(1692));
    for (std::uint32_t bit = 0; bit < 3; ++bit) {
        first->getAlarms().emplace_back(at(12, 9, 250), alarmWord, driveTime(*first, "12"), bit);
    }
    first->getWarnings().emplace_back(at(11, 8, 0), warningWord, driveTime(*first, "13"), 3);
    // Index 1 goes in before index 0, because the folder hands faults back with the higher index
    // first and the lists are compared in order. The codes are 21 and then 20.
    for (int index : {1, 0}) {
        const auto& definition = first->getFaultDefinitions()[static_cast<std::size_t>(index)];
        FaultParameterProxies parameters;
        parameters.assign(definition[0], definition[1], definition[2]);
        const std::string code = std::to_string(20 + index);
        first->getFaults().emplace_back(at(10, static_cast<std::uint16_t>(index), 0), driveTime(*first, "14"),
                                        first->getFaultText(static_cast<unsigned>(20 + index)), parameters,
                                        valueOf(definition[0], code), valueOf(definition[1], "30"),
                                        valueOf(definition[2], "40"));
    }
    ASSERT_EQ(first->getFaults()[0].getParameters()[0].getID().getIndex(), 1);

    const auto read = throughDeviceRecord(*first);
    // 75 takes the layout made of records, 39 the older numeric one. Each pass starts again from
    // the same persona, so neither version sees what the other one wrote.
    for (int version : {75, 39}) {
        const auto back = throughDeviceRecord(*throughAlarmFolder(*read, version));
        EXPECT_EQ(entriesOf(back->getAlarms()), entriesOf(first->getAlarms())) << version;
        EXPECT_EQ(entriesOf(back->getWarnings()), entriesOf(first->getWarnings())) << version;
        EXPECT_EQ(entriesOf(back->getFaults()), entriesOf(first->getFaults())) << version;
        // Fixed counts make sure that the comparisons above did not just match empty lists.
        EXPECT_EQ(back->getFaults().size(), 2u);
        EXPECT_EQ(back->getAlarms().size(), 3u);
    }
}

// The alarm folder a real drive folder gets when loaded, its persona reached
// through the drive.
CAlarmFolder& alarmFolderOf(CProjectDriveFolder& drive) {
    drive.ensureAlarmFolder();
    // The second call must find the folder of the first one and add nothing.
    drive.ensureAlarmFolder();
    EXPECT_EQ(drive.getSubfolders().size(), 1u);
    auto* alarms = dynamic_cast<CAlarmFolder*>(drive.getSubfolders().at(0));
    EXPECT_NE(alarms, nullptr);
    EXPECT_EQ(alarms->getName(), "Alarms");
    return *alarms;
}

TEST_F(AlarmFolderEndToEnd, BelowARealDriveFolder) {
    const auto first = make();
    ASSERT_FALSE(first->getAlarmWordParameters().empty());
    // 5 is 1 + 4, so the entries added below are for bits 0 and 2. Both have the same time and
    // word and so make up one record in the folder.
    first->findParameter(idOf(1690))->setValue(property_name::Setup1, 5);
    const CParameterProxy& alarmWord = first->getParameterProxyById(idOf(1690));
    for (std::uint32_t bit : {0u, 2u}) {
        first->getAlarms().emplace_back(at(12, 9, 250), alarmWord, driveTime(*first, "12"), bit);
    }
    for (int version : {75, 39}) {
        SCOPED_TRACE(version);
        CProjectDriveFolder drive;
        drive.setPersona(first);
        CState state;
        alarmFolderOf(drive).getState(state, english(), version, nullptr);

        const auto again = make();
        // The drive still shows the word the log holds: collecting adds nothing.
        again->findParameter(idOf(1690))->setValue(property_name::Setup1, 5);
        CProjectDriveFolder otherDrive;
        otherDrive.setPersona(again);
        CAlarmFolder& alarms = alarmFolderOf(otherDrive);
        alarms.setState(state, english(), version, nullptr);
        // One record of the word 5.
        EXPECT_EQ(alarms.getAlarms().size(), 1u);
        EXPECT_EQ(entriesOf(again->getAlarms()), entriesOf(first->getAlarms()));
        EXPECT_TRUE(again->getWarnings().empty());
        EXPECT_TRUE(again->getFaults().empty());
        // Writing again must give the same text in the layout of records. It holds because the
        // second persona was also given word 5; with another word, collecting would add a second
        // record.
        if (version >= CAlarmFolder::RecordLayoutVersion) {
            CState written;
            alarms.getState(written, english(), version, nullptr);
            EXPECT_EQ(written.str(), state.str());
        }
    }
}

}  // namespace
