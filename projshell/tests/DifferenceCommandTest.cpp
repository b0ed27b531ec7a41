/*
 * Runs the program's -difference command on pairs of project files and checks the printed lines
 * and the exit code. Each test builds its documents in memory or as raw bytes, writes them into
 * the fixture's folder, passes the paths to the program and compares its output line by line.
 * Successful comparisons end in the same four summary lines, so tests state only what comes before
 * them. The exit code is the number of differences while that is small, 200 for too many
 * differences or for unlike document types, and 254 for unusable arguments or files.
 */
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "projshell/tests/ProgramRun.h"
#include "projshell/tests/ProgramTestSupport.h"
#include "testsupport/TestSupport.h"

using kv_test::ProgramResult;
using kv_test::runProgram;
using testing::ElementsAreArray;
using kv_test::operator+;
using Lines = std::vector<std::string>;
using namespace projectfile;

namespace {

const std::string Rule(54, '-');
// Expected whenever both documents hold the options record, even if the two records are equal. It
// is a note, not a difference: it does not raise the count, and it is printed even when zero
// differences are to be shown.
const std::string AppOptionsNote = " NOTE: ignoring differences in PROJECT_DOCUMENT.APP_OPTIONS_RECORD";

// A project document shaped like a saved one: revision, settings and the
// device array with one device per series given.
std::unique_ptr<tlv::Document> project(std::uint32_t revision, const std::vector<std::wstring>& devices = {L"T5"}) {
    // Tests vary one aspect of this base document, so two calls with equal arguments must compare
    // as equal. The fixed values below matter only in that both sides share them.
    auto document = std::make_unique<tlv::Document>(PROJECT_DOCUMENT);
    document->setUnsigned32(PROJECT_REVISION, revision);
    auto options = std::make_shared<tlv::Record>(APP_OPTIONS_RECORD);
    options->setUnsigned32(WRITE_OPTION, 1);
    document->setSubRecord(options);
    auto deviceArray = std::make_shared<tlv::Array>(DEVICE_ARRAY);
    for (const std::wstring& series : devices) {
        auto device = std::make_shared<tlv::Record>(DEVICE_RECORD);
        device->setWString(DEVICE_SERIES, series);
        device->setUnsigned32(DEVICE_VOLTAGE, 400);
        // The array takes devices in the order given, so the index in a reported path such as
        // DEVICE_ARRAY[0] is the position in the devices argument.
        deviceArray->push_back(device);
    }
    document->setArray(deviceArray);
    return document;
}

// GoogleTest makes a new fixture object for each test, so every test has its own folder member and
// can reuse names such as a.tsl.
class DifferenceCommand : public testing::Test {
protected:
    // Returns the narrow path because the same string goes onto the command line and into the
    // expected summary, while saveAs receives a wide one.
    std::string save(const std::string& name, tlv::Document& document) {
        const std::string path = folder.path(name);
        document.saveAs(StringToWString(path));
        return path;
    }
    // The closing block of a completed comparison. The count is the full number of differences,
    // not the number displayed, and the wording stays "There was" for any count, so 0 and 1 read
    // the same way.
    std::vector<std::string> summary(const std::string& a, const std::string& b, int count) {
        return {Rule, "Project 1: \"" + a + "\"", "Project 2: \"" + b + "\"",
                "There was " + std::to_string(count) + " structure differences."};
    }
    // The count is passed on as text, which lets tests hand over negative or overlong numbers that
    // an int parameter could not carry. Tests that leave it out must expect no more than 10
    // differences to be shown.
    ProgramResult difference(const std::string& a, const std::string& b, const std::string& count = "10") {
        return runProgram({"-difference", a, b, count});
    }
    kv_test::TestFolder folder;
};

TEST_F(DifferenceCommand, AFileAgainstItselfHasNoDifferences) {
    const std::string a = save("a.tsl", *project(88));
    const ProgramResult result = difference(a, a);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{AppOptionsNote} + summary(a, a, 0)));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
}

