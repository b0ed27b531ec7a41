#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "logzipper/tests/ArchiveReader.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

namespace {

// The built program started as README says, its folders pointed at a test
// folder through the environment alone.
TEST(LogZipperProgramTest, ARunWaitsTenSecondsEndsWithZeroAndLeavesTheArchive) {
    testing_support::TempFolder folder;
    const QString base = QString::fromStdString(folder.path().string());
    const QString temp = base + QStringLiteral("/tmp/tessel-") + QString::number(::geteuid());
    const QString log = temp + QStringLiteral("/Korvane Drives/Tessel/tessel.log");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/home/.config")));
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("09:05:03.042 INF 1234 text\r\n");
    }
    QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // README's command, as a user runs it from the repository root.
    const std::vector<std::string> commands = testing_support::readmeCommands("### logzipper");
    ASSERT_EQ(commands.size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ShellRun run = testing_support::runAsUser(
        commands, folder.path() / "clone", {{"logzipper", LOGZIPPER_EXE}},
        {"TMPDIR=" + base.toStdString() + "/tmp", "HOME=" + base.toStdString() + "/home",
         "XDG_CONFIG_HOME=" + base.toStdString() + "/home/.config"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run.stopped) << run.output;

    const QString output = QString::fromStdString(run.output);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(output.endsWith(QStringLiteral("This window will auto-close in 10 seconds.\n"))) << run.output;

    const QStringList archives =
        QDir(base + QStringLiteral("/home/Desktop")).entryList({QStringLiteral("LOGS_*.zip")}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    const QString archive = base + QStringLiteral("/home/Desktop/") + archives.front();
    EXPECT_TRUE(output.contains(archive));
    EXPECT_TRUE(archive_check::unzipTestPasses(archive));
    const auto entries = archive_check::readWithPython(archive);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, QStringLiteral("Korvane Drives # Tessel # tessel.log"));
    EXPECT_EQ((*entries)[0].sha256, archive_check::fileSha256(log));
    // Only the log folder is left in the temporary folder.
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Korvane Drives")});
}

}  // namespace
