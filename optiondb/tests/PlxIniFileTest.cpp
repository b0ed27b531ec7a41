/*
 * Checks how CPlxIniFile finds and reads an ini file: the general section, the choice of a version
 * section, and the parameters built from it with their choice lists. The fixture writes PLX807.ini
 * and opens it; a test then calls setVersion to select a section and buildParameters to fill a map
 * keyed by parameter number. Most faults arrive as a PlxIniError, which raised() catches and
 * returns so that its code, id and arguments can be compared. One test drives IniFileReader
 * directly, and the last one counts file opens through Linux inotify.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "optiondb/PlxIniFile.h"
#include "optiondb/tests/CommonFilesFixture.h"
#include "optiondb/tests/LogCapture.h"

namespace {

// Each open() rewrites the same PLX807.ini, and an existing CPlxIniFile picks up edits when it
// builds. A test should therefore be done with one object before it opens the next.
class PlxIniFileTest : public ::testing::Test {
protected:
    // Writes "PLX807.ini" with the given text and opens it.
    CPlxIniFile open(const std::string& text) {
        testing_support::CommonFilesFolder::write(common.databaseFolder("PLX807") / "PLX807.ini", text);
        return CPlxIniFile("PLX807");
    }

    // A file whose version section "1" holds the lines given.
    CPlxIniFile withVersion(const std::string& lines) {
        // The lines end up last in the file, so they may start further sections of their own, as
        // the choice list tests do with [Modes].
        return open("[PLX807]\nversionparam=1900\n[1]\n" + lines);
    }

    testing_support::CommonFilesFolder common;
};

// Runs f, which must throw PlxIniError, and returns the error.
template <class F>
PlxIniError raised(F f) {
    try {
        f();
    } catch (const PlxIniError& e) {
        // Returned by value, because the caught object does not outlive the handler.
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned. Its code -1 equals none of the codes the tests expect.
    ADD_FAILURE() << "no PlxIniError";
    return PlxIniError("", -1, "", "", "");
}

}  // namespace

TEST_F(PlxIniFileTest, FileLiesInTheSharedDatabaseFolder) {
    // No file has been written here. Construction still succeeds, the expected path is composed
    // all the same, and the getters answer with fallbacks: 200 for the delay and an empty version
    // parameter.
    const CPlxIniFile file("PLX807");
    EXPECT_EQ(file.getFileName(), common.path().string() + "/Korvane Drives/Wellspring/PLX807/PLX807.ini");
    EXPECT_FALSE(file.isValid());
    EXPECT_EQ(file.getReadDelay(), "200");
    EXPECT_EQ(file.getVersionParameter(), "");
}

TEST_F(PlxIniFileTest, ValidWhenTheVersionParameterIsAnOptionParameter) {
    // The value is read as a leading number, so blanks around it and letters after it do no harm:
    // "1950abc" counts as 1950. Both ends belong to the range, 1900 and 1999, while an empty or
    // missing value makes the file invalid.
    const struct {
        const char* general;
        bool valid;
    } cases[] = {
        {"versionparam=1900", true},  {"versionparam= 1999 ", true}, {"versionparam=1950abc", true},
        {"versionparam=1899", false}, {"versionparam=2000", false},  {"versionparam=", false},
        {"read_delay=100", false},
    };
    for (const auto& c : cases) {
        // The header is written in lower case on purpose: section names are matched without regard
        // to case.
        EXPECT_EQ(open(std::string("[plx807]\n") + c.general + "\n").isValid(), c.valid) << c.general;
    }
    EXPECT_EQ(open("[PLX807]\nversionparam = 1901 \n").getVersionParameter(), "1901");
}

TEST_F(PlxIniFileTest, ReadDelayIsHeldWithinItsRange) {
    // A number outside 5 to 5000 is replaced by the nearer limit, so 7000 gives "5000" and "abc",
    // which has no leading number, gives "5". A value within the range keeps its text, so "300 ms"
    // comes back whole. An empty or missing value gives 200. Cutting a comment leaves the blank in
    // front of it, hence "120 " with a space at its end.
    const struct {
        const char* line;
        const char* delay;
    } cases[] = {
        {"read_delay=7000", "5000"}, {"read_delay=abc", "5"},       {"read_delay=300 ms", "300 ms"},
        {"read_delay=3", "5"},       {"read_delay=5000", "5000"},   {"read_delay=", "200"},
        {"other=1", "200"},          {"read_delay=120 ;ms", "120 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(std::string("[PLX807]\n") + c.line + "\n").getReadDelay(), c.delay) << c.line;
    }
}

TEST_F(PlxIniFileTest, CommentsCutValues) {
    // Both ; and // end a value, even in the middle of a word, so the unit m//s shrinks to "m",
    // and whichever comes first wins in a;b//c. A ; as the very first character does not cut. A
    // sequence entry with a comment behind it still gives its number.
    CPlxIniFile file = withVersion(
        "seq0000=1901\nname1901=Speed limit ;the user's name\nunit1901=m//s\n"
        "seq0001=1902 // second\nname1902=;kept whole\nunit1902=a;b//c\n");
    file.setVersion("1");
    file.buildParameters();
    const auto& p = file.getParameters();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p.at(1901).getName(), "Speed limit");
    EXPECT_EQ(p.at(1901).getUnit(), "m");
    EXPECT_EQ(p.at(1902).getName(), ";kept whole");
    EXPECT_EQ(p.at(1902).getUnit(), "a");
}

TEST_F(PlxIniFileTest, SequenceEndsAtAGapOrANumberOutsideTheRange) {
    // Reading goes from seq0000 upwards and ends quietly at the first missing key or the first
    // number outside 1900 to 1999, so in the second row 2000 also keeps 1902 out. A repeated
    // number is no end: 1901 twice gives one entry and reading goes on to 1903. The map is sorted
    // by number, so the order of the sequence is not kept.
    const struct {
        const char* lines;
        std::vector<int> numbers;
    } cases[] = {
        {"seq0000=1901\nseq0002=1902\n", {1901}},
        {"seq0000=1901\nseq0001=2000\nseq0002=1902\n", {1901}},
        {"seq0000=1901\nseq0001=1901\nseq0002=1903\n", {1901, 1903}},
        {"seq0000=1899\nseq0001=1901\n", {}},
        {"seq0000=abc\n", {}},
        {"seq0000=1905\nseq0001=1901\n", {1901, 1905}},
    };
    for (const auto& c : cases) {
        CPlxIniFile file = withVersion(c.lines);
        file.setVersion("1");
        file.buildParameters();
        std::vector<int> numbers;
        for (const auto& [number, p] : file.getParameters()) {
            numbers.push_back(number);
        }
        EXPECT_EQ(numbers, c.numbers) << c.lines;
    }
}

TEST_F(PlxIniFileTest, FieldsAndTheirDefaults) {
    // Parameter 1901 sets a value for most keys, some padded with blanks; 1902 has only an empty
    // read-only key, so the rest must come from defaults.
    CPlxIniFile file = withVersion(
        "seq0000=1901\nname1901=  Ramp  \nunit1901= ms \nmin1901=-10\nmax1901=4000000000\ndefault1901=30\n"
        "scale1901=100\nreadonly1901=0\n"
        "seq0001=1902\nreadonly1902=\n");
    file.setVersion("1");
    file.buildParameters();
    const PlxIniParameter& ramp = file.getParameters().at(1901);
    EXPECT_EQ(ramp.getName(), "Ramp");
    EXPECT_EQ(ramp.getUnit(), "ms");
    EXPECT_EQ(ramp.getMinValue(), -10);
    EXPECT_EQ(ramp.getMaxValue(), INT32_MAX);  // clamped like the C library
    EXPECT_EQ(ramp.getDefaultValue(), 30);
    EXPECT_EQ(ramp.getScale(), 100);
    EXPECT_TRUE(ramp.getReadOnly()) << "any read-only text counts, \"0\" too";
    EXPECT_TRUE(ramp.getPersonaFlag());
    EXPECT_FALSE(ramp.getHasChoiceList());

    const PlxIniParameter& bare = file.getParameters().at(1902);
    // With no name key, the number itself serves as the name.
    EXPECT_EQ(bare.getName(), "1902");
    EXPECT_EQ(bare.getUnit(), "");
    // Missing limits open the whole signed 32-bit range, so the missing default, taken as 0, lies
    // inside it.
    EXPECT_EQ(bare.getMinValue(), INT32_MIN);
    EXPECT_EQ(bare.getMaxValue(), INT32_MAX);
    EXPECT_EQ(bare.getDefaultValue(), 0);
    EXPECT_EQ(bare.getScale(), 0);
    // An empty value counts as not set, whereas the "0" of 1901 is a text and does make it
    // read-only.
    EXPECT_FALSE(bare.getReadOnly());
}

TEST_F(PlxIniFileTest, DefaultOutsideTheLimitsIsCorrupt) {
    // The maximum compares unsigned, so a negative default needs a negative maximum.
    const struct {
        // As an unsigned number -5 is 4294967291. The missing maximum is 2147483647, which is
        // smaller, so the first row is corrupt; a maximum of -1 becomes 4294967295 and lets -5
        // pass. A default equal to both limits is accepted.
        const char* lines;
        bool corrupt;
    } cases[] = {
        {"default1901=-5\n", true},
        {"default1901=-5\nmax1901=-1\n", false},
        {"default1901=5\nmin1901=6\n", true},
        {"default1901=7\nmax1901=6\n", true},
        {"default1901=6\nmin1901=6\nmax1901=6\n", false},
    };
    for (const auto& c : cases) {
        // Parameter 1900 has no keys of its own and builds from the defaults, so the fault falls
        // on the second parameter, after one has already been read.
        CPlxIniFile file = withVersion(std::string("seq0000=1900\nseq0001=1901\n") + c.lines);
        file.setVersion("1");
        if (!c.corrupt) {
            EXPECT_NO_THROW(file.buildParameters()) << c.lines;
            continue;
        }
        const PlxIniError e = raised([&] { file.buildParameters(); });
        EXPECT_STREQ(e.what(), "CPlxIniFile::buildParameters: IDS_PLX807ERROR_CORRUPTED_DEFAULT") << c.lines;
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.id(), "IDS_PLX807ERROR_CORRUPTED_DEFAULT");
        EXPECT_EQ(e.arguments(), std::vector<std::string>{"1901"});
        EXPECT_NE(e.location().find("PlxIniFile.cpp("), std::string::npos) << e.location();
        EXPECT_TRUE(file.getParameters().empty()) << "the parameter read before the fault is dropped";
    }
}

TEST_F(PlxIniFileTest, VersionSectionsAndLinks) {
    // A link is followed for one step only: 6 leads to 5, but 7 leads to 6, which is itself a
    // link, and that is a fault. Section 10 holds nothing but comment lines and is treated as if
    // it were not there.
    CPlxIniFile file = open(
        "[PLX807]\nversionparam=1900\n"
        "[5]\nseq0000=1901\nmultisetup= TRUE \n"
        "[6]\nlink=5\n"
        "[7]\nlink=6\n"
        "[8]\nlink=missing\n"
        "[9]\nmultisetup=yes\n"
        "[10]\n; retired\n;seq0000=1901\n");
    // The inner handler compares the text and throws the same error on, so that EXPECT_THROW can
    // still check its type.
    EXPECT_THROW(
        {
            try {
                file.isMultiSetup();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "ini file version not yet initialized!");
                throw;
            }
        },
        std::logic_error);

    file.setVersion("6");
    // The section reported is the link's target, not the version asked for, and multisetup is read
    // from there too.
    EXPECT_EQ(file.getVersionSection(), "5");
    EXPECT_TRUE(file.isMultiSetup());
    file.setVersion("9");
    // Only the word true switches multisetup on; "yes" does not.
    EXPECT_FALSE(file.isMultiSetup());

    const struct {
        const char* section;
        int code;
        const char* id;
        const char* argument;
    } failures[] = {
        {"7", 1, "IDS_PLX807ERROR_LINK_TO_LINKED", "7"},
        {"8", 5, "IDS_PLX807ERROR_SECTION_NOTFOUND", "missing"},
        {"4", 5, "IDS_PLX807ERROR_SECTION_NOTFOUND", "4"},
        {"10", 5, "IDS_PLX807ERROR_SECTION_NOTFOUND", "10"},
    };
    // Version 5 is selected before each failing call, so the empty section afterwards proves that
    // the failure cleared a valid choice. For a broken link the argument names the target,
    // "missing", and not the section 8 that was asked for; for a link to a link it names the one
    // asked for.
    for (const auto& f : failures) {
        file.setVersion("5");
        const PlxIniError e = raised([&] { file.setVersion(f.section); });
        EXPECT_EQ(e.code(), f.code) << f.section;
        EXPECT_EQ(std::string(e.what()), std::string("CPlxIniFile::setVersion: ") + f.id);
        EXPECT_EQ(e.id(), f.id);
        EXPECT_EQ(e.arguments(), std::vector<std::string>{f.argument});
        EXPECT_EQ(file.getVersionSection(), "") << "a failed selection leaves none";
        EXPECT_THROW(file.isMultiSetup(), std::logic_error);
    }
}

TEST_F(PlxIniFileTest, MultiSetupIgnoresCaseAndBlanks) {
    for (const char* value : {"true", "TRUE", " true ", "True"}) {
        CPlxIniFile file = withVersion(std::string("multisetup=") + value + "\n");
        file.setVersion("1");
        EXPECT_TRUE(file.isMultiSetup()) << value;
    }
}

TEST_F(PlxIniFileTest, ChoiceLists) {
    // The list name is trimmed and matched without case, so " modes " finds [Modes]. Pairs are
    // read from 00 upwards until one is missing: there is no 04, so the pair 05 with value 9 is
    // not read.
    CPlxIniFile file = withVersion(
        "seq0000=1901\nchoice1901= modes \nmin1901=0\nmax1901=2\ndefault1901=1\n"
        "seq0001=1902\nchoice1902=modes\nmin1902=-4\nmax1902=2\ndefault1902=3\n"
        "[Modes]\nchoice_value00=1\nchoice_name00=Slow\nchoice_value01=2\nchoice_name01=Fast\n"
        "choice_value02=3\nchoice_name02=Turbo\nchoice_value03=1\nchoice_name03=Again\n"
        "choice_value05=9\nchoice_name05=unread\n");
    file.setVersion("1");
    file.buildParameters();
    const PlxIniParameter& first = file.getParameters().at(1901);
    EXPECT_TRUE(first.getHasChoiceList());
    // Value 3 lies above the maximum 2 and is taken out. Value 1 occurs twice and keeps its first
    // name, Slow, unlike the XML choice tables, where a later record replaces the text.
    EXPECT_EQ(first.getChoices(), (std::map<int, std::string>{{1, "Slow"}, {2, "Fast"}}));
    EXPECT_EQ(first.getDefaultValue(), 1);

    // The default was listed, then fell above the maximum: it becomes the
    // maximum, and a negative minimum becomes 0.
    const PlxIniParameter& second = file.getParameters().at(1902);
    EXPECT_EQ(second.getChoices(), (std::map<int, std::string>{{1, "Slow"}, {2, "Fast"}}));
    // Without a choice list a default of 3 above a maximum of 2 would be a corrupt default with
    // code 2. With a list it is repaired instead.
    EXPECT_EQ(second.getDefaultValue(), 2);
    EXPECT_EQ(second.getMinValue(), 0);

    // A copied parameter has choices of its own, so removing one from the copy must leave the
    // parameter in the file's map as it was.
    PlxIniParameter copy = first;
    copy.removeChoice(2);
    EXPECT_EQ(copy.getChoices().size(), 1u);
    EXPECT_EQ(first.getChoices().size(), 2u);
}

TEST_F(PlxIniFileTest, ChoiceListFaults) {
    const std::string lists =
        "[good]\nchoice_value00=1\nchoice_name00=One\n"
        "[nofirst]\nchoice_value01=1\nchoice_name01=One\n"
        "[noname]\nchoice_value00=1\nchoice_name00=One\nchoice_value01=2\n"
        "[notes]\n; to be filled\n";
    // A list section holding only comments counts as not defined, code 3. The list "good" is sound
    // but does not contain the default 2, code 4. A list that starts at 01 instead of 00, or has a
    // value without a name, is itself corrupted, code 6.
    const struct {
        const char* list;
        const char* defaultValue;
        int code;
        const char* id;
    } cases[] = {
        {"absent", "1", 3, "IDS_PLX807ERROR_CHOICELIST_NOT_DEFINED"},
        {"notes", "1", 3, "IDS_PLX807ERROR_CHOICELIST_NOT_DEFINED"},
        {"good", "2", 4, "IDS_PLX807ERROR_CHOICELIST_CORRUPTED_DEFAULT"},
        {"nofirst", "1", 6, "IDS_PLX807ERROR_CHOICELIST_CORRUPTED"},
        {"noname", "1", 6, "IDS_PLX807ERROR_CHOICELIST_CORRUPTED"},
    };
    for (const auto& c : cases) {
        CPlxIniFile file = withVersion(std::string("seq0000=1901\nchoice1901=") + c.list + "\ndefault1901=" +
                                       c.defaultValue + "\n" + lists);
        file.setVersion("1");
        testing_support::LogCapture log;
        const PlxIniError e = raised([&] { file.buildParameters(); });
        EXPECT_EQ(e.code(), c.code) << c.list;
        EXPECT_EQ(std::string(e.what()), std::string("CPlxIniFile::buildParameters: ") + c.id);
        EXPECT_EQ(e.id(), c.id);
        EXPECT_EQ(e.arguments(), (std::vector<std::string>{"1901", c.list}));
        // Compares two truths, so it also checks that the log line is absent for codes 3 and 4.
        EXPECT_EQ(log.hasLine("INF", "Bad choicelist in ini file"), c.code == 6) << c.list << "\n" << log.text();
    }

    // A default listed but below a positive minimum survives every repair.
    CPlxIniFile file = withVersion("seq0000=1901\nchoice1901=good\ndefault1901=1\nmin1901=2\n" + lists);
    file.setVersion("1");
    // This error carries the bare id as its text, without the method name that PlxIniError puts in
    // front, so it is caught here as a std::logic_error instead of through raised().
    try {
        file.buildParameters();
        ADD_FAILURE() << "no logic_error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "IDS_PLX807ERROR_CHOICELIST_CORRUPTED_DEFAULT");
    }
    EXPECT_TRUE(file.getParameters().empty());
}

TEST(IniFileReader, ChoiceListStopsAfterTheHundredthPair) {
    testing_support::CommonFilesFolder common;
    const auto file = common.path() / "list.ini";
    std::string text = "[L]\n";
    // Writes 102 pairs, numbered 00 to 101. The reader stops after number 100, so 101 choices come
    // back and the last pair is left out. The format pads to at least two digits, so number 100
    // simply has three.
    for (int j = 0; j <= 101; ++j) {
        // The longest text, for number 101, has 40 characters and the closing zero, so it fits
        // without being cut.
        char line[64];
        std::snprintf(line, sizeof line, "choice_value%02i=%d\nchoice_name%02i=n%d\n", j, j, j, j);
        text += line;
    }
    testing_support::CommonFilesFolder::write(file, text);
    IniFileReader reader;
    reader.setFileName(file.string());
    // The section is written as [L] and asked for as "l", so the reader must ignore case as well.
    const auto choices = reader.readChoiceList("l");
    EXPECT_EQ(choices.size(), 101u);
    EXPECT_EQ(choices.rbegin()->first, 100);
    EXPECT_TRUE(reader.hasSection("L"));
    EXPECT_FALSE(reader.hasSection("M"));
}

TEST_F(PlxIniFileTest, FileIsFoundWithoutRegardToCase) {
    // Folder and file both differ in case from the name PLX807 asked for below, and getFileName
    // must return them as they are spelled on disk.
    const auto folder = common.databaseFolder("plx807");
    testing_support::CommonFilesFolder::write(folder / "Plx807.INI", "[plx807]\nversionparam=1901\n");
    const CPlxIniFile file("PLX807");
    EXPECT_EQ(file.getFileName(), (folder / "Plx807.INI").string());
    EXPECT_EQ(file.getVersionParameter(), "1901");
}

// The keys have four digits: the sequence ends at "seq9999" whatever
// follows.
TEST_F(PlxIniFileTest, SequenceEndsAtItsLastFourDigitKey) {
    std::string lines;
    // Pads the number to four digits: 42 gets two zeros and becomes seq0042. All 10000 entries
    // name 1901, so they share one map entry, and a second one could only come from the five-digit
    // key added after the loop.
    for (int k = 0; k <= 9999; ++k) {
        lines += "seq" + std::string(k < 1000 ? 1 : 0, '0') + std::string(k < 100 ? 1 : 0, '0') +
                 std::string(k < 10 ? 1 : 0, '0') + std::to_string(k) + "=1901\n";
    }
    lines += "seq10000=1902\n";
    CPlxIniFile file = withVersion(lines);
    file.setVersion("1");
    file.buildParameters();
    ASSERT_EQ(file.getParameters().size(), 1u);
    EXPECT_EQ(file.getParameters().begin()->first, 1901);
}

// Building parameters asks for about ten keys a parameter; the file is read
// once for all of them, not once a key.
TEST_F(PlxIniFileTest, BuildingParametersReadsTheFileOnce) {
    std::string lines;
    // Gives 1901 to 1950, all inside the option range, with keys seq0000 to seq0049.
    for (int k = 0; k < 50; ++k) {
        const std::string n = std::to_string(1901 + k);
        lines += "seq00" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "=" + n + "\nname" + n + "=P" + n +
                 "\nmax" + n + "=100\ndefault" + n + "=1\n";
    }
    CPlxIniFile file = withVersion(lines);
    file.setVersion("1");
    const std::filesystem::path path = common.databaseFolder("PLX807") / "PLX807.ini";
    // Non-blocking, so that the read loop below ends when no events are left instead of waiting
    // for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is added after the object was made and its version set, so only opens from here on
    // are counted. The file must already exist for the watch to succeed.
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    file.buildParameters();
    EXPECT_EQ(file.getParameters().size(), 50u);
    int opens = 0;
    // Events are read in place through a cast pointer, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        // An event may be followed by a name of len bytes, so the step is the header plus len; a
        // fixed step could land in the middle of the next event.
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
            opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
        }
    }
    ::close(watch);
    // No open at all is fine too, since the text may still be held from setVersion.
    EXPECT_LE(opens, 1);

    // Still, an edited file is seen at once.
    testing_support::CommonFilesFolder::write(path, "[PLX807]\nversionparam=1900\n[1]\nseq0000=1905\n");
    // The same object builds again without a new setVersion: section 1 stays selected, and the 50
    // earlier parameters give way to the single new one.
    file.buildParameters();
    ASSERT_EQ(file.getParameters().size(), 1u);
    EXPECT_EQ(file.getParameters().begin()->first, 1905);
}