// The same pair is compared with limits 10 and 0. With 0 the three revision lines vanish, yet the
// summary still reports 1 and the exit code is still 1, so scripts can rely on the code whatever
// the display limit.
TEST_F(DifferenceCommand, RevisionsDifferAndTheCountLimitsOnlyWhatIsShown) {
    const std::string a = save("a.tsl", *project(88));
    const std::string b = save("b.tsl", *project(76));
    const std::vector<std::string> revisionLines{"      Difference in: PROJECT_DOCUMENT.PROJECT_REVISION",
                                                 "          Project 1: \"88\"", "          Project 2: \"76\""};
    ProgramResult result = difference(a, b);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{AppOptionsNote} + revisionLines + summary(a, b, 1)));
    EXPECT_EQ(result.exitCode, 1);

    result = difference(a, b, "0");
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{AppOptionsNote} + summary(a, b, 1)));
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(DifferenceCommand, BadArgumentsAre254) {
    const std::string a = save("a.tsl", *project(88));
    testing_support::writeText(folder.path("text.tsl"), "no TLV file");
    struct Case {
        std::string first, second, count;
        std::string line;
    };
    // The counts cover a negative value, the largest 32-bit signed value, which is just past the
    // accepted range, and a number too big even for 64 bits. The file cases tell a missing file
    // from one that exists but does not parse, and check that the message names the right
    // argument.
    const std::vector<Case> cases{
        {a, a, "-1", "Illegal count of differences to display."},
        {a, a, "2147483647", "Illegal count of differences to display."},
        {a, a, "99999999999999999999999", "Illegal count of differences to display."},
        {folder.path("missing.tsl"), a, "1", "Problem with first file:"},
        {a, folder.path("missing.tsl"), "1", "Problem with second file:"},
        {folder.path("text.tsl"), a, "1", "Problem with first file:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second + " " + c.count);
        const ProgramResult result = difference(c.first, c.second, c.count);
        // Must stop the test on failure, since the next line reads out[0]. It also demands that no
        // note or summary follows the error.
        ASSERT_EQ(result.out.size(), 1u);
        // Only the start is compared, which leaves the text after the colon in the file messages
        // unchecked.
        EXPECT_THAT(result.out[0], testing::StartsWith(c.line));
        EXPECT_EQ(result.exitCode, 254);
    }
    // The largest count is accepted.
    EXPECT_EQ(difference(a, a, "2147483646").exitCode, 0);
}

// Arrays of unequal size count once, however many elements are extra, and take two lines instead
// of the usual three. Nothing is reported about the added T7 device itself.
TEST_F(DifferenceCommand, AnExtraDeviceIsOneDifference) {
    const std::string a = save("a.tsl", *project(88, {L"T5"}));
    const std::string b = save("b.tsl", *project(88, {L"T5", L"T7"}));
    const ProgramResult result = difference(a, b);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{
                                AppOptionsNote, " Array sizes differ: PROJECT_DOCUMENT.DEVICE_ARRAY",
                                "Project 1/Project 2: 1/2 elements."} +
                            summary(a, b, 1)));
    EXPECT_EQ(result.exitCode, 1);
}

