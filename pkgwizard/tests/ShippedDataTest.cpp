// The drive-series templates and script templates the program ships, read
// from beside the built program, where the build puts them.

#include "pkgwizard/EditableLabel.h"
#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"
#include "pkgwizard/FirmwareInput.h"
#include "pkgwizard/QvxFile.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/Ui_Pkgwizard.h"
#include "pkgwizard/WizardFolders.h"
#include "pkgwizard/tests/WizardTestSupport.h"

#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTranslator>
#include <QWizard>

using pkgtest::ProgramFolder;
using qtsupport::ScriptedPrompt;

namespace {

// The build passes the program's full path in as a macro; absolutePath() drops the file name and
// leaves the folder.
QString builtProgramFolder() { return QFileInfo(QStringLiteral(KV_PKGWIZARD_PROGRAM)).absolutePath(); }

// Runs the real wizard on the data beside the built program. The helpers build on each other:
// open() shows a wizard, onFirmwarePage() picks a series and goes to page 2, tryFinish() fills the
// rows and presses Finish, and finish() also reads the saved package back.
class ShippedData : public ::testing::Test {
protected:
    // The override must be in place before a wizard is opened, since the shipped series and
    // scripts are found relative to the program's folder. Clearing the settings keeps earlier
    // tests from influencing what the wizard starts with.
    ShippedData() {
        platform::setProgramDirectoryOverride(std::filesystem::path(QFile::encodeName(builtProgramFolder()).toStdString()));
        ProgramFolder::clearSettings();
    }
    // The override and the settings live outside the fixture, so they are undone here or the next
    // test would inherit them.
    ~ShippedData() override {
        platform::setProgramDirectoryOverride(std::nullopt);
        ProgramFolder::clearSettings();
    }

    // A wizard on the firmware page of a series.
    std::unique_ptr<Pkgwizard> onFirmwarePage(const QString& series) {
        auto wizard = open();
        // A series has to be selected before next(): without one the Next button is disabled.
        wizard->form().driveTypeSelectionPage->setSelectedDriveSeries(series);
        wizard->next();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so works in void
        // functions alone.
        EXPECT_EQ(wizard->currentId(), 2) << series.toStdString();
        return wizard;
    }
    // Gives each row but those named an image of its own and presses Finish,
    // answering the save dialog with <name>.qvs; the prompts are those of
    // Finish alone.
    void tryFinish(Pkgwizard& wizard, const QString& name, const QStringList& withoutImage = {}) {
        // Counts the images written, not the rows, so a skipped row leaves no gap: KX404 with both
        // rows gives KX404-1.bin and KX404-2.bin.
        int n = 0;
        for (FirmwareInput* row : wizard.firmwareInputs()) {
            if (withoutImage.contains(row->name()))
                continue;
            const QString image = m_dir.filePath(QString("%1-%2.bin").arg(name).arg(++n));
            // The content names its row, which lets a test tell from a segment's data whether the
            // right image reached it.
            EXPECT_TRUE(pkgtest::writeFile(image, "image of " + row->name().toUtf8()));
            row->setFilename(image);
        }
        // Goes from page 2 to page 3, where Finish belongs. The records are cleared after this
        // step, so messages of the page change do not mix with those of Finish.
        wizard.next();
        m_prompt.clear();
        m_prompt.answer(m_dir.filePath(name + ".qvs"));
        // The slot QWizard ties to its Finish button, so this takes the same path as a click.
        wizard.accept();
    }
    // tryFinish, which must save, and the package's segments.
    QList<DataSegment> finish(Pkgwizard& wizard, const QString& name) {
        tryFinish(wizard, name);
        // The last record is the outcome; the save dialog comes before it.
        EXPECT_EQ(m_prompt.records().last().text, "File saved!") << name.toStdString();
        QvxFile package;
        // Loaded from disk again, so the tests judge what was really written and not the wizard's
        // own state.
        EXPECT_TRUE(package.load(m_dir.filePath(name + ".qvs"))) << name.toStdString();
        return package.segments();
    }
    // The ids of every series the tree offers.
    static QStringList seriesIds(const QStandardItemModel& model) {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QStandardItem* item = model.item(row);
            // An item with children is a group heading and no series itself; one without children
            // is a series at the top level. The shipped tree has both kinds: KX404 sits under a
            // heading, ORRIN7300 stands alone.
            if (item->hasChildren()) {
                for (int child = 0; child < item->rowCount(); ++child)
                    ids << item->child(child)->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).toString();
            } else {
                ids << item->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).toString();
            }
        }
        return ids;
    }

    // The window is really shown and waited for, because the tests ask for visibility and laid out
    // sizes, which a hidden window cannot answer.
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
            // Headings carry no id, and the missing brackets show that in the result. Both values
            // are filled in by one arg() call, so a '%' in the item's text is not taken for a
            // placeholder.
            return id.isValid() ? QString("%1 [%2]").arg(item->text(), id.toString()) : item->text();
        };
        for (int row = 0; row < model.rowCount(); ++row) {
            out << text(model.item(row));
            for (int child = 0; child < model.item(row)->rowCount(); ++child)
                out << "  " + text(model.item(row)->child(child));
        }
        return out;
    }

    // Stands in for the file dialogs and message boxes, which would otherwise wait for a user.
    ScriptedPrompt m_prompt;
    QTemporaryDir m_dir;
};

