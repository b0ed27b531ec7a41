#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <string>

#include "logzipper/tests/ArchiveReader.h"
#include "testsupport/TestSupport.h"

namespace {

// The built program, its folders pointed at a test folder through the
// environment alone.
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

    const std::string q = "'";
    const std::string command = "cd " + q + base.toStdString() + q + " && TMPDIR=" + q + base.toStdString() +
                                "/tmp" + q + " HOME=" + q + base.toStdString() + "/home" + q +
                                " XDG_CONFIG_HOME=" + q + base.toStdString() + "/home/.config" + q + " " + q +
                                LOGZIPPER_EXE + q + " ignored arguments > out.txt 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status));

    QFile out(base + QStringLiteral("/out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QString output = QString::fromUtf8(out.readAll());
    EXPECT_EQ(WEXITSTATUS(status), 0) << output.toStdString();
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(output.endsWith(QStringLiteral("This window will auto-close in 10 seconds.\n"))) << output.toStdString();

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
