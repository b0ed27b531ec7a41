/*
 * Edits one script held as bytes and shown as text. Scripts come in from the constructor, a file
 * or a template, and each goes through showScript, which keeps the bytes next to the text the
 * editor returns for them. On the way out, accept and saveToFile first ask scriptStorable, then
 * take scriptBytes, which compares the current text with the kept one to choose between the kept
 * bytes and a fresh Latin-1 conversion. Loading and saving share one remembered path in the
 * settings. A private highlighter colours the document on its own.
 */
#include "pkgwizard/QvxScriptEditorDialog.h"

#include "pkgwizard/QvxFile.h"
#include "pkgwizard/RegularFile.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/WizardFolders.h"
#include "platform/AtomicFile.h"
#include "qtsupport/Prompt.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegExp>
#include <QSpacerItem>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace {

// The context is spelled out so that the form class, which is no QObject and has no tr() of its
// own, looks its texts up under the dialog's name.
QString trEditor(const char* text) { return QCoreApplication::translate("QvxScriptEditorDialog", text); }

const QString kScriptFilter = QStringLiteral("Script files (*.txt);;All files (*)");

// Colours the script language line by line; later rules replace the
// formats of earlier ones on the characters they cover.
class QvxScriptHighlighter : public QSyntaxHighlighter {
public:
    // The order of the addRule calls matters: in "ECHO REG1 ; REG2" both registers first get the
    // yellow background, then the comment rule replaces the format of the second one.
    explicit QvxScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        QTextCharFormat directive;
        directive.setForeground(QColor(128, 0, 0));
        directive.setFontWeight(75);
        for (const char* keyword : {"IF", "ELSE", "END", "ECHO", "WARN", "WAIT", "STORE", "READ", "SET"})
            addRule(QStringLiteral("^\\s*####\\s*%1\\b").arg(QLatin1String(keyword)), Qt::CaseInsensitive,
                    directive);
        // ECHO is coloured without the #### prefix too; the other keywords of the list above need
        // it.
        addRule(QStringLiteral("^\\s*ECHO\\b"), Qt::CaseInsensitive, directive);

        QTextCharFormat reg;
        reg.setBackground(QColor(255, 255, 0));
        for (const char* name : {"REG1", "REG2", "REG3", "REG4"})
            addRule(QStringLiteral("\\b%1\\b").arg(QLatin1String(name)), Qt::CaseSensitive, reg);

        QTextCharFormat comment;
        comment.setForeground(QColor(160, 160, 164));
        comment.setFontItalic(true);
        // A leading # makes a comment only if no other # follows on the line, which keeps "####
        // IF" out of this rule. A semicolon starts a comment anywhere: in "load x ; note" just ";
        // note" turns grey.
        addRule(QStringLiteral("^#[^#]*$|;.*$"), Qt::CaseSensitive, comment);

        QTextCharFormat command;
        command.setForeground(QColor(0, 0, 255));
        command.setFontWeight(75);
        // Taken by value because replace() changes the string in place. Each space becomes " +",
        // so "dtm   timeout 5" is coloured up to "timeout".
        for (QString name : {"load moc", "load", "dtm flash_block_erase", "dtm erase_flash",
                             "dtm moc flash_block_erase", "dtm timeout", "dtm write_ee", "dtm read_ee", "dtm"})
            addRule(QStringLiteral("^\\s*") + name.replace(QLatin1Char(' '), QStringLiteral(" +")) +
                        QStringLiteral("\\b"),
                    Qt::CaseSensitive, command);

        QTextCharFormat abort;
        abort.setForeground(QColor(255, 0, 0));
        abort.setFontWeight(75);
        // ABORT has to stand alone on its line; "ABORT 1" stays plain.
        addRule(QStringLiteral("^\\s*ABORT\\s*$"), Qt::CaseInsensitive, abort);
    }

protected:
    void highlightBlock(const QString& text) override {
        for (const Rule& rule : m_rules) {
            // matchedLength() reads the state left by the last indexIn(), so the search runs on a
            // copy and the rule stays as it was.
            QRegExp pattern = rule.pattern;
            int at = pattern.indexIn(text, 0);
            while (at >= 0) {
                const int length = pattern.matchedLength();
                // An empty match would leave the search at the same position and loop forever.
                if (length <= 0)
                    break;
                setFormat(at, length, rule.format);
                // A caret still means the start of the line here, not the start offset, so the
                // anchored rules match at most once per line.
                at = pattern.indexIn(text, at + length);
            }
        }
    }

private:
    struct Rule {
        QRegExp pattern;
        QTextCharFormat format;
    };

    void addRule(const QString& pattern, Qt::CaseSensitivity cs, const QTextCharFormat& format) {
        m_rules.append({QRegExp(pattern, cs, QRegExp::RegExp2), format});
    }

    QList<Rule> m_rules;
};

}  // namespace

