#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "common/Directories.h"
#include "common/Logger.h"
#include "logzipper/LogZipper.h"
#include "logzipper/ZipWriter.h"
#include "logzipper/tests/ArchiveReader.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace logzipper {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string NameTaken(const std::string& holder) {
    return "The name is taken by " + holder +
           ": the archive is only ever made as a new file. Move it away, or ask its owner to, and run again.";
}
const std::string OthersLink =
    "The desktop folder is reached through another user's link. Name one reached through your own links in "
    "user-dirs.dirs, or ask the link's owner to remove it.";

// The real writer, with a record of what it was asked to add and failures
// to play on request.
class RecordingWriter final : public ZipWriter {
public:
    bool create(int folder, const QByteArray& name) override {
        // The walk is over when the archive is made.
        if (m_afterWalk) {
            m_afterWalk();
        }
        return m_writer.create(folder, name);
    }
    int add(const QByteArray& entryName, const QByteArray& sourcePath) override {
        if (m_beforeAdd) {
            m_beforeAdd(entryName, sourcePath);
        }
        m_adds.emplace_back(entryName, sourcePath);
        if (static_cast<int>(m_adds.size()) == m_failingAdd) {
            errno = ENOSPC;
            return -1;
        }
        return m_writer.add(entryName, sourcePath);
    }
    int close() override {
        const int result = m_writer.close();
        if (m_failClose) {
            errno = ENOSPC;
            return -1;
        }
        return result;
    }

    int m_failingAdd = 0;
    bool m_failClose = false;
    std::function<void()> m_afterWalk;
    std::function<void(const QByteArray& entryName, const QByteArray& sourcePath)> m_beforeAdd;
    std::vector<std::pair<QByteArray, QByteArray>> m_adds;

private:
    MinizipWriter m_writer;
};

class LogZipperTest : public ::testing::Test {
protected:
    LogZipperTest()
        : m_base(QString::fromStdString(m_folder.path().string())),
          m_home("HOME", (m_folder.path() / "home").string()),
          m_config("XDG_CONFIG_HOME", (m_folder.path() / "home" / ".config").string()),
          m_temp(m_base + QStringLiteral("/tmp")),
          m_root(m_temp + QStringLiteral("/Korvane Drives")),
          m_copies(m_temp + QStringLiteral("/LOGS_2024-05-06 07-08-09")),
          m_desktop(m_base + QStringLiteral("/home/Desktop")),
          m_archive(m_desktop + QStringLiteral("/LOGS_2024-05-06 07-08-09.zip")) {
        QDir().mkpath(m_base + QStringLiteral("/home/.config"));
        QDir().mkpath(m_temp);
        platform::setTempDirectoryOverride(m_folder.path() / "tmp");
    }
    ~LogZipperTest() override { platform::setTempDirectoryOverride(std::nullopt); }

