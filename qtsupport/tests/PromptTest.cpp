#include "qtsupport/Prompt.h"
#include "qtsupport/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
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
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

TEST(ScriptedPrompt, RecordsPromptsAndAnswersFromItsQueue) {
    Prompt* before = &qtsupport::prompt();
    {
        ScriptedPrompt scripted;
        EXPECT_EQ(&qtsupport::prompt(), &scripted);
        scripted.answer("/tmp/a.txt");
        scripted.cancel();
        scripted.answer("typed");

        qtsupport::prompt().warning(nullptr, "Title", "Text");
        EXPECT_EQ(qtsupport::prompt().openFileName(nullptr, "Open", "/start", "All (*)"), "/tmp/a.txt");
        EXPECT_EQ(qtsupport::prompt().saveFileName(nullptr, "Save", "/s", "F"), "");
        QString result = "unchanged";
        EXPECT_TRUE(qtsupport::prompt().text(nullptr, "Name", "Label:", "init", result));
        EXPECT_EQ(result, "typed");
        EXPECT_FALSE(qtsupport::prompt().text(nullptr, "Name", "Label:", "init", result));  // queue empty
        EXPECT_EQ(qtsupport::prompt().directory(nullptr, "Dir", "/d"), "");

        ASSERT_EQ(scripted.records().size(), 6);
        EXPECT_EQ(scripted.records()[0].kind, Prompt::Kind::Warning);
        EXPECT_EQ(scripted.records()[0].title, "Title");
        EXPECT_EQ(scripted.records()[0].text, "Text");
        EXPECT_EQ(scripted.records()[1].start, "/start");
        EXPECT_EQ(scripted.records()[1].filter, "All (*)");
        EXPECT_EQ(scripted.records()[3].text, "Label:");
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

    onModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(qt.text(nullptr, "Enter firmware name", "Firmware name:", "old", result));
    EXPECT_EQ(result, "new");
}

}  // namespace
