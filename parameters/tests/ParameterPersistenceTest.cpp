/*
 * Checks that a CParameter survives being written and read. Two stores are covered: state text
 * through getState and setState, used here below revision 76, in a compact or full layout chosen
 * by the persona, and tagged records through serialize and deserialize from 76 on. Typically a
 * test builds a source, writes it, reads the result into a second parameter and compares values,
 * flags or bytes. What deserialize reports on bad data is caught by a handler attached to the
 * reader of an empty project file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "TLV/TLV_Array.h"
#include "common/DeviceError.h"
#include "common/ProjectFileTags.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyTimeDifferenceValue.h"
#include "parameters/PropertyTimeValues.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/TimeConversions.h"
#include "parameters/tests/ServerParameterUtil.h"
#include "parameters/tests/ValueTestUtil.h"
#include "platform/Locale.h"

using namespace paramtest;
using pdll::Variant;
using pdll::testserver::Fault;
using pdll::testserver::ScopedServer;
namespace op = pdll::testserver::op;
namespace pn = property_name;
namespace pf = projectfile;

namespace {

const std::locale& english() { return *platform::namedLocale("english"); }

// A parameter as a persona builds it: the factory properties and setups 1
// to 4, each a copy of the value.
std::unique_ptr<CParameter> makeParameter(IPersonaServices* persona, int number, const IPropertyValue& value) {
    // The persona is passed as a plain pointer and has to outlive the parameter; the tests use
    // fixture members or locals declared earlier.
    auto p = std::make_unique<CParameter>(1, persona);
    p->setID(CParameterID(number, "", -1));
    p->addProperty(value.clone(), pn::FactorySetup, 0, false);
    p->addIntProperty(0, pn::FactoryDefaultRead, 0);
    // The numbers 1 to 4 turned into names are the setups the tests later ask for as Setup1 to
    // Setup4. As each has its own copy, a value changed in one setup leaves the others alone.
    for (int n = 1; n <= 4; ++n) {
        p->addProperty(value.clone(), CEnumeratedString(n), 1, true);
    }
    return p;
}

std::string stateText(const CParameter& p, int revision) {
    // Each call starts from a new stream, so texts of one parameter at different revisions can be
    // compared, and texts of several parameters joined into one store.
    CState state;
    p.getState(state, english(), revision, &p);
    return state.str();
}

// Records what the reader reports.
class RecordingHandler : public pf::ProgressHandler {
public:
    void log(const pf::LogEntry& entry) override { entries.push_back(entry); }
    void reportStage(pf::Stage stage, std::uint32_t value, const std::string&) override {
        stages.emplace_back(stage, value);
    }
    void reportStage(pf::Stage stage, std::uint32_t value) override { stages.emplace_back(stage, value); }
    std::string getText() override { return {}; }
    // With nothing logged yet an empty entry is returned, since back() on an empty vector is
    // undefined.
    pf::LogEntry getLastLogEntry() override { return entries.empty() ? pf::LogEntry{} : entries.back(); }

    std::vector<pf::LogEntry> entries;
    std::vector<std::pair<pf::Stage, std::uint32_t>> stages;
};

// A reader of an empty project file of that revision that reports to the handler.
std::unique_ptr<pf::Reader> readerWithHandler(std::uint32_t revision, std::shared_ptr<RecordingHandler> handler) {
    // mkdtemp replaces the six X in place and creates the folder, so it needs a writable string
    // and gives each reader a folder of its own, even when tests run side by side.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvparam-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::filesystem::path file = folder / "p.tsl";
    pf::Writer(revision, nullptr).save(file.wstring());
    auto reader = std::make_unique<pf::Reader>(file.wstring(), handler);
    // The folder goes as soon as the reader is built, so nothing is left behind if a test fails
    // later. The tests use the reader for its revision and its handler, not to read the file
    // again.
    std::filesystem::remove_all(folder);
    return reader;
}

class PersistenceTest : public EnglishLocale {
protected:
    // The name registry is static and would carry names made by one test, such as Unit in
    // FullLayoutGates, into the next one in the same process.
    void TearDown() override {
        EnglishLocale::TearDown();
        CEnumeratedString::resetRegistry();
    }
    FakePersona persona{false, 2};
};

// Every value kind, with a value that is not its default.
std::vector<std::shared_ptr<IPropertyValue>> everyKind(bool fullLayoutOnly) {
    // The items go in before clone() copies the value, so each parameter made from it has the same
    // three choices.
    CPropertyEnumeratedStringValue choice(1, 0, 2, 5);
    choice.addItem("Aus", 0);
    choice.addItem("Ein", 1);
    choice.addItem("Auto", 2);
    auto twoOctets = std::make_shared<CPropertyOctetString2Value>();
    *twoOctets = std::uint32_t{0x03C8};
    std::vector<std::shared_ptr<IPropertyValue>> kinds = {
        std::make_shared<CPropertyIntValue>(0, 7, -100, 100, 3),
        std::make_shared<CPropertyUnsignedIntValue>(4000000000u, 0, 0xFFFFFFFFu, 0),
        std::make_shared<CPropertyDoubleValue>(2, 12.5, 0.01, -100.0, 100.0, true),
        std::make_shared<CPropertyStringValue>("Förderband"),
        std::shared_ptr<IPropertyValue>(choice.clone()),
        twoOctets,
    };
    // Octet strings of N parts, dates, times and time differences are left out for the full
    // layout, so that layout is tested with six kinds, and the compact layout and the records with
    // ten.
    if (!fullLayoutOnly) {
        auto span = std::make_shared<PropertyTimeDifferenceValueInterpreter>();
        *span = std::string("3723000;2");
        kinds.push_back(std::make_shared<CPropertyOctetToNStringValue>('.', std::vector<std::uint8_t>{10, 0, 0, 1}, 0));
        kinds.push_back(std::make_shared<CPropertyDateValue>(ZoneTimeOf(2020, 5, 17, 12, 30, 0)));
        kinds.push_back(std::make_shared<CPropertyTimeValue>(3600000u, 0u, 86399999u));
        kinds.push_back(span);
    }
    return kinds;
}

}  // namespace

// Revision 77 adds the special default array. The name does not depend on the step from 76 to 77:
// it is missing from the first record because at that point it is neither custom nor fixed.
TEST_F(PersistenceTest, SetupRecordsAndTheSpecialDefaultArray) {
    const auto p = makeParameter(&persona, 105, CPropertyIntValue(0, 7, 0, 100, 3));
    p->setSpecialDefault(2, true);
    const auto at76 = p->serialize(76);
    const auto setups = at76->getSubArray(pf::SETUP_ARRAY);
    ASSERT_EQ(setups->size(), 4u);
    // Array positions count from 0 and setup numbers from 1, so position 0 holds setup 1.
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(setups->getRecord(k)->getSigned32(pf::SETUP_NUMBER), static_cast<int>(k) + 1);
        EXPECT_TRUE(setups->getRecord(k)->contains(pf::PARAMETER_VALUE_RECORD));
    }
    EXPECT_FALSE(at76->contains(pf::SPECIAL_DEFAULT_ARRAY));
    EXPECT_FALSE(at76->contains(pf::PARAMETER_NAME));

    p->setName("Rampe");
    p->setFixedName();
    const auto at77 = p->serialize(77);
    const auto specials = at77->getSubArray(pf::SPECIAL_DEFAULT_ARRAY);
    ASSERT_EQ(specials->size(), 4u);
    // Each setup has an entry, with flag 0 where no special default was set. Setup 2 is at
    // position 1.
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(specials->getRecord(k)->getUnsigned32(pf::SPECIAL_DEFAULT_FLAG), k == 1 ? 1u : 0u);
    }
    EXPECT_EQ(at77->getWString(pf::PARAMETER_NAME), L"Rampe");

    // The name comes back even into a parameter with a fixed name.
    const auto target = makeParameter(&persona, 105, CPropertyIntValue(0, 0, 0, 100, 3));
    target->setFixedName();
    target->deserialize(throughWire<tlv::Record>(*at77), deviceReaderAt(77));
    EXPECT_EQ(target->getName(), "Rampe");
    EXPECT_TRUE(target->isSpecialDefault(2));
    EXPECT_EQ(target->getProperty(pn::Setup3).toInt(), 7);
}

// The source is cut to three setups while the target still expects four. deserialize logs the
// mismatch through the reader's handler before it throws, so the entry is there to check
// afterwards.
TEST_F(PersistenceTest, TooFewSetupsAreReported) {
    persona.lastSetup = 3;
    const auto three = makeParameter(&persona, 105, CPropertyIntValue(1));
    three->setLastSetup(3);
    const auto record = throughWire<tlv::Record>(*three->serialize(80));
    // The id is changed after writing, so the entry.number of 4 checked below is that of the
    // reading persona. The secondNumber is the parameter's number, 105.
    persona.id = 4;
    const auto target = makeParameter(&persona, 105, CPropertyIntValue(1));
    auto handler = std::make_shared<RecordingHandler>();
    const auto reader = readerWithHandler(80, handler);
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { target->deserialize(record, pf::ReaderWithDeviceInfo{0, *reader}); },
        "Invalid setup count at void CParameter::deserialize( tlv::RecordConstPtr parameterRecord )"));
    ASSERT_EQ(handler->entries.size(), 1u);
    const pf::LogEntry& entry = handler->entries[0];
    EXPECT_EQ(static_cast<int>(entry.event), 12);
    EXPECT_EQ(static_cast<int>(entry.level), 3);
    EXPECT_EQ(entry.number, 4u);
    EXPECT_EQ(entry.text, "KX-807 06.64");
    EXPECT_EQ(entry.secondNumber, 105u);
    EXPECT_EQ(entry.thirdNumber, 0u);

    // A record of another tag.
    handler->entries.clear();
    EXPECT_THROW(target->deserialize(std::make_shared<tlv::Record>(pf::SETUP_RECORD), pf::ReaderWithDeviceInfo{0, *reader}),
                 std::runtime_error);
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(static_cast<int>(handler->entries[0].event), 11);

    // Without a persona deserialize refuses even a record with the right tag.
    CParameter orphan(1, nullptr);
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { orphan.deserialize(record, deviceReaderAt(80)); },
                                               "Parameter does not contain information about persona"));
}

TEST_F(PersistenceTest, EnumerationMissRevertsToTheDefault) {
    ScopedServer server("ParameterDLL.KX707.0162");
    // The reference leads into the running server's spec, so the fault set further down takes
    // effect on a device that is already open.
    auto& spec = server.spec().addParameter(300).set(op::DataType, 3).set(op::Enumerated, 1).set(op::Default, 1);
    spec.unit = Variant::bstr("");
    spec.cell(0).value = Variant::i4(1);
    spec.cell(0).text = Variant::bstr("Ein");
    DLLDevice device("ParameterDLL.KX707.0162");
    persona.series = "KX-707";
    persona.version = "01.62";
    persona.id = 2;
    std::exception_ptr failure;
    const auto built = buildEach(device, persona, -1, failure);
    ASSERT_FALSE(failure);
    const auto& p = built.at(0);
    ASSERT_TRUE(p->setValue(pn::Setup2, 1));

    // The extra choice goes into a copy, so that p itself keeps just what the server gave and
    // meets 3 as an unknown value when the record is read.
    auto stored = *p;
    auto* value = dynamic_cast<CPropertyEnumeratedStringValue*>(stored.findPropertyValue(pn::Setup1));
    value->addItem("Drei", 3);
    ASSERT_TRUE(stored.setValue(pn::Setup1, 3));
    const auto record = throughWire<tlv::Record>(*stored.serialize(80));

    // The server no longer gives value texts: the stored 3 has none.
    spec.faults[op::ValueText] = Fault::fail();
    auto handler = std::make_shared<RecordingHandler>();
    const auto reader = readerWithHandler(80, handler);
    p->deserialize(record, pf::ReaderWithDeviceInfo{0, *reader});
    ASSERT_FALSE(handler->stages.empty());
    EXPECT_EQ(static_cast<int>(handler->stages[0].first), 35);
    EXPECT_EQ(handler->stages[0].second, 0u);
    ASSERT_FALSE(handler->entries.empty());
    EXPECT_EQ(static_cast<int>(handler->entries[0].event), 43);
    EXPECT_EQ(static_cast<int>(handler->entries[0].level), 3);
    EXPECT_EQ(handler->entries[0].number, 2u);
    EXPECT_EQ(handler->entries[0].secondNumber, 300u);
    EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 1);

    // Software 01.61 of the series keeps the stored number.
    persona.version = "01.61";
    // Cleared so that the second reading can prove that it reported no stage of its own.
    handler->stages.clear();
    p->deserialize(record, pf::ReaderWithDeviceInfo{0, *reader});
    EXPECT_TRUE(handler->stages.empty());
    EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 3);
}

// The text holds records in ascending number, and a reader takes at most one record per call. Here
// 105 is missing between 104 and 106: its first call uses up 104 and leaves it pending, to be
// called again; its second meets 106, leaves it in place and marks 105 as absent. Parameter 106
// then reads its own record.
TEST_F(PersistenceTest, CompactRecordsAreMatchedByIdentity) {
    const auto p104 = makeParameter(&persona, 104, CPropertyIntValue(0, 40, 0, 100, 0));
    const auto p106 = makeParameter(&persona, 106, CPropertyIntValue(0, 60, 0, 100, 0));
    const auto reader105 = [this] { return makeParameter(&persona, 105, CPropertyIntValue(0, 50, 0, 100, 0)); };

    // A record of an earlier number is consumed and changes nothing.
    CState stream(stateText(*p104, 70) + stateText(*p106, 70));
    auto p105 = reader105();
    p105->setState(stream, english(), 70, p105.get());
    EXPECT_TRUE(p105->isStoreRecordPending());
    EXPECT_FALSE(p105->isAbsentFromStore());
    EXPECT_EQ(p105->getProperty(pn::Setup1).toInt(), 50);

    // A record of a later number stays for its parameter.
    p105->setState(stream, english(), 70, p105.get());
    EXPECT_TRUE(p105->isAbsentFromStore());
    EXPECT_FALSE(p105->isStoreRecordPending());
    const auto target106 = makeParameter(&persona, 106, CPropertyIntValue(0, 0, 0, 100, 0));
    target106->setState(stream, english(), 70, target106.get());
    EXPECT_FALSE(target106->isStoreRecordPending());
    EXPECT_EQ(target106->getProperty(pn::Setup4).toInt(), 60);

    // At the end of the text every later parameter is absent, and the
    // stream stays usable.
    const auto p107 = makeParameter(&persona, 107, CPropertyIntValue(1));
    p107->setState(stream, english(), 70, p107.get());
    EXPECT_TRUE(p107->isAbsentFromStore());
    EXPECT_FALSE(stream.fail());
}

// An empty rest of the text means an absent parameter, as CompactRecordsAreMatchedByIdentity
// shows, but a record that has begun and breaks off is an error with code 7. The cuts fall after
// four characters, in the middle and three characters before the end.
TEST_F(PersistenceTest, TruncatedRecordIsCorrupt) {
    const auto source = makeParameter(&persona, 105, CPropertyIntValue(0, 50, 0, 100, 0));
    const std::string text = stateText(*source, 70);
    for (const std::size_t cut : {std::size_t{4}, text.size() / 2, text.size() - 3}) {
        SCOPED_TRACE(cut);
        CState stream(text.substr(0, cut));
        const auto target = makeParameter(&persona, 105, CPropertyIntValue(0, 0, 0, 100, 0));
        try {
            target->setState(stream, english(), 70, target.get());
            ADD_FAILURE() << "no error";
        } catch (const device::Error& e) {
            EXPECT_EQ(e.code(), 7);
        }
    }
}

TEST_F(PersistenceTest, SpecialDefaultKeysBelowRevision22) {
    // Both layouts store one dependency state per key; the full layout
    // counts the keys from 1, the compact one from 0.
    const auto compact = makeParameter(&persona, 105, CPropertyIntValue(1));
    // The keys are 0 and 1 here, and 1 and 2 in the full parameter below, with the same states
    // true and false. Reading restores the right keys because each layout counts from its own
    // start.
    compact->setSpecialDefault(0, true);
    compact->setSpecialDefault(1, false);
    EXPECT_NE(stateText(*compact, 21).find("\t2\t1\t0\t0\t0\t0\t0\t5\t"), std::string::npos);

    FakePersona legacy(true, 3);
    CParameter full(1, &legacy);
    full.setID(CParameterID(105, "", -1));
    full.addProperty(std::make_unique<CPropertyIntValue>(1), pn::Setup1, 1, true);
    full.setSpecialDefault(1, true);
    full.setSpecialDefault(2, false);
    const std::string fullText = stateText(full, 21);
    EXPECT_NE(fullText.find("\t2\t1\t0\t0\t0\t0\t0\t1\t"), std::string::npos);

    const auto compactBack = makeParameter(&persona, 105, CPropertyIntValue(1));
    CState compactStream(stateText(*compact, 21));
    compactBack->setState(compactStream, english(), 21, compactBack.get());
    EXPECT_EQ(compactBack->getSpecialDefaults(), (std::map<int, bool>{{0, true}, {1, false}}));

    // The full layout brings identity and properties with the text, so this parameter starts with
    // neither. The compact target has to be built beforehand with the right number, or the record
    // would not match it.
    CParameter fullBack(1, &legacy);
    CState fullStream(fullText);
    fullBack.setState(fullStream, english(), 21, &fullBack);
    EXPECT_EQ(fullBack.getSpecialDefaults(), (std::map<int, bool>{{1, true}, {2, false}}));
}

// The full layout differs by revision: the station address flag comes back from 26 on and is false
// at 25, while the bus address flag is there in both.
TEST_F(PersistenceTest, FullLayoutGates) {
    FakePersona legacy(true, 3);
    legacy.address = "12";
    legacy.busName = "Feldbus";
    // The first argument is 0 here and 1 for the reading parameter, so isPerSetup() being false
    // below proves that this flag was read from the text.
    CParameter full(0, &legacy);
    full.setID(CParameterID(831, "", 1));
    full.setName("Adresse");
    full.setUnit("mm");
    full.setStationAddress();
    full.setBusAddress();
    full.addProperty(std::make_unique<CPropertyIntValue>(3), pn::Setup1, 1, true);
    // Given as an attribute, kg wins over the mm set before, and on reading it becomes the unit
    // alone: two properties are written and one comes back.
    full.addProperty(CAttribute(CPropertyStringValue("kg"), CEnumeratedString(std::string("Unit")), 1, false));
    EXPECT_EQ(full.getProperties().size(), 2u);

    for (const int revision : {25, 26}) {
        // Reading also sets the address in the persona. A new persona for each revision keeps an
        // address left by the earlier pass from hiding a missing one.
        FakePersona other(true, 3);
        CParameter back(1, &other);
        CState stream(stateText(full, revision));
        back.setState(stream, english(), revision, &back);
        EXPECT_EQ(back.isStationAddress(), revision >= 26);
        EXPECT_TRUE(back.isBusAddress());
        EXPECT_FALSE(back.isPerSetup());
        EXPECT_EQ(back.getID(), full.getID());
        EXPECT_EQ(back.getName(), "Adresse");
        // The stored "Unit" attribute sets the unit and is no property.
        EXPECT_EQ(back.getUnit(), "kg");
        EXPECT_EQ(back.getProperties().size(), 1u);
        EXPECT_EQ(other.address, "12");
        EXPECT_EQ(other.firstSetup, 1);
    }
    // The bus name is checked at revision 66; like the address it lands in the persona.
    FakePersona other(true, 3);
    CParameter back(1, &other);
    CState stream(stateText(full, 66));
    back.setState(stream, english(), 66, &back);
    EXPECT_EQ(other.busName, "Feldbus");
}

// The tail grows with the revision: nothing at 37, a flag at 38, flag and name at 43. At 70 the
// name also has its length in front, 12 for Eigener Name.
TEST_F(PersistenceTest, CustomNameTail) {
    const auto p = makeParameter(&persona, 105, CPropertyIntValue(1));
    p->setName("Eigener Name");
    p->setCustomName();
    const std::string at37 = stateText(*p, 37);
    EXPECT_EQ(stateText(*p, 38), at37 + "1\t");
    EXPECT_EQ(stateText(*p, 43), at37 + "1\tEigener Name\t");
    const std::string at70 = stateText(*p, 70);
    EXPECT_TRUE(at70.ends_with("\t0\t1\t12\tEigener Name\t")) << at70;
    for (const int revision : {43, 70}) {
        // The target starts without a custom name, so both the flag and the name have to come from
        // the text.
        const auto back = makeParameter(&persona, 105, CPropertyIntValue(1));
        CState stream(stateText(*p, revision));
        back->setState(stream, english(), revision, back.get());
        EXPECT_TRUE(back->isCustomName());
        EXPECT_EQ(back->getName(), "Eigener Name");
    }
}

// Written without building the record: the record's bytes, for every value
// kind, at the revisions whose records differ, and with the parts that come
// and go. Where building fails, so does writing.
TEST_F(PersistenceTest, WrittenAsTheRecordWrites) {
    struct Shape {
        const char* name;
        std::function<void(CParameter&)> apply;
    };
    // Each shape changes a newly built parameter. A first setup above the last, 3 against 2, makes
    // an empty range, which has to be written without failing.
    const Shape shapes[] = {
        {"plain", [](CParameter&) {}},
        {"special defaults",
         [](CParameter& p) {
             p.setSpecialDefault(1, true);
             p.setSpecialDefault(3, false);
             p.setSpecialDefault(4, true);
         }},
        {"custom name",
         [](CParameter& p) {
             p.setName("Eigener Name");
             p.setCustomName();
         }},
        {"fixed name",
         [](CParameter& p) {
             p.setName("Drehzahl");
             p.setFixedName();
         }},
        {"setups 2 to 3",
         [](CParameter& p) {
             p.setFirstSetup(2);
             p.setLastSetup(3);
             p.setSpecialDefault(3, true);
         }},
        {"no setups",
         [](CParameter& p) {
             p.setFirstSetup(3);
             p.setLastSetup(2);
         }},
        {"an indexed id", [](CParameter& p) { p.setID(CParameterID(1510, "", 2)); }},
    };
    // Ten kinds, seven shapes and three revisions give 210 comparisons; the trace names the
    // combination that failed.
    for (const auto& kind : everyKind(false)) {
        for (const Shape& shape : shapes) {
            const auto p = makeParameter(&persona, 105, *kind);
            shape.apply(*p);
            for (const int revision : {76, 77, 88}) {
                SCOPED_TRACE(storedClassName(*kind) + " " + shape.name + " at " + std::to_string(revision));
                EXPECT_EQ(hexOf([&](tlv::Target& target, std::uint32_t& position) {
                              p->serialize(revision, target, position);
                          }),
                          hexOf(*p->serialize(revision)));
            }
        }
    }

    const auto missing = makeParameter(&persona, 105, CPropertyIntValue(1));
    // 5 and 6 are the factory properties, 7 a name without a property here.
    missing->setLastSetup(7);
    // With the range running to 7, one setup has no property to write, and both forms have to fail
    // instead of leaving it out.
    EXPECT_THROW(missing->serialize(88), std::runtime_error);
    EXPECT_ANY_THROW(hexOf([&](tlv::Target& target, std::uint32_t& position) {
        missing->serialize(88, target, position);
    }));
}

// The record's bytes as saved, in both forms: the identity, the setups with
// their value records and numbers, the special defaults from revision 77 and
// a name that is the user's or fixed.
TEST_F(PersistenceTest, TheRecordsBytes) {
    CPropertyEnumeratedStringValue choice(1, 0, 2, 5);
    choice.addItem("Aus", 0);
    choice.addItem("Ein", 1);
    struct Case {
        const char* name;
        std::shared_ptr<IPropertyValue> value;
        std::function<void(CParameter&)> shape;
        int revision;
        const char* hex;
    };
    // Shared by a case at 88 and one at 76. Setup 3 gets a special default in both, but just the
    // record at 88 stores it, as the array starts with revision 77.
    const auto setups2To3 = [](CParameter& p) {
        p.setFirstSetup(2);
        p.setLastSetup(3);
        p.setSpecialDefault(3, true);
        p.setName("Eigener Name");
        p.setCustomName();
    };
    // Fixed bytes catch what WrittenAsTheRecordWrites cannot: a change that alters both ways of
    // writing in the same manner. Such a change could leave projects that are already saved
    // unreadable, so these texts must not simply be adjusted to new output.
    const Case cases[] = {
        {"integer, setups 2 to 3", std::make_shared<CPropertyIntValue>(0, 7, -100, 100, 3), setups2To3, 88,
         "2D 00 00 02 C8 00 00 00 2E 00 00 02 18 00 00 00 "
         "2F 00 00 04 04 00 00 00 69 00 00 00 30 00 00 04 "
         "04 00 00 00 FF FF FF FF 31 00 00 03 50 00 00 00 "
         "32 00 00 02 20 00 00 00 34 00 00 02 0C 00 00 00 "
         "35 00 00 04 04 00 00 00 07 00 00 00 33 00 00 04 "
         "04 00 00 00 02 00 00 00 32 00 00 02 20 00 00 00 "
         "34 00 00 02 0C 00 00 00 35 00 00 04 04 00 00 00 "
         "07 00 00 00 33 00 00 04 04 00 00 00 03 00 00 00 "
         "B5 00 00 03 28 00 00 00 B6 00 00 02 0C 00 00 00 "
         "B7 00 00 05 04 00 00 00 00 00 00 00 B6 00 00 02 "
         "0C 00 00 00 B7 00 00 05 04 00 00 00 01 00 00 00 "
         "A1 00 00 07 18 00 00 00 45 00 69 00 67 00 65 00 "
         "6E 00 65 00 72 00 20 00 4E 00 61 00 6D 00 65 00"},
        {"unsigned at 76", std::make_shared<CPropertyUnsignedIntValue>(4000000000u, 0, 0xFFFFFFFFu, 0), setups2To3,
         76,
         "2D 00 00 02 98 00 00 00 2E 00 00 02 18 00 00 00 "
         "2F 00 00 04 04 00 00 00 69 00 00 00 30 00 00 04 "
         "04 00 00 00 FF FF FF FF 31 00 00 03 50 00 00 00 "
         "32 00 00 02 20 00 00 00 34 00 00 02 0C 00 00 00 "
         "35 00 00 04 04 00 00 00 00 28 6B EE 33 00 00 04 "
         "04 00 00 00 02 00 00 00 32 00 00 02 20 00 00 00 "
         "34 00 00 02 0C 00 00 00 35 00 00 04 04 00 00 00 "
         "00 28 6B EE 33 00 00 04 04 00 00 00 03 00 00 00 "
         "A1 00 00 07 18 00 00 00 45 00 69 00 67 00 65 00 "
         "6E 00 65 00 72 00 20 00 4E 00 61 00 6D 00 65 00"},
        {"text, an element with a fixed name", std::make_shared<CPropertyStringValue>("Förderband"),
         [](CParameter& p) {
             // An index, a single setup and a fixed name come together here at 77, the first
             // revision with special defaults.
             p.setID(CParameterID(1510, "", 2));
             p.setLastSetup(1);
             p.setName("Drehzahl");
             p.setFixedName();
         },
         77,
         "2D 00 00 02 94 00 00 00 2E 00 00 02 18 00 00 00 "
         "2F 00 00 04 04 00 00 00 E6 05 00 00 30 00 00 04 "
         "04 00 00 00 02 00 00 00 31 00 00 03 38 00 00 00 "
         "32 00 00 02 30 00 00 00 34 00 00 02 1C 00 00 00 "
         "38 00 00 07 14 00 00 00 46 00 F6 00 72 00 64 00 "
         "65 00 72 00 62 00 61 00 6E 00 64 00 33 00 00 04 "
         "04 00 00 00 01 00 00 00 B5 00 00 03 14 00 00 00 "
         "B6 00 00 02 0C 00 00 00 B7 00 00 05 04 00 00 00 "
         "00 00 00 00 A1 00 00 07 10 00 00 00 44 00 72 00 "
         "65 00 68 00 7A 00 61 00 68 00 6C 00"},
        {"real", std::make_shared<CPropertyDoubleValue>(2, 12.5, 0.01, -100.0, 100.0, true),
         [](CParameter& p) { p.setFirstSetup(4); }, 88,
         "2D 00 00 02 70 00 00 00 2E 00 00 02 18 00 00 00 "
         "2F 00 00 04 04 00 00 00 69 00 00 00 30 00 00 04 "
         "04 00 00 00 FF FF FF FF 31 00 00 03 2C 00 00 00 "
         "32 00 00 02 24 00 00 00 34 00 00 02 10 00 00 00 "
         "39 00 00 0A 08 00 00 00 00 00 00 00 00 00 29 40 "
         "33 00 00 04 04 00 00 00 04 00 00 00 B5 00 00 03 "
         "14 00 00 00 B6 00 00 02 0C 00 00 00 B7 00 00 05 "
         "04 00 00 00 00 00 00 00"},
        {"choice", std::shared_ptr<IPropertyValue>(choice.clone()), [](CParameter& p) { p.setLastSetup(1); }, 88,
         "2D 00 00 02 6C 00 00 00 2E 00 00 02 18 00 00 00 "
         "2F 00 00 04 04 00 00 00 69 00 00 00 30 00 00 04 "
         "04 00 00 00 FF FF FF FF 31 00 00 03 28 00 00 00 "
         "32 00 00 02 20 00 00 00 34 00 00 02 0C 00 00 00 "
         "35 00 00 04 04 00 00 00 02 00 00 00 33 00 00 04 "
         "04 00 00 00 01 00 00 00 B5 00 00 03 14 00 00 00 "
         "B6 00 00 02 0C 00 00 00 B7 00 00 05 04 00 00 00 "
         "00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = makeParameter(&persona, 105, *c.value);
        c.shape(*p);
        EXPECT_EQ(hexOf([&](tlv::Target& target, std::uint32_t& position) {
                      p->serialize(c.revision, target, position);
                  }),
                  c.hex);
        EXPECT_EQ(hexOf(*p->serialize(c.revision)), c.hex);
    }
}

// Written, read into a parameter of the same shape and written again: the
// same bytes, at every revision and for every value kind.
TEST_F(PersistenceTest, RoundTripAtEveryRevision) {
    FakePersona legacy(true, 3);
    for (const bool fullLayout : {false, true}) {
        IPersonaServices* owner = fullLayout ? static_cast<IPersonaServices*>(&legacy) : &persona;
        for (const auto& kind : everyKind(fullLayout)) {
            const auto source = makeParameter(owner, 105, *kind);
            // One set and one cleared special default, so that both states have to survive.
            source->setSpecialDefault(2, true);
            source->setSpecialDefault(3, false);
            // The target starts from defaults, so equal output shows that the values were read and
            // were not there from the start.
            std::unique_ptr<IPropertyValue> empty = kind->clone();
            empty->resetToDefault();
            for (int revision = 21; revision <= 88; ++revision) {
                SCOPED_TRACE(storedClassName(*kind) + (fullLayout ? " full at " : " compact at ") +
                             std::to_string(revision));
                // A new target for each revision keeps values from an earlier pass from standing
                // in for a field that was not read.
                const auto target = makeParameter(owner, 105, *empty);
                // From 76 on the records take over from the state text. They are checked with the
                // compact persona; the full layout is covered from 21 to 75.
                if (revision >= 76) {
                    if (fullLayout) {
                        continue;
                    }
                    const auto record = source->serialize(revision);
                    target->deserialize(throughWire<tlv::Record>(*record), deviceReaderAt(revision));
                    // The first output is the yardstick: a stored value that the reader drops
                    // stays at its default in the second output and breaks the match.
                    EXPECT_EQ(hexOf(*target->serialize(revision)), hexOf(*record));
                } else {
                    const std::string text = stateText(*source, revision);
                    CState stream(text);
                    target->setState(stream, english(), revision, target.get());
                    EXPECT_EQ(stateText(*target, revision), text);
                }
            }
        }
    }
}