    static QDateTime stamp() { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); }

    int runOnce(ZipWriter& writer) {
        m_out.str({});
        return run(stamp(), 0ms, writer, m_out);
    }

    int runOnce() {
        RecordingWriter writer;
        return runOnce(writer);
    }

    Lines lines() const {
        Lines result;
        std::istringstream in(m_out.str());
        for (std::string l; std::getline(in, l);) {
            result.push_back(l);
        }
        return result;
    }

    // Writes a file below the temporary folder, making its folders.
    QString write(const QString& below, const QByteArray& bytes) const {
        const QString path = m_temp + QStringLiteral("/") + below;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << below.toStdString();
        file.write(bytes);
        return path;
    }

    // Entry name -> content digests, as Python reads the archive, which
    // `unzip -t` must pass too (it calls an archive without entries a
    // warning).
    std::multimap<QString, QByteArray> archiveContents(bool empty = false) const {
        if (!empty) {
            EXPECT_TRUE(archive_check::unzipTestPasses(m_archive));
        }
        std::multimap<QString, QByteArray> result;
        const auto entries = archive_check::readWithPython(m_archive);
        EXPECT_TRUE(entries);
        if (entries) {
            for (const auto& e : *entries) {
                result.emplace(e.name, e.sha256);
            }
        }
        return result;
    }

    // Everything on the desktop, hidden entries too.
    QStringList desktopEntries() const {
        return QDir(m_desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Sends standard error (of a forked child) to the file at `path`.
    static bool errorsTo(const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    }

    using Report = testing_support::ForkedChild::Report;

    // A run in a forked child, its standard error to `errors`, with a writer
    // that `arm` sets up to end it; how the child ended.
    testing_support::ForkedEnd runEndedInChild(const QByteArray& errors,
                                               const std::function<void(RecordingWriter&, const Report&)>& arm) {
        testing_support::ForkedChild child([&](const Report& report) {
            if (!errorsTo(errors)) {
                report("no standard error");
                return;
            }
            RecordingWriter writer;
            arm(writer, report);
            runOnce(writer);
        });
        testing_support::ForkedEnd end;
        end.report = child.finish();
        end.exitCode = child.exitCode();
        end.signal = child.signal();
        return end;
    }

    Lines banner() const {
        return {"Korvane Drives Tessel logzipper",
                "",
                "Starting procedure. ZIP file with logs should arrive to your Desktop soon!",
                "Making temporary copies of active log files to...",
                m_copies.toStdString(),
                "Creating ZIP file to...",
                m_archive.toStdString()};
    }

    Lines closing() const {
        return {"Cleaning up.", "Done! ZIP file location:", "", m_archive.toStdString(), "", "",
                "This window will auto-close in 10 seconds."};
    }

    // The lines between the banner and the closing lines, one per log and
    // per folder that could not be read; sorted, as the walk follows the
    // order in which the system lists each folder.
    Lines sortedSteps() const {
        const Lines out = lines();
        const Lines start = banner();
        const Lines end = closing();
        const auto endSize = static_cast<std::ptrdiff_t>(end.size());
        if (out.size() < start.size() + end.size() || !std::equal(start.begin(), start.end(), out.begin()) ||
            !std::equal(end.begin(), end.end(), out.end() - endSize)) {
            ADD_FAILURE() << "no banner and closing lines in:\n" << m_out.str();
            return {};
        }
        Lines steps(out.begin() + static_cast<std::ptrdiff_t>(start.size()), out.end() - endSize);
        std::sort(steps.begin(), steps.end());
        return steps;
    }

    testing_support::TempFolder m_folder;
    const QString m_base;
    testing_support::ScopedEnv m_home;
    testing_support::ScopedEnv m_config;
    const QString m_temp;
    const QString m_root;
    const QString m_copies;
    const QString m_desktop;
    const QString m_archive;
    std::ostringstream m_out;
};

TEST_F(LogZipperTest, CollectsActiveAndRotatedLogsUnderTheirPathBelowTheTemporaryFolder) {
    const struct {
        const char* file;           // below the temporary folder
        const char* entry;          // "" when left out
        bool copied;
    } cases[] = {
        {"Korvane Drives/a.log", "Korvane Drives # a.log", true},
        {"Korvane Drives/Sub/app.log", "Korvane Drives # Sub # app.log", true},
        {"Korvane Drives/app.LOG", "Korvane Drives # app.LOG", false},
        {"Korvane Drives/b.log.3", "Korvane Drives # b.log.3", false},
        {"Korvane Drives/c.log.10", "", false},
        {"Korvane Drives/d.txt", "", false},
        {"Korvane Drives/e.log/f.log.1", "Korvane Drives # e.log # f.log.1", false},
        {"Korvane Drives/Tessel/tessel.log.9", "Korvane Drives # Tessel # tessel.log.9", false},
        {"Korvane Drives/.hidden.log", "", false},
        {"Korvane Drives/.Hidden/g.log", "", false},
        {"elsewhere.log", "", false},
    };
    std::map<QString, std::pair<QString, QByteArray>> expected;  // entry -> file, digest
    for (const auto& c : cases) {
        const QByteArray content = QByteArray("content of ") + c.file;
        const QString path = write(QString::fromUtf8(c.file), content);
        if (*c.entry != '\0') {
            const QString entry = QString::fromUtf8(c.entry);
            expected[entry] = {c.copied ? m_copies + QStringLiteral("/") + entry : path,
                               archive_check::sha256Hex(content)};
        }
    }

    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done);

    std::map<QByteArray, QByteArray> sources(writer.m_adds.begin(), writer.m_adds.end());
    ASSERT_EQ(sources.size(), writer.m_adds.size());
    std::multimap<QString, QByteArray> contents = archiveContents();
    ASSERT_EQ(contents.size(), expected.size());
    for (const auto& [entry, want] : expected) {
        EXPECT_EQ(sources[entry.toUtf8()], QFile::encodeName(want.first)) << entry.toStdString();
        const auto found = contents.find(entry);
        ASSERT_NE(found, contents.end()) << entry.toStdString();
        EXPECT_EQ(found->second, want.second) << entry.toStdString();
    }

    // The banner, one "Zipped: " line per entry in the order of the adds,
    // and the closing lines; the copies are gone.
    Lines want = banner();
    for (const auto& add : writer.m_adds) {
        want.push_back("Zipped: " + add.first.toStdString());
    }
    for (const auto& l : closing()) {
        want.push_back(l);
    }
    EXPECT_EQ(lines(), want);
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

TEST_F(LogZipperTest, WithoutTheLogFolderTheArchiveIsEmptyAndTheRunSucceeds) {
    ASSERT_EQ(runOnce(), Done);
    Lines want = banner();
    for (const auto& l : closing()) {
        want.push_back(l);
    }
    EXPECT_EQ(lines(), want);
    EXPECT_TRUE(archiveContents(true).empty());
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

TEST_F(LogZipperTest, TheSuitesOwnLogsAreArchivedAfterARollOver) {
    const std::string work = GetWorkDirectory();
    ASSERT_EQ(QString::fromStdString(work), m_root + QStringLiteral("/Tessel/"));
    KV::Log::RollingOutputToFile::open(QString::fromStdString(work + "tessel.log").toStdWString());
    const std::string filler(1000, 'x');
    for (int i = 0; i * 1030 < 11'000'000; ++i) {
        KV_LOG(KV::Log::INF) << "line " << i << ' ' << filler;
    }
    KV_LOG(KV::Log::ERR) << "after the roll-over";
    KV::Log::RollingOutputToFile::close();
    const QString active = QString::fromStdString(work + "tessel.log");
    const QString rotated = active + QStringLiteral(".1");
    ASSERT_TRUE(QFileInfo::exists(rotated));
    ASSERT_GT(QFileInfo(rotated).size(), static_cast<qint64>(KV::Log::RollingOutputToFile::SizeLimit));

    ASSERT_EQ(runOnce(), Done);
    const auto contents = archiveContents();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents.find(QStringLiteral("Korvane Drives # Tessel # tessel.log"))->second,
              archive_check::fileSha256(active));
    EXPECT_EQ(contents.find(QStringLiteral("Korvane Drives # Tessel # tessel.log.1"))->second,
              archive_check::fileSha256(rotated));
}

TEST_F(LogZipperTest, TheStampNamesTheCopiesFolderAndTheArchiveOnTheUsersDesktop) {
    // The desktop entry of the user's folder settings is honoured and the
    // folder made when missing.
    QFile dirs(m_base + QStringLiteral("/home/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");
    dirs.close();
    write(QStringLiteral("Korvane Drives/a.log"), "a");

    ASSERT_EQ(runOnce(), Done);
    const QString archive = m_base + QStringLiteral("/home/Arbeitsfläche/LOGS_2024-05-06 07-08-09.zip");
    EXPECT_TRUE(QFileInfo(archive).isFile());
    const Lines out = lines();
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out[4], (m_temp + QStringLiteral("/LOGS_2024-05-06 07-08-09")).toStdString());
    EXPECT_EQ(out[6], archive.toStdString());
}

// Two runs in one second: the stamp another run holds (its copies folder,
// locked while it runs) or an archive of the user's already at the name
// (a run that ended in that second) passes the run on to the next
// second's name. A copies folder no run holds is what a killed run left:
// it is swept. A link at the name is nobody's run: the run fails and says
// what holds the name.
TEST_F(LogZipperTest, ANameAnotherRunTookPassesToTheNextSecond) {
    write(QStringLiteral("Korvane Drives/a.log"), "ours");
    const QString next = m_temp + QStringLiteral("/LOGS_2024-05-06 07-08-10");
    const QString nextArchive = m_desktop + QStringLiteral("/LOGS_2024-05-06 07-08-10.zip");
    const QByteArray copies = QFile::encodeName(m_copies);

    // A live run holds the copies folder.
    ASSERT_EQ(::mkdir(copies.constData(), 0700), 0);
    const QString theirs = write(QStringLiteral("LOGS_2024-05-06 07-08-09/Korvane Drives # a.log"), "theirs");
    const int held = ::open(copies.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(runOnce(), Done) << m_out.str();
    EXPECT_TRUE(QFileInfo::exists(theirs)) << "another run's copies are left alone";
    EXPECT_TRUE(QFileInfo(nextArchive).isFile());
    EXPECT_FALSE(QFileInfo::exists(m_archive));
    EXPECT_FALSE(QFileInfo::exists(next));
    EXPECT_EQ(lines().at(6), nextArchive.toStdString());

    // Its run ends: its archive is at the name, and the next run passes on.
    ::close(held);
    ASSERT_TRUE(QDir(m_copies).removeRecursively());
    ASSERT_TRUE(QFile::rename(nextArchive, m_archive));
    ASSERT_EQ(runOnce(), Done) << m_out.str();
    EXPECT_TRUE(QFileInfo(nextArchive).isFile());
    ASSERT_TRUE(QFile::remove(nextArchive));

    // A killed run's copies folder, which nobody holds, is swept.
    ASSERT_TRUE(QFile::remove(m_archive));
    write(QStringLiteral("LOGS_2024-05-06 07-08-09/Korvane Drives # a.log"), "killed");
    write(QStringLiteral("LOGS_2023-01-01 00-00-00/Korvane Drives # b.log"), "killed");
    write(QStringLiteral("LOGS_not a stamp/kept.log"), "kept");
    ASSERT_EQ(runOnce(), Done) << m_out.str();
    EXPECT_TRUE(QFileInfo(m_archive).isFile());
    EXPECT_FALSE(QFileInfo::exists(m_temp + QStringLiteral("/LOGS_2023-01-01 00-00-00")));
    EXPECT_TRUE(QFileInfo::exists(m_temp + QStringLiteral("/LOGS_not a stamp/kept.log")));
    EXPECT_FALSE(QFileInfo::exists(m_copies));
    const auto contents = archiveContents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->second, archive_check::sha256Hex("ours"));
    ASSERT_TRUE(QFile::remove(m_archive));

    // A link at the name.
    const QString target = m_base + QStringLiteral("/target");
    QDir().mkpath(target);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), copies.constData()), 0);
    ASSERT_EQ(runOnce(), TempFolderFailed);
    EXPECT_EQ(lines(), (Lines{"Failed to create: LOGS_2024-05-06 07-08-09",
                              "The name is taken by a link: the copies folder is only ever made new. Move it "
                              "away and run again."}));
    EXPECT_TRUE(QDir(target).isEmpty());
    EXPECT_TRUE(QFileInfo(m_copies).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(m_archive));
}

// Two runs at once in one second: both give a whole archive, under the
// names of two seconds.
TEST_F(LogZipperTest, TwoRunsAtOnceBothGiveAnArchive) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const auto ends = testing_support::forkAtOnce(2, [&](int, const testing_support::ForkedChild::Report& report) {
        report(std::to_string(runOnce()));
    });
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& end : ends) {
        EXPECT_EQ(end.report, "0");
        EXPECT_EQ(end.exitCode, 0);
    }
    const QString second = m_desktop + QStringLiteral("/LOGS_2024-05-06 07-08-10.zip");
    ASSERT_TRUE(QFileInfo(second).isFile());
    EXPECT_EQ(QDir(m_desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(archiveContents().size(), 1u);
    EXPECT_TRUE(archive_check::unzipTestPasses(second));
    EXPECT_EQ(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Korvane Drives")});
}

// The archive is written under a hidden name of its own and shows at its
// name only when whole. Ended midway by a signal a console sends (closed,
// Ctrl+C, SIGTERM), the run removes the partial archive and the copies and
// says, after the lines that named the archive, that it was not made;
// killed outright, what it left is swept by the next run.
TEST_F(LogZipperTest, ARunEndedMidwayLeavesNeitherAPartialArchiveNorCopies) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    write(QStringLiteral("Korvane Drives/b.log"), "b");
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        const QByteArray errors = QFile::encodeName(m_base + QStringLiteral("/errors-%1").arg(signal));
        const testing_support::ForkedEnd end = runEndedInChild(errors, [&](RecordingWriter& writer, const Report& report) {
            writer.m_beforeAdd = [&](const QByteArray&, const QByteArray&) {
                if (writer.m_adds.size() == 1) {
                    const QStringList there = desktopEntries();
                    report(there.size() == 1 && there[0].startsWith(QStringLiteral(".LOGS_2024-05-06 07-08-09.zip.~")) &&
                                   QFileInfo(m_copies).isDir()
                               ? "partial"
                               : "not as expected: " + there.join(QLatin1Char(',')).toStdString());
                    ::raise(signal);
                }
            };
        });
        EXPECT_EQ(end.report, "partial");
        EXPECT_EQ(end.signal, signal);
        EXPECT_FALSE(QFileInfo::exists(m_archive));
        EXPECT_EQ(testing_support::readText(errors.toStdString()),
                  signal == SIGKILL ? "" : "Stopped: the ZIP file was not made.\n");
        if (signal != SIGKILL) {
            EXPECT_TRUE(desktopEntries().isEmpty()) << desktopEntries().join(QLatin1Char(',')).toStdString();
            EXPECT_FALSE(QFileInfo::exists(m_copies));
            continue;
        }
        EXPECT_EQ(desktopEntries().size(), 1);
        EXPECT_TRUE(QFileInfo(m_copies).isDir());
        ASSERT_EQ(runOnce(), Done) << m_out.str();
        EXPECT_EQ(desktopEntries(), QStringList{QFileInfo(m_archive).fileName()});
        EXPECT_EQ(archiveContents().size(), 2u);
        EXPECT_FALSE(QFileInfo::exists(m_copies));
    }
}