// The widgets are children of the dialog, which deletes them. Object names are set before
// connectSlotsByName, which finds widgets by them.
void Ui_QvxScriptEditorDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("QvxScriptEditorDialog"));
    dialog->resize(755, 482);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    longLineNote = new QLabel(dialog);
    longLineNote->setObjectName(QStringLiteral("longLineNote"));
    longLineNote->setWordWrap(true);
    // Hidden until showScript, which decides its visibility anew for each script.
    longLineNote->hide();
    verticalLayout->addWidget(longLineNote);
    scriptEdit = new QPlainTextEdit(dialog);
    scriptEdit->setObjectName(QStringLiteral("scriptEdit"));
    QFont font;
    font.setFamily(QStringLiteral("Courier New"));
    scriptEdit->setFont(font);
    scriptEdit->setTabStopDistance(28);
    verticalLayout->addWidget(scriptEdit);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // Takes up the spare width, which pushes the three buttons to the right.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    saveButton = new QPushButton(dialog);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    horizontalLayout->addWidget(saveButton);
    loadButton = new QPushButton(dialog);
    loadButton->setObjectName(QStringLiteral("loadButton"));
    horizontalLayout->addWidget(loadButton);
    loadTemplateButton = new QPushButton(dialog);
    loadTemplateButton->setObjectName(QStringLiteral("loadTemplateButton"));
    horizontalLayout->addWidget(loadTemplateButton);
    verticalLayout->addLayout(horizontalLayout);
    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(line);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    // accept is virtual, so OK reaches the override in QvxScriptEditorDialog with its Latin-1
    // check, although QDialog is named here.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

// The text of longLineNote is not set here, as showScript builds it from the length it measured.
void Ui_QvxScriptEditorDialog::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(trEditor("Script Editor"));
    saveButton->setText(trEditor("Save to file..."));
    loadButton->setText(trEditor("Load from file..."));
    loadTemplateButton->setText(trEditor("Load template"));
}

// setupUi has to run first, since everything after it uses the widgets it creates, showScript
// included.
QvxScriptEditorDialog::QvxScriptEditorDialog(const QByteArray& script, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    setupUi(this);
    m_templateMenu = new QMenu(this);
    // The folder is listed once per dialog, and an entry's text is the file name loadFromTemplate
    // reads later.
    for (const QString& name : templateNames())
        m_templateMenu->addAction(name);
    loadTemplateButton->setMenu(m_templateMenu);
    // Owned by the document it is given, so no pointer is kept.
    new QvxScriptHighlighter(scriptEdit->document());
    connect(loadButton, &QPushButton::clicked, this, &QvxScriptEditorDialog::loadFromFile);
    connect(saveButton, &QPushButton::clicked, this, &QvxScriptEditorDialog::saveToFile);
    connect(m_templateMenu, &QMenu::triggered, this, &QvxScriptEditorDialog::loadFromTemplate);
    showScript(script);
}

void QvxScriptEditorDialog::showScript(const QByteArray& script) {
    // The longest block the editor would lay out (CR ends one too).
    int longest = 0;
    int length = 0;
    for (const char c : script) {
        // For "ab\r\ncde" the length runs 1, 2, 0, 0, 1, 2, 3, so longest ends at 3.
        length = c == '\n' || c == '\r' ? 0 : length + 1;
        longest = std::max(longest, length);
    }
    // A line of exactly 4096 characters is still shown whole; 4097 cuts.
    const bool cut = longest > kMaxShownLineLength;
    if (cut) {
        QStringList shown;
        // A line of 5000 bytes is shown as its first 4096 plus the " [...]" mark. Splitting at LF
        // alone is enough, because parts ended by CR lie within a piece that is itself cut.
        for (const QByteArray& text : script.split('\n'))
            shown << latin1Text(text.left(kMaxShownLineLength)) +
                         (text.size() > kMaxShownLineLength ? QStringLiteral(" [...]") : QString());
        scriptEdit->setPlainText(shown.join(QLatin1Char('\n')));
        longLineNote->setText(trEditor("A line of this script holds %1 characters, more than the %2 the editor "
                                       "shows: the script is shown cut and read-only, and OK keeps it as it is. Load "
                                       "another script to replace it.")
                                  .arg(longest)
                                  .arg(kMaxShownLineLength));
    } else {
        scriptEdit->setPlainText(latin1Text(script));
    }
    // Editing a cut text would make scriptBytes return the shortened version. Set on each call, so
    // a later script with short lines can be edited again.
    scriptEdit->setReadOnly(cut);
    longLineNote->setVisible(cut);
    // The editor shows CR LF and a lone CR as line ends and a non-breaking
    // space as a space: a script nobody edited keeps them.
    m_shownBytes = script;
    // Read back from the editor rather than taken from the string put in: "a\r\nb" comes back as
    // "a\nb", and comparing with the original would look like an edit.
    m_shownText = scriptEdit->toPlainText();
}

// Compares texts instead of tracking edits, so a change that was undone still gives the original
// bytes. For a cut script this returns the whole script. After an edit the bytes come from the
// text, with LF line ends.
QByteArray QvxScriptEditorDialog::scriptBytes() const {
    const QString text = scriptEdit->toPlainText();
    return text == m_shownText ? m_shownBytes : text.toLatin1();
}

