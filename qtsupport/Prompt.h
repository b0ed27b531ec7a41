#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QWidget;

namespace qtsupport {

// Every dialog the Qt programs show to ask or tell the user goes through
// the current prompt, so tests can answer them without a screen.
class Prompt {
public:
    enum class Kind { Information, Warning, Critical, OpenFile, SaveFile, Directory, Text, Question };

    virtual ~Prompt() = default;

    // A modal message box with a single OK button.
    virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
    // The chosen path; empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                                 const QString& filter) = 0;
    // A name typed without suffix gets defaultSuffix (when not empty), as
    // withDefaultSuffix gives it.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& start,
                                 const QString& filter, const QString& defaultSuffix = QString()) = 0;
    // A directory chooser showing directories only; empty when cancelled.
    virtual QString directory(QWidget* parent, const QString& caption, const QString& start) = 0;
    // A one-line text input with normal echo; false when cancelled.
    virtual bool text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                      QString& result) = 0;
    // A warning with Yes and No, No the default; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;

    void information(QWidget* parent, const QString& title, const QString& text) {
        message(parent, Kind::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) {
        message(parent, Kind::Warning, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) {
        message(parent, Kind::Critical, title, text);
    }
};

// The path with "." + suffix added when its file name holds no '.' and it
// names no existing folder (the file dialog's own rule); an empty path or
// suffix leaves it as it is.
QString withDefaultSuffix(const QString& path, const QString& suffix);

// The prompt in use: the Qt dialogs unless a test installed another.
Prompt& prompt();
// Installs a prompt (nullptr restores the Qt dialogs); returns the previous one.
Prompt* setPrompt(Prompt* prompt);

// The Qt dialogs: QMessageBox, QFileDialog and QInputDialog.
class QtPrompt : public Prompt {
public:
    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                         const QString& defaultSuffix = QString()) override;
    QString directory(QWidget* parent, const QString& caption, const QString& start) override;
    bool text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
              QString& result) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
};

// For tests: records every prompt and answers from a queue. Installed for
// its lifetime. An empty queue cancels file, directory and text prompts
// and answers No to a question; message boxes need no answer. A queued
// null QVariant cancels.
class ScriptedPrompt : public Prompt {
public:
    struct Record {
        Kind kind;
        QString title;  // the title or caption
        QString text;   // the message, the text input's label, or empty
        QString start;  // where a file or directory dialog starts, or the text input's initial text
        QString filter;
        QString suffix;  // a save dialog's default suffix
    };

    ScriptedPrompt();
    ~ScriptedPrompt() override;

    void answer(const QVariant& value) { m_answers.append(value); }
    void cancel() { m_answers.append(QVariant()); }

    const QList<Record>& records() const { return m_records; }
    int count(Kind kind) const;
    void clear() { m_records.clear(); }
    int pendingAnswers() const { return int(m_answers.size()); }

    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                         const QString& defaultSuffix = QString()) override;
    QString directory(QWidget* parent, const QString& caption, const QString& start) override;
    bool text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
              QString& result) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;

private:
    QVariant next();

    QList<Record> m_records;
    QList<QVariant> m_answers;
    Prompt* m_previous;
};

}  // namespace qtsupport
