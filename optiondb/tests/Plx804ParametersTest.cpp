/*
 * Checks how the records of an XML description file become PLX804Parameter objects, and which code
 * and log line each fault gives. The fixture writes a database whose single item, version 5,
 * points to v5.xml. The build helper then writes that file, looks the record up again and calls
 * createParameters. Results come back through the caller's list and the return code, and fault
 * messages are read from a LogCapture. Two tests at the end do without the fixture: one for the
 * exception type, one for finding a description file whose stored name differs from the name on
 * disk.
 */
#include <gtest/gtest.h>

#include "optiondb/Plx804Database.h"
#include "optiondb/tests/LogCapture.h"
#include "optiondb/tests/Plx804Fixture.h"

using testing_support::LogCapture;
using testing_support::Plx804Tree;

namespace {

using ParameterList = std::vector<std::shared_ptr<PLX804Parameter>>;

// Texts shared by the description files below.
const std::string kTexts =
    "<ParametersNameTable>"
    "<ParametersNameRecord ParamID=\"1901\"><English>Speed</English><German>Drehzahl</German></ParametersNameRecord>"
    "<ParametersNameRecord ParamID=\"1902\"><English>Mode</English><German></German></ParametersNameRecord>"
    "</ParametersNameTable>"
    "<ParametersHelpTextTable>"
    "<ParametersHelpTextRecord ParamID=\"1901\"><English>How fast</English></ParametersHelpTextRecord>"
    "</ParametersHelpTextTable>"
    "<UnitTable>"
    "<UnitTableRecord UnitTableName=\"rpm\"><English>rpm</English><German>U/min</German></UnitTableRecord>"
    "<UnitTableRecord UnitTableName=\"none\"><German>x</German></UnitTableRecord>"
    "</UnitTable>"
    "<ChoiceTable>"
    "<ChoiceTableRecord ChoiceTableName=\"modes\">"
    "<ChoiceRecord ChoiceValue=\"1\"><English>Slow</English><German>Langsam</German></ChoiceRecord>"
    "<ChoiceRecord ChoiceValue=\"02\"/>"
    "<ChoiceRecord ChoiceValue=\"3\"><German></German></ChoiceRecord>"
    "<ChoiceRecord ChoiceValue=\"4\"><English>Special</English>"
    "<OptionUIDs><UID>Opt-B</UID></OptionUIDs></ChoiceRecord>"
    "<ChoiceRecord ChoiceValue=\"01\"><English>Slow again</English></ChoiceRecord>"
    "<Other ChoiceValue=\"7\"><English>Seven</English></Other>"
    "</ChoiceTableRecord>"
    "</ChoiceTable>";

// The database is written once for a test, the description file again with each build call, so one
// test can run many descriptions against the same version record.
class Plx804ParametersTest : public ::testing::Test {
protected:
    Plx804ParametersTest() {
        // Series KX-807 and version 5 are what record() asks for, so both places must change
        // together. VersionParam 1900 names the parameter that takes its default from the record's
        // version, here 5, instead of from a DefaultValue.
        tree.write("PLX804_db.xml", Plx804Tree::database({"KX-807"}, "<VersionParam>1900</VersionParam>",
                                                         {{"5", "1", "App", "v5.xml"}}));
    }

    // Writes the description file with these parameter records and the
    // shared texts, and builds the parameters.
    int build(const std::string& records, ParameterList& out, const std::string& language = "english",
              const std::set<std::string>& options = {"opt-a"}, const std::string& texts = kTexts) {
        // The records land inside ParametersTable, and the text tables follow as its siblings
        // under root. A test that passes its own texts replaces kTexts wholly, so tables such as
        // "modes" are then gone.
        tree.write("v5.xml", "<?xml version=\"1.0\"?><root><ParametersTable>" + records + "</ParametersTable>" +
                                 texts + "</root>");
        // The file must be written before this call, since createParameters is what opens it. The
        // list is handed on without being emptied, so a test that reuses one clears it first.
        return record()->createParameters(language, out, options);
    }

