/*
 * Checks the parts of the converter that need no office: rebuilding and parsing the arguments,
 * help text, output path, console writer and the conversion between input text and cell values.
 * Console output goes into string streams, so messages are compared byte for byte, CR LF included.
 * The number check is compared with a regular expression on short texts, and with fixed
 * expectations on texts of a million characters and more.
 */
#include "csvremap/modTessel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace csvremap::modTessel {
namespace {

TEST(RebuildArgumentText, QuotesValuesTheShellUnquoted) {
    EXPECT_EQ(RebuildArgumentText({"/i:in.csv", "/t:t.xls"}), R"(/i:"in.csv" /t:"t.xls")");
    EXPECT_EQ(RebuildArgumentText({"/i:my file.csv"}), R"(/i:"my file.csv")");
    EXPECT_EQ(RebuildArgumentText({R"(/I:"a")", "/v"}), R"(/I:"a" /v)");
    // An empty value still receives its pair of quotes, and the option letter keeps its case.
    EXPECT_EQ(RebuildArgumentText({"/S:", "/T:x"}), R"(/S:"" /T:"x")");
    EXPECT_EQ(RebuildArgumentText({}), "");
}

struct ParseCase {
    std::string text;
    // Given without the CR LF, which the test adds.
    std::string message;  // "" when the parser prints nothing
    bool ok;
};

class ParseCommandLineTable : public ::testing::TestWithParam<ParseCase> {};

// Compares the whole stream, so a second message or stray output fails the case as well.
TEST_P(ParseCommandLineTable, PrintsItsMessage) {
    const ParseCase& c = GetParam();
    std::ostringstream stream;
    StdOutput out(stream);
    Options options;
    EXPECT_EQ(ParseCommandLine(c.text, options, out), c.ok);
    EXPECT_EQ(stream.str(), c.message.empty() ? "" : c.message + "\r\n");
}

// The pairs `/t:b` and `/t:bc` pin down the one-character rule, which "/i" does not have: `/i:a`
// gets the message about quotes. Both help cases expect a refusal without any message, the second
// one although the other options are complete.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseCommandLineTable,
    ::testing::Values(ParseCase{"", "Param /i mandatory", false},
                      ParseCase{R"(/i:"a")", "Param /t mandatory", false},
                      ParseCase{"/i:a", "Param ERROR /i. This parameter must be between \"", false},
                      ParseCase{R"(/i:"a)", "Param ERROR /i", false},
                      ParseCase{R"(/i:"a" /t:")", "Param ERROR /t", false},
                      ParseCase{R"(/i:"a" /t:"b)", "Param ERROR /t", false},
                      ParseCase{R"(/i:"a" /t:b)", "Param ERROR /t", false},
                      ParseCase{R"(/i:"a" /t:bc)", "Param ERROR /t. This parameter must be between \"", false},
                      ParseCase{R"(/i:"a" /t:"b" /s:")", "Param ERROR /s", false},
                      ParseCase{R"(/i:"a" /t:"b" /s:xy)", "Param ERROR /s. This parameter must be between \"", false},
                      ParseCase{"/H", "", false},
                      ParseCase{R"(/i:"a" /t:"b" /h)", "", false},
                      ParseCase{R"(/i:"a" /t:"b")", "", true}));

TEST(ParseCommandLine, FillsTheOptions) {
    std::ostringstream stream;
    StdOutput out(stream);

    Options plain;
    // Capital option letters are recognised while the values keep their own case.
    ASSERT_TRUE(ParseCommandLine(R"(/I:"In.csv" /T:"T.xls")", plain, out));
    EXPECT_EQ(plain.inputFiles, std::vector<std::string>{"In.csv"});
    EXPECT_EQ(plain.table, "T.xls");
    EXPECT_EQ(plain.suffix, "_out");
    EXPECT_FALSE(plain.visible);

    Options emptySuffix;
    // An empty suffix must stay distinct from a missing one, which becomes "_out".
    ASSERT_TRUE(ParseCommandLine(R"(/i:"a" /t:"b" /s:"")", emptySuffix, out));
    EXPECT_EQ(emptySuffix.suffix, "");

    Options visible;
    ASSERT_TRUE(ParseCommandLine(R"(/i:"a" /t:"b" /s:"_x" /V)", visible, out));
    EXPECT_EQ(visible.suffix, "_x");
    EXPECT_TRUE(visible.visible);
    EXPECT_EQ(stream.str(), "");
}

