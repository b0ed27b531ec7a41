/*
 * Exercises the lookup of drive features in XML files below a ToolConf folder, from the
 * CDriveFeatureInfo front end down to the XMLConfiguration singleton. A test writes a
 * configuration text into a temporary program folder, asks for a drive by series, versions and
 * feature name, and checks the parameters, choice items or error that come back. The singleton
 * keeps loaded documents and found drives between calls, so the fixture clears its caches before
 * and after a test. Many failures arrive as thrown C strings, which a helper turns into comparable
 * texts.
 */
#include "parameters/DriveConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "optiondb/tests/LogCapture.h"
#include "platform/Folders.h"
#include "platform/tests/TestFolders.h"

namespace {

// The first two Drives overlap: KX-807 from 10.00 on with database 3.1 fits both, so their order
// decides. KX-808 writes its limits without leading zeros, 512 and 400, so the comparison has to
// be by number; as text, 0512 would sort before 512. Parameter 0 has two choice lists, and its
// first list holds one item without a meaning and one without an Id.
const char* const RtcConf = R"(<?xml version="1.0"?>
<DriveConfigurations>
  <DriveConfiguration user="quick menu">
    <Drive>
      <Compatibility><Series>KX-807</Series><MinZPC>0512</MinZPC><MinDB>0301</MinDB><MaxDB>0301</MaxDB></Compatibility>
      <SpecialParameters><Parameter>016.3</Parameter><Parameter>7</Parameter></SpecialParameters>
      <SpecialChoicelistItems>
        <Choicelist>
          <AppliesTo><ParameterNumber>0</ParameterNumber></AppliesTo>
          <Item meaning="Speed"><Id>1</Id></Item>
          <Item><Id>2</Id></Item>
          <Item meaning="Torque"><Id>3</Id></Item>
          <Item meaning="no id"/>
        </Choicelist>
        <Choicelist>
          <AppliesTo><ParameterNumber>0</ParameterNumber></AppliesTo>
          <Item meaning="second list"><Id>9</Id></Item>
        </Choicelist>
        <Choicelist>
          <AppliesTo><ParameterNumber>a"b'c</ParameterNumber></AppliesTo>
          <Item meaning="quoted"><Id>4</Id></Item>
        </Choicelist>
      </SpecialChoicelistItems>
    </Drive>
    <Drive>
      <Compatibility><Series>KX-807</Series><MinZPC>1000</MinZPC><MinDB>0000</MinDB><MaxDB>9999</MaxDB></Compatibility>
      <SpecialParameters><Parameter>100</Parameter></SpecialParameters>
    </Drive>
    <Drive>
      <Compatibility><Series>KX-808</Series><MinZPC>512</MinZPC><MinDB>0</MinDB><MaxDB>400</MaxDB></Compatibility>
    </Drive>
  </DriveConfiguration>
  <DriveConfiguration user="RTC">
    <Drive>
      <Compatibility><Series>KX-807</Series><MinZPC>0000</MinZPC><MinDB>0000</MinDB><MaxDB>9999</MaxDB></Compatibility>
      <SpecialParameters><Parameter>042</Parameter></SpecialParameters>
    </Drive>
  </DriveConfiguration>
</DriveConfigurations>
)";

// The limits admit every KX-807 version and database the tests use, so only the presence of the
// file decides whether the lookup succeeds.
const char* const ReadOnlyConf = R"(<DriveConfigurations>
  <DriveConfiguration user="exeptionreadonly">
    <Drive>
      <Compatibility><Series>KX-807</Series><MinZPC>0000</MinZPC><MinDB>0000</MinDB><MaxDB>9999</MaxDB></Compatibility>
      <SpecialParameters><Parameter>1402</Parameter></SpecialParameters>
    </Drive>
  </DriveConfiguration>
</DriveConfigurations>
)";

// The casts narrow to eight bits, so both numbers have to lie in 0 to 255; a larger one would wrap
// around.
CWellspringDriveVersion version(int major, int minor) {
    return CWellspringDriveVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor));
}