    // For tests that only look at the return code. It runs with the defaults: English, the option
    // opt-a and the shared texts.
    int build(const std::string& records) {
        ParameterList out;
        return build(records, out);
    }

    // Looks the record up through a new PLX804Database on each call. The check is an EXPECT
    // because gtest's ASSERT macros return without a value and do not compile in a function that
    // returns one; after a failed lookup the caller still gets whatever record came back.
    PLX804ApplicationPtr record() {
        auto [code, record] = PLX804Database().getPlx804Database("KX-807", 5);
        EXPECT_EQ(code, 0);
        return record;
    }

    Plx804Tree tree;
};

// Attributes are pasted in as raw XML, so the caller writes the quotes around each value, and an
// entity such as &quot; reaches the file unchanged. The content becomes the record's child nodes,
// which is how OptionUIDs are added.
std::string parameter(const std::string& attributes, const std::string& content = "") {
    return "<ParameterRecord " + attributes + ">" + content + "</ParameterRecord>";
}

}  // namespace

TEST_F(Plx804ParametersTest, BuildsTheDescriptionsWithTexts) {
    ParameterList out;
    // "GERMAN" in capitals still picks the <German> texts, so the language name is matched without
    // regard to case. The XML comment between the first two records is skipped and takes no place
    // in the list.
    ASSERT_EQ(build(parameter("ParamID=\"1900\" Datatype=\"DT_UNSIGNED16\" MinValue=\"0\" MaxValue=\"3\"") +
                        "<!-- speed -->" +
                        parameter("ParamID=\"1901\" Datatype=\"DT_INTEGER16\" DisplayFormat=\"DF_HEX\" "
                                  "MinValue=\"-5\" DefaultValue=\"10\" ScalingFactor=\"1000\" "
                                  "ReadOnly=\"false\" UnitTableName=\"rpm\"") +
                        parameter("ParamID=\"1902\" Datatype=\"DT_UNSIGNED8\" DisplayFormat=\"DF_OCTAL\" "
                                  "DefaultValue=\"1\" ChoiceTableName=\"modes\" ReadOnly=\"0\""),
                    out, "GERMAN"),
              0);
    ASSERT_EQ(out.size(), 3u);

    // Parameter 1900 is the database's VersionParam, so it is excused from two rules: it may lack
    // a DefaultValue, which gives code 7 elsewhere, and its value 5 may exceed its MaxValue 3,
    // which gives code 9 elsewhere.
    const PLX804Parameter& version = *out[0];
    EXPECT_EQ(version.getParamID(), 1900);
    EXPECT_EQ(version.getDefaultValue(), 5) << "the record's version, even outside the limits";
    EXPECT_EQ(version.getMaxValue(), 3);
    // The texts hold no name record for 1900. A missing name is no fault and leaves the name
    // empty.
    EXPECT_EQ(version.getName(), "");
    EXPECT_FALSE(version.getReadOnly());

    const PLX804Parameter& speed = *out[1];
    EXPECT_EQ(speed.getParamID(), 1901);
    EXPECT_EQ(speed.getName(), "Drehzahl");
    EXPECT_EQ(speed.getUnit(), "U/min");
    EXPECT_EQ(speed.getHelpText(), "How fast") << "English stands in";
    EXPECT_EQ(speed.getDataType(), 3);
    EXPECT_EQ(speed.getDisplayFormat(), 2);
    EXPECT_EQ(speed.getMinValue(), -5);
    // Each limit is filled in on its own: the record gives MinValue -5 but no MaxValue, so the
    // upper limit comes from DT_INTEGER16.
    EXPECT_EQ(speed.getMaxValue(), 32767);
    EXPECT_EQ(speed.getDefaultValue(), 10);
    EXPECT_EQ(speed.getScalingFactor(), 1000);
    EXPECT_TRUE(speed.getReadOnly()) << "any text but \"0\" and \"\" is read-only, \"false\" too";
    EXPECT_FALSE(speed.hasChoices());

    const PLX804Parameter& mode = *out[2];
    EXPECT_EQ(mode.getName(), "Mode") << "an empty German text falls back to English";
    EXPECT_EQ(mode.getDisplayFormat(), 0);
    EXPECT_FALSE(mode.getReadOnly());
    // The record names no unit table and has no help text record, and neither is a fault. Only a
    // UnitTableName that is given but not found ends in code 13.
    EXPECT_EQ(mode.getUnit(), "");
    EXPECT_EQ(mode.getHelpText(), "");
    // "02" has no texts and shows its value as written; "3" has an empty
    // German node and no English one; "4" needs option B; "01" replaces the
    // text of 1; texts are looked up in records named ChoiceRecord only.
    EXPECT_EQ(mode.getChoices(), (std::map<int, std::string>{{1, "Slow again"}, {2, "02"}, {3, ""}, {7, "7"}}));
}

