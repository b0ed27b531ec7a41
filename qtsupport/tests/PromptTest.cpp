#include "qtsupport/Prompt.h"
#include "qtsupport/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using qtsupport::Prompt;
using qtsupport::ScriptedPrompt;

namespace {

// Runs the action on the modal dialog once it is shown.
void onModal(std::function<void(QWidget*)> action) {
    // A zero timer fires once an event loop runs, and here that is the dialog's own loop, so this
    // must be called before the call that opens the dialog. The action is copied because this
    // function has returned by then.
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        // A failed ASSERT leaves only the lambda; the test body itself goes on.
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

TEST(ScriptedPrompt, RecordsPromptsAndAnswersFromItsQueue) {
    // Kept to show at the end that leaving the scope puts the earlier prompt back.
    Prompt* before = &qtsupport::prompt();
    {
        ScriptedPrompt scripted;
        EXPECT_EQ(&qtsupport::prompt(), &scripted);
        // Answers are taken in the order queued: this one goes to openFileName, the cancel to
        // saveFileName and "typed" to text.
        scripted.answer("/tmp/a.txt");
        scripted.cancel();
        scripted.answer("typed");

        // A warning asks for nothing, so it must leave the queue alone; the open call after it
        // still gets the first answer.
        qtsupport::prompt().warning(nullptr, "Title", "Text");
        EXPECT_EQ(qtsupport::prompt().openFileName(nullptr, "Open", "/start", "All (*)"), "/tmp/a.txt");
        EXPECT_EQ(qtsupport::prompt().saveFileName(nullptr, "Save", "/s", "F"), "");
        // Preset to a value that is not the answer, so that the check below proves text() wrote to
        // it.
        QString result = "unchanged";
        EXPECT_TRUE(qtsupport::prompt().text(nullptr, "Name", "Label:", "init", result));
        EXPECT_EQ(result, "typed");
        EXPECT_FALSE(qtsupport::prompt().text(nullptr, "Name", "Label:", "init", result));  // queue empty
        EXPECT_EQ(qtsupport::prompt().directory(nullptr, "Dir", "/d"), "");

        // Warning, open, save, text twice and directory make six: calls that found the queue empty
        // are recorded as well. ASSERT, because the lines below index into the list.
        ASSERT_EQ(scripted.records().size(), 6);
        EXPECT_EQ(scripted.records()[0].kind, Prompt::Kind::Warning);
        EXPECT_EQ(scripted.records()[0].title, "Title");
        EXPECT_EQ(scripted.records()[0].text, "Text");
        EXPECT_EQ(scripted.records()[1].start, "/start");
        EXPECT_EQ(scripted.records()[1].filter, "All (*)");
        EXPECT_EQ(scripted.records()[3].text, "Label:");
        // For a text prompt the record's start field holds the initial value, and its text field
        // the label.
        EXPECT_EQ(scripted.records()[3].start, "init");
        EXPECT_EQ(scripted.count(Prompt::Kind::Text), 2);
        EXPECT_EQ(scripted.pendingAnswers(), 0);
    }
    EXPECT_EQ(&qtsupport::prompt(), before);
}

TEST(QtPrompt, ShowsAModalMessageBoxWithOneOkButton) {
    QString title, text;
    int buttons = 0;
    onModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = box->buttons().size();
        // The click ends the box's event loop, and only then does critical() return. The values
        // were copied out before, while the box still existed.
        box->button(QMessageBox::Ok)->click();
    });
    qtsupport::QtPrompt().critical(nullptr, "Error", "Couldn't open file.");
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Couldn't open file.");
    EXPECT_EQ(buttons, 1);
}

TEST(QtPrompt, TextInputGivesTheEnteredTextOrCancels) {
    qtsupport::QtPrompt qt;
    onModal([](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->labelText(), "Firmware name:");
        EXPECT_EQ(input->textValue(), "old");
        input->setTextValue("new");
        input->accept();
    });
    QString result;
    EXPECT_TRUE(qt.text(nullptr, "Enter firmware name", "Firmware name:", "old", result));
    EXPECT_EQ(result, "new");

    // Any dialog can be rejected, so the cast needs no check of the exact type.
    onModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(qt.text(nullptr, "Enter firmware name", "Firmware name:", "old", result));
    // Still the answer of the first call: a cancelled input leaves the caller's string as it was.
    EXPECT_EQ(result, "new");
}

