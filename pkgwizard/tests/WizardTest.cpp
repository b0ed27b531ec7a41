/*
 * Drives the package wizard through its real widgets, from choosing a source on page 1, over
 * firmware rows on page 2, to validations and description on page 3, and then through Finish or
 * the XML export. A fixture gives each test its own program folder, temporary folder and working
 * folder, and a scripted prompt that answers dialogs and records them. Answers are queued before
 * the action that asks for them, and settle() is called where the wizard finishes work later.
 * Results are read back from saved packages, exported XML, stored settings and the recorded
 * messages.
 */
#include "pkgwizard/EditableLabel.h"
#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/tests/WizardTestSupport.h"
#include "platform/FileSystem.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDomDocument>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTranslator>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

using namespace pkgtest;
using qtsupport::Prompt;
using qtsupport::ScriptedPrompt;

namespace {

// The template most tests start from. KX-808 is in the tree but has no entry in the series list,
// "missing.txt" is not written by the fixture, and one parameter number is "x", so the gaps are
// covered along with the complete entries. A mask, a token and another mask are mixed on purpose
// to show that their order is kept.
const char* const kTemplate = R"(<?xml version="1.0"?>
<Pkgwizard version="1.0">
  <gui>
    <item name="KX-800 J200 drives">
      <item name="KX-807" driveSeries="kx807"/>
      <item name="KX-808" driveSeries="kx808"/>
    </item>
    <item name="Solo" driveSeries="solo"/>
  </gui>
  <driveSeriesList>
    <driveSeries type="kx807">
      <firmwares>
        <firmware name="Main" script="main.txt"/>
        <firmware name="Boot" script="missing.txt"/>
      </firmwares>
      <validationDatas>
        <validationMask paramNumber="x" mask="A*"/>
        <validationToken tokenName="B" value="2"/>
        <validationMask paramNumber="12" mask="C"/>
      </validationDatas>
      <info>Flash both images.</info>
    </driveSeries>
    <driveSeries type="solo">
      <firmwares><firmware name="Only"/></firmwares>
    </driveSeries>
  </driveSeriesList>
</Pkgwizard>
)";

// The long text that page 3 shows as description label for certain contents; DescriptionHint
// compares it with the label character by character.
const char* const kLongHint =
    "Description\nIn order to make sure that it is possible to determine to what extent Export Control rules apply "
    "in the case of given firmware please specify drive series in 6 character format (e.g. KX-807, KXD807) then a "
    "whitespace followed by software (ZPC) version in 5 character format (e.g. 06.84, 76.90). For example following "
    "would be valid description: \"KX-807 06.84\".";

// Calls the function whenever the object gets an event of the type.
class EventWatch : public QObject {
public:
    // The watched object gets this one as event filter. Filters are dropped by Qt when either
    // object is destroyed, so the watch may live shorter than the widget it looks at. The callback
    // runs inside event delivery, before the watched object handles the event itself.
    EventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type), m_seen(std::move(seen)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type)
            m_seen();
        // False passes the event on, so watching does not change what the widget does.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// Base of the wizard tests. It holds the folders and the scripted prompt, and offers short ways to
// open a wizard, write a package and read the validation rows back as text. Members are built
// before the constructor body runs, so the temporary folder exists when it is set as override.
class WizardTest : public ::testing::Test {
protected:
    WizardTest() {
        platform::setTempDirectoryOverride(std::filesystem::path(QFile::encodeName(m_temp.path()).toStdString()));
        writeTemplate(kTemplate);
        EXPECT_TRUE(writeFile(m_folder.scripts("main.txt"), "load main\n"));
    }
    // The override is process-wide. It is lifted here, before the members are destroyed, so
    // nothing later is pointed at the deleted m_temp folder.
    ~WizardTest() override { platform::setTempDirectoryOverride(std::nullopt); }

    void writeTemplate(const QByteArray& xml) { EXPECT_TRUE(writeFile(m_folder.driveSeriesFile(), xml)); }

    // Shows the wizard and waits until its window is exposed, because several checks ask
    // isVisible(), which is false for children of a window that was not shown. An empty file name
    // means a start without a package. The caller owns the wizard; destroying it also removes the
    // images it extracted.
    std::unique_ptr<Pkgwizard> open(const QString& file = QString()) {
        auto wizard = std::make_unique<Pkgwizard>(file);
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        return wizard;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Writes the bytes into the working folder and returns the full path, so a call can stand
    // directly where a path is wanted. An existing file of that name is meant to be replaced.
    QString image(const QString& name, const QByteArray& bytes) {
        EXPECT_TRUE(writeFile(path(name), bytes));
        return path(name);
    }

    // "M<number>:<mask>" and "T<name>=<value>" in display order.
    static QStringList validations(const Pkgwizard& wizard) {
        QStringList out;
        for (const ValidationInput* row : wizard.validationInputs()) {
            // type() decides which subclass the row is, and the static casts rely on it: 1 is a
            // mask row, anything else is read as a token row. A further row type would need its
            // own branch here.
            if (row->type() == 1) {
                const MaskValidation m = static_cast<const MaskValidationInput*>(row)->maskValidation();
                out << QString("M%1:%2").arg(m.paramNumber).arg(QString::fromLatin1(m.mask));
            } else {
                const TokenValidation t = static_cast<const TokenValidationInput*>(row)->tokenValidation();
                out << QString("T%1=%2").arg(QString::fromLatin1(t.tokenName), QString::fromLatin1(t.value));
            }
        }
        return out;
    }
    // Writes a package with the given images, named fw1, fw2 and so on in list order, and returns
    // its path. Each package gets token T with value V and then mask M* for parameter 7. The token
    // is added first on purpose: after loading, validations() gives "M7:M*" before "TT=V".
    QString writePackage(const QString& name, const QList<QPair<QString, QByteArray>>& images,
                         const QByteArray& description = "KX-807 06.84") {
        QvxFileWriter writer;
        writer.setDescription(description);
        int n = 0;
        for (const auto& [imagePath, script] : images)
            EXPECT_TRUE(writer.addDataSegment(imagePath, script, QString("fw%1").arg(++n), ""));
        writer.addTokenValidation({"T", 1, "V"});
        writer.addMaskValidation({7, "M*"});
        EXPECT_TRUE(writer.save(path(name)));
        return path(name);
    }
    // Selects a source on page 1 as a user would: the radio button first, then the file in the
    // selector that belongs to it. For the template and custom sources the file is ignored. The
    // source takes effect when the test calls next() or applyTemplate().
    void chooseSource(Pkgwizard& wizard, QRadioButton* source, const QString& file = QString()) {
        source->setChecked(true);
        if (source == wizard.form().driveSeriesLoad)
            wizard.form().loadFileSelector->setFilename(file);
        if (source == wizard.form().driveSeriesImport)
            wizard.form().importFileSelector->setFilename(file);
    }

    ProgramFolder m_folder;
    ScriptedPrompt m_prompt;
    QTemporaryDir m_temp;
    QTemporaryDir m_dir;
};

TEST_F(WizardTest, StartUpSetsTitleFlagsLanguageAndFile) {
    {
        PkgwizardStart start = startPkgwizard({"pkgwizard"});
        EXPECT_EQ(start.translator, nullptr);
        EXPECT_EQ(start.wizard->windowTitle(), "Pkgwizard  1.0 b3116");
        // Both bits of the mask must be set. Comparing with the mask itself matters, since a check
        // for non-zero would pass with one of them missing.
        EXPECT_EQ(int(start.wizard->windowFlags() & 0xC000), 0xC000);
        EXPECT_EQ(start.wizard->form().loadFileSelector->filename(), "");
    }
    const QString package = writePackage("start.qvs", {{image("a.bin", "abc"), "s\n"}});
    {
        // One argument after the program name is taken as the package to open, which moves the
        // start to page 2. With a second argument nothing is opened and the wizard starts at page
        // 1.
        PkgwizardStart one = startPkgwizard({"pkgwizard", package});
        EXPECT_EQ(one.wizard->form().loadFileSelector->filename(), package);
        EXPECT_EQ(one.wizard->startId(), 2);
        PkgwizardStart two = startPkgwizard({"pkgwizard", package, "more"});
        EXPECT_EQ(two.wizard->startId(), 1);
        // The load source may be selected or the path may be filled in for some other reason; what
        // must not happen is both together, which would mean that the first argument was used
        // after all.
        EXPECT_FALSE(two.wizard->form().driveSeriesLoad->isChecked() &&
                     two.wizard->form().loadFileSelector->filename() == package);
    }

    ASSERT_TRUE(QDir(m_folder.path()).mkdir("Translations"));
    ASSERT_TRUE(QFile::copy(KV_TEST_GERMAN_QM, m_folder.path("Translations/pkgwizard_german.qm")));
    // The odd spelling shows that letter case does not matter when the language is matched:
    // "GeRmAn" finds pkgwizard_german.qm, and "ENGLISH" below needs no translator at all.
    TesselQSettings().setText(TesselQSettings::kLanguage, "GeRmAn");
    {
        PkgwizardStart german = startPkgwizard({"pkgwizard"});
        ASSERT_NE(german.translator, nullptr);
        EXPECT_EQ(german.wizard->windowTitle(), "Paketassistent  1.0 b3116");
    }
    // The German start object has gone out of scope, and its translator must be out of use with
    // it. Otherwise later tests would see translated titles and messages.
    EXPECT_EQ(QCoreApplication::translate("Pkgwizard", "Pkgwizard"), "Pkgwizard");
    TesselQSettings().setText(TesselQSettings::kLanguage, "ENGLISH");
    EXPECT_EQ(startPkgwizard({"pkgwizard"}).translator, nullptr);
}

TEST_F(WizardTest, OpensAGivenPackageOnPage2AndAMissingOneOnPage1) {
    const QString package = writePackage("p.qvs", {{image("a.bin", "abc"), "s\n"}});
    auto wizard = open(package);
    EXPECT_EQ(wizard->currentId(), 2);
    EXPECT_EQ(rowNames(*wizard), QStringList({"fw1"}));
    EXPECT_EQ(validations(*wizard), QStringList({"M7:M*", "TT=V"}));
    EXPECT_EQ(wizard->form().descriptionTextEdit->toPlainText(), "KX-807 06.84");

    // A package that cannot be opened does not hide the attempt: the wizard stays on page 1 with
    // the load source selected and the failing path in its selector, so the user can correct it.
    auto missing = open(path("missing.qvs"));
    EXPECT_EQ(missing->currentId(), 1);
    EXPECT_TRUE(missing->form().driveSeriesLoad->isChecked());
    EXPECT_TRUE(missing->form().loadFileSelector->isVisible());
    EXPECT_EQ(missing->form().loadFileSelector->filename(), path("missing.qvs"));
}

// A package or import named relative to the folder the wizard started in
// is remembered by its absolute path: the next start, in another folder,
// finds it.
TEST_F(WizardTest, RemembersARelativePathAsAbsolute) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("pkgs"));
    // writePackage resolves the name against the working folder, while the wizard below gets the
    // same name relative to the current directory. Both must mean the same file once the current
    // directory is set.
    writePackage("pkgs/kx404.qvs", {{image("a.bin", "abc"), "s\n"}});
    ASSERT_TRUE(writeFile(path("pkgs/rows.xml"), "<Data><Firmwares><Firmware firmwareName=\"x\"/></Firmwares></Data>"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    {
        auto wizard = open("pkgs/kx404.qvs");
        EXPECT_EQ(wizard->currentId(), 2);
        EXPECT_EQ(wizard->form().loadFileSelector->filename(), path("pkgs/kx404.qvs"));
        auto imported = open();
        // The import path takes the same route as the package path, but through the selector and
        // Next instead of the start argument.
        chooseSource(*imported, imported->form().driveSeriesImport, "pkgs/rows.xml");
        imported->next();
        EXPECT_EQ(imported->currentId(), 2);
    }
    // From this folder "pkgs/kx404.qvs" leads nowhere, so the third wizard can reach page 2 only
    // if the stored path is absolute.
    ASSERT_TRUE(QDir::setCurrent(m_temp.path()));
    const QString loadPath = TesselQSettings().text(TesselQSettings::kLoadPath);
    const QString importPath = TesselQSettings().text(TesselQSettings::kImportPath);
    // The import was the last source used. Setting the type to "load" makes the new wizard start
    // with the remembered package instead of the remembered XML.
    TesselQSettings().setText(TesselQSettings::kTemplateType, "load");
    auto again = open();
    again->next();
    settle();
    const int page = again->currentId();
    // The current directory belongs to the whole process. It is put back before the comparisons,
    // which is why the values were copied into locals first.
    QDir::setCurrent(before);
    EXPECT_EQ(loadPath, path("pkgs/kx404.qvs"));
    EXPECT_EQ(importPath, path("pkgs/rows.xml"));
    EXPECT_EQ(page, 2);
    EXPECT_EQ(rowNames(*again), QStringList({"fw1"}));
    EXPECT_TRUE(m_prompt.records().isEmpty());
}

TEST_F(WizardTest, BuildsTheDriveSeriesTree) {
    auto wizard = open();
    EXPECT_TRUE(m_prompt.records().isEmpty());
    QStandardItemModel* model = wizard->driveSeriesModel();
    ASSERT_EQ(model->rowCount(), 2);
    QStandardItem* group = model->item(0);
    // A group is a heading without a series of its own, so it cannot be selected. Solo stands at
    // the top level but carries a driveSeries attribute and is selectable like the items within a
    // group.
    EXPECT_FALSE(group->isSelectable());
    ASSERT_EQ(group->rowCount(), 2);
    EXPECT_TRUE(group->child(0)->isSelectable());
    EXPECT_EQ(group->child(1)->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).toString(), "kx808");
    EXPECT_TRUE(model->item(1)->isSelectable());
    EXPECT_EQ(model->item(1)->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).toString(), "solo");
}