TEST_F(Plx804ParametersTest, EnglishIsTheFallbackForEveryLanguage) {
    // The three languages reach the English text by different routes: it is the one asked for,
    // Italian has no node at all, and the German node of 1902 is there but empty.
    for (const char* language : {"english", "italian", "German"}) {
        ParameterList out;
        ASSERT_EQ(build(parameter("ParamID=\"1902\" Datatype=\"DT_UNSIGNED8\" DefaultValue=\"1\" "
                                  "ChoiceTableName=\"modes\""),
                        out, language),
                  0);
        EXPECT_EQ(out.at(0)->getName(), "Mode") << language;
    }
}

TEST_F(Plx804ParametersTest, LimitsOfTheDataTypes) {
    // The records give no limits, so those of the data type must appear. The default 0 lies within
    // each of these ranges, which keeps the default check from failing a row.
    const struct {
        const char* type;
        std::int32_t min;
        std::int32_t max;
    } cases[] = {
        {"DT_INTEGER8", -128, 127},   {"DT_INTEGER16", -32768, 32767}, {"DT_INTEGER32", INT32_MIN, INT32_MAX},
        {"DT_UNSIGNED8", 0, 255},     {"DT_UNSIGNED16", 0, 65535},
    };
    for (const auto& c : cases) {
        ParameterList out;
        ASSERT_EQ(build(parameter(std::string("ParamID=\"1903\" DefaultValue=\"0\" Datatype=\"") + c.type + "\""),
                        out),
                  0)
            << c.type;
        EXPECT_EQ(out.at(0)->getMinValue(), c.min) << c.type;
        EXPECT_EQ(out.at(0)->getMaxValue(), c.max) << c.type;
    }
    // The unsigned 32-bit maximum is -1 in the signed field, below the minimum.
    LogCapture log;
    EXPECT_EQ(build(parameter("ParamID=\"1903\" DefaultValue=\"0\" Datatype=\"DT_UNSIGNED32\"")), 6);
    EXPECT_TRUE(log.hasLine("ERR", "Database incongruence: min value bigger than max value for parameter 1903."));
    // The explicit maximum takes the place of the -1, and 0 to 65535 is an ordinary range again.
    EXPECT_EQ(build(parameter("ParamID=\"1903\" DefaultValue=\"0\" Datatype=\"DT_UNSIGNED32\" MaxValue=\"65535\"")),
              0);
}