// An ending signal while the logs are still being gathered, before the
// archive is made, removes the copies folder made already, and a signal
// the run was started with ignored (`nohup`) leaves the run to finish.
TEST_F(LogZipperTest, ARunEndedBeforeItsArchiveIsMadeLeavesNothingAndAnIgnoredSignalStaysIgnored) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const QByteArray errors = QFile::encodeName(m_base + QStringLiteral("/errors-%1").arg(signal));
        const testing_support::ForkedEnd end = runEndedInChild(errors, [&](RecordingWriter& writer, const Report& report) {
            writer.m_afterWalk = [&] {
                report(QFileInfo(m_copies).isDir() ? "copies" : "no copies folder");
                ::raise(signal);
            };
        });
        EXPECT_EQ(end.report, "copies");
        EXPECT_EQ(end.signal, signal);
        EXPECT_EQ(testing_support::readText(errors.toStdString()), "Stopped: the ZIP file was not made.\n");
        EXPECT_TRUE(desktopEntries().isEmpty()) << desktopEntries().join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_copies));
    }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
            std::signal(signal, SIG_IGN);
            RecordingWriter writer;
            writer.m_afterWalk = [&] { ::raise(signal); };
            writer.m_beforeAdd = [&](const QByteArray&, const QByteArray&) { ::raise(signal); };
            report(std::to_string(runOnce(writer)));
        });
        EXPECT_EQ(child.finish(), std::to_string(Done));
        EXPECT_EQ(child.signal(), 0);
        EXPECT_TRUE(QFileInfo::exists(m_archive));
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        ASSERT_TRUE(QFile::remove(m_archive));
    }
}

// The desktop's name is read from user-dirs.dirs; a FIFO there is refused
// at once instead of waited on, before anything is made. Run in a child
// with a bound, so a run that blocks fails.
TEST_F(LogZipperTest, AFifoInPlaceOfTheUserDirsFileIsRefusedWithoutAWait) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const QString userDirs = m_base + QStringLiteral("/home/.config/user-dirs.dirs");
    ASSERT_EQ(::mkfifo(QFile::encodeName(userDirs).constData(), 0600), 0);
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        const int code = runOnce();
        report(std::to_string(code) + "\n" + m_out.str());
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(5)),
              std::to_string(ArchiveFailed) + "\nFailed to read: " + userDirs.toStdString() +
                  "\nIt is a FIFO, not a file: put there the file that names your desktop folder, or remove it "
                  "to zip to ~/Desktop.\n");
    EXPECT_FALSE(QFileInfo::exists(m_copies));
    EXPECT_FALSE(QFileInfo::exists(m_desktop));
}

// A desktop folder that cannot be made or opened is said with the reason
// and what mends it, and the copies folder goes.
TEST_F(LogZipperTest, ADesktopThatCannotBeMadeIsSaidWithWhy) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const QByteArray desktop = QFile::encodeName(m_desktop);
    const struct {
        const char* what;
        std::function<void()> make;
        int error;
    } cases[] = {
        {"a file in its place", [&] { write(QStringLiteral("../home/Desktop"), "not a folder"); }, ENOTDIR},
        {"a link to itself", [&] { ASSERT_EQ(::symlink("Desktop", desktop.constData()), 0); }, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(runOnce(), ArchiveFailed);
        EXPECT_EQ(lines(), (Lines{"Failed to create ZIP file: " + m_archive.toStdString(),
                                  "The desktop folder " + m_desktop.toStdString() + " cannot be made or opened (" +
                                      std::strerror(c.error) +
                                      "): make it a folder you may write to, or name another in user-dirs.dirs."}));
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        ASSERT_EQ(::unlink(desktop.constData()), 0);
    }
}

// The run's seam with a record of the calls that put the archive on the
// disk (each sync by what it syncs, the moves and the making of the
// archive's name), the partial names it is asked to make, and the
// refusals of a volume that can neither rename without replacing nor link.
class RecordingFileSystem : public platform::FileSystem {
public:
    int openat(int folderFd, const char* name, int flags, mode_t mode) override {
        const std::string_view n(name);
        const bool made = (flags & O_CREAT) != 0;
        if (made && n.starts_with(".LOGS_")) {
            m_partials.emplace_back(name);
            if (m_takenPartials > 0) {
                --m_takenPartials;
                errno = EEXIST;
                return -1;
            }
        }
        const int fd = FileSystem::openat(folderFd, name, flags, mode);
        struct stat st {};
        if (made && fd >= 0 && ::fstat(fd, &st) == 0) {
            if (n.starts_with(".LOGS_")) {
                m_partialInode = st.st_ino;
            } else if (n.starts_with("LOGS_")) {
                m_calls.push_back("made " + std::string(name));
                m_made = fd;
            }
        }
        return fd;
    }
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        if (fd == m_made && m_onWriteToMade) {
            if (const int error = m_onWriteToMade(); error != 0) {
                errno = error;
                return -1;
            }
        }
        return FileSystem::write(fd, bytes, count);
    }
    int fsync(int fd) override {
        struct stat st {};
        m_calls.push_back(::fstat(fd, &st) == 0 ? "fsync " + std::to_string(st.st_ino) : "fsync ?");
        return FileSystem::fsync(fd);
    }
    int renameat2(int fromFolderFd, const char* from, int toFolderFd, const char* to, unsigned flags) override {
        m_calls.push_back("renameat2 " + std::string(to));
        if (m_refuseMoves) {
            errno = EINVAL;
            return -1;
        }
        return FileSystem::renameat2(fromFolderFd, from, toFolderFd, to, flags);
    }
    int linkat(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags) override {
        m_calls.push_back("linkat " + std::string(to));
        if (m_refuseMoves) {
            errno = EPERM;
            return -1;
        }
        return FileSystem::linkat(fromFolderFd, from, toFolderFd, to, flags);
    }

    // The calls, each synced inode named as one of these paths' or "partial".
    Lines calls(const std::map<QString, std::string>& named) const {
        std::map<std::string, std::string> byInode{{"fsync " + std::to_string(m_partialInode), "fsync partial"}};
        for (const auto& [path, label] : named) {
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
                byInode["fsync " + std::to_string(st.st_ino)] = "fsync " + label;
            }
        }
        Lines result;
        for (const std::string& call : m_calls) {
            const auto found = byInode.find(call);
            result.push_back(found != byInode.end() ? found->second : call);
        }
        return result;
    }

    bool m_refuseMoves = false;  // renameat2 EINVAL, linkat EPERM
    int m_takenPartials = 0;     // partial names refused as taken
    // The errno a write into the file at the archive's name fails with, or 0.
    std::function<int()> m_onWriteToMade;
    Lines m_calls;
    std::vector<std::string> m_partials;
    ino_t m_partialInode = 0;
    int m_made = -1;
};