// Five fields differ, one each of signed, binary, double, 16-bit unsigned and text type, giving
// exit code 5. In the device series, the carriage return, the line feed and the escape character
// each come out as one space, so "T5\r\nforged" prints as "T5  forged", while the u-umlaut
// survives as its two UTF-8 bytes.
TEST_F(DifferenceCommand, ValuesOfEveryKindAreComparedAndShown) {
    auto first = project(88, {L"T5"});
    // A text from the file can neither break a line nor drive the terminal.
    auto second = project(88, {L"T5\r\nforged l\u00fcne\x1b" L"[2J"});
    auto addValues = [](tlv::Document& document, double real, std::int32_t sign, std::uint16_t small,
                        const std::vector<std::uint8_t>& bytes) {
        auto settings = std::make_shared<tlv::Record>(UI_SETTINGS_RECORD);
        settings->setSigned32(SPLITTER_POSITION, sign);
        document.setSubRecord(settings);
        auto file = std::make_shared<tlv::Record>(FILE_RECORD);
        file->setBinary(FILE_DATA, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The tags made from bare numbers have no name the program knows, so their paths end in
        // ?UNKNOWN?. The double and the 16-bit value therefore print the same path and are told
        // apart only by order and values.
        file->setDouble(tlv::Tag(tlv::type::Double, 0x7ffff0), real);
        file->setUnsigned16(tlv::Tag(tlv::type::Unsigned16, 0x7ffff1), small);
        document.setSubRecord(file);
    };
    addValues(*first, 1.0, -5, 7, {1, 2, 3});
    // 1.000002 is two millionths away from 1.0 and so counts as different. The binary is one byte
    // shorter than the first one, which is reported in a single line without showing contents.
    addValues(*second, 1.000002, -6, 8, {1, 2});
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", *second);
    const ProgramResult result = difference(a, b);
    // The lines follow the order of elements in the document, not the order in which the test set
    // them: the UI settings come before the options note although project() adds the options
    // record first.
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{
                                "      Difference in: PROJECT_DOCUMENT.UI_SETTINGS_RECORD.SPLITTER_POSITION",
                                "          Project 1: \"-5\"",
                                "          Project 2: \"-6\"",
                                AppOptionsNote,
                                "    Binaries differ: PROJECT_DOCUMENT.FILE_RECORD.FILE_DATA",
                                "      Difference in: PROJECT_DOCUMENT.FILE_RECORD.?UNKNOWN?",
                                "          Project 1: \"1\"",
                                "          Project 2: \"1.000002\"",
                                "      Difference in: PROJECT_DOCUMENT.FILE_RECORD.?UNKNOWN?",
                                "          Project 1: \"7\"",
                                "          Project 2: \"8\"",
                                "      Difference in: PROJECT_DOCUMENT.DEVICE_ARRAY[0].DEVICE_RECORD.DEVICE_SERIES",
                                "          Project 1: \"T5\"",
                                "          Project 2: \"T5  forged l\xc3\xbcne [2J\""} +
                            summary(a, b, 5)));
    EXPECT_EQ(result.exitCode, 5);
}

TEST_F(DifferenceCommand, DoublesWithinOneMillionthAreEqual) {
    auto first = project(88);
    auto second = project(88);
    first->setDouble(tlv::Tag(tlv::type::Double, 0x7ffff0), 1.0);
    // Half a millionth above 1.0, inside the tolerance. With values this close to 1 the test holds
    // for an absolute as well as a relative tolerance.
    second->setDouble(tlv::Tag(tlv::type::Double, 0x7ffff0), 1.0000005);
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", *second);
    EXPECT_EQ(difference(a, b).exitCode, 0);
}

// Pins the results where ordinary arithmetic on the gap between two doubles breaks down: inf minus
// inf is NaN, and the gap between the largest double and its negative overflows to infinity. Equal
// infinities must match, opposite ones must differ, and a NaN on either side counts as no
// difference.
TEST_F(DifferenceCommand, InfinitiesDifferFromEveryOtherValueAndNaNFromNone) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double largest = std::numeric_limits<double>::max();
    struct Case {
        double first;
        double second;
        // The two texts are used only when differ is true; in the other rows they just document
        // the values.
        const char* firstText;
        const char* secondText;
        bool differ;
    };
    const std::vector<Case> cases = {
        {inf, 1.0, "inf", "1", true},
        {inf, -inf, "inf", "-inf", true},
        {-inf, largest, "-inf", "1.797693135e+308", true},
        {largest, inf, "1.797693135e+308", "inf", true},
        {inf, inf, "inf", "inf", false},
        {-inf, -inf, "-inf", "-inf", false},
        {nan, inf, "nan", "inf", false},
        {1.0, nan, "1", "nan", false},
        {nan, nan, "nan", "nan", false},
        {largest, -largest, "1.797693135e+308", "-1.797693135e+308", true},
    };
    auto first = project(88);
    auto second = project(88);
    Lines expected;
    int differing = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own tag, rising with the index, so all cases fit into one pair of
        // files and are reported in table order. Five rows differ, which stays below the default
        // display limit of 10.
        const tlv::Tag tag(tlv::type::Double, 0x7fff00 + static_cast<std::uint32_t>(i));
        first->setDouble(tag, cases[i].first);
        second->setDouble(tag, cases[i].second);
        if (cases[i].differ) {
            ++differing;
            expected.push_back("      Difference in: PROJECT_DOCUMENT.?UNKNOWN?");
            expected.push_back("          Project 1: \"" + std::string(cases[i].firstText) + "\"");
            expected.push_back("          Project 2: \"" + std::string(cases[i].secondText) + "\"");
        }
    }
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", *second);
    const ProgramResult result = difference(a, b);
    // The settings record's tag lies below the test's tags.
    EXPECT_THAT(result.out, ElementsAreArray(Lines{AppOptionsNote} + expected + summary(a, b, differing)));
    EXPECT_EQ(result.exitCode, differing);
}