// A question is a warning with Yes and No, No the default; the scripted
// prompt takes the queued answer and says No when none is queued.
TEST(QtPrompt, QuestionAnswersYesOrNoWithNoTheDefault) {
    qtsupport::QtPrompt qt;
    // Both answers are clicked, so a prompt that gave a fixed result would fail one of the two
    // rounds.
    for (const bool yes : {true, false}) {
        bool noIsDefault = false;
        QString text;
        onModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->buttons().size(), 2);
            // Compared inside the action, as the button pointers are good only while the box is
            // open.
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            text = box->text();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(qt.question(nullptr, "File changed", "Replace it anyway?"), yes);
        EXPECT_TRUE(noIsDefault);
        EXPECT_EQ(text, "Replace it anyway?");
    }

    // From here on the global prompt is the scripted one; the QtPrompt above was called directly
    // and is not affected.
    ScriptedPrompt scripted;
    scripted.answer(true);
    EXPECT_TRUE(qtsupport::prompt().question(nullptr, "File changed", "Replace?"));
    EXPECT_FALSE(qtsupport::prompt().question(nullptr, "File changed", "Replace?"));  // queue empty
    ASSERT_EQ(scripted.records().size(), 2);
    EXPECT_EQ(scripted.records()[0].kind, Prompt::Kind::Question);
    EXPECT_EQ(scripted.records()[0].title, "File changed");
    EXPECT_EQ(scripted.records()[0].text, "Replace?");
}

TEST(Prompt, WithDefaultSuffixAddsItToANameWithoutDot) {
    // A dot counts only in the last part of the path: "/d.x/pkg1" gets the suffix, while
    // "/d/.hidden" has its dot in the name and stays. A path that ends in a slash, or an empty
    // one, has no name to extend.
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"/d/pkg1", "/d/pkg1.qvs"},   {"pkg1", "pkg1.qvs"},         {"/d/pkg1.qvs", "/d/pkg1.qvs"},
        {"/d/pkg1.bin", "/d/pkg1.bin"}, {"/d.x/pkg1", "/d.x/pkg1.qvs"}, {"/d/.hidden", "/d/.hidden"},
        {"/d/", "/d/"},               {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qtsupport::withDefaultSuffix(c.path, "qvs"), c.result) << c.path;
    // With no suffix to add, not even a bare dot is appended.
    EXPECT_EQ(qtsupport::withDefaultSuffix("/d/pkg1", ""), "/d/pkg1");
    QTemporaryDir dir;
    // The path of an existing folder comes back unchanged, too.
    EXPECT_EQ(qtsupport::withDefaultSuffix(dir.path(), "qvs"), dir.path());
}

// The save dialog adds the suffix itself, so it asks about replacing the
// file that will really be written.
TEST(QtPrompt, SaveDialogAddsTheDefaultSuffixBeforeAskingToReplace) {
    QTemporaryDir dir;
    qtsupport::QtPrompt qt;
    QString suffix;
    onModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        suffix = dialog->defaultSuffix();
        dialog->selectFile(dir.filePath("pkg1"));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Save button
    });
    // The folder is still empty here, so accepting raises no question and one scheduled action is
    // enough.
    EXPECT_EQ(qt.saveFileName(nullptr, "Save file as", dir.path(), "QVS files (*.qvs)", "qvs"), dir.filePath("pkg1.qvs"));
    EXPECT_EQ(suffix, "qvs");

    // An empty file under the suffixed name is enough to make the second save a replacement.
    QFile existing(dir.filePath("pkg1.qvs"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    QString question;
    onModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(dir.filePath("pkg1"));
        // Scheduled before accept(), because accept() opens the question and blocks in it. By the
        // time this inner action runs, the active modal widget is the message box and no longer
        // the file dialog.
        onModal([&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            question = message->text();
            message->button(QMessageBox::Yes)->click();
        });
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Save button
    });
    EXPECT_EQ(qt.saveFileName(nullptr, "Save file as", dir.path(), "QVS files (*.qvs)", "qvs"), dir.filePath("pkg1.qvs"));
    // "pkg1" was selected, so the suffix in the question shows that it was added before the check
    // for an existing file.
    EXPECT_TRUE(question.contains("pkg1.qvs")) << question.toStdString();
}

}  // namespace
