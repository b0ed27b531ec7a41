#include "qtsupport/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
QString g_settingsDirectory;
}

// Qt's platform plugin and fontconfig keep some allocations until exit; the
// suppressions that name those libraries (scripts/lsan-suppressions.txt,
// passed by ./test.sh) only match when the stack is unwound through the
// libraries, which are built without frame pointers.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace qtsupport {

QString testSettingsDirectory() { return g_settingsDirectory; }

}  // namespace qtsupport

// Every Qt test binary runs headless, in UTC, with settings in a folder of
// its own. QSettings keeps the first location it computes, so the path must
// be set before any store exists.
int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary settings folder\n");
        return 1;
    }
    g_settingsDirectory = settingsDir.path();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_settingsDirectory);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_settingsDirectory);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(g_settingsDirectory));

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
