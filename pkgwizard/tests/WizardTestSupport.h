#pragma once

#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/WizardFolders.h"
#include "pkgwizard/tests/PackageFixtures.h"
#include "platform/Folders.h"
#include "qtsupport/Prompt.h"
#include "qtsupport/TestMain.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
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

// Handles pending events, and the deletions they leave, e.g. of removed rows.
inline void settle() {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Types text as key events, characters beyond ASCII as a keyboard layout
// that has them sends them.
inline void typeText(QWidget* widget, const QString& text) {
    for (const uint c : text.toUcs4()) {
        if (c < 0x80)
            QTest::keyClick(widget, char(c));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
    }
}

// The names of the wizard's firmware rows, in order.
inline QStringList rowNames(const Pkgwizard& wizard) {
    QStringList names;
    for (const FirmwareInput* row : wizard.firmwareInputs())
        names << row->name();
    return names;
}

// Runs the action on the modal dialog once it is shown.
inline void onModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

// One letter per character of a highlighted line: D directive (dark red
// bold), Y register (yellow background), G comment (gray italic), B command
// (blue bold), R abort (red bold), '.' plain.
inline QString highlightLetters(const QTextBlock& block) {
    QString letters(block.text().size(), QLatin1Char('.'));
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const QTextCharFormat& f = range.format;
        QChar letter = QLatin1Char('?');
        const QColor fg = f.foreground().color();
        if (f.background().color() == QColor(255, 255, 0) && f.background().style() != Qt::NoBrush)
            letter = QLatin1Char('Y');
        else if (fg == QColor(128, 0, 0) && f.fontWeight() == 75)
            letter = QLatin1Char('D');
        else if (fg == QColor(160, 160, 164) && f.fontItalic())
            letter = QLatin1Char('G');
        else if (fg == QColor(0, 0, 255) && f.fontWeight() == 75)
            letter = QLatin1Char('B');
        else if (fg == QColor(255, 0, 0) && f.fontWeight() == 75)
            letter = QLatin1Char('R');
        for (int i = range.start; i < range.start + range.length && i < letters.size(); ++i)
            letters[i] = letter;
    }
    return letters;
}

}  // namespace pkgtest
