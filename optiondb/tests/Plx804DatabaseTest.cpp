/*
 * Checks how PLX804Database finds and reads version records in XML files. The tests write database
 * files through Plx804Tree, ask for a series or a version, and compare the result code, the record
 * or list and, where a LogCapture is open, the logged line. A result of 0 means success, and the
 * codes from 14 to 22 tell the failures apart. GoogleTest builds a new fixture for each test, so
 * tree and db start fresh every time.
 */
#include <gtest/gtest.h>

#include "common/XMLDocument.h"
#include "optiondb/Plx804Database.h"
#include "optiondb/tests/LogCapture.h"
#include "optiondb/tests/Plx804Fixture.h"

using testing_support::LogCapture;
using testing_support::Plx804Tree;
using Item = Plx804Tree::Item;

namespace {

// A valid setting, for tests that are about something else: without it a load ends with code 14.
const std::string kVersionParam = "<VersionParam>1900</VersionParam>";

class Plx804DatabaseTest : public ::testing::Test {
protected:
    // Uses its own database object and list, for checks where only the code matters.
    int load(const std::string& series) {
        PLX804ApplicationList list;
        return PLX804Database().loadPlx804Applications(series, list);
    }

    Plx804Tree tree;
    PLX804Database db;
};

}  // namespace

TEST_F(Plx804DatabaseTest, FindsTheRecordOfAVersion) {
    // The first file gives its read delay with a leading blank and has no WriteDelay; the second
    // has an empty WriteDelay and no ReadDelay. The checks below thus cover the defaults, 1000 for
    // writing and 200 for reading, as well as present values.
    tree.write("PLX804_a.xml", Plx804Tree::database({"KX-804", "KX-807"},
                                                    kVersionParam + "<ReadDelay> 50</ReadDelay>",
                                                    {{"3", "7", "Positioner", "v3.xml"}, {"4"}}));
    tree.write("PLX804_b.xml",
               Plx804Tree::database({"KX-807"}, "<VersionParam>1901</VersionParam><WriteDelay></WriteDelay>",
                                    {{"5", "8", "Cam", "v5.xml"}}));
    EXPECT_EQ(db.getPlx804Folder(), tree.folder().string());

    auto [code, record] = db.getPlx804Database("KX-807", 3);
    ASSERT_EQ(code, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getVersion(), 3);
    EXPECT_EQ(record->getDatabaseVersion(), 7);
    EXPECT_EQ(record->getApplicationName(), "Positioner");
    EXPECT_EQ(record->getVersionParameter(), 1900);
    EXPECT_EQ(record->getWriteDelay(), 1000);
    EXPECT_EQ(record->getReadDelay(), 50);
    EXPECT_EQ(record->getDescriptionFile(), tree.folder().string() + "/v3.xml");

    std::tie(code, record) = db.getPlx804Database("KX-807", 5);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(record->getVersionParameter(), 1901);
    EXPECT_EQ(record->getWriteDelay(), 0) << "a present but empty delay reads as 0";
    EXPECT_EQ(record->getReadDelay(), 200);

    PLX804ApplicationList list;
    // Versions 3 and 4 of the first file plus 5 of the second; KX-804 is named only by the first.
    EXPECT_EQ(db.loadPlx804Applications("KX-807", list), 0);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(db.loadPlx804Applications("KX-804", list), 0);
    EXPECT_EQ(list.size(), 2u) << "the list is emptied first";
}

