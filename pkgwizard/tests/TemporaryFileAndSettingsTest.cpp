/*
 * Checks two things a wizard leaves on disk: its temporary copies and its settings store. The
 * first group opens TemporaryFile objects in a fresh folder and compares what lies there before
 * and after a destructor, a sweep or an ending signal. One case forks a child, because the path
 * under test ends the process. The second group drives TesselQSettings through QSettings'
 * process-wide path and the umask, so a helper changes both and puts both back. Settings reach the
 * disk when their object is destroyed, which is why inner scopes close before anything is read.
 */
#include "pkgwizard/TemporaryFile.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/tests/PackageFixtures.h"
#include "platform/AtomicFile.h"
#include "qtsupport/TestMain.h"
#include "testsupport/ChildProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pkgtest;

namespace {

TEST(TemporaryFile, OpensTheFirstFreeNameAndRemovesOnlyThat) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin");
    ASSERT_TRUE(writeFile(a, "0"));
    ASSERT_TRUE(writeFile(a + "(1)", "1"));
    {
        // The inner scope makes the destructor run before the checks below. With "a.bin" and
        // "a.bin(1)" taken, the search goes on to "a.bin(2)", and that one file is what the
        // destructor removes; the two older files have to outlive it.
        TemporaryFile file(a);
        ASSERT_TRUE(file.openUnique());
        EXPECT_EQ(file.fileName(), a + "(2)");
        EXPECT_TRUE(file.isOpen());
        EXPECT_EQ(file.write("x"), 1);
        EXPECT_TRUE(QFile::exists(a + "(2)"));
    }
    EXPECT_FALSE(QFile::exists(a + "(2)"));
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(a + "(1)"));

    { TemporaryFile unopened(a); }  // opened nothing, removes nothing
    EXPECT_TRUE(QFile::exists(a));
}

// QFile::exists follows links, so it reports a dangling link as absent. A search built on it would
// pick "a.bin" and create the link's target instead. The last check proves that "nowhere" was not
// made through the link.
TEST(TemporaryFile, ADanglingLinkIsATakenName) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), a));
    TemporaryFile file(a);
    ASSERT_TRUE(file.openUnique());
    EXPECT_EQ(file.fileName(), a + "(1)");
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));
}