// Each bad template gives one warning from the constructor and leaves an empty tree; the wizard
// itself still comes up. The message separates four stages: the file cannot be opened, is not
// well-formed, has the wrong root, or has a version other than 1.0, where a missing version counts
// as unsupported.
TEST_F(WizardTest, RefusesBadTemplateFiles) {
    const struct {
        const char* what;
        QByteArray xml;  // empty: no file; "pipe": a pipe at its name
        const char* text;
    } cases[] = {
        {"missing", "", "Internal error: couldn't open XML file containing drive series descriptions."},
        {"a pipe", "pipe", "Internal error: couldn't open XML file containing drive series descriptions."},
        {"not well-formed", "<Pkgwizard version=\"1.0\"><gui>",
         "Internal error: couldn't load XML file containing drive series descriptions."},
        {"another root", "<Other version=\"1.0\"/>", "The XML file containing drive series descriptions is invalid."},
        {"version 1.1", "<Pkgwizard version=\"1.1\"><gui><item name=\"x\" driveSeries=\"x\"/></gui></Pkgwizard>",
         "The XML file containing drive series descriptions has unsupported version."},
        {"no version", "<Pkgwizard><gui><item name=\"x\" driveSeries=\"x\"/></gui></Pkgwizard>",
         "The XML file containing drive series descriptions has unsupported version."},
    };
    for (const auto& c : cases) {
        // The name is cleared before each case: "missing" needs the fixture's template gone,
        // mkfifo fails on an existing name, and the case after the pipe must write a plain file,
        // since writing to a pipe without a reader would block.
        QFile::remove(m_folder.driveSeriesFile());
        if (c.xml == "pipe")
            ASSERT_EQ(::mkfifo(QFile::encodeName(m_folder.driveSeriesFile()).constData(), 0600), 0);
        else if (!c.xml.isEmpty())
            writeTemplate(c.xml);
        m_prompt.clear();
        // Not shown, because the warning has to come from construction alone.
        Pkgwizard wizard{QString()};
        ASSERT_EQ(m_prompt.records().size(), 1) << c.what;
        EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Warning) << c.what;
        EXPECT_EQ(m_prompt.records()[0].title, "Internal error") << c.what;
        EXPECT_EQ(m_prompt.records()[0].text, c.text) << c.what;
        EXPECT_EQ(wizard.driveSeriesModel()->rowCount(), 0) << c.what;
    }
}

TEST_F(WizardTest, AppliesTheTemplateOfADriveSeries) {
    auto wizard = open();
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("kx807");
    wizard->next();
    ASSERT_EQ(wizard->currentId(), 2);
    EXPECT_EQ(rowNames(*wizard), QStringList({"Main", "Boot"}));
    EXPECT_EQ(wizard->firmwareInputs()[0]->script(), "load main\n");
    EXPECT_EQ(wizard->firmwareInputs()[0]->scriptButton()->text(), "Edit script...");
    // main.txt was written by the fixture, missing.txt was not. A script that cannot be found
    // leaves the row with an empty script, and the button says so by offering to add one. No
    // message is raised for it, as the last check on the prompt shows.
    EXPECT_EQ(wizard->firmwareInputs()[1]->scriptButton()->text(), "Add script...");
    // The rows follow the template's order, mask, token, mask, unlike a loaded package, where
    // masks come first. The parameter number "x" is no number and becomes 0, giving "M0:A*".
    EXPECT_EQ(validations(*wizard), QStringList({"M0:A*", "TB=2", "M12:C"}));
    EXPECT_EQ(wizard->form().firmwareScriptInfoLabel->text(), "Flash both images.");
    EXPECT_TRUE(wizard->form().firmwareScriptInfoLabel->isVisible());
    // The rows of a template are fixed by the series, so the button for adding a firmware is
    // hidden here; it shows for a custom package.
    EXPECT_FALSE(wizard->form().addFirmwareButton->isVisible());
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kTemplateType), "driveSeries");
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kTemplateDriveSeries), "kx807");

    // Labels are aligned to the widest, at least 50.
    const int widest = std::max(50, std::max(wizard->firmwareInputs()[0]->labelWidth(),
                                             wizard->firmwareInputs()[1]->labelWidth()));
    // The widest label sets the width for both rows, so the fields beside them line up. With label
    // widths of, say, 40 and 45 the result would be 50; with 40 and 70 it would be 70.
    for (FirmwareInput* row : wizard->firmwareInputs())
        EXPECT_EQ(row->label()->minimumWidth(), widest);

    // A series without a driveSeries element leaves the pages empty.
    wizard->back();
    // KX-808 is in the tree but has no entry in the series list. The rows of KX-807 must still go,
    // since the source has changed.
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("kx808");
    wizard->next();
    settle();
    EXPECT_TRUE(wizard->firmwareInputs().isEmpty());
    EXPECT_TRUE(wizard->validationInputs().isEmpty());
    EXPECT_FALSE(wizard->form().addFirmwareButton->isVisible());
    EXPECT_TRUE(m_prompt.records().isEmpty());

    // The choice is preselected next time.
    auto again = open();
    EXPECT_EQ(again->form().driveTypeSelectionPage->selectedDriveSeries(), "kx808");
}

TEST_F(WizardTest, KeepsTheRowsWhileTheSourceStaysTheSame) {
    auto wizard = open();
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("kx807");
    wizard->next();
    // The edit marks the row: if Next built the rows again from the template, the script would be
    // empty as before. Going back and forth without changing the source must keep it.
    wizard->firmwareInputs()[1]->setScript("edited\n");
    wizard->back();
    wizard->next();
    EXPECT_EQ(wizard->firmwareInputs()[1]->script(), "edited\n");

    wizard->back();
    // Another kind of source replaces the rows, edits included. A custom package starts with a
    // single row named "firmware" and lets the user add more.
    chooseSource(*wizard, wizard->form().driveSeriesCustom);
    wizard->next();
    settle();
    EXPECT_EQ(rowNames(*wizard), QStringList({"firmware"}));
    EXPECT_TRUE(wizard->form().addFirmwareButton->isVisible());
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kTemplateType), "custom");
}

TEST_F(WizardTest, AnotherPackagePathReplacesTheRows) {
    const QString one = writePackage("one.qvs", {{image("a.bin", "abc"), "s\n"}});
    const QString two = writePackage("two.qvs", {{image("b.bin", "def"), "s\n"}, {image("c.bin", "ghi"), "t\n"}});
    auto wizard = open();
    chooseSource(*wizard, wizard->form().driveSeriesLoad, one);
    wizard->next();
    ASSERT_EQ(wizard->currentId(), 2);
    EXPECT_EQ(rowNames(*wizard), QStringList({"fw1"}));
    // The edit tells kept rows from reloaded ones, as a reload would bring back "s\n". For the
    // load source it is the path that decides: the same path keeps the rows, another path replaces
    // them.
    wizard->firmwareInputs()[0]->setScript("edited\n");

    wizard->back();
    wizard->next();
    EXPECT_EQ(wizard->firmwareInputs()[0]->script(), "edited\n");  // same path: kept

    wizard->back();
    wizard->form().loadFileSelector->setFilename(two);
    wizard->next();
    settle();
    EXPECT_EQ(rowNames(*wizard), QStringList({"fw1", "fw2"}));
    EXPECT_EQ(wizard->firmwareInputs()[0]->script(), "s\n");
}

// A failed load sends the wizard back to page 1 and is not remembered as done, so each Next tries
// again, even with an unchanged path. Settling after Next is needed because the return to page 1
// may come after next() itself has ended.
TEST_F(WizardTest, AFailedLoadReturnsToPage1AndIsRetried) {
    auto wizard = open();
    chooseSource(*wizard, wizard->form().driveSeriesLoad, "");
    wizard->next();
    settle();
    EXPECT_EQ(wizard->currentId(), 1);
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records()[0].title, "Please specify filename");
    EXPECT_EQ(m_prompt.records()[0].text, "Please specify the file to be loaded");

    const QString broken = image("broken.qvs", "not a package");
    wizard->form().loadFileSelector->setFilename(broken);
    wizard->next();
    settle();
    EXPECT_EQ(wizard->currentId(), 1);
    EXPECT_EQ(m_prompt.records().last().kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records().last().title, "Couldn't load the file");
    EXPECT_EQ(m_prompt.records().last().text,
              QString("Couldn't load the file '%1'\r\nInvalid checksum (probably a corrupt file)").arg(broken));
    wizard->next();
    settle();
    // One message for the empty name, one for the broken file and one for the second try with it
    // make three.
    EXPECT_EQ(m_prompt.records().size(), 3);  // tried again

    // The content changes under the same name. Reaching page 2 proves that the failure was not
    // tied to the path; the settings are compared after this success and hold the path and the
    // source type.
    writePackage("broken.qvs", {{image("a.bin", "abc"), "s\n"}});
    wizard->next();
    settle();
    EXPECT_EQ(wizard->currentId(), 2);
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kLoadPath), broken);
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kTemplateType), "load");
}

// The name was checked when it was set; what lies there on Next may be a
// pipe, which is refused at once instead of freezing the wizard.
TEST_F(WizardTest, APipeAtThePackagesNameIsRefusedOnNext) {
    const QString package = writePackage("p.qvs", {{image("a.bin", "abc"), "s\n"}});
    auto wizard = open();
    chooseSource(*wizard, wizard->form().driveSeriesLoad, package);
    // The swap has to come after the selector was filled, so that the name was a regular package
    // when it was entered and is a pipe when Next reads it. Opening a pipe for reading without a
    // writer would block, and the test would hang instead of fail.
    ASSERT_TRUE(QFile::remove(package));
    ASSERT_EQ(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    wizard->next();
    settle();
    EXPECT_EQ(wizard->currentId(), 1);
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].title, "Couldn't load the file");
    EXPECT_EQ(m_prompt.records()[0].text,
              QString("Couldn't load the file '%1'\r\n'%1' is no regular file (a folder, pipe or device). Choose a "
                      "package file.")
                  .arg(package));
}