// Paths below /home and /var held "/h" and "/v" inside their values.
TEST(ParseCommandLine, OptionsInsideValuesDoNotCount) {
    std::ostringstream stream;
    StdOutput out(stream);
    Options options;
    ASSERT_TRUE(ParseCommandLine(R"(/i:"/home/u/in.csv" /t:"/var/v/t.xls")", options, out));
    EXPECT_EQ(options.inputFiles[0], "/home/u/in.csv");
    EXPECT_EQ(options.table, "/var/v/t.xls");
    EXPECT_FALSE(options.visible);
    EXPECT_EQ(stream.str(), "");

    // Folders named "s:…", "t:…" or "i:…" are no options either.
    Options colons;
    // The options also come in reverse order here, as each is searched for on its own.
    ASSERT_TRUE(ParseCommandLine(R"(/t:"/srv/i:1/t.xls" /i:"/data/s:2/t:3/in.csv")", colons, out));
    EXPECT_EQ(colons.inputFiles[0], "/data/s:2/t:3/in.csv");
    EXPECT_EQ(colons.table, "/srv/i:1/t.xls");
    EXPECT_EQ(colons.suffix, "_out");
    EXPECT_EQ(stream.str(), "");
}

// The version line is built from MajorVersion and MinorVersion, so changing either one requires a
// change to the expected text.
TEST(ShowHelp, PrintsTheHelpText) {
    std::ostringstream stream;
    StdOutput out(stream);
    ShowHelp(out);
    EXPECT_EQ(stream.str(),
              "\r\n"
              "Tessel Converter 2.0\r\n"
              "/i: Input files to convert\r\n"
              "/t: Conversion table to use\r\n"
              "/s: Output file suffix. If not specified, the default _out suffix will be used\r\n"
              "/v: View convertion results in excel before saving\r\n"
              "/h: Help\r\n"
              "\r\n"
              "Example:\r\n"
              "tessel /i:\"C:\\tessel\\in.csv\" /t:\"c:\\tessel\\t1.xls\" /s:\"_out\" /v\r\n"
              "\r\n");
}

// Covers dots in folder names, several dots in the file name, a name without a dot and a path
// without a folder.
TEST(OutputPath, SuffixGoesIntoTheFileNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data/in.csv", "/data/in_out.csv"},
        {"/old.data/in.csv", "/old.data/in_out.csv"},
        {"./in.csv", "./in_out.csv"},
        {"../x/in.v2.csv", "../x/in_out.v2_out.csv"},
        {"/data/in", "/data/in_out"},
        {"in.csv", "in_out.csv"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(OutputPath(input, "_out"), output) << input;
    }
}

// The column goes 3, then 2 for the two characters after CR LF, then 5 by writing three blanks.
// Moving back to 1 writes nothing and only changes the count, so "!" ends at 2.
TEST(StdOutput, KeepsTheColumn) {
    std::ostringstream stream;
    StdOutput out(stream);
    out.IVBPrint_WriteText("abc");
    EXPECT_EQ(out.IVBPrint_Column(), 3);
    out.IVBPrint_WriteText("x\r\nüz");
    EXPECT_EQ(out.IVBPrint_Column(), 2);
    out.IVBPrint_Column(5);
    out.IVBPrint_Column(1);
    out.IVBPrint_WriteText("!");
    EXPECT_EQ(out.IVBPrint_Column(), 2);
    EXPECT_EQ(stream.str(), "abcx\r\nüz   !");
}

// A stream that refuses every write, as standard output on a full disk.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
    // Bulk writes arrive here; returning fewer characters than requested makes the stream mark
    // itself bad. Setting errno gives the writer a known reason to record.
    std::streamsize xsputn(const char*, std::streamsize) override {
        errno = ENOSPC;
        return 0;
    }
};

TEST(StdOutput, RemembersTheFirstRefusedWriteAndTriesTheNext) {
    std::ostringstream good;
    StdOutput kept(good);
    printLine(kept, "a");
    EXPECT_EQ(kept.writeError(), 0);

    RefusingBuffer refusing;
    std::ostream stream(&refusing);
    StdOutput out(stream);
    printLine(out, "a");
    EXPECT_EQ(out.writeError(), ENOSPC);
    // The writer must clear the failure; a stream left in a bad state would not pass the next
    // write to its buffer.
    EXPECT_TRUE(stream.good());
    printLine(out, "b");
    EXPECT_EQ(out.writeError(), ENOSPC);
}