// An ignored element is skipped only when both projects have it. In the first comparison the
// support arrays hold 0 and 1 elements and yield just a note; in the second one project has no
// such array, and that counts as a difference.
TEST_F(DifferenceCommand, MissingElementsAndIgnoredOnesAreTold) {
    auto first = project(88);
    auto second = project(88);
    // Set on the document itself, not in the options record, so the rule that ignores that record
    // does not cover it and its absence from the first project is counted.
    second->setUnsigned32(WRITE_OPTION, 3);
    auto support1 = std::make_shared<tlv::Array>(DEVICE_SUPPORT_ARRAY);
    auto support2 = std::make_shared<tlv::Array>(DEVICE_SUPPORT_ARRAY);
    support2->push_back(std::make_shared<tlv::Record>(DEVICE_SUPPORT_RECORD));
    first->setArray(support1);
    second->setArray(support2);
    auto third = project(88);
    // Differences inside the ignored record are not seen either.
    auto options = std::make_shared<tlv::Record>(APP_OPTIONS_RECORD);
    options->setUnsigned32(WRITE_OPTION, 2);
    third->setSubRecord(options);
    // Present only in the third project, so the second comparison reports missing elements on both
    // sides: two that Project 2 lacks and one that Project 1 lacks, exit code 3.
    third->setUnsigned32(tlv::Tag(tlv::type::Unsigned32, 0x7ffff2), 1);
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", *second);
    const std::string c = save("c.tsl", *third);
    ProgramResult result = difference(a, b);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{
                                AppOptionsNote, " NOTE: ignoring differences in PROJECT_DOCUMENT.DEVICE_SUPPORT_ARRAY",
                                "    Project 1 lacks: PROJECT_DOCUMENT.WRITE_OPTION"} +
                            summary(a, b, 1)));
    EXPECT_EQ(result.exitCode, 1);
    result = difference(b, c);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{
                                AppOptionsNote, "    Project 2 lacks: PROJECT_DOCUMENT.DEVICE_SUPPORT_ARRAY",
                                "    Project 2 lacks: PROJECT_DOCUMENT.WRITE_OPTION",
                                "    Project 1 lacks: PROJECT_DOCUMENT.?UNKNOWN?"} +
                            summary(b, c, 3)));
    EXPECT_EQ(result.exitCode, 3);
}

// With 100 differences the summary still gives the true number while the exit code becomes the
// fixed value 200. Where the system keeps only eight bits of an exit code, a plain count of 256
// would look like equal files.
TEST_F(DifferenceCommand, MoreThan99DifferencesGive200) {
    auto first = project(88);
    auto second = project(88);
    for (std::uint32_t i = 0; i < 100; ++i) {
        first->setUnsigned32(tlv::Tag(tlv::type::Unsigned32, 0x700000 + i), i);
        second->setUnsigned32(tlv::Tag(tlv::type::Unsigned32, 0x700000 + i), i + 1);
    }
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", *second);
    const ProgramResult result = difference(a, b, "2");
    // Two shown, three lines each, and the rest counted.
    ASSERT_EQ(result.out.size(), 1u + 6u + 4u);
    EXPECT_EQ(result.out.back(), "There was 100 structure differences.");
    EXPECT_EQ(result.exitCode, 200);
}