TEST_F(WizardTest, LoadsPackagesIntoThePages) {
    // Version 30, two segments: only the first notice.
    const QByteArray v30two = Content().i32(2).str("D1").str("S1\n").str("D2").str("S2\n").i32(0).str("").bytes();
    // The package's version is 30, whose segments hold an image and a script but no names, so both
    // rows get the default name "firmware".
    auto wizard = open(image("two.qve", packageFile("30", v30two)));
    EXPECT_EQ(wizard->form().notificationLabel->text(),
              "QVS script should contain commands for switching drive to normal mode.");
    EXPECT_TRUE(wizard->form().notificationLabel->isVisible());
    EXPECT_EQ(rowNames(*wizard), QStringList({"firmware", "firmware"}));

    // One image of 4,128,768 bytes without "can_tel": the second notice and the added segment.
    const QByteArray v30one =
        Content().i32(1).str(QByteArray(4128768, 'x')).str("load\n  ABORT\n").i32(0).str("").bytes();
    // One segment in the package yet two rows on the page: the added row carries the commands for
    // normal mode. It has no image, which the empty file name below confirms.
    auto single = open(image("one.qve", packageFile("30", v30one)));
    EXPECT_EQ(single->form().notificationLabel->text(),
              "QVS script should contain commands for switching drive to normal mode. Pkgwizard added these commands "
              "for current QVE file.");
    EXPECT_EQ(rowNames(*single), QStringList({"firmware", "Switch to normal mode"}));
    EXPECT_TRUE(single->firmwareInputs()[1]->filename().isEmpty());

    // Both wizards are closed first, so that their extracted images leave the private folder and
    // the names below start again at file.bin.
    wizard.reset();
    single.reset();
    // Two images without original names go to file.bin and file.bin(1) in the private folder.
    const QByteArray noNames = Content()
                                   .i32(2)
                                   .str("first")
                                   .str("s1\n")
                                   .str("")
                                   .str("")
                                   .str("second")
                                   .str("s2\n")
                                   .str("named")
                                   .str("")
                                   .i32(2)
                                   .u32(2)
                                   .str("T")
                                   .u32(1)
                                   .str("V")
                                   .u32(1)
                                   .u16(3)
                                   .str("M")
                                   .str("")
                                   .bytes();
    // The description's bytes C3 A4 are the UTF-8 form of one letter, so the check further down
    // shows that it is decoded as UTF-8 and not byte by byte.
    auto loaded = open(image("names.qvs", packageFile("32", noNames, "desc \xC3\xA4")));
    const QString folder = m_temp.filePath("Pkgwizard");
    EXPECT_EQ(Pkgwizard::temporaryFolder(), folder);
    // Neither the group nor others may read the folder, since it holds the images of the user's
    // packages.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // Neither image has a stored name, so both ask for file.bin. The second finds it taken and
    // gets "(1)" appended after the extension. The order of the names follows the order of the
    // segments.
    EXPECT_EQ(loaded->temporaryFileNames(), QStringList({folder + "/file.bin", folder + "/file.bin(1)"}));
    EXPECT_EQ(loaded->firmwareInputs()[0]->filename(), folder + "/file.bin");
    EXPECT_EQ(readFile(folder + "/file.bin(1)"), "second");
    EXPECT_EQ(rowNames(*loaded), QStringList({"firmware", "named"}));
    // In the package the token comes before the mask; on the page the mask comes first.
    EXPECT_EQ(validations(*loaded), QStringList({"M3:M", "TT=V"}));
    EXPECT_EQ(loaded->form().descriptionTextEdit->toPlainText(), QString::fromUtf8("desc \xC3\xA4"));
    EXPECT_EQ(loaded->form().firmwareScriptInfoLabel->text(),
              "Firmwares loaded from the file have been saved into a temporary location. They will be automatically "
              "deleted when you close this dialog.");
    EXPECT_FALSE(loaded->form().notificationLabel->isVisible());

    chooseSource(*loaded, loaded->form().driveSeriesCustom);
    // Called directly, this applies the custom source without a page change. Replacing the rows
    // must delete the extracted images at once, not just when the wizard closes.
    loaded->applyTemplate();
    EXPECT_FALSE(QFile::exists(folder + "/file.bin"));
    EXPECT_FALSE(QFile::exists(folder + "/file.bin(1)"));

    auto again = open(path("names.qvs"));
    // The name is free again after the first wizard dropped its rows, so the same package gets
    // file.bin a second time. The reset that follows covers the other way out: closing the wizard.
    EXPECT_TRUE(QFile::exists(folder + "/file.bin"));
    again.reset();
    EXPECT_FALSE(QFile::exists(folder + "/file.bin"));
}

// A package of a few hundred bytes can hold thousands of rows: they open,
// each in its place once, and a package of more rows than the pages show is
// refused whole.
TEST_F(WizardTest, OpensThousandsOfRowsAndRefusesMoreThanThePagesShow) {
    // Builds a package without images: each firmware is a short script, so thousands of rows need
    // little space. Masks are numbered from 0 and token values count up from 0, which lets the
    // checks tell the rows apart by position.
    const auto package = [this](const QString& name, int firmwares, int masks, int tokens) {
        QvxFileWriter writer;
        for (int n = 0; n < firmwares; ++n)
            writer.addDataSegment(QString(), "s\n", QString("fw%1").arg(n), QString());
        for (int n = 0; n < masks; ++n)
            writer.addMaskValidation({quint16(n), "A*"});
        for (int n = 0; n < tokens; ++n)
            writer.addTokenValidation({"T", 1, QByteArray::number(n)});
        EXPECT_TRUE(writer.save(path(name)));
        return path(name);
    };

    const int rows = 1000;  // and twice as many validations
    auto wizard = open(package("many.qvs", rows, rows, rows));
    settle();
    ASSERT_EQ(wizard->currentId(), 2);
    const QList<FirmwareInput*> firmware = wizard->firmwareInputs();
    ASSERT_EQ(firmware.size(), rows);
    EXPECT_EQ(wizard->form().firmwareInputContainerLayout->rowCount(), rows);
    for (int n = 0; n < rows; ++n) {
        // Labels count from 1 and the names from 0, so row 0 reads "1. - fw0". Comparing each
        // label catches a row that was numbered before its final place was known.
        ASSERT_EQ(firmware[n]->labelText(), QString("%1. - fw%2").arg(n + 1).arg(n));
        // The layout is checked as well as the list, because a row could be in the list while the
        // form shows another widget in its place or shows one twice.
        QLayoutItem* item = wizard->form().firmwareInputContainerLayout->itemAt(n, QFormLayout::FieldRole);
        ASSERT_NE(item, nullptr) << n;
        ASSERT_EQ(item->widget(), firmware[n]) << n;
    }
    EXPECT_FALSE(firmware.first()->upButton()->isEnabled());
    EXPECT_TRUE(firmware.first()->downButton()->isEnabled());
    EXPECT_FALSE(firmware.last()->downButton()->isEnabled());
    const QStringList shown = validations(*wizard);
    ASSERT_EQ(shown.size(), 2 * rows);
    // With 1000 masks before 1000 tokens, index 999 is the last mask, "M999:A*", and index 1999
    // the last token, "TT=999".
    EXPECT_EQ(shown[rows - 1], QString("M%1:A*").arg(rows - 1));
    EXPECT_EQ(shown.last(), QString("TT=%1").arg(rows - 1));
    EXPECT_EQ(wizard->form().validatorInputContainerLayout->count(), 2 * rows);
    wizard->next();
    settle();
    EXPECT_TRUE(wizard->validationInputs().last()->isVisible());

    // Another source leaves nothing of the rows in the layouts.
    chooseSource(*wizard, wizard->form().driveSeriesCustom);
    // A custom source has one firmware row and no validations. The layouts' counts show whether
    // removed rows left empty places behind, which the row lists alone would not tell.
    wizard->applyTemplate();
    settle();
    EXPECT_EQ(wizard->form().firmwareInputContainerLayout->rowCount(), 1);
    EXPECT_EQ(wizard->form().validatorInputContainerLayout->count(), 0);
    wizard.reset();

    // One row more than a page shows. The validation case splits this number between masks and
    // tokens: over / 2 and over - over / 2 add up to it for odd numbers too, so the limit must be
    // applied to both kinds together.
    const int over = Pkgwizard::kMaxRowsPerPage + 1;
    const struct {
        const char* name;
        int firmwares, masks, tokens;
        QString reason;
    } refused[] = {
        {"firmwares.qvs", over, 0, 0,
         QString("Too many firmwares (%1): the wizard shows at most %2").arg(over).arg(over - 1)},
        {"validations.qvs", 1, over / 2, over - over / 2,
         QString("Too many validations (%1): the wizard shows at most %2").arg(over).arg(over - 1)},
    };
    for (const auto& c : refused) {
        m_prompt.clear();
        const QString file = package(c.name, c.firmwares, c.masks, c.tokens);
        auto tooMany = open(file);
        settle();
        // Refused whole: back on page 1 with no row made, instead of showing the part that would
        // fit. The message names the number found and the limit.
        EXPECT_EQ(tooMany->currentId(), 1) << c.name;
        EXPECT_TRUE(tooMany->firmwareInputs().isEmpty()) << c.name;
        EXPECT_TRUE(tooMany->validationInputs().isEmpty()) << c.name;
        ASSERT_EQ(m_prompt.records().size(), 1) << c.name;
        EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical) << c.name;
        EXPECT_EQ(m_prompt.records()[0].title, "Couldn't load the file") << c.name;
        EXPECT_EQ(m_prompt.records()[0].text, QString("Couldn't load the file '%1'\r\n%2").arg(file, c.reason))
            << c.name;
    }
}

// Thousands of rows take seconds before the window shows: a progress
// window is up while they are made and laid out, until the wizard is shown,
// and gone once the event loop runs. A small package goes without.
TEST_F(WizardTest, ShowsProgressWhileManyRowsAreMade) {
    // Writes the given number of script-only firmwares and one mask, so the package has one row
    // more than its firmware count.
    const auto package = [this](const QString& name, int firmwares) {
        QvxFileWriter writer;
        for (int n = 0; n < firmwares; ++n)
            writer.addDataSegment(QString(), "s\n", QString("fw%1").arg(n), QString());
        writer.addMaskValidation({1, "A*"});
        EXPECT_TRUE(writer.save(path(name)));
        return path(name);
    };
    // The two cases lie on either side of the limit. many - 1 firmwares and one mask reach it and
    // show progress; many - 2 firmwares and one mask stay one row below and do not.
    const int many = Pkgwizard::kRowsShownInProgress;
    const struct {
        QString file;
        int rows;
        bool progress;
    } cases[] = {{package("many.qvs", many - 1), many, true}, {package("few.qvs", many - 2), many - 1, false}};
    for (const auto& c : cases) {
        // Made by hand and not with open(), because the signal and the event watch have to be
        // connected before the window shows, and open() shows it at once.
        Pkgwizard wizard(c.file);
        QStringList seen;  // what was up while the last firmware row was made
        // The message of each new firmware row serves as a probe into the middle of the loading.
        // Of c.rows rows one is the mask, and names count from 0, so the last firmware is
        // fw(c.rows - 2).
        QObject::connect(&wizard, &Pkgwizard::addMessage, [&](const QString& message) {
            if (message != QString("Pkgwizard: addFw: fw%1").arg(c.rows - 2))
                return;
            for (const QProgressDialog* dialog : wizard.findChildren<QProgressDialog*>()) {
                // Label and maximum are noted together, so the text and the range of the bar are
                // compared in one go.
                if (dialog->isVisible())
                    seen << QString("%1 of %2").arg(dialog->labelText()).arg(dialog->maximum());
            }
        });
        // Whether the progress window was still up as the wizard was shown.
        bool upAtShow = false;
        // The filter sees the Show event before the wizard handles it. The progress window must
        // still be up at that moment, so that there is no gap with neither window visible.
        EventWatch atShow(&wizard, QEvent::Show, [&] {
            for (const QProgressDialog* dialog : wizard.findChildren<QProgressDialog*>())
                upAtShow = upAtShow || dialog->isVisible();
        });
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        EXPECT_EQ(upAtShow, c.progress) << c.rows;
        settle();
        EXPECT_EQ(wizard.currentId(), 2) << c.rows;
        EXPECT_EQ(wizard.firmwareInputs().size(), c.rows - 1);
        // The list holds a single entry: one dialog was visible while the last row was made. Its
        // maximum is one step more than the number of rows.
        if (c.progress)
            EXPECT_EQ(seen, QStringList(QString("Loading %1 rows... of %2").arg(c.rows).arg(c.rows + 1)));
        else
            EXPECT_EQ(seen, QStringList());
        // Having no such child left means the dialog was deleted and not just hidden.
        EXPECT_TRUE(wizard.findChildren<QProgressDialog*>().isEmpty()) << c.rows;
    }
}