// Where the file system can neither rename without replacing nor link (a
// FUSE exFAT desktop: EINVAL, then EPERM), the archive's name is made as a
// new file in the desktop folder held, the whole archive copied into it,
// mode and all, and synced before "Done!"; a name taken meanwhile passes on
// to the next second's, what holds it left as it is. Everywhere the
// archive is synced before it gets its name and the folder after.
TEST_F(LogZipperTest, TheArchiveGetsItsNameOnVolumesThatCanNeitherRenameWithoutReplacingNorLink) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    write(QStringLiteral("Korvane Drives/b.log.1"), "b");
    const QString next = m_desktop + QStringLiteral("/LOGS_2024-05-06 07-08-10.zip");
    const QString victim = m_base + QStringLiteral("/precious.txt");
    const QByteArray at = QFile::encodeName(m_archive);
    const std::string first = "LOGS_2024-05-06 07-08-09.zip";
    const std::string second = "LOGS_2024-05-06 07-08-10.zip";
    const struct {
        const char* what;
        bool refuse;
        std::function<void()> plant;  // after the walk: the start found the name free
        QString archive;
        Lines calls;
    } cases[] = {
        {"a volume that renames without replacing", false, [] {}, m_archive,
         {"fsync archive", "renameat2 " + first, "fsync desktop"}},
        {"a volume without either", true, [] {}, m_archive,
         {"fsync partial", "renameat2 " + first, "linkat " + first, "made " + first, "fsync archive", "fsync desktop"}},
        {"a file of the user's at the name", true,
         [&] { ASSERT_TRUE(QFile(m_archive).open(QIODevice::WriteOnly)); }, next,
         {"fsync partial", "renameat2 " + first, "linkat " + first, "made " + second, "fsync archive",
          "fsync desktop"}},
        {"a link to a file of the user's at the name", true,
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), at.constData()), 0); }, next,
         {"fsync partial", "renameat2 " + first, "linkat " + first, "made " + second, "fsync archive",
          "fsync desktop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        RecordingFileSystem fs;
        fs.m_refuseMoves = c.refuse;
        RecordingWriter writer;
        writer.m_afterWalk = c.plant;
        int code = 0;
        {
            const platform::ScopedFileSystem scoped(fs);
            code = runOnce(writer);
        }
        ASSERT_EQ(code, Done) << m_out.str();
        EXPECT_EQ(fs.calls({{c.archive, "archive"}, {m_desktop, "desktop"}}), c.calls);

        const Lines out = lines();
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[out.size() - 4], c.archive.toStdString());
        EXPECT_TRUE(archive_check::unzipTestPasses(c.archive));
        const auto entries = archive_check::readWithPython(c.archive);
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->size(), 2u);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(c.archive).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testing_support::readText(QFile::encodeName(victim).toStdString()), "precious");
        // Nothing else is left: no partial archive, no copies.
        QStringList want{QFileInfo(c.archive).fileName()};
        if (c.archive != m_archive) {
            want.push_back(QFileInfo(m_archive).fileName());
        }
        QStringList there = QDir(m_desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        there.sort();
        want.sort();
        EXPECT_EQ(there, want);
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        ASSERT_TRUE(QDir(m_desktop).removeRecursively());
    }
}

// The copy into the archive's name fails, or the run is ended while it is
// made: the file at the archive's name goes with the partial archive and
// the copies, so nothing is left.
TEST_F(LogZipperTest, AnArchiveNotWholeAtItsNameIsRemoved) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const auto desktopEntries = [&] {
        return QDir(m_desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    };
    const struct {
        const char* what;
        int signal;  // raised at the first write into the archive's name
        int error;   // or the error that write fails with
    } cases[] = {
        {"Ctrl+C", SIGINT, 0},
        {"the console closed", SIGHUP, 0},
        {"a full volume", 0, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray errors = QFile::encodeName(m_base + QStringLiteral("/errors"));
        testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
            if (!errorsTo(errors)) {
                report("no standard error");
                return;
            }
            RecordingFileSystem fs;
            fs.m_refuseMoves = true;
            fs.m_onWriteToMade = [&] {
                if (c.signal != 0) {
                    report(desktopEntries().contains(QFileInfo(m_archive).fileName()) ? "made " : "not made ");
                    ::raise(c.signal);
                }
                return c.error;
            };
            const platform::ScopedFileSystem scoped(fs);
            const int code = runOnce();
            report(std::to_string(code) + "\n" + m_out.str());
        });
        const std::string report = child.finish();
        if (c.signal != 0) {
            EXPECT_EQ(report, "made ");
            EXPECT_EQ(child.signal(), c.signal);
            EXPECT_EQ(testing_support::readText(errors.toStdString()), "Stopped: the ZIP file was not made.\n");
        } else {
            EXPECT_TRUE(report.starts_with(std::to_string(ArchiveFailed) + "\n")) << report;
            EXPECT_TRUE(report.ends_with("Failed to create ZIP file: " + m_archive.toStdString() +
                                         "\nNo space left on device\n"))
                << report;
        }
        EXPECT_TRUE(desktopEntries().isEmpty()) << desktopEntries().join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_copies));
    }
}

// The partial archive's name cannot be guessed: 16 random letters, drawn
// anew while a name is taken, so that names planted beforehand (the pid's
// and the seconds around the start, as the name once held) or held at the
// moment never stop the run.
TEST_F(LogZipperTest, APartialNameSomeoneElseHoldsNeverStopsTheRun) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    ASSERT_TRUE(QDir().mkpath(m_desktop));
    QStringList planted;
    for (int second = 0; second < 18; ++second) {
        planted.push_back(QStringLiteral(".LOGS_2024-05-06 07-08-%1.zip.~%2.tmp")
                              .arg(second, 2, 10, QLatin1Char('0'))
                              .arg(::getpid()));
        QFile file(m_desktop + QStringLiteral("/") + planted.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("planted");
    }
    RecordingFileSystem fs;
    fs.m_takenPartials = 20;
    {
        const platform::ScopedFileSystem scoped(fs);
        ASSERT_EQ(runOnce(), Done) << m_out.str();
    }
    EXPECT_EQ(archiveContents().size(), 1u);
    ASSERT_EQ(fs.m_partials.size(), 21u);
    const std::set<std::string> distinct(fs.m_partials.begin(), fs.m_partials.end());
    EXPECT_EQ(distinct.size(), fs.m_partials.size());
    const QRegularExpression form(QStringLiteral("^\\.LOGS_2024-05-06 07-08-09\\.zip\\.~[0-9a-v]{16}\\.tmp$"));
    for (const std::string& name : fs.m_partials) {
        EXPECT_TRUE(form.match(QString::fromStdString(name)).hasMatch()) << name;
    }
    for (const QString& name : planted) {
        EXPECT_EQ(testing_support::readText(QFile::encodeName(m_desktop + QStringLiteral("/") + name).toStdString()),
                  "planted");
    }
}

// The sweep takes a partial archive only when it can tell that no run
// holds it: a run holds its own locked from its making to its end, so one
// nobody holds is a killed run's. One another run holds is kept whatever
// its pid (a run in another pid namespace, or on another host sharing the
// desktop, lives while its pid here does not), and so are another user's,
// a link and a FIFO. Rows with another user's file need root.
TEST_F(LogZipperTest, TheSweepTakesOnlyPartialArchivesNoRunHolds) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    ASSERT_TRUE(QDir().mkpath(m_desktop));
    const struct {
        const char* what;
        char letter;  // of the name's random part
        mode_t kind;
        bool locked;
        bool others;
        bool swept;
    } cases[] = {
        {"a killed run's", 'a', S_IFREG, false, false, true},
        {"a live run's", 'b', S_IFREG, true, false, false},
        {"another user's", 'c', S_IFREG, false, true, false},
        {"a link", 'd', S_IFLNK, false, false, false},
        {"a FIFO", 'e', S_IFIFO, false, false, false},
    };
    const bool root = ::geteuid() == 0;
    std::vector<int> held;
    int skipped = 0;
    std::vector<std::pair<QByteArray, bool>> planted;  // path, swept
    for (const auto& c : cases) {
        if (c.others && !root) {
            ++skipped;
            continue;
        }
        const QByteArray path = QFile::encodeName(m_desktop + QStringLiteral("/.LOGS_2024-05-05 10-11-12.zip.~") +
                                                  QString(16, QLatin1Char(c.letter)) + QStringLiteral(".tmp"));
        if (c.kind == S_IFLNK) {
            ASSERT_EQ(::symlink("elsewhere", path.constData()), 0);
        } else if (c.kind == S_IFIFO) {
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            if (c.locked) {
                ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                held.push_back(fd);
            } else {
                ::close(fd);
            }
            if (c.others) {
                ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
            }
        }
        planted.emplace_back(path, c.swept);
    }
    // The run holds its own partial archive locked while it writes it.
    RecordingWriter writer;
    std::string ownLock = "not tried";
    writer.m_beforeAdd = [&](const QByteArray&, const QByteArray&) {
        const QStringList own = QDir(m_desktop).entryList({QStringLiteral(".LOGS_2024-05-06 07-08-09.zip.~*")},
                                                           QDir::Files | QDir::Hidden);
        ASSERT_EQ(own.size(), 1);
        const int fd = ::open(QFile::encodeName(m_desktop + QStringLiteral("/") + own.front()).constData(),
                              O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ownLock = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? "held" : "free";
        ::close(fd);
    };
    ASSERT_EQ(runOnce(writer), Done) << m_out.str();
    EXPECT_EQ(ownLock, "held");
    for (const int fd : held) {
        ::close(fd);
    }
    for (const auto& [path, swept] : planted) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.constData(), &st) != 0, swept) << path.toStdString();
    }
    if (skipped > 0) {
        GTEST_SKIP() << skipped << " rows with another user's file need root";
    }
}

// A stream whose every write fails, as standard output does once its
// reader went.
class GoneBuffer final : public std::streambuf {
protected:
    int overflow(int) override {
        errno = EPIPE;
        return traits_type::eof();
    }
};

