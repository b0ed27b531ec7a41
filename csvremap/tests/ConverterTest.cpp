#include "csvremap/FileSystem.h"
#include "csvremap/modTessel.h"
#include "csvremap/tests/FakeBackend.h"
#include "testsupport/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace csvremap::modTessel {
namespace {

using testing::CallLog;
using testing::FakeOffice;
using testing::RecordingFileSystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

double numberIn(const CellValue& value) {
    const auto* number = std::get_if<double>(&value);
    return number == nullptr ? 0 : *number;
}

// The fake workbook: IDs in column 1 (P100 twice, P120 to P122 below row
// 20), "Par." in row 19 of column 8 with output IDs below it, and column 10
// computed from column 7.
class Converter : public ::testing::Test {
protected:
    Converter() {
        office.setCell(2, 1, "P100");
        office.setCell(3, 1, "P101");
        office.setCell(4, 1, "P100");
        office.setCell(20, 1, "P120");
        office.setCell(21, 1, "P121");
        office.setCell(22, 1, "P122");
        setHeaderRow(19);
        writeFile(table, "workbook");
    }

    // "Par." in the row, Q1 to Q3 below it with their formulas.
    void setHeaderRow(std::int32_t row) {
        office.setCell(row, 8, "Par.");
        office.setCell(row + 1, 8, "Q1");
        office.setCell(row + 2, 8, "Q2");
        office.setCell(row + 3, 8, "Q3");
        office.setFormula(row + 1, 10, [](const FakeOffice& o) { return CellValue(numberIn(o.value(2, 7)) * 2); });
        office.setFormula(row + 2, 10, [](const FakeOffice& o) { return CellValue(valueToText(o.value(3, 7))); });
        office.setFormula(row + 3, 10, [](const FakeOffice& o) { return CellValue(numberIn(o.value(22, 7)) + 1); });
    }

    // An empty log and console and a workbook with P100 and P101 only, for
    // the next case of a table.
    void startOver() {
        log.clear();
        stream.str("");
        office.clear();
        office.setCell(2, 1, "P100");
        office.setCell(3, 1, "P101");
        setHeaderRow(19);
    }

    int run(const std::string& content, const std::string& extra = "") {
        writeFile(input, content);
        return runText("/i:\"" + input.string() + "\" /t:\"" + table.string() + "\"" + extra);
    }

    int runText(const std::string& text) {
        Environment environment{out, files, office.factory()};
        return Main(environment, text);
    }

    std::string printed() const { return stream.str(); }

