/*
 * Checks how the name of a PUD file is parsed and how the best file for a power, voltage and
 * series is chosen. The first tests parse names alone and touch no disk. The PudFolder tests put
 * files into a fixture's shared folder and search there, so a file's name carries all the meaning
 * and its content is a dummy. Among matching files the highest version wins; at equal version the
 * short form beats the long forms, and a generic long form beats other long forms.
 */
#include "parameters/PudFiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "optiondb/tests/CommonFilesFixture.h"

namespace {

// A 48-character base name; the variant field is 27 characters.
std::string longName(const std::string& power, const std::string& voltage, const std::string& field,
                     const std::string& version, const std::string& prefix = "MCD201") {
    // The parts add up to 48 only with a four-character power, a two-character voltage and a
    // four-digit version: 6 + 4 + 2 + 27 + 2 + 4 + 3. The field then starts at character 12,
    // counted from zero.
    return prefix + power + voltage + field + "_V" + version + "XYZ";
}

const std::string Generic(27, '=');
// 'D' at character 15 (position 3 of the field).
const std::string DVariant = "=ABD=======================";
// 'A' and 'B' are at characters 13 and 14, 'C' at 12 + 5 = 17 and 'E' at 12 + 11 = 23, which are
// the positions the LongForm test reads back.
const std::string Plain = "=AB==C=====E===============";

std::string parseError(const std::string& name) {
    try {
        driver_op_logic::PudFile file(name);
    } catch (const std::runtime_error& e) {
        // Only runtime_error is turned into text; an exception of another kind leaves this
        // function and fails the test.
        return e.what();
    }
    return "no error";
}

std::vector<std::string> names(const std::vector<std::shared_ptr<driver_op_logic::PudFile>>& files) {
    std::vector<std::string> result;
    for (const auto& file : files) {
        result.push_back(file->fileName());
    }
    return result;
}

class PudFolder : public ::testing::Test {
protected:
    void add(const std::string& name, const std::string& series = "KX-807") {
        testing_support::CommonFilesFolder::write(m_common.databaseFolder(series) / name, "pud");
    }

    // The test framework builds a new fixture object for each test, so every test adds its own
    // files through its own member.
    testing_support::CommonFilesFolder m_common;
};

}  // namespace

TEST(PudFileNames, ShortForm) {
    const driver_op_logic::PudFile file("t4_p1k5_v0012.PUD");
    EXPECT_EQ(file.fileName(), "t4_p1k5_v0012.PUD");
    EXPECT_EQ(file.baseName(), "T4_P1K5_V0012");
    EXPECT_EQ(file.version(), 12);
    EXPECT_FALSE(file.isLongForm());
    EXPECT_FALSE(file.isGeneric());
    EXPECT_FALSE(file.isDVariant());
    EXPECT_EQ(file.variantText(), "");
    EXPECT_EQ(file.variantChar17(), 0);
    EXPECT_DOUBLE_EQ(file.rating().power().value, 1.5);
    // Compares addresses: the rating has to refer to the very object the lookup returns, not to an
    // equal copy.
    EXPECT_EQ(&file.rating().voltage(), &voltageFromTypeCode("T4"));
}

TEST(PudFileNames, LongForm) {
    const driver_op_logic::PudFile plain(longName("P1K5", "T4", Plain, "0007") + ".pud");
    EXPECT_TRUE(plain.isLongForm());
    EXPECT_FALSE(plain.isGeneric());
    EXPECT_FALSE(plain.isDVariant());
    EXPECT_EQ(plain.version(), 7);
    EXPECT_EQ(plain.variantText(), "AB");
    EXPECT_EQ(plain.variantChar17(), 'C');
    EXPECT_EQ(plain.variantChar23(), 'E');
    EXPECT_TRUE(driver_op_logic::PudFile(longName("P1K5", "T4", Generic, "0007")).isGeneric());
    EXPECT_TRUE(driver_op_logic::PudFile(longName("P1K5", "T4", DVariant, "0007")).isDVariant());
}

TEST(PudFileNames, Errors) {
    // Just one trailing extension is removed, whatever its case, and the rest is put in capitals.
    // An inner ".pud" stays part of the name.
    EXPECT_EQ(pudBaseName("a.pud.PUD"), "A.PUD");
    EXPECT_EQ(pudBaseName("x.pudx"), "X.PUDX");
    // The cases fail at different stages: a name one character too short, a right length with a
    // wrong separator, a signed version, then unknown voltage and power codes.
    EXPECT_EQ(parseError("T4_P1K5_V001.pud"), "PUD filename in invalid format: 'T4_P1K5_V001'");
    EXPECT_EQ(parseError("T4_P1K5-V0012.pud"), "PUD file format cannot be determined");
    EXPECT_EQ(parseError("T4_P1K5_V-012.pud"), "PUD file contains an invalid version number");
    EXPECT_EQ(parseError("Q4_P1K5_V0012.pud"), "Unrecognized voltage typecode: Q4");
    EXPECT_EQ(parseError("T4_X1K5_V0012.pud"), "Not a power type code: X1K5");
}