// Output that cannot be written ends nothing: the run goes to its end,
// then says on standard error why its lines are lost and how it ended.
TEST_F(LogZipperTest, AConsoleThatCannotBeWrittenIsSaidWithHowTheRunEnded) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const struct {
        const char* what;
        std::function<void()> before;
        int code;
        std::string said;
    } cases[] = {
        {"an archive made", [] {}, OutputFailed, "The ZIP file was made all the same: " + m_archive.toStdString()},
        {"a folder at the archive's name", [&] { ASSERT_TRUE(QDir().mkpath(m_archive)); }, ArchiveFailed,
         "The ZIP file was not made."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        GoneBuffer gone;
        std::ostream out(&gone);
        std::ostringstream err;
        RecordingWriter writer;
        EXPECT_EQ(run(stamp(), 0ms, writer, out, err), c.code);
        EXPECT_EQ(err.str(), "Failed to write to standard output: " + std::string(std::strerror(EPIPE)) + "\n" +
                                 c.said + "\n");
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        ASSERT_TRUE(QDir(m_desktop).removeRecursively());
    }
}

// Each copy of an active log is closed through the one descriptor holder,
// and its close is checked: a copy whose close fails is a failed copy, and
// the log is zipped from where it lies.
TEST_F(LogZipperTest, ACopyWhoseCloseFailsIsAFailedCopy) {
    write(QStringLiteral("Korvane Drives/a.log"), "active");
    platform::FailingFileSystem fs(platform::FailingFileSystem::Op::Close, platform::FailingFileSystem::EveryCall, EIO);
    RecordingWriter writer;
    {
        const platform::ScopedFileSystem scoped(fs);
        ASSERT_EQ(runOnce(writer), Done) << m_out.str();
    }
    EXPECT_TRUE(fs.fired());
    EXPECT_EQ(sortedSteps(), (Lines{"Failed to copy: " + m_copies.toStdString() + "/Korvane Drives # a.log",
                                    "Zipped: Korvane Drives # a.log"}));
    ASSERT_EQ(writer.m_adds.size(), 1u);
    EXPECT_EQ(writer.m_adds[0].second, QFile::encodeName(m_root + QStringLiteral("/a.log")));
    EXPECT_EQ(archiveContents().begin()->second, archive_check::sha256Hex("active"));
}

// Each name tried is held by another run: the tries are bounded.
TEST_F(LogZipperTest, RunsHoldingEveryNameTriedEndTheRun) {
    std::vector<int> held;
    for (int second = 9; second < 9 + 10; ++second) {
        const QString copies = m_temp + QStringLiteral("/LOGS_2024-05-06 07-08-%1").arg(second, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(copies));
        held.push_back(::open(QFile::encodeName(copies).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(runOnce(), TempFolderFailed);
    EXPECT_EQ(lines(), (Lines{"Failed to create: LOGS_2024-05-06 07-08-18",
                              "Other runs took the names of 10 seconds in a row: try again when they are done."}));
    for (const int fd : held) {
        ::close(fd);
    }
    EXPECT_FALSE(QFileInfo::exists(m_archive));
}

TEST_F(LogZipperTest, AFolderAtTheArchivePathIsExitMinusThree) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    ASSERT_TRUE(QDir().mkpath(m_archive));
    ASSERT_EQ(runOnce(), ArchiveFailed);
    EXPECT_EQ(lines(), (Lines{"Failed to create ZIP file: " + m_archive.toStdString(), NameTaken("a folder")}));
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

// The archive's name can be guessed to the second; another user who may
// write to the desktop puts a link to a file of the user's there, or a
// FIFO. The run neither writes through the link nor waits on the FIFO: it
// fails as for a taken name, leaves both as they are and removes its
// copies. Run in a child with a bound, so a run that blocks fails the row.
TEST_F(LogZipperTest, ALinkOrAFifoAtTheArchivesNameIsLeftAsItIsAndTheRunFails) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const QString victim = m_base + QStringLiteral("/precious.txt");
    QDir().mkpath(m_desktop);
    const QByteArray at = QFile::encodeName(m_archive);
    const struct {
        const char* what;
        std::function<void()> make;
        mode_t kind;
        const char* holder;
    } cases[] = {
        {"a link to a file of the user's",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), at.constData()), 0); }, S_IFLNK, "a link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(at.constData(), 0666), 0); }, S_IFIFO, "a file that is no regular file"},
        // Another user may hard-link a file of the user's they may write to;
        // it is no archive of an earlier run.
        {"a hard link to a file of the user's",
         [&] { ASSERT_EQ(::link(QFile::encodeName(victim).constData(), at.constData()), 0); }, S_IFREG,
         "a file of yours with more than one name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        ::chmod(QFile::encodeName(victim).constData(), 0600);
        c.make();
        testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
            const int code = runOnce();
            report(std::to_string(code) + "\n" + m_out.str());
        });
        const std::string report = child.finish(std::chrono::seconds(20));
        EXPECT_EQ(report, std::to_string(ArchiveFailed) + "\nFailed to create ZIP file: " + m_archive.toStdString() +
                              "\n" + NameTaken(c.holder) + "\n");
        struct stat st {};
        ASSERT_EQ(::lstat(at.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
        EXPECT_EQ(testing_support::readText(QFile::encodeName(victim).toStdString()), "precious");
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        EXPECT_FALSE(QFileInfo::exists(m_desktop + QStringLiteral("/LOGS_2024-05-06 07-08-10.zip")));
        ASSERT_EQ(::unlink(at.constData()), 0);
    }
}

// The desktop folder, and the folders made on the way to it, are reached
// through links as the kernel follows them in shared folders: in a sticky,
// world-writable folder another user's link on the way, however deep in a
// chain, fails the run before anything is made where it leads, while the
// user's and the folder owner's links, and links in other folders, are
// followed. Rows with another user's link need root.
TEST_F(LogZipperTest, TheDesktopIsReachedThroughOthersLinksOnlyOutsideSharedFolders) {
    constexpr uid_t Other = 65534;
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const QString home = m_base + QStringLiteral("/home");
    const struct {
        const char* name;  // below the home folder
        mode_t mode;
        bool others;
    } folders[] = {
        {"", 0755, false},
        {"shared", 01777, false},
        {"open", 0777, false},
        {"sticky", 01755, false},
        {"theirs", 01777, true},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& f : folders) {
        const QByteArray path = QFile::encodeName(home + QStringLiteral("/") + QString::fromUtf8(f.name));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path)));
        ASSERT_EQ(::chmod(path.constData(), f.mode), 0);
        if (f.others && root) {
            ASSERT_EQ(::chown(path.constData(), Other, Other), 0);
        }
    }
    struct Link {
        const char* name;    // below the home folder
        const char* target;  // below the test's folder
        bool others;
    };
    const struct {
        const char* what;
        const char* desktop;  // below the home folder
        std::vector<Link> links;
        const char* madeIn;   // below the test's folder; "" when the run fails
    } cases[] = {
        {"the user's own link", "d1", {{"d1", "elsewhere", false}}, "elsewhere"},
        {"the user's own link in a sticky, world-writable folder", "shared/d1", {{"shared/d1", "elsewhere", false}},
         "elsewhere"},
        {"another user's link in a sticky, world-writable folder", "shared/d2", {{"shared/d2", "elsewhere", true}},
         ""},
        {"another user's link in a folder that is not world-writable", "d2", {{"d2", "elsewhere", true}},
         "elsewhere"},
        {"another user's link in a world-writable folder that is not sticky", "open/d2",
         {{"open/d2", "elsewhere", true}}, "elsewhere"},
        {"another user's link in a sticky folder that is not world-writable", "sticky/d2",
         {{"sticky/d2", "elsewhere", true}}, "elsewhere"},
        {"the folder owner's link in a sticky, world-writable folder", "theirs/d2",
         {{"theirs/d2", "elsewhere", true}}, "elsewhere"},
        {"the user's own link to another user's link in a sticky, world-writable folder", "d3",
         {{"d3", "home/shared/hop3", false}, {"shared/hop3", "elsewhere", true}}, ""},
        {"another user's link in a sticky, world-writable folder to a folder below which the desktop is made",
         "shared/box/Desktop", {{"shared/box", "elsewhere", true}}, ""},
        {"the user's own link to a folder below which the desktop is made", "mine/Desktop",
         {{"mine", "elsewhere", false}}, "elsewhere/Desktop"},
    };
    const QString elsewhere = m_base + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool others = std::any_of(c.links.begin(), c.links.end(), [](const Link& l) { return l.others; });
        if (others && !root) {
            ++skipped;  // only a privileged process can give a link to another user
            continue;
        }
        for (const Link& link : c.links) {
            const QByteArray path = QFile::encodeName(home + QStringLiteral("/") + QString::fromUtf8(link.name));
            ASSERT_EQ(::symlink(QFile::encodeName(m_base + QStringLiteral("/") + QString::fromUtf8(link.target)).constData(),
                                path.constData()),
                      0);
            if (link.others) {
                ASSERT_EQ(::lchown(path.constData(), Other, Other), 0);
            }
        }
        QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(QByteArray("XDG_DESKTOP_DIR=\"$HOME/") + c.desktop + "\"\n");
        dirs.close();
        const std::string shown = (home + QStringLiteral("/") + QString::fromUtf8(c.desktop) +
                                   QStringLiteral("/LOGS_2024-05-06 07-08-09.zip"))
                                      .toStdString();

        const int code = runOnce();
        if (*c.madeIn != '\0') {
            EXPECT_EQ(code, Done);
            const QString made = m_base + QStringLiteral("/") + QString::fromUtf8(c.madeIn) +
                                 QStringLiteral("/LOGS_2024-05-06 07-08-09.zip");
            EXPECT_TRUE(QFileInfo(made).isFile());
            ASSERT_FALSE(lines().empty());
            EXPECT_EQ(lines().at(6), shown);
            EXPECT_EQ(lines().at(lines().size() - 4), shown);
        } else {
            EXPECT_EQ(code, ArchiveFailed);
            EXPECT_EQ(lines(), (Lines{"Failed to create ZIP file: " + shown, OthersLink}));
            EXPECT_TRUE(QDir(elsewhere).isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(m_copies));
        ASSERT_TRUE(QDir(elsewhere).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(elsewhere));
    }
    if (skipped > 0) {
        GTEST_SKIP() << skipped << " rows with another user's link need root";
    }
}