TEST_F(Plx804ParametersTest, Faults) {
    // Goes in front of each faulty record, so the list must end up holding exactly this one. It is
    // also why the first message speaks of item 1: items are counted from 0, and 1904 is item 0.
    const std::string good = parameter("ParamID=\"1904\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\"");
    // The rows also fix the order of the checks. ParamID 2000 has no data type either but fails on
    // its number with 4, not 8. With minimum 3, maximum 2 and default 2 the default is below the
    // minimum too, yet the limits are compared first and give 6, not 9.
    const struct {
        std::string record;
        int code;
        std::string message;
    } cases[] = {
        {parameter("Datatype=\"DT_INTEGER8\" DefaultValue=\"0\""), 5,
         "ParamID tag is missing for item 1 of ParametersTable."},
        {parameter("ParamID=\"2000\""), 4, "ParamID 2000 is out of 19xx range."},
        {parameter("ParamID=\"abc\""), 4, "ParamID 0 is out of 19xx range."},
        {parameter("ParamID=\"1905\" DefaultValue=\"0\""), 8, "Datatype is missing for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"dt_integer8\" DefaultValue=\"0\""), 10,
         "Unsupported datatype for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" MinValue=\"3\" MaxValue=\"2\" DefaultValue=\"2\""), 6,
         "Database incongruence: min value bigger than max value for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\""), 7, "missing default value for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"128\""), 9,
         "Default value out of limits for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" MinValue=\"1\" DefaultValue=\"0\""), 9,
         "Default value out of limits for parameter 1905."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" ChoiceTableName=\"absent\""), 11,
         "ChoiceTable absent for parameter 1905 not found."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" UnitTableName=\"\""), 13,
         "UnitTable  for parameter 1905 not found."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" UnitTableName=\"none\""), 13,
         "UnitTable none for parameter 1905 not found."},
        {parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"4\" ChoiceTableName=\"modes\""), 23,
         "Default value correspond to a hidden choice for parameter 1905."},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ParameterList out;
        // The last rows depend on the defaults of build. Unit table "none" exists but holds only a
        // German text, so in English it counts as not found. Default 4 is listed in "modes", but
        // that choice asks for Opt-B while only opt-a is set, so it is hidden and gives 23.
        EXPECT_EQ(build(good + c.record, out), c.code) << c.record;
        EXPECT_TRUE(log.hasLine("ERR", c.message)) << c.record << "\n" << log.text();
        ASSERT_EQ(out.size(), 1u) << "what was built before the fault stays";
        EXPECT_EQ(out[0]->getParamID(), 1904);
    }
}

// A choice may lack texts, as "02" in the shared table does, but not its ChoiceValue: there would
// be no number to file it under, and the build stops with code 12.
TEST_F(Plx804ParametersTest, ChoiceRecordWithoutValue) {
    LogCapture log;
    const std::string texts =
        "<ChoiceTable><ChoiceTableRecord ChoiceTableName=\"t\"><ChoiceRecord><English>x</English></ChoiceRecord>"
        "</ChoiceTableRecord></ChoiceTable>";
    ParameterList out;
    EXPECT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" ChoiceTableName=\"t\""),
                    out, "english", {}, texts),
              12);
    EXPECT_TRUE(log.hasLine("ERR", "ChoiceValue attribute not found for parameter 1905.")) << log.text();
}

TEST_F(Plx804ParametersTest, DescriptionFileFaults) {
    // The lookup succeeds while v5.xml does not exist yet. Only createParameters reads the
    // description file, so one record can serve all rows and sees each new state of the file.
    const PLX804ApplicationPtr app = record();
    const std::string path = tree.folder().string() + "/v5.xml";
    const std::string missing = "Version description " + path + " not found or corrupted.";
    const struct {
        const char* name;
        std::function<void()> make;
        int code;
        std::string message;
    } cases[] = {
        {"missing", [] {}, 1, missing},
        {"folder", [&] { std::filesystem::create_directories(path); }, 1, missing},
        {"not XML", [&] { tree.write("v5.xml", "<root><ParametersTable>"); }, 1, missing},
        {"no table", [&] { tree.write("v5.xml", "<root/>"); }, 2, "ParametersTable is missing."},
        {"empty table", [&] { tree.write("v5.xml", "<root><ParametersTable/></root>"); }, 3,
         "ParametersTable is empty."},
    };
    for (const auto& c : cases) {
        // remove_all takes a file or a folder alike. The "folder" row leaves a directory at this
        // path, and the next row could not write its file there otherwise.
        std::filesystem::remove_all(path);
        c.make();
        // A new capture for each row, because the first three rows expect the same message and
        // must not be satisfied by an earlier one.
        LogCapture log;
        ParameterList out;
        EXPECT_EQ(app->createParameters("english", out, {}), c.code) << c.name;
        EXPECT_TRUE(log.hasLine("ERR", c.message)) << c.name << "\n" << log.text();
    }
    // A table of comments only has child nodes and builds nothing.
    tree.write("v5.xml", "<root><ParametersTable><!-- later --></ParametersTable></root>");
    ParameterList out;
    EXPECT_EQ(app->createParameters("english", out, {}), 0);
    EXPECT_TRUE(out.empty());
}

