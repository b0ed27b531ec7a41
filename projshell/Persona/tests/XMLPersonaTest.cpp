/*
 * Loads XML drives from scripted test servers and checks what comes out: parameters, groups, alarm
 * words, texts and the project file round trip. Loading happens while the persona is constructed,
 * so a test changes the server spec or the alarms file first and then calls make or loadFailure.
 * Drives of the rating form take their alarm words, time stamp and fault log from an alarms file;
 * the soft starter asks the server instead. Tests that use the persona factory register the kind
 * themselves and unregister it at the end, because the registration is shared by all tests.
 */
#include <gtest/gtest.h>

#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyValue.h"
#include "platform/FileTime.h"
#include "platform/Profile.h"
#include "projshell/Persona/XMLPersona.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"

using namespace xmldrivetest;
using namespace projectfile;
using personatest::throwsWith;
using pdll::Variant;
using pdll::testserver::Fault;
using pdll::testserver::ParameterSpec;
using pdll::testserver::ScopedServer;
namespace op = pdll::testserver::op;

namespace {

// The numbers and indexes of handles, in order; "gone" for an expired one.
std::vector<std::string> idsOf(const std::vector<CParameterProxy>& proxies) {
    std::vector<std::string> ids;
    for (const auto& proxy : proxies) {
        const auto parameter = proxy.getParameterRef().lock();
        ids.push_back(parameter ? parameter->getID().toString() : "gone");
    }
    return ids;
}

// Takes the parameters themselves rather than handles. The pointers are used unchecked, so a null
// one must not be passed in.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<CParameter>>& parameters) {
    std::vector<std::string> ids;
    for (const auto& parameter : parameters) {
        ids.push_back(parameter->getID().toString());
    }
    return ids;
}

// Both built-in servers, with a drive whose alarm, warning, time-stamp and
// fault parameters the alarms file of the fixture names.
class XmlPersona : public DriveTables {
protected:
    XmlPersona() : kx64(Kx64ServerProgId), rtv600(Rtv600ServerProgId) {
        // Both servers get the same metaparameters, setups and groups. Only the first gets
        // parameters here; the soft starter test adds its own to the second.
        for (ScopedServer* server : {&kx64, &rtv600}) {
            auto& spec = server->spec();
            // Each value is a key and a number joined by a semicolon. APP_SETUP_LINK_PNO must stay
            // last, since DrivesThatCannotLoad removes it with pop_back to get a missing key.
            spec.applicationValues = {Variant::bstr("APP_ARRAAY_START_INDEX;1"), Variant::bstr("APP_EDIT_SETUP_PNO;5"),
                                      Variant::bstr("APP_SETUP_COPY_PNO;6"), Variant::bstr("APP_SETUP_LINK_PNO;7")};
            spec.allowedSetups = {Variant::i4(1), Variant::i4(2)};
            spec.setupRange = {Variant::i4(1), Variant::i4(2)};
            // The numbers are deliberately not ascending, and the group of 4000 names a parameter
            // that no server has. The groups test expects the first to be sorted and the second to
            // disappear.
            spec.groups.emplace_back().numbers = {Variant::i4(1690), Variant::i4(1692), Variant::i4(1691)};
            spec.groups.emplace_back().numbers = {Variant::i4(4000)};
            spec.groups.emplace_back().numbers = {Variant::i4(1234)};
            spec.groups.emplace_back().numbers = {Variant::i4(100)};
            for (std::size_t i = 0; i < spec.groups.size(); ++i) {
                // Ids count from 1 in listing order, so the group of 1690 has id 1 and the group
                // of 100 has id 4. The persona later sorts them the other way round.
                spec.groups[i].id = static_cast<int>(i) + 1;
                spec.groups[i].names[0] = Variant::bstr("Group " + std::to_string(i + 1));
                spec.groups[i].helps[0] = Variant::bstr("");
            }
        }
        auto& spec = kx64.spec();
        // The order of these calls matters beyond the expected server order: tests erase by
        // position, 1234 at index 5 and 1520 at index 6. A parameter inserted before them would
        // make those tests erase the wrong one.
        add(spec, 1692);
        add(spec, 1690);
        add(spec, 1691).set(op::IsArray, 1).set(op::ArraySize, 3);
        // Number 0 and the unavailable 200 are there to be skipped. Of the eight server parameters
        // six remain, and the two arrays of three elements turn these into ten drive parameters.
        add(spec, 0);
        add(spec, 200).set(op::Available, 0);
        add(spec, 1234);
        add(spec, 1520).set(op::IsArray, 1).set(op::ArraySize, 3);
        add(spec, 100).help = Variant::bstr("Help of 100");
        // The server places 1520 nowhere: it comes last.
        spec.numberList = {Variant::i4(100), Variant::i4(1234), Variant::i4(1690), Variant::i4(1691),
                           Variant::i4(1692), Variant::i4(200)};
    }

