#pragma once

#include "pkgwizard/WizardFolders.h"
#include "pkgwizard/tests/PackageFixtures.h"
#include "platform/Folders.h"
#include "qtsupport/Prompt.h"
#include "qtsupport/TestMain.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace pkgtest {

// A program folder of its own (with the data folder's scripts/) and the
// settings the wizard uses emptied, for the length of a test.
class ProgramFolder {
public:
    ProgramFolder() {
        platform::setProgramDirectoryOverride(std::filesystem::path(QFile::encodeName(m_dir.path()).toStdString()));
        QDir().mkpath(wizardfolders::scriptTemplateFolder());
        clearSettings();
    }
    ~ProgramFolder() {
        platform::setProgramDirectoryOverride(std::nullopt);
        clearSettings();
    }
    QString path(const QString& name = QString()) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }
    QString scripts(const QString& name) const { return wizardfolders::scriptTemplateFolder() + name; }
    QString driveSeriesFile() const { return wizardfolders::driveSeriesFile(); }

    static void clearSettings() {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Korvane Drives", "Orrin Calibra");
        settings.clear();
    }

private:
    QTemporaryDir m_dir;
};

// Runs the action on the modal dialog once it is shown.
inline void onModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

}  // namespace pkgtest