// Without a mouse: Tab goes through a page's controls as the page shows
// them, rows first, then on to the buttons below, left to right, and back to
// the first row; Tab leaves the description and types nothing; every button
// has a mnemonic of its own on its page, and Alt with it works the button.
TEST_F(WizardTest, TheKeyboardReachesEveryControlInLayoutOrder) {
    // Two firmwares, a mask and a token give each page two rows, enough to see that Tab goes from
    // one row to the next before it moves on.
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "abc"), "s\n", "fwA", QString()));
    ASSERT_TRUE(writer.addDataSegment(image("b.bin", "def"), "s\n", "fwB", QString()));
    writer.addMaskValidation({1, "A*"});
    writer.addTokenValidation({"K", 1, "9"});
    ASSERT_TRUE(writer.save(path("keys.qvs")));
    auto wizard = open(path("keys.qvs"));
    // Focus and mnemonics work in the active window, so the test has to wait until the wizard is
    // that window; without it focusWidget() may be null.
    QApplication::setActiveWindow(wizard.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    ASSERT_EQ(wizard->currentId(), 2);
    const Ui_Pkgwizard& ui = wizard->form();
    const auto button = [&](QWizard::WizardButton which) { return wizard->button(which); };

    // The part of the page (or the button) the focus is in, each part once
    // for as long as the focus stays in it, for one round of Tab.
    const auto tabRound = [&](const std::vector<std::pair<QWidget*, const char*>>& parts) {
        // Starts at whatever has the focus and presses Tab until the focus is back there. The
        // result lists the parts in the order they were entered.
        QStringList seen;
        QWidget* start = QApplication::focusWidget();
        // The bound ends the round when the focus never comes back to its start, for example when
        // a control traps Tab. The list then differs from the expected one and the test fails
        // instead of hanging.
        for (int i = 0; i < 200; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // A widget that belongs to none of the listed parts goes in under its object name, so
            // an unexpected stop shows up in the failure message.
            QString part = focus ? focus->objectName() : QString("nothing");
            for (const auto& [widget, name] : parts) {
                // A row counts as one part: the focus may sit on its edit, its browse button or
                // its script button, and all of these are found through isAncestorOf.
                if (focus != nullptr && (focus == widget || widget->isAncestorOf(focus))) {
                    part = name;
                    break;
                }
            }
            // Stops within the same part are folded into one entry. A part that is left and
            // entered again is listed twice, so a jumping order is seen.
            if (seen.isEmpty() || seen.back() != part)
                seen << part;
            QTest::keyClick(focus ? focus : wizard.get(), Qt::Key_Tab);
            if (QApplication::focusWidget() == start)
                break;
        }
        return seen;
    };
    const auto firmware = wizard->firmwareInputs();
    const auto checks = wizard->validationInputs();
    ASSERT_EQ(firmware.size(), 2);
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(tabRound({{firmware[0], "fwA"}, {firmware[1], "fwB"}, {ui.addFirmwareButton, "Add"},
                        {button(QWizard::NextButton), "Next"}, {button(QWizard::CancelButton), "Cancel"}}),
              QStringList({"fwA", "fwB", "Add", "Next", "Cancel"}));

    // Alt+N goes on (a mnemonic clicks its button as a click is shown, a
    // moment later); on the last page the rows come first, then what is
    // below them.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);
    // The page changes only after the button's short click animation, so the test waits up to two
    // seconds for it instead of checking right after the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentId() == 3; }, 2000));
    EXPECT_EQ(tabRound({{checks[0], "mask"}, {checks[1], "token"}, {ui.addMaskValidatorButton, "Add mask"},
                        {ui.addTokenValidatorButton, "Add token"}, {ui.descriptionTextEdit, "Description"},
                        {ui.chkRestart, "Restart"}, {button(QWizard::CustomButton1), "Export xml"},
                        {button(QWizard::BackButton), "Back"}, {button(QWizard::FinishButton), "Finish"},
                        {button(QWizard::CancelButton), "Cancel"}}),
              QStringList({"mask", "token", "Add mask", "Add token", "Description", "Restart", "Export xml", "Back",
                           "Finish", "Cancel"}));
    // The description is a text edit, where Tab would normally insert a tab character. The text
    // must stay "text" and the focus must move to the check box.
    ui.descriptionTextEdit->setFocus();
    QTest::keyClicks(ui.descriptionTextEdit, "text");
    QTest::keyClick(ui.descriptionTextEdit, Qt::Key_Tab);
    EXPECT_EQ(ui.descriptionTextEdit->toPlainText(), "text");
    EXPECT_EQ(QApplication::focusWidget(), ui.chkRestart);

    // Alt+R works the check box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.chkRestart->isChecked(); }, 2000));

    // One list per page, with the wizard's own buttons repeated on the pages that show them. Two
    // buttons may share a letter when they are never on the same page, so uniqueness is checked
    // list by list.
    const std::vector<std::vector<QAbstractButton*>> pages{
        {ui.driveSeriesFromTemplate, ui.driveSeriesCustom, ui.driveSeriesLoad, ui.driveSeriesImport,
         button(QWizard::NextButton), button(QWizard::CancelButton)},
        {ui.addFirmwareButton, button(QWizard::BackButton), button(QWizard::NextButton),
         button(QWizard::CancelButton)},
        {ui.addMaskValidatorButton, ui.addTokenValidatorButton, ui.chkRestart, button(QWizard::CustomButton1),
         button(QWizard::BackButton), button(QWizard::FinishButton), button(QWizard::CancelButton)},
    };
    for (const auto& buttons : pages) {
        QSet<QString> keys;
        for (const QAbstractButton* b : buttons) {
            // The mnemonic is taken from the "&" in the button's text and gives a sequence such as
            // "Alt+N"; a text without one gives an empty string, which the next check refuses.
            // With a letter used twice, Alt would just move between the two buttons.
            const QString key = QKeySequence::mnemonic(b->text()).toString();
            EXPECT_FALSE(key.isEmpty()) << b->text().toStdString();
            EXPECT_FALSE(keys.contains(key)) << b->text().toStdString();
            keys << key;
        }
    }
}

// The name stored in a package is input like any other. Its folders are cut off, with the
// backslash as separator too: "C:\firmware\..\..\evil.bin" leaves "evil.bin" and "../../up.bin"
// leaves "up.bin". The name ".." leaves nothing usable and falls back to "file.bin".
TEST_F(WizardTest, StoredNamesCannotLeaveThePrivateFolder) {
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "abc"), "s\n", "fw", "C:\\firmware\\..\\..\\evil.bin"));
    ASSERT_TRUE(writer.addDataSegment(image("b.bin", "def"), "s\n", "fw", "../../up.bin"));
    ASSERT_TRUE(writer.addDataSegment(image("c.bin", "ghi"), "s\n", "fw", ".."));
    ASSERT_TRUE(writer.save(path("evil.qvs")));
    auto wizard = open(path("evil.qvs"));
    const QString folder = Pkgwizard::temporaryFolder();
    EXPECT_EQ(wizard->temporaryFileNames(),
              QStringList({folder + "/evil.bin", folder + "/up.bin", folder + "/file.bin"}));
}

TEST_F(WizardTest, AnImageThatCannotBeExtractedFailsTheLoad) {
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "abc"), "s\n", "ok", "a.bin"));
    // 300 letters and ".bin" make 304 characters, more than the 255 bytes common file systems
    // allow for one name, so creating the file fails without any change to permissions.
    const QString tooLong = QString(300, QLatin1Char('n')) + ".bin";
    ASSERT_TRUE(writer.addDataSegment(image("b.bin", "def"), "s\n", "long", tooLong));
    ASSERT_TRUE(writer.save(path("long.qvs")));
    auto wizard = open(path("long.qvs"));
    settle();
    EXPECT_EQ(wizard->currentId(), 1);
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records()[0].title, "Couldn't load the file");
    EXPECT_EQ(m_prompt.records()[0].text,
              QString("Couldn't load the file '%1'\r\nCouldn't extract firmware to %2")
                  .arg(path("long.qvs"), Pkgwizard::temporaryFolder() + "/" + tooLong));
    // Here the rows exist although the load failed: extraction goes on after the rows' data was
    // read, unlike a package with too many rows, which is refused before a row is made.
    EXPECT_EQ(rowNames(*wizard), QStringList({"ok", "long"}));
}

// Which hint stands over the description depends on the content. The series kx807 gets the long
// one and solo the short one; a custom package gets the long one when it holds a 4,128,768-byte
// image with a script. The label has to follow when the user goes back and changes the source.
TEST_F(WizardTest, DescriptionHint) {
    auto wizard = open();
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("kx807");
    wizard->next();
    wizard->next();
    EXPECT_EQ(wizard->form().descriptionLabel->text(), kLongHint);
    EXPECT_TRUE(wizard->button(QWizard::CustomButton1)->isVisible());
    EXPECT_EQ(wizard->button(QWizard::CustomButton1)->text(), "E&xport xml");
    wizard->back();
    // The export button belongs to page 3 and must disappear on the way back, as the wizard's
    // custom buttons are shared by its pages.
    EXPECT_FALSE(wizard->button(QWizard::CustomButton1)->isVisible());
    wizard->back();
    wizard->form().driveTypeSelectionPage->setSelectedDriveSeries("solo");
    wizard->next();
    wizard->next();
    EXPECT_EQ(wizard->form().descriptionLabel->text(), "Description");

    wizard->back();
    wizard->back();
    chooseSource(*wizard, wizard->form().driveSeriesCustom);
    wizard->next();
    // The size is the same as for the version 30 package above whose load adds the normal mode
    // segment, so the size alone identifies this kind of image for a package without a series.
    wizard->firmwareInputs()[0]->setFilename(image("big.bin", QByteArray(4128768, 'x')));
    wizard->firmwareInputs()[0]->setScript("load\n");
    wizard->next();
    EXPECT_EQ(wizard->form().descriptionLabel->text(), kLongHint);
}

// Adds a wizard that stands on page 3 and is ready to save, so each test changes just the one
// thing that should make Finish refuse or succeed.
class FinishTest : public WizardTest {
protected:
    // A custom package on page 3 with one firmware row and one mask row.
    std::unique_ptr<Pkgwizard> onPage3(const QString& imagePath, const QString& mask = "A*") {
        auto wizard = open();
        chooseSource(*wizard, wizard->form().driveSeriesCustom);
        wizard->next();
        wizard->firmwareInputs()[0]->setFilename(imagePath);
        wizard->firmwareInputs()[0]->setScript("load\n");
        wizard->next();
        wizard->addMaskValidator(5, mask);
        // Messages of the way to page 3 are dropped, so records()[0] is the first thing that
        // Finish or the export says.
        m_prompt.clear();
        return wizard;
    }
};

// The mask is checked before the save dialog: one record, the message itself. The wizard must stay
// open on page 3, where the field can be filled in.
TEST_F(FinishTest, RefusesAnEmptyMask) {
    auto wizard = onPage3(image("a.bin", "abc"), "");
    wizard->accept();
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records()[0].title, "Warning");
    EXPECT_EQ(m_prompt.records()[0].text, "A mask field can not be empty.");
    EXPECT_EQ(wizard->currentId(), 3);
    EXPECT_TRUE(wizard->isVisible());
}

// A character Latin-1 cannot hold is named, and neither Finish nor the
// export writes anything, instead of storing '?'.
TEST_F(FinishTest, RefusesACharacterAPackageCannotHold) {
    // Omega (U+03A9) and the euro sign (U+20AC) lie above U+00FF, the last Latin-1 character. The
    // message names the character, its code and the place it was found, and tells mask and token
    // apart.
    const struct {
        bool mask;
        const char* typed;  // UTF-8
        const char* said;
    } cases[] = {
        {true, "\xCE\xA9*",
         "The mask of parameter 5 holds the character \"\xCE\xA9\" (U+03A9), which a package cannot store (Latin-1 "
         "characters only).\nReplace that character in the mask."},
        {false, "5 \xE2\x82\xAC",
         "The token \"T\" holds the character \"\xE2\x82\xAC\" (U+20AC) in its value, which a package cannot store "
         "(Latin-1 characters only).\nReplace that character in the token."},
    };
    for (const auto& c : cases) {
        auto wizard = onPage3(image("a.bin", "abc"));
        QLineEdit* edit = nullptr;
        if (c.mask) {
            edit = static_cast<MaskValidationInput*>(wizard->validationInputs()[0])->maskEdit();
        } else {
            // onPage3 has already added a mask row, so the new token row is the second validation.
            wizard->addTokenValidator("T", "");
            edit = static_cast<TokenValidationInput*>(wizard->validationInputs()[1])->valueEdit();
        }
        // Typing replaces the selected text. The text goes in through the edit and not through a
        // setter, since a row treats what was typed differently from what was stored.
        edit->selectAll();
        typeText(edit, QString::fromUtf8(c.typed));
        // Both ways out are tried on the same wizard, which also shows that the refused Finish
        // left it usable. One record per try means that no file dialog was opened.
        for (const bool finish : {true, false}) {
            m_prompt.clear();
            finish ? wizard->accept() : wizard->exportToXml();
            ASSERT_EQ(m_prompt.records().size(), 1) << c.typed;
            EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical);
            EXPECT_EQ(m_prompt.records()[0].title, "Character not supported");
            EXPECT_EQ(m_prompt.records()[0].text, QString::fromUtf8(c.said));
            EXPECT_TRUE(wizard->isVisible());
        }
    }
}

// A missing and an empty image are refused alike with the path in the message. The check comes
// after the save dialog, so the answer is queued and the message is the second record.
TEST_F(FinishTest, RefusesAnUnreadableOrEmptyImage) {
    for (const QString& imagePath : {path("missing.bin"), image("empty.bin", "")}) {
        auto wizard = onPage3(imagePath);
        m_prompt.answer(path("out.qvs"));
        wizard->accept();
        ASSERT_EQ(m_prompt.records().size(), 2) << imagePath.toStdString();
        EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Critical);
        EXPECT_EQ(m_prompt.records()[1].title, "Firmware couldn't be loaded");
        EXPECT_EQ(m_prompt.records()[1].text,
                  QString("One of the selected firmware files could not be loaded:\n%1\nPlease make sure that the file "
                          "is readable and contains correct data.")
                      .arg(imagePath));
        // The name was chosen, but nothing may be created there: the images are read before the
        // target is touched or the unfinished save is dropped.
        EXPECT_FALSE(QFile::exists(path("out.qvs")));
        EXPECT_TRUE(wizard->isVisible());
    }
}