    static ParameterSpec& add(pdll::testserver::ServerSpec& spec, int number) {
        return xmldrivetest::addIntegerParameter(spec, number);
    }

    // Constructs the drive directly, without the factory, so no kind has to be registered. Each
    // call loads anew from the current server spec, and an exception from loading reaches the
    // caller.
    static std::shared_ptr<CXMLPersona> make(const std::vector<std::string>& tokens = ratingTokens()) {
        return std::make_shared<CXMLPersona>(X(tokens), 7001);
    }

    // The soft starter of the model-name form.
    static std::vector<std::string> softStarterTokens() {
        std::vector<std::string> t(X::TokenCount);
        t[X::D] = "RTV600";
        t[X::R] = "01.00";
        t[X::F] = "2";
        t[X::M] = "RTV 38";
        t[X::B] = "RTV600";
        return t;
    }

    // Returns the message of the exception thrown while loading, or "<loaded>" if there was none,
    // so that success and each failure can be compared as text. The drive itself is discarded at
    // once.
    std::string loadFailure(const std::vector<std::string>& tokens = ratingTokens()) {
        try {
            make(tokens);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<loaded>";
    }

    // As fixture members the servers outlive the personas that are local to a test body.
    ScopedServer kx64;
    ScopedServer rtv600;
};

}  // namespace

TEST_F(XmlPersona, ParametersComeFromTheServer) {
    const auto persona = make();
    EXPECT_EQ(persona->getDeviceFamily(), 2);
    EXPECT_TRUE(persona->isExactly(PersonaKind::Xml));
    EXPECT_EQ(persona->getSetupRange(), std::make_pair(1, 2));
    EXPECT_EQ(persona->getFirstSetup(), 1);
    EXPECT_EQ(persona->getLastSetup(), 2);
    EXPECT_EQ(persona->getEditSetupParameterNumber(), 5);
    EXPECT_EQ(persona->getSetupCopyParameterNumber(), 6);
    EXPECT_EQ(persona->getSetupLinkParameterNumber(), 7);
    EXPECT_EQ(persona->getArrayStartIndex(), 1);

    // Arrays give one parameter per index over one server parameter; number 0
    // and unavailable parameters are left out. The list is in the server's
    // number order, unplaced numbers last; the handles by number and index.
    EXPECT_EQ(idsOf(persona->getParameters()),
              (std::vector<std::string>{"100", "1234", "1690", "1691.1", "1691.2", "1691.3", "1692", "1520.1",
                                        "1520.2", "1520.3"}));
    EXPECT_EQ(idsOf(persona->getProxies()),
              (std::vector<std::string>{"100", "1234", "1520.1", "1520.2", "1520.3", "1690", "1691.1", "1691.2",
                                        "1691.3", "1692"}));
    std::vector<int> serverNumbers;
    for (const auto& server : persona->getServerParameters()) {
        serverNumbers.push_back(server->getNumber());
    }
    // The server parameters keep the order in which the server lists them, not that of the number
    // list, and an array appears once however many elements it has.
    EXPECT_EQ(serverNumbers, (std::vector<int>{1692, 1690, 1691, 1234, 1520, 100}));
    // Positions 3 and 5 are 1691.1 and 1691.3, two elements of one array, so both must point to
    // the same server object.
    EXPECT_EQ(persona->getParameters()[3]->getServerParameter(), persona->getParameters()[5]->getServerParameter());

    EXPECT_EQ(persona->getDescription("100", std::locale()), "Help of 100");
    EXPECT_EQ(persona->getDescription("4711", std::locale()), "");

    // A fresh list that nothing registers.
    std::vector<std::shared_ptr<CParameter>> fresh;
    EXPECT_TRUE(persona->getLanguageParameters(fresh, std::locale()));
    EXPECT_EQ(fresh.size(), 10u);
    // The objects must be new ones, not those of the persona. The counts of handles and server
    // parameters stay at 10 and 6, so the call leaves the persona's own lists alone.
    EXPECT_NE(fresh[0], persona->getParameters()[0]);
    EXPECT_EQ(persona->getProxies().size(), 10u);
    EXPECT_EQ(persona->getServerParameters().size(), 6u);
}

