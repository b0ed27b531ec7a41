#include "qtsupport/Prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace qtsupport {

namespace {
Prompt* g_prompt = nullptr;

QtPrompt& qtPrompt() {
    static QtPrompt instance;
    return instance;
}
}  // namespace

Prompt& prompt() { return g_prompt ? *g_prompt : qtPrompt(); }

Prompt* setPrompt(Prompt* prompt) {
    Prompt* previous = g_prompt;
    g_prompt = prompt;
    return previous;
}

void QtPrompt::message(QWidget* parent, Kind kind, const QString& title, const QString& text) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == Kind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == Kind::Critical)
        icon = QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QString QtPrompt::openFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QString QtPrompt::saveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, start, filter);
}

QString QtPrompt::directory(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

bool QtPrompt::text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                    QString& result) {
    bool ok = false;
    const QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (ok)
        result = entered;
    return ok;
}

ScriptedPrompt::ScriptedPrompt() : m_previous(setPrompt(this)) {}

ScriptedPrompt::~ScriptedPrompt() { setPrompt(m_previous); }

int ScriptedPrompt::count(Kind kind) const {
    int n = 0;
    for (const Record& record : m_records)
        n += record.kind == kind ? 1 : 0;
    return n;
}

QVariant ScriptedPrompt::next() { return m_answers.isEmpty() ? QVariant() : m_answers.takeFirst(); }

void ScriptedPrompt::message(QWidget*, Kind kind, const QString& title, const QString& text) {
    m_records.append({kind, title, text, QString(), QString()});
}

QString ScriptedPrompt::openFileName(QWidget*, const QString& caption, const QString& start, const QString& filter) {
    m_records.append({Kind::OpenFile, caption, QString(), start, filter});
    return next().toString();
}

QString ScriptedPrompt::saveFileName(QWidget*, const QString& caption, const QString& start, const QString& filter) {
    m_records.append({Kind::SaveFile, caption, QString(), start, filter});
    return next().toString();
}

QString ScriptedPrompt::directory(QWidget*, const QString& caption, const QString& start) {
    m_records.append({Kind::Directory, caption, QString(), start, QString()});
    return next().toString();
}

bool ScriptedPrompt::text(QWidget*, const QString& title, const QString& label, const QString& initial,
                          QString& result) {
    m_records.append({Kind::Text, title, label, initial, QString()});
    const QVariant answer = next();
    if (!answer.isValid())
        return false;
    result = answer.toString();
    return true;
}

}  // namespace qtsupport
