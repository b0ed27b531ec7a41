#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "logzipper/tests/ArchiveReader.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

namespace {

// A home and a private temporary folder with one log, for the built
// program, its folders pointed there through the environment alone.
class LogsFolder {
public:
    LogsFolder()
        : m_base(QString::fromStdString(m_folder.path().string())),
          m_temp(m_base + QStringLiteral("/tmp/tessel-") + QString::number(::geteuid())),
          m_log(m_temp + QStringLiteral("/Korvane Drives/Tessel/tessel.log")) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(m_log).path()));
        EXPECT_TRUE(QDir().mkpath(m_base + QStringLiteral("/home/.config")));
        QFile file(m_log);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("09:05:03.042 INF 1234 text\r\n");
        file.close();
        QFile::setPermissions(m_temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    const std::filesystem::path& path() const { return m_folder.path(); }

    std::vector<std::string> environment() const {
        const std::string base = m_base.toStdString();
        return {"TMPDIR=" + base + "/tmp", "HOME=" + base + "/home", "XDG_CONFIG_HOME=" + base + "/home/.config"};
    }

    // Everything on the desktop, hidden entries too.
    QStringList desktop() const {
        return QDir(m_base + QStringLiteral("/home/Desktop"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The one archive on the desktop, checked whole with the log in it;
    // empty when there is none.
    QString archive() const {
        const QStringList archives = desktop();
        if (archives.size() != 1 || !archives.front().startsWith(QStringLiteral("LOGS_"))) {
            ADD_FAILURE() << "on the desktop: " << archives.join(QLatin1Char(',')).toStdString();
            return {};
        }
        const QString archive = m_base + QStringLiteral("/home/Desktop/") + archives.front();
        EXPECT_TRUE(archive_check::unzipTestPasses(archive));
        const auto entries = archive_check::readWithPython(archive);
        EXPECT_TRUE(entries);
        if (entries) {
            EXPECT_EQ(entries->size(), 1u);
            EXPECT_EQ(entries->front().name, QStringLiteral("Korvane Drives # Tessel # tessel.log"));
            EXPECT_EQ(entries->front().sha256, archive_check::fileSha256(m_log));
        }
        return archive;
    }

    // What the temporary folder holds, where only the log folder is left
    // after a run.
    std::string temporaryFolder() const {
        return QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(',')).toStdString();
    }

private:
    testing_support::TempFolder m_folder;
    const QString m_base;
    const QString m_temp;
    const QString m_log;
};

const std::string LogFolderOnly = "Korvane Drives";

// The built program started as README says.
TEST(LogZipperProgramTest, ARunWaitsTenSecondsEndsWithZeroAndLeavesTheArchive) {
    const LogsFolder folder;

    // README's command, as a user runs it from the repository root.
    const std::vector<std::string> commands = testing_support::readmeCommands("### logzipper");
    ASSERT_EQ(commands.size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ShellRun run = testing_support::runAsUser(
        commands, folder.path() / "clone", {{"logzipper", LOGZIPPER_EXE}}, folder.environment());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run.stopped) << run.output;

    const QString output = QString::fromStdString(run.output);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(output.endsWith(QStringLiteral("This window will auto-close in 10 seconds.\n"))) << run.output;

    const QString archive = folder.archive();
    EXPECT_TRUE(output.contains(archive));
    EXPECT_EQ(folder.temporaryFolder(), LogFolderOnly);
}

// The archive is whole and on the disk once "Done!" is said: Ctrl+C, SIGTERM
// or a closed console during the wait that follows ends the wait, and the
// run still ends with 0.
TEST(LogZipperProgramTest, AnEndDuringTheWaitAfterDoneKeepsZero) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const LogsFolder folder;
        testing_support::Command command({LOGZIPPER_EXE});
        command.environment = testing_support::environmentOf(folder.environment());
        command.err = testing_support::Sink::output();
        testing_support::ChildProcess child(command);
        ASSERT_TRUE(child.waitForOutput("This window will auto-close in 10 seconds.\n")) << child.output();
        const auto start = std::chrono::steady_clock::now();
        child.signal(signal);
        const testing_support::Exit end = child.wait(std::chrono::seconds(5));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(end.stopped);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.code, 0) << end.out;
        EXPECT_TRUE(end.out.ends_with("This window will auto-close in 10 seconds.\n")) << end.out;
        EXPECT_FALSE(folder.archive().isEmpty());
        EXPECT_EQ(folder.temporaryFolder(), LogFolderOnly);
    }
}

// A reader that goes early (`logzipper | head -1`: a pipe whose reading end
// is closed) or a full disk: the run goes to its end without its console,
// the archive whole and the copies gone, says so on standard error and
// ends with 252 at once, without a wait nobody can read. The program is
// started as a shell starts it, SIGPIPE at its default.
TEST(LogZipperProgramTest, OutputThatCannotBeWrittenIsSaidOnStandardErrorAndTheArchiveMadeAllTheSame) {
    const char* const start =
        "import os, subprocess, sys\n"
        "if sys.argv[1] == 'closed pipe':\n"
        "    reading, out = os.pipe()\n"
        "    os.close(reading)\n"
        "else:\n"
        "    out = os.open(sys.argv[1], os.O_WRONLY)\n"
        "run = subprocess.run([sys.argv[2]], stdout=out, stderr=subprocess.PIPE)\n"
        "sys.stdout.write(str(run.returncode) + '\\n' + run.stderr.decode())\n";
    const struct {
        const char* output;
        const char* why;
    } cases[] = {
        {"closed pipe", "Broken pipe"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const LogsFolder folder;
        testing_support::Command command({"/usr/bin/python3", "-c", start, c.output, LOGZIPPER_EXE});
        command.environment = testing_support::environmentOf(folder.environment());
        const auto begun = std::chrono::steady_clock::now();
        const testing_support::Exit end = testing_support::run(command);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
        ASSERT_EQ(end.code, 0) << end.out;
        const QString archive = folder.archive();
        EXPECT_EQ(end.out, "252\nFailed to write to standard output: " + std::string(c.why) +
                               "\nThe ZIP file was made all the same: " + archive.toStdString() + "\n");
        EXPECT_EQ(folder.temporaryFolder(), LogFolderOnly);
    }
}

}  // namespace