// A row without a file goes in with its script alone, unless its script
// loads an image: that row would erase what it loads into and load nothing,
// so Finish names it and saves nothing.
TEST_F(FinishTest, RefusesARowWithoutFileWhoseScriptLoads) {
    // "load" counts when it is a command of its own: as first word of a line, also after blanks or
    // a tab. It does not count within a comment, as text after ECHO, behind a semicolon, or as the
    // start of a longer word such as "loader".
    const struct {
        const char* script;
        bool refused;
    } cases[] = {
        {"load\n", true},
        {"dtm moc flash_block_erase 2\r\n  load moc 0x4000\r\n", true},
        {"dtm erase_flash\n\tload 0x8000 ; the image\n#### WAIT 2000\n", true},
        {"dtm write_ee 0x0040 1\n", false},
        {"# load the table\n#### ECHO load\ndtm read_ee 0x10 REG1 ; load later\nloader\n", false},
    };
    for (const auto& c : cases) {
        auto wizard = onPage3(image("a.bin", "abc"));
        // The new row stands below the complete row from onPage3, so the message has to call it
        // row 2. It gets a script but no file.
        wizard->addFirmware("Table")->setScript(c.script);
        // The accepted cases write out.qvs, and the refused ones check that it does not exist, so
        // a file from the case before must not remain.
        QFile::remove(path("out.qvs"));
        if (!c.refused)
            m_prompt.answer(path("out.qvs"));  // else a save dialog would be cancelled
        wizard->accept();
        ASSERT_FALSE(m_prompt.records().isEmpty()) << c.script;
        if (!c.refused) {
            EXPECT_EQ(m_prompt.records().last().text, "File saved!") << c.script;
            // Read back from disk: the row without an image is stored as a segment with its script
            // unchanged and no data, beside the complete first row.
            QvxFile saved;
            ASSERT_TRUE(saved.load(path("out.qvs"))) << c.script;
            ASSERT_EQ(saved.segments().size(), 2) << c.script;
            EXPECT_EQ(saved.segments()[1].script, c.script);
            EXPECT_TRUE(saved.segments()[1].data.isEmpty()) << c.script;
            continue;
        }
        ASSERT_EQ(m_prompt.records().size(), 1) << c.script;  // before the save dialog
        EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Critical) << c.script;
        EXPECT_EQ(m_prompt.records()[0].title, "Firmware file missing") << c.script;
        EXPECT_EQ(m_prompt.records()[0].text,
                  "The firmware \"Table\" (row 2) has no file, but its script loads one.\nChoose its file, or remove "
                  "the row when this firmware is not updated.")
            << c.script;
        EXPECT_FALSE(QFile::exists(path("out.qvs"))) << c.script;
        EXPECT_EQ(wizard->currentId(), 3) << c.script;
        EXPECT_TRUE(wizard->isVisible()) << c.script;
    }
}

// Cancelling is no error: the dialog is the one record, no message follows, and the wizard stays
// open with its content. The dialog starts at the path of the last save, which comes from the
// settings because this content was not loaded from a package.
TEST_F(FinishTest, ACancelledSaveDialogStays) {
    TesselQSettings().setText(TesselQSettings::kSavePath, "/saved/before.qvs");
    auto wizard = onPage3(image("a.bin", "abc"));
    m_prompt.cancel();
    wizard->accept();
    ASSERT_EQ(m_prompt.records().size(), 1);
    EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::SaveFile);
    EXPECT_EQ(m_prompt.records()[0].title, "Save file as");
    EXPECT_EQ(m_prompt.records()[0].start, "/saved/before.qvs");
    EXPECT_EQ(m_prompt.records()[0].filter, "QVS files (*.qvs)");
    EXPECT_TRUE(wizard->isVisible());
}

// A name typed without suffix is saved as .qvs, where the load filter
// finds it; a name with a suffix is kept as typed.
TEST_F(FinishTest, AddsTheQvsSuffixToANameWithout) {
    // Letter case does not matter for the known suffix: "pkg4.QVS" stays as it is and does not
    // become "pkg4.QVS.qvs". A foreign suffix such as ".bin" is respected as the user's choice.
    const struct {
        const char* typed;
        const char* saved;
    } cases[] = {{"pkg1", "pkg1.qvs"}, {"pkg2.qvs", "pkg2.qvs"}, {"pkg3.bin", "pkg3.bin"}, {"pkg4.QVS", "pkg4.QVS"}};
    for (const auto& c : cases) {
        auto wizard = onPage3(image("a.bin", "abc"));
        m_prompt.answer(path(c.typed));
        wizard->accept();
        ASSERT_EQ(m_prompt.records().size(), 2) << c.typed;
        // The dialog is told the default suffix as well, so a dialog that can complete the name
        // asks about an existing "pkg1.qvs" and not about "pkg1".
        EXPECT_EQ(m_prompt.records()[0].suffix, "qvs") << c.typed;
        EXPECT_EQ(m_prompt.records()[1].text, "File saved!") << c.typed;
        EXPECT_TRUE(QvxFile().load(path(c.saved))) << c.typed;
        // The completed name is what the settings remember, so the next save dialog starts at the
        // file that exists.
        EXPECT_EQ(TesselQSettings().text(TesselQSettings::kSavePath), path(c.saved)) << c.typed;
        // For a name that was completed, the name as typed must not exist beside it.
        if (QString(c.typed) != c.saved) {
            EXPECT_FALSE(QFile::exists(path(c.typed))) << c.typed;
        }
    }
}

TEST_F(FinishTest, ReportsATargetThatCannotBeWritten) {
    auto wizard = onPage3(image("a.bin", "abc"));
    // A folder as target cannot be replaced by a file. It has to be refused with a reason and
    // still be a folder afterwards.
    m_prompt.answer(m_dir.path());
    wizard->accept();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records()[1].title, "Couldn't save QVS file");
    const QString unsaved =
        "A problem occured while trying to save the QVS file.\nPlease make sure that the save location is valid "
        "and writable.\n";
    EXPECT_TRUE(m_prompt.records()[1].text.startsWith(unsaved + m_dir.path()))
        << m_prompt.records()[1].text.toStdString();
    EXPECT_TRUE(m_prompt.records()[1].text.endsWith(" is no regular file and is left as it is: save under another name."))
        << m_prompt.records()[1].text.toStdString();
    EXPECT_TRUE(QFileInfo(m_dir.path()).isDir());
    EXPECT_TRUE(wizard->isVisible());

    // A file the user may write whose save fails all the same: the line
    // says so, not that the place is not writable.
    ASSERT_TRUE(writeFile(path("kept.qvs"), "old"));
    {
        // The rename is the last step of an atomic save: the new content is already written to a
        // temporary. Failing just there shows that the old file survives to the end and that the
        // text of EIO, "Input/output error", reaches the user.
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Rename, 1, EIO);
        // The failing file system is in force until the inner scope ends, so the checks and the
        // later save work on the real one.
        platform::ScopedFileSystem scope(failing);
        m_prompt.answer(path("kept.qvs"));
        wizard->accept();
    }
    EXPECT_EQ(m_prompt.records().last().kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records().last().text,
              unsaved + path("kept.qvs") + " cannot be saved (Input/output error): save under another name, or "
                                            "check that you may write its folder " + m_dir.path() + ".");
    EXPECT_EQ(readFile(path("kept.qvs")), "old");

    // The package format uses this text as a marker, so a description that contains it is refused.
    // The reason replaces the general text about the save location, and no file is created.
    wizard->form().descriptionTextEdit->setPlainText("KX-807 Encrypted data after this point -> 06.84");
    m_prompt.answer(path("marker.qvs"));
    wizard->accept();
    EXPECT_EQ(m_prompt.records().last().kind, Prompt::Kind::Critical);
    EXPECT_EQ(m_prompt.records().last().title, "Couldn't save QVS file");
    EXPECT_EQ(m_prompt.records().last().text,
              "The description must not contain the text \"Encrypted data after this point ->\".");
    EXPECT_FALSE(QFile::exists(path("marker.qvs")));
}

// A package only opened and saved comes back as it was: parameter numbers
// above the usual range stay (and are said to lie outside it), the
// description keeps its CR LF and non-breaking spaces unless edited.
TEST_F(FinishTest, APackageOnlyOpenedAndSavedKeepsWhatItHolds) {
    // The literal is split after \xA0 because a hex escape takes all hex digits that follow;
    // joined, it would swallow the digits of "06.84". The bytes C2 A0 are a non-breaking space in
    // UTF-8, which a text edit gives back as a plain space.
    const QByteArray description = "KX-807\xC2\xA0" "06.84\r\nsecond line\r\n";
    QvxFileWriter writer;
    writer.setDescription(description);
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "abc"), "load\n", "fw", "a.bin"));
    // 65535 is the largest number a 16-bit parameter field can hold, and 30000 lies between it and
    // the input box's upper end of 20000. 7 is an ordinary number for comparison.
    for (const MaskValidation& mask : {MaskValidation{30000, "A"}, MaskValidation{65535, "B"}, MaskValidation{7, "C"}})
        writer.addMaskValidation(mask);
    ASSERT_TRUE(writer.save(path("held.qvs")));

    auto wizard = open(path("held.qvs"));
    wizard->next();
    ASSERT_EQ(wizard->currentId(), 3);
    EXPECT_EQ(validations(*wizard), QStringList({"M30000:A", "M65535:B", "M7:C"}));
    QStringList notes;
    // The two numbers above the range carry the note, the ordinary one does not. The user learns
    // about them, while the stored numbers are neither clamped nor dropped.
    for (const ValidationInput* row : wizard->validationInputs())
        notes << (static_cast<const MaskValidationInput*>(row)->outsideRangeNote()->isVisible() ? "said" : "-");
    EXPECT_EQ(notes, QStringList({"said", "said", "-"}));

    m_prompt.answer(path("saved.qvs"));
    wizard->accept();
    ASSERT_EQ(m_prompt.records().last().text, "File saved!");
    QvxFile saved;
    ASSERT_TRUE(saved.load(path("saved.qvs")));
    QList<int> numbers;
    for (const MaskValidation& mask : saved.maskValidations())
        numbers << mask.paramNumber;
    EXPECT_EQ(numbers, QList<int>({30000, 65535, 7}));
    EXPECT_EQ(saved.description(), description);

    // Edited, the description is saved as the editor gives it.
    auto edited = open(path("held.qvs"));
    // Ctrl+End puts the cursor behind the last line break, so the typed "x" forms a line of its
    // own. This is a real edit by keyboard, the thing that ends the keeping of the stored bytes.
    edited->next();
    QTest::keyClick(edited->form().descriptionTextEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(edited->form().descriptionTextEdit, "x");
    m_prompt.answer(path("edited.qvs"));
    edited->accept();
    ASSERT_TRUE(saved.load(path("edited.qvs")));
    // After the edit the text comes from the editor: CR LF has become LF and the non-breaking
    // space a plain one. Without an edit these differences must not reach the package.
    EXPECT_EQ(saved.description(), "KX-807 06.84\nsecond line\nx");
}