TEST_F(XmlPersona, GroupsOfTheServerUnderAllParameters) {
    const auto persona = make();
    ASSERT_EQ(persona->getRootGroups().size(), 1u);
    const auto& all = *persona->getRootGroups()[0];
    EXPECT_EQ(all.getName(), "All Parameters");
    EXPECT_EQ(all.getId(), -1);
    EXPECT_TRUE(all.isAllParameters());
    EXPECT_EQ(idsOf(all.getParameters()), idsOf(persona->getProxies()));
    // By the hundreds of their first parameter; the group of parameter 4000,
    // which the drive lacks, is dropped.
    std::vector<std::pair<int, int>> groups;
    for (const auto& group : all.getSubGroups()) {
        groups.emplace_back(group->getId(), group->getGroupNumber());
    }
    // The pairs are group id and group number. Parameter 100 gives 100 / 100 = 1, 1234 gives 12
    // and 1690 gives 16, so the groups come out as 4, 3, 1. The number also appears in the name,
    // as in "1-** Group 4".
    EXPECT_EQ(groups, (std::vector<std::pair<int, int>>{{4, 1}, {3, 12}, {1, 16}}));
    EXPECT_EQ(all.getSubGroups()[0]->getName(), "1-** Group 4");
    EXPECT_EQ(idsOf(all.getSubGroups()[2]->getParameters()),
              (std::vector<std::string>{"1690", "1691.1", "1691.2", "1691.3", "1692"}));
}

TEST_F(XmlPersona, AlarmParametersFromTheAlarmsFile) {
    const auto persona = make();
    ASSERT_TRUE(persona->getAlarmsDocument());
    EXPECT_EQ(idsOf(persona->getAlarmWordParameters()), (std::vector<std::string>{"1690", "1691.2"}));
    EXPECT_EQ(idsOf(persona->getWarningWordParameters()), (std::vector<std::string>{"1692"}));
    EXPECT_EQ(idsOf({persona->getDriveTimeParameter()}), (std::vector<std::string>{"1234"}));
    ASSERT_EQ(persona->getFaultDefinitions().size(), 3u);
    // The fault log 1520 has three elements, and each gives one definition. All three slots of a
    // definition refer to the same element, so the second one is 1520.2 three times.
    for (int b = 0; b < 3; ++b) {
        const auto& entry = persona->getFaultDefinitions()[b];
        const std::string id = "1520." + std::to_string(b + 1);
        EXPECT_EQ(idsOf({entry[0], entry[1], entry[2]}), (std::vector<std::string>{id, id, id}));
    }
    // The order is alarm words, drive time, warning words, then the slots of each fault
    // definition. Repeated parameters are kept: 2 + 1 + 1 + 9 = 13 entries.
    EXPECT_EQ(idsOf(persona->getAlarmRelatedParameters()),
              (std::vector<std::string>{"1690", "1691.2", "1234", "1692", "1520.1", "1520.1", "1520.1", "1520.2",
                                        "1520.2", "1520.2", "1520.3", "1520.3", "1520.3"}));

    // A second drive of the same alarms file shares the loaded document.
    EXPECT_EQ(make()->getAlarmsDocument(), persona->getAlarmsDocument());

    // Without the fault log the drive still loads.
    kx64.spec().parameters.erase(kx64.spec().parameters.begin() + 6);
    EXPECT_TRUE(make()->getFaultDefinitions().empty());
}

