/*
 * Drives the script editor dialog by typing, clicking its buttons and triggering its menu, and
 * checks what comes out: the text shown, the scriptUpdated signal, the prompts raised, and the
 * files and settings left behind. Script bytes go in through the constructor, a file or a
 * template, are shown as text, and come back through the signal on OK or into a file on save. File
 * dialogs and messages share one scripted prompt: a test queues the answer before the click and
 * reads the records afterwards, so an index counts the dialogs since the last clear.
 */
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/tests/WizardTestSupport.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <sys/stat.h>

using namespace pkgtest;
using qtsupport::Prompt;
using qtsupport::ScriptedPrompt;

namespace {

// The letters give one colour per character, with '.' for uncoloured text. The samples come in
// pairs that fix a rule and its limit: directives match in any case, commands in small letters
// alone, and a register name must be a whole word in capitals.
TEST(ScriptHighlighter, ColoursTheScriptLanguage) {
    ProgramFolder folder;
    QvxScriptEditorDialog dialog("", nullptr);
    // In "  dtm   write_ee 1 ;c" the first 16 characters (2 blanks, "dtm", 3 blanks, "write_ee")
    // are B, " 1 " stays plain and ";c" is G. A '#' comment must start in column 0 and hold no
    // second '#', and it outranks a register name inside it.
    const struct {
        const char* line;
        const char* letters;
    } cases[] = {
        {"####  if x", "DDDDDDDD.."},
        {"####ELSE", "DDDDDDDD"},
        {"## IF", "....."},
        {"   echo hi", "DDDDDDD..."},
        {"say ECHO", "........"},
        {"REG1 xREG1 REG1_ reg1", "YYYY................."},
        {"x REG4", "..YYYY"},
        {"# note REG2", "GGGGGGGGGGG"},
        {" # note", "......."},
        {"#a#b", "...."},
        {"  dtm   write_ee 1 ;c", "BBBBBBBBBBBBBBBB...GG"},
        {"load moc x", "BBBBBBBB.."},
        {"DTM write_ee", "............"},
        {"  abort  ", "RRRRRRRRR"},
        {"ABORT now", "........."},
        {"#### IF REG1 ;c", "DDDDDDD.YYYY.GG"},
    };
    for (const auto& c : cases) {
        // Replaces the whole text, so the first block is always the current sample and one dialog
        // serves them all.
        dialog.scriptEdit->setPlainText(QString::fromLatin1(c.line));
        EXPECT_EQ(highlightLetters(dialog.scriptEdit->document()->firstBlock()), QString::fromLatin1(c.letters))
            << c.line;
    }
}

class ScriptEditorTest : public ::testing::Test {
protected:
    ProgramFolder m_folder;
    ScriptedPrompt m_prompt;
    // A fresh folder per test, deleted with the fixture, so file names such as good.txt can be
    // reused between tests.
    QTemporaryDir m_dir;
};

TEST_F(ScriptEditorTest, ShowsLatin1AndHandsBackLatin1OnOkOnly) {
    QvxScriptEditorDialog dialog("\xE4\n", nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Script Editor");
    EXPECT_EQ(dialog.size(), QSize(755, 482));
    EXPECT_EQ(dialog.scriptEdit->font().family(), "Courier New");
    // The byte E4 is U+00E4 in Latin-1; the expected text spells the same character as the two
    // UTF-8 bytes C3 A4.
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), QString::fromUtf8("\xC3\xA4\n"));

    QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
    dialog.scriptEdit->selectAll();
    typeText(dialog.scriptEdit, QString::fromUtf8("a\xC3\xA4"));
    // Cancel closes the dialog but does not destroy it or reset its text, so the OK click below
    // still finds the typed text and the signal count covers both buttons.
    dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(updated.count(), 0);
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(updated.count(), 1);
    // Two bytes, not three: the typed text goes back as Latin-1, whatever encoding the literal
    // used.
    EXPECT_EQ(updated.first().first().toByteArray(), QByteArray("a\xE4"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A character Latin-1 cannot hold is named; neither OK nor "Save to
// file..." stores '?' for it, and the dialog stays open.
TEST_F(ScriptEditorTest, RefusesACharacterAScriptCannotHold) {
    QvxScriptEditorDialog dialog("ECHO 5\n", nullptr);
    QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
    // Needed for the isVisible() check below, which would be false for a dialog that was never
    // shown.
    dialog.show();
    // The text ends in a line end, so the typed words start a second line rather than landing
    // before the first.
    dialog.scriptEdit->moveCursor(QTextCursor::End);
    typeText(dialog.scriptEdit, QString::fromUtf8("ECHO 5 \xE2\x82\xAC"));
    const QString said = QString::fromUtf8(
        "The script holds the character \"\xE2\x82\xAC\" (U+20AC), which a script cannot store (Latin-1 characters "
        "only).\nReplace that character in the script.");
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records()[0].title, "Character not supported");
    EXPECT_EQ(m_prompt.records()[0].text, said);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(dialog.isVisible());

    // No file name is queued. The second record is the refusal itself, so the check comes before
    // the file dialog opens.
    dialog.saveButton->click();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].text, said);