// The archive is made in the desktop folder the walk found: a folder on
// the way renamed and replaced by a link once the walk is over is not gone
// through.
TEST_F(LogZipperTest, AFolderOnTheWaySwappedForALinkAfterTheWalkIsNotGoneThrough) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    const QString way = m_base + QStringLiteral("/home/way");
    const QString moved = m_base + QStringLiteral("/home/moved");
    const QString elsewhere = m_base + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/Desktop")));
    QFile dirs(m_base + QStringLiteral("/home/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/way/Desktop\"\n");
    dirs.close();
    RecordingWriter writer;
    writer.m_afterWalk = [&] {
        ASSERT_TRUE(QFile::rename(way, moved));
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(way).constData()), 0);
    };
    ASSERT_EQ(runOnce(writer), Done);
    EXPECT_TRUE(QFileInfo(moved + QStringLiteral("/Desktop/LOGS_2024-05-06 07-08-09.zip")).isFile());
    EXPECT_TRUE(QDir(elsewhere + QStringLiteral("/Desktop")).isEmpty());
    ASSERT_GE(lines().size(), 3u);
    EXPECT_EQ(lines().at(lines().size() - 4), (way + QStringLiteral("/Desktop/LOGS_2024-05-06 07-08-09.zip")).toStdString());
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

TEST_F(LogZipperTest, AFailedAddIsExitMinusTwoAndLeavesNoArchiveAndNoCopies) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    write(QStringLiteral("Korvane Drives/b.log.1"), "b");
    RecordingWriter writer;
    writer.m_failingAdd = 2;
    ASSERT_EQ(runOnce(writer), AddFailed);
    ASSERT_EQ(writer.m_adds.size(), 2u);
    const QString entry = QString::fromUtf8(writer.m_adds[1].first);
    const QString absolute = m_temp + QStringLiteral("/") + entry.split(QStringLiteral(" # ")).join(QLatin1Char('/'));

    Lines want = banner();
    want.push_back("Zipped: " + writer.m_adds[0].first.toStdString());
    want.push_back("Zipped: " + entry.toStdString());
    want.push_back("Failed to zip: " + absolute.toStdString());
    want.push_back(std::string(std::strerror(ENOSPC)) +
                   ": the unfinished archive is removed; run again once that is mended.");
    EXPECT_EQ(lines(), want);
    EXPECT_FALSE(QFileInfo::exists(m_archive));
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

TEST_F(LogZipperTest, AFailedCloseIsAFailedArchive) {
    write(QStringLiteral("Korvane Drives/a.log"), "a");
    RecordingWriter writer;
    writer.m_failClose = true;
    ASSERT_EQ(runOnce(writer), ArchiveFailed);
    const Lines out = lines();
    ASSERT_FALSE(out.empty());
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "Failed to create ZIP file: " + m_archive.toStdString());
    EXPECT_EQ(out.back(), std::string(std::strerror(ENOSPC)) +
                              ": the unfinished archive is removed; run again once that is mended.");
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("Done!", 0) == 0; }),
              0);
    EXPECT_FALSE(QFileInfo::exists(m_archive));
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

// Separators become " # ", so two paths can give one entry name: the
// second log gets a distinct one, said on the console, so extracting the
// archive overwrites neither; both are zipped from copies of their own.
TEST_F(LogZipperTest, TwoLogsOfOneEntryNameGetDistinctNames) {
    const QString flat = write(QStringLiteral("Korvane Drives/Sub # x.log"), "flat");
    const QString nested = write(QStringLiteral("Korvane Drives/Sub/x.log"), "nested");
    write(QStringLiteral("Korvane Drives/Sub # y.log.1"), "flat rotated");
    write(QStringLiteral("Korvane Drives/Sub/y.log.1"), "nested rotated");
    // Taken by a log of its own: the second of the pair goes on to " (3)".
    write(QStringLiteral("Korvane Drives/Sub # z (2).log"), "own name");
    write(QStringLiteral("Korvane Drives/Sub # z.log"), "z flat");
    write(QStringLiteral("Korvane Drives/Sub/z.log"), "z nested");
    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done) << m_out.str();

    std::set<QByteArray> names;
    for (const auto& [entry, source] : writer.m_adds) {
        EXPECT_TRUE(names.insert(entry).second) << entry.toStdString();
        if (entry.endsWith(".log")) {
            EXPECT_TRUE(source.startsWith(QFile::encodeName(m_copies + QStringLiteral("/")))) << "copied";
        }
    }
    const std::string printed = m_out.str();
    EXPECT_EQ(printed.find("Failed"), std::string::npos) << printed;
    const std::string said = "Another log has the entry name of ";
    EXPECT_TRUE(printed.find(said + flat.toStdString() + ", zipped as: Korvane Drives # Sub # x (2).log\n") !=
                    std::string::npos ||
                printed.find(said + nested.toStdString() + ", zipped as: Korvane Drives # Sub # x (2).log\n") !=
                    std::string::npos)
        << printed;
    EXPECT_NE(printed.find(", zipped as: Korvane Drives # Sub # y (2).log.1\n"), std::string::npos) << printed;

    std::map<QString, QByteArray> byName;
    for (const auto& [name, digest] : archiveContents()) {
        EXPECT_TRUE(byName.emplace(name, digest).second) << name.toStdString();
    }
    const auto digests = [&](const char* first, const char* second) {
        std::set<QByteArray> got{byName[QString::fromUtf8(first)], byName[QString::fromUtf8(second)]};
        return got;
    };
    EXPECT_EQ(byName.size(), 7u);
    EXPECT_EQ(digests("Korvane Drives # Sub # x.log", "Korvane Drives # Sub # x (2).log"),
              (std::set<QByteArray>{archive_check::sha256Hex("flat"), archive_check::sha256Hex("nested")}));
    EXPECT_EQ(digests("Korvane Drives # Sub # y.log.1", "Korvane Drives # Sub # y (2).log.1"),
              (std::set<QByteArray>{archive_check::sha256Hex("flat rotated"), archive_check::sha256Hex("nested rotated")}));
    EXPECT_EQ(byName.count(QStringLiteral("Korvane Drives # Sub # z (2).log")) +
                  byName.count(QStringLiteral("Korvane Drives # Sub # z (3).log")),
              2u);
}

