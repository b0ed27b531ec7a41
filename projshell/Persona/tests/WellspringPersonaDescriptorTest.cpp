/*
 * Checks how a drive descriptor is saved and loaded in two forms: a TLV record, reached through
 * serialize and the constructor taking a revision, and an older tab-separated text, reached
 * through stateOf and fromState. The revision number picks the layout and the naming of power and
 * voltage, so the tests work on both sides of the revisions where these change. Saving the text
 * form looks the drive up in a parameter database, which a fake replaces here, and loading can add
 * a missing entry to that database. The state tests therefore fill the fake before saving and
 * empty it before a load that should teach.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/DeviceError.h"
#include "common/ProjectFileTags.h"
#include "common/tests/ProgressTestUtil.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

// A drive without options.
CWellspringPersonaDescriptor bare(const std::string& voltage = "380V-500V") {
    CWellspringPersonaDescriptor d;
    d.setSeries("KX-807");
    d.setVersion("01.20");
    d.setPower("1.50kW (P1K5)");
    d.setVoltage(voltage);
    return d;
}

// The same drive with an option in each location, as old files need.
CWellspringPersonaDescriptor drive(const std::string& voltage = "380V-500V") {
    auto d = bare(voltage);
    // The last argument is the location. Locations 3 to 6 are filled because saving a text state
    // throws std::range_error when one is missing; "No Option" fills location 4 with a real entry.
    d.setOption(CDriveOption("Profibus DP V1", "HW-A", "1.0", 3));
    d.setOption(CDriveOption("No Option", 4));
    d.setOption(CDriveOption("PLX807 Motion", "HW-C", "2.1", 5));
    d.setOption(CDriveOption("DeviceNet", "HW-D", "", 6));
    return d;
}

CWellspringPersonaDescriptor withFourOptions() {
    auto d = drive();
    d.setPudFileName("KX807_P1K5T5.pud");
    return d;
}

DriveDatabaseRecord firstGeneration(const std::string& database = "02.10") {
    // baseDrive stays unset here. DatabaseVersionBlock sets it where it expects the "v2" keys in
    // place of "dbVer".
    DriveDatabaseRecord record;
    record.series = "KX-807";
    record.software = "01.20";
    record.database = database;
    return record;
}

// The texts of an old state, split at its tabs (each counted string gives
// its length and its text).
std::vector<std::string> fields(const std::string& state) {
    // Text after the last tab is dropped, so a field counts only once its tab is seen.
    // "6\tKX-807\t" gives "6" and "KX-807": lengths land on even indexes and texts on odd ones,
    // with text n, counted from 0, at index 2n+1.
    std::vector<std::string> result;
    std::string field;
    for (char c : state) {
        if (c == '\t') {
            result.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return result;
}

}  // namespace

TEST(WellspringDescriptor, PowerIsWrittenByRevision) {
    const auto d = drive();
    const auto at79 = d.serialize(79);
    EXPECT_EQ(at79->getWString(DEVICE_POWER), L"P1K5");
    const auto at78 = d.serialize(78);
    EXPECT_EQ(at78->getWString(DEVICE_POWER), L"1.50KW");
    // Revision 79 stores just the type code and 78 just the kilowatt text, yet both must lead back
    // to the full label. Each short form therefore has to identify the power size by itself.
    EXPECT_EQ(CWellspringPersonaDescriptor(79, at79).getPower(), "1.50kW (P1K5)");
    EXPECT_EQ(CWellspringPersonaDescriptor(78, at78).getPower(), "1.50kW (P1K5)");
    EXPECT_EQ(at79->getUnsigned32(DEVICE_FAMILY), 1u);
    EXPECT_EQ(at79->getUnsigned32(DEVICE_VOLTAGE), 3u);

    // The setter is outside the EXPECT_THROW, so it must accept an empty power; the failure is due
    // when the record is written.
    auto empty = bare();
    empty.setPower("");
    EXPECT_THROW(empty.serialize(88), std::runtime_error);
}

TEST(WellspringDescriptor, OptionalFields) {
    const auto plain = bare().serialize(88);
    EXPECT_FALSE(plain->contains(PUD_FILE_NAME));
    EXPECT_FALSE(plain->contains(OPTION_ARRAY));
    const CWellspringPersonaDescriptor read(88, plain);
    EXPECT_EQ(read.getPudFileName(), "");
    EXPECT_TRUE(read.getOptions().empty()) << "a missing option array reads as empty";

    const auto full = withFourOptions().serialize(88);
    EXPECT_EQ(full->getWString(PUD_FILE_NAME), L"KX807_P1K5T5.pud");
    EXPECT_EQ(full->getSubArray(OPTION_ARRAY)->size(), 4u);
    const CWellspringPersonaDescriptor again(88, full);
    EXPECT_EQ(again.getPudFileName(), "KX807_P1K5T5.pud");
    EXPECT_EQ(again.getOption(6).getName(), "DeviceNet");

    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [] { CWellspringPersonaDescriptor(88, std::make_shared<tlv::Record>(DEVICE_RECORD)); },
        "invalid record type"));
    // The complete record is copied child by child into a new one of the right type, leaving out
    // the power. The error then comes from the missing field and not from the record type. Unlike
    // the options and the PUD file name, power has no empty default.
    auto noPower = drive().serialize(88);
    auto stripped = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    for (const auto& child : noPower->children()) {
        if (child->tag() != DEVICE_POWER) {
            stripped->setTriplet(child);
        }
    }
    EXPECT_THROW(CWellspringPersonaDescriptor(88, stripped), tlv::Error);
}

TEST(WellspringDescriptor, MotionOptionSoftwareVersion) {
    auto d = withFourOptions();
    d.setMotionOptionSoftwareVersion("No ini-file");
    EXPECT_EQ(d.getOption(5).getSoftwareVersion(), "No ini-file");
    EXPECT_EQ(d.getOption(5).getHardwareVersion(), "HW-C");
    // The options went in as 3, 4, 5, 6, so finding 5 at the back means the changed option moved
    // behind the others. Position in the list says nothing about location; look options up with
    // getOption.
    EXPECT_EQ(d.getOptions().back().getLocation(), 5);
    EXPECT_THROW(bare().setMotionOptionSoftwareVersion("1"), std::range_error);
}

TEST(WellspringDescriptor, WrittenReadWrittenIsTheSameAtEveryGate) {
    // 78 and 79 lie on either side of the change in how power is written.
    for (int revision : {76, 78, 79, 88}) {
        for (const auto& d : {bare(), withFourOptions()}) {
            const auto first = d.serialize(revision);
            const CWellspringPersonaDescriptor read(revision, throughWire<tlv::Record>(*first));
            EXPECT_EQ(hexOf(*read.serialize(revision)), hexOf(*first)) << revision;
            // Equal bytes alone would not prove this: at 78 the record holds only "1.50KW", so a
            // reader that lost the "(P1K5)" part could still write the same bytes.
            EXPECT_EQ(read.getPower(), d.getPower());
        }
    }
}

class WellspringState : public ::testing::Test {
protected:
    // The key is series, space, software version, matching what bare() sets. The member fake is
    // declared below but is constructed before this body runs, and gtest builds a new fixture per
    // test, so changes to it do not carry over.
    WellspringState() { fake->known["KX-807 01.20"] = firstGeneration(); }

    InstalledFakeDatabases fake;
};

TEST_F(WellspringState, OptionCountByRevision) {
    const auto at34 = fields(stateOf(withFourOptions(), 34));
    const auto at35 = fields(stateOf(withFourOptions(), 35));
    // series, power, voltage, version, then names and hardware texts, then
    // server id, language folder and PUD file: two fields each.
    ASSERT_EQ(at34.size(), 2u * (4 + 3 + 3 + 3));
    ASSERT_EQ(at35.size(), 2u * (4 + 4 + 4 + 3));
    EXPECT_EQ(at34[1], "KX-807");
    EXPECT_EQ(at34[3], "1.50KW");
    EXPECT_EQ(at34[5], "380V-500V");
    EXPECT_EQ(at34[7], "01.20");
    EXPECT_EQ(at34[9], "Profibus DP V1");
    EXPECT_EQ(at34[13], "PLX807 Motion");
    EXPECT_EQ(at34[15], "HW-A");
    EXPECT_EQ(at35[15], "DeviceNet");
    EXPECT_EQ(at35[23], "HW-D");
    // The id carries the series without its hyphen and the database version without its dot: 02.10
    // becomes 0210.
    EXPECT_EQ(at35[25], "ParameterDLL.KX807.0210");

    EXPECT_THROW(stateOf(bare(), 35), std::range_error) << "every option location is written";
}

TEST_F(WellspringState, ReadingBack) {
    // The pairs enclose the layout changes: 29/30 and 46/47 for voltage, 34/35 for the number of
    // options, 42/43 for how the database version is stored.
    for (int revision : {29, 30, 34, 35, 42, 43, 46, 47, 75}) {
        const std::string text = stateOf(withFourOptions(), revision);
        const auto read = fromState<CWellspringPersonaDescriptor>(text, revision);
        // The descriptor read back has no PUD file name but must still produce the same text, so
        // the written text cannot depend on the name set in the descriptor.
        EXPECT_EQ(stateOf(read, revision), text) << revision;
        EXPECT_EQ(read.getPower(), "1.50kW (P1K5)");
        EXPECT_EQ(read.getVoltage(), "380V-500V");
        EXPECT_EQ(read.getPudFileName(), "") << "the stored PUD file is not taken";
        EXPECT_EQ(read.getOption(5).getSoftwareVersion(), "") << "versions are not stored";
        // Older states have no fourth option. Loading fills location 6 with "No Option", without
        // which the descriptor could not be saved again at 35 or later.
        EXPECT_EQ(read.getOption(6).getName(), revision >= 35 ? "DeviceNet" : "No Option");
    }
}

TEST_F(WellspringState, VoltageOfOldRevisions) {
    // Revisions up to 46 store the old naming of the type code.
    const auto single = fields(stateOf(drive("220V-240V 1P"), 46));
    EXPECT_EQ(single[5], "220V-240V");
    EXPECT_EQ(fields(stateOf(drive("220V-240V 1P"), 47))[5], "220V-240V 1P");

    // The old "S2" is read as "T2" up to revision 29.
    const std::string text = stateOf(drive("220V-240V 1P"), 29);
    EXPECT_EQ(fromState<CWellspringPersonaDescriptor>(text, 29).getVoltage(), "200V-240V");
    EXPECT_EQ(fromState<CWellspringPersonaDescriptor>(text, 30).getVoltage(), "220V-240V 1P");

    // Capturing has to start before the failing save, since the messages are written while it
    // runs.
    progresstest::CapturedOutput output;
    EXPECT_TRUE(throwsWith<std::runtime_error>([] { stateOf(drive("380V-400V"), 46); }, "Voltage range not supported"));
    EXPECT_EQ(output.text(),
              "(*): Saving Failed : 0 . \n"
              "(#): Log Error : Voltage range not supported :  : 0 : 0 : 0 :  :  . \n");
}

TEST_F(WellspringState, CorruptTexts) {
    const std::string good = stateOf(drive(), 47);
    // The index names a text, and the length just before it is rewritten too. corrupt(1, "KX807")
    // turns "6\tKX-807\t" into "5\tKX807\t", so the counting still holds and the load fails on the
    // content.
    auto corrupt = [&](std::size_t field, const std::string& text) {
        auto parts = fields(good);
        parts[field - 1] = std::to_string(text.size());
        parts[field] = text;
        std::string result;
        for (const auto& p : parts) {
            result += p + '\t';
        }
        return result;
    };
    EXPECT_TRUE(throwsWith<std::logic_error>(
        [&] { fromState<CWellspringPersonaDescriptor>(corrupt(1, "KX807"), 47); }, "Drive series corrupt"));
    EXPECT_TRUE(throwsWith<std::logic_error>(
        [&] { fromState<CWellspringPersonaDescriptor>(corrupt(7, "1.20"), 47); }, "Drive version corrupt"));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { fromState<CWellspringPersonaDescriptor>(corrupt(5, "380V-460V"), 47); },
        "Unrecognized voltage range: 380V-460V"));
    // Reading the same text as revision 46 selects the old voltage naming, which has its own error
    // message.
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { fromState<CWellspringPersonaDescriptor>(corrupt(5, "380V-400V"), 46); },
        "Unrecognized voltage range (old format): 380V-400V"));
}

// A plain TEST is used so that no fake gets installed. The try block is needed to look at the
// error code, and FAIL catches a save that succeeds.
TEST(WellspringStateWithoutDatabase, SavingNeedsTheDatabase) {
    try {
        stateOf(drive(), 75);
        FAIL() << "saved without a database";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.code(), 8);
    }
}

TEST(WellspringTeaching, OldServerIdTeachesTheDatabaseVersion) {
    InstalledFakeDatabases fake;
    fake->known["KX-807 01.20"] = firstGeneration("04.05");
    std::string text = stateOf(drive(), 42);
    EXPECT_NE(text.find("ParameterDLL.KX807.0405"), std::string::npos);

    // Saving needed the entry, but loading teaches only what is unknown, so it is removed in
    // between. The digits 0405 in the server id must come back as 04.05.
    fake->known.clear();
    fromState<CWellspringPersonaDescriptor>(text, 42);
    ASSERT_EQ(fake->appended.size(), 1u);
    EXPECT_EQ(fake->appended[0].series, "KX-807");
    EXPECT_EQ(fake->appended[0].software, "01.20");
    EXPECT_EQ(fake->appended[0].database, "04.05");

    // Known already: nothing is taught.
    fake->appended.clear();
    fromState<CWellspringPersonaDescriptor>(text, 42);
    EXPECT_TRUE(fake->appended.empty());

    // Not four digits, and not known.
    fake->known.clear();
    const auto at = text.find("0405");
    // The replacement is also four characters long, so the stored length stays right and the
    // position in at can be used again below.
    text.replace(at, 4, "04x5");
    EXPECT_THROW(fromState<CWellspringPersonaDescriptor>(text, 42), WellspringNotFoundException);
    // With the software known, the unreadable digits are not needed and the load succeeds.
    fake->known["KX-807 01.20"] = firstGeneration();
    EXPECT_NO_THROW(fromState<CWellspringPersonaDescriptor>(text, 42));

    // Known, but the database is not installed completely.
    fake->known.clear();
    fake->acceptDatabase = false;
    text.replace(at, 4, "0405");
    try {
        fromState<CWellspringPersonaDescriptor>(text, 42);
        FAIL();
    } catch (const WellspringNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Wellspring not found");
    }
}

TEST(WellspringTeaching, DatabaseVersionBlock) {
    InstalledFakeDatabases fake;
    DriveDatabaseRecord second = firstGeneration("01.02");
    second.baseDrive = "KX-800";
    fake->known["KX-807 01.20"] = second;
    const std::string v2 = stateOf(drive(), 43);
    // Keys and values are both counted strings: 17 is the length of "v2databaseVersion" and 5 that
    // of "01.02".
    EXPECT_NE(v2.find("17\tv2databaseVersion\t5\t01.02\t15\tv2baseDriveName\t6\tKX-800\t"), std::string::npos);
    EXPECT_EQ(v2.find("v2languagesOfDrive"), std::string::npos) << "empty values are left out";

    fake->known.clear();
    fromState<CWellspringPersonaDescriptor>(v2, 43);
    ASSERT_EQ(fake->appended.size(), 1u);
    EXPECT_EQ(fake->appended[0].database, "01.02");
    EXPECT_EQ(fake->appended[0].baseDrive, "KX-800");
    EXPECT_EQ(fake->appended[0].software, "01.20");

    // First generation: "dbVer".
    fake->known["KX-807 01.20"] = firstGeneration();
    const std::string v1 = stateOf(drive(), 43);
    EXPECT_NE(v1.find("1\t5\tdbVer\t5\t02.10\t"), std::string::npos);
    fake->known.clear();
    fake->appended.clear();
    fromState<CWellspringPersonaDescriptor>(v1, 43);
    ASSERT_EQ(fake->appended.size(), 1u);
    EXPECT_EQ(fake->appended[0].database, "02.10");

    // A refused database leaves the software without one, silently.
    fake->known.clear();
    fake->appended.clear();
    fake->acceptDatabase = false;
    // The same refusal at revision 42 throws WellspringNotFoundException, so from 43 on a load
    // without an exception does not prove that a database is there.
    EXPECT_NO_THROW(fromState<CWellspringPersonaDescriptor>(v1, 43));
    EXPECT_TRUE(fake->appended.empty());

    std::string corrupt = v1;
    // Seven characters, the length, the tab and "02.10", are replaced together so that the count
    // matches the shorter text. The malformed version is reported even though the fake still
    // refuses databases.
    corrupt.replace(corrupt.find("5\t02.10"), 7, "4\t2.10");
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { fromState<CWellspringPersonaDescriptor>(corrupt, 43); },
                                             "Database version corrupt"));
}