    // The cursor still stands behind the euro sign, so one Backspace removes it and leaves the
    // blank before it; hence the trailing blank in the bytes expected from OK.
    QTest::keyClick(dialog.scriptEdit, Qt::Key_Backspace);
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.first().first().toByteArray(), "ECHO 5\nECHO 5 ");
}

// The editor shows line ends and non-breaking spaces its own way: OK
// without an edit hands back the bytes it was given, an edit the text.
TEST_F(ScriptEditorTest, OkWithoutAnEditHandsBackTheBytesItWasGiven) {
    // One sample per thing a plain text edit changes: CR LF, a lone CR, a non-breaking space and
    // NUL bytes. The samples with a NUL give their length (20 and 6), as the plain constructor
    // would stop at it; "\xA0" and "b" are separate literals because the hex escape would
    // otherwise swallow the 'b'.
    const QByteArray scripts[] = {
        "load\r\nABORT\r\n",
        "load\rABORT\r",
        "ECHO a\xA0" "b\n",
        QByteArray("load\nECHO a\0b\nABORT\n", 20),
        QByteArray("\0load\n", 6),
    };
    for (const QByteArray& script : scripts) {
        QvxScriptEditorDialog dialog(script, nullptr);
        QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
        dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(updated.count(), 1);
        // Printed as hex, since the bytes that matter here would be invisible or cut the message
        // short.
        EXPECT_EQ(updated.first().first().toByteArray(), script) << script.toHex().constData();
    }

    QvxScriptEditorDialog dialog("load\r\nABORT\r\n", nullptr);
    QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
    // The text ends in a line end, so the cursor goes to the empty third line and "x" lands there.
    // After this edit the shown text is handed back, with both CR LF ends turned into plain LF.
    dialog.scriptEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(dialog.scriptEdit, "x");
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.first().first().toByteArray(), "load\nABORT\nx");
}

// A line far longer than any script's is shown cut, read-only, with a
// note; OK keeps the script as it is, and a script loaded in its place is
// edited as usual.
TEST_F(ScriptEditorTest, ShowsALineNoScriptReachesCutAndReadOnly) {
    const int limit = QvxScriptEditorDialog::kMaxShownLineLength;
    // "ECHO " and 200000 letters make the 200005 characters the note reports; the short lines
    // around it show that they stay whole.
    const QByteArray script = "load\nECHO " + QByteArray(200000, 'x') + "\nABORT";
    QvxScriptEditorDialog dialog(script, nullptr);
    QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
    EXPECT_TRUE(dialog.scriptEdit->isReadOnly());
    // The dialog is never shown here, so isVisible() would be false for any child; isHidden()
    // tells whether the note itself is hidden.
    EXPECT_FALSE(dialog.longLineNote->isHidden());
    EXPECT_EQ(dialog.longLineNote->text(),
              "A line of this script holds 200005 characters, more than the 4096 the editor shows: the script is "
              "shown cut and read-only, and OK keeps it as it is. Load another script to replace it.");
    // The first 4096 characters of the line remain, "ECHO " and 4091 letters, and the " [...]"
    // mark comes on top of the limit.
    EXPECT_EQ(dialog.scriptEdit->toPlainText(),
              "load\nECHO " + QString(limit - 5, 'x') + " [...]\nABORT");
    // The bytes must come from the stored script, not from the cut text on screen, or OK would
    // destroy the line.
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.first().first().toByteArray(), script);

    const QString good = m_dir.filePath("good.txt");
    ASSERT_TRUE(writeFile(good, "load\n"));
    m_prompt.answer(good);
    dialog.loadButton->click();
    EXPECT_FALSE(dialog.scriptEdit->isReadOnly());
    EXPECT_TRUE(dialog.longLineNote->isHidden());

    // Up to the limit a line is shown whole.
    QvxScriptEditorDialog whole("ECHO " + QByteArray(limit - 5, 'y'), nullptr);
    // 5 + 4091 characters are exactly the limit, so the limit itself still counts as short enough.
    EXPECT_FALSE(whole.scriptEdit->isReadOnly());
    EXPECT_EQ(whole.scriptEdit->toPlainText().size(), limit);
}