// An active log whose entry name is longer than a file name may be is
// still zipped from a copy, under its full entry name, with its own bytes
// and date: five levels of 50-character folders, a long file name, and one
// of exactly the longest entry name a file may have.
TEST_F(LogZipperTest, AnActiveLogWithALongEntryNameIsCopiedAllTheSame) {
    QString deep = QStringLiteral("Korvane Drives");
    for (char level = 'a'; level < 'f'; ++level) {
        deep += QLatin1Char('/') + QString(50, QLatin1Char(level));
    }
    const QString folder = QStringLiteral("Korvane Drives/");
    const QString logs[] = {
        deep + QStringLiteral("/tessel.log"),
        folder + QString(240, QLatin1Char('n')) + QStringLiteral(".log"),
        folder + QString(NAME_MAX - 21, QLatin1Char('m')) + QStringLiteral(".log"),
    };
    // The archive's dates have two-second steps.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    Lines want;
    std::multimap<QString, QByteArray> archived;
    for (const QString& log : logs) {
        const QByteArray content = log.toUtf8().right(20);
        const QByteArray entry =
            entryName(QFile::encodeName(write(log, content)), QFile::encodeName(m_temp + QStringLiteral("/")));
        want.push_back("Zipped: " + entry.toStdString());
        archived.emplace(QString::fromUtf8(entry), archive_check::sha256Hex(content));
    }
    ASSERT_GT(archived.begin()->first.size(), NAME_MAX);
    ASSERT_EQ(std::count_if(archived.begin(), archived.end(), [](const auto& e) { return e.first.size() == NAME_MAX; }),
              1);

    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done);
    const QDateTime after = QDateTime::currentDateTime();

    // No "Failed to copy" line: every log is zipped from its copy.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedSteps(), want);
    ASSERT_EQ(writer.m_adds.size(), std::size(logs));
    for (const auto& [entry, source] : writer.m_adds) {
        EXPECT_TRUE(source.startsWith(QFile::encodeName(m_copies + QStringLiteral("/")))) << source.toStdString();
    }
    EXPECT_EQ(archiveContents(), archived);
    const auto entries = archive_check::readWithPython(m_archive);
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) {
        ASSERT_EQ(e.date.size(), 6u);
        const QDateTime date(QDate(e.date[0], e.date[1], e.date[2]), QTime(e.date[3], e.date[4], e.date[5]));
        EXPECT_TRUE(date >= before && date <= after)
            << e.name.toStdString() << " dated " << date.toString().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

// Logs rotate and folders go while the programs that write them run; here
// they go between the walk and the zip.
TEST_F(LogZipperTest, ALogGoneBeforeItIsZippedIsNamedAndLeftOutAndTheRestArchived) {
    enum How { Stays, Rotated, Removed, FolderRemoved, CopyRemoved };
    const struct {
        const char* file;  // below the log folder
        How how;
    } cases[] = {
        {"Tessel/app.log", Stays},
        {"Tessel/app.log.1", Stays},
        {"Tessel/app382.log.1", Rotated},  // the zip finds no original
        {"Tessel/b.log", Removed},         // the copy finds no original
        {"Old/x.log.3", FolderRemoved},
        {"Old/y.log", FolderRemoved},
        {"c.log", CopyRemoved},  // the zip finds no copy
    };
    std::multimap<QString, QByteArray> kept;  // entry -> digest
    Lines want;
    for (const auto& c : cases) {
        const QString path = write(QStringLiteral("Korvane Drives/") + QString::fromUtf8(c.file), c.file);
        if (c.how == Stays) {
            const QString entry = QStringLiteral("Korvane Drives # ") +
                                  QString::fromUtf8(c.file).replace(QLatin1Char('/'), QStringLiteral(" # "));
            kept.emplace(entry, archive_check::sha256Hex(c.file));
            want.push_back("Zipped: " + entry.toStdString());
        } else {
            want.push_back("Left out, no longer there: " + path.toStdString());
        }
    }
    RecordingWriter writer;
    writer.m_afterWalk = [&] {
        for (const auto& c : cases) {
            const QString path = m_root + QStringLiteral("/") + QString::fromUtf8(c.file);
            if (c.how == Rotated) {
                ASSERT_TRUE(QFile::rename(path, path.chopped(1) + QStringLiteral("2")));
            } else if (c.how == Removed) {
                ASSERT_TRUE(QFile::remove(path));
            }
        }
        ASSERT_TRUE(QDir(m_root + QStringLiteral("/Old")).removeRecursively());
    };
    writer.m_beforeAdd = [&](const QByteArray& entry, const QByteArray& source) {
        if (entry == "Korvane Drives # c.log") {
            ASSERT_TRUE(source.startsWith(QFile::encodeName(m_copies)));
            ASSERT_EQ(::unlink(source.constData()), 0);
        }
    };
    ASSERT_EQ(runOnce(writer), Done);

    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedSteps(), want);

    EXPECT_EQ(archiveContents(), kept);
    EXPECT_FALSE(QFileInfo::exists(m_copies));
}

TEST_F(LogZipperTest, ActiveAndRotatedLogsAreArchivedWithTheirOwnModificationTime) {
    const struct {
        const char* file;
        std::vector<int> date;  // local time, as a ZIP entry holds it
    } cases[] = {
        {"Korvane Drives/Tessel/tessel.log", {2026, 1, 5, 8, 30, 10}},
        {"Korvane Drives/Tessel/tessel.log.1", {2025, 12, 31, 23, 59, 58}},
    };
    for (const auto& c : cases) {
        const QString path = write(QString::fromUtf8(c.file), c.file);
        std::tm when {};
        when.tm_year = c.date[0] - 1900;
        when.tm_mon = c.date[1] - 1;
        when.tm_mday = c.date[2];
        when.tm_hour = c.date[3];
        when.tm_min = c.date[4];
        when.tm_sec = c.date[5];
        when.tm_isdst = -1;
        const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&when), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    ASSERT_EQ(runOnce(), Done);

    const auto entries = archive_check::readWithPython(m_archive);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), std::size(cases));
    for (const auto& c : cases) {
        const QString entry = QString::fromUtf8(c.file).replace(QLatin1Char('/'), QStringLiteral(" # "));
        const auto found =
            std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.name == entry; });
        ASSERT_NE(found, entries->end()) << c.file;
        EXPECT_EQ(found->date, c.date) << c.file;
        EXPECT_EQ(found->sha256, archive_check::sha256Hex(c.file)) << c.file;
    }
}

// Lowers the soft limit of open descriptors for the scope.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_old), 0);
        rlimit lowered = m_old;
        lowered.rlim_cur = std::min(limit, m_old.rlim_cur);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~ScopedDescriptorLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &m_old), 0); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
    rlimit m_old {};
};

TEST_F(LogZipperTest, ALogFarBelowIsFoundWithFarFewerDescriptorsThanLevels) {
    // As deep as the log's path allows, up to 2,000 levels.
    QByteArray folder = QFile::encodeName(m_root);
    const int depth = std::min<int>(2000, (PATH_MAX - 1 - folder.size() - static_cast<int>(sizeof "/deep.log")) / 2);
    ASSERT_GT(depth, 1000) << "the temporary folder's path is too long";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    for (int level = 0; level < depth; ++level) {
        folder += "/d";
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0) << level;
    }
    const QString log = QFile::decodeName(folder) + QStringLiteral("/deep.log");
    write(log.mid(m_temp.size() + 1), "deep");

    {
        const ScopedDescriptorLimit limit(256);
        ASSERT_EQ(runOnce(), Done);
        // Removing the tree holds no descriptor per level either.
        std::ostringstream removing;
        EXPECT_TRUE(removeFolderRecursively(QFile::encodeName(m_root), removing)) << removing.str();
    }
    const auto entries = archive_check::readWithPython(m_archive);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].rawName,
              entryName(QFile::encodeName(log), QFile::encodeName(m_temp + QStringLiteral("/"))));
    EXPECT_EQ((*entries)[0].sha256, archive_check::sha256Hex("deep"));
}

