#include "pkgwizard/QvxScriptEditorDialog.h"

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
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegExp>
#include <QSpacerItem>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>

#include <filesystem>

namespace {

QString trEditor(const char* text) { return QCoreApplication::translate("QvxScriptEditorDialog", text); }

const QString kScriptFilter = QStringLiteral("Script files (*.txt);;All files (*)");

// Colours the script language line by line; later rules replace the
// formats of earlier ones on the characters they cover.
class QvxScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit QvxScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        QTextCharFormat directive;
        directive.setForeground(QColor(128, 0, 0));
        directive.setFontWeight(75);
        for (const char* keyword : {"IF", "ELSE", "END", "ECHO", "WARN", "WAIT", "STORE", "READ", "SET"})
            addRule(QStringLiteral("^\\s*####\\s*%1\\b").arg(QLatin1String(keyword)), Qt::CaseInsensitive,
                    directive);
        addRule(QStringLiteral("^\\s*ECHO\\b"), Qt::CaseInsensitive, directive);

        QTextCharFormat reg;
        reg.setBackground(QColor(255, 255, 0));
        for (const char* name : {"REG1", "REG2", "REG3", "REG4"})
            addRule(QStringLiteral("\\b%1\\b").arg(QLatin1String(name)), Qt::CaseSensitive, reg);

        QTextCharFormat comment;
        comment.setForeground(QColor(160, 160, 164));
        comment.setFontItalic(true);
        addRule(QStringLiteral("^#[^#]*$|;.*$"), Qt::CaseSensitive, comment);

        QTextCharFormat command;
        command.setForeground(QColor(0, 0, 255));
        command.setFontWeight(75);
        for (QString name : {"load moc", "load", "dtm flash_block_erase", "dtm erase_flash",
                             "dtm moc flash_block_erase", "dtm timeout", "dtm write_ee", "dtm read_ee", "dtm"})
            addRule(QStringLiteral("^\\s*") + name.replace(QLatin1Char(' '), QStringLiteral(" +")) +
                        QStringLiteral("\\b"),
                    Qt::CaseSensitive, command);

        QTextCharFormat abort;
        abort.setForeground(QColor(255, 0, 0));
        abort.setFontWeight(75);
        addRule(QStringLiteral("^\\s*ABORT\\s*$"), Qt::CaseInsensitive, abort);
    }

protected:
    void highlightBlock(const QString& text) override {
        for (const Rule& rule : m_rules) {
            QRegExp pattern = rule.pattern;
            int at = pattern.indexIn(text, 0);
            while (at >= 0) {
                const int length = pattern.matchedLength();
                if (length <= 0)
                    break;
                setFormat(at, length, rule.format);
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

void Ui_QvxScriptEditorDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("QvxScriptEditorDialog"));
    dialog->resize(755, 482);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    scriptEdit = new QPlainTextEdit(dialog);
    scriptEdit->setObjectName(QStringLiteral("scriptEdit"));
    QFont font;
    font.setFamily(QStringLiteral("Courier New"));
    scriptEdit->setFont(font);
    scriptEdit->setTabStopDistance(28);
    verticalLayout->addWidget(scriptEdit);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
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
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_QvxScriptEditorDialog::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(trEditor("Script Editor"));
    saveButton->setText(trEditor("Save to file..."));
    loadButton->setText(trEditor("Load from file..."));
    loadTemplateButton->setText(trEditor("Load template"));
}

QvxScriptEditorDialog::QvxScriptEditorDialog(const QByteArray& script, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    setupUi(this);
    m_templateMenu = new QMenu(this);
    for (const QString& name : templateNames())
        m_templateMenu->addAction(name);
    loadTemplateButton->setMenu(m_templateMenu);
    new QvxScriptHighlighter(scriptEdit->document());
    connect(loadButton, &QPushButton::clicked, this, &QvxScriptEditorDialog::loadFromFile);
    connect(saveButton, &QPushButton::clicked, this, &QvxScriptEditorDialog::saveToFile);
    connect(m_templateMenu, &QMenu::triggered, this, &QvxScriptEditorDialog::loadFromTemplate);
    scriptEdit->setPlainText(QString::fromLatin1(script));
}

QString QvxScriptEditorDialog::templateDirectory() {
    return wizardfolders::scriptTemplateFolder();
}

QByteArray QvxScriptEditorDialog::readTemplateScript(const QString& fileName) {
    QFile file(templateDirectory() + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    return bytes.isEmpty() ? QByteArray() : bytes;
}

QStringList QvxScriptEditorDialog::templateNames() {
    return QDir(templateDirectory()).entryList(QDir::Files, QDir::Name);
}

void QvxScriptEditorDialog::accept() {
    emit scriptUpdated(scriptEdit->toPlainText().toLatin1());
    QDialog::accept();
}

void QvxScriptEditorDialog::loadFromFile() {
    TesselQSettings settings;
    const QString path = qtsupport::prompt().openFileName(this, trEditor("Select script file"),
                                                          settings.text(TesselQSettings::kScriptPath), kScriptFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qtsupport::prompt().warning(this, trEditor("Cannot open file"),
                                    trEditor("Couldn't open file %1 for reading.").arg(path));
        return;
    }
    scriptEdit->setPlainText(QString::fromLatin1(file.readAll()));
    settings.setText(TesselQSettings::kScriptPath, path);
}

void QvxScriptEditorDialog::saveToFile() {
    TesselQSettings settings;
    const QString path = qtsupport::prompt().saveFileName(this, trEditor("Save script"),
                                                          settings.text(TesselQSettings::kScriptPath), kScriptFilter);
    if (path.isEmpty())
        return;
    const QByteArray bytes = scriptEdit->toPlainText().toLatin1();
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    // Replaced only after a complete write, so a failure keeps the old file;
    // a file the user may not write is left to its owner (the writer's check).
    platform::Refusal refusal = platform::Refusal::None;
    if (platform::writeFileAtomically(target, bytes.constData(), static_cast<std::size_t>(bytes.size()), {},
                                      &refusal) != platform::WriteResult::Ok) {
        const QString why = QString::fromStdString(platform::refusalLine(target, refusal, errno));
        qtsupport::prompt().warning(this, trEditor("Cannot open file"),
                                    trEditor("Couldn't open file %1 for writing.").arg(path) + QStringLiteral("\n") +
                                        why);
        return;
    }
    settings.setText(TesselQSettings::kScriptPath, path);
}

void QvxScriptEditorDialog::loadFromTemplate(QAction* action) {
    const QByteArray script = readTemplateScript(action->text());
    if (script.isNull()) {
        qtsupport::prompt().warning(this, trEditor("Cannot open file"),
                                    trEditor("Couldn't open template file for reading."));
        return;
    }
    scriptEdit->setPlainText(QString::fromLatin1(script));
}
