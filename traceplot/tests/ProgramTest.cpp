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

// README's commands as a user runs them from the repository root, offscreen,
// each with a list file of one recording. The viewer runs until it is
// closed, so each run is ended: the traced one once it has fetched, the
// other after as long again.
TEST(TraceplotProgram, ReadmeCommandsStartTheViewerAndTheSecondTraces)
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    {
        test::Recording r(recording);
        r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
    }
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(recording.toUtf8() + "\n");
    }
    const std::vector<std::string> commands = testing_support::readmeCommands("### traceplot");
    ASSERT_EQ(commands.size(), 2u);
    const std::filesystem::path root = dir.filePath(QStringLiteral("clone")).toStdString();
    const std::map<std::string, std::filesystem::path> programs{{"traceplot", KV_TRACEPLOT_PROGRAM}};
    const std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=",
                                               "XDG_CONFIG_HOME=" + dir.filePath(QStringLiteral("config")).toStdString()};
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

} // namespace
} // namespace traceplot
