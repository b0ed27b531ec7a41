/*
 * Tests the single rows and input widgets of the wizard: file selection, firmware with its script,
 * and mask and token validation. They are built directly, without a wizard, driven by key presses,
 * clicks and setters, and judged by their values, notes, tool tips and emitted signals. Prompts
 * are answered by a ScriptedPrompt that is filled before the click, and the modal script editor by
 * a callback registered before the click that opens it. RowOwner takes the parent's part where a
 * row asks for its labels to be aligned; its meta-object code comes in through the moc include at
 * the end.
 */
#include "pkgwizard/EditableLabel.h"
#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/FirmwareInput.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/ValidationInput.h"
#include "pkgwizard/tests/WizardTestSupport.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace pkgtest;
using qtsupport::Prompt;
using qtsupport::ScriptedPrompt;

// Stands in for the wizard: counts the realignment requests of its rows.
class RowOwner : public QWidget {
    Q_OBJECT
public:
    int realigned = 0;
public slots:
    // A row cannot know this class, so it reaches the slot by name through the meta-object;
    // another name would still compile, but nothing would be counted.
    void updateFirmwareWidgetsLabelWidth() { ++realigned; }
};

namespace {

class InputRowsTest : public ::testing::Test {
protected:
    // Makes a real file, because the selector accepts a path only when a file is there. It lies in
    // the fixture's temporary folder and goes with it.
    QString file(const QString& name, const QByteArray& bytes = "data") {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    ProgramFolder m_folder;
    // records() holds the requests in the order they were made, counted from 0 again after
    // clear().
    ScriptedPrompt m_prompt;
    QTemporaryDir m_dir;
};

TEST_F(InputRowsTest, FileSelectionMarksUnusablePaths) {
    FileSelectionWidget selector(nullptr, QString());
    QSignalSpy validity(&selector, &FileSelectionWidget::validityChanged);
    QSignalSpy changed(&selector, &FileSelectionWidget::selectionChanged);
    EXPECT_TRUE(selector.isValid());
    EXPECT_TRUE(selector.lineEdit()->styleSheet().isEmpty());
    EXPECT_EQ(selector.browseButton()->text(), "Browse...");

    // Each beginning of the path is either a folder or missing, so the text is unusable from the
    // first "/" on. Validity therefore changes once, while selectionChanged comes once for each
    // character.
    QTest::keyClicks(selector.lineEdit(), m_dir.path());  // a folder, typed character by character
    EXPECT_FALSE(selector.isValid());
    EXPECT_EQ(selector.lineEdit()->styleSheet(), "QLineEdit { border: 1px solid red; }");
    EXPECT_EQ(validity.count(), 1);
    EXPECT_EQ(changed.count(), m_dir.path().size());
    // From one unusable path to another the state stays the same, so no further signal comes.
    selector.setFilename(m_dir.filePath("missing"));
    EXPECT_EQ(validity.count(), 1);

    selector.setFilename(file("fw.bin"));
    EXPECT_TRUE(selector.isValid());
    EXPECT_TRUE(selector.lineEdit()->styleSheet().isEmpty());
    EXPECT_EQ(validity.count(), 2);
    // An empty text counts as valid, like the untouched selector above, so after a usable file
    // there is again no change to report.
    selector.setFilename("");
    EXPECT_TRUE(selector.isValid());
    EXPECT_EQ(validity.count(), 2);
}

TEST_F(InputRowsTest, BrowsingRemembersTheFolderOfTheChosenFile) {
    FileSelectionWidget selector(nullptr, "Pkgwizard/FirmwarePath");
    // The widget puts "Pkgwizard/" before the key it is given, so a key that starts that way
    // carries it twice. Folders are stored under this long form, and another form would no longer
    // find them.
    EXPECT_EQ(selector.settingsKey(), "Pkgwizard/Pkgwizard/FirmwarePath");
    selector.setFilter("All files (*)");
    QSignalSpy byUser(&selector, &FileSelectionWidget::selectionChangedByUser);

    // A cancelled dialog stores no folder and does not count as a choice by the user. Its start
    // was empty because nothing had been remembered yet.
    m_prompt.cancel();
    selector.browseButton()->click();
    EXPECT_FALSE(TesselQSettings().contains("Pkgwizard/Pkgwizard/FirmwarePath"));
    EXPECT_EQ(byUser.count(), 0);
    EXPECT_EQ(m_prompt.records()[0].start, "");
    EXPECT_EQ(m_prompt.records()[0].filter, "All files (*)");

    const QString chosen = file("fw.bin");
    m_prompt.answer(chosen);
    selector.browseButton()->click();
    EXPECT_EQ(selector.filename(), chosen);
    ASSERT_EQ(byUser.count(), 1);
    EXPECT_EQ(byUser.first().first().toString(), chosen);
    // The folder of the chosen file is stored, not the file's own path.
    EXPECT_EQ(TesselQSettings().value("Pkgwizard/Pkgwizard/FirmwarePath").toString(), m_dir.path());

    // An empty text starts in the remembered folder, a path at that path.
    FileSelectionWidget other(nullptr, "Pkgwizard/FirmwarePath");
    // Drops the earlier records, so that indexes 0 and 1 below are the two requests of the second
    // selector, which shares the folder through the same key.
    m_prompt.clear();
    other.browseButton()->click();
    other.setFilename("/some/where.bin");
    other.browseButton()->click();
    EXPECT_EQ(m_prompt.records()[0].start, m_dir.path());
    EXPECT_EQ(m_prompt.records()[1].start, "/some/where.bin");

    // Without a key nothing is remembered.
    FileSelectionWidget plain(nullptr, QString());
    m_prompt.answer(chosen);
    plain.browseButton()->click();
    EXPECT_EQ(plain.filename(), chosen);
    EXPECT_TRUE(plain.settingsKey().isEmpty());
}

TEST_F(InputRowsTest, FirmwareRowKeepsItsOriginalNameUntilAFileIsBrowsed) {
    RowOwner owner;
    FirmwareInput row(1, "fw", "C:\\images\\orig.bin", true, &owner);
    EXPECT_EQ(row.toolTip(), "Original file name: C:\\images\\orig.bin");
    const QString path = file("fw.bin");
    // Neither setFilename() nor typing into the field touches the original name. Only the choice
    // in the browse dialog further down clears it, and the tool tip goes on showing it even then.
    row.setFilename(path);
    EXPECT_EQ(row.originalFileName(), "C:\\images\\orig.bin");
    QTest::keyClicks(row.fileSelection()->lineEdit(), "x");
    EXPECT_EQ(row.originalFileName(), "C:\\images\\orig.bin");

    m_prompt.answer(path);
    row.fileSelection()->browseButton()->click();
    EXPECT_TRUE(row.originalFileName().isEmpty());
    EXPECT_EQ(row.toolTip(), "Original file name: C:\\images\\orig.bin");
    EXPECT_EQ(row.filename(), path);

    FirmwareInput plain(2, "fw", "", true, &owner);
    EXPECT_TRUE(plain.toolTip().isEmpty());
    // The fourth argument decides whether the row has move buttons; with false upButton() is null,
    // so code that uses the pointer has to allow for that.
    FirmwareInput basic(3, "fw", "", false, &owner);
    EXPECT_EQ(basic.upButton(), nullptr);
    basic.setMoveUpButtonEnabled(false);  // no buttons, nothing happens
}

TEST_F(InputRowsTest, FirmwareRowShowsItsScript) {
    FirmwareInput row(1, "fw", "", true, nullptr);
    EXPECT_EQ(row.scriptButton()->text(), "Add script...");
    QByteArray tenLines;
    // The tenth line gets no line break, so the script is ten lines exactly, which the tip still
    // shows whole.
    for (int i = 1; i <= 10; ++i)
        tenLines += "line " + QByteArray::number(i) + (i < 10 ? "\n" : "");
    row.setScript(tenLines);
    EXPECT_EQ(row.scriptButton()->text(), "Edit script...");
    EXPECT_EQ(row.scriptButton()->toolTip(), QString::fromLatin1(tenLines));
    // The final line break adds an empty eleventh line. Above ten lines the tip keeps the first
    // eight, followed by an empty line and "...".
    row.setScript(tenLines + "\n");
    EXPECT_EQ(row.scriptButton()->toolTip(),
              "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n\n...");
    // An empty script counts as none, so the button offers to add one again.
    row.setScript("");
    EXPECT_EQ(row.scriptButton()->text(), "Add script...");

    // A long line is cut short in the tip, wherever it lies.
    const QByteArray line(2 * 1024 * 1024, 'x');
    const QString cut = QString(FirmwareInput::kToolTipLineLength, 'x') + "...";
    row.setScript(line);
    EXPECT_EQ(row.scriptButton()->toolTip(), cut);
    // Only the long line is cut; its short neighbours stay whole and three lines need no "..."
    // line.
    row.setScript("a\n" + line + "\nb");
    EXPECT_EQ(row.scriptButton()->toolTip(), "a\n" + cut + "\nb");
    // Here the long line is the eleventh, behind the eight that the tip keeps, so nothing of it
    // appears.
    row.setScript(tenLines + "\n" + line);
    EXPECT_EQ(row.scriptButton()->toolTip(),
              "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n\n...");
}

TEST_F(InputRowsTest, FirmwareRowEditsItsScriptInTheEditor) {
    FirmwareInput row(1, "fw", "", true, nullptr);
    row.setScript("old\n");
    // Registered before the click, because the click does not return until the modal editor is
    // closed.
    onModal([](QWidget* modal) {
        auto* editor = qobject_cast<QvxScriptEditorDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->scriptEdit->toPlainText(), "old\n");
        editor->scriptEdit->setPlainText("new\n");
        // The text was already changed in the editor, so this shows that Cancel leaves the row's
        // script alone.
        editor->buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    row.scriptButton()->click();
    EXPECT_EQ(row.script(), "old\n");

    onModal([](QWidget* modal) {
        auto* editor = qobject_cast<QvxScriptEditorDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->scriptEdit->setPlainText("new\n");
        editor->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    row.scriptButton()->click();
    EXPECT_EQ(row.script(), "new\n");
    EXPECT_EQ(row.scriptButton()->text(), "Edit script...");
}

TEST_F(InputRowsTest, RenamingAFirmwareRow) {
    RowOwner owner;
    FirmwareInput row(2, "fw", "", true, &owner);
    EXPECT_EQ(row.label()->text(), "2. - fw");

    m_prompt.cancel();
    // Emitting the label's signal stands for the double click and opens the same prompt as
    // renameFirmware().
    emit row.label()->doubleClicked();
    EXPECT_EQ(row.name(), "fw");
    EXPECT_EQ(owner.realigned, 0);
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].title, "Enter firmware name");
    EXPECT_EQ(m_prompt.records()[0].text, "Firmware name:");
    EXPECT_EQ(m_prompt.records()[0].start, "fw");

    // An accepted empty text is a valid name, unlike a cancelled prompt: the label keeps its
    // number and the owner is asked once to realign.
    m_prompt.answer("");
    row.renameFirmware();
    EXPECT_EQ(row.name(), "");
    EXPECT_EQ(row.label()->text(), "2. - ");
    EXPECT_EQ(owner.realigned, 1);

    row.setIndex(7);
    EXPECT_EQ(row.labelText(), "7. - ");
    // Minimum and maximum are both set, which fixes the label at 80 pixels. labelWidth() still
    // answers with the width the text needs, so an owner can find the widest row after widths have
    // been set.
    row.setLabelWidth(80);
    EXPECT_EQ(row.label()->minimumWidth(), 80);
    EXPECT_EQ(row.label()->maximumWidth(), 80);
    EXPECT_EQ(row.labelWidth(), row.label()->fontMetrics().horizontalAdvance("7. - "));
}

// A label as wide as labelWidth shows its whole text: the ink's bounding
// rectangle is narrower than the advance for text ending in a glyph such
// as "d".
TEST_F(InputRowsTest, FirmwareLabelWidthHoldsTheWholeText) {
    for (const char* name : {"Control card", "Boot loader", "Power card", "firmware", "Quick menu table"}) {
        FirmwareInput row(1, name, "", true, nullptr);
        const QFontMetrics metrics = row.label()->fontMetrics();
        EXPECT_GE(row.labelWidth(), metrics.horizontalAdvance(row.labelText())) << name;
        row.setLabelWidth(row.labelWidth());
        // The label gets its real geometry only once the row is shown and the layout has run, so
        // contentsRect() is read after that.
        row.show();
        QApplication::processEvents();
        EXPECT_GE(row.label()->contentsRect().width(), metrics.horizontalAdvance(row.labelText())) << name;
    }
}

TEST_F(InputRowsTest, FirmwareRowRequestsMovesAndRemoval) {
    FirmwareInput row(1, "fw", "", true, nullptr);
    QSignalSpy up(&row, &FirmwareInput::moveUpRequest);
    QSignalSpy down(&row, &FirmwareInput::moveDownRequest);
    QSignalSpy removed(&row, &FirmwareInput::removeRequest);
    row.upButton()->click();
    row.downButton()->click();
    // click() does nothing on a disabled button, so the second click leaves the count at 1.
    row.setMoveDownButtonEnabled(false);
    row.downButton()->click();
    row.remove();
    EXPECT_EQ(up.count(), 1);
    EXPECT_EQ(down.count(), 1);
    ASSERT_EQ(removed.count(), 1);
    // The signal carries the row itself, which tells the receiver which one to remove.
    EXPECT_EQ(removed.first().first().value<FirmwareInput*>(), &row);
}

TEST_F(InputRowsTest, ValidationRows) {
    // A parameter number of -1 means that none is given yet; the box then shows 0.
    MaskValidationInput unset(-1, "", nullptr);
    EXPECT_EQ(unset.type(), 1);
    EXPECT_EQ(unset.parameterBox()->value(), 0);
    EXPECT_EQ(unset.maskEdit()->text(), "");

    // A number above the usual range that 16 bits hold is kept and said;
    // one past 16 bits (only an XML import can name one) ends at the top.
    const struct {
        // The number handed to the constructor; "shown" is expected both in the box and in
        // maskValidation(). So 65535 is kept with the note, while 65536 becomes 20000, the top of
        // the usual range, and needs no note.
        int given;
        int shown;
        bool note;
    } numbers[] = {{-1, 0, false},        {0, 0, false},         {7, 7, false},
                   {20000, 20000, false}, {20001, 20001, true},  {30000, 30000, true},
                   {65535, 65535, true},  {65536, 20000, false}, {70000, 20000, false}};
    for (const auto& n : numbers) {
        MaskValidationInput row(n.given, "A*C", nullptr);
        EXPECT_EQ(row.parameterBox()->value(), n.shown) << n.given;
        EXPECT_EQ(row.maskValidation().paramNumber, n.shown) << n.given;
        EXPECT_EQ(row.maskValidation().mask, "A*C") << n.given;
        // The row is never shown, so isVisible() would be false for every note; isHidden() tells
        // the note's own state.
        EXPECT_EQ(!row.outsideRangeNote()->isHidden(), n.note) << n.given;
    }
    EXPECT_EQ(unset.outsideRangeNote()->text(), "(outside the usual range 0 to 20000)");

    // Typed down into the usual range the note goes.
    MaskValidationInput held(30000, "A*C", nullptr);
    held.parameterBox()->setValue(100);
    EXPECT_TRUE(held.outsideRangeNote()->isHidden());

    // A number is typed whole up to what 16 bits hold, the note said above
    // the usual range; a digit that would go past 16 bits is refused, and
    // said.
    const struct {
        const char* typed;
        int value;
        bool outside;
        // Set when a digit was refused: of "70000" the box takes 7, 70, 700 and 7000, then drops
        // the last 0 because 70000 is above 65535. The 7000 left lies in the usual range, so the
        // other note stays away.
        bool tooLarge;
    } typed[] = {{"25000", 25000, true, false},
                 {"30001", 30001, true, false},
                 {"65535", 65535, true, false},
                 {"19999", 19999, false, false},
                 {"70000", 7000, false, true},
                 {"99999", 9999, false, true}};
    for (const auto& t : typed) {
        // Both rows are typed into, one built without a number and one with 30000, so the limit
        // must not depend on the starting value. They are reused for each entry: "19999" after
        // "65535" also shows that the outside note goes again.
        for (MaskValidationInput* row : {&unset, &held}) {
            // The selected text is replaced by the first digit; otherwise the digits would be
            // added to the number of the entry before.
            row->parameterBox()->selectAll();
            QTest::keyClicks(row->parameterBox(), t.typed);
            EXPECT_EQ(row->parameterBox()->value(), t.value) << t.typed;
            EXPECT_EQ(row->maskValidation().paramNumber, t.value) << t.typed;
            EXPECT_EQ(!row->outsideRangeNote()->isHidden(), t.outside) << t.typed;
            EXPECT_EQ(!row->tooLargeNote()->isHidden(), t.tooLarge) << t.typed;
        }
    }
    EXPECT_EQ(unset.tooLargeNote()->text(), "(a package holds no number above 65535)");

    // Text a package cannot hold is refused with the character named.
    EXPECT_TRUE(held.unstorable().isEmpty());
    // The message names the row by its parameter number, so it is set to a known one after the
    // typing above.
    held.parameterBox()->setValue(12);
    // The first character fits into Latin-1 and only the second does not, so the message has to
    // skip the first and name U+20AC.
    held.maskEdit()->setText(QString::fromUtf8("\xC3\xA4\xE2\x82\xAC"));
    EXPECT_EQ(held.unstorable(),
              QString::fromUtf8("The mask of parameter 12 holds the character \"\xE2\x82\xAC\" (U+20AC), which a "
                                "package cannot store (Latin-1 characters only).\nReplace that character in the mask."));
    held.maskEdit()->setText(QString::fromUtf8("\xC3\xA4*"));
    EXPECT_TRUE(held.unstorable().isEmpty());
    // The character that takes two bytes in UTF-8 is stored as the single Latin-1 byte E4.
    EXPECT_EQ(held.maskValidation().mask, QByteArray("\xE4*"));

    TokenValidationInput token(QString::fromUtf8("T\xCE\xA9"), "2", nullptr);
    EXPECT_EQ(token.type(), 2);
    EXPECT_EQ(token.unstorable(),
              QString::fromUtf8("The token \"T\xCE\xA9\" holds the character \"\xCE\xA9\" (U+03A9) in its name, which a "
                                "package cannot store (Latin-1 characters only).\nReplace that character in the "
                                "token."));
    token.tokenEdit()->setText("T");
    // U+1F600 takes two UTF-16 units in a QString; the message must show it as one character with
    // its full code, not as half of the pair.
    token.valueEdit()->setText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(token.unstorable(),
              QString::fromUtf8("The token \"T\" holds the character \"\xF0\x9F\x98\x80\" (U+1F600) in its value, "
                                "which a package cannot store (Latin-1 characters only).\nReplace that character in "
                                "the token."));
    token.valueEdit()->setText("2");
    EXPECT_TRUE(token.unstorable().isEmpty());
    const TokenValidation value = token.tokenValidation();
    EXPECT_EQ(value.tokenName, "T");
    // The kind is 1 although type() is 2 for the same row: the two are separate numberings and
    // must not be exchanged.
    EXPECT_EQ(value.kind, 1u);
    EXPECT_EQ(value.value, "2");

    QSignalSpy removed(&token, &ValidationInput::removeRequest);
    // The button is found by its type alone, so a second QToolButton in the row could be picked in
    // its place.
    token.findChild<QToolButton*>()->click();
    ASSERT_EQ(removed.count(), 1);
}

}  // namespace

#include "InputRowsTest.moc"