TEST(CellValues, InputNumbersBecomeNumbersAndTheRestText) {
    EXPECT_EQ(inputToCellValue("21"), CellValue(21.0));
    EXPECT_EQ(inputToCellValue("-1.5e3"), CellValue(-1500.0));
    EXPECT_EQ(inputToCellValue("+7"), CellValue(7.0));
    // Each of these must stay text: digits are required on both sides of a dot, blanks and commas
    // are not accepted, and "1e999" has the right form but exceeds a double. Texts beginning with
    // "=" are kept as strings too.
    for (const char* text : {"=1+1", "x;y", "", "1.", ".5", "1,5", " 1", "0x10", "1e999", "=WEBSERVICE(\"u\")"}) {
        EXPECT_EQ(inputToCellValue(text), CellValue(std::string(text))) << text;
    }
    EXPECT_EQ(valueToText(CellValue(42.0)), "42");
    EXPECT_EQ(valueToText(CellValue(0.1)), "0.1");
    EXPECT_TRUE(isEmptyValue(CellValue(std::string())));
    // Zero is a value, not an empty cell; LoadIdColumn depends on this, as it stops at the first
    // empty value from row 20 on.
    EXPECT_FALSE(isEmptyValue(CellValue(0.0)));
}


// The pattern the number check once used, with the same conversion: the
// reference for every text short enough for the pattern's executor.
CellValue patternVerdict(const std::string& text) {
    static const std::regex decimal(R"([+-]?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    if (std::regex_match(text, decimal)) {
        double number = 0;
        // std::from_chars does not accept a leading plus sign, so it is skipped.
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        auto result = std::from_chars(begin, text.data() + text.size(), number);
        // A text can match the pattern and still be out of range for a double; it then falls
        // through and is returned as text.
        if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
            return number;
        }
    }
    return text;
}

TEST(CellValues, TheNumberCheckGivesThePatternsVerdicts) {
    // Every text of up to five characters over the characters that matter.
    const std::string alphabet = "01+-.eE x";
    std::vector<std::string> texts{""};
    // Each round extends the texts of the previous length, which lie between `from` and `to`.
    // Round one turns "" into 9 texts, round two those into 81, and after five rounds there are
    // 66,430 in all. `to` is fixed before the inner loop because the vector grows meanwhile.
    for (std::size_t from = 0, length = 1; length <= 5; ++length) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i) {
            for (char c : alphabet) {
                texts.push_back(texts[i] + c);
            }
        }
        from = to;
    }
    // Longer texts around the limits of a double, plus near misses. std::from_chars would accept
    // "inf" and "nan" by itself, so here the pattern is what keeps them text.
    for (const char* text : {"1e308", "1e309", "-1e400", "4.9e-324", "1e-400", "2.2250738585072014e-308", "-0",
                             "+0.0", "007", "1E+05", "1e-05", "123456789012345678901234567890", "1.5e3x", "1.5e", "1.e5",
                             "inf", "nan", "-inf", "\xd9\xa3", "1\n", "1\r", "\t1"}) {
        texts.emplace_back(text);
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(inputToCellValue(text), patternVerdict(text)) << '"' << text << '"';
    }
}

// The pattern's executor recursed once per character and overflowed the
// stack long before this length.
TEST(CellValues, AMillionDigitsAreChecked) {
    // With the final "1" the first text has exactly a million characters, and its leading zeros
    // must not change the result.
    const std::string zeros(999'999, '0');
    EXPECT_EQ(inputToCellValue(zeros + "1"), CellValue(1.0));
    EXPECT_EQ(inputToCellValue("-" + zeros + "0.5e-0"), CellValue(-0.5));
    EXPECT_EQ(inputToCellValue("1" + zeros), CellValue("1" + zeros));  // beyond a double
    // Each text goes wrong only at its very end, so it must be followed to the last character
    // before it is refused.
    for (const std::string& text : {zeros + "1x", "1." + zeros + "e", zeros + "." + zeros + "+"}) {
        // Shows just the last three characters on failure, since the full text would flood the
        // log.
        EXPECT_EQ(inputToCellValue(text), CellValue(text)) << text.substr(text.size() - 3);
    }
}
}  // namespace
}  // namespace csvremap::modTessel
