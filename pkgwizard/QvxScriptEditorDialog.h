#pragma once

#include <QByteArray>
#include <QDialog>
#include <QStringList>

class QAction;
class QDialogButtonBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The editor's form, built in code.
class Ui_QvxScriptEditorDialog {
public:
    QVBoxLayout* verticalLayout;
    QLabel* longLineNote;
    QPlainTextEdit* scriptEdit;
    QHBoxLayout* horizontalLayout;
    QPushButton* saveButton;
    QPushButton* loadButton;
    QPushButton* loadTemplateButton;
    QFrame* line;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// Edits one flash script (Latin-1 text) with its command language
// highlighted; loads and saves script files and starts from the templates
// installed in the data folder beside the program (WizardFolders.h).
class QvxScriptEditorDialog : public QDialog, public Ui_QvxScriptEditorDialog {
    Q_OBJECT
public:
    QvxScriptEditorDialog(const QByteArray& script, QWidget* parent);

    QMenu* templateMenu() const { return m_templateMenu; }

    // The largest script file "Load from file..." reads.
    static constexpr qint64 kMaxScriptFileSize = qint64(16) * 1024 * 1024;
    // Lines longer than this, which no script has, are shown cut: laid out
    // whole, one such line would hold the editor for minutes. The script
    // is then shown read-only, and OK keeps it as it is.
    static constexpr int kMaxShownLineLength = 4096;

    // The bytes of a template; null when it cannot be opened or is empty.
    static QByteArray readTemplateScript(const QString& fileName);
    // The plain, visible files of the template folder, by name with case.
    static QStringList templateNames();
    static QString templateDirectory();

public slots:
    void loadFromFile();
    void saveToFile();
    void accept() override;
    void loadFromTemplate(QAction* action);

signals:
    void scriptUpdated(const QByteArray& script);

private:
    // Shows the script and remembers its bytes, handed back as they are
    // while the text stays as shown.
    void showScript(const QByteArray& script);
    // The bytes of the text as it stands.
    QByteArray scriptBytes() const;
    // Says a character of the text that Latin-1 cannot hold.
    bool scriptStorable();

    QMenu* m_templateMenu;
    QByteArray m_shownBytes;
    QString m_shownText;
};