TEST_F(Plx804DatabaseTest, OnlyDatabaseFilesAreRead) {
    const std::string broken = "<root><GlobalSettings><SupportedSeries>KX-807";
    tree.write("PLX804_good.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"1"}}));
    tree.write("PLX804_broken.xml", broken);
    tree.write("other.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"1"}}));
    tree.write("PLX804_x.txt", Plx804Tree::database({"KX-807"}, kVersionParam, {{"1"}}));
    tree.write("plx804_lower.XML", Plx804Tree::database({"KX-807"}, kVersionParam, {{"2"}}));
    std::filesystem::create_directories(tree.folder() / "PLX804_folder.xml");
    PLX804ApplicationList list;
    EXPECT_EQ(db.loadPlx804Applications("KX-807", list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->getVersion(), 1);
    EXPECT_EQ(list[1]->getVersion(), 2) << "names are matched without regard to case, in name order";
}

TEST_F(Plx804DatabaseTest, MissingFolderOrNoSupportingFileGives22) {
    EXPECT_EQ(load("KX-807"), 22);
    auto [code, record] = db.getPlx804Database("KX-807", 1);
    EXPECT_EQ(code, 22);
    EXPECT_EQ(record, nullptr);

    // The file supports the series but its table holds only comments, so no record results and the
    // code is the same as for no file.
    tree.write("PLX804_comments.xml",
               "<root><GlobalSettings>" + kVersionParam +
                   "<SupportedSeries>KX-807</SupportedSeries></GlobalSettings>"
                   "<VersionsTable><!-- none yet --><!-- still none --></VersionsTable></root>");
    EXPECT_EQ(load("KX-807"), 22);
}

// Version 4 is unique, yet asking for it fails too, because a version defined twice spoils the
// whole series.
TEST_F(Plx804DatabaseTest, SameVersionInTwoFilesGives20) {
    LogCapture log;
    tree.write("PLX804_a.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"3"}, {"4"}}));
    tree.write("PLX804_b.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"9"}, {"3"}}));
    auto [code, record] = db.getPlx804Database("KX-807", 4);
    EXPECT_EQ(code, 20);
    EXPECT_EQ(record, nullptr);
    PLX804ApplicationList list;
    EXPECT_EQ(db.loadPlx804Applications("KX-807", list), 20);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.hasLine("ERR", "duplicated versions found in PLX804_ xml files: version 3is defined more than one time"))
        << log.text();
}

// Asking for KX-900 at the end proves that the second file really is faulty; the KX-807 lookup
// succeeds because that fault does not count for another series.
TEST_F(Plx804DatabaseTest, BrokenFileOfAnotherSeriesIsNeverRead) {
    tree.write("PLX804_a.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"3"}}));
    tree.write("PLX804_other.xml", "<root><GlobalSettings><VersionParam>0</VersionParam>"
                                   "<SupportedSeries>KX-900</SupportedSeries></GlobalSettings>"
                                   "<VersionsTable><Item/></VersionsTable></root>");
    EXPECT_EQ(db.getPlx804Database("KX-807", 3).first, 0);
    // The zero VersionParam is reported before the empty Item, which would give 16.
    EXPECT_EQ(load("KX-900"), 14);
}

// Code 21 means the series has records but none with that version, as opposed to 22, where the
// series has no record at all.
TEST_F(Plx804DatabaseTest, VersionOnlyInAnotherSeriesGives21) {
    tree.write("PLX804_a.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{"3"}}));
    tree.write("PLX804_b.xml", Plx804Tree::database({"KX-900"}, kVersionParam, {{"4"}}));
    auto [code, record] = db.getPlx804Database("KX-807", 4);
    EXPECT_EQ(code, 21);
    EXPECT_EQ(record, nullptr);
}

// Reading stops at the first character that is no digit: " 12abc" gives 12 and "-3x" gives -3.
TEST_F(Plx804DatabaseTest, VersionNumbersReadLikeTheCLibrary) {
    tree.write("PLX804_a.xml", Plx804Tree::database({"KX-807"}, kVersionParam, {{" 12abc", "-3x"}}));
    auto [code, record] = db.getPlx804Database("KX-807", 12);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(record->getDatabaseVersion(), -3);
}

TEST_F(Plx804DatabaseTest, VersionParameterMustBeANonZeroNumber) {
    // Zero, text without digits, an empty element and a missing one are all treated alike.
    for (const char* settings : {"<VersionParam>0</VersionParam>", "<VersionParam>abc</VersionParam>",
                                 "<VersionParam></VersionParam>", ""}) {
        // Opened anew in each round, so a line logged for an earlier setting cannot satisfy the
        // check.
        LogCapture log;
        tree.write("PLX804_a.xml", Plx804Tree::database({"KX-807"}, settings, {{"3"}}));
        auto [code, record] = db.getPlx804Database("KX-807", 3);
        EXPECT_EQ(code, 14) << settings;
        EXPECT_EQ(record, nullptr);
        EXPECT_TRUE(log.hasLine("ERR", "VersionParam not found.")) << log.text();
    }
}

// The search stops at an empty element, so the third case fails although KX-804 follows. The
// fourth shows that series names, unlike file names, are matched by case. A null warning means
// that the log is not checked.
TEST_F(Plx804DatabaseTest, SeriesSupport) {
    const struct {
        std::string settings;
        bool supported;
        const char* warning;  // after the text, the file's path follows
    } cases[] = {
        {"<SupportedSeries>KX-804</SupportedSeries>", true, nullptr},
        {"<SupportedSeries>KX-900</SupportedSeries><SupportedSeries>KX-804</SupportedSeries>", true, nullptr},
        {"<SupportedSeries></SupportedSeries><SupportedSeries>KX-804</SupportedSeries>", false,
         "DriveSeries is missing in "},
        {"<SupportedSeries>kx-804</SupportedSeries>", false, nullptr},
        {"", false, "SupportedSeries is missing in "},
    };
    const std::filesystem::path file = tree.folder() / "PLX804_s.xml";
    for (const auto& c : cases) {
        LogCapture log;
        // The document has no VersionsTable, which the series check does not need.
        tree.write(file.filename().string(),
                   "<root><GlobalSettings>" + kVersionParam + c.settings + "</GlobalSettings></root>");
        CXMLDocument document;
        ASSERT_TRUE(document.load(file.string()));
        EXPECT_EQ(db.isPlx804SeriesSupported(document, "KX-804"), c.supported) << c.settings;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.hasLine("WAR", c.warning + file.string())) << log.text();
        }
    }
}

// Each pair of cases gets one tag further, so the expected codes also fix the order of the checks:
// Version, DatabaseVersion, ApplicationName, VersionDescriptionFileName. A missing tag and an
// empty one share the code and differ in the message.
TEST_F(Plx804DatabaseTest, ItemFaults) {
    // Items are any element children; the index counts every child node,
    // comments included.
    const struct {
        std::string item;
        int code;
        const char* message;
    } cases[] = {
        {"<Entry><DatabaseVersion>1</DatabaseVersion></Entry>", 16,
         "Version tag not found for item 2 of VersionTable."},
        {"<Entry><Version/></Entry>", 16, "Version not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version></Entry>", 17, "DatabaseVersion tag not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version><DatabaseVersion></DatabaseVersion></Entry>", 17,
         "DatabaseVersion not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version><DatabaseVersion>1</DatabaseVersion></Entry>", 18,
         "ApplicationName tag not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version><DatabaseVersion>1</DatabaseVersion><ApplicationName/></Entry>", 18,
         "ApplicationName not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version><DatabaseVersion>1</DatabaseVersion><ApplicationName>A</ApplicationName>"
         "</Entry>",
         19, "VersionDescriptionFileName tag not found for item 2 of VersionTable."},
        {"<Entry><Version>1</Version><DatabaseVersion>1</DatabaseVersion><ApplicationName>A</ApplicationName>"
         "<VersionDescriptionFileName/></Entry>",
         19, "VersionDescriptionFileName not found for item 2 of VersionTable."},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The complete item X is child 0 and the comment child 1, which makes the faulty entry
        // item 2.
        tree.write("PLX804_a.xml", "<root><GlobalSettings>" + kVersionParam +
                                       "<SupportedSeries>KX-807</SupportedSeries></GlobalSettings>"
                                       "<VersionsTable><X><Version>7</Version><DatabaseVersion>1</DatabaseVersion>"
                                       "<ApplicationName>A</ApplicationName>"
                                       "<VersionDescriptionFileName>d.xml</VersionDescriptionFileName></X>"
                                       "<!-- the next one is broken -->" +
                                       c.item + "</VersionsTable></root>");
        EXPECT_EQ(load("KX-807"), c.code) << c.item;
        EXPECT_TRUE(log.hasLine("ERR", c.message)) << c.item << "\n" << log.text();
    }

    // A missing table is code 15, unlike a table without items, which gives 22.
    LogCapture log;
    tree.write("PLX804_a.xml", "<root><GlobalSettings>" + kVersionParam +
                                   "<SupportedSeries>KX-807</SupportedSeries></GlobalSettings></root>");
    EXPECT_EQ(load("KX-807"), 15);
    EXPECT_TRUE(log.hasLine("ERR", "VersionsTable not found.")) << log.text();
}