// The C string a call throws, or "" when it throws none.
std::string thrownText(const std::function<void()>& call) {
    // Only C strings are caught. An exception of another type passes through and fails the calling
    // test instead of being taken for "".
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// toString gives the padded form of a number, which is why the entry 7 in the XML is expected as
// 007.
std::vector<std::string> texts(const std::vector<CParameterID>& ids) {
    std::vector<std::string> result;
    for (const CParameterID& id : ids) {
        result.push_back(id.toString());
    }
    return result;
}

// A program folder holding ToolConf, and a configuration without cached
// files or drives.
class DriveConfiguration : public ::testing::Test {
protected:
    DriveConfiguration() {
        // The folder has to exist before the first write, because an ofstream creates no
        // directories.
        std::filesystem::create_directories(m_program.path() / "ToolConf");
        platform::setProgramDirectoryOverride(m_program.path());
        // The singleton outlives the single test, so without this a document or drive cached
        // earlier could answer for the file of this test.
        XMLConfiguration::getInstance().clearCaches();
    }
    // The body runs before m_program is destroyed, so the caches and the override are gone while
    // the folder they refer to still exists.
    ~DriveConfiguration() override {
        XMLConfiguration::getInstance().clearCaches();
        platform::setProgramDirectoryOverride(std::nullopt);
    }

    void write(const std::string& name, const std::string& text) {
        // The stream is a temporary that is closed at the end of this statement, so the whole text
        // is on disk when write returns. An existing file of that name is replaced.
        std::ofstream(m_program.path() / "ToolConf" / name, std::ios::binary | std::ios::trunc) << text;
    }
    void remove(const std::string& name) { std::filesystem::remove(m_program.path() / "ToolConf" / name); }

    // Static, so that the capture-free lambdas passed to thrownText can call it. The lookup
    // happens while the object is built, which is why those tests expect the constructor call
    // itself to throw.
    static CDriveFeatureInfo info(const std::string& series, int major, int minor, int dbMajor, int dbMinor,
                                  const std::string& feature = "quick menu") {
        return CDriveFeatureInfo(series, version(major, minor), version(dbMajor, dbMinor), feature);
    }

    // As a member it is constructed before the constructor body asks for its path, and destroyed
    // after the destructor body.
    testing_support::TempFolder m_program;
};

}  // namespace

TEST_F(DriveConfiguration, DriveIsChosenBySeriesAndVersions) {
    write("rtc.conf", RtcConf);
    // A version counts as major times 100 plus minor: 5.12 is 512 and 3.1 is 301. The first Drive
    // needs at least 512 and a database of exactly 301, so 5.11 is too old and databases 3.0 and
    // 3.2 fall outside. 9.99 is 999 and still belongs to the first Drive alone, while 10.0 with
    // database 5.0 fits just the second. For KX-808, 4.0 is 400, the upper limit, which is
    // included.
    const struct {
        const char* series;
        int major, minor, dbMajor, dbMinor;
        bool available;
    } cases[] = {
        {"KX-807", 5, 12, 3, 1, true},   {"KX-807", 5, 11, 3, 1, false}, {"KX-807", 5, 12, 3, 2, false},
        {"KX-807", 5, 12, 3, 0, false},  {"KX-807", 9, 99, 3, 1, true},  {"KX-807", 10, 0, 5, 0, true},
        {"KX-808", 5, 12, 4, 0, true},   {"KX-808", 5, 11, 0, 0, false}, {"KX-809", 99, 99, 3, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.series << " " << c.major << "." << c.minor << " db " << c.dbMajor
                                        << "." << c.dbMinor);
        // The lookup itself must not throw for a drive that is not there; it only reports false.
        EXPECT_EQ(info(c.series, c.major, c.minor, c.dbMajor, c.dbMinor).isAvailable(), c.available);
    }
    // 5.12 with database 3.1 is the first Drive: its key texts are 0512 and 0301.
    EXPECT_EQ(texts(info("KX-807", 5, 12, 3, 1).getSpecialParameters()), (std::vector<std::string>{"016.3", "007"}));
    // Two Drives apply from 10.00 on with database 3.1: the first one wins.
    EXPECT_EQ(texts(info("KX-807", 10, 0, 3, 1).getSpecialParameters()), (std::vector<std::string>{"016.3", "007"}));
    // Database 5.0 is outside the single value 0301 of the first Drive, so the second one answers.
    EXPECT_EQ(texts(info("KX-807", 10, 0, 5, 0).getSpecialParameters()), (std::vector<std::string>{"100"}));
    // The same series under another feature has its own Drive, here one that starts at version
    // 0.00.
    EXPECT_EQ(texts(info("KX-807", 1, 0, 1, 0, "RTC").getSpecialParameters()), (std::vector<std::string>{"042"}));
}

