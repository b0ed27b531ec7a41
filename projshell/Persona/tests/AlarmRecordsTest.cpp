/*
 * Checks how alarm words, warnings and fault logs of a drive are defined, written to TLV records
 * and read back at different revisions, and how devices holding them load from a saved file. The
 * fixture writes a drive information file that gives alarm bits their codes and texts, and fills a
 * persona with the parameters named there. Tests build records from it, alter them where a failure
 * is wanted, and read them with a reader of a chosen revision. The drive information handler,
 * group cursor and kind registry are static state, so fixtures and tests reset them around their
 * use.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <typeinfo>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "common/ProjectFileTags.h"
#include "parameters/Attribute.h"
#include "parameters/PropertyIntValue.h"
#include "testsupport/TestSupport.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;
namespace pn = property_name;

namespace {

// Alarm words 1690 (and 1695 for option "Beta", 1696 for "Alpha"), warning
// word 1692, a fault log of code 1510, value 1511 and time 1512 at indexes 0
// to 2, optional fault parameter 1530 and the time stamp 1600.
const char* const DriveInfo = R"(<driveinfo>
  <keys><drive series="orrin 7300">o73</drive></keys>
  <drive series="o73" timestamp="1600">
    <alarms>
      <alarmword option="" parameternumber="1690">
        <english><alarm bit="2" code="12">Overvoltage</alarm></english>
      </alarmword>
      <alarmword option="beta" parameternumber="1695"/>
      <alarmword option="alpha" parameternumber="1696"/>
    </alarms>
    <warnings><warningword option="" parameternumber="1692"/></warnings>
    <faults faultcode="1510" faultvalue="1511" faulttime="1512" arraybegin="0" arrayend="2">
      <optionalfaults><parameternumber>1530</parameternumber></optionalfaults>
    </faults>
  </drive>
</driveinfo>)";

// A persona kind whose parameters the test adds; each parameter holds an
// integer in its factory value and setups 1 to 4.
class DrivePersona : public IPersona {
public:
    // The descriptor is copied into a member, so a temporary such as the result of orrin() may be
    // passed. A descriptor of another type makes the reference cast throw std::bad_cast.
    DrivePersona(std::size_t id, const IPersonaDescriptor& descriptor)
        : IPersona(id), m_descriptor(dynamic_cast<const COrrinDialogPersonaDescriptor&>(descriptor)) {}

    // Has to equal the number under which DeviceRecords registers its factory.
    int getDeviceFamily() const override { return 3; }
    const IPersonaDescriptor& getDescriptor() const override { return m_descriptor; }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool) override {}
    std::pair<int, int> getSetupRange() const override { return {1, 4}; }
    bool areParametersLoaded() const override { return true; }
    std::set<std::string> getOptions() const override { return options; }
    const std::string& getSeries() const override { return m_descriptor.getSeries(); }
    std::string getBaseDriveName() const override { return m_descriptor.getSeries(); }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    // Answers from a member that a test can change, so one persona can stand for an XML drive in
    // one call and an Orrin drive in the next.
    bool isExactly(PersonaKind kind) const override { return kind == exactKind; }

    // The parameter and its proxy are appended together, so both lists keep the same order and
    // tests may address either by position. An index of -1 stands for a parameter without index.
    std::shared_ptr<CParameter> add(int number, int index = -1, int value = 0, const std::string& unit = "V") {
        auto parameter = std::make_shared<CParameter>(1, this);
        parameter->setID(CParameterID(number, "", index));
        parameter->setUnit(unit);
        // Serves as a template that is cloned per property, so that setting one setup later leaves
        // the factory value and the other setups alone.
        const CPropertyIntValue integer(0, value, -1000000, 1000000, 0);
        parameter->addProperty(integer.clone(), pn::FactorySetup, 0, false);
        for (int setup = 1; setup <= 4; ++setup) {
            parameter->addProperty(integer.clone(), CEnumeratedString(setup), 1, true);
        }
        // The proxy does not keep its parameter alive; this list holds the owning pointer.
        m_parameters.push_back(parameter);
        m_proxies.emplace_back(parameter);
        return parameter;
    }
    // The parameters a drive of the file above has.
    void addAlarmParameters() {
        // The order fixes positions that tests use: 1690 is at 0, 1695 at 2 and 1696 at 3.
        for (int number : {1690, 1692, 1695, 1696, 1600}) {
            add(number);
        }
        // The indexed parameters follow the five above, four for one index, so 1510.0, 1511.0 and
        // 1512.0 stand at positions 5, 6 and 7.
        for (int index = 0; index <= 2; ++index) {
            for (int number : {1510, 1511, 1512, 1530}) {
                // The value tells number and index apart: 1511 at index 2 holds 10 * 2 + 1 = 21.
                // Both 1510 and 1530 end in 0, so they hold 0, 10 and 20.
                add(number, index, 10 * index + number % 10);
            }
        }
    }
    void setRoots(std::vector<GroupPtr> roots) { m_rootGroups = std::move(roots); }
    // Looks the number up among the proxies, which throws if it is not there, so the parameter has
    // to be added first.
    void setDriveTime(int number) { m_driveTimeParameter = getParameterProxyById(CParameterID(number, "", -1)); }

    COrrinDialogPersonaDescriptor m_descriptor;
    std::set<std::string> options;
    PersonaKind exactKind = PersonaKind::OrrinDialog;
};

// The drive information file is looked up by this series. Its key is written "orrin 7300" there,
// so the match cannot depend on case.
COrrinDialogPersonaDescriptor orrin() {
    COrrinDialogPersonaDescriptor d;
    d.setSeries("Orrin 7300");
    d.setVersion("3");
    return d;
}

// Hands out a new shared object on each call, so two faults made by the fixture have no value
// object in common until one is copied.
std::shared_ptr<IPropertyValue> integer(int value) {
    return std::make_shared<CPropertyIntValue>(0, value, -1000000, 1000000, 0);
}

// Without an index the id prints as the bare number, "1690"; with one it prints as "1530.0".
CParameterID idOf(int number, int index = -1) { return CParameterID(number, "", index); }

platform::SystemTime timeOf(const date_time::DateTime& time) { return time.asSystemtime(); }

// Minute, second and millisecond are set to nonzero values, so a round trip that dropped the finer
// parts of a time would show up in the comparisons.
date_time::DateTime at(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour) {
    platform::FileTime value;
    // The third field is the day of the week, not the day of the month; it is left at 0 here.
    platform::systemTimeToFileTime({year, month, 0, day, hour, 30, 15, 250}, value);
    return date_time::DateTime(value);
}

class AlarmRecords : public ::testing::Test {
protected:
    AlarmRecords() {
        // The stream is a temporary and closes at the end of this statement, so the text is
        // complete on disk before anything reads it.
        std::ofstream(here.path() / "driveinfo.xml") << DriveInfo;
        // The handler is a single instance that may still hold what an earlier test loaded; after
        // the reset it has to take the file just written.
        XmlDriveHandler::resetInstanceForTests();
        persona.addAlarmParameters();
        // Must follow addAlarmParameters, since the drive time is found among the added proxies.
        persona.setDriveTime(1600);
    }
    // The handler and the text tables outlive the fixture, so they are cleared here to keep this
    // drive's texts out of later tests.
    ~AlarmRecords() override {
        XmlDriveHandler::resetInstanceForTests();
        COrrinDialogPersonaDescriptor::resetTextTablesForTests();
    }

    const CParameterProxy& proxy(int number, int index = -1) const {
        return persona.getParameterProxyById(idOf(number, index));
    }
    // Builds the fault logged at one index. The index also goes into the second value, 300 +
    // index, so a test can tell which fault it got back: 301 means index 1.
    device::Fault fault(int index, const date_time::DateTime& time) const {
        FaultParameterProxies parameters;
        // The order is code, value, time; getParameters()[2] is therefore the fault time
        // parameter.
        parameters.assign(proxy(1510, index), proxy(1511, index), proxy(1512, index));
        // 4711 is the drive time, and the last three arguments come back as getValue(0),
        // getValue(1) and getValue(2).
        return device::Fault(time, integer(4711), L"Earth fault", parameters, integer(14), integer(300 + index),
                             integer(99));
    }
    // Bit 2 of word 1690 is the one entry the drive information file describes, which gives code
    // 12 and "Overvoltage". The text is looked up on construction, so the file must be readable at
    // that moment.
    device::AlarmWarning overvoltage(const date_time::DateTime& time) const {
        return device::AlarmWarning(time, proxy(1690), integer(5), 2);
    }
    ReaderWithDeviceInfo readerOf(std::uint32_t revision) {
        readers.push_back(emptyProjectReader(revision, handler));
        // The result refers to a reader the fixture owns. Growing the list moves only the
        // unique_ptr, so readers handed out earlier stay where they are.
        return ReaderWithDeviceInfo{7, *readers.back()};
    }

    // Declared first, so the folder exists before the constructor body writes into it and is the
    // last member to be destroyed.
    CurrentFolder here;
    testing_support::TempSettings settings;
    DrivePersona persona{1, orrin()};
    // Shared with the readers, so tests can inspect afterwards which stages and log entries a load
    // reported.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::vector<std::unique_ptr<Reader>> readers;
};

}  // namespace

TEST_F(AlarmRecords, ProxiesAreFoundByNumberAndIndex) {
    EXPECT_EQ(persona.getParameterProxyById(CParameterID(1511, "Customer", 2)).getID(), idOf(1511, 2))
        << "the customer text is not compared";
    // The indexes 0 to 2 were added, so 3 is the first one past the log. The message gives number
    // and index, joined by a dot.
    EXPECT_TRUE(throwsWith<IPersona::NoSuchParameter>([&] { persona.getParameterProxyById(idOf(1511, 3)); },
                                                      "IPersona: no such parameter - 1511.3"));
    // The same failure can be caught as std::range_error by callers that do not know the nested
    // exception type.
    EXPECT_THROW(persona.getParameterProxyById(idOf(7)), std::range_error);

    // The request names 1692 twice, out of order, and one unknown id. The result follows the
    // persona's own list, where 1690 was added before 1692.
    const auto selected = persona.selectProxies({idOf(1692), idOf(4444), idOf(1690), idOf(1692)});
    ASSERT_EQ(selected.size(), 2u) << "unknown ids are dropped, each id selects once";
    EXPECT_EQ(selected[0].getID(), idOf(1690)) << "in the order of the proxy list";
    EXPECT_EQ(selected[1].getID(), idOf(1692));
}

TEST_F(AlarmRecords, GroupWalkAndSearches) {
    using Group = device::ParameterGroup;
    // The id is what the searches below compare; -1 marks a group without one.
    const auto group = [](const std::string& name, int id) {
        return std::make_shared<Group>(name, false, id, std::vector<CParameterProxy>{}, false, false, false);
    };
    auto a = group("A", -1);
    auto a1 = group("A1", 15);
    auto a2 = group("A2", 16);
    auto a21 = group("A21", 33);
    a->setSubGroup(a1);
    a->setSubGroup(a2);
    a2->setSubGroup(a21);
    auto b = group("B", -1);
    // Shares the id 33 with A21 on purpose, so the result shows which root's tree a search
    // prefers.
    auto b1 = group("B1", 33);
    b->setSubGroup(b1);
    auto c = group("C", 40);
    persona.setRoots({a, b});

    // The cursor is static and not part of a persona, so a walk has to begin by clearing what an
    // earlier one left.
    IPersona::setGroupCursor(nullptr);
    std::vector<std::string> walk;
    // Six groups and one null: the seventh call shows how the walk reports its end.
    for (int i = 0; i < 7; ++i) {
        const auto next = persona.getNextGroup();
        walk.push_back(next ? next->getName() : "-");
    }
    // A parent comes before its children and a whole tree before the next root. After A21 the walk
    // climbs two levels to reach B.
    EXPECT_EQ(walk, (std::vector<std::string>{"A", "A1", "A2", "A21", "B", "B1", "-"}));
    EXPECT_EQ(persona.getNextGroup(), a) << "starts again";
    // The walk goes on from whatever group the cursor names, here from A1 to its sibling A2.
    IPersona::setGroupCursor(a1);
    EXPECT_EQ(persona.getNextGroup(), a2);

    EXPECT_EQ(persona.getGroupById(33), a21) << "the first root's tree first";
    EXPECT_EQ(persona.findSubGroupById(33), b1) << "the last root without id wins";
    // A1 does have id 15, but it lies under A. B is asked last and has no such group, so its empty
    // result replaces the one found earlier.
    EXPECT_EQ(persona.findGroupById(15), nullptr) << "only the first root has it: the last root answers";
    EXPECT_EQ(persona.findGroupById(33), b1);
    // C is a root with an id of its own, which the two searches below treat differently from A.
    persona.setRoots({a, c});
    EXPECT_EQ(persona.findGroupById(40), c) << "a root with the number";
    EXPECT_EQ(persona.findSubGroupById(33), a21) << "roots with an id are not searched";

    // The walk of a persona with A{A1, A2} and B.
    a2 = group("A2", 16);
    // A is built anew because its A2 must have no child this time: the walk then has to step from
    // a leaf on the second level straight to the next root.
    a = group("A", -1);
    a->setSubGroup(a1);
    a->setSubGroup(a2);
    persona.setRoots({a, group("B", -1)});
    IPersona::setGroupCursor(nullptr);
    walk.clear();
    // Four groups, the null at the end, and one call more to see the walk begin again at A.
    for (int i = 0; i < 6; ++i) {
        const auto next = persona.getNextGroup();
        walk.push_back(next ? next->getName() : "-");
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"A", "A1", "A2", "B", "-", "A"}));
    persona.setRoots({});
    // The cursor still points to a group of the former roots, so it is cleared before the empty
    // persona is asked.
    IPersona::setGroupCursor(nullptr);
    EXPECT_EQ(persona.getNextGroup(), nullptr);
}

TEST_F(AlarmRecords, AlarmDefinitionsFromTheDriveInformationFile) {
    // A persona of its own, because the options have to be set before the definitions are made. It
    // gets no drive time by hand: the call has to find 1600 through the file's timestamp
    // attribute.
    DrivePersona drive(2, orrin());
    drive.options = {"Beta", "Alpha"};
    drive.addAlarmParameters();
    // True reports that the drive time parameter was found, as the cases further down show.
    EXPECT_TRUE(IPersona::createAlarmDefinitions(drive));

    const auto ids = [](const std::vector<CParameterProxy>& proxies) {
        std::vector<std::string> texts;
        for (const auto& p : proxies) {
            texts.push_back(p.getID().toString());
        }
        return texts;
    };
    // The file spells the options in lower case and lists beta first. They still match "Beta" and
    // "Alpha", and 1696 for Alpha comes ahead of 1695 for Beta.
    EXPECT_EQ(ids(drive.getAlarmWordParameters()), (std::vector<std::string>{"1690", "1696", "1695"}))
        << "words without option first, then by option name";
    EXPECT_EQ(ids(drive.getWarningWordParameters()), (std::vector<std::string>{"1692"}));
    // The file names 1530 once; it is expanded over the index range of the fault log, 0 to 2.
    EXPECT_EQ(ids(drive.getOptionalFaultParameters()), (std::vector<std::string>{"1530.0", "1530.1", "1530.2"}));
    EXPECT_EQ(drive.getDriveTimeParameter().getID(), idOf(1600));
    // One definition per index from arraybegin to arrayend, both ends included.
    ASSERT_EQ(drive.getFaultDefinitions().size(), 3u);
    EXPECT_EQ(drive.getFaultDefinitions()[1][0].getID(), idOf(1510, 1));
    EXPECT_EQ(drive.getFaultDefinitions()[1][1].getID(), idOf(1511, 1));
    EXPECT_EQ(drive.getFaultDefinitions()[1][2].getID(), idOf(1512, 1));
    // Words without option come first, alarm and warning alike, then those with one, the drive
    // time, the optional parameters and the fault log. Within a log index the order is code, time,
    // value, unlike the definitions above, which hold code, value, time.
    EXPECT_EQ(ids(drive.getAlarmRelatedParameters()),
              (std::vector<std::string>{"1690", "1692", "1696", "1695", "1600", "1530.0", "1530.1", "1530.2", "1510.0",
                                        "1512.0", "1511.0", "1510.1", "1512.1", "1511.1", "1510.2", "1512.2",
                                        "1511.2"}));
    // Value and unit of a parameter at the indexes 0, 1 and 2, as set by addAlarmParameters: 10 *
    // index, with the default unit V.
    EXPECT_EQ(drive.getAlarmParameterTexts(), (std::vector<std::string>{"0 [V]", "10 [V]", "20 [V]"}));

    // A fault-log index the persona lacks is skipped; without drive time the
    // fault members stay empty.
    DrivePersona partial(3, orrin());
    // Numbers below 1600 get index 0, the others none, which yields 1690, 1600, 1510.0 and 1511.0.
    for (int number : {1690, 1600, 1510, 1511}) {
        partial.add(number, number < 1600 ? 0 : -1);
    }
    // The time stands at index 1 while code and value stand at index 0, so no index has all three
    // and no fault definition can be formed.
    partial.add(1512, 1);
    EXPECT_TRUE(IPersona::createAlarmDefinitions(partial));
    EXPECT_TRUE(partial.getFaultDefinitions().empty());
    EXPECT_TRUE(partial.getAlarmParameterTexts().empty());
    DrivePersona timeless(4, orrin());
    timeless.add(1690);
    // Without 1600 the call returns false, yet the alarm word it found is kept.
    EXPECT_FALSE(IPersona::createAlarmDefinitions(timeless));
    EXPECT_EQ(timeless.getAlarmWordParameters().size(), 1u);
    EXPECT_TRUE(timeless.getFaultDefinitions().empty());
}

TEST_F(AlarmRecords, FaultsAtEveryRevision) {
    // The reader's revision is lower than the 88 used for writing below; the fault is read by the
    // tag and content of its record.
    const auto reader = readerOf(80);
    const device::Fault logged = fault(1, at(2021, 3, 4, 5));
    const auto written = logged.serialize(88);
    EXPECT_EQ(written->tag(), DETAILED_FAULT_RECORD);
    const device::Fault read(*written, persona, reader);
    EXPECT_EQ(read.getLogTime(), logged.getLogTime());
    EXPECT_EQ(read.getDescription(), L"Earth fault");
    EXPECT_EQ(read.getDriveTime()->toInt(), 4711);
    EXPECT_EQ(read.getParameters()[2].getID(), idOf(1512, 1));
    EXPECT_EQ(read.getValue(1)->toInt(), 301);
    // Comparing bytes also covers the fields that are not checked one by one above.
    EXPECT_EQ(hexOf(*read.serialize(88)), hexOf(*written));

    // Revision 76 keeps only the text, and that record is not read back.
    const auto old = logged.serialize(76);
    // A single child proves that no time, value or parameter id is written besides the text.
    EXPECT_EQ(old->children().size(), 1u);
    EXPECT_EQ(old->getWString(FAULT_TEXT), L"Earth fault");
    EXPECT_TRUE(throwsWith<device::Fault::CannotDeserialize>(
        [&] { device::Fault(*old, persona, reader); },
        "Cannot deserialize fault: Fault record tag unrecognized: FAULT_RECORD"));

    // A missing log time: a fixed stand-in before revision 80.
    const device::Fault unknownTime = fault(0, date_time::DateTime::notAvailable());
    // These are the revisions that write a detailed record but cannot express a missing time.
    for (int revision : {77, 78, 79}) {
        const device::Fault back(*unknownTime.serialize(revision), persona, reader);
        // The 6 is the day of the week: 1 January 2005 was a Saturday.
        EXPECT_EQ(timeOf(back.getLogTime()), (platform::SystemTime{2005, 1, 6, 1, 0, 0, 0, 0})) << revision;
    }
    // From revision 80 on the absence itself survives the round trip.
    EXPECT_FALSE(device::Fault(*unknownTime.serialize(80), persona, reader).getLogTime().isValueAvailable());

    // Copies share their values.
    device::Fault copy = logged;
    *copy.getValue(0) = 77;
    EXPECT_EQ(logged.getValue(0)->toInt(), 77);
}

TEST_F(AlarmRecords, BadFaultRecords) {
    const auto reader = readerOf(88);
    // Takes an otherwise complete fault record and swaps in a parameter array with the given
    // elements. Setting an array under a tag the record already has replaces the old one.
    const auto withParameters = [&](const std::vector<tlv::TripletPtr>& elements) {
        auto record = fault(0, at(2021, 3, 4, 5)).serialize(88);
        auto parameters = std::make_shared<tlv::Array>(FAULT_PARAMETERS);
        for (const auto& element : elements) {
            parameters->push_back(element);
        }
        record->setArray(parameters);
        return record;
    };
    // Returns the failure's text, or "read" when the record was accepted. Another exception type
    // is not caught and so fails the test.
    const auto textOf = [&](const tlv::RecordPtr& record) -> std::string {
        try {
            device::Fault(*record, persona, reader);
        } catch (const device::Fault::CannotDeserialize& e) {
            return e.what();
        }
        return "read";
    };
    const auto ids = fault(0, at(2021, 3, 4, 5)).serialize(88)->getSubArray(FAULT_PARAMETERS);

    // A fault needs three parameter ids; with two, reading the third fails in the TLV layer, whose
    // text is wrapped in the fault's own message.
    const std::string twoIds = textOf(withParameters({ids->at(0), ids->at(1)}));
    EXPECT_TRUE(twoIds.starts_with("Cannot deserialize fault: TLV error 4 '")) << twoIds;
    // Elements of an array share their tag.
    const auto text = [] { return std::make_shared<tlv::WString>(DEVICE_ADDRESS, L"1512"); };
    EXPECT_EQ(textOf(withParameters({text(), text(), text()})),
              "Cannot deserialize fault: Cannot deserialize fault parameter: Fault parameter ID record is not a record.");
    // The id record itself is well formed; it is the persona that has no 1512 at index 7.
    EXPECT_EQ(textOf(withParameters({ids->at(0), ids->at(1), idOf(1512, 7).serialize()})),
              "Cannot deserialize fault: IPersona: no such parameter - 1512.7");
    // Rebuilding the array with the three proper ids is accepted, so the failures above come from
    // the elements and not from the swapping.
    EXPECT_EQ(textOf(withParameters({ids->at(0), ids->at(1), ids->at(2)})), "read");

    auto noText = fault(0, at(2021, 3, 4, 5)).serialize(88);
    // Copies the children one by one except the description, so the tag and the rest stay as a
    // real record has them.
    auto stripped = std::make_shared<tlv::Record>(DETAILED_FAULT_RECORD);
    for (const auto& child : noText->children()) {
        if (child->tag() != FAULT_DESCRIPTION) {
            stripped->setTriplet(child);
        }
    }
    EXPECT_TRUE(textOf(stripped).starts_with("Cannot deserialize fault: TLV error 4 '"));

    // The record used here is noText, which is complete; only the persona is lacking. It has
    // 1510.0 but neither the other two log parameters nor a drive time parameter.
    DrivePersona timeless(9, orrin());
    timeless.add(1510, 0);
    EXPECT_TRUE(throwsWith<device::Fault::CannotDeserialize>(
        [&] { device::Fault(*noText, timeless, reader); }, "Cannot deserialize fault: No parameter, no Attributes."));
}

TEST_F(AlarmRecords, AlarmsAndWarningsAtEveryRevision) {
    const device::AlarmWarning alarm = overvoltage(at(2022, 6, 7, 8));
    // Neither code nor text was passed in: both come from the file's entry for bit 2 of word 1690.
    EXPECT_EQ(alarm.getCode(), 12u);
    EXPECT_EQ(alarm.getDescription(), L"Overvoltage");

    // The same object can be written as an alarm or as a warning; the tag set passed in decides
    // which. At revision 76 code and text are joined into one string.
    const auto old = alarm.serialize(76, device::alarmTags());
    EXPECT_EQ(old->tag(), ALARM_RECORD);
    EXPECT_EQ(old->getWString(ALARM_TEXT), L"12:Overvoltage");
    EXPECT_EQ(alarm.serialize(76, device::warningTags())->getWString(WARNING_TEXT), L"12:Overvoltage");

    const auto reader = readerOf(88);
    // Like the old fault record, this one is refused on its tag, before its content matters.
    EXPECT_TRUE(throwsWith<device::AlarmWarning::CannotDeserialize>(
        [&] { device::AlarmWarning(*old, persona, reader); },
        "Cannot deserialize alarm/warning: Invalid alarm/warning record tag ALARM_RECORD"));

    // Revision 77 separates code and text but still uses different tags for alarms and warnings,
    // with an unsigned code.
    const auto warning77 = alarm.serialize(77, device::warningTags());
    EXPECT_EQ(warning77->tag(), DETAILED_WARNING_RECORD);
    EXPECT_EQ(warning77->getUnsigned32(WARNING_CODE), 12u);
    EXPECT_EQ(warning77->getWString(WARNING_DESCRIPTION), L"Overvoltage");
    EXPECT_EQ(alarm.serialize(77, device::alarmTags())->getUnsigned32(ALARM_CODE), 12u);
    // From revision 78 both kinds share one set of tags and the code is signed, so the tag set
    // passed in no longer shows in the record.
    for (const auto* tags : {&device::alarmTags(), &device::warningTags()}) {
        const auto record = alarm.serialize(78, *tags);
        // The number is compared because it is what a saved file contains; renaming the constant
        // is harmless, renumbering it is not.
        EXPECT_EQ(record->tag().value(), 0x020000bau);
        EXPECT_EQ(record->getSigned32(ALARM_WARNING_CODE), 12);
        EXPECT_EQ(record->getWString(ALARM_WARNING_DESCRIPTION), L"Overvoltage");
    }
    // Covers both layouts, the separate one of 77 and the common one of 78 and 88. The reading
    // constructor is not told which it gets and has to go by the tag.
    for (const auto& record : {warning77, alarm.serialize(77, device::alarmTags()),
                               alarm.serialize(78, device::warningTags()), alarm.serialize(88, device::alarmTags())}) {
        const device::AlarmWarning back(*record, persona, reader);
        EXPECT_EQ(back.getCode(), 12u);
        EXPECT_EQ(back.getDescription(), L"Overvoltage");
        EXPECT_EQ(back.getParameter().getID(), idOf(1690));
        EXPECT_EQ(back.getLogTime(), alarm.getLogTime());
        EXPECT_EQ(back.getDriveTime()->toInt(), 5);
    }

    // Both descriptions: the alarm's own wins.
    auto both = alarm.serialize(77, device::alarmTags());
    // Adds the common description to a revision 77 record, which then carries one under either
    // tag.
    both->setWString(ALARM_WARNING_DESCRIPTION, L"Other");
    EXPECT_EQ(device::AlarmWarning(*both, persona, reader).getDescription(), L"Overvoltage");

    const device::AlarmWarning unknownTime = overvoltage(date_time::DateTime::notAvailable());
    // Alarms follow the same rule as faults: 79 still writes the fixed time and 80 keeps it
    // missing.
    EXPECT_EQ(timeOf(device::AlarmWarning(*unknownTime.serialize(79, device::alarmTags()), persona, reader)
                         .getLogTime()),
              (platform::SystemTime{2005, 1, 6, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(device::AlarmWarning(*unknownTime.serialize(80, device::alarmTags()), persona, reader)
                     .getLogTime()
                     .isValueAvailable());
}

TEST_F(AlarmRecords, AlarmsFromValuesAreChecked) {
    // No text is looked up for a refused entry: no drive information file.
    XmlDriveHandler::resetInstanceForTests();
    // With the handler reset and the file gone, a text lookup would fail with its own error.
    // Getting the messages below shows that the arguments are checked before it.
    std::filesystem::remove(here.path() / "driveinfo.xml");
    EXPECT_TRUE(throwsWith<std::invalid_argument>(
        [&] { device::AlarmWarning(at(2022, 1, 1, 1), proxy(1690), nullptr, 2); },
        "Assumption failed: driveTime != NULL"));
    // The parameter's only owner is the temporary pointer, so it is gone after this statement and
    // the proxy has expired.
    CParameterProxy gone(std::make_shared<CParameter>(&persona));
    EXPECT_TRUE(throwsWith<std::invalid_argument>(
        [&] { device::AlarmWarning(at(2022, 1, 1, 1), gone, integer(1), 2); },
        "Assumption failed: !paramProxy.getParameter().expired()"));
    // These arguments pass both checks, so this is the case that reaches the lookup and meets the
    // deleted file.
    EXPECT_THROW(device::AlarmWarning(at(2022, 1, 1, 1), proxy(1690), integer(1), 2), std::runtime_error)
        << "the text lookup's failure passes out";
}

TEST_F(AlarmRecords, AlarmRecordOfTheDevice) {
    // Word and bit are the same for alarm and warning, and only the hour differs, as the lists and
    // not the contents matter here.
    persona.getAlarms().push_back(overvoltage(at(2022, 6, 7, 8)));
    persona.getWarnings().push_back(overvoltage(at(2022, 6, 7, 9)));
    persona.getFaults().push_back(fault(0, at(2021, 3, 4, 5)));
    persona.getFaults().push_back(fault(1, at(2021, 3, 4, 6)));

    // A bad entry is skipped, the following ones read.
    auto record = persona.serializeAlarms(88);
    auto faults = std::make_shared<tlv::Array>(FAULTS_ARRAY);
    auto noDescription = std::make_shared<tlv::Record>(DETAILED_FAULT_RECORD);
    const auto complete = fault(2, at(2021, 1, 1, 1)).serialize(88);
    for (const auto& child : complete->children()) {
        if (child->tag() != FAULT_DESCRIPTION) {
            noDescription->setTriplet(child);
        }
    }
    // The bad entry goes first, so a reader that stopped at the first failure would return no
    // faults at all.
    faults->push_back(noDescription);
    for (std::uint32_t i = 0; i < 2; ++i) {
        faults->push_back(record->getSubArray(FAULTS_ARRAY)->at(i));
    }
    record->setArray(faults);
    // The persona reads into lists that are already filled. The counts below match only if reading
    // replaces the old entries: appending would give two alarms.
    persona.deserializeAlarms(record, readerOf(88));
    EXPECT_EQ(persona.getAlarms().size(), 1u);
    EXPECT_EQ(persona.getWarnings().size(), 1u);
    ASSERT_EQ(persona.getFaults().size(), 2u);
    // The value 300 + index identifies the second fault as the one logged at index 1, so the order
    // has been kept.
    EXPECT_EQ(persona.getFaults()[1].getValue(1)->toInt(), 301);
    // Elements that are no records are passed over.
    auto texts = std::make_shared<tlv::Array>(ALARMS_ARRAY);
    texts->push_back(std::make_shared<tlv::WString>(ALARM_TEXT, L"12:Overvoltage"));
    record->setArray(texts);
    persona.deserializeAlarms(record, readerOf(88));
    // The alarm read before is gone although no element could be used, since the list is emptied
    // first. The faults in the same record are still read.
    EXPECT_TRUE(persona.getAlarms().empty());
    EXPECT_EQ(persona.getFaults().size(), 2u);

    // At revision 76 the lists end empty.
    persona.deserializeAlarms(record, readerOf(76));
    EXPECT_TRUE(persona.getAlarms().empty());
    EXPECT_TRUE(persona.getFaults().empty());

    // An XML drive's older readers get no fault logged at index -1 or 0.
    persona.getFaults().push_back(fault(0, at(2021, 3, 4, 5)));
    persona.getFaults().push_back(fault(1, at(2021, 3, 4, 6)));
    // The kind is asked while writing, so changing it on the same persona is enough to switch the
    // rule on.
    persona.exactKind = PersonaKind::Xml;
    // Of the two faults the one at index 0 is left out and the one at index 1 stays. Revision 84
    // writes both.
    EXPECT_EQ(persona.serializeAlarms(83)->getSubArray(FAULTS_ARRAY)->size(), 1u);
    EXPECT_EQ(persona.serializeAlarms(84)->getSubArray(FAULTS_ARRAY)->size(), 2u);
    persona.exactKind = PersonaKind::OrrinDialog;
    // The same revision with another kind keeps both faults, so the rule depends on kind and
    // revision together.
    EXPECT_EQ(persona.serializeAlarms(83)->getSubArray(FAULTS_ARRAY)->size(), 2u);
}

// Loading through the registry, with a kind that builds the same parameters.
class DeviceRecords : public AlarmRecords {
protected:
    // Loading creates its personas through this factory. It has to add the parameters and the
    // drive time itself, since reading alarms and faults looks both up in the new persona.
    DeviceRecords() {
        IPersona::registerKind(3, [](std::size_t id, const IPersonaDescriptor& d) -> PersonaPtr {
            auto drive = std::make_shared<DrivePersona>(id, d);
            drive->addAlarmParameters();
            drive->setDriveTime(1600);
            return drive;
        });
    }
    // Runs before the base destructor. The registry and the loaded personas are static, so both
    // are cleared to keep this kind out of later tests.
    ~DeviceRecords() override {
        IPersona::releaseUnclaimed();
        IPersona::unregisterKind(3);
    }

    // Goes through a real file, so writing and opening are part of what the device tests cover.
    // The name is fixed: a second call overwrites the first file.
    std::unique_ptr<Reader> fileWith(const tlv::RecordPtr& device, std::uint32_t revision) {
        Writer writer(revision, nullptr);
        writer.insertDevice(device, 1000);
        const auto file = here.path() / "devices.tsl";
        writer.save(file.wstring());
        return std::make_unique<Reader>(file.wstring(), handler);
    }
};

TEST_F(DeviceRecords, WrittenDevicesReadBackEqual) {
    for (int revision : {76, 80, 88}) {
        DrivePersona drive(1, orrin());
        drive.addAlarmParameters();
        drive.setDriveTime(1600);
        drive.setAddress("3");
        drive.setBusName("Bus");
        drive.getParameters()[2]->setValue(pn::Setup2, 42);
        FaultParameterProxies parameters;
        const auto& all = drive.getProxies();
        // Positions 5, 6 and 7 are 1510.0, 1511.0 and 1512.0; position 0, used for the alarms
        // below, is word 1690.
        parameters.assign(all[5], all[6], all[7]);
        drive.getFaults().emplace_back(at(2021, 3, 4, 5), integer(1), L"Earth fault", parameters, integer(2),
                                       integer(3), integer(4));
        drive.getAlarms().emplace_back(at(2022, 6, 7, 8), all[0], integer(5), 2);
        drive.getWarnings().emplace_back(at(2022, 6, 7, 9), all[0], integer(6), 2);
        const auto record = drive.serialize(revision);
        // A save takes the parameters' records as bytes: the same bytes.
        EXPECT_EQ(hexOf(*drive.serializeToSave(revision)), hexOf(*record)) << revision;

        auto reader = fileWith(record, static_cast<std::uint32_t>(revision));
        // Taken right before loading, so the one device in the file gets the id that follows, n +
        // 1.
        const std::size_t n = IPersona::nextDeviceId();
        IPersona::deserializeAllDevices(*reader);
        const PersonaPtr read = IPersona::getPersonaByID(n + 1);
        EXPECT_EQ(read->getParameters()[2]->findPropertyValue(pn::Setup2)->toInt(), 42) << revision;
        // Revision 76 stores only the text of a fault, too little to build one from.
        EXPECT_EQ(read->getFaults().size(), revision == 76 ? 0u : 1u);
        EXPECT_EQ(read->getAlarms().size(), revision == 76 ? 0u : 1u);
        if (revision == 76) {
            // Revision 76 keeps the lists empty; written again it loses only them.
            drive.getFaults().clear();
            drive.getAlarms().clear();
            drive.getWarnings().clear();
        }
        // Writing the loaded persona again compares what the single checks above leave out, such
        // as address, bus name and the other parameters.
        EXPECT_EQ(hexOf(*read->serialize(revision)), hexOf(*drive.serialize(revision))) << revision;
    }
}

// A parameter that cannot be written fails a save as its record fails.
TEST_F(DeviceRecords, AParameterThatCannotBeWrittenFailsAsItsRecord) {
    DrivePersona drive(1, orrin());
    drive.addAlarmParameters();
    // Setup 7 is a name the parameter has no property for.
    drive.getParameters()[2]->setLastSetup(7);
    // Joins the exception's dynamic type and its text, so one string comparison covers both.
    const auto failure = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::exception& e) {
            return typeid(e).name() + std::string(": ") + e.what();
        }
        return "no exception";
    };
    const std::string built = failure([&] { drive.serialize(88); });
    // Without this check the test would also pass if neither way of writing failed, since both
    // would return the same words.
    EXPECT_NE(built, "no exception");
    EXPECT_EQ(failure([&] { drive.serializeToSave(88); }), built);
}

TEST_F(DeviceRecords, AParameterWithoutValueKeepsItsDefault) {
    DrivePersona drive(1, orrin());
    drive.addAlarmParameters();
    // Position 3 is 1696. The 42 differs from the 0 a newly built parameter has, so the later
    // check can tell a kept default from a stored value.
    drive.getParameters()[3]->setValue(pn::Setup1, 42);
    auto record = drive.serialize(88);
    // The element of 1696 loses the value of its first setup.
    auto parameters = std::make_shared<tlv::Array>(PARAMETER_ARRAY);
    const auto original = record->getSubArray(PARAMETER_ARRAY);
    for (std::uint32_t i = 0; i < original->size(); ++i) {
        auto element = std::dynamic_pointer_cast<tlv::Record>(original->at(i));
        // The array follows the persona's parameter list, so element 3 belongs to position 3
        // there.
        if (i == 3) {
            auto setups = std::make_shared<tlv::Array>(SETUP_ARRAY);
            const auto old = element->getSubArray(SETUP_ARRAY);
            for (std::uint32_t k = 0; k < old->size(); ++k) {
                auto setup = std::make_shared<tlv::Record>(SETUP_RECORD);
                // Setup numbers count from 1 while the array counts from 0.
                setup->setSigned32(SETUP_NUMBER, static_cast<std::int32_t>(k + 1));
                // Only the first setup loses its value record; its number is still written, so the
                // entry exists but says nothing about the value.
                if (k > 0) {
                    // The getter returns a pointer to const and the setter wants a mutable one.
                    // The value record is shared with the old setup, not copied.
                    setup->setSubRecord(std::const_pointer_cast<tlv::Record>(
                        old->getRecord(k)->getSubRecord(PARAMETER_VALUE_RECORD)));
                }
                setups->push_back(setup);
            }
            // The element is the very record held by the device, so this changes it in place.
            element->setArray(setups);
        }
        parameters->push_back(element);
    }
    record->setArray(parameters);
    // The elements may stand in any order.
    auto reversed = std::make_shared<tlv::Array>(PARAMETER_ARRAY);
    // The test decrements after comparing, so the unsigned index runs from size - 1 down to 0, and
    // an empty array is not entered.
    for (std::uint32_t i = parameters->size(); i-- > 0;) {
        reversed->push_back(parameters->at(i));
    }
    record->setArray(reversed);

    auto reader = fileWith(record, 88);
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(*reader);
    const PersonaPtr read = IPersona::getPersonaByID(n + 1);
    // The factory builds 1696 with 0. Reading the remaining setups must not turn the absent first
    // one into the 42 that was removed.
    EXPECT_EQ(read->getParameters()[3]->findPropertyValue(pn::Setup1)->toInt(), 0);
    bool reverted = false;
    for (const auto& [stage, value] : handler->stages) {
        reverted = reverted || (stage == Stage::ParameterReverted && value == 0);
    }
    EXPECT_TRUE(reverted);
    // Pins the enumerator's number: inserting another one ahead of it would shift the value and
    // fail here.
    EXPECT_EQ(static_cast<int>(Stage::ParameterReverted), 35);
    // Looks for the first entry of this event, since the load may log others before it.
    const auto event = std::find_if(handler->entries.begin(), handler->entries.end(),
                                    [](const LogEntry& e) { return e.event == Event::ParameterValueInvalid; });
    ASSERT_NE(event, handler->entries.end());
    EXPECT_EQ(static_cast<int>(event->event), 43);
    // The entry names the device by its id and the parameter by its number, enough to find the
    // affected value.
    EXPECT_EQ(event->number, n + 1);
    EXPECT_EQ(event->secondNumber, 1696u);
    EXPECT_EQ(event->thirdNumber, 0u);
}