TEST_F(ScriptEditorTest, LoadsScriptFiles) {
    QvxScriptEditorDialog dialog("old", nullptr);
    // Set after the dialog is built: the start path is read when the button is clicked, not in the
    // constructor.
    TesselQSettings().setText(TesselQSettings::kScriptPath, "/remembered/s.txt");

    m_prompt.cancel();
    dialog.loadButton->click();
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::OpenFile);
    EXPECT_EQ(m_prompt.records()[0].title, "Select script file");
    EXPECT_EQ(m_prompt.records()[0].start, "/remembered/s.txt");
    EXPECT_EQ(m_prompt.records()[0].filter, "Script files (*.txt);;All files (*)");
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), "old");

    const QString missing = m_dir.filePath("missing.txt");
    m_prompt.answer(missing);
    dialog.loadButton->click();
    // Record 0 is the cancelled file dialog, record 1 the second file dialog and record 2 the
    // message about the missing file.
    ASSERT_EQ(m_prompt.records().size(), 3);
    EXPECT_EQ(m_prompt.records()[2].title, "Cannot open file");
    EXPECT_EQ(m_prompt.records()[2].text, QString("Couldn't open file %1 for reading.").arg(missing));
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), "old");
    // A path is remembered after a successful load alone, so a failed one does not move the next
    // dialog's start.
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kScriptPath), "/remembered/s.txt");

    const QString good = m_dir.filePath("good.txt");
    ASSERT_TRUE(writeFile(good, "load fw\n\xE4"));
    m_prompt.answer(good);
    dialog.loadButton->click();
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), QString::fromUtf8("load fw\n\xC3\xA4"));
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kScriptPath), good);
}

// "All files" lists pipes: one is refused at once, not read for ever.
TEST_F(ScriptEditorTest, LoadingAPipeIsRefusedAtOnce) {
    QvxScriptEditorDialog dialog("old", nullptr);
    const QString pipe = m_dir.filePath("pipe.txt");
    // Opening a pipe for reading blocks until a writer appears, and none ever does here: a loader
    // that opened it in the usual way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_prompt.answer(pipe);
    dialog.loadButton->click();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Warning);
    EXPECT_EQ(m_prompt.records()[1].title, "Cannot open file");
    EXPECT_EQ(m_prompt.records()[1].text,
              QString("Couldn't open file %1 for reading: it is no regular file (a folder, pipe or device). Choose a "
                      "script file.")
                  .arg(pipe));
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), "old");
}

TEST_F(ScriptEditorTest, SavesScriptFilesWithoutChangingTheRowsScript) {
    QvxScriptEditorDialog dialog("a\nb\xE4", nullptr);
    QSignalSpy updated(&dialog, &QvxScriptEditorDialog::scriptUpdated);
    const QString target = m_dir.filePath("saved.txt");
    m_prompt.answer(target);
    dialog.saveButton->click();
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::SaveFile);
    EXPECT_EQ(m_prompt.records()[0].title, "Save script");
    EXPECT_EQ(readFile(target), QByteArray("a\nb\xE4"));
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kScriptPath), target);
    // Saving to a file is no substitute for OK: the caller hears nothing of the script until OK is
    // pressed.
    EXPECT_EQ(updated.count(), 0);

    // A failed write is reported, keeps the old file and is not remembered.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    const QString folder = m_dir.filePath("folder");
    // Restarts the record indexes, so 0 is the save dialog and 1 the message in this step too.
    m_prompt.clear();
    m_prompt.answer(folder);
    dialog.saveButton->click();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].title, "Cannot open file");
    EXPECT_EQ(m_prompt.records()[1].text,
              QString("Couldn't open file %1 for writing.\n%1 is no regular file and is left as it is: save under "
                      "another name.")
                  .arg(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kScriptPath), target);

    // So is a file the user may not write, which the rename could replace.
    const QString readOnly = m_dir.filePath("readonly.txt");
    ASSERT_TRUE(writeFile(readOnly, "old"));
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    // Read back rather than compared with ReadOwner, because Qt also reports the rights of the
    // current user in further flags.
    const QFile::Permissions before = QFileInfo(readOnly).permissions();
    m_prompt.clear();
    m_prompt.answer(readOnly);
    dialog.saveButton->click();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].title, "Cannot open file");
    EXPECT_EQ(m_prompt.records()[1].text,
              QString("Couldn't open file %1 for writing.\n%1 is marked read-only: save under another name, or make "
                      "it writable (chmod u+w '%1').")
                  .arg(readOnly));
    EXPECT_EQ(readFile(readOnly), "old");
    EXPECT_EQ(QFileInfo(readOnly).permissions(), before);
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kScriptPath), target);
}