TEST(TemporaryFile, FailsAndKeepsItsNameWhenEveryCandidateIsTaken) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin");
    ASSERT_TRUE(writeFile(a, ""));
    // Empty files: removing thousands of folders is slow on some file systems.
    for (int i = 1; i < TemporaryFile::kCandidates; ++i) {
        // The bare name counts as a candidate too, so the loop starts at 1 and stops at
        // kCandidates - 1: "a.bin" plus "a.bin(1)" up to "a.bin(kCandidates - 1)" makes exactly
        // kCandidates taken names.
        const int fd = ::open(QFile::encodeName(QString("%1(%2)").arg(a).arg(i)).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    TemporaryFile file(a);
    EXPECT_FALSE(file.openUnique());
    EXPECT_EQ(file.fileName(), a);
}

// A wizard's copies are held while it lives: a wizard that starts beside it
// leaves them, one that starts after it was killed removes what nobody
// holds, and nothing but this user's plain files.
TEST(TemporaryFile, ASweepRemovesOnlyWhatNobodyHolds) {
    QTemporaryDir dir;
    const QString left = dir.filePath("left.bin");
    ASSERT_TRUE(writeFile(left, "from a killed wizard"));
    ASSERT_TRUE(writeFile(dir.filePath("outside.bin"), "not ours to remove"));
    ASSERT_TRUE(QFile::link(dir.filePath("outside.bin"), dir.filePath("link.bin")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    auto live = std::make_unique<TemporaryFile>(dir.filePath("live.bin"));
    ASSERT_TRUE(live->openUnique());
    ASSERT_EQ(live->write("image"), 5);
    // Closing ends the writing, not the claim on the file: the sweep below still has to treat
    // live.bin as held while the object lives.
    live->close();  // as the wizard does after the write

    // Held elsewhere too: a lock taken through another open of the file.
    const int other = ::open(QFile::encodeName(dir.filePath("outside.bin")).constData(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    // Of the entries here only left.bin is a plain file without a holder. live.bin is held by the
    // object, outside.bin by the flock on another descriptor, and the link, the pipe and the
    // folder are no plain files, so those five must stay.
    TemporaryFile::sweepUnheld(dir.path());
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(readFile(dir.filePath("live.bin")), "image");
    EXPECT_EQ(readFile(dir.filePath("outside.bin")), "not ours to remove");
    EXPECT_TRUE(QFileInfo(dir.filePath("link.bin")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("pipe")));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
    ::close(other);

    // An ending signal removes what the process holds.
    TemporaryFile::removeLive();
    EXPECT_FALSE(QFile::exists(dir.filePath("live.bin")));
    // The file is already gone when the destructor runs, so this also covers destroying an object
    // after removeLive.
    live.reset();
    EXPECT_TRUE(QFile::exists(dir.filePath("outside.bin")));
}

// An ending signal midway through a save (the wizard's Finish or an
// export) leaves no temporary of that save in the user's folder, and the
// old file stays whole.
TEST(TemporaryFile, AnEndingSignalRemovesASaveUnderWay) {
    QTemporaryDir dir;
    const QString package = dir.filePath("kx404.qvs");
    ASSERT_TRUE(writeFile(package, "old package"));
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        platform::AtomicWriter writer(std::filesystem::path(QFile::encodeName(package).toStdString()));
        if (writer.open() != platform::WriteResult::Ok || !writer.write("new", 3)) {
            report("not opened");
            // _Exit skips destructors. A normal return would let the writer and the child's copy
            // of the QTemporaryDir clean up, which would hide whether the signal path did the work
            // and delete the parent's folder.
            std::_Exit(1);
        }
        // Two entries mean the package and the temporary beside it. Reporting the count first
        // proves there was something to remove; the parent then expects the two reports joined as
        // "saving ended".
        report(QDir(dir.path()).entryList(QDir::Files).size() == 2 ? "saving " : "no temporary ");
        // What the signal's thread runs right before the process ends.
        TemporaryFile::removeBeforeEnd();
        report("ended");
        std::_Exit(1);
    });
    EXPECT_EQ(child.finish(), "saving ended");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kx404.qvs"}));
    EXPECT_EQ(readFile(package), "old package");
}

TEST(TesselQSettings, LivesInTheUserScopeAndGivesDefaultsForAbsentKeys) {
    {
        TesselQSettings settings;
        EXPECT_EQ(settings.fileName(),
                  QDir(qtsupport::testSettingsDirectory()).filePath("Korvane Drives/Orrin Calibra.conf"));
        // The store is shared by the whole test process, so keys left by other tests are removed
        // before the defaults are read.
        for (const char* key : {TesselQSettings::kLanguage, TesselQSettings::kTemplateType,
                                TesselQSettings::kTemplateDriveSeries, TesselQSettings::kExportPath,
                                TesselQSettings::kImportPath, TesselQSettings::kLoadPath,
                                TesselQSettings::kSavePath, TesselQSettings::kScriptPath})
            settings.remove(key);
        EXPECT_EQ(settings.text(TesselQSettings::kLanguage), "English");
        EXPECT_EQ(settings.text(TesselQSettings::kTemplateType), "driveSeries");
        EXPECT_EQ(settings.text(TesselQSettings::kTemplateDriveSeries), "driveSeries");
        EXPECT_EQ(settings.text(TesselQSettings::kExportPath), ".");
        for (const char* key : {TesselQSettings::kImportPath, TesselQSettings::kLoadPath,
                                TesselQSettings::kSavePath, TesselQSettings::kScriptPath})
            EXPECT_EQ(settings.text(key), "") << key;
        settings.setText(TesselQSettings::kSavePath, "/x/y.qvs");
        settings.setText(TesselQSettings::kLanguage, "German");
    }
    TesselQSettings next;
    EXPECT_EQ(next.text(TesselQSettings::kSavePath), "/x/y.qvs");
    EXPECT_EQ(next.value("Tessel Set-up Software/Language/Application Language").toString(), "German");
    next.remove(TesselQSettings::kSavePath);
    next.remove(TesselQSettings::kLanguage);
}

// The settings are the user's alone whatever the umask, and the next run
// reads them; a store the user linked elsewhere (dotfiles) keeps its link.
TEST(TesselQSettings, MakesAPrivateStoreWhateverTheUmaskAndKeepsALink) {
    // Saves one path with the store placed in the given folder and returns what a second object
    // reads back. The settings object must die before the old umask returns, since its file may be
    // written as late as the destructor. The prepare step runs before the mask applies, and the
    // path goes back to the test directory for later tests.
    const auto settingsIn = [](const QString& folder, mode_t mask, const std::function<void()>& prepare) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        prepare();
        const mode_t old = ::umask(mask);
        {
            TesselQSettings settings;
            settings.setText(TesselQSettings::kSavePath, "/x/y.qvs");
        }
        ::umask(old);
        const QString saved = TesselQSettings().text(TesselQSettings::kSavePath);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qtsupport::testSettingsDirectory());
        return saved;
    };
    const auto mode = [](const QString& path) {
        // lstat describes a link itself instead of its target. The result keeps the twelve
        // permission bits, and -1 stands for a path that does not exist, which can equal no
        // expected mode.
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QTemporaryDir dir;
    for (const mode_t mask : {000, 002, 022, 077}) {
        // The number is formatted in decimal, so mask 022 gives "config18" and 077 gives
        // "config63". Neither that folder nor "new" in it exists yet, so the store's whole path
        // has to be created with private modes.
        const QString config = dir.filePath(QString("config%1/new").arg(mask));
        EXPECT_EQ(settingsIn(config, mask, [] {}), "/x/y.qvs") << mask;
        EXPECT_EQ(mode(config), 0700) << mask;
        EXPECT_EQ(mode(config + "/Korvane Drives"), 0700) << mask;
        EXPECT_EQ(mode(config + "/Korvane Drives/Orrin Calibra.conf"), 0600) << mask;
    }

    const QString config = dir.filePath("linked");
    const QString store = config + "/Korvane Drives/Orrin Calibra.conf";
    EXPECT_EQ(settingsIn(config, 000,
                         [&] {
                             ASSERT_TRUE(QDir().mkpath(config + "/Korvane Drives"));
                             ASSERT_TRUE(QDir().mkpath(dir.filePath("dotfiles")));
                             ASSERT_TRUE(writeFile(dir.filePath("dotfiles/orrin.conf"), "[Pkgwizard]\nLoadPath=/a.qvs\n"));
                             ASSERT_TRUE(QFile::link(dir.filePath("dotfiles/orrin.conf"), store));
                         }),
              "/x/y.qvs");
    EXPECT_TRUE(QFileInfo(store).isSymLink());
    const QByteArray linked = readFile(dir.filePath("dotfiles/orrin.conf"));
    // The key that was there before and the new one must both be in the link's target: the save
    // merged into that file and did not put a fresh one in the link's place.
    EXPECT_TRUE(linked.contains("LoadPath=/a.qvs")) << linked.toStdString();
    EXPECT_TRUE(linked.contains("SavePath=/x/y.qvs")) << linked.toStdString();
}

}  // namespace