TEST_F(PudFolder, FolderIsBelowTheSharedDatabases) {
    EXPECT_EQ(pudFolder("KX-807"), m_common.path().string() + "/Korvane Drives/Wellspring/KX-807/");
}

TEST_F(PudFolder, SearchFiltersAndSortsByName) {
    add("T4_P1K5_V0003.pud");
    add("t4_p1k5_v0010.PUD");
    add(longName("P1K5", "T4", Plain, "0020") + ".Pud");
    add(longName("P1K5", "T4", DVariant, "0030") + ".pud");
    add("T2_P1K5_V0040.pud");
    add("T4_P2K2_V0040.pud");
    add("T4_P1K5_V0099.txt");
    add("T4_P1K5_V0099.pud", "KX-808");

    // Of eight files three remain. The others differ in voltage, power, extension or series, or
    // are a D variant, and each has a version above 20, so a filter that let one through would
    // also change the best file below. The search arguments are in lower case to show that case
    // doesn't matter.
    EXPECT_EQ(names(findPudFiles("t4", "p1k5", "kx-807")),
              (std::vector<std::string>{longName("P1K5", "T4", Plain, "0020") + ".Pud", "T4_P1K5_V0003.pud",
                                        "t4_p1k5_v0010.PUD"}));
    EXPECT_EQ(findPudFile("T4", "P1K5", "KX-807").version(), 20);
    EXPECT_TRUE(findPudFiles("T4", "P1K5", "KX-809").empty());
}

TEST_F(PudFolder, BestFileAtEqualVersion) {
    add(longName("P1K5", "T4", Plain, "0005") + ".pud");
    add("T4_P1K5_V0005.pud");
    add(longName("P1K5", "T4", Generic, "0005") + ".pud");
    EXPECT_EQ(findPudFile("T4", "P1K5", "KX-807").fileName(), "T4_P1K5_V0005.pud");
    // Listed before the long forms, the short form stays the best.
    add("T4_P1K5_V0004.pud", "KX-808");
    // The prefix starting with 'Z' puts this long form after the short one in name order; in the
    // first folder the long forms came first. The short form has to win both ways.
    add(longName("P1K5", "T4", Generic, "0004", "ZCD201") + ".pud", "KX-808");
    EXPECT_EQ(findPudFile("T4", "P1K5", "KX-808").fileName(), "T4_P1K5_V0004.pud");
}

TEST_F(PudFolder, GenericLongFormBeatsOtherLongForms) {
    add(longName("P1K5", "T4", Plain, "0005") + ".pud");
    add(longName("P1K5", "T4", Generic, "0005") + ".pud");
    EXPECT_TRUE(findPudFile("T4", "P1K5", "KX-807").isGeneric());
}

TEST_F(PudFolder, NothingFoundOrUnusable) {
    EXPECT_THROW(findPudFile("T4", "P1K5", "KX-807"), PUDfileMissingException);
    try {
        // The check above has already proved that this call throws, so the block needs no failure
        // branch and looks at the text alone.
        findPudFile("T4", "P1K5", "KX-807");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No PUD files found for given power, voltage and series");
    }
    add("T4_P1K5_V0005.pud");
    add("readme.pud");
    // One name that can't be parsed makes the whole search throw, even though a matching file lies
    // beside it.
    EXPECT_THROW(findPudFiles("T4", "P1K5", "KX-807"), std::runtime_error);
    EXPECT_THROW(findPudFile("T4", "P1K5", "KX-807"), std::runtime_error);
}

TEST_F(PudFolder, SeriesCannotLeaveTheDatabaseFolder) {
    add("T4_P1K5_V0005.pud", "KX-807");
    add("T4_P1K5_V0006.pud", "KX-808");
    // Both folders hold a matching file, so a series text that was resolved as a path, such as
    // "KX-808/../KX-807", would find one and fail the test.
    for (const char* series : {"../KX-807", "KX-808/../KX-807", "..", ".", "", "..\\KX-807"}) {
        EXPECT_TRUE(findPudFiles("T4", "P1K5", series).empty()) << series;
    }
}