TEST_F(ShippedData, TheBuildCopiesTheDataBesideTheProgram) {
    const QDir source(QStringLiteral(KV_PKGWIZARD_DATA_SOURCE));
    QStringList files;
    for (QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << source.relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted before it is compared.
    files.sort();
    // The exact list, not a minimum: adding or removing a data file means changing it here as
    // well.
    EXPECT_EQ(files, QStringList({"pkgwizard.xml", "scripts/bootloader.txt", "scripts/cabinet_monitor.txt",
                                  "scripts/control_card.txt", "scripts/legacy_drive.txt", "scripts/power_card.txt",
                                  "scripts/quick_menu_table.txt"}));
    for (const QString& name : files) {
        QFile shipped(source.filePath(name));
        // dataFolder() ends without a slash, while scriptTemplateFolder() below ends with one;
        // code that joins names to them depends on that difference.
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
    // A problem with the series file would have raised a message while the wizard opened.
    EXPECT_TRUE(m_prompt.records().isEmpty());
    EXPECT_EQ(tree(*wizard->driveSeriesModel()),
              QStringList({"KX-400 series", "  KX-404 compact drive [KX404]", "  KX-407 standard drive [KX407]",
                           "J200 cabinet drives", "  KXD807 cabinet drive [KXD807]",
                           "Orrin 7300 legacy drive [ORRIN7300]"}));
    EXPECT_TRUE(wizard->form().driveSeriesFromTemplate->isChecked());
    // The template choice is preselected but no series is, and that alone keeps Next disabled;
    // selecting one enables it without any further click.
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("KX407");
    EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
}

// Every series fills both pages: each firmware row with its template
// script where it names one, the checks in file order, the information.
TEST_F(ShippedData, EverySeriesFillsThePages) {
    // The expected content per series, in the order of the file. exportHint is true for KXD807
    // alone, whose description label must start with a longer text.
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
          "4. - Quick menu table | Edit script..."},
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
            // A template script opens with a comment line. The button's text, compared through the
            // rows, is the same for each row, so this is the check that looks at the script
            // itself.
            if (!row->script().isEmpty()) {
                EXPECT_TRUE(row->script().startsWith("# ")) << c.series;
            }
        }
        EXPECT_EQ(rows, c.rows) << c.series;
        EXPECT_TRUE(wizard->form().firmwareScriptInfoLabel->isVisible()) << c.series;
        EXPECT_FALSE(wizard->form().firmwareScriptInfoLabel->text().isEmpty()) << c.series;
        QStringList checks;
        for (const ValidationInput* row : wizard->validationInputs()) {
            // type() decides which cast is valid: 1 is a mask row, and anything else is taken for
            // a token row. A new kind of row would need its own branch before the else.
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
        // Compared with the flag instead of merely expected, so the other three series must also
        // lack the longer text.
        EXPECT_EQ(wizard->form().descriptionLabel->text().startsWith("Description\nIn order"), c.exportHint)
            << c.series;
        EXPECT_TRUE(m_prompt.records().isEmpty()) << c.series;
    }
}

// A row without script is left out of the package, so every row a template
// offers for an image must carry a script: no chosen image is dropped.
TEST_F(ShippedData, EveryRowKeepsItsChosenImage) {
    // The temporary wizard lives until the end of this statement; the ids are copied out of its
    // model before it goes.
    const QStringList ids = seriesIds(*open()->driveSeriesModel());
    // Guards the loop: with an empty tree it would run zero times and the test would pass without
    // checking anything.
    ASSERT_EQ(ids.size(), 4);
    for (const QString& series : ids) {
        auto wizard = onFirmwarePage(series);
        // Taken before Finish, as the rows the user saw are the measure for the package.
        const QStringList rows = pkgtest::rowNames(*wizard);
        QStringList packed;
        for (const DataSegment& segment : finish(*wizard, series)) {
            packed << QString::fromUtf8(segment.name);
            // Image and name must belong together. A package with the right names but swapped
            // images would pass the list comparison below and fail here.
            EXPECT_EQ(segment.data, "image of " + segment.name) << series.toStdString();
            EXPECT_FALSE(segment.script.isEmpty()) << series.toStdString();
        }
        // Compares names and order at once, so a dropped, doubled or moved row shows up.
        EXPECT_EQ(packed, rows) << series.toStdString();
    }
}

