/*
 * Checks from inside a test what the shared main set up before the tests ran: platform, settings
 * folder and time zone.
 */
#include "qtsupport/TestMain.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSettings>

#include <gtest/gtest.h>

#include <ctime>

TEST(QtTestMain, RunsOffscreenWithAFreshSettingsFolderInUtc) {
    ASSERT_NE(qApp, nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");

    const QString dir = qtsupport::testSettingsDirectory();
    ASSERT_FALSE(dir.isEmpty());
    QSettings settings("Maker", "Program");
    settings.setValue("key", 1);
    settings.sync();
    // The user scope path set by main is the root, and organisation and application name make up
    // the rest.
    EXPECT_EQ(settings.fileName(), QDir(dir).filePath("Maker/Program.conf"));
    EXPECT_TRUE(QFile::exists(settings.fileName()));

    // Time zero is midnight in UTC, so another zone shows up as a different hour or offset.
    const std::time_t epoch = 0;
    std::tm local{};
    localtime_r(&epoch, &local);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_gmtoff, 0);
}

TEST(QtTestMain, WidgetsRenderTextHeadless) {
    QLabel label("Pkgwizard");
    label.setFont(QFont("Courier New", 10));
    label.show();
    // Grabbing draws the widget into a pixmap, so no display is needed.
    const QImage image = label.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(label.fontMetrics().horizontalAdvance("Pkgwizard"), 0);
}