TEST_F(LogZipperTest, AFolderThatCannotBeReadIsNamedAndTheRestArchived) {
    write(QStringLiteral("Korvane Drives/kept.log"), "kept");
    Lines unread;  // what the console names

    // A folder whose path is too long to open, with a log in it; made a
    // level at a time, as no path reaches it.
    QByteArray tooLong = QFile::encodeName(m_root);
    {
        int fd = ::open(tooLong.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray level(250, 'L');
        while (tooLong.size() < PATH_MAX) {
            tooLong += "/" + level;
            ASSERT_EQ(::mkdirat(fd, level.constData(), 0700), 0);
            const int below = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = below;
            ASSERT_GE(fd, 0);
        }
        const int logFd = ::openat(fd, "lost.log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ::close(fd);
        ASSERT_GE(logFd, 0);
        ::close(logFd);
    }
    const auto failedToRead = [](const QString& path, int error) {
        return "Failed to read: " + path.toStdString() + " (" + std::strerror(error) + "): its logs are left out.";
    };
    unread.push_back(failedToRead(QFile::decodeName(tooLong), ENAMETOOLONG));

    // Permissions stop every user but root.
    const QString locked = m_root + QStringLiteral("/Locked");
    write(QStringLiteral("Korvane Drives/Locked/locked.log"), "locked");
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        unread.push_back(failedToRead(locked, EACCES));
    }

    const int code = runOnce();
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    ASSERT_EQ(code, Done);
    Lines want = unread;
    want.push_back("Zipped: Korvane Drives # kept.log");
    std::multimap<QString, QByteArray> archived{
        {QStringLiteral("Korvane Drives # kept.log"), archive_check::sha256Hex("kept")}};
    if (::geteuid() == 0) {
        want.push_back("Zipped: Korvane Drives # Locked # locked.log");
        archived.emplace(QStringLiteral("Korvane Drives # Locked # locked.log"), archive_check::sha256Hex("locked"));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedSteps(), want);
    EXPECT_EQ(archiveContents(), archived);
}

TEST_F(LogZipperTest, OnlyRegularFilesOfTheLogFoldersAreCollectedNeverThroughALink) {
    write(QStringLiteral("Korvane Drives/kept.log"), "kept");
    const QString secret = write(QStringLiteral("outside/secret.log"), "secret");
    auto link = [](const QString& target, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
            << at.toStdString();
    };
    link(secret, m_root + QStringLiteral("/link.log"));
    link(secret, m_root + QStringLiteral("/link.log.1"));
    link(m_temp + QStringLiteral("/outside"), m_root + QStringLiteral("/linked folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/fifo.log")).constData(), 0600), 0);

    // A link to a file that is no log's is no log left out.
    link(secret, m_root + QStringLiteral("/notes.txt"));

    // Each link left out is said, as a dotfile manager may have put it there.
    const auto leftOut = [](const QString& path) {
        return "Left out, a link: " + path.toStdString() +
               " (only what lies in the log folders is zipped: put the folder or log itself there)";
    };
    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done);
    const auto contents = archiveContents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->first, QStringLiteral("Korvane Drives # kept.log"));
    EXPECT_EQ(contents.begin()->second, archive_check::sha256Hex("kept"));
    ASSERT_EQ(writer.m_adds.size(), 1u);
    Lines want{leftOut(m_root + QStringLiteral("/link.log")), leftOut(m_root + QStringLiteral("/link.log.1")),
               leftOut(m_root + QStringLiteral("/linked folder")), "Zipped: Korvane Drives # kept.log"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedSteps(), want);

    // A log folder that is itself a link counts as none, and is said.
    ASSERT_TRUE(QFile::remove(m_archive));
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    link(m_temp + QStringLiteral("/outside"), m_root);
    ASSERT_EQ(runOnce(), Done);
    EXPECT_TRUE(archiveContents(true).empty());
    EXPECT_EQ(sortedSteps(), Lines{leftOut(m_root)});
}

TEST_F(LogZipperTest, AControlCharacterInANameIsPrintedAsABlank) {
    // Names that would print a forged "Zipped:" and "Done!" line, and a copy
    // failure that prints the name too; names that would move the cursor,
    // clear the screen, set the title or rub out what was printed.
    const QStringList names{
        QStringLiteral("Korvane Drives/a\nZipped: forged\nDone! ZIP file location:\n.log"),
        QStringLiteral("Korvane Drives/b\r\x0b\x0c.log.1"),
        QString::fromUtf8("Korvane Drives/c\u0085d\u2028e\u2029.log"),
        QStringLiteral("Korvane Drives/Sub # f\n.log"),
        QStringLiteral("Korvane Drives/Sub/f\n.log"),
        QStringLiteral("Korvane Drives/g\x1b[2J\x1b]0;title\x07.log"),
        QStringLiteral("Korvane Drives/h\x08\x08\x08\x7f\t\x01\x1f.log.2"),
        QString::fromUtf8("Korvane Drives/i\u009b31m\u0080\u009f\u00a0\u00fc.log"),
    };
    for (const QString& name : names) {
        write(name, name.toUtf8());
    }
    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done);
    ASSERT_EQ(writer.m_adds.size(), 8u);

    auto blanked = [](QString text) {
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c == QChar(u'\u2028') ||
                c == QChar(u'\u2029')) {
                c = QLatin1Char(' ');
            }
        }
        return text.toStdString();
    };
    // The second of the two logs of one entry name is said with its path,
    // one of the two, as the listing orders them.
    const std::string renamed = "Another log has the entry name of ";
    const Lines got = lines();
    const auto said = std::find_if(got.begin(), got.end(), [&](const std::string& l) { return l.starts_with(renamed); });
    ASSERT_NE(said, got.end());
    const std::string second = said->substr(renamed.size(), said->find(", zipped as: ") - renamed.size());
    EXPECT_TRUE(second == blanked(m_temp + QStringLiteral("/Korvane Drives/Sub # f\n.log")) ||
                second == blanked(m_temp + QStringLiteral("/Korvane Drives/Sub/f\n.log")))
        << second;
    Lines want = banner();
    for (const auto& add : writer.m_adds) {
        const QString entry = QString::fromUtf8(add.first);
        if (entry == QStringLiteral("Korvane Drives # Sub # f\n (2).log")) {
            want.push_back(renamed + second + ", zipped as: " + blanked(entry));
        }
        want.push_back("Zipped: " + blanked(entry));
    }
    for (const auto& l : closing()) {
        want.push_back(l);
    }
    EXPECT_EQ(lines(), want);
    const std::string printed = m_out.str();
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                            [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }),
              0);
    EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(printed.find("\xc2\xa0\xc3\xbc.log"), std::string::npos) << "no other character is touched";

    // The archive keeps the names as they are.
    const auto contents = archiveContents();
    for (const QString& name : names) {
        const QByteArray entry =
            entryName(QFile::encodeName(m_temp + QStringLiteral("/") + name), QFile::encodeName(m_temp + QStringLiteral("/")));
        EXPECT_EQ(contents.count(QString::fromUtf8(entry)), 1u) << name.toStdString();
    }
    EXPECT_EQ(contents.count(QStringLiteral("Korvane Drives # Sub # f\n (2).log")), 1u);
}

// Names are bytes here: a log named in another encoding than UTF-8 is
// archived under its own bytes, without the UTF-8 flag, and printed with
// each byte that is no UTF-8 as "\xNN".
TEST_F(LogZipperTest, ANameThatIsNoUtf8IsArchivedUnderItsBytes) {
    const QByteArray root = QFile::encodeName(m_root);
    const QByteArray folder = root + "/d\xe9p\xf4t";
    ASSERT_EQ(::mkdir(root.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const std::pair<QByteArray, QByteArray> files[] = {
        {root + "/caf\xe9.log", "active"},
        {folder + "/old\xff.log.2", "rotated"},
        {root + "/\xc3\xa9t\xc3\xa9.log", "utf-8"},
    };
    for (const auto& [path, content] : files) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, content.constData(), static_cast<std::size_t>(content.size())), content.size());
        ::close(fd);
    }

    RecordingWriter writer;
    ASSERT_EQ(runOnce(writer), Done);
    Lines want = banner();
    for (const auto& add : writer.m_adds) {
        want.push_back("Zipped: " + printable(add.first));
    }
    for (const auto& l : closing()) {
        want.push_back(l);
    }
    EXPECT_EQ(lines(), want);
    const std::string printed = m_out.str();
    EXPECT_NE(printed.find("Zipped: Korvane Drives # caf\\xE9.log\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Zipped: Korvane Drives # d\\xE9p\\xF4t # old\\xFF.log.2\n"), std::string::npos) << printed;
    EXPECT_FALSE(QFileInfo::exists(m_copies));

    EXPECT_TRUE(archive_check::unzipTestPasses(m_archive));
    const auto entries = archive_check::readWithPython(m_archive);
    ASSERT_TRUE(entries);
    std::map<QByteArray, std::pair<QByteArray, bool>> archived;  // bytes -> digest, UTF-8 flag
    for (const auto& e : *entries) {
        archived[e.rawName] = {e.sha256, (e.flags & (1 << 11)) != 0};
    }
    const std::map<QByteArray, std::pair<QByteArray, bool>> expected{
        {"Korvane Drives # caf\xe9.log", {archive_check::sha256Hex("active"), false}},
        {"Korvane Drives # d\xe9p\xf4t # old\xff.log.2", {archive_check::sha256Hex("rotated"), false}},
        {"Korvane Drives # \xc3\xa9t\xc3\xa9.log", {archive_check::sha256Hex("utf-8"), true}},
    };
    EXPECT_EQ(archived, expected);
}

TEST_F(LogZipperTest, RemovingAFolderRemovesLinksAndNeverWhatTheyPointAt) {
    const QString outside = write(QStringLiteral("outside/keep.log"), "keep");
    const QString folder = m_base + QStringLiteral("/gone");
    QDir().mkpath(folder + QStringLiteral("/deeper/.hidden"));
    QFile(folder + QStringLiteral("/deeper/.hidden/file")).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).path()).constData(),
                        QFile::encodeName(folder + QStringLiteral("/deeper/dir-link")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(folder + QStringLiteral("/file-link")).constData()),
              0);
    ASSERT_EQ(::symlink("/nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData()), 0);

    std::ostringstream out;
    EXPECT_TRUE(removeFolderRecursively(QFile::encodeName(folder), out));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(outside).isFile());
    EXPECT_TRUE(removeFolderRecursively(QFile::encodeName(folder), out));
}

}  // namespace
}  // namespace logzipper