    ::testing_support::TempFolder folder;
    std::filesystem::path input = folder.path() / "in.csv";
    std::filesystem::path output = folder.path() / "in_out.csv";
    std::filesystem::path table = folder.path() / "t.xls";
    CallLog log;
    FakeOffice office{log};
    FileSystem realFiles;
    RecordingFileSystem files{realFiles, log};
    std::ostringstream stream;
    StdOutput out{stream};
};

TEST_F(Converter, ConvertsInTheOrderOfTheCalls) {
    ASSERT_EQ(run("P100;21\r\nP999;7\r\nP101;x;y\r\nP122;9\r\n"), 0);

    EXPECT_EQ(office.value(2, 7), CellValue(21.0));  // the upper of the two P100 rows
    EXPECT_EQ(office.value(4, 7), CellValue());
    EXPECT_EQ(office.value(3, 7), CellValue(std::string("x;y")));
    EXPECT_EQ(office.value(22, 7), CellValue(9.0));  // read below row 20

    const std::string outputText = "Q1;42\r\nQ2;x;y\r\nQ3;10\r\n";
    EXPECT_EQ(printed(), "ID not found:P999\r\n" + outputText + "\r\nOutput file created: " + output.string() + "\r\n");
    EXPECT_EQ(readFile(output), outputText);

    std::vector<std::string> expected = {"fileExists(" + input.string() + ")", "fileExists(" + table.string() + ")",
                                         "create", "Visible=false", "DisplayAlerts=false",
                                         "open(" + table.string() + ")"};
    for (int row = 2; row <= 20; ++row) {
        expected.push_back("Cells(" + std::to_string(row) + ",1).Text");
    }
    for (int row = 20; row <= 22; ++row) {
        expected.push_back("Cells(" + std::to_string(row) + ",1).Value");
        expected.push_back("Cells(" + std::to_string(row + 1) + ",1).Text");
    }
    expected.push_back("Cells(23,1).Value");
    expected.insert(expected.end(), {"fileExists(" + input.string() + ")", "OpenTextFile(" + input.string() + ",1)",
                                     "ReadAll", "Close", "Cells(2,7).Value=21", "Cells(3,7).Value=\"x;y\"",
                                     "Cells(22,7).Value=9"});
    for (int row = 1; row <= 19; ++row) {
        expected.push_back("Cells(" + std::to_string(row) + ",8).Value");
    }
    for (int row = 20; row <= 22; ++row) {
        expected.push_back("Cells(" + std::to_string(row) + ",8).Text");
        expected.push_back("Cells(" + std::to_string(row) + ",10).Text");
    }
    expected.insert(expected.end(), {"Cells(23,8).Text", "CreateTextFile(" + output.string() + ",true)",
                                     "write(" + outputText + ")", "Close", "quit"});
    EXPECT_EQ(log, expected);
}

TEST_F(Converter, VisibleLeavesTheApplicationShown) {
    ASSERT_EQ(run("P100;1\r\n", " /v"), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Visible=true");
    EXPECT_TRUE(office.visible());
    EXPECT_EQ(office.quitCount(), 0);
}

TEST_F(Converter, EmptySuffixOnlyPrints) {
    ASSERT_EQ(run("P100;1\r\n", " /s:\"\""), 0);
    EXPECT_THAT(printed(), HasSubstr("Q1;2\r\n"));
    EXPECT_THAT(printed(), Not(HasSubstr("Output file created")));
    EXPECT_FALSE(std::filesystem::exists(output));
    for (const std::string& entry : log) {
        EXPECT_THAT(entry, Not(HasSubstr("CreateTextFile")));
    }
}

TEST_F(Converter, HeaderInRowTwentyIsFound) {
    office.clear();
    office.setCell(2, 1, "P100");
    setHeaderRow(20);
    ASSERT_EQ(run("P100;4\r\n"), 0);
    EXPECT_THAT(printed(), HasSubstr("Q1;8\r\n"));
}

TEST_F(Converter, HeaderBelowRowTwentyIsNotFound) {
    office.clear();
    office.setCell(2, 1, "P100");
    setHeaderRow(21);
    ASSERT_EQ(run("P100;4\r\n"), -1);
    EXPECT_EQ(printed(),
              "Cannot find the beginning of Table. Column 8 have not a cell with 'Par.' value into the first 20 "
              "rows.\r\nError converting values\r\n");
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, EmptyFirstOutputIdIsAnError) {
    office.setCell(20, 8, std::string());
    ASSERT_EQ(run("P100;4\r\n"), -1);
    EXPECT_EQ(printed(), "Error converting values\r\n");
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, LineWithoutSeparatorEndsTheRun) {
    ASSERT_EQ(run("P100;1\r\nP101\r\n"), -1);
    EXPECT_EQ(printed(), "invalid file format\r\n");
    EXPECT_EQ(office.value(2, 7), CellValue(1.0));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(office.quitCount(), 1);
}

// CR LF, LF and a CR alone (as some spreadsheets export CSV) each end a
// line: the values are the same whichever line end they have, or none.
TEST_F(Converter, LineEnds) {
    struct Case {
        const char* content;
        int exitCode;
        bool secondSet;
    };
    const Case cases[] = {
        {"P100;1\r\nP101;2\r\n", 0, true},
        {"P100;1\nP101;2\n", 0, true},
        {"P100;1\r\nP101;2", 0, true},
        {"P100;1\nP101;2\r", 0, true},
        {"P100;1\r\nP101;2\r", 0, true},
        {"P100;1\r\n\r\n", 0, false},
        {"P100;1\n\n", 0, false},
        {"P100;1\n\r", 0, false},
        {"P100;1\r\n\r", 0, false},
        {"P100;1\r\n\r\nP101;2\r\n", -1, false},
        {"P100;1\rP101;2\r", 0, true},
        {"P100;1\rP101;2", 0, true},
        {"P100;1\rP101;2\r\n", 0, true},
        {"P100;1\r\r", 0, false},
        {"P100;1\r\r\n", 0, false},
        {"P100;1\r\rP101;2\r", -1, false},
        {"P100;1\n\rP101;2\n", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        startOver();
        EXPECT_EQ(run(c.content), c.exitCode);
        EXPECT_EQ(office.value(2, 7), CellValue(1.0));
        EXPECT_EQ(office.value(3, 7), c.secondSet ? CellValue(2.0) : CellValue());
        EXPECT_EQ(office.quitCount(), 1);
        if (c.exitCode != 0) {
            EXPECT_EQ(printed(), "invalid file format\r\n");
        } else {
            EXPECT_THAT(printed(), Not(HasSubstr("ID not found"))) << printed();
        }
    }
}

// A UTF-8 byte-order mark before the first ID is no part of it: the file
// with the mark converts as the file without it, to the byte.
TEST_F(Converter, AByteOrderMarkIsSkipped) {
    const std::string cases[] = {
        "P100;21\r\nP999;7\r\nP101;x\r\n",
        "P999;7\r\nP100;21\r\n",
        "P101;\xE9t\xE9\r\n",     // Windows-1252 after the mark
        "P101;\xEF\xBB\xBF\r\n",  // a mark further on stays
        "",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        struct Result {
            int code;
            std::string printed;
            std::string output;
            CellValue first;
            CellValue second;
        };
        const auto convert = [&](const std::string& bytes) {
            startOver();
            std::filesystem::remove(output);
            const int code = run(bytes);
            return Result{code, printed(), readFile(output), office.value(2, 7), office.value(3, 7)};
        };
        const Result plain = convert(content);
        const Result marked = convert("\xEF\xBB\xBF" + content);
        EXPECT_EQ(marked.code, plain.code);
        EXPECT_EQ(marked.printed, plain.printed);
        EXPECT_EQ(marked.output, plain.output);
        EXPECT_EQ(marked.first, plain.first);
        EXPECT_EQ(marked.second, plain.second);
    }
}

// An ID that is not found is printed on one line without terminal controls:
// each control character, NUL among them, shows as a blank; other
// characters stay.
TEST_F(Converter, AnIdNotFoundIsPrintedWithoutControls) {
    const struct {
        std::string id;
        std::string shown;
    } cases[] = {
        {std::string("P1\0X", 4), "P1 X"},
        {"P1\tX", "P1 X"},
        {"P1\x1B[2JX", "P1 [2JX"},
        {"P1\x7FX", "P1 X"},
        {"P1\xC2\x85X", "P1 X"},                   // NEL
        {"P1\xE2\x80\xA8X\xE2\x80\xA9", "P1 X "},  // line and paragraph separators
        {"P1\xC3\xA9X\xC2\xA0\xE2\x80\xAF", "P1\xC3\xA9X\xC2\xA0\xE2\x80\xAF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        startOver();
        ASSERT_EQ(run(c.id + ";1\r\nP100;2\r\n"), 0);
        EXPECT_EQ(printed().substr(0, printed().find("Q1;")), "ID not found:" + c.shown + "\r\n");
        EXPECT_EQ(office.value(2, 7), CellValue(2.0));
    }
}

// Every line costs the same however much of the file follows it. 200,000
// lines of 250 bytes take 12 s here under the sanitizers, 30 s on a machine
// loaded three times over; cutting each line from the front of the rest
// moved 5 * 10^12 bytes, more than 120 s even at 40 GB/s, and had not ended
// after 7 minutes here. The bound leaves room on both sides.
TEST_F(Converter, LongFilesAreConvertedInLinearTime) {
    constexpr int Lines = 200'000;
    const std::string value(243, 'v');
    std::string content;
    content.reserve(Lines * 250);
    for (int i = 0; i < Lines / 2; ++i) {
        content += "P101;" + value + "\r\nP404;" + value + "\r\n";
    }
    content += "P100;5\r\n";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(content), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(120));

    EXPECT_EQ(office.value(3, 7), CellValue(value));
    EXPECT_EQ(office.value(2, 7), CellValue(5.0));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Cells(3,7).Value=\"" + value + "\""), Lines / 2);
    const std::string notFound = "ID not found:P404\r\n";
    EXPECT_EQ(printed().size(), notFound.size() * (Lines / 2) +
                                        ("Q1;10\r\nQ2;" + value + "\r\nQ3;1\r\n\r\nOutput file created: " +
                                         output.string() + "\r\n").size());
}

// A cell holds 32767 characters (counted as characters, not bytes); a longer
// ID or value ends the run at its line before anything of it reaches the
// workbook.
TEST_F(Converter, AnIdOrValueLongerThanACellEndsTheRun) {
    const std::string longest(32767, '7');
    std::string umlauts;
    for (int i = 0; i < 32767; ++i) {
        umlauts += "\xc3\xbc";
    }
    struct Case {
        std::string content;
        int exitCode;
        std::string printed;  // up to the output
    };
    const Case cases[] = {
        {"P100;" + longest + "\r\n", 0, ""},
        {"P100;" + umlauts + "\r\n", 0, ""},
        {"P100;1\r\nP101;" + longest + "7\r\n", -1, "Line 2 is too long: an ID or a value holds at most 32767 characters\r\n"},
        {"P100;" + umlauts + "\xc3\xbc\r\n", -1, "Line 1 is too long: an ID or a value holds at most 32767 characters\r\n"},
        {"P100;1\r\n" + longest + "77;1\r\n", -1, "Line 2 is too long: an ID or a value holds at most 32767 characters\r\n"},
        {"P100;1\r\nP101;" + std::string(1'000'000, '9') + "\r\n", -1,
         "Line 2 is too long: an ID or a value holds at most 32767 characters\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 12) + "... of " + std::to_string(c.content.size()) + " bytes");
        startOver();
        std::filesystem::remove(output);
        EXPECT_EQ(run(c.content), c.exitCode);
        EXPECT_EQ(office.value(3, 7), CellValue()) << "nothing of a long line is set";
        EXPECT_EQ(office.quitCount(), 1);
        if (c.exitCode == 0) {
            EXPECT_NE(office.value(2, 7), CellValue());
            EXPECT_TRUE(std::filesystem::exists(output));
        } else {
            EXPECT_EQ(printed(), c.printed);
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}

// A small workbook's formulas can fill a million rows with cells of 32,767
// characters: the ID list and the output table stop with a message and -1
// once their text passes MaxTableBytes, before they take all memory. Cells
// are computed at each read, so the fake holds none of that text.
TEST_F(Converter, ATableWhoseTextPassesTheLimitEndsTheRun) {
    const std::int32_t rows = static_cast<std::int32_t>(MaxTableBytes / 32767) + 2;
    const auto fullCell = [](std::int32_t row) {
        return [row](const FakeOffice&) { return CellValue(std::to_string(row) + std::string(32760, 'x')); };
    };
    struct Case {
        const char* what;
        std::int32_t column;  // filled from row 2 (IDs) or below the header (output)
        std::string printed;
    };
    const Case cases[] = {
        {"IDs", 1, "The conversion table is too large: its IDs hold more than 64 MiB of text\r\n"},
        {"output", 8, "The output table is too large: it holds more than 64 MiB of text\r\nError converting values\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        std::filesystem::remove(output);
        const std::int32_t first = c.column == 1 ? 2 : 20;
        for (std::int32_t row = first; row < first + rows; ++row) {
            office.setFormula(row, c.column, fullCell(row));
        }
        EXPECT_EQ(run("P100;1\r\n"), -1);
        EXPECT_EQ(printed(), c.printed);
        EXPECT_EQ(office.quitCount(), 1);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // Just below the limit, the run goes on.
    startOver();
    for (std::int32_t row = 20; row < 20 + rows - 8; ++row) {
        office.setFormula(row, 8, fullCell(row));
    }
    EXPECT_EQ(run("P100;1\r\n"), 0);
    EXPECT_LT(std::filesystem::file_size(output), MaxTableBytes);
    EXPECT_GT(std::filesystem::file_size(output), MaxTableBytes - 8 * 32767);
}

// A run killed while it wrote the output leaves its temporary beside the
// input; the next run removes it at its start, even one that then fails
// and writes nothing: only the temporaries of its output's name which
// nobody holds, and only regular files. The process named in an earlier
// version's name proves nothing: a live one may be another program.
TEST_F(Converter, TemporariesOfAKilledRunAreRemovedByTheNextRun) {
    const pid_t gone = ::fork();
    if (gone == 0) {
        std::_Exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getppid());
    const auto at = [&](const std::string& name) { return folder.path() / name; };
    const std::vector<std::string> removed{"in_out.csv.~" + dead + "-0.tmp", "in_out.csv.~" + dead + "-12.tmp",
                                           "in_out.csv.~" + live + "-0.tmp", "in_out.csv.~0123456789abcdef.tmp"};
    const std::vector<std::string> kept{"other.csv.~" + dead + "-0.tmp", "in_out.csv.~0123456789abcdeg.tmp",
                                        "in_out.csv.~" + dead + "-x.tmp", "in_out.csv.~" + dead + "-0.tmp.bak",
                                        "in_out.csv.~" + dead + "-2.tmp"};
    for (const auto& name : removed) {
        writeFile(at(name), "partial");
    }
    for (const auto& name : kept) {
        writeFile(at(name), "kept");
    }
    ASSERT_TRUE(std::filesystem::create_directory(at("in_out.csv.~" + dead + "-1.tmp")));
    // Held by a writer of another pid namespace, where its pid means nothing here.
    const int held = ::open(at(kept.back()).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    office.clear();
    office.setCell(2, 1, "P100");  // no header: the run fails before it writes
    EXPECT_EQ(run("P100;1\r\n"), -1);
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(output));
    for (const auto& name : removed) {
        EXPECT_FALSE(std::filesystem::exists(at(name))) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(at(name))) << name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(at("in_out.csv.~" + dead + "-1.tmp")));
}

TEST_F(Converter, EmptyIdFailsAtTheCheckpointAfterWriting) {
    ASSERT_EQ(run(";5\r\n"), -1);
    const std::string outputText = "Q1;0\r\nQ2;\r\nQ3;1\r\n";
    EXPECT_EQ(readFile(output), outputText);
    EXPECT_EQ(printed(), outputText +
                             "\r\n"
                             "\r\nERROR:\r\n"
                             "- Error code: 1004 [0x3EC]\r\n"
                             "- Description: Application-defined or object-defined error\r\n"
                             "- Source: FakeOffice\r\n\r\n");
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, EmptyInputIsReportedAfterWriting) {
    ASSERT_EQ(run(""), -1);
    const std::string outputText = "Q1;0\r\nQ2;\r\nQ3;1\r\n";
    EXPECT_EQ(readFile(output), outputText);
    EXPECT_THAT(printed(), HasSubstr(outputText + "\r\n\r\nERROR:\r\n- Error code: 62 [0x3E]\r\n"
                                                  "- Description: Input past end of file\r\n"));
    EXPECT_THAT(printed(), Not(HasSubstr("Output file created")));
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, FailureAtOpenIsReported) {
    office.failOn("open", AutomationError(-2147467259, "Unspecified error", "FakeOffice"));
    ASSERT_EQ(run("P100;1\r\n"), -1);
    EXPECT_EQ(printed(),
              "\r\nERROR:\r\n- Error code: -2147467259 [0x80004005]\r\n- Description: Unspecified error\r\n"
              "- Source: FakeOffice\r\n\r\n");
    EXPECT_EQ(log.back(), "quit");
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, ApplicationThatCannotStartIsReported) {
    office.failOn("create", AutomationError(429, "Cannot start", "FakeOffice"));
    ASSERT_EQ(run("P100;1\r\n"), -1);
    EXPECT_THAT(printed(), HasSubstr("- Error code: 429 [0x1AD]\r\n"));
    EXPECT_EQ(office.quitCount(), 0);
}

TEST_F(Converter, InputRemovedBeforeReading) {
    int seen = 0;
    files.afterCall = [&](const std::string& entry) {
        if (entry == "fileExists(" + input.string() + ")" && ++seen == 1) {
            std::filesystem::remove(input);
        }
    };
    ASSERT_EQ(run("P100;1\r\n"), -1);
    EXPECT_EQ(printed(), "Error reading input file " + input.string() + "\r\n");
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, MissingFilesEndBeforeTheApplicationStarts) {
    ASSERT_EQ(runText("/i:\"" + input.string() + "\" /t:\"" + table.string() + "\""), -1);
    EXPECT_EQ(printed(), "Input file doesn't exists: " + input.string() + "\r\n");

    stream.str("");
    writeFile(input, "P100;1\r\n");
    std::filesystem::remove(table);
    ASSERT_EQ(runText("/i:\"" + input.string() + "\" /t:\"" + table.string() + "\""), -1);
    EXPECT_EQ(printed(), "Conversion table doesn't exists: " + table.string() + "\r\n");
    for (const std::string& entry : log) {
        EXPECT_EQ(entry.rfind("fileExists(", 0), 0u) << entry;
    }
}

// Names from the command line and texts from the files reach the console
// without terminal controls; the output file keeps the table's bytes.
TEST_F(Converter, NamesAndTextsArePrintedWithoutTerminalControls) {
    const std::string name = "p\x1b[2Ja\nb";
    const std::filesystem::path odd = folder.path() / (name + ".csv");
    const std::string shown = (folder.path() / "p [2Ja b").string();
    ASSERT_EQ(runText("/i:\"" + odd.string() + "\" /t:\"" + table.string() + "\""), -1);
    EXPECT_EQ(printed(), "Input file doesn't exists: " + shown + ".csv\r\n");

    stream.str("");
    writeFile(odd, "P101;\x1b]0;x\x07y\r\n");
    ASSERT_EQ(runText("/i:\"" + odd.string() + "\" /t:\"" + table.string() + "\""), 0);
    EXPECT_EQ(printed(), "Q1;0\r\nQ2; ]0;x y\r\nQ3;1\r\n\r\nOutput file created: " + shown + "_out.csv\r\n");
    EXPECT_EQ(readFile(folder.path() / (name + "_out.csv")), "Q1;0\r\nQ2;\x1b]0;x\x07y\r\nQ3;1\r\n");
}

TEST_F(Converter, OutputFolderThatVanishedIsReported) {
    files.afterCall = [&](const std::string& entry) {
        if (entry.rfind("CreateTextFile(", 0) == 0) {
            std::filesystem::remove_all(folder.path());
        }
    };
    ASSERT_EQ(run("P100;1\r\n"), -1);
    EXPECT_THAT(printed(), HasSubstr("- Error code: 76 [0x4C]\r\n- Description: Path not found\r\n- Reason: " +
                                     output.string() + ": the folder " + folder.path().string() +
                                     " does not exist: save into an existing folder.\r\n"));
    EXPECT_EQ(office.quitCount(), 1);
}

TEST_F(Converter, CommandLineErrorsShowTheHelp) {
    ASSERT_EQ(runText(""), -1);
    EXPECT_EQ(printed().rfind("Param /i mandatory\r\n\r\nTessel Converter 2.0\r\n", 0), 0u);
    stream.str("");
    ASSERT_EQ(runText("/H"), -1);
    EXPECT_EQ(printed().rfind("\r\nTessel Converter 2.0\r\n", 0), 0u);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace csvremap::modTessel