TEST_F(XmlPersona, DrivesThatCannotLoad) {
    EXPECT_EQ(loadFailure(), "<loaded>");
    // Drives share a loaded alarms document, so writing the file is not enough: without the reset,
    // a document loaded earlier could be used in place of the new text.
    const auto withAlarms = [&](const std::string& xml) {
        writeFile(tables.path() / "KX404_Alarms.xml", xml);
        resetAlarmsDocumentsForTests();
    };

    // No warning words.
    withAlarms(R"(<Root><timestamp parameternumber="1234"/><faults parameternumber="1520"/>
        <alarms><alarmword parameternumber="1690"/></alarms></Root>)");
    EXPECT_EQ(loadFailure(), "Failed to load alarm parameters");
    // Alarm words the drive does not have.
    withAlarms(R"(<Root><timestamp parameternumber="1234"/><faults parameternumber="1520"/>
        <alarms><alarmword parameternumber="4000"/></alarms>
        <warnings><warningword parameternumber="1692"/></warnings></Root>)");
    EXPECT_EQ(loadFailure(), "Failed to load alarm parameters");
    // No alarms file at all.
    EXPECT_EQ(loadFailure(ratingTokens("KX-404", "01.33")), "Failed to load alarm parameters");

    // The time stamp must be a parameter of the drive.
    withAlarms(AlarmsXml);
    // Index 5 is parameter 1234, which the alarms file still names as its time stamp. This case
    // throws a type of its own, so it is checked with throwsWith and not just by its message.
    kx64.spec().parameters.erase(kx64.spec().parameters.begin() + 5);
    EXPECT_TRUE(throwsWith<DriveSupportBrokenException>(
        [&] { make(); }, "corrupted drive support: timestamp parameter 1234 not defined"));
    // Adding the parameter back proves that its absence was the only cause. It now stands at the
    // end, so positions after it have shifted.
    add(kx64.spec(), 1234);
    EXPECT_EQ(loadFailure(), "<loaded>");

    // Server failures.
    kx64.spec().faults[op::Groups] = Fault::fail();
    EXPECT_EQ(loadFailure(), "Failed to create enumerator at CXML::createGroups( int language )");
    kx64.spec().applicationValues.pop_back();
    EXPECT_EQ(loadFailure(), "No Kind Of Metaparameter Key");
    kx64.spec().parameters.clear();
    // The key removed above is put back, so that the empty parameter list is the new cause and not
    // the missing key.
    kx64.spec().applicationValues.push_back(Variant::bstr("APP_SETUP_LINK_PNO;7"));
    EXPECT_EQ(loadFailure(), "Failed to create all parameters");
    kx64.spec().faults[op::SelectDrive] = Fault::fail();
    EXPECT_EQ(loadFailure(), "Dll initialization failed.");
}

