// The drive-series templates and script templates the program ships, read
// from beside the built program, where the build puts them.

#include "pkgwizard/EditableLabel.h"
#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/Ui_Pkgwizard.h"
#include "pkgwizard/WizardFolders.h"
#include "pkgwizard/tests/WizardTestSupport.h"

#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>
#include <QWizard>

using pkgtest::ProgramFolder;
using qtsupport::ScriptedPrompt;

namespace {

QString builtProgramFolder() { return QFileInfo(QStringLiteral(KV_PKGWIZARD_PROGRAM)).absolutePath(); }

class ShippedData : public ::testing::Test {
protected:
    ShippedData() {
        platform::setProgramDirectoryOverride(std::filesystem::path(QFile::encodeName(builtProgramFolder()).toStdString()));
        ProgramFolder::clearSettings();
    }
    ~ShippedData() override {
        platform::setProgramDirectoryOverride(std::nullopt);
        ProgramFolder::clearSettings();
    }

    std::unique_ptr<Pkgwizard> open() {
        auto wizard = std::make_unique<Pkgwizard>(QString());
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        return wizard;
    }
    // "name [id]" per item, children indented by two blanks.
    static QStringList tree(const QStandardItemModel& model) {
        QStringList out;
        const auto text = [](const QStandardItem* item) {
            const QVariant id = item->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole);
            return id.isValid() ? QString("%1 [%2]").arg(item->text(), id.toString()) : item->text();
        };
        for (int row = 0; row < model.rowCount(); ++row) {
            out << text(model.item(row));
            for (int child = 0; child < model.item(row)->rowCount(); ++child)
                out << "  " + text(model.item(row)->child(child));
        }
        return out;
    }

    ScriptedPrompt m_prompt;
};