// The KX-407 hint says how to keep the drive's boot loader: removing the
// row, as it says, leaves the boot loader block alone.
TEST_F(ShippedData, TheKx407HintKeepsTheBootLoader) {
    auto wizard = onFirmwarePage("KX407");
    const QString hint = wizard->form().firmwareScriptInfoLabel->text();
    EXPECT_TRUE(hint.contains("To keep the boot loader of the drive, remove its row")) << hint.toStdString();
    // The removal below goes by position, so the first row must be the boot loader or the test
    // would remove another one.
    ASSERT_EQ(wizard->firmwareInputs().first()->name(), "Boot loader");

    wizard->firmwareInputs().first()->remove();  // its "x"
    pkgtest::settle();
    const QList<DataSegment> followed = finish(*wizard, "followed");
    // Four rows less the removed one.
    EXPECT_EQ(followed.size(), 3);
    // A plain substring search over whole scripts: it also finds the command in a comment, and any
    // block number that begins with 0.
    for (const DataSegment& segment : followed)
        EXPECT_FALSE(segment.script.contains("flash_block_erase 0")) << segment.name.toStdString();
}

// A row left without a file goes into the package with its script alone.
// For every shipped row, leaving it empty either keeps the drive's flash as
// it is (no script-only segment erases) or stops Finish with a message
// naming the row; and the hint of a series with several rows says which
// rows to remove when their images are not updated.
TEST_F(ShippedData, ARowLeftWithoutItsImageErasesNothingUntold) {
    // MultilineOption lets '^' match at each line start, not just at the start of the script. "
    // dtm moc erase_flash" matches, with or without the "moc", while "# dtm erase_flash" does not,
    // as the line must begin with the command.
    static const QRegularExpression erase(QStringLiteral("^\\s*dtm\\s+(moc\\s+)?(flash_block_erase|erase_flash)\\b"),
                                          QRegularExpression::MultilineOption);
    // Also numbers the package files, so no case can load what an earlier one saved.
    int cases = 0;
    for (const QString& series : seriesIds(*open()->driveSeriesModel())) {
        const QStringList rows = pkgtest::rowNames(*onFirmwarePage(series));
        for (const QString& left : rows) {
            const std::string what = (series + " without " + left).toStdString();
            const QString name = QString("%1-%2").arg(series).arg(++cases);
            // A new wizard per case, as the rows filled and the page reached in the last case
            // would carry over.
            auto wizard = onFirmwarePage(series);
            const QString hint = wizard->form().firmwareScriptInfoLabel->text();
            // A series with a single row is exempt: with that row removed there would be nothing
            // left to update, so no hint is asked for.
            if (rows.size() > 1) {
                EXPECT_TRUE(hint.contains("remove", Qt::CaseInsensitive)) << what;
                EXPECT_TRUE(hint.contains(left, Qt::CaseInsensitive)) << what;
            }
            tryFinish(*wizard, name, {left});
            // last() needs at least one record, so an empty list has to stop the test here.
            ASSERT_FALSE(m_prompt.records().isEmpty()) << what;
            const ScriptedPrompt::Record& last = m_prompt.records().last();
            // Two outcomes are allowed. Either the package was saved, and its segments without
            // data must not erase, or Finish was refused, and the checks after the continue apply.
            if (last.text == "File saved!") {
                QvxFile package;
                ASSERT_TRUE(package.load(m_dir.filePath(name + ".qvs"))) << what;
                for (const DataSegment& segment : package.segments()) {
                    if (segment.data.isEmpty()) {
                        EXPECT_FALSE(erase.match(QString::fromLatin1(segment.script)).hasMatch())
                            << what << ": " << segment.name.toStdString();
                    }
                }
                continue;
            }
            EXPECT_EQ(last.kind, ScriptedPrompt::Kind::Critical) << what;
            EXPECT_TRUE(last.text.contains('"' + left + '"')) << what << ": " << last.text.toStdString();
            // A refusal must leave nothing behind: no package file, and the wizard still open on
            // page 3 so the user can go back to the row.
            EXPECT_FALSE(QFile::exists(m_dir.filePath(name + ".qvs"))) << what;
            EXPECT_EQ(wizard->currentId(), 3) << what;
            EXPECT_TRUE(wizard->isVisible()) << what;
        }
    }
    // The rows of the four series: 2 + 4 + 3 + 1. A series or row that silently vanished would
    // lower the count, and the loops alone would not notice.
    EXPECT_EQ(cases, 10);
}