TEST_F(XmlPersona, TextsOfTheRatingForm) {
    const auto persona = make();
    const CParameterID word(1690, "", -1);
    // The last argument has no influence for this form: the text comes from the alarms file in the
    // application language. The first member of the result is 0 whether or not a text is found.
    EXPECT_EQ(persona->getAlarmText(word, 5, L"ignored"), std::make_pair(0, std::wstring(L"Motor too hot")));
    EXPECT_EQ(persona->getAlarmText(word, 37, L""), std::make_pair(0, std::wstring(L"Motor too hot")))
        << "bit modulo 32";
    EXPECT_EQ(persona->getAlarmText(word, 6, L""), std::make_pair(0, std::wstring()));
    EXPECT_EQ(persona->getFaultText(3), L"Overcurrent");
    EXPECT_EQ(persona->getFaultText(8), L"");

    // In the application language, english where it has no text.
    writeFile(platform::profile::userProfileFile(), "[Language]\nApplication Language=Deutsch\n");
    EXPECT_EQ(persona->getFaultText(3), L"Überstrom");
    // Code 7 has no German text, which makes it the case for the English fallback.
    EXPECT_EQ(persona->getFaultText(7), L"Earth fault");
    EXPECT_EQ(persona->getAlarmText(word, 0, L"English"), std::make_pair(0, std::wstring(L"Netzausfall")));

    // Code 0 does not touch the alarms file.
    std::filesystem::remove(tables.path() / "KX404_Alarms.xml");
    EXPECT_EQ(persona->getFaultText(0), L"");
}

TEST_F(XmlPersona, SoftStarter) {
    auto& spec = rtv600.spec();
    add(spec, 1692);
    add(spec, 50010);
    add(spec, 300);
    add(spec, 1690);
    // The number list puts 50010 before 1690. The expected parameter order is ascending all the
    // same, so the list has no effect for this drive.
    spec.numberList = {Variant::i4(50010), Variant::i4(1690)};
    // Property 0 names the alarm word and property 1 the warning word. One is given as text and
    // the other as an integer, and both forms must be understood.
    spec.stateProperties = {{0, Variant::bstr("1690")}, {1, Variant::i4(1692)}};

    const auto persona = make(softStarterTokens());
    EXPECT_FALSE(persona->getAlarmsDocument()) << "no alarms file is used";
    // RTV600 drives order by number.
    EXPECT_EQ(idsOf(persona->getParameters()), (std::vector<std::string>{"300", "1690", "1692", "50010"}));
    // 1690 comes from the property, while 50010 is the fixed alarm word, which is added after it.
    EXPECT_EQ(idsOf(persona->getAlarmWordParameters()), (std::vector<std::string>{"1690", "50010"}));
    EXPECT_EQ(idsOf(persona->getWarningWordParameters()), (std::vector<std::string>{"1692"}));
    EXPECT_EQ(idsOf(persona->getAlarmRelatedParameters()), (std::vector<std::string>{"1690", "50010", "1692"}));

    // The drive time is a parameter of its own, outside the list.
    const auto time = persona->getDriveTimeParameter().getParameterRef().lock();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->getID().toString(), "500000");
    EXPECT_EQ(time->getDataType(), 52u);
    // The time parameter is reachable through getDriveTimeParameter but not by its id. Its values
    // exist for setups 1 and 2, the range the server reports, and for no third one.
    EXPECT_FALSE(persona->findParameter(time->getID()));
    EXPECT_TRUE(time->findPropertyValue(CEnumeratedString("Setup 1")));
    EXPECT_TRUE(time->findPropertyValue(CEnumeratedString("Setup 2")));
    EXPECT_FALSE(time->findPropertyValue(CEnumeratedString("Setup 3")));

    EXPECT_EQ(persona->getAlarmText(CParameterID(1690, "", -1), 3, L""),
              std::make_pair(3, std::wstring(L"Motor Thermistor")));
    // Here the second argument is a trip number, returned along with its text, and it is not
    // reduced modulo 32: 46 stays 46. From 47 on there is no entry, and the number becomes -1.
    EXPECT_EQ(persona->getAlarmText(CParameterID(1690, "", -1), 46, L""),
              std::make_pair(46, std::wstring(L"Analog Input Trip")));
    EXPECT_EQ(persona->getAlarmText(CParameterID(1690, "", -1), 47, L""), std::make_pair(-1, std::wstring()));
    EXPECT_EQ(CXMLPersona::softStarterTripText(40), "RTD Overtemperature D");
    EXPECT_EQ(persona->getFaultText(3), L"");

    // Without the alarm-word property the fixed word still counts; without a
    // warning word the drive does not load.
    spec.stateProperties = {{1, Variant::bstr("1692")}};
    // With the property request failing, no warning word is known. The fixed word covers only
    // alarms, so the load fails.
    spec.faults[op::StateProperty] = Fault::fail();
    EXPECT_EQ(loadFailure(softStarterTokens()), "Failed to load alarm parameters");
    spec.faults.clear();
    // 1.5 cannot serve as a parameter number. Loading tolerates this and goes on with 50010 alone,
    // but the direct call further down lets the conversion error through.
    spec.stateProperties = {{0, Variant::r4(1.5f)}, {1, Variant::bstr("1692")}};
    EXPECT_EQ(idsOf(make(softStarterTokens())->getAlarmWordParameters()), (std::vector<std::string>{"50010"}));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { make(softStarterTokens())->getAlarmParameterForSoftStarter(CXMLPersona::AlarmWordProperty); },
        "Assumption failed: ((((HRESULT)(VariantChangeTypeEx(&v, &v, lcid, 0x04, VT_BSTR))) >= 0))"));
}