// Every byte of a row nobody edited comes back: a NUL byte does not end a
// mask, token, name or script, a name that is no UTF-8 is not replaced, and
// OK in the script editor without an edit changes nothing.
TEST_F(FinishTest, RowsNobodyEditedKeepTheirStoredBytes) {
    // The lengths are given because a QByteArray made from a plain literal ends at the first NUL.
    // Here 5 bytes for "load\n", 9 for the ECHO line with its NUL and 6 for "ABORT\n" make 20.
    const QByteArray nulScript("load\nECHO a\0b\nABORT\n", 20);
    const QByteArray leadingNul("\0load\r\nECHO \xA0\rx\n", 16);
    const QByteArray name("fw\0two", 6);
    const QByteArray original("a\0b.bin", 7);
    // Written in hex throughout: after \x00 a plain "B" would be read as another hex digit of the
    // same escape. The bytes are "A*", NUL and "B".
    const QByteArray mask("\x41\x2a\x00\x42", 4);
    const QByteArray tokenName("T\0U", 3);
    const QByteArray tokenValue("\x76\x00\x77", 3);
    // The second segment has no image, a script that begins with a NUL, and a name whose first
    // bytes FF FE are not UTF-8. The token's kind is 3, a value the other tests do not use, to
    // show that it is kept as well.
    const QByteArray content = Content()
                                   .i32(2)
                                   .str("image")
                                   .str(nulScript)
                                   .str(name)
                                   .str(original)
                                   .str("")
                                   .str(leadingNul)
                                   .str("\xFF\xFEname")
                                   .str("")
                                   .i32(2)
                                   .u32(1)
                                   .u16(9)
                                   .str(mask)
                                   .u32(2)
                                   .str(tokenName)
                                   .u32(3)
                                   .str(tokenValue)
                                   .str("")
                                   .bytes();
    auto wizard = open(image("nul.qvs", packageFile("32", content)));
    ASSERT_EQ(wizard->firmwareInputs().size(), 2);
    for (FirmwareInput* row : wizard->firmwareInputs()) {
        // The handler must be in place before the click, since the click opens a modal dialog and
        // returns only after it closes. It presses OK without touching the text, so the editor's
        // own conversion of line ends and NUL bytes must not come back as a change.
        onModal([](QWidget* modal) {
            auto* editor = qobject_cast<QvxScriptEditorDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            editor->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        row->scriptButton()->click();
    }
    wizard->next();
    m_prompt.answer(path("saved.qvs"));
    wizard->accept();
    ASSERT_EQ(m_prompt.records().last().text, "File saved!");

    QvxFile saved;
    ASSERT_TRUE(saved.load(path("saved.qvs"))) << saved.errorString().toStdString();
    ASSERT_EQ(saved.segments().size(), 2);
    EXPECT_EQ(saved.segments()[0].script, nulScript);
    EXPECT_EQ(saved.segments()[0].name, name);
    EXPECT_EQ(saved.segments()[0].originalFileName, original);
    EXPECT_EQ(saved.segments()[0].data, "image");
    EXPECT_EQ(saved.segments()[1].script, leadingNul);
    // Shown as text these bytes would turn into replacement characters; getting them back proves
    // that the row saved what it was loaded with and not what its label shows.
    EXPECT_EQ(saved.segments()[1].name, "\xFF\xFEname");
    ASSERT_EQ(saved.maskValidations().size(), 1);
    EXPECT_EQ(saved.maskValidations()[0].paramNumber, 9);
    EXPECT_EQ(saved.maskValidations()[0].mask, mask);
    ASSERT_EQ(saved.tokenValidations().size(), 1);
    EXPECT_EQ(saved.tokenValidations()[0].tokenName, tokenName);
    EXPECT_EQ(saved.tokenValidations()[0].kind, 3u);
    EXPECT_EQ(saved.tokenValidations()[0].value, tokenValue);

    // Edited, a field is saved as typed; the fields beside it keep theirs.
    auto edited = open(path("nul.qvs"));
    edited->next();
    // The mask row is first and the token row second, whichever edits were made before, so index 1
    // is the token.
    auto* token = static_cast<TokenValidationInput*>(edited->validationInputs()[1]);
    token->valueEdit()->selectAll();
    QTest::keyClicks(token->valueEdit(), "new");
    m_prompt.answer(path("edited.qvs"));
    edited->accept();
    ASSERT_TRUE(saved.load(path("edited.qvs")));
    // Keeping is decided field by field: the value was typed over, while the name in the same row
    // still has its NUL byte.
    EXPECT_EQ(saved.tokenValidations()[0].tokenName, tokenName);
    EXPECT_EQ(saved.tokenValidations()[0].value, "new");
    EXPECT_EQ(saved.maskValidations()[0].mask, mask);
}

// Two wizards on one package: the second save over it says the file
// changed and asks, instead of dropping the first one's save.
TEST_F(FinishTest, ASaveOverAPackageChangedSinceItOpenedAsks) {
    // Both wizards open the package before either saves, so each starts from the same state of the
    // file.
    const QString package = writePackage("shared.qvs", {{image("a.bin", "abc"), "load\n"}});
    auto first = open(package);
    auto second = open(package);
    first->next();
    second->next();
    // Replaces the mask by keyboard, so that each wizard holds a text of its own and the file
    // shows whose save came last.
    const auto setMask = [](Pkgwizard& wizard, const char* text) {
        QLineEdit* edit = static_cast<MaskValidationInput*>(wizard.validationInputs()[0])->maskEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    // Reads the file afresh at each call. value(0) gives an empty mask for a package without one,
    // so a bad save fails the comparison instead of reading past the list.
    const auto savedMask = [&] {
        QvxFile saved;
        EXPECT_TRUE(saved.load(package));
        return saved.maskValidations().value(0).mask;
    };
    setMask(*first, "FIRST");
    setMask(*second, "SECOND");

    // The first saves twice over its own file: nothing to ask.
    first->form().chkRestart->setChecked(true);
    // The restart box keeps the wizard open and sends it to page 1 after a save; two steps forward
    // reach page 3 again. In the second round the file has changed since it was opened, but by
    // this wizard's own save, which must not raise the question.
    for (int n = 0; n < 2; ++n) {
        m_prompt.clear();
        m_prompt.answer(package);
        first->accept();
        EXPECT_EQ(m_prompt.count(Prompt::Kind::Question), 0);
        EXPECT_EQ(m_prompt.records().last().text, "File saved!");
        first->next();
        first->next();
    }
    EXPECT_EQ(savedMask(), "FIRST");

    // The second is asked; No saves nothing, Yes replaces.
    const QString said = QString("The file '%1' has changed since the wizard opened it: another wizard or program "
                                 "saved it meanwhile.\nSaving replaces it, and what was saved there since is "
                                 "lost.\nReplace it anyway?")
                             .arg(package);
    for (const bool yes : {false, true}) {
        m_prompt.clear();
        // Answers are used in order: first the file name for the save dialog, then yes or no for
        // the question. The name is the shared package, so the wizard has to compare the file with
        // what it opened.
        m_prompt.answer(package);
        m_prompt.answer(yes);
        second->accept();
        ASSERT_GE(m_prompt.records().size(), 2);
        EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Question);
        EXPECT_EQ(m_prompt.records()[1].title, "File changed");
        EXPECT_EQ(m_prompt.records()[1].text, said);
        // After No the first wizard's mask is still in the file; after Yes the second one's has
        // replaced it. No comes first, which also shows that a refusal is not remembered as
        // consent.
        EXPECT_EQ(savedMask(), yes ? "SECOND" : "FIRST");
        // After No the question itself is the last record: nothing was saved and nothing more is
        // said.
        EXPECT_EQ(m_prompt.records().last().text, yes ? "File saved!" : said);
    }

    // Saved elsewhere, nothing is asked.
    auto third = open(package);
    // Opened after the last save, this wizard has no change to notice. It writes to a new name,
    // where there is nothing to lose and so nothing to ask.
    third->next();
    m_prompt.clear();
    m_prompt.answer(path("elsewhere.qvs"));
    third->accept();
    EXPECT_EQ(m_prompt.count(Prompt::Kind::Question), 0);
    EXPECT_EQ(m_prompt.records().last().text, "File saved!");
}

TEST_F(FinishTest, SavesAndClosesOrRestarts) {
    auto wizard = onPage3(image("a.bin", "abc"));
    // A row with neither file nor script. It has nothing to store, so Finish leaves it out without
    // a message, but it stays on the page for further work.
    wizard->addFirmware("no script");
    wizard->form().chkRestart->setChecked(true);
    m_prompt.answer(path("out.qvs"));
    wizard->accept();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Information);
    EXPECT_EQ(m_prompt.records()[1].title, "Pkgwizard");
    EXPECT_EQ(m_prompt.records()[1].text, "File saved!");
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kSavePath), path("out.qvs"));
    EXPECT_TRUE(wizard->isVisible());
    // The restart box decides what follows a save: checked, the wizard stays open at page 1;
    // unchecked, it closes with Accepted, as the second save shows.
    EXPECT_EQ(wizard->currentId(), 1);
    QvxFile saved;
    ASSERT_TRUE(saved.load(path("out.qvs")));
    // One segment was saved out of two rows.
    ASSERT_EQ(saved.segments().size(), 1);  // the row without script is left out

    wizard->next();
    EXPECT_EQ(wizard->firmwareInputs().size(), 2);  // the content stays
    wizard->next();
    wizard->form().chkRestart->setChecked(false);
    m_prompt.answer(path("out2.qvs"));
    wizard->accept();
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);

    // After a load the save dialog starts at the loaded file.
    auto loaded = open(path("out.qvs"));
    loaded->next();
    m_prompt.cancel();
    loaded->accept();
    // The stored save path is out2.qvs from the second save, so a dialog that starts at out.qvs
    // shows that the loaded file has priority over the settings.
    EXPECT_EQ(m_prompt.records().last().start, path("out.qvs"));
}

// Adds the way out to XML and back: one helper exports and parses the result, one imports a file
// into a new wizard, and one generates files with a chosen number of rows.
class XmlTest : public WizardTest {
protected:
    // Queues the file name, exports, and returns the root element of what was written. The parsed
    // tree is kept in m_document, and the next export is parsed into the same member. If nothing
    // was written the element is null, so the checks on it fail.
    QDomElement exported(Pkgwizard& wizard, const QString& name = "export.xml") {
        m_prompt.answer(path(name));
        wizard.exportToXml();
        m_document.setContent(readFile(path(name)));
        return m_document.documentElement();
    }
    // Imports the file in a new wizard and lets a possible return to page 1 finish, so the caller
    // can read the page number at once: 2 for success, 1 for a refusal.
    std::unique_ptr<Pkgwizard> imported(const QString& file) {
        auto wizard = open();
        chooseSource(*wizard, wizard->form().driveSeriesImport, file);
        wizard->next();
        settle();
        return wizard;
    }
    // Generates a well-formed file whose rows are all alike, as only their number matters. Calls
    // pass numbers just above the limit of a page.
    static QByteArray manyRowsXml(int firmwares, int masks, int tokens) {
        QByteArray xml = "<Data><Validation><Masks>";
        for (int n = 0; n < masks; ++n)
            xml += "<Mask id=\"1\">A</Mask>";
        xml += "</Masks><Tokens>";
        for (int n = 0; n < tokens; ++n)
            xml += "<Token tokenName=\"T\">1</Token>";
        xml += "</Tokens></Validation><Firmwares>";
        for (int n = 0; n < firmwares; ++n)
            xml += "<Firmware firmwareName=\"fw\"/>";
        return xml + "</Firmwares></Data>";
    }
    QDomDocument m_document;
};

TEST_F(XmlTest, ExportsTheRows) {
    auto wizard = open();
    chooseSource(*wizard, wizard->form().driveSeriesCustom);
    wizard->next();
    // Takes away the row a custom package starts with, so the first export has no content. Even
    // then the file must have its Masks, Tokens and Firmwares elements, empty but present.
    wizard->removeFirmware(wizard->firmwareInputs()[0]);
    settle();
    QDomElement data = exported(*wizard, "empty.xml");
    EXPECT_EQ(data.tagName(), "Data");
    EXPECT_TRUE(data.firstChildElement("Validation").firstChildElement("Masks").firstChild().isNull());
    EXPECT_TRUE(data.firstChildElement("Validation").firstChildElement("Tokens").firstChild().isNull());
    EXPECT_FALSE(data.firstChildElement("Firmwares").isNull());
    EXPECT_TRUE(data.firstChildElement("Firmwares").firstChild().isNull());
    // The first export has no remembered folder and starts at the default ".", after which the
    // chosen path is stored.
    EXPECT_EQ(m_prompt.records()[0].title, "Export");
    EXPECT_EQ(m_prompt.records()[0].start, ".");
    EXPECT_EQ(m_prompt.records()[0].filter, "XML files (*.xml)");
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kExportPath), path("empty.xml"));
    // The check on the raw bytes fixes the layout: one tab for each level, which parsing alone
    // would not show.
    EXPECT_TRUE(readFile(path("empty.xml")).contains("\n\t<Validation>"));

    wizard->addTokenValidator("T<1>", "v&");
    // 70000 is above the box's range and is held at 20000, which is the number the export writes.
    // The token before it has "<", ">" and "&" in its texts, which must be escaped in the file and
    // come back as typed.
    wizard->addMaskValidator(70000, "A*");
    FirmwareInput* lines = wizard->addFirmware("lines");
    lines->setScript("a\r\nb\r\nc\r\n");
    lines->setFilename("/images/a.bin");
    // A row without script is exported with an empty Script element and has to come back with an
    // empty script, not with one empty line.
    wizard->addFirmware("empty");
    data = exported(*wizard);
    const QDomElement mask = data.firstChildElement("Validation").firstChildElement("Masks").firstChildElement();
    EXPECT_EQ(mask.attribute("id"), "20000");
    EXPECT_EQ(mask.text(), "A*");
    const QDomElement token = data.firstChildElement("Validation").firstChildElement("Tokens").firstChildElement();
    EXPECT_EQ(token.attribute("tokenName"), "T<1>");
    EXPECT_EQ(token.text(), "v&");
    const QDomElement first = data.firstChildElement("Firmwares").firstChildElement("Firmware");
    EXPECT_EQ(first.attribute("firmwareName"), "lines");
    EXPECT_EQ(first.firstChildElement("FilePath").text(), "/images/a.bin");
    QStringList texts;
    for (QDomElement line = first.firstChildElement("Script").firstChildElement("Line"); !line.isNull();
         line = line.nextSiblingElement("Line"))
        texts << line.text();
    // "a\r\nb\r\nc\r\n" is cut at its line ends into four parts, the last one empty. That empty
    // Line stands for the final line end; without it the script would come back without its last
    // CR LF.
    EXPECT_EQ(texts, QStringList({"a", "b", "c", ""}));
    const QDomElement second = first.nextSiblingElement("Firmware");
    EXPECT_TRUE(second.firstChildElement("Script").firstChild().isNull());

    // Round trip: masks first, the script joined by CR LF, an empty script stays empty.
    auto back = imported(path("export.xml"));
    // The token was added first and the mask second, but a re-import lists the masks first. The
    // number is the 20000 that was exported.
    EXPECT_EQ(validations(*back), QStringList({"M20000:A*", "TT<1>=v&"}));
    ASSERT_EQ(rowNames(*back), QStringList({"lines", "empty"}));
    EXPECT_EQ(back->firmwareInputs()[0]->script(), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(back->firmwareInputs()[0]->filename(), "/images/a.bin");
    EXPECT_TRUE(back->firmwareInputs()[1]->script().isEmpty());
    EXPECT_EQ(back->firmwareInputs()[1]->scriptButton()->text(), "Add script...");
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kImportPath), path("export.xml"));
    EXPECT_EQ(TesselQSettings().text(TesselQSettings::kTemplateType), "import");
}