TEST_F(ShippedData, TheBuildCopiesTheDataBesideTheProgram) {
    const QDir source(QStringLiteral(KV_PKGWIZARD_DATA_SOURCE));
    QStringList files;
    for (QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << source.relativeFilePath(it.next());
    files.sort();
    EXPECT_EQ(files, QStringList({"pkgwizard.xml", "scripts/bootloader.txt", "scripts/cabinet_monitor.txt",
                                  "scripts/control_card.txt", "scripts/legacy_drive.txt", "scripts/power_card.txt"}));
    for (const QString& name : files) {
        QFile shipped(source.filePath(name));
        QFile copied(wizardfolders::dataFolder() + "/" + name);
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << name.toStdString();
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(copied.readAll(), shipped.readAll()) << name.toStdString();
    }
    EXPECT_EQ(wizardfolders::driveSeriesFile(), builtProgramFolder() + "/pkgwizard-data/pkgwizard.xml");
    EXPECT_EQ(wizardfolders::scriptTemplateFolder(), builtProgramFolder() + "/pkgwizard-data/scripts/");
}

TEST_F(ShippedData, TheTreeListsTheShippedSeries) {
    auto wizard = open();
    EXPECT_TRUE(m_prompt.records().isEmpty());
    EXPECT_EQ(tree(*wizard->driveSeriesModel()),
              QStringList({"KX-400 series", "  KX-404 compact drive [KX404]", "  KX-407 standard drive [KX407]",
                           "J200 cabinet drives", "  KXD807 cabinet drive [KXD807]",
                           "Orrin 7300 legacy drive [ORRIN7300]"}));
    EXPECT_TRUE(wizard->form().driveSeriesFromTemplate->isChecked());
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("KX407");
    EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
}

// Every series fills both pages: each firmware row with its template
// script where it names one, the checks in file order, the information.
TEST_F(ShippedData, EverySeriesFillsThePages) {
    const struct {
        const char* series;
        QStringList rows;  // "label | script button"
        QStringList checks;
        bool exportHint;
    } cases[] = {
        {"KX404",
         {"1. - Control card | Edit script...", "2. - Power card | Edit script..."},
         {"token D KX-404", "mask 1512 04.**"},
         false},
        {"KX407",
         {"1. - Boot loader | Edit script...", "2. - Control card | Edit script...", "3. - Power card | Edit script...",
          "4. - Quick menu table | Add script..."},
         {"token D KX-407", "mask 1512 06.**", "token B KX-400"},
         false},
        {"KXD807",
         {"1. - Control card | Edit script...", "2. - Power card | Edit script...",
          "3. - Cabinet monitor | Edit script..."},
         {"token D KXD807", "mask 1512 76.**", "mask 1590 0***"},
         true},
        {"ORRIN7300", {"1. - Drive firmware | Edit script..."}, {"token D 7300"}, false},
    };
    for (const auto& c : cases) {
        auto wizard = open();
        wizard->form().driveTypeSelectionPage->setSelectedDriveSeries(c.series);
        ASSERT_TRUE(wizard->button(QWizard::NextButton)->isEnabled()) << c.series;
        wizard->next();
        ASSERT_EQ(wizard->currentId(), 2) << c.series;
        QStringList rows;
        for (const FirmwareInput* row : wizard->firmwareInputs()) {
            rows << row->label()->text() + " | " + row->scriptButton()->text();
            if (!row->script().isEmpty()) {
                EXPECT_TRUE(row->script().startsWith("# ")) << c.series;
            }
        }
        EXPECT_EQ(rows, c.rows) << c.series;
        EXPECT_TRUE(wizard->form().firmwareScriptInfoLabel->isVisible()) << c.series;
        EXPECT_FALSE(wizard->form().firmwareScriptInfoLabel->text().isEmpty()) << c.series;
        QStringList checks;
        for (const ValidationInput* row : wizard->validationInputs()) {
            if (row->type() == 1) {
                const MaskValidation m = static_cast<const MaskValidationInput*>(row)->maskValidation();
                checks << QString("mask %1 %2").arg(m.paramNumber).arg(QString::fromLatin1(m.mask));
            } else {
                const TokenValidation t = static_cast<const TokenValidationInput*>(row)->tokenValidation();
                checks << QString("token %1 %2").arg(QString::fromLatin1(t.tokenName), QString::fromLatin1(t.value));
            }
        }
        EXPECT_EQ(checks, c.checks) << c.series;
        wizard->next();
        EXPECT_EQ(wizard->form().descriptionLabel->text().startsWith("Description\nIn order"), c.exportHint)
            << c.series;
        EXPECT_TRUE(m_prompt.records().isEmpty()) << c.series;
    }
}

TEST_F(ShippedData, TheEditorListsTheShippedScripts) {
    QvxScriptEditorDialog editor(QByteArray(), nullptr);
    QStringList names;
    for (const QAction* action : editor.templateMenu()->actions())
        names << action->text();
    EXPECT_EQ(names, QStringList({"bootloader.txt", "cabinet_monitor.txt", "control_card.txt", "legacy_drive.txt",
                                  "power_card.txt"}));
    // Each loads as the script language: comments and directives first.
    for (const QString& name : names) {
        const QByteArray script = QvxScriptEditorDialog::readTemplateScript(name);
        EXPECT_TRUE(script.startsWith("# ")) << name.toStdString();
        EXPECT_TRUE(script.contains("#### ECHO")) << name.toStdString();
        EXPECT_FALSE(script.contains('\r')) << name.toStdString();
    }
}

// The form's style sheet and icons name only images the program carries.
TEST(FormImages, EveryImageTheFormNamesIsAResource) {
    QWizard wizard;
    Ui_Pkgwizard form;
    form.setupUi(&wizard);
    QStringList named;
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    for (auto it = url.globalMatch(wizard.styleSheet()); it.hasNext();)
        named << it.next().captured(1);
    EXPECT_EQ(named, QStringList({":/images/arrow1.png", ":/images/arrow2.png"}));
    named << ":/images/add.png";
    for (const QString& image : named) {
        const QImage loaded(image);
        EXPECT_FALSE(loaded.isNull()) << image.toStdString();
        EXPECT_TRUE(loaded.hasAlphaChannel()) << image.toStdString();
    }
    EXPECT_EQ(QImage(":/images/arrow1.png").size(), QSize(11, 11));
    EXPECT_FALSE(form.addMaskValidatorButton->icon().isNull());
    EXPECT_FALSE(form.addTokenValidatorButton->icon().isNull());
}

}  // namespace