TEST_F(XmlPersona, MadeByThePersonaFactory) {
    CXMLPersona::registerKind();
    const auto persona = IPersona::createPersona(IPersona::nextDeviceId(), X(ratingTokens()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXMLPersona>(persona));
    EXPECT_EQ(IPersona::getPersonaByID(persona->getId()), persona);
    // The 2 is the device family under which the kind was registered. The persona already made
    // stays usable without it.
    IPersona::unregisterKind(2);

    // The base drive comes from the known drives, once they are filled.
    EXPECT_EQ(persona->getBaseDriveName(), "KX-404") << "not filled: the series";
    EXPECT_EQ(std::static_pointer_cast<CXMLPersona>(persona)->getBaseDriveSeries(), "KX-404");
    // The name is looked up at the time of the call: the same persona answers KX-404 before the
    // known drives are loaded and KX-400 after.
    kx64.spec().supportedDrives = {Variant::bstr("D=KX-404;R=01.20;W=1.50kW;V=380-500V;P=P3;B=KX-400;DV=DV400")};
    loadKnownXmlDrives();
    EXPECT_EQ(persona->getBaseDriveName(), "KX-400");
}

TEST_F(XmlPersona, ProjectFileRoundTrip) {
    CXMLPersona::registerKind();
    const auto handler = std::make_shared<personatest::RecordingHandler>();
    const auto save = [&](const std::vector<PersonaPtr>& personas, const std::filesystem::path& file) {
        projectfile::Writer writer(88, nullptr);
        for (const auto& persona : personas) {
            writer.insertDevice(persona->serialize(88), static_cast<std::uint32_t>(persona->getId()));
        }
        writer.save(file.wstring());
    };
    const auto load = [&](const std::filesystem::path& file) {
        projectfile::Reader reader(file.wstring(), handler);
        // The reader creates the drives and registers them, so they are fetched by the id that the
        // reader assigned to each position in the file.
        IPersona::deserializeAllDevices(reader);
        std::vector<PersonaPtr> personas;
        for (std::uint32_t i = 0; i < reader.getDevices()->size(); ++i) {
            personas.push_back(IPersona::getPersonaByID(reader.getDeviceIndex(i)));
        }
        return personas;
    };
    // Setup values of every parameter, by id text.
    const auto valuesOf = [](const PersonaPtr& persona) {
        std::map<std::string, std::vector<std::string>> values;
        for (const auto& parameter : persona->getParameters()) {
            // Both setups are collected, with "none" for a missing value, so that a lost value
            // shows up as a difference instead of being passed over.
            for (const auto& setup : {property_name::Setup1, CEnumeratedString("Setup 2")}) {
                const IPropertyValue* value = parameter->findPropertyValue(setup);
                values[parameter->getID().toString()].push_back(value ? value->toString() : "none");
            }
        }
        return values;
    };

    auto ratingTokensWithOptions = ratingTokens();
    // An option that is not the default, so that the check after loading cannot be met by a
    // default value.
    ratingTokensWithOptions[X::O2] = "3";
    const auto drive = IPersona::createPersona(IPersona::nextDeviceId(), X(ratingTokensWithOptions));
    drive->setAddress("7");
    drive->setBusName("FC");
    const auto& parameters = drive->getParameters();
    // Position 0 is parameter 100 and position 4 is 1691.2, a single element of an array. They are
    // set in different setups, so a mix-up of element or setup would be noticed.
    ASSERT_TRUE(parameters[0]->setValue(property_name::Setup1, 42));
    ASSERT_TRUE(parameters[4]->setValue(CEnumeratedString("Setup 2"), 77));

    // Its alarm, warning and fault entries travel with it: bit 5 of alarm
    // word 1690 and bit 2 of warning word 1692, and a fault on the second
    // element of the fault log.
    platform::FileTime stamp;
    // The fields are in SYSTEMTIME order, so the 0 after the month is the day of the week and the
    // 7 is the day of the month.
    ASSERT_TRUE(platform::systemTimeToFileTime({2022, 6, 0, 7, 8, 30, 15, 250}, stamp));
    const date_time::DateTime logTime(stamp);
    const auto& xml = dynamic_cast<const CXMLPersona&>(*drive);
    drive->getAlarms().emplace_back(logTime, xml.getAlarmWordParameters()[0], alarmrecords::driveTimeValue(*drive), 5);
    drive->getWarnings().emplace_back(logTime, xml.getWarningWordParameters()[0],
                                      alarmrecords::driveTimeValue(*drive), 2);
    // The entry uses the second fault definition, whose slots are all 1520.2. The values 14, 301
    // and 99 differ, so that getValue(1) giving 301 after loading proves their order.
    drive->getFaults().emplace_back(logTime, alarmrecords::driveTimeValue(*drive), L"Earth fault",
                                    xml.getFaultDefinitions()[1], std::make_shared<CPropertyIntValue>(14),
                                    std::make_shared<CPropertyIntValue>(301), std::make_shared<CPropertyIntValue>(99));
    ASSERT_EQ(drive->getAlarms()[0].getDescription(), L"Motor too hot");

    save({drive}, tables.path() / "first.tsl");
    const auto loaded = load(tables.path() / "first.tsl");
    ASSERT_EQ(loaded.size(), 1u);
    const auto again = std::dynamic_pointer_cast<CXMLPersona>(loaded[0]);
    ASSERT_TRUE(again);
    // The original is still alive while the file is read, so this makes sure that the comparisons
    // below look at a second object and not at the drive that was saved.
    EXPECT_NE(again, drive);
    EXPECT_EQ(again->getAddress(), "7");
    EXPECT_EQ(again->getBusName(), "FC");
    EXPECT_EQ(again->getDescriptor().getDriveInfo()[X::O2], "3");
    EXPECT_EQ(valuesOf(again), valuesOf(drive));
    // The two maps would also be equal if both drives had lost the values, so the two that were
    // set are checked literally as well.
    EXPECT_EQ(valuesOf(again)["100"][0], "42");
    EXPECT_EQ(valuesOf(again)["1691.2"][1], "77");
    ASSERT_EQ(again->getAlarms().size(), 1u);
    EXPECT_EQ(again->getAlarms()[0].getDescription(), L"Motor too hot");
    ASSERT_EQ(again->getWarnings().size(), 1u);
    EXPECT_EQ(again->getWarnings()[0].getDescription(), L"Low voltage");
    ASSERT_EQ(again->getFaults().size(), 1u);
    EXPECT_EQ(again->getFaults()[0].getDescription(), L"Earth fault");
    EXPECT_EQ(idsOf({again->getFaults()[0].getParameters()[0]}), (std::vector<std::string>{"1520.2"}));
    EXPECT_EQ(again->getFaults()[0].getValue(1)->toInt(), 301);

    // Written again, the file is the same.
    save({again}, tables.path() / "second.tsl");
    const auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Comparing whole files also covers fields that have no check above, as well as the order in
    // which they are written.
    EXPECT_EQ(bytes(tables.path() / "second.tsl"), bytes(tables.path() / "first.tsl"));
    for (const auto& [stage, value] : handler->stages) {
        EXPECT_NE(stage, projectfile::Stage::DeviceNotLoaded) << value;
    }
    IPersona::releaseUnclaimed();
    IPersona::unregisterKind(2);
}

TEST_F(XmlPersona, AMissingValueRevertsToTheDefault) {
    CXMLPersona::registerKind();
    const auto drive = IPersona::createPersona(IPersona::nextDeviceId(), X(ratingTokens()));
    ASSERT_TRUE(drive->getParameters()[0]->setValue(property_name::Setup1, 42));
    ASSERT_TRUE(drive->getParameters()[4]->setValue(CEnumeratedString("Setup 2"), 77));
    const auto record = drive->serialize(88);

    // The first setup of parameter 100 (element 0) loses its value record.
    const auto element = record->getSubArray(PARAMETER_ARRAY)->getRecord(0);
    const auto setups = element->getSubArray(SETUP_ARRAY);
    auto changed = std::make_shared<tlv::Array>(SETUP_ARRAY);
    // The new record keeps the setup number but has no value, so the setup is still recognised and
    // only its value is missing. The remaining setups are taken over unchanged.
    auto bare = std::make_shared<tlv::Record>(SETUP_RECORD);
    bare->setSigned32(SETUP_NUMBER, setups->getRecord(0)->getSigned32(SETUP_NUMBER));
    changed->push_back(bare);
    for (std::uint32_t k = 1; k < setups->size(); ++k) {
        changed->push_back(setups->at(k));
    }
    // The accessors hand out const records, hence the cast. The element is shared with the record
    // of the drive, so the change is visible to deserialize below.
    std::const_pointer_cast<tlv::Record>(element)->setArray(changed);

    const auto handler = std::make_shared<personatest::RecordingHandler>();
    const auto reader = personatest::emptyProjectReader(88, handler);
    // A second drive is used because the first already holds 42 and 77. In a fresh one, 10 can
    // only be the default, and 77 can only come from the record.
    const auto again = IPersona::createPersona(IPersona::nextDeviceId(), X(ratingTokens()));
    again->deserialize(ReaderWithDeviceInfo{static_cast<std::int32_t>(again->getId()), *reader}, record);
    EXPECT_EQ(again->getParameters()[0]->findPropertyValue(property_name::Setup1)->toString(), "10");
    EXPECT_EQ(again->getParameters()[4]->findPropertyValue(CEnumeratedString("Setup 2"))->toString(), "77")
        << "the parameters after it are read";
    // One revert is reported, for element 0, and nothing else. The log entry names the drive by
    // its id and the parameter by its number, 100.
    EXPECT_EQ(handler->stages,
              (std::vector<std::pair<projectfile::Stage, std::uint32_t>>{{projectfile::Stage::ParameterReverted, 0}}));
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].event, projectfile::Event::ParameterValueInvalid);
    EXPECT_EQ(handler->entries[0].number, again->getId());
    EXPECT_EQ(handler->entries[0].secondNumber, 100u);
    EXPECT_EQ(handler->entries[0].thirdNumber, 0u);
    IPersona::unregisterKind(2);
}