// A name typed without suffix is exported as .xml, where the import's
// filter finds it; a name with a suffix is kept as typed.
TEST_F(XmlTest, AddsTheXmlSuffixToANameWithout) {
    auto wizard = open();
    const struct {
        const char* typed;
        const char* saved;
    } cases[] = {{"kx404", "kx404.xml"}, {"kx405.xml", "kx405.xml"}, {"kx406.txt", "kx406.txt"},
                 {"kx407.XML", "kx407.XML"}};
    for (const auto& c : cases) {
        m_prompt.clear();
        m_prompt.answer(path(c.typed));
        wizard->exportToXml();
        ASSERT_EQ(m_prompt.records().size(), 1) << c.typed;
        EXPECT_EQ(m_prompt.records()[0].suffix, "xml") << c.typed;
        EXPECT_TRUE(readFile(path(c.saved)).contains("<Data>")) << c.typed;
        // The name with its suffix is remembered, not the one typed, so the next export dialog
        // starts at the file that was written.
        EXPECT_EQ(TesselQSettings().text(TesselQSettings::kExportPath), path(c.saved)) << c.typed;
        if (QString(c.typed) != c.saved) {
            EXPECT_FALSE(QFile::exists(path(c.typed))) << c.typed;
        }
    }

    // Typed into the file dialog itself.
    TesselQSettings().setText(TesselQSettings::kExportPath, m_dir.path());
    // A real Qt dialog takes the place of the scripted prompt for this part. setPrompt returns the
    // prompt that was in use, which is put back after the export so that m_prompt answers again.
    qtsupport::QtPrompt dialogs;
    Prompt* const scripted = qtsupport::setPrompt(&dialogs);
    // Registered before the export, since the export blocks in the modal dialog until this handler
    // has typed a name and pressed Return.
    onModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->clear();
        QTest::keyClicks(name, "typed");
        QTest::keyClick(name, Qt::Key_Return);
    });
    wizard->exportToXml();
    qtsupport::setPrompt(scripted);
    EXPECT_TRUE(readFile(path("typed.xml")).contains("<Data>"));
    // The bare name must not exist beside typed.xml: the suffix was added before the file was
    // made.
    EXPECT_FALSE(QFile::exists(path("typed")));
}

// The images of an opened package live in the private folder until the
// wizard closes: the export writes its own copies beside the XML, never
// over another file, so the XML still imports afterwards.
TEST_F(XmlTest, AnOpenedPackageExportsItsImagesBesideTheXml) {
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "AAA"), "load\n", "first", "C:\\fw\\a.bin"));
    // No name is given for this image, and still its copy comes out as b.bin in the checks below,
    // after the file it was read from.
    ASSERT_TRUE(writer.addDataSegment(image("b.bin", "BBBB"), "load\n", "second", ""));
    ASSERT_TRUE(writer.addDataSegment(QString(), "dtm write_ee 0x0040 1\n", "script only", ""));
    ASSERT_TRUE(writer.save(path("opened.qvs")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("out"));
    // A foreign file already sits at the name the first image would take, so the export has to
    // find another name for its copy.
    EXPECT_TRUE(writeFile(path("out/a.bin"), "someone else's"));

    auto wizard = open(path("opened.qvs"));
    wizard->next();
    const QString chosen = image("chosen.bin", "CHOSEN");
    FirmwareInput* own = wizard->addFirmware("chosen");
    own->setFilename(chosen);
    own->setScript("load\n");
    const QDomElement data = exported(*wizard, "out/export.xml");
    QStringList paths;
    for (QDomElement fw = data.firstChildElement("Firmwares").firstChildElement("Firmware"); !fw.isNull();
         fw = fw.nextSiblingElement("Firmware"))
        paths << fw.firstChildElement("FilePath").text();
    // Four rows, four cases: "a.bin" is taken by other content, so the copy becomes "a.bin(1)";
    // "b.bin" is free; the row with a script alone has an empty path; the file the user chose is
    // named where it lies and not copied.
    EXPECT_EQ(paths, QStringList({path("out/a.bin(1)"), path("out/b.bin"), "", chosen}));
    EXPECT_EQ(readFile(path("out/a.bin")), "someone else's");
    EXPECT_EQ(readFile(path("out/a.bin(1)")), "AAA");
    EXPECT_EQ(readFile(path("out/b.bin")), "BBBB");
    ASSERT_EQ(m_prompt.records().size(), 1);  // the dialog alone

    // Again to the same place: the copies already there are taken.
    exported(*wizard, "out/again.xml");
    // No "a.bin(2)" and no "b.bin(1)": existing files with the same bytes are used again, so
    // repeated exports do not pile up copies. The new entry is again.xml alone.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files),
              QStringList({"a.bin", "a.bin(1)", "again.xml", "b.bin", "export.xml"}));
    // Closing the wizard deletes the images in the private folder. An XML that still pointed there
    // would fail in the import and save that follow.
    wizard.reset();

    auto back = imported(path("out/export.xml"));
    ASSERT_EQ(back->currentId(), 2);
    back->next();
    m_prompt.clear();
    m_prompt.answer(path("again.qvs"));
    back->accept();
    ASSERT_EQ(m_prompt.records().last().text, "File saved!");
    QvxFile saved;
    ASSERT_TRUE(saved.load(path("again.qvs")));
    // The row with a script alone is saved too, as segment 2; the images are compared in the
    // segments around it.
    ASSERT_EQ(saved.segments().size(), 4);
    EXPECT_EQ(saved.segments()[0].data, "AAA");
    EXPECT_EQ(saved.segments()[1].data, "BBBB");
    EXPECT_EQ(saved.segments()[3].data, "CHOSEN");

    // A copy that cannot be written is said, and no XML points at nothing.
    auto failing = open(path("opened.qvs"));
    m_prompt.clear();
    // The folder does not exist, so the first copy already fails. The message names the row,
    // "first", and the export stops before the XML is written, without making the folder.
    m_prompt.answer(path("missing/export.xml"));
    failing->exportToXml();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Warning);
    EXPECT_EQ(m_prompt.records()[1].text, "Couldn't write the image of \"first\" beside the XML file.");
    EXPECT_FALSE(QFile::exists(path("missing")));
}

// Notes the syncs and renames of the saves, by the file's last name.
class SyncAndRenameLog : public platform::FileSystem {
public:
    int fsync(int fd) override {
        char target[4096] = {};
        // The descriptor is turned back into a path through /proc, as fsync gets no name. readlink
        // adds no terminating NUL and returns the length.
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                                     sizeof target - 1);
        // The length from readlink is passed on explicitly, and a failure, -1, is turned into 0
        // and so into an empty name. The event is noted before the real sync, which still takes
        // place.
        events << "sync " + QFileInfo(QString::fromUtf8(target, int(std::max<ssize_t>(n, 0)))).fileName();
        return platform::FileSystem::fsync(fd);
    }
    // The target is noted, not the source, because the source is a temporary with a name of its
    // own.
    int rename(const char* from, const char* to) override {
        events << "rename " + QFileInfo(QString::fromUtf8(to)).fileName();
        return platform::FileSystem::rename(from, to);
    }
    // Saves may rename by path or relative to an open folder; both forms are logged the same way,
    // so the expected list does not depend on which one is used.
    int renameat(int fromFolder, const char* from, int toFolder, const char* to) override {
        events << "rename " + QFileInfo(QString::fromUtf8(to)).fileName();
        return platform::FileSystem::renameat(fromFolder, from, toFolder, to);
    }
    QStringList events;
};

// An image the XML names is on the disk before the XML: synced, in place
// and its folder synced, so a power cut never leaves the XML naming an
// empty image.
// A file of the same bytes that another user owns, in a folder others may
// write, is theirs to change later: the XML names a copy of the user's own.
TEST_F(XmlTest, AnotherUsersFileOfTheSameBytesIsNotTaken) {
    // Changing the owner of a file needs root, so the test is skipped for an ordinary user instead
    // of failing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "AAA"), "load\n", "first", "a.bin"));
    ASSERT_TRUE(writer.save(path("opened.qvs")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("out"));
    // World-writable with the sticky bit, like a shared temporary folder: others may create files
    // here but not replace those of somebody else.
    ASSERT_EQ(::chmod(QFile::encodeName(path("out")).constData(), 01777), 0);
    ASSERT_TRUE(writeFile(path("out/a.bin"), "AAA"));
    // The file now has the same name and bytes as the image but belongs to user 12345. By content
    // alone it would be taken, as in the repeated export above, so the owner must be part of the
    // decision.
    ASSERT_EQ(::chown(QFile::encodeName(path("out/a.bin")).constData(), 12345, 12345), 0);

    auto wizard = open(path("opened.qvs"));
    wizard->next();
    const QDomElement data = exported(*wizard, "out/export.xml");
    // "a.bin" is passed over and the copy goes to "a.bin(1)", the file the XML names.
    EXPECT_EQ(data.firstChildElement("Firmwares").firstChildElement("Firmware").firstChildElement("FilePath").text(),
              path("out/a.bin(1)"));
    EXPECT_EQ(readFile(path("out/a.bin(1)")), "AAA");
}

TEST_F(XmlTest, EachImageIsDurableBeforeTheXmlThatNamesIt) {
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image("a.bin", "AAA"), "load\n", "first", ""));
    ASSERT_TRUE(writer.addDataSegment(image("b.bin", "BBBB"), "load\n", "second", ""));
    ASSERT_TRUE(writer.save(path("opened.qvs")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("out"));
    auto wizard = open(path("opened.qvs"));
    wizard->next();

    SyncAndRenameLog log;
    {
        // The log is in force for the export alone, so syncs from writing the package or opening
        // the wizard do not appear in it.
        platform::ScopedFileSystem scoped(log);
        exported(*wizard, "out/export.xml");
    }
    QStringList kept;
    for (const QString& event : log.events) {
        // Temporaries begin with the name they are written for, followed by something that varies,
        // so "sync a.bin" plus an ending is cut to "sync a.bin". Folder syncs and renames match
        // none of the three names and stay as logged.
        QString shown = event;
        // A temporary is shown as the name it is written for.
        for (const char* name : {"a.bin", "b.bin", "export.xml"}) {
            if (event.startsWith(QString("sync ") + name))
                shown = QString("sync ") + name;
        }
        kept << shown;
    }
    // Three steps for each file: sync the content, rename it into place, sync the folder so that
    // the new name lasts. Both images have gone through all three before the first step of the
    // XML.
    EXPECT_EQ(kept, QStringList({"sync a.bin", "rename a.bin", "sync out", "sync b.bin", "rename b.bin", "sync out",
                                 "sync export.xml", "rename export.xml", "sync out"}));
    EXPECT_EQ(readFile(path("out/a.bin")), "AAA");
    EXPECT_EQ(readFile(path("out/b.bin")), "BBBB");
}

TEST_F(XmlTest, AnExportThatCannotBeWrittenKeepsTheOldFile) {
    auto wizard = open();
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // A folder stands at the chosen name. The export has to refuse it with a warning after the
    // dialog and leave it as a folder.
    m_prompt.answer(path("folder"));
    wizard->exportToXml();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Warning);
    EXPECT_EQ(m_prompt.records()[1].title, "Error");
    EXPECT_EQ(m_prompt.records()[1].text,
              "Couldn't open file.\n" + path("folder") + " is no regular file and is left as it is: save under "
                                                         "another name.");
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());

    // A file the user may not write stays its owner's, though the folder
    // would let the rename replace it.
    ASSERT_TRUE(writeFile(path("readonly.xml"), "old"));
    QFile::setPermissions(path("readonly.xml"), QFile::ReadOwner);
    // Taken after the change, so the last check compares with the read-only state and notices an
    // export that makes the file writable for itself.
    const QFile::Permissions before = QFileInfo(path("readonly.xml")).permissions();
    m_prompt.clear();
    m_prompt.answer(path("readonly.xml"));
    wizard->exportToXml();
    ASSERT_EQ(m_prompt.records().size(), 2);
    EXPECT_EQ(m_prompt.records()[1].kind, Prompt::Kind::Warning);
    // The message carries the reason and the exact command that would make the file writable, with
    // the path quoted.
    EXPECT_EQ(m_prompt.records()[1].text,
              "Couldn't open file.\n" + path("readonly.xml") + " is marked read-only: save under another name, or make "
                                                               "it writable (chmod u+w '" + path("readonly.xml") + "').");
    EXPECT_EQ(readFile(path("readonly.xml")), "old");
    EXPECT_EQ(QFileInfo(path("readonly.xml")).permissions(), before);
}