TEST_F(ScriptEditorTest, OffersTheInstalledTemplates) {
    ASSERT_TRUE(writeFile(m_folder.scripts("a.txt"), "from a\n"));
    ASSERT_TRUE(writeFile(m_folder.scripts("B.txt"), "from B\n"));
    ASSERT_TRUE(writeFile(m_folder.scripts("empty.txt"), ""));
    // Exists while the menu is built and is removed later, to trigger an entry whose file has
    // vanished.
    ASSERT_TRUE(writeFile(m_folder.scripts("gone.txt"), "x"));
    ASSERT_TRUE(writeFile(m_folder.scripts(".hidden"), "h"));
    ASSERT_TRUE(QDir(m_folder.scripts("")).mkdir("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_folder.scripts("pipe.txt")).constData(), 0600), 0);

    // Capitals sort before small letters, so "B.txt" precedes "a.txt". The hidden file, the folder
    // and the pipe are left out.
    EXPECT_EQ(QvxScriptEditorDialog::templateNames(), QStringList({"B.txt", "a.txt", "empty.txt", "gone.txt"}));
    EXPECT_TRUE(QvxScriptEditorDialog::readTemplateScript("pipe.txt").isNull());  // at once
    // An empty template gives the same null result as a missing one, so callers treat both as
    // unreadable.
    EXPECT_TRUE(QvxScriptEditorDialog::readTemplateScript("empty.txt").isNull());
    EXPECT_TRUE(QvxScriptEditorDialog::readTemplateScript("missing.txt").isNull());
    EXPECT_EQ(QvxScriptEditorDialog::readTemplateScript("a.txt"), "from a\n");

    QvxScriptEditorDialog dialog("mine", nullptr);
    QStringList menu;
    for (QAction* action : dialog.templateMenu()->actions())
        menu << action->text();
    EXPECT_EQ(menu, QvxScriptEditorDialog::templateNames());
    EXPECT_EQ(dialog.loadTemplateButton->menu(), dialog.templateMenu());

    ASSERT_TRUE(QFile::remove(m_folder.scripts("gone.txt")));
    for (QAction* action : dialog.templateMenu()->actions()) {
        // The menu keeps the entry of the removed file. Both entries must leave the text alone and
        // warn once, which makes the two warnings counted below.
        if (action->text() == "empty.txt" || action->text() == "gone.txt") {
            action->trigger();
            EXPECT_EQ(dialog.scriptEdit->toPlainText(), "mine");
        }
    }
    ASSERT_EQ(m_prompt.count(Prompt::Kind::Warning), 2);
    EXPECT_EQ(m_prompt.records()[0].title, "Cannot open file");
    EXPECT_EQ(m_prompt.records()[0].text, "Couldn't open template file for reading.");

    dialog.templateMenu()->actions()[0]->trigger();
    EXPECT_EQ(dialog.scriptEdit->toPlainText(), "from B\n");

    // The names are read from the folder on each call, so the new location counts at once, and a
    // folder that does not exist gives an empty list.
    platform::setProgramDirectoryOverride(std::filesystem::path("/nonexistent-program-folder"));
    EXPECT_TRUE(QvxScriptEditorDialog::templateNames().isEmpty());
}

}  // namespace