// Page 3 of every series shows its description hint and box whole at the
// window's size where the screen has room, without scrolling.
TEST_F(ShippedData, PageThreeShowsTheDescriptionWhole) {
    for (const QString& series : seriesIds(*open()->driveSeriesModel())) {
        auto wizard = onFirmwarePage(series);
        wizard->next();
        wizard->resize(839, 700);  // the offscreen screen is smaller
        // A resize is laid out when the events run; positions read before that could be the old
        // ones.
        QApplication::processEvents();
        const Ui_Pkgwizard& form = wizard->form();
        // Shows that the size was accepted: a larger minimum size of the window would have
        // overruled it and made the check below easier to pass.
        EXPECT_EQ(wizard->size(), QSize(839, 700));
        // The viewport is the part of the scroll area on screen, so lying inside it means visible
        // without scrolling.
        const QWidget* visible = form.validatorScrollArea->viewport();
        // The casts give the list a single pointer type; a label and a text edit side by side
        // would not let it be deduced.
        for (const QWidget* part : {static_cast<const QWidget*>(form.descriptionLabel),
                                    static_cast<const QWidget*>(form.descriptionTextEdit)}) {
            // Position and size in the viewport's own coordinates. In a viewport 300 high, a part
            // at y 250 with height 80 would end at 330 and fail.
            const QRect shown(part->mapTo(visible, QPoint(0, 0)), part->size());
            EXPECT_TRUE(visible->rect().contains(shown))
                << series.toStdString() << ": " << part->objectName().toStdString() << " at " << shown.y() << "+"
                << shown.height() << " of " << visible->height();
        }
        EXPECT_EQ(form.descriptionTextEdit->height(), 80) << series.toStdString();
    }
}

// Started as the program starts it on the offscreen screen (800 x 600),
// smaller than the window: on every page of every series the window lies on
// the screen, its content laid out whole, and the button row with it.
TEST_F(ShippedData, TheWindowFitsASmallScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The test says something only on a screen smaller than the window in both directions, so a
    // larger one stops it instead of letting it pass.
    ASSERT_LT(available.width(), 839);
    ASSERT_LT(available.height(), 700);
    for (const QString& series : seriesIds(*open()->driveSeriesModel())) {
        // Goes through the program's own start function instead of open(), since the fitting to
        // the screen is part of what is tested.
        PkgwizardStart start = startPkgwizard({"pkgwizard"});
        Pkgwizard& wizard = *start.wizard;
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        wizard.form().driveTypeSelectionPage->setSelectedDriveSeries(series);
        for (int page = 1; page <= 3; ++page) {
            QApplication::processEvents();
            const std::string what = series.toStdString() + ", page " + std::to_string(page);
            ASSERT_EQ(wizard.currentId(), page) << what;
            // The frame includes the title bar and borders, which must fit on the screen as well
            // as the content.
            const QRect frame = wizard.frameGeometry();
            EXPECT_TRUE(available.contains(frame)) << what << ": " << frame.x() << ',' << frame.y() << ' '
                                                   << frame.width() << 'x' << frame.height();
            const QWidget* shownPage = wizard.currentPage();
            // A page narrower or lower than its minimum hint has been squeezed, and its content
            // overlaps or is cut even though the window fits.
            EXPECT_LE(shownPage->minimumSizeHint().width(), shownPage->width()) << what;
            EXPECT_LE(shownPage->minimumSizeHint().height(), shownPage->height()) << what;
            for (const QWizard::WizardButton which :
                 {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton}) {
                const QAbstractButton* button = wizard.button(which);
                // Which buttons are shown depends on the page, and the place of a hidden one means
                // nothing.
                if (!button->isVisible())
                    continue;
                // In screen coordinates, to match the available area.
                const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(available.contains(shown)) << what << ": " << button->text().toStdString() << " at "
                                                       << shown.x() << ',' << shown.y();
            }
            wizard.next();
        }
    }
}