TEST_F(XmlTest, ImportsWhatItCanAndRefusesOtherFiles) {
    // Three irregular masks in one file: the first has a number above the range, the second has no
    // id, the third is complete but stands behind the one without.
    const QString partial = image("partial.xml", R"(<?xml version="1.0"?>
<Data><Validation>
  <Masks><Mask id="70000">M1</Mask><Mask>no id</Mask><Mask id="2">M2</Mask></Masks>
  <Tokens><Token tokenName="A">1</Token></Tokens>
</Validation>
<Firmwares><Firmware firmwareName="fw"><FilePath>/x.bin</FilePath><Script><Line>one</Line></Script></Firmware></Firmwares>
</Data>)");
    auto wizard = imported(partial);
    EXPECT_EQ(wizard->currentId(), 2);
    ASSERT_EQ(wizard->validationInputs().size(), 2);
    auto* mask = static_cast<MaskValidationInput*>(wizard->validationInputs()[0]);
    EXPECT_EQ(mask->parameterBox()->value(), 20000);
    // The first mask is held at 20000. Reading the masks ends at the one without id, so M2 is not
    // taken either, while the tokens and firmwares after them still are.
    EXPECT_EQ(validations(*wizard), QStringList({"M20000:M1", "TA=1"}));
    EXPECT_EQ(rowNames(*wizard), QStringList({"fw"}));
    EXPECT_EQ(wizard->firmwareInputs()[0]->script(), "one");

    const int over = Pkgwizard::kMaxRowsPerPage + 1;
    const QString pipe = path("pipe.xml");
    // Opening this for reading would block without a writer, so the import must look at the kind
    // of file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Files that are refused, with the one message each of them gives. The entity case would grow
    // to 2000 times 4000, or 8,000,000 characters, and the deep case nests 100,000 elements; both
    // are answered with the same text as a file that is not well-formed.
    const struct {
        const char* what;
        QString file;
        QString text;
    } cases[] = {
        {"other root", image("other.xml", "<Other/>"), "Invalid or corrupted file."},
        {"a document type",
         image("entities.xml", "<!DOCTYPE Data [<!ENTITY e \"" + QByteArray(4000, 'x') +
                                   "\">]><Data><Validation><Masks><Mask id=\"1\">" + QByteArray("&e;").repeated(2000) +
                                   "</Mask></Masks></Validation></Data>"),
         "Invalid or corrupted file."},
        {"a script character Latin-1 cannot hold",
         image("euro.xml", "<Data><Firmwares><Firmware firmwareName=\"fw\"><Script><Line>ECHO 5 \xE2\x82\xAC</Line>"
                           "</Script></Firmware></Firmwares></Data>"),
         QString::fromUtf8("The script of \"fw\" in '%1' holds the character \"\xE2\x82\xAC\" (U+20AC), which a "
                           "script cannot store (Latin-1 characters only).\nReplace that character in the file, then "
                           "import it again.")
             .arg(path("euro.xml"))},
        {"a pipe", pipe,
         QString("Couldn't open file '%1': it is no regular file (a folder, pipe or device). Choose an XML file.")
             .arg(pipe)},
        {"not well-formed", image("bad.xml", "<Data>"), "Invalid or corrupted file."},
        {"missing", path("missing.xml"), "Couldn't open file."},
        {"an element within a Line",
         image("six.xml", "<Data><Firmwares><Firmware><Script><Line><b>x</b></Line></Script></Firmware></Firmwares>"
                          "</Data>"),
         "Invalid or corrupted file."},
        {"100,000 levels deep",
         image("deep.xml", "<Data>" + QByteArray("<e>").repeated(100000) + QByteArray("</e>").repeated(100000) +
                               "</Data>"),
         "Invalid or corrupted file."},
        {"more masks and tokens than page 3 shows", image("validations.xml", manyRowsXml(0, over / 2, over - over / 2)),
         QString("Too many validations (%1): the wizard shows at most %2").arg(over).arg(over - 1)},
        {"more firmwares than page 2 shows", image("firmwares.xml", manyRowsXml(over, 1, 0)),
         QString("Too many firmwares (%1): the wizard shows at most %2").arg(over).arg(over - 1)},
    };
    for (const auto& c : cases) {
        m_prompt.clear();
        auto refused = imported(c.file);
        // A refusal is complete: page 1, no rows of either kind and exactly one warning, also
        // where part of the file could have been read.
        EXPECT_EQ(refused->currentId(), 1) << c.what;
        EXPECT_TRUE(refused->firmwareInputs().isEmpty()) << c.what;
        EXPECT_TRUE(refused->validationInputs().isEmpty()) << c.what;
        ASSERT_EQ(m_prompt.records().size(), 1) << c.what;
        EXPECT_EQ(m_prompt.records()[0].kind, Prompt::Kind::Warning) << c.what;
        EXPECT_EQ(m_prompt.records()[0].title, "Error") << c.what;
        EXPECT_EQ(m_prompt.records()[0].text, c.text) << c.what;
    }
}

// Goes the whole way with mouse and keyboard instead of setters: choose a series in the tree, fill
// both rows, edit a script, add validations, save, and open the result again. It shows that the
// controls are connected to what the other tests call directly.
TEST_F(WizardTest, EndToEnd) {
    auto wizard = open();
    wizard->form().drivesView->setAnimated(false);  // the click needs the final layout at once
    wizard->form().drivesView->expand(wizard->driveSeriesModel()->index(0, 0));
    QApplication::processEvents();
    // The first child of the first group, KX-807. The parent index has to be given, as a top-level
    // index (0, 0) would be the group, which cannot be selected.
    const QModelIndex series = wizard->driveSeriesModel()->index(0, 0, wizard->driveSeriesModel()->index(0, 0));
    // The click goes to the viewport, because visualRect gives viewport coordinates and the
    // viewport is the widget that gets a view's mouse events.
    QTest::mouseClick(wizard->form().drivesView->viewport(), Qt::LeftButton, {},
                      wizard->form().drivesView->visualRect(series).center());
    ASSERT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_EQ(wizard->currentId(), 2);

    const QString mainImage = image("main.bin", "MAIN IMAGE");
    const QString bootImage = image("boot.bin", "BOOT");
    wizard->firmwareInputs()[0]->fileSelection()->lineEdit()->setText(mainImage);
    // The first row gets its path as text; the second one goes through the browse button, whose
    // file dialog takes this answer.
    m_prompt.answer(bootImage);
    QTest::mouseClick(wizard->firmwareInputs()[1]->fileSelection()->browseButton(), Qt::LeftButton);
    // Set up ahead of the click on the script button, which does not return until the editor has
    // been closed from in here.
    onModal([](QWidget* modal) {
        auto* editor = qobject_cast<QvxScriptEditorDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->scriptEdit->setPlainText("load boot\n");
        QTest::mouseClick(editor->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(wizard->firmwareInputs()[1]->scriptButton(), Qt::LeftButton);
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_EQ(wizard->currentId(), 3);

    QTest::mouseClick(wizard->form().addMaskValidatorButton, Qt::LeftButton);
    QTest::mouseClick(wizard->form().addTokenValidatorButton, Qt::LeftButton);
    // KX-807 brings three validations, mask 0, token B and mask 12, so the two added rows are at
    // index 3 and 4. Saved, they become the third mask and the second token, which is what the
    // checks on the package expect.
    auto* mask = static_cast<MaskValidationInput*>(wizard->validationInputs()[3]);
    mask->parameterBox()->setValue(99);
    QTest::keyClicks(mask->maskEdit(), "Z*");
    auto* token = static_cast<TokenValidationInput*>(wizard->validationInputs()[4]);
    QTest::keyClicks(token->tokenEdit(), "K");
    QTest::keyClicks(token->valueEdit(), "9");
    QTest::keyClicks(wizard->form().descriptionTextEdit, "KX-807 06.84");
    m_prompt.answer(path("e2e.qvs"));
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_EQ(m_prompt.records().last().text, "File saved!");

    QvxFile saved;
    ASSERT_TRUE(saved.load(path("e2e.qvs"))) << saved.errorString().toStdString();
    ASSERT_EQ(saved.segments().size(), 2);
    EXPECT_EQ(saved.segments()[0].name, "Main");
    EXPECT_EQ(saved.segments()[0].data, "MAIN IMAGE");
    EXPECT_EQ(saved.segments()[0].script, "load main\n");
    EXPECT_EQ(saved.segments()[1].name, "Boot");
    EXPECT_EQ(saved.segments()[1].data, "BOOT");
    EXPECT_EQ(saved.segments()[1].script, "load boot\n");
    // The stored name is the full path as chosen, in UTF-8; it is cut down to a plain file name
    // when the package is extracted.
    EXPECT_EQ(saved.segments()[1].originalFileName, bootImage.toUtf8());
    ASSERT_EQ(saved.maskValidations().size(), 3);
    EXPECT_EQ(saved.maskValidations()[2].paramNumber, 99);
    EXPECT_EQ(saved.maskValidations()[2].mask, "Z*");
    ASSERT_EQ(saved.tokenValidations().size(), 2);
    EXPECT_EQ(saved.tokenValidations()[1].tokenName, "K");
    EXPECT_EQ(saved.description(), "KX-807 06.84");

    auto second = open(path("e2e.qvs"));
    EXPECT_EQ(second->currentId(), 2);
    // The names are copied first, since the wizard is gone when the files are checked for.
    const QStringList extracted = second->temporaryFileNames();
    ASSERT_EQ(extracted.size(), 2);
    EXPECT_EQ(readFile(extracted[1]), "BOOT");
    second.reset();
    for (const QString& file : extracted)
        EXPECT_FALSE(QFile::exists(file));
}

}  // namespace

namespace {

TEST_F(WizardTest, MovesAndRemovesRows) {
    auto wizard = open();
    chooseSource(*wizard, wizard->form().driveSeriesCustom);
    wizard->next();
    wizard->addFirmware("b");
    wizard->addFirmware("c");
    // A copy of the list taken once: rows[0] to rows[2] go on meaning "firmware", "b" and "c"
    // while the wizard changes their order. The checks below index this copy, not the position on
    // the page.
    auto rows = wizard->firmwareInputs();
    EXPECT_FALSE(rows[0]->upButton()->isEnabled());
    EXPECT_TRUE(rows[1]->upButton()->isEnabled());
    EXPECT_FALSE(rows[2]->downButton()->isEnabled());

    rows[0]->upButton()->click();    // the top row stays
    rows[2]->downButton()->click();  // the bottom row stays
    EXPECT_EQ(rowNames(*wizard), QStringList({"firmware", "b", "c"}));
    // "c" moves up past "b". Its label is numbered anew as "2. - c", and "b", still rows[1], is
    // now the last row, so its down button is disabled.
    rows[2]->upButton()->click();
    EXPECT_EQ(rowNames(*wizard), QStringList({"firmware", "c", "b"}));
    EXPECT_EQ(rows[2]->labelText(), "2. - c");
    EXPECT_FALSE(rows[1]->downButton()->isEnabled());

    // A QPointer turns null when its object is destroyed. The row is removed from the list at once
    // but destroyed later, in the event loop, as its own button may be what asked for the removal;
    // so null is checked after settling.
    QPointer<FirmwareInput> removed = rows[0];
    rows[0]->remove();
    EXPECT_EQ(rowNames(*wizard), QStringList({"c", "b"}));
    // The rows below a removed one move up and are numbered again, so "c" goes from 2 to 1.
    EXPECT_EQ(rows[2]->labelText(), "1. - c");
    settle();
    EXPECT_TRUE(removed.isNull());

    wizard->addMaskValidator(1, "A");
    wizard->addTokenValidator("T", "V");
    // Validation rows follow the same rule as firmware rows: removed from the wizard, destroyed
    // once the events have run, with the row beside them untouched.
    QPointer<ValidationInput> mask = wizard->validationInputs()[0];
    mask->remove();
    settle();
    EXPECT_TRUE(mask.isNull());
    EXPECT_EQ(validations(*wizard), QStringList({"TT=V"}));
}

}  // namespace
