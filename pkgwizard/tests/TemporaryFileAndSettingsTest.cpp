#include "pkgwizard/TemporaryFile.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/tests/PackageFixtures.h"
#include "qtsupport/TestMain.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace pkgtest;

namespace {

TEST(TemporaryFile, OpensTheFirstFreeNameAndRemovesOnlyThat) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin");
    ASSERT_TRUE(writeFile(a, "0"));
    ASSERT_TRUE(writeFile(a + "(1)", "1"));
    {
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
        const int fd = ::open(QFile::encodeName(QString("%1(%2)").arg(a).arg(i)).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    TemporaryFile file(a);
    EXPECT_FALSE(file.openUnique());
    EXPECT_EQ(file.fileName(), a);
}

TEST(TesselQSettings, LivesInTheUserScopeAndGivesDefaultsForAbsentKeys) {
    {
        TesselQSettings settings;
        EXPECT_EQ(settings.fileName(),
                  QDir(qtsupport::testSettingsDirectory()).filePath("Korvane Drives/Orrin Calibra.conf"));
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

}  // namespace
