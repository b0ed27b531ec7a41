/*
 * Sends the programs' dialogs through one replaceable object. prompt() returns the installed
 * Prompt or, when there is none, the shared QtPrompt, which opens real dialogs. A ScriptedPrompt
 * installs itself when constructed and puts its predecessor back when destroyed; in between it
 * records each request and takes replies from a queue in the order they were added.
 */
#include "qtsupport/Prompt.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace qtsupport {

namespace {
// Null stands for the Qt dialogs. The pointer does not own its object, so an installed prompt must
// be replaced before it is destroyed.
Prompt* g_prompt = nullptr;

// Created on first use, so a run that installs its own prompt before asking for one need not
// create it.
QtPrompt& qtPrompt() {
    static QtPrompt instance;
    return instance;
}
}  // namespace

QString withDefaultSuffix(const QString& path, const QString& suffix) {
    if (path.isEmpty() || suffix.isEmpty())
        return path;
    // Only the part after the last slash is searched, so a dot in a folder name does not count:
    // "a.b/plant" with suffix "tsl" becomes "a.b/plant.tsl". Without a slash the index is -1 and
    // the search starts at 0. A path ending in a slash has no file name and stays as it is.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (path.indexOf(QLatin1Char('.'), slash + 1) >= 0 || slash + 1 == path.size() || QFileInfo(path).isDir())
        return path;
    return path + QLatin1Char('.') + suffix;
}

Prompt& prompt() { return g_prompt ? *g_prompt : qtPrompt(); }

Prompt* setPrompt(Prompt* prompt) {
    Prompt* previous = g_prompt;
    g_prompt = prompt;
    return previous;
}

void QtPrompt::message(QWidget* parent, Kind kind, const QString& title, const QString& text) {
    // Any kind other than Warning and Critical keeps this icon.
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

QString QtPrompt::saveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                               const QString& defaultSuffix) {
    // The static helper has no parameter for a suffix, so one is only possible with a dialog
    // object.
    if (defaultSuffix.isEmpty())
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    // The dialog adds the suffix before it asks about replacing a file, so
    // the question is about the file that will be written.
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString QtPrompt::directory(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

bool QtPrompt::text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                    QString& result) {
    bool ok = false;
    const QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // The caller's string changes only on acceptance. The flag is needed because an accepted empty
    // text and a cancelled input both give an empty string.
    if (ok)
        result = entered;
    return ok;
}

bool QtPrompt::question(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

ScriptedPrompt::ScriptedPrompt() : m_previous(setPrompt(this)) {}

// Restores whatever was installed before, so nested scripted prompts work as long as they are
// destroyed in reverse order.
ScriptedPrompt::~ScriptedPrompt() { setPrompt(m_previous); }

int ScriptedPrompt::count(Kind kind) const {
    int n = 0;
    for (const Record& record : m_records)
        n += record.kind == kind ? 1 : 0;
    return n;
}

// Removes the answer it returns. An exhausted queue gives an invalid QVariant, which toString
// turns into an empty path and toBool into false, the same results as a cancelled dialog or a No.
QVariant ScriptedPrompt::next() { return m_answers.isEmpty() ? QVariant() : m_answers.takeFirst(); }

void ScriptedPrompt::message(QWidget*, Kind kind, const QString& title, const QString& text) {
    // Takes nothing from the queue, so messages shown between two questions do not shift the
    // answers.
    m_records.append({kind, title, text, QString(), QString(), QString()});
}

QString ScriptedPrompt::openFileName(QWidget*, const QString& caption, const QString& start, const QString& filter) {
    m_records.append({Kind::OpenFile, caption, QString(), start, filter, QString()});
    return next().toString();
}

QString ScriptedPrompt::saveFileName(QWidget*, const QString& caption, const QString& start, const QString& filter,
                                     const QString& defaultSuffix) {
    m_records.append({Kind::SaveFile, caption, QString(), start, filter, defaultSuffix});
    return next().toString();
}

QString ScriptedPrompt::directory(QWidget*, const QString& caption, const QString& start) {
    m_records.append({Kind::Directory, caption, QString(), start, QString(), QString()});
    return next().toString();
}

bool ScriptedPrompt::text(QWidget*, const QString& title, const QString& label, const QString& initial,
                          QString& result) {
    m_records.append({Kind::Text, title, label, initial, QString(), QString()});
    const QVariant answer = next();
    // Validity, not emptiness, decides: a queued empty string is accepted as text, while a null
    // QVariant cancels and leaves result untouched.
    if (!answer.isValid())
        return false;
    result = answer.toString();
    return true;
}

bool ScriptedPrompt::question(QWidget*, const QString& title, const QString& text) {
    m_records.append({Kind::Question, title, text, QString(), QString(), QString()});
    return next().toBool();
}

}  // namespace qtsupport