TEST_F(Plx804ParametersTest, OptionFilter) {
    // A hidden record is not checked beyond its number.
    const std::string hiddenBadType =
        parameter("ParamID=\"1906\" Datatype=\"DT_FLOAT\"", "<OptionUIDs><UID>OPT-C</UID></OptionUIDs>");
    // Without OptionUIDs, or with a childless one, a record is visible to all. As soon as the
    // element has a child node, one UID must match, so a mere comment or bare text hides the
    // record. The UID from the file is compared in lower case but the caller's options are taken
    // as they are: Opt-A in the file matches the option opt-a and not the option Opt-A. Callers
    // must pass lower-case options.
    const struct {
        std::string uids;
        std::set<std::string> options;
        bool visible;
    } cases[] = {
        {"", {}, true},
        {"<OptionUIDs/>", {}, true},
        {"<OptionUIDs><!-- none --></OptionUIDs>", {}, false},
        {"<OptionUIDs>opt-a</OptionUIDs>", {"opt-a"}, false},
        {"<OptionUIDs><UID>Opt-A</UID></OptionUIDs>", {"opt-a"}, true},
        {"<OptionUIDs><UID>Opt-A</UID></OptionUIDs>", {"Opt-A"}, false},
        {"<OptionUIDs><UID/><UID>X</UID><UID>opt-b</UID></OptionUIDs>", {"opt-b"}, true},
        {"<OptionUIDs><UID>X</UID></OptionUIDs>", {"opt-b"}, false},
    };
    for (const auto& c : cases) {
        ParameterList out;
        // The second record asks for OPT-C, which is in none of the option sets. It has no
        // DefaultValue, so if the filter let it through, the build would fail instead of returning
        // 0.
        ASSERT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\"", c.uids) +
                            hiddenBadType,
                        out, "english", c.options),
                  0)
            << c.uids;
        EXPECT_EQ(out.size(), c.visible ? 1u : 0u) << c.uids;
    }
    // Only records named ParameterRecord are filtered.
    ParameterList out;
    ASSERT_EQ(build("<Param ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\">"
                    "<OptionUIDs><UID>X</UID></OptionUIDs></Param>",
                    out),
              0);
    EXPECT_EQ(out.size(), 1u);
    // The number is checked before the filter.
    EXPECT_EQ(build(parameter("ParamID=\"1800\" Datatype=\"DT_FLOAT\"", "<OptionUIDs><UID>X</UID></OptionUIDs>")),
              4);
    // A hidden choice is left out; with option B it is offered.
    const std::string mode = parameter("ParamID=\"1902\" Datatype=\"DT_UNSIGNED8\" DefaultValue=\"4\" "
                                       "ChoiceTableName=\"modes\"");
    // The list still holds the parameter of the build before; without this, at(0) could be that
    // one.
    out.clear();
    // The same default 4 ends in code 23 when only opt-a is set. With opt-b the choice is offered,
    // so the default is valid and the choice appears in the list.
    ASSERT_EQ(build(mode, out, "english", {"opt-b"}), 0);
    EXPECT_EQ(out.at(0)->getChoices().at(4), "Special");
}