TEST_F(DriveConfiguration, FeaturesAndTheirFiles) {
    write("rtc.conf", RtcConf);
    // Feature names are compared with their case: "RTC" is known, "rtc" is not. The configuration
    // file is present, so the refusal is about the name.
    EXPECT_EQ(thrownText([] { info("KX-807", 5, 12, 3, 1, "rtc"); }), "Not supported Feature!");
    EXPECT_EQ(thrownText([] { info("KX-807", 5, 12, 3, 1, ""); }), "Not supported Feature!");
    // "exeptionreadonly" has a file of its own.
    EXPECT_EQ(thrownText([] { info("KX-807", 5, 12, 3, 1, "exeptionreadonly"); }), "XML load failed");
    // The failed load just above must not stick: once the file is there, the next lookup reads it.
    write("exeptionreadonly.conf", ReadOnlyConf);
    EXPECT_EQ(texts(info("KX-807", 5, 12, 3, 1, "exeptionreadonly").getSpecialParameters()),
              (std::vector<std::string>{"1402"}));
    // Features without a Drive in the file are simply not available.
    for (const char* feature : {"cascade controller", "Clock Functions", "preventive maintenance",
                                "time based actions", "MotorDB"}) {
        // An unknown name or a missing file would throw, so a plain false shows that the name is
        // accepted and its file was loaded.
        EXPECT_FALSE(info("KX-807", 5, 12, 3, 1, feature).isAvailable()) << feature;
    }
}

TEST_F(DriveConfiguration, SpecialChoiceItems) {
    write("rtc.conf", RtcConf);
    const CDriveFeatureInfo quickMenu = info("KX-807", 5, 12, 3, 1);
    // An ASSERT, because the queries below throw on an info that is not available.
    ASSERT_TRUE(quickMenu.isAvailable());
    // The first list only; the item without a meaning is left out.
    EXPECT_EQ(quickMenu.getSpecialChoicelistItems("0"),
              (SpecialChoiceItems{{"1", "Speed"}, {"3", "Torque"}}));
    // A parameter without a list gives an empty result, not an error.
    EXPECT_TRUE(quickMenu.getSpecialChoicelistItems("5").empty());
    // A number with both kinds of quotes must still be found; it is not enough that it does no
    // harm to the query.
    EXPECT_EQ(quickMenu.getSpecialChoicelistItems("a\"b'c"), (SpecialChoiceItems{{"4", "quoted"}}));
    // A drive without choice lists gives none.
    EXPECT_TRUE(info("KX-807", 10, 0, 5, 0).getSpecialChoicelistItems("0").empty());
}

TEST_F(DriveConfiguration, QuotesInTextsStayLiterals) {
    write("rtc.conf", RtcConf);
    // Pasted into the query as it stands, either text would match every Drive.
    const std::string both = "x\" or \"'\"=\"'";
    // Between single quotes this reads 'x' or ''='', whose second half is true for any Drive. The
    // text above does the same between double quotes, as "x" or "'"="'".
    const std::string single = "x' or ''='";
    // The third text ends a double-quoted literal too early. It must give no match, rather than a
    // broken query that throws.
    for (const std::string& series : {both, single, std::string("KX-807\"")}) {
        EXPECT_FALSE(info(series, 5, 12, 3, 1).isAvailable()) << series;
    }
    const CDriveFeatureInfo quickMenu = info("KX-807", 5, 12, 3, 1);
    EXPECT_TRUE(quickMenu.getSpecialChoicelistItems(both).empty());
    // The same trick behind the real parameter number 0, whose list must not be returned either.
    EXPECT_TRUE(quickMenu.getSpecialChoicelistItems("0\" or \"'\"=\"'").empty());
}