// The type check ends the comparison at once: one line, no note and no summary. The exit code is
// the same 200 as for too many differences, so only the text separates the two outcomes.
TEST_F(DifferenceCommand, DocumentsOfAnotherTypeGive200) {
    auto first = project(88);
    tlv::Document other(tlv::Tag(tlv::type::Document, 2));
    const std::string a = save("a.tsl", *first);
    const std::string b = save("b.tsl", other);
    const ProgramResult result = difference(a, b);
    EXPECT_THAT(result.out, ElementsAreArray(Lines{"The documents are of different type."}));
    EXPECT_EQ(result.exitCode, 200);
}

// Little-endian bytes of records nested depth deep below a project document,
// the innermost holding one unsigned value.
std::vector<std::uint8_t> nestedFile(int depth, std::uint32_t value) {
    // Appends the least significant byte first, so 0x01020304 becomes 04 03 02 01 on any host.
    auto word = [](std::vector<std::uint8_t>& out, std::uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    };
    // An element is its tag, its length in bytes and then its content, so this innermost value
    // takes 12 bytes.
    std::vector<std::uint8_t> body;
    word(body, PROJECT_REVISION.value());
    word(body, 4);
    word(body, value);
    // Wraps from the inside out because a record's header needs the finished length of its
    // content. Each round adds 8 bytes: at depth 64 the body grows from 12 to 524 bytes.
    for (int i = 0; i < depth; ++i) {
        std::vector<std::uint8_t> outer;
        word(outer, UI_SETTINGS_RECORD.value());
        word(outer, static_cast<std::uint32_t>(body.size()));
        outer.insert(outer.end(), body.begin(), body.end());
        body.swap(outer);
    }
    std::vector<std::uint8_t> file;
    word(file, PROJECT_DOCUMENT.value());
    word(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Fixes the nesting limit from both sides: 64 records below the document are read and compared
// down to the innermost value, 65 make the file unreadable. These files hold no options record, so
// the usual note is absent from the expected output.
TEST_F(DifferenceCommand, DeepestReadableNestingIsComparedAndDeeperIsARefusedFile) {
    testing_support::writeBytes(folder.path("deep1.tsl"), nestedFile(64, 1));
    testing_support::writeBytes(folder.path("deep2.tsl"), nestedFile(64, 2));
    testing_support::writeBytes(folder.path("deeper.tsl"), nestedFile(65, 1));
    std::string path = "PROJECT_DOCUMENT.";
    for (int i = 0; i < 64; ++i) {
        path += "UI_SETTINGS_RECORD.";
    }
    const std::string a = folder.path("deep1.tsl");
    const std::string b = folder.path("deep2.tsl");
    ProgramResult result = difference(a, b);
    EXPECT_THAT(result.out, ElementsAreArray(std::vector<std::string>{"      Difference in: " + path + "PROJECT_REVISION",
                                                                      "          Project 1: \"1\"",
                                                                      "          Project 2: \"2\""} +
                                             summary(a, b, 1)));
    EXPECT_EQ(result.exitCode, 1);

    result = difference(folder.path("deeper.tsl"), a);
    ASSERT_EQ(result.out.size(), 1u);
    EXPECT_THAT(result.out[0], testing::StartsWith("Problem with first file:"));
    EXPECT_EQ(result.exitCode, 254);
}

// The first command finds a difference and the session goes on; the second finds none and ends it
// with exit code 0. The -version line is still waiting in the input then, and the expected output
// has nothing for it.
TEST_F(DifferenceCommand, AtThePromptTwoEqualFilesEndTheSession) {
    const std::string a = save("a.tsl", *project(88));
    const std::string b = save("b.tsl", *project(76));
    const ProgramResult result =
        runProgram({}, "-difference \"" + a + "\" \"" + b + "\" \"0\"\n-difference \"" + a + "\" \"" + a + "\" \"5\"\n-version\n");
    // The prompt ends without a line break, so each command's first output line is joined to it,
    // as in "0>" followed by the note.
    EXPECT_THAT(result.out,
                ElementsAreArray(std::vector<std::string>{"Hello! Working with you in interactive mode.",
                                                          "0>" + AppOptionsNote} +
                                 summary(a, b, 1) + std::vector<std::string>{"1>" + AppOptionsNote} + summary(a, a, 0)));
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
