/*
 * Checks how a drive option gets its name, versions, slot and database. An option built from text
 * has its name trimmed and normalised, while one read from a record keeps the name exactly as
 * stored, so that writing it again gives the same bytes. Spellings of new names are remembered
 * between constructions, which makes the order of some calls matter. The database test writes a
 * database file first and then builds options that look for it by name, series and version.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "optiondb/tests/Plx804Fixture.h"
#include "projshell/Persona/DriveOption.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

// Writes all four fields, even when a text is empty: an empty software version is a present field,
// unlike the absent one in BadRecords.
tlv::RecordPtr optionRecord(const std::wstring& name, std::uint32_t slot, const std::wstring& software,
                            const std::wstring& hardware = L"HW1") {
    auto record = std::make_shared<tlv::Record>(OPTION_RECORD);
    record->setWString(OPTION_NAME, name);
    record->setUnsigned32(OPTION_SLOT, slot);
    record->setWString(OPTION_SW_VERSION, software);
    record->setWString(OPTION_HW_VERSION, hardware);
    return record;
}

}  // namespace

TEST(DriveOption, NamesAreNormalisedWhenBuilt) {
    // "None" stands apart: that exact spelling is kept, while "NONE" and "none" become "No
    // Option", so this alias cannot be matched by ignoring case alone.
    const std::pair<const char*, const char*> cases[] = {
        {"", "No Option"},          {"No Option", "No Option"}, {"Not used", "No Option"},
        {"NONE", "No Option"},      {"No option", "No Option"}, {"None", "None"},
        {"none", "No Option"},      {" devicenet ", "DeviceNet"}, {"DEVICENET", "DeviceNet"},
        {"PROFIBUS", "Profibus DP V1"},
    };
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(CDriveOption(given, 3).getName(), stored) << '"' << given << '"';
        EXPECT_EQ(CDriveOption(given, "H", "S", 4).getName(), stored) << '"' << given << '"';
    }

    // A new name keeps its first written form, trimmed.
    EXPECT_EQ(CDriveOption("Encoder Card X ", 3).getName(), "Encoder Card X");
    // Relies on the construction just before it. "Encoder Card X" is by then the known spelling,
    // so a text that differs only in case is given that form.
    EXPECT_EQ(CDriveOption("ENCODER card x", 3).getName(), "Encoder Card X");

    // Hardware comes before software in the arguments; the two texts differ, so a swap would show.
    const CDriveOption option("Profibus DP V1", "HW 2", "SW 3", 4);
    EXPECT_EQ(option.getHardwareVersion(), "HW 2");
    EXPECT_EQ(option.getSoftwareVersion(), "SW 3");
    EXPECT_EQ(option.getLocation(), 4);
    EXPECT_EQ(option.getDatabase(), nullptr);
}

TEST(DriveOption, LoaderNamesAndAliases) {
    auto& loader = COptionCombinationLoader::getInstance();
    EXPECT_EQ(loader.getIndex("  devicenet "), 2);
    EXPECT_EQ(loader.getIndex("DEVICENET"), 2);
    // An index out of range on either side gives "No Option" instead of an error.
    EXPECT_EQ(loader.getName(-1), "No Option");
    EXPECT_EQ(loader.getName(1'000'000), "No Option");
    EXPECT_EQ(loader.getName(loader.getIndex("profibus")), "Profibus DP V1");
}

TEST(DriveOption, RecordRoundTripKeepsTheStoredName) {
    // The text constructors would turn "NONE" into "No Option"; reading a record must not.
    const CDriveOption read("KX-807", optionRecord(L"NONE", 5, L"1.2", L"HW7"));
    EXPECT_EQ(read.getName(), "NONE");
    EXPECT_EQ(read.getLocation(), 5);
    EXPECT_EQ(read.getSoftwareVersion(), "1.2");
    EXPECT_EQ(read.getHardwareVersion(), "HW7");

    const auto written = throughWire<tlv::Record>(*read.serialize());
    EXPECT_EQ(hexOf(*written), hexOf(*optionRecord(L"NONE", 5, L"1.2", L"HW7")));
    const CDriveOption again("KX-807", written);
    EXPECT_EQ(hexOf(*again.serialize()), hexOf(*written));
}

TEST(DriveOption, BadRecords) {
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [] { CDriveOption("KX-807", std::make_shared<tlv::Record>(DEVICE_RECORD)); }, "Invalid record type"));
    // Name and slot are there but both versions are absent, so the reader has to stop with the
    // Missing code rather than assume empty texts.
    auto missing = std::make_shared<tlv::Record>(OPTION_RECORD);
    missing->setWString(OPTION_NAME, L"X");
    missing->setUnsigned32(OPTION_SLOT, 3);
    try {
        CDriveOption("KX-807", missing);
        FAIL() << "a record without versions was read";
    } catch (const tlv::Error& e) {
        EXPECT_EQ(e.code(), tlv::code::Missing);
    }
}

TEST(DriveOption, Plx804OptionFindsItsDatabaseFromTheSeries) {
    testing_support::Plx804Tree tree;
    tree.write("PLX804_a.xml", testing_support::Plx804Tree::database(
                                   {"KX-807"}, "<VersionParam>1900</VersionParam>", {{"12", "3", "Positioner", "v.xml"}}));

    // An empty software version gives no number to look for, so no database is found although name
    // and series fit.
    EXPECT_EQ(CDriveOption("KX-807", optionRecord(L"PLX804 Motion", 5, L"")).getDatabase(), nullptr);
    // The part before the dot selects the database: "12.40" finds version 12.
    const CDriveOption twelve("KX-807", optionRecord(L"PLX804 Motion", 5, L"12.40"));
    // Asserted, because the next lines dereference the pointer.
    ASSERT_NE(twelve.getDatabase(), nullptr);
    EXPECT_EQ(twelve.getDatabase()->getVersion(), 12);
    EXPECT_EQ(twelve.getDatabase()->getApplicationName(), "Positioner");
    EXPECT_EQ(CDriveOption("KX-804", optionRecord(L"PLX804 Motion", 5, L"12")).getDatabase(), nullptr)
        << "no database of that series";
    // Series and version would both match here, so the lower-case name alone decides the result.
    EXPECT_EQ(CDriveOption("KX-807", optionRecord(L"plx804 Motion", 5, L"12")).getDatabase(), nullptr)
        << "the name test counts case";
}

TEST(DriveOption, TextComparisonsIgnoreCase) {
    EXPECT_TRUE(optionTextEquals("DeviceNet", "DEVICENET"));
    EXPECT_FALSE(optionTextDiffers("DeviceNet", "devicenet"));
    // Only case is ignored. A trailing blank still counts, unlike in a name given to the
    // constructor, which is trimmed.
    EXPECT_TRUE(optionTextDiffers("DeviceNet", "DeviceNet "));
}