// Messages of the shipped scripts must survive the script language's
// comments: every line is a comment, a directive without a comment in it, a
// command (a comment may follow it) or ABORT, as the editor reads it.
TEST_F(ShippedData, EveryScriptLineIsOfTheLanguage) {
    for (const QString& name : QvxScriptEditorDialog::templateNames()) {
        // The editor's own highlighter does the judging, so this test and the user see a line the
        // same way.
        QvxScriptEditorDialog editor(QvxScriptEditorDialog::readTemplateScript(name), nullptr);
        for (QTextBlock line = editor.scriptEdit->document()->firstBlock(); line.isValid(); line = line.next()) {
            const QString text = line.text();
            const QString letters = pkgtest::highlightLetters(line);
            // The first character that is not blank decides what kind of line it is; -1 stands for
            // an empty or blank line, which is allowed.
            const int first = text.indexOf(QRegularExpression("\\S"));
            const QString where = name + ": " + text;
            if (first < 0)
                continue;
            // Checked before the switch, which has no case for 'G': a line that begins green but
            // is not green throughout falls to the default and fails.
            if (letters == QString(text.size(), 'G'))
                continue;  // a comment line
            switch (letters[first].toLatin1()) {
            case 'D':
                // A ';' starts a comment in a directive too. In a message such as "#### ECHO a ;b"
                // the part from the ';' on would turn green and be lost to the reader.
                EXPECT_FALSE(letters.contains('G')) << where.toStdString();
                break;
            case 'B':
                break;
            case 'R':
                // The highlighter accepts "abort" in any case; the shipped scripts are held to
                // capitals.
                EXPECT_EQ(text.trimmed(), "ABORT") << where.toStdString();
                break;
            // Reached by uncoloured text, such as a misspelt command or "DTM" in capitals, and by
            // a line that begins with a register.
            default:
                ADD_FAILURE() << "not of the script language: " << where.toStdString();
            }
        }
    }
}

TEST_F(ShippedData, TheEditorListsTheShippedScripts) {
    QvxScriptEditorDialog editor(QByteArray(), nullptr);
    QStringList names;
    for (const QAction* action : editor.templateMenu()->actions())
        names << action->text();
    // Names the files outright, so the test above cannot pass by looping over an empty folder
    // unnoticed.
    EXPECT_EQ(names, QStringList({"bootloader.txt", "cabinet_monitor.txt", "control_card.txt", "legacy_drive.txt",
                                  "power_card.txt", "quick_menu_table.txt"}));
    // Each loads as the script language: comments and directives first.
    for (const QString& name : names) {
        const QByteArray script = QvxScriptEditorDialog::readTemplateScript(name);
        EXPECT_TRUE(script.startsWith("# ")) << name.toStdString();
        EXPECT_TRUE(script.contains("#### ECHO")) << name.toStdString();
        // Plain LF ends, on whatever platform the files were last edited.
        EXPECT_FALSE(script.contains('\r')) << name.toStdString();
    }
}

// The form's style sheet and icons name only images the program carries.
TEST(FormImages, EveryImageTheFormNamesIsAResource) {
    // A bare QWizard is enough: setupUi() puts the style sheet and icons in place, so neither the
    // fixture nor any data file is needed.
    QWizard wizard;
    Ui_Pkgwizard form;
    form.setupUi(&wizard);
    QStringList named;
    // Captures from the ':' that marks a resource path up to the closing bracket:
    // "url(:/images/arrow1.png)" gives ":/images/arrow1.png". An image named by an ordinary file
    // path would not be found by this.
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    for (auto it = url.globalMatch(wizard.styleSheet()); it.hasNext();)
        named << it.next().captured(1);
    EXPECT_EQ(named, QStringList({":/images/arrow1.png", ":/images/arrow2.png"}));
    // Added by hand, because the style sheet does not name it.
    named << ":/images/add.png";
    for (const QString& image : named) {
        const QImage loaded(image);
        // A null image means that the resource is absent or cannot be decoded. A style sheet would
        // simply draw nothing in that case, with no error to notice.
        EXPECT_FALSE(loaded.isNull()) << image.toStdString();
        EXPECT_TRUE(loaded.hasAlphaChannel()) << image.toStdString();
    }
    EXPECT_EQ(QImage(":/images/arrow1.png").size(), QSize(11, 11));
    // The form's own buttons are checked too, as loading the image by path does not show that the
    // form gives them an icon.
    EXPECT_FALSE(form.addMaskValidatorButton->icon().isNull());
    EXPECT_FALSE(form.addTokenValidatorButton->icon().isNull());
}

}  // namespace