TEST_F(DriveConfiguration, UnavailableInfoRefusesQueries) {
    write("rtc.conf", RtcConf);
    const CDriveFeatureInfo missing = info("KX-809", 5, 12, 3, 1);
    ASSERT_FALSE(missing.isAvailable());
    remove("rtc.conf");  // a query that reached the file would now fail differently
    for (const auto& query : std::vector<std::function<void()>>{
             [&] { missing.getSpecialParameters(); }, [&] { missing.getSpecialChoicelistItems("0"); }}) {
        // Only std::logic_error is caught, so the C string of a failed file load would escape and
        // fail the test.
        try {
            query();
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Please check if info is available first");
        }
    }
}

TEST_F(DriveConfiguration, QueriesOfADriveNotFoundFailAndLog) {
    write("rtc.conf", RtcConf);
    // Has to exist before the failing queries, since their log line is asked for at the end.
    testing_support::LogCapture log;
    XMLConfiguration& configuration = XMLConfiguration::getInstance();
    ASSERT_TRUE(configuration.findDrive(DriveFeatureKey("KX-807", version(5, 12), version(3, 1), "quick menu")));
    // The drive found before must not answer for one that is not there.
    const DriveFeatureKey other("KX-809", version(5, 12), version(3, 1), "quick menu");
    // Calling the singleton directly goes around the availability check of CDriveFeatureInfo, so
    // the error is a C string naming the query and not a std::logic_error.
    EXPECT_EQ(thrownText([&] { configuration.getAllSpecialParameters(other); }),
              "XMLConfiguration::getAllSpecialParameters(SDriveInfo &DI) failed!");
    EXPECT_EQ(thrownText([&] { configuration.getSpecialChoiselistItems(other, "0"); }),
              "getSpecialChoiselistItems(SDriveInfo &DI, CString parameter)");
    // An unknown feature ends in the same text as a missing drive here, not in "Not supported
    // Feature!".
    EXPECT_EQ(thrownText([&] {
                  configuration.getAllSpecialParameters(DriveFeatureKey("KX-807", version(5, 12), version(3, 1), "x"));
              }),
              "XMLConfiguration::getAllSpecialParameters(SDriveInfo &DI) failed!");
    EXPECT_TRUE(log.hasLine("INF", "Unknown exception"));
}

TEST_F(DriveConfiguration, MissingOrMalformedFiles) {
    EXPECT_EQ(thrownText([] { info("KX-807", 5, 12, 3, 1); }), "XML load failed");
    // Both elements stay open, so the text is not well-formed and is refused just as a missing
    // file is.
    write("rtc.conf", "<DriveConfigurations><DriveConfiguration user=\"quick menu\">");
    EXPECT_EQ(thrownText([] { info("KX-807", 5, 12, 3, 1); }), "XML load failed");
    // A file that failed is read again next time.
    write("rtc.conf", RtcConf);
    EXPECT_TRUE(info("KX-807", 5, 12, 3, 1).isAvailable());
}

TEST_F(DriveConfiguration, FilesAndDrivesAreReadOnce) {
    write("rtc.conf", RtcConf);
    EXPECT_TRUE(info("KX-807", 5, 12, 3, 1).isAvailable());
    EXPECT_FALSE(info("KX-807", 5, 11, 3, 1).isAvailable());
    // From here on a fresh read would throw "XML load failed", so the answers below have to come
    // from memory.
    write("rtc.conf", "not XML at all");
    // The found key comes from the cache, another feature of the same file
    // from the loaded document.
    EXPECT_EQ(texts(info("KX-807", 5, 12, 3, 1).getSpecialParameters()), (std::vector<std::string>{"016.3", "007"}));
    EXPECT_TRUE(info("KX-807", 1, 0, 1, 0, "RTC").isAvailable());
    // A drive that was not found stays a plain false and does not lead to another read of the
    // file.
    EXPECT_FALSE(info("KX-807", 5, 11, 3, 1).isAvailable());
    // A key made from a drive software is the same key.
    const CWellspringDriveSoftware software(CWellspringDriveSeries("KX-807"), version(5, 12));
    // The software object carries the series and 5.12, so this builds the key of the first lookup
    // from other parts.
    EXPECT_TRUE(XMLConfiguration::getInstance().findDrive(DriveFeatureKey(software, version(3, 1), "quick menu")));
}