// The XML parser turns &quot; into a real quote, so the first choice name holds both a single and
// a double quote, and wrapping it in either kind alone would end the string too early. The table
// "other" stands first, so a query that matched too much would bring back "wrong".
TEST_F(Plx804ParametersTest, TableNamesAreQuotedInQueries) {
    // Names holding quotes find exactly their own table; a name written to
    // widen the query finds nothing.
    const std::string texts =
        "<ChoiceTable>"
        "<ChoiceTableRecord ChoiceTableName=\"other\"><ChoiceRecord ChoiceValue=\"0\"><English>wrong</English>"
        "</ChoiceRecord></ChoiceTableRecord>"
        "<ChoiceTableRecord ChoiceTableName=\"it's &quot;x&quot;\"><ChoiceRecord ChoiceValue=\"0\">"
        "<English>right</English></ChoiceRecord></ChoiceTableRecord>"
        "</ChoiceTable>"
        "<UnitTable><UnitTableRecord UnitTableName=\"a&quot;b\"><English>ab</English></UnitTableRecord>"
        "<UnitTableRecord UnitTableName=\"c\"><English>c</English></UnitTableRecord>"
        "<UnitTableRecord UnitTableName=\"\"><English>plain</English></UnitTableRecord></UnitTable>";
    ParameterList out;
    ASSERT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" "
                              "ChoiceTableName=\"it's &quot;x&quot;\" UnitTableName=\"a&quot;b\""),
                    out, "english", {}, texts),
              0);
    EXPECT_EQ(out.at(0)->getChoices(), (std::map<int, std::string>{{0, "right"}}));
    EXPECT_EQ(out.at(0)->getUnit(), "ab");
    // An empty unit table name is looked up like any other.
    out.clear();
    ASSERT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" UnitTableName=\"\""),
                    out, "english", {}, texts),
              0);
    EXPECT_EQ(out.at(0)->getUnit(), "plain");

    // Once decoded, the name reads x" or "1"="1. Pasted between double quotes it would turn the
    // condition into one that is true for each table. Treated as a plain name it matches none,
    // which gives 11 for choices and 13 for units.
    EXPECT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" "
                              "ChoiceTableName=\"x&quot; or &quot;1&quot;=&quot;1\""),
                    out, "english", {}, texts),
              11);
    EXPECT_EQ(build(parameter("ParamID=\"1905\" Datatype=\"DT_INTEGER8\" DefaultValue=\"0\" "
                              "UnitTableName=\"x&quot; or &quot;1&quot;=&quot;1\""),
                    out, "english", {}, texts),
              13);
}

// The text must survive a copy and be readable through a std::runtime_error reference, which is
// how a general handler would see it.
TEST(Plx804Exception, CarriesItsMessage) {
    const CorruptedPLX804DatabaseException e("PLX804 database corrupted: code 6");
    const CorruptedPLX804DatabaseException copy = e;
    EXPECT_STREQ(copy.what(), "PLX804 database corrupted: code 6");
    const std::runtime_error& base = copy;
    EXPECT_STREQ(base.what(), e.what());
}

TEST(Plx804DescriptionFile, FoundWithoutRegardToCaseAndBackslashes) {
    Plx804Tree tree;
    // The C++ literal stands for Sub\V5.XML, while the file on disk is sub/v5.xml. The backslash
    // has to act as a folder separator, and both the folder and the file name must be matched
    // without case.
    tree.write("PLX804_db.xml", Plx804Tree::database({"KX-807"}, "<VersionParam>1900</VersionParam>",
                                                     {{"5", "1", "App", "Sub\\V5.XML"}}));
    std::filesystem::create_directories(tree.folder() / "sub");
    tree.write("sub/v5.xml", "<?xml version=\"1.0\"?><root><ParametersTable>" +
                                 parameter("ParamID=\"1900\" Datatype=\"DT_UNSIGNED16\" MinValue=\"0\" MaxValue=\"3\"") +
                                 "</ParametersTable>" + kTexts + "</root>");
    auto [code, record] = PLX804Database().getPlx804Database("KX-807", 5);
    ASSERT_EQ(code, 0);
    // The path is expected as it is spelled on disk, not as the database spells it, so it can be
    // opened on a file system that minds case.
    EXPECT_EQ(record->getDescriptionFile(), (tree.folder() / "sub" / "v5.xml").string());
    ParameterList out;
    // The only record has no DefaultValue. It builds because 1900 is the VersionParam and takes
    // the version 5.
    EXPECT_EQ(record->createParameters("english", out, {}), 0);
    EXPECT_EQ(out.size(), 1u);
}