// readTemplateScript appends the file name directly, so the folder must end with a separator.
QString QvxScriptEditorDialog::templateDirectory() {
    return wizardfolders::scriptTemplateFolder();
}

QByteArray QvxScriptEditorDialog::readTemplateScript(const QString& fileName) {
    // Opened without waiting, as a script file the user names.
    QByteArray bytes;
    if (regularfile::read(templateDirectory() + fileName, kMaxScriptFileSize, bytes) != regularfile::Read::Ok)
        return QByteArray();
    // An empty file is read successfully but must give a null array, because loadFromTemplate
    // recognises failure by isNull().
    return bytes.isEmpty() ? QByteArray() : bytes;
}

QStringList QvxScriptEditorDialog::templateNames() {
    // A missing folder gives an empty list and so an empty menu.
    return QDir(templateDirectory()).entryList(QDir::Files, QDir::Name);
}

// Has to precede scriptBytes, whose toLatin1() cannot carry other characters. On false the callers
// stop, leaving the dialog open with its text.
bool QvxScriptEditorDialog::scriptStorable() {
    const QString character = firstNonLatin1(scriptEdit->toPlainText());
    if (character.isEmpty())
        return true;
    qtsupport::prompt().critical(this, trEditor("Character not supported"),
                                 trEditor("The script holds the character %1, which a script cannot store (Latin-1 "
                                          "characters only).\nReplace that character in the script.")
                                     .arg(character));
    return false;
}

void QvxScriptEditorDialog::accept() {
    if (!scriptStorable())
        return;
    // Emitted before the dialog closes, so directly connected receivers have the script by the
    // time exec() returns.
    emit scriptUpdated(scriptBytes());
    QDialog::accept();
}

void QvxScriptEditorDialog::loadFromFile() {
    TesselQSettings settings;
    const QString path = qtsupport::prompt().openFileName(this, trEditor("Select script file"),
                                                          settings.text(TesselQSettings::kScriptPath), kScriptFilter);
    if (path.isEmpty())
        return;
    // Opened without waiting: "All files" lists pipes too.
    QByteArray bytes;
    QString why;
    // Only Ok leaves why empty; a failure keeps the shown script and the remembered path.
    switch (regularfile::read(path, kMaxScriptFileSize, bytes)) {
    case regularfile::Read::Ok: break;
    case regularfile::Read::NotRegular:
        why = trEditor("Couldn't open file %1 for reading: it is no regular file (a folder, pipe or device). Choose "
                       "a script file.")
                  .arg(path);
        break;
    // A file of exactly 16 MiB is still read, as the reader refuses only sizes above the limit.
    case regularfile::Read::TooLarge:
        why = trEditor("Couldn't open file %1 for reading: it is larger than %2 MiB, more than any script. Choose a "
                       "script file.")
                  .arg(path)
                  .arg(kMaxScriptFileSize / (1024 * 1024));
        break;
    default: why = trEditor("Couldn't open file %1 for reading.").arg(path); break;
    }
    if (!why.isEmpty()) {
        qtsupport::prompt().warning(this, trEditor("Cannot open file"), why);
        return;
    }
    showScript(bytes);
    settings.setText(TesselQSettings::kScriptPath, path);
}

// Writes the file without emitting scriptUpdated or closing the dialog; the owner gets the script
// only through OK.
void QvxScriptEditorDialog::saveToFile() {
    if (!scriptStorable())
        return;
    TesselQSettings settings;
    const QString path = qtsupport::prompt().saveFileName(this, trEditor("Save script"),
                                                          settings.text(TesselQSettings::kScriptPath), kScriptFilter);
    if (path.isEmpty())
        return;
    const QByteArray bytes = scriptBytes();
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    // Replaced only after a complete write, so a failure keeps the old file;
    // a file the user may not write is left to its owner (the writer's check).
    platform::Refusal refusal = platform::Refusal::None;
    if (platform::writeFileAtomically(target, bytes.constData(), static_cast<std::size_t>(bytes.size()), {},
                                      &refusal) != platform::WriteResult::Ok) {
        // errno is picked up before the translations and the prompt below, which could overwrite
        // it.
        const QString why = QString::fromStdString(platform::refusalLine(target, refusal, errno));
        qtsupport::prompt().warning(this, trEditor("Cannot open file"),
                                    trEditor("Couldn't open file %1 for writing.").arg(path) + QStringLiteral("\n") +
                                        why);
        return;
    }
    settings.setText(TesselQSettings::kScriptPath, path);
}

// Leaves the remembered script path alone, so the next file dialog still starts at the user's own
// file.
void QvxScriptEditorDialog::loadFromTemplate(QAction* action) {
    const QByteArray script = readTemplateScript(action->text());
    if (script.isNull()) {
        qtsupport::prompt().warning(this, trEditor("Cannot open file"),
                                    trEditor("Couldn't open template file for reading."));
        return;
    }
    showScript(script);
}
