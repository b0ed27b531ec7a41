/*
 * Writes through the rolling log into a temporary folder and compares the file's contents byte by
 * byte or by pattern. The log is process-wide and static, so a test opens it itself and the
 * fixture closes it afterwards. Most checks read the file while the log is still open, which
 * requires that a finished log statement has already reached the file. The formatting helpers are
 * tested without a file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "common/Logger.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using namespace KV::Log;

namespace {

using testing_support::readText;

// SetUp only names the path and leaves the log closed, so a test can prepare files before opening.
// TearDown runs before the members are destroyed, so the log lets go of its file before the folder
// object goes.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { m_log = m_dir.path() / "trace.log"; }
    void TearDown() override { RollingOutputToFile::close(); }
    testing_support::TempFolder m_dir;
    fs::path m_log;
};

int g_evaluations = 0;
// Used as a streamed operand: the counter moves only if the logging macro really evaluates its
// arguments.
std::string counted(const char* text) {
    ++g_evaluations;
    return text;
}

}  // namespace

TEST_F(LoggerTest, ClosedLogCostsOnlyTheTests) {
    g_evaluations = 0;
    // Holds only if whatever ran earlier in this process closed the log, which is what TearDown
    // does for this fixture.
    EXPECT_FALSE(isLogStreamReady());
    KV_LOG(FAT) << counted("never");
    EXPECT_EQ(g_evaluations, 0);
    // Above the threshold nothing is evaluated even with the log open.
    RollingOutputToFile::open(m_log.wstring());
    KV_LOG(54) << counted("too verbose");
    EXPECT_EQ(g_evaluations, 0);
    EXPECT_EQ(readText(m_log), "");
}

TEST_F(LoggerTest, LineShape) {
    RollingOutputToFile::open(m_log.wstring());
    ASSERT_TRUE(isLogStreamReady());
    KV_LOG(INF) << "hello " << 42;
    KV_LOG(45) << "odd level";
    const std::string text = readText(m_log);
    // regex_match must cover the whole file, so this also proves that there are exactly two lines,
    // each ended by CR LF. Level 45 has no name and shows as "---".
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} INF \\d+ hello 42\r\n"
                                                  "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} --- \\d+ odd level\r\n")))
        << text;
    // Opening appends; closing stops logging.
    RollingOutputToFile::close();
    EXPECT_FALSE(isLogStreamReady());
    KV_LOG(INF) << "after close";
    RollingOutputToFile::open(m_log.wstring());
    KV_LOG(ERR) << "again";
    EXPECT_EQ(readText(m_log).find("after close"), std::string::npos);
    EXPECT_NE(readText(m_log).find(" ERR "), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the first session's
    // lines are still there, unchanged, ahead of the new ones.
    EXPECT_EQ(readText(m_log).rfind(text, 0), 0u);
}

TEST_F(LoggerTest, RollsOverPastTheSizeLimit) {
    {
        std::ofstream big(m_log, std::ios::binary);
        // Ten bytes below the limit: opening leaves the file in place, and the next line, whose
        // time stamp alone is longer than that, crosses it.
        big << std::string(RollingOutputToFile::SizeLimit - 10, 'x');
    }
    for (int n = 1; n <= 6; ++n) {
        std::ofstream(m_dir / ("trace.log." + std::to_string(n))) << "old" << n;
    }
    RollingOutputToFile::open(m_log.wstring());
    KV_LOG(INF) << "short";  // carries the file past the limit
    EXPECT_EQ(readText(m_log), "");
    // The line that crosses the limit is written whole before the files move. It therefore ends
    // trace.log.1, and trace.log starts again empty.
    const std::string first = readText(m_dir / "trace.log.1");
    EXPECT_EQ(first.size() > RollingOutputToFile::SizeLimit, true);
    EXPECT_EQ(first.substr(first.size() - 7), "short\r\n");
    for (int n = 2; n <= 6; ++n) {
        // Each older file moves up by one: "old1" goes from .1 to .2 and "old5" from .5 to .6. The
        // former "old6" is dropped, since no .7 is made.
        EXPECT_EQ(readText(m_dir / ("trace.log." + std::to_string(n))), "old" + std::to_string(n - 1));
    }
    EXPECT_FALSE(fs::exists(m_dir / "trace.log.7"));
    KV_LOG(INF) << "fresh";
    EXPECT_NE(readText(m_log).find("fresh\r\n"), std::string::npos);
}

TEST_F(LoggerTest, NoRollOverAtTheLimitItself) {
    {
        std::ofstream big(m_log, std::ios::binary);
        // Two bytes short, so the CR LF below lands exactly on the limit. The comparison is
        // strict: only a size greater than the limit rolls over.
        big << std::string(RollingOutputToFile::SizeLimit - 2, 'x');
    }
    RollingOutputToFile::open(m_log.wstring());
    RollingOutputToFile::write("\r\n");  // exactly the limit
    EXPECT_FALSE(fs::exists(m_dir / "trace.log.1"));
    RollingOutputToFile::write("y");  // one byte past it
    EXPECT_TRUE(fs::exists(m_dir / "trace.log.1"));
    EXPECT_EQ(fs::file_size(m_log), 0u);
}

TEST(LoggerFormat, NamesDumpsAndHex) {
    const std::pair<int, const char*> names[] = {{10, "FAT"}, {20, "ERR"}, {30, "WAR"}, {40, "INF"}, {50, "DBG"},
                                                 {51, "DB1"}, {52, "DB2"}, {53, "DB3"}, {45, "---"}, {0, "---"}};
    for (auto [level, name] : names) EXPECT_STREQ(levelName(level), name) << level;

    const unsigned char bytes[] = {0x01, 0xAB};
    std::wstring out;
    formatHexDump(L"rx", bytes, 2, out);
    // The text is cleared between calls, so the expectations hold whether the function appends or
    // replaces.
    EXPECT_EQ(out, L"rx: [01 AB]");
    out.clear();
    // A null label and an empty one both fall back to "bytes", and null data is accepted with a
    // length of zero.
    formatHexDump(nullptr, nullptr, 0, out);
    EXPECT_EQ(out, L"bytes: []");
    out.clear();
    formatHexDump(L"", bytes, 1, out);
    EXPECT_EQ(out, L"bytes: [01]");

    // The first argument is the least number of digits after "0x". Short values are padded with
    // zeros, and longer ones are never cut: 0x12345 at width 2 keeps all five digits.
    EXPECT_EQ(formatHex(8, 0x1F), "0x0000001f");
    EXPECT_EQ(formatHex(4, 0xABC), "0x0abc");
    EXPECT_EQ(formatHex(2, 0x12345), "0x12345");

    std::ostringstream s;
    writeException(s, std::out_of_range("idx"));
    EXPECT_EQ(s.str(), "Caught std::out_of_range: idx");
}

TEST_F(LoggerTest, CommDumpOnlyWhenSwitchedOn) {
    RollingOutputToFile::open(m_log.wstring());
    const unsigned char bytes[] = {0xFF};
    logCommData(L"tx", bytes, 1);
    EXPECT_EQ(readText(m_log), "");
    setCommDumpEnabled(true);
    logCommData(L"tx", bytes, 1);
    // The switch is set through a free function and would outlast this test, so it is turned off
    // again at once.
    setCommDumpEnabled(false);
    EXPECT_NE(readText(m_log).find(" INF "), std::string::npos);
    EXPECT_NE(readText(m_log).find("[Comm] tx: [FF]\r\n"), std::string::npos);
}

TEST_F(LoggerTest, FailedAssumptionLogsAndThrowsTheChosenType) {
    RollingOutputToFile::open(m_log.wstring());
    EXPECT_NO_THROW(assume<std::logic_error>(true, "fine"));
    try {
        // The failure is logged as well as thrown, with the same text; the log checks below depend
        // on that.
        assume<std::logic_error>(false, "blData_");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Assumption failed: blData_");
    }
    EXPECT_THROW(failedAssumption<std::runtime_error>("(0 != m_pData)"), std::runtime_error);
    const std::string text = readText(m_log);
    EXPECT_NE(text.find(" INF "), std::string::npos);
    EXPECT_NE(text.find("Assumption failed: blData_\r\n"), std::string::npos);
    EXPECT_NE(text.find("Assumption failed: (0 != m_pData)\r\n"), std::string::npos);
}
