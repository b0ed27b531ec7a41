#include "traceplot/tests/Recording.h"
#include "testsupport/ReadmeCommands.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace traceplot {
namespace {

using testing_support::runAsUser;
using testing_support::ShellRun;

// A folder standing for the clone, and the environment README's commands
// run in there: offscreen, with settings of their own.
class TraceplotProgram : public ::testing::Test {
protected:
    // A recording of one state, 10:00 to 10:05, and a list file naming it.
    QString oneStateList()
    {
        const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
        {
            test::Recording r(recording);
            r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
        }
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly) || file.write(recording.toUtf8() + "\n") < 0)
            ADD_FAILURE() << "cannot write " << list.toStdString();
        return list;
    }

    QTemporaryDir dir;
    const std::filesystem::path root = dir.filePath(QStringLiteral("clone")).toStdString();
    const std::map<std::string, std::filesystem::path> programs{{"traceplot", KV_TRACEPLOT_PROGRAM}};
    const std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=",
                                               "XDG_CONFIG_HOME=" + dir.filePath(QStringLiteral("config")).toStdString()};
};

// README's commands as a user runs them from the repository root, offscreen,
// each with a list file of one recording. The viewer runs until it is
// closed, so each run is ended: the traced one once it has fetched, the
// other after as long again.
TEST_F(TraceplotProgram, ReadmeCommandsStartTheViewerAndTheSecondTraces)
{
    const QString list = oneStateList();
    const std::vector<std::string> commands = testing_support::readmeCommands("### traceplot");
    ASSERT_EQ(commands.size(), 2u);
    const std::string withList = " '" + list.toStdString() + "'";

    const auto start = std::chrono::steady_clock::now();
    const ShellRun traced =
        runAsUser({commands[1] + withList}, root, programs, environment, std::chrono::seconds(90), " points fetched");
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(traced.stopped) << traced.output;
    for (const char *line : {"Loading channels", "SQL query OK: ", "Query time-fame = ", "2 points fetched"})
        EXPECT_NE(traced.output.find(line), std::string::npos) << line << "\n" << traced.output;

    const ShellRun plain = runAsUser({commands[0] + withList}, root, programs, environment,
                                     std::max(std::chrono::seconds(5), took + took));
    EXPECT_TRUE(plain.stopped) << "the viewer ended by itself:\n" << plain.output;
    for (const char *line : {"Loading channels", "SQL query", "Query time-fame", "points fetched"})
        EXPECT_EQ(plain.output.find(line), std::string::npos) << line << "\n" << plain.output;
}

// The natural first try: the recording itself where the list file goes. It
// is said once that this is no list; nothing of the file reaches the
// terminal.
TEST_F(TraceplotProgram, ARecordingGivenAsTheListIsNamedOnceAndNotRead)
{
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    {
        test::Recording r(recording);
        QVector<test::Recording::State> states;
        for (int i = 0; i < 20000; ++i)
            states.append({test::jd(10, 0) + i / 86400.0, test::jd(10, 0) + (i + 1) / 86400.0, double(i % 251)});
        r.addStateTable(QStringLiteral("s"), states);
    }
    const std::vector<std::string> commands = testing_support::readmeCommands("### traceplot");
    ASSERT_FALSE(commands.empty());
    const std::string said = "Not a list file (UTF-8 text, one recording path a line): " + recording.toStdString();

    const ShellRun run = runAsUser({commands[0] + " '" + recording.toStdString() + "'"}, root, programs,
                                   environment, std::chrono::seconds(60), said);
    EXPECT_TRUE(run.stopped) << run.output;
    EXPECT_NE(run.output.find(said + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Failed to open a databse: "), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_LE(std::count(run.output.begin(), run.output.end(), '\n'), 5) << run.output.substr(0, 2000);
    const auto control = std::find_if(run.output.begin(), run.output.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n') || u == 0x7F;
    });
    EXPECT_EQ(control, run.output.end()) << "control byte " << int(*control) << " at " << (control - run.output.begin());
}

// Another program holds the recording locked, as its writer may: the
// terminal names the file and why, while the viewer opens.
TEST_F(TraceplotProgram, ALockedRecordingIsNamedOnTheTerminal)
{
    const QString list = oneStateList();
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    const std::vector<std::string> commands = testing_support::readmeCommands("### traceplot");
    ASSERT_FALSE(commands.empty());
    const std::string said = "Recording locked by another program (database is locked): " + recording.toStdString();

    test::WriterLock writer(recording);
    const ShellRun run = runAsUser({commands[0] + " '" + list.toStdString() + "'"}, root, programs, environment,
                                   std::chrono::seconds(30), said);
    EXPECT_NE(run.output.find(said + "\n"), std::string::npos) << run.output;
}

} // namespace
} // namespace traceplot
