/*
 * Runs the wizard that assembles a firmware package: the user picks a source, edits the firmware
 * and validation rows it brings, and saves them as a QVS file or exports them as XML. Entering
 * page 2 goes through updateContentSource, applyTemplate and fillFromSource, which rebuild both
 * row lists from a template, a package, an XML file or one blank row. The lists hold the order,
 * and the layouts are rebuilt from them. done() checks the rows, writes the package and asks
 * before replacing a loaded file that has changed since. startPkgwizard installs the translation
 * and then creates the wizard.
 */
#include "pkgwizard/Pkgwizard.h"

#include "common/FileStorage.h"
#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"
#include "pkgwizard/QvxFile.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/RegularFile.h"
#include "pkgwizard/TemporaryFile.h"
#include "pkgwizard/TesselQSettings.h"
#include "pkgwizard/WizardFolders.h"
#include "pkgwizard/XmlImport.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "qtsupport/Prompt.h"
#include "qtsupport/WindowFit.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>
#include <QXmlStreamWriter>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <utility>

namespace {

// Uses the encoding QFile uses for names, so that the std::filesystem calls and the Qt calls reach
// the same file.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

const char* const kExportControlHint =
    "Description\nIn order to make sure that it is possible to determine to what extent Export Control rules apply "
    "in the case of given firmware please specify drive series in 6 character format (e.g. KX-807, KXD807) then a "
    "whitespace followed by software (ZPC) version in 5 character format (e.g. 06.84, 76.90). For example following "
    "would be valid description: \"KX-807 06.84\".";

// Writes the image into the folder under its name, or name(1), name(2), ...
// when a name holds other bytes; a file of the user's already holding
// these bytes is taken as it is. Never writes over a file it found. Written whole, synced
// and its folder synced, so the XML that names it never outlives it. The
// path, or empty on failure.
QString writeImageBeside(const QString& folder, const QString& name, const QByteArray& bytes) {
    constexpr int kCandidates = 100;
    // For fw.bin the candidates are fw.bin, fw.bin(1) and so on up to fw.bin(99); the number goes
    // after the suffix. When all 100 are taken by other content the result is empty.
    for (int i = 0; i < kCandidates; ++i) {
        const QString candidate = folder + QLatin1Char('/') + (i == 0 ? name : QStringLiteral("%1(%2)").arg(name).arg(i));
        struct stat st {};
        // lstat does not follow links, so a symbolic link, even a dangling one, counts as a taken
        // name. An error other than "no such file" ends the search, since the next names in that
        // folder would hardly fare better.
        if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0) {
            if (errno != ENOENT)
                return QString();
            platform::AtomicOptions options;
            options.followLink = false;
            return platform::writeFileAtomically(fsPath(candidate), bytes.constData(), std::size_t(bytes.size()),
                                                 options) == platform::WriteResult::Ok
                       ? candidate
                       : QString();
        }
        // Only a file of the user's: another user's could be changed after.
        QByteArray held;
        // The cheap checks come first: the file is read only when its type, owner and size already
        // fit.
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == bytes.size() &&
            regularfile::read(candidate, bytes.size(), held) == regularfile::Read::Ok && held == bytes)
            return candidate;
    }
    return QString();
}

}  // namespace

Pkgwizard::Pkgwizard(const QString& file, QWidget* parent) : QWizard(parent) {
    // Images that wizards ended by force left behind; those of live
    // wizards stay.
    TemporaryFile::sweepUnheld(temporaryFolder());
    TesselQSettings settings;
    ui.setupUi(this);
    // 839 x 700 where the screen has room; a smaller screen keeps the
    // button row on it.
    qtsupport::fitToScreen(this);
    m_driveSeriesModel = new QStandardItemModel(this);

    if (!file.isEmpty()) {
        // Remembered as the file it names, wherever the wizard starts next.
        ui.loadFileSelector->setFilename(QFileInfo(file).absoluteFilePath());
        if (ui.loadFileSelector->isValid())
            setStartId(2);
    } else {
        ui.loadFileSelector->hide();
        ui.loadFileSelector->setFilename(settings.text(TesselQSettings::kLoadPath));
    }
    ui.loadFileSelector->setFilter(tr("QVE/QVX/QVS files (%1)").arg(QStringLiteral("*.qvx *.qve *.qvs")));
    ui.importFileSelector->hide();
    ui.importFileSelector->setFilter(tr("XML files (*.xml)"));
    ui.importFileSelector->setFilename(settings.text(TesselQSettings::kImportPath));

    connect(ui.addFirmwareButton, &QPushButton::clicked, this, &Pkgwizard::addFirmwareAndScrollDown);
    // The lambdas drop the bool that clicked() carries; connected directly, it would arrive as the
    // parameter number.
    connect(ui.addMaskValidatorButton, &QPushButton::clicked, this, [this] { addMaskValidator(); });
    connect(ui.addTokenValidatorButton, &QPushButton::clicked, this, [this] { addTokenValidator(); });
    connect(ui.driveSeriesFromTemplate, &QRadioButton::toggled, ui.driveTypeSelectionPage,
            &Pkgwizard_DriveTypeSelectionPage::refreshCompleteStatus);
    for (QRadioButton* source : {ui.driveSeriesFromTemplate, ui.driveSeriesCustom, ui.driveSeriesLoad,
                                 ui.driveSeriesImport})
        connect(source, &QRadioButton::toggled, this, &Pkgwizard::templateTypeSelectionChanged);
    connect(this, &QWizard::customButtonClicked, this, &Pkgwizard::exportToXml);
    connect(this, &QWizard::currentIdChanged, this, [this] { ui.orderTabs(this); });

    // The view and its model are joined and the tree is filled before the remembered series is
    // selected further down, since a selection needs its item to exist.
    ui.driveTypeSelectionPage->setDriveSeriesView(ui.drivesView, m_driveSeriesModel);
    loadDriveSeriesTree();
    // Sets the fonts once by hand, because a button that already has the wanted state sends no
    // toggled signal.
    templateTypeSelectionChanged();

    // A file given at the start overrides the remembered kind of source. A missing or unknown
    // value falls through to the template.
    const QString type = file.isEmpty() ? settings.text(TesselQSettings::kTemplateType) : QStringLiteral("load");
    if (type == "load")
        ui.driveSeriesLoad->setChecked(true);
    else if (type == "custom")
        ui.driveSeriesCustom->setChecked(true);
    else if (type == "import")
        ui.driveSeriesImport->setChecked(true);
    else
        ui.driveSeriesFromTemplate->setChecked(true);
    ui.driveTypeSelectionPage->setSelectedDriveSeries(settings.text(TesselQSettings::kTemplateDriveSeries));
    emit addMessage(QStringLiteral("Pkgwizard: inited"));
}

// The wizard owns the extracted images; the rows hold no more than their paths.
Pkgwizard::~Pkgwizard() { qDeleteAll(m_temporaryFiles); }

QStringList Pkgwizard::temporaryFileNames() const {
    QStringList names;
    for (const TemporaryFile* file : m_temporaryFiles)
        names << file->fileName();
    return names;
}

// Wizards running at the same time share this folder, which is why the sweep at the start must
// spare files still held by another one.
QString Pkgwizard::temporaryFolder() {
    return QFile::decodeName(QByteArray::fromStdString((platform::tempDirectory() / "Pkgwizard").string()));
}

// Qt calls this when a page is entered going forward, not when the user comes back to it. Page 2
// gets its rows here, and page 3 its description label, which depends on those rows. The export
// button belongs to page 3.
void Pkgwizard::initializePage(int id) {
    emit addMessage(tr("Pkgwizard: initPage: %1").arg(id));
    QWizard::initializePage(id);
    setOption(QWizard::HaveCustomButton1, id == 3);
    if (id == 2)
        updateContentSource();
    else if (id == 3)
        updateDescriptionLabel();
}

// Going back calls no initializePage for the page returned to, so the export button has to be
// taken away here.
void Pkgwizard::cleanupPage(int id) {
    QWizard::cleanupPage(id);
    setOption(QWizard::HaveCustomButton1, false);
}

// Describes the chosen source as one string, such as "load:" plus the path, and refills the pages
// when it differs from the last one. Going back and forward with the same choice therefore keeps
// the user's edits; choosing another file or series discards them.
void Pkgwizard::updateContentSource() {
    QString key;
    if (ui.driveSeriesFromTemplate->isChecked())
        key = QStringLiteral("template:") + ui.driveTypeSelectionPage->selectedDriveSeries();
    else if (ui.driveSeriesLoad->isChecked())
        key = QStringLiteral("load:") + ui.loadFileSelector->filename();
    else if (ui.driveSeriesImport->isChecked())
        key = QStringLiteral("import:") + ui.importFileSelector->filename();
    else
        key = QStringLiteral("custom:");
    // m_sourceApplied is false before the first fill and after a failed load, so the same path is
    // tried again after a failure.
    if (!m_sourceApplied || key != m_lastSource) {
        m_lastSource = key;
        applyTemplate();
    }
}

// Drops everything the previous source brought and fills the pages anew. The lists are emptied
// first, the layouts are rebuilt from the empty lists, and the rows are deleted last, so that no
// layout still refers to a deleted row.
void Pkgwizard::applyTemplate() {
    // Out of the layouts first: a row deleted inside a layout is looked up
    // in it, one scan per row.
    const QList<FirmwareInput*> firmware = std::exchange(m_firmwareInputs, {});
    updateFirmwareWidgets();
    qDeleteAll(firmware);
    const QList<ValidationInput*> validation = std::exchange(m_validationInputs, {});
    updateValidationWidgets();
    qDeleteAll(validation);
    qDeleteAll(m_temporaryFiles);
    m_temporaryFiles.clear();

    ui.firmwareScriptInfoLabel->hide();
    ui.notificationLabel->hide();
    ui.descriptionTextEdit->clear();
    // Without this the next package could be saved with the description bytes of the previous one.
    // The stamp is dropped as well, so a save is not compared with a file that is no longer the
    // source.
    m_storedDescription.reset();
    m_loadedStamp.reset();
    // Set before the fill, because fillFromSource sets it back to false when the source cannot be
    // read.
    m_sourceApplied = true;

    // The rows a source brings are laid out once, when all are there.
    m_fillingPages = true;
    fillFromSource();
    m_fillingPages = false;
    updateFirmwareWidgets();
    updateValidationWidgets();
    endProgress();
}

// Opens the progress window for large sources. Below the threshold m_progress stays null, and the
// other two progress methods then show nothing.
void Pkgwizard::startProgress(qsizetype rows) {
    if (rows < kRowsShownInProgress)
        return;
    // Thousands of rows take seconds before the window shows: say the work
    // at once, so nobody starts the wizard again. No cancel: a half-made
    // page is no use.
    m_progress = new QProgressDialog(tr("Loading %1 rows...").arg(rows), QString(), 0, int(rows) + 1, this);
    m_progress->setWindowTitle(windowTitle());
    // Not modal: a modal one handles every pending event at each step, which
    // costs more than the rows. It is repainted alone instead.
    m_progress->setWindowModality(Qt::NonModal);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumDuration(0);
    m_progressValue = 0;
    m_progress->setValue(0);
    m_progress->show();
    // Lets the window appear before the work starts; the loops that add rows do not return to the
    // event loop.
    QCoreApplication::processEvents();
    m_progressShown.start();
}

void Pkgwizard::advanceProgress() {
    // Shown a few times a second. The layout is the last step.
    ++m_progressValue;
    if (m_progress != nullptr && m_progressShown.elapsed() >= 200) {
        m_progress->setValue(m_progressValue);
        m_progress->repaint();
        m_progressShown.restart();
    }
}

void Pkgwizard::endProgress() {
    // Laying the rows out and showing the page take seconds more: the window
    // stays up until they are done and the event loop runs again.
    if (QProgressDialog* progress = std::exchange(m_progress, nullptr)) {
        progress->setValue(m_progressValue);
        progress->deleteLater();
    }
}

// Adds the rows of the checked source and remembers the choice for the next start. A load or
// import is remembered only after it succeeded, so a broken file does not become the next default.
void Pkgwizard::fillFromSource() {
    TesselQSettings settings;
    if (ui.driveSeriesFromTemplate->isChecked()) {
        const QString series = ui.driveTypeSelectionPage->selectedDriveSeries();
        applyDriveSeriesTemplate(series);
        // A template fixes which firmwares there are; its rows can still be moved, renamed or
        // removed.
        ui.addFirmwareButton->hide();
        settings.setText(TesselQSettings::kTemplateType, QStringLiteral("driveSeries"));
        settings.setText(TesselQSettings::kTemplateDriveSeries, series);
    } else if (ui.driveSeriesLoad->isChecked() || ui.driveSeriesImport->isChecked()) {
        const bool load = ui.driveSeriesLoad->isChecked();
        if (load ? loadPackageFile() : importFromXml()) {
            const FileSelectionWidget* selector = load ? ui.loadFileSelector : ui.importFileSelector;
            settings.setText(load ? TesselQSettings::kLoadPath : TesselQSettings::kImportPath,
                             QFileInfo(selector->filename()).absoluteFilePath());
            settings.setText(TesselQSettings::kTemplateType, load ? QStringLiteral("load") : QStringLiteral("import"));
        } else {
            // This runs while QWizard is still switching to page 2, so the step back waits until
            // the event loop runs again. Clearing m_sourceApplied makes the next visit read the
            // source again and clear any rows added before the failure.
            QTimer::singleShot(0, this, &Pkgwizard::returnToSourcePage);
            m_sourceApplied = false;
        }
    } else {
        ui.addFirmwareButton->show();
        // A custom package starts with one blank row.
        addFirmware();
        settings.setText(TesselQSettings::kTemplateType, QStringLiteral("custom"));
    }
}

void Pkgwizard::returnToSourcePage() {
    if (visitedIds().size() > 1) {
        back();
        return;
    }
    // Started on page 2 with a package that failed: there is no page to go
    // back to, so the wizard starts over at the source page.
    setStartId(1);
    restart();
}

// Returns false so that loadPackageFile can report and leave in one statement. The progress window
// is ended first, before the message waits for the user.
bool Pkgwizard::failLoad(const QString& reason) {
    endProgress();
    qtsupport::prompt().critical(
        this, tr("Couldn't load the file"),
        tr("Couldn't load the file '%1'\r\n%2").arg(ui.loadFileSelector->filename(), reason));
    return false;
}

// Returns the reason, or an empty string when the rows fit. The limit holds for each page by
// itself, so masks and tokens are counted together while firmwares are counted apart.
QString Pkgwizard::tooManyRows(qsizetype firmwares, qsizetype validations) {
    if (firmwares > kMaxRowsPerPage)
        return tr("Too many firmwares (%1): the wizard shows at most %2").arg(firmwares).arg(kMaxRowsPerPage);
    if (validations > kMaxRowsPerPage)
        return tr("Too many validations (%1): the wizard shows at most %2").arg(validations).arg(kMaxRowsPerPage);
    return QString();
}

// Reads the whole package, checks its size, then adds a row for each segment and validation and
// extracts the images. Failures before startProgress leave no rows; a later one leaves some, which
// applyTemplate removes at the next fill.
bool Pkgwizard::loadPackageFile() {
    const QString path = ui.loadFileSelector->filename();
    if (path.isEmpty()) {
        qtsupport::prompt().critical(this, tr("Please specify filename"), tr("Please specify the file to be loaded"));
        return false;
    }
    QvxFile package;
    if (!package.load(path))
        return failLoad(package.errorString());
    const QString tooMany = tooManyRows(package.segments().size(),
                                        package.maskValidations().size() + package.tokenValidations().size());
    if (!tooMany.isEmpty())
        return failLoad(tooMany);
    startProgress(package.segments().size() + package.maskValidations().size() + package.tokenValidations().size());

    // This comes before the rows are made, so that they show the scripts with any commands added
    // here.
    if (!package.isCurrentVersion()) {
        QString notice = tr("QVS script should contain commands for switching drive to normal mode.");
        if (package.addNormalModeCommands())
            notice = tr("QVS script should contain commands for switching drive to normal mode. Pkgwizard added "
                        "these commands for current QVE file.");
        ui.notificationLabel->setText(notice);
        ui.notificationLabel->show();
    }

    // The next candidate of each copy's name: thousands of images of one
    // name would each look at every name taken before them again.
    QHash<QString, int> nextCandidate;
    for (const DataSegment& segment : package.segments()) {
        QString name = utf8Text(segment.name);
        if (name.isEmpty())
            name = QStringLiteral("firmware");
        const QString original = utf8Text(segment.originalFileName);
        FirmwareInput* row = addFirmware(name, original, true);
        // Called right after the row is made, while it shows the name from the package. A segment
        // without a name shows "firmware" and keeps no stored name.
        row->keepStoredNames(segment.name, segment.originalFileName);
        row->setScript(segment.script);
        // A segment with a script alone gets a row without a file.
        if (segment.data.isEmpty())
            continue;

        // Extracted into the user's private folder, under the plain file
        // name of the stored original: a stored name cannot point elsewhere.
        const QString folder = temporaryFolder();
        if (!platform::makeDirectoryNoFollow(fsPath(folder)))
            return failLoad(tr("Folder %1 creation failed").arg(folder));
        // A NUL byte, which no file name holds, becomes '_' there.
        QString fileName = QString::fromStdString(
            plainFileName(QString(original).replace(QChar(0), QLatin1Char('_')).toStdString()));
        if (fileName.isEmpty())
            fileName = QStringLiteral("file.bin");
        auto file = std::make_unique<TemporaryFile>(folder + QLatin1Char('/') + fileName);
        // A name seen for the first time starts at 0. If its first copy takes candidate 0, the
        // second starts looking at 1 instead of trying 0 again.
        int& next = nextCandidate[fileName];
        const bool opened = file->openUnique(next);
        if (opened)
            next = file->candidate() + 1;
        // A short write counts as a failure, and so does a failed flush: an image cut off here
        // would otherwise be packed as if it were whole.
        const bool written = opened && file->write(segment.data) == segment.data.size() && file->flush();
        file->close();
        if (!written)
            return failLoad(tr("Couldn't extract firmware to %1").arg(file->fileName()));
        // Setting the path by code does not emit selectionChangedByUser, so the row keeps the
        // original file name that the package gave it.
        row->setFilename(file->fileName());
        // Until this line the unique_ptr owns the file, so the failure return above destroys it;
        // from here the list does.
        m_temporaryFiles.append(file.release());
    }

    // Each row gives back the bytes it was given until it is edited.
    for (const MaskValidation& mask : package.maskValidations()) {
        addMaskValidator(mask.paramNumber);
        // The row just added is the last in the list, which makes the cast to its type valid.
        static_cast<MaskValidationInput*>(m_validationInputs.last())->keepStoredMask(mask.mask);
    }
    for (const TokenValidation& token : package.tokenValidations()) {
        addTokenValidator();
        static_cast<TokenValidationInput*>(m_validationInputs.last())->keepStoredToken(token);
    }
    ui.descriptionTextEdit->setPlainText(utf8Text(package.description()));
    m_storedDescription = package.description();
    // Read back from the edit rather than taken from the package, because the edit can change the
    // text, for instance its line ends. Compared with the package's text, an untouched description
    // could look edited in done().
    m_storedDescriptionShown = ui.descriptionTextEdit->toPlainText();
    if (!package.segments().isEmpty()) {
        ui.firmwareScriptInfoLabel->setText(
            tr("Firmwares loaded from the file have been saved into a temporary location. They will be "
               "automatically deleted when you close this dialog."));
        ui.firmwareScriptInfoLabel->show();
    }
    ui.addFirmwareButton->show();
    // The stamp is the state of the file as it was read; mayReplaceLoadedFile compares the file
    // with it before a save.
    m_loadedStamp = package.stamp();
    m_loadedPath = QFileInfo(path).absoluteFilePath();
    return true;
}

// Fills the tree of drive series from the XML file and keeps its root element for
// applyDriveSeriesTemplate. Each failure gives a warning and leaves the tree empty; the wizard
// still runs, and the other sources stay usable.
void Pkgwizard::loadDriveSeriesTree() {
    const QString internalError = QStringLiteral("Internal error");
    // Opened without waiting: a pipe at the name would hold the start.
    QByteArray file;
    if (regularfile::read(wizardfolders::driveSeriesFile(), std::numeric_limits<int>::max() - 1024, file) !=
        regularfile::Read::Ok) {
        qtsupport::prompt().warning(
            this, internalError,
            QStringLiteral("Internal error: couldn't open XML file containing drive series descriptions."));
        return;
    }
    QDomDocument document;
    if (!document.setContent(file)) {
        qtsupport::prompt().warning(
            this, internalError,
            QStringLiteral("Internal error: couldn't load XML file containing drive series descriptions."));
        return;
    }
    m_driveSeriesRoot = document.documentElement();
    if (m_driveSeriesRoot.tagName() != QLatin1String("Pkgwizard")) {
        qtsupport::prompt().warning(this, internalError,
                                    QStringLiteral("The XML file containing drive series descriptions is invalid."));
        return;
    }
    if (m_driveSeriesRoot.attribute(QStringLiteral("version")) != QLatin1String("1.0")) {
        qtsupport::prompt().warning(
            this, internalError,
            QStringLiteral("The XML file containing drive series descriptions has unsupported version."));
        return;
    }
    const QDomElement gui = m_driveSeriesRoot.firstChildElement(QStringLiteral("gui"));
    for (QDomElement item = gui.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        auto* top = new QStandardItem(item.attribute(QStringLiteral("name")));
        m_driveSeriesModel->appendRow(top);
        QDomElement child = item.firstChildElement(QStringLiteral("item"));
        // An item without children is a series by itself and carries its key; one with children is
        // a group.
        if (child.isNull()) {
            top->setData(item.attribute(QStringLiteral("driveSeries")),
                         Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole);
            continue;
        }
        // A group has no series key, so it must not be selectable.
        top->setSelectable(false);
        for (; !child.isNull(); child = child.nextSiblingElement(QStringLiteral("item"))) {
            auto* series = new QStandardItem(child.attribute(QStringLiteral("name")));
            series->setData(child.attribute(QStringLiteral("driveSeries")),
                            Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole);
            top->appendRow(series);
        }
    }
}

// Looks up the series chosen in the tree by its type attribute and adds its firmware rows,
// validations and info text. A series missing from the list adds nothing.
void Pkgwizard::applyDriveSeriesTemplate(const QString& series) {
    const QDomElement list = m_driveSeriesRoot.firstChildElement(QStringLiteral("driveSeriesList"));
    QDomElement driveSeries = list.firstChildElement(QStringLiteral("driveSeries"));
    while (!driveSeries.isNull() && driveSeries.attribute(QStringLiteral("type")) != series)
        driveSeries = driveSeries.nextSiblingElement(QStringLiteral("driveSeries"));
    if (driveSeries.isNull())
        return;

    const QDomElement firmwares = driveSeries.firstChildElement(QStringLiteral("firmwares"));
    for (QDomElement firmware = firmwares.firstChildElement(QStringLiteral("firmware")); !firmware.isNull();
         firmware = firmware.nextSiblingElement(QStringLiteral("firmware"))) {
        // The row gets a name and perhaps a script but no file; the user has to choose the image.
        FirmwareInput* row = addFirmware(firmware.attribute(QStringLiteral("name")), QString(), true);
        if (firmware.hasAttribute(QStringLiteral("script")))
            row->setScript(QvxScriptEditorDialog::readTemplateScript(firmware.attribute(QStringLiteral("script"))));
    }

    const QDomElement validations = driveSeries.firstChildElement(QStringLiteral("validationDatas"));
    // Walks all children instead of one tag at a time, so masks and tokens keep the order they
    // have in the file. A comment between them converts to a null element with an empty tag name
    // and is passed over.
    for (QDomNode node = validations.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.tagName() == QLatin1String("validationMask"))
            addMaskValidator(int(element.attribute(QStringLiteral("paramNumber")).toUInt()),
                             element.attribute(QStringLiteral("mask")));
        else if (element.tagName() == QLatin1String("validationToken"))
            addTokenValidator(element.attribute(QStringLiteral("tokenName")),
                              element.attribute(QStringLiteral("value")));
    }

    const QString info = driveSeries.firstChildElement(QStringLiteral("info")).text();
    if (!info.isEmpty()) {
        ui.firmwareScriptInfoLabel->setText(info);
        ui.firmwareScriptInfoLabel->show();
    }
}

// Appends a row and connects its requests. The wizard is its parent for now; the layout gives it
// another parent when it is placed, which is why the row also receives its owner as an argument.
FirmwareInput* Pkgwizard::addFirmware(const QString& firmwareName, const QString& originalFilename,
                                      bool advancedMode) {
    emit addMessage(QStringLiteral("Pkgwizard: addFw: ") + firmwareName);
    // The number counts from 1: with three rows present the new one becomes 4.
    // updateFirmwareWidgets numbers the rows again after each change of order.
    auto* row = new FirmwareInput(int(m_firmwareInputs.size()) + 1, firmwareName, originalFilename, advancedMode, this);
    m_firmwareInputs.append(row);
    advanceProgress();
    connect(row, &FirmwareInput::moveUpRequest, this, &Pkgwizard::moveFirmwareUp);
    connect(row, &FirmwareInput::moveDownRequest, this, &Pkgwizard::moveFirmwareDown);
    connect(row, &FirmwareInput::removeRequest, this, &Pkgwizard::removeFirmware);
    // While a source is being read the layout waits for applyTemplate; rebuilding it for each row
    // would cost time that grows with the square of the row count.
    if (!m_fillingPages)
        updateFirmwareWidgets();
    return row;
}

void Pkgwizard::addFirmwareAndScrollDown() {
    addFirmware();
    QScrollBar* bar = ui.firmwareScrollArea->verticalScrollBar();
    // The new row is not laid out yet, so the bar's range still ends at the old content. Raising
    // the maximum lets the value go past that end; the scroll area sets the real range when it
    // lays out the rows.
    bar->setMaximum(2048);
    bar->setValue(bar->maximum());
}

// Appends a mask row. Masks and tokens share one list and one layout, so they stay in the order in
// which they were added.
void Pkgwizard::addMaskValidator(int paramNumber, const QString& mask) {
    auto* row = new MaskValidationInput(paramNumber, mask, this);
    connect(row, &ValidationInput::removeRequest, this, &Pkgwizard::removeValidator);
    m_validationInputs.append(row);
    advanceProgress();
    if (!m_fillingPages)
        updateValidationWidgets();
}

void Pkgwizard::addTokenValidator(const QString& tokenName, const QString& referenceValue) {
    auto* row = new TokenValidationInput(tokenName, referenceValue, this);
    connect(row, &ValidationInput::removeRequest, this, &Pkgwizard::removeValidator);
    m_validationInputs.append(row);
    advanceProgress();
    if (!m_fillingPages)
        updateValidationWidgets();
}

// Rebuilds the firmware layout from m_firmwareInputs. Each change to that list must be followed by
// this call, which also renumbers the rows, sets their arrows and aligns their labels.
void Pkgwizard::updateFirmwareWidgets() {
    QFormLayout* layout = ui.firmwareInputContainerLayout;
    // Whole rows from the end: takeAt() would look each item up from the
    // start and leave its row behind in the layout.
    for (int r = layout->rowCount(); r-- > 0;) {
        const QFormLayout::TakeRowResult taken = layout->takeRow(r);
        for (QLayoutItem* item : {taken.labelItem, taken.fieldItem}) {
            if (item == nullptr)
                continue;
            // The rows stay; the empty labels the layout made for them go.
            if (QWidget* widget = item->widget(); widget && !qobject_cast<FirmwareInput*>(widget))
                delete widget;
            // A layout item taken out belongs to the caller; deleting it leaves its widget alive.
            delete item;
        }
    }
    for (int n = 0; n < m_firmwareInputs.size(); ++n) {
        FirmwareInput* row = m_firmwareInputs[n];
        row->setIndex(n + 1);
        layout->addRow(QString(), row);
        // The first row cannot go up nor the last one down; a single row has both arrows disabled.
        row->setMoveUpButtonEnabled(n > 0);
        row->setMoveDownButtonEnabled(n + 1 < m_firmwareInputs.size());
    }
    // Must follow the numbering: the labels contain the numbers, and "10." is wider than "9.".
    updateFirmwareWidgetsLabelWidth();
    ui.orderTabs(this);
}

void Pkgwizard::updateFirmwareWidgetsLabelWidth() {
    // The widest label decides, with 50 as the least: labels of 42, 80 and 63 pixels all become 80
    // wide, while 42 and 30 become 50. Rows also call this by name after a rename, so the name
    // must stay in step with FirmwareInput.
    int width = 50;
    for (const FirmwareInput* row : m_firmwareInputs)
        width = std::max(width, row->labelWidth());
    for (FirmwareInput* row : m_firmwareInputs)
        row->setLabelWidth(width);
}

void Pkgwizard::updateValidationWidgets() {
    QVBoxLayout* layout = ui.validatorInputContainerLayout;
    // Deletes the layout items, not the rows, which are put back just below or deleted by the
    // caller.
    while (layout->count() > 0)
        delete layout->takeAt(0);
    for (ValidationInput* row : m_validationInputs)
        layout->addWidget(row);
    // Placed now, while page 3 is hidden: rows placed once shown are each
    // checked against every row above them.
    layout->activate();
    ui.orderTabs(this);
}

// Swaps the row with the one above it. The first row gives index 0 and an unknown one -1; both are
// left alone.
void Pkgwizard::moveFirmwareUp(FirmwareInput* row) {
    const int i = int(m_firmwareInputs.indexOf(row));
    if (i > 0) {
        m_firmwareInputs.move(i, i - 1);
        updateFirmwareWidgets();
    }
}

void Pkgwizard::moveFirmwareDown(FirmwareInput* row) {
    const int i = int(m_firmwareInputs.indexOf(row));
    // indexOf gives -1 for an unknown row, and -1 + 1 would pass the second test, so the first one
    // is needed.
    if (i >= 0 && i + 1 < m_firmwareInputs.size()) {
        m_firmwareInputs.move(i, i + 1);
        updateFirmwareWidgets();
    }
}

// The request comes from a button inside the row, so the row cannot be deleted while that signal
// is still being handled. It is hidden at once and deleted later. An image extracted for it stays
// in m_temporaryFiles until the source changes or the wizard ends.
void Pkgwizard::removeFirmware(FirmwareInput* row) {
    m_firmwareInputs.removeAll(row);
    row->hide();
    row->deleteLater();
    updateFirmwareWidgets();
}

// As with firmware rows, the deletion waits because the row itself sent the request.
void Pkgwizard::removeValidator(ValidationInput* row) {
    m_validationInputs.removeAll(row);
    row->hide();
    row->deleteLater();
    updateValidationWidgets();
}

// Shows the checked source in bold. A change of choice sends toggled twice, once for the button
// going off and once for the one going on; setting all four fonts each time gives the same result
// in either order.
void Pkgwizard::templateTypeSelectionChanged() {
    for (QRadioButton* source : {ui.driveSeriesFromTemplate, ui.driveSeriesCustom, ui.driveSeriesLoad,
                                 ui.driveSeriesImport}) {
        QFont font = this->font();
        font.setBold(source->isChecked());
        source->setFont(font);
    }
}

// Decided on entering page 3, after the rows have been edited, because the answer can depend on
// their scripts.
void Pkgwizard::updateDescriptionLabel() {
    ui.descriptionLabel->setText(needsExportControlDescription() ? tr(kExportControlHint) : tr("Description"));
}

// Fills a writer for needsExportControlDescription to question, and nothing here is saved. The
// package that goes to disk is put together in done(), which also reports errors.
bool Pkgwizard::buildPackageWriter(QvxFileWriter& writer) const {
    for (const FirmwareInput* row : m_firmwareInputs)
        writer.addDataSegmentBytes(row->filename(), row->script(), row->nameBytes(), row->originalFileNameBytes());
    return true;
}

// With a template the group of the chosen series decides; with any other source the scripts and
// images in the rows do.
bool Pkgwizard::needsExportControlDescription() {
    if (ui.driveSeriesFromTemplate->isChecked())
        return ui.driveTypeSelectionPage->selectedDriveSeriesGroup().contains(QLatin1String("J200"));
    QvxFileWriter writer;
    buildPackageWriter(writer);
    return writer.needsNormalModeSwitch();
}

void Pkgwizard::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    // The frame may be known now.
    if (!event->spontaneous())
        qtsupport::fitToScreen(this);
}

// Saves the package when the user finishes. Cancelling goes straight to QWizard. Every return
// before the last line leaves QWizard::done uncalled, so the wizard stays open with its rows for
// the user to correct and try again.
void Pkgwizard::done(int result) {
    if (result != QDialog::Accepted) {
        QWizard::done(result);
        return;
    }
    QvxFileWriter writer;
    // A description nobody edited keeps its stored bytes.
    const QString description = ui.descriptionTextEdit->toPlainText();
    writer.setDescription(m_storedDescription && description == m_storedDescriptionShown ? *m_storedDescription
                                                                                         : description.toUtf8());
    if (!validationsStorable())
        return;
    for (const ValidationInput* row : m_validationInputs) {
        // Type 1 is a mask row and the rest are token rows; the casts rely on it.
        if (row->type() == 1) {
            const MaskValidation mask = static_cast<const MaskValidationInput*>(row)->maskValidation();
            if (mask.mask.isEmpty()) {
                qtsupport::prompt().critical(this, tr("Warning"), tr("A mask field can not be empty."));
                return;
            }
            writer.addMaskValidation(mask);
        } else {
            writer.addTokenValidation(static_cast<const TokenValidationInput*>(row)->tokenValidation());
        }
    }

    // A row without a file goes in with its script alone; a script that loads
    // an image would then erase the flash it loads into and load nothing.
    for (int n = 0; n < m_firmwareInputs.size(); ++n) {
        // Checked before the file dialog, so the user is not asked for a name that could not be
        // used yet.
        const FirmwareInput* row = m_firmwareInputs[n];
        if (row->filename().isEmpty() && QvxFile::scriptLoadsImage(row->script())) {
            qtsupport::prompt().critical(
                this, tr("Firmware file missing"),
                tr("The firmware \"%1\" (row %2) has no file, but its script loads one.\nChoose its file, or "
                   "remove the row when this firmware is not updated.")
                    .arg(row->name(), QString::number(n + 1)));
            return;
        }
    }

    TesselQSettings settings;
    // A loaded package is offered its own path again, otherwise the last place saved to.
    // fillFromSource has set the template type by now.
    const QString start = settings.text(TesselQSettings::kTemplateType) == QLatin1String("load")
                              ? settings.text(TesselQSettings::kLoadPath)
                              : settings.text(TesselQSettings::kSavePath);
    // A name typed without suffix would be hidden by the load filter.
    const QString qvs = QStringLiteral("qvs");
    const QString path = qtsupport::withDefaultSuffix(
        qtsupport::prompt().saveFileName(this, tr("Save file as"), start,
                                         tr("QVS files (%1)").arg(QStringLiteral("*.qvs")), qvs),
        qvs);
    // A cancelled dialog gives an empty path. Declining to replace a changed file also returns to
    // the open wizard.
    if (path.isEmpty() || !mayReplaceLoadedFile(path))
        return;

    for (const FirmwareInput* row : m_firmwareInputs) {
        if (row->script().isEmpty())
            continue;
        // Stored bytes are passed rather than the text shown, so names from a loaded package come
        // out unchanged.
        if (!writer.addDataSegmentBytes(row->filename(), row->script(), row->nameBytes(),
                                        row->originalFileNameBytes())) {
            // The writer's reason, when it has one, says more.
            qtsupport::prompt().critical(
                this, tr("Firmware couldn't be loaded"),
                writer.errorString().isEmpty()
                    ? tr("One of the selected firmware files could not be loaded:\n%1\nPlease make sure that the "
                         "file is readable and contains correct data.")
                          .arg(row->filename())
                    : tr("One of the selected firmware files could not be loaded:\n%1\n%2")
                          .arg(row->filename(), writer.errorString()));
            return;
        }
    }

    if (!writer.save(path)) {
        // The writer's own reason (a description it refuses) says more.
        // The writer's line names the file, why and what to do.
        const QString text = writer.errorString().isEmpty()
                                 ? tr("A problem occured while trying to save the QVS file.\nPlease make sure that "
                                      "the save location is valid and writable.") +
                                       QStringLiteral("\n") + writer.saveFailure()
                                 : writer.errorString();
        qtsupport::prompt().critical(this, tr("Couldn't save QVS file"), text);
        return;
    }
    // The loaded file now holds what the wizard shows: a later save over it
    // asks only when it changes again.
    if (savesOverLoadedFile(path, FileStamp::of(path)))
        m_loadedStamp = FileStamp::of(path);
    // Remembered after the save succeeded, so a failed location is not suggested next time.
    settings.setText(TesselQSettings::kSavePath, path);
    qtsupport::prompt().information(this, tr("Pkgwizard"), tr("File saved!"));
    if (ui.chkRestart->isChecked()) {
        // The wizard may have started at page 2 with a file; a restart has to lead to the choice
        // of source. The same source chosen again keeps its rows, since updateContentSource sees
        // no change.
        setStartId(1);
        restart();
        return;
    }
    QWizard::done(result);
}

// Stops at the first row that gives a reason and shows it. Both saving and exporting call this
// before they read the rows as stored bytes.
bool Pkgwizard::validationsStorable() {
    for (const ValidationInput* row : m_validationInputs) {
        const QString why = row->unstorable();
        if (!why.isEmpty()) {
            qtsupport::prompt().critical(this, tr("Character not supported"), why);
            return false;
        }
    }
    return true;
}

bool Pkgwizard::savesOverLoadedFile(const QString& path, const std::optional<FileStamp>& now) const {
    if (!m_loadedStamp)
        return false;
    // Compares the path first and then the file itself, so a loaded package reached through
    // another name, such as a link, is recognised too.
    return QFileInfo(path).absoluteFilePath() == m_loadedPath || (now && now->sameFile(*m_loadedStamp));
}

bool Pkgwizard::mayReplaceLoadedFile(const QString& path) {
    const std::optional<FileStamp> now = FileStamp::of(path);
    // Gone meanwhile, or as it was read: nothing saved there is lost.
    if (!now || !savesOverLoadedFile(path, now) || *now == *m_loadedStamp)
        return true;
    return qtsupport::prompt().question(
        this, tr("File changed"),
        tr("The file '%1' has changed since the wizard opened it: another wizard or program saved it meanwhile.\n"
           "Saving replaces it, and what was saved there since is lost.\nReplace it anyway?")
            .arg(path));
}

// Writes the rows as XML that importFromXml can read. Extracted images are copied first, then the
// XML is built in memory and written in one go, so a failed copy leaves an existing XML file
// untouched.
void Pkgwizard::exportToXml() {
    // The rows are exported as a package stores them.
    if (!validationsStorable())
        return;
    TesselQSettings settings;
    // As with packages: a name typed without suffix would be hidden by the
    // import's filter.
    const QString xmlSuffix = QStringLiteral("xml");
    const QString path = qtsupport::withDefaultSuffix(
        qtsupport::prompt().saveFileName(this, tr("Export"), settings.text(TesselQSettings::kExportPath),
                                         tr("XML files (*.xml)"), xmlSuffix),
        xmlSuffix);
    if (path.isEmpty())
        return;
    settings.setText(TesselQSettings::kExportPath, path);

    // Images extracted from a loaded package go when the wizard closes: the
    // export takes its own copies, beside the XML.
    QHash<const FirmwareInput*, QString> copies;
    for (const FirmwareInput* row : m_firmwareInputs) {
        const TemporaryFile* extracted = nullptr;
        for (const TemporaryFile* file : m_temporaryFiles) {
            // Matched by path: a row for which the user chose another file has no match, and the
            // XML names that file where it lies.
            if (file->fileName() == row->filename())
                extracted = file;
        }
        if (extracted == nullptr)
            continue;
        QFile image(extracted->fileName());
        // Empty images are never extracted, so no bytes here means that the file could not be
        // read, and the export stops.
        const QByteArray bytes = image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
        const QString copy = bytes.isEmpty() ? QString()
                                             : writeImageBeside(QFileInfo(path).absolutePath(),
                                                                QFileInfo(extracted->fileName()).fileName(), bytes);
        if (copy.isEmpty()) {
            qtsupport::prompt().warning(
                this, tr("Error"),
                tr("Couldn't write the image of \"%1\" beside the XML file.").arg(row->name()));
            return;
        }
        copies.insert(row, copy);
    }

    // Built in memory, so the file on disk is touched once, with the finished document.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1);  // one tab
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Data"));
    xml.writeStartElement(QStringLiteral("Validation"));
    xml.writeStartElement(QStringLiteral("Masks"));
    // The format keeps masks and tokens in separate groups, so the shared list is walked twice,
    // once for each type.
    for (const ValidationInput* row : m_validationInputs) {
        if (row->type() != 1)
            continue;
        const MaskValidation mask = static_cast<const MaskValidationInput*>(row)->maskValidation();
        xml.writeStartElement(QStringLiteral("Mask"));
        xml.writeAttribute(QStringLiteral("id"), QString::number(uint(mask.paramNumber)));
        xml.writeCharacters(latin1Text(mask.mask));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Tokens"));
    for (const ValidationInput* row : m_validationInputs) {
        if (row->type() != 2)
            continue;
        const TokenValidation token = static_cast<const TokenValidationInput*>(row)->tokenValidation();
        xml.writeStartElement(QStringLiteral("Token"));
        xml.writeAttribute(QStringLiteral("tokenName"), latin1Text(token.tokenName));
        xml.writeCharacters(latin1Text(token.value));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Firmwares"));
    for (const FirmwareInput* row : m_firmwareInputs) {
        xml.writeStartElement(QStringLiteral("Firmware"));
        xml.writeAttribute(QStringLiteral("firmwareName"), row->name());
        // A row with a copy names the copy; the others name their own file, or nothing when none
        // is chosen.
        xml.writeTextElement(QStringLiteral("FilePath"), copies.value(row, row->filename()));
        xml.writeStartElement(QStringLiteral("Script"));
        if (!row->script().isEmpty()) {
            // Each script line becomes one element without its line end, and the import joins them
            // with CR LF. A script "a", CR LF, "b" gives the lines a and b and comes back the
            // same; a bare LF comes back as CR LF.
            for (QString line : latin1Text(row->script()).split(QLatin1Char('\n')))
                xml.writeTextElement(QStringLiteral("Line"), line.remove(QLatin1Char('\r')));
        }
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();

    // Replaced only after a complete write: a failure keeps the old file.
    // A file the user may not write is left to its owner, though the rename
    // could replace it (the writer's check).
    platform::Refusal refusal = platform::Refusal::None;
    if (platform::writeFileAtomically(fsPath(path), bytes.constData(), static_cast<std::size_t>(bytes.size()), {},
                                      &refusal) != platform::WriteResult::Ok) {
        const QString why = QString::fromStdString(platform::refusalLine(fsPath(path), refusal, errno));
        qtsupport::prompt().warning(this, tr("Error"), tr("Couldn't open file.") + QStringLiteral("\n") + why);
    }
}

// Reads, parses and checks the whole file before it adds a row, so each failure returns with the
// pages empty. The progress window opens after the last check and needs no ending on those
// returns.
bool Pkgwizard::importFromXml() {
    // Opened without waiting: a pipe at the name is refused at once.
    const QString path = ui.importFileSelector->filename();
    QByteArray bytes;
    switch (regularfile::read(path, std::numeric_limits<int>::max() - 1024, bytes)) {
    case regularfile::Read::Ok: break;
    case regularfile::Read::NotRegular:
        qtsupport::prompt().warning(
            this, tr("Error"),
            tr("Couldn't open file '%1': it is no regular file (a folder, pipe or device). Choose an XML file.")
                .arg(path));
        return false;
    default: qtsupport::prompt().warning(this, tr("Error"), tr("Couldn't open file.")); return false;
    }
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    // Read whole before any row is added, so a file of more rows than the
    // pages show adds none.
    const std::optional<xmlimport::Content> content = xmlimport::read(file);
    if (!content) {
        qtsupport::prompt().warning(this, tr("Error"), tr("Invalid or corrupted file."));
        return false;
    }
    // Masks and tokens share a page, so their sum is held against the limit.
    const QString tooMany =
        tooManyRows(content->firmwares.size(), content->masks.size() + content->tokens.size());
    if (!tooMany.isEmpty()) {
        qtsupport::prompt().warning(this, tr("Error"), tooMany);
        return false;
    }
    // A script is stored as Latin-1: a character beyond it would become '?'.
    for (const xmlimport::Firmware& firmware : content->firmwares) {
        const QString character = firstNonLatin1(firmware.lines.join(QString()));
        if (!character.isEmpty()) {
            qtsupport::prompt().warning(
                this, tr("Error"),
                tr("The script of \"%1\" in '%2' holds the character %3, which a script cannot store (Latin-1 "
                   "characters only).\nReplace that character in the file, then import it again.")
                    .arg(firmware.firmwareName, path, character));
            return false;
        }
    }
    startProgress(content->firmwares.size() + content->masks.size() + content->tokens.size());

    // All masks come before all tokens here, as the file groups them; an order mixed in the wizard
    // is not restored by an export and import.
    for (const xmlimport::Mask& mask : content->masks)
        addMaskValidator(mask.id.toInt(), mask.text);
    for (const xmlimport::Token& token : content->tokens)
        addTokenValidator(token.tokenName, token.text);
    for (const xmlimport::Firmware& firmware : content->firmwares) {
        FirmwareInput* row = addFirmware(firmware.firmwareName, QString(), true);
        // The conversion loses nothing, because the check above refused scripts with characters
        // beyond Latin-1.
        row->setScript(firmware.lines.join(QStringLiteral("\r\n")).toLatin1());
        // A path that does not exist on this machine is still shown; the row marks it with a red
        // border.
        row->setFilename(firmware.filePath);
    }
    return true;
}

// Sets up the application and returns the wizard together with its translator, which the caller
// must keep as long as texts are to be translated.
PkgwizardStart startPkgwizard(const QStringList& arguments) {
    PkgwizardStart start;
    QCoreApplication::setApplicationVersion(QStringLiteral(" 1.0 b") + QStringLiteral("3116"));
    const QString language = TesselQSettings().text(TesselQSettings::kLanguage).toLower();
    // The texts in the code are English already, so that language loads nothing. A translation
    // that fails to load leaves them in English as well.
    if (language != QLatin1String("english")) {
        const QString path = wizardfolders::translationFile(language);
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(path, path)) {
            // Installed before the wizard is created, because its texts are looked up during
            // construction. Qt does not take ownership, so the translator is handed over in start.
            QCoreApplication::installTranslator(translator.get());
            start.translator = std::move(translator);
        }
    }
    // The first argument is the program's name, so exactly one file must follow it; with more
    // arguments none is opened.
    const QString file = arguments.size() == 2 ? arguments[1] : QString();
    start.wizard = std::make_unique<Pkgwizard>(file);
    start.wizard->setWindowTitle(start.wizard->windowTitle() + QLatin1Char(' ') +
                                 QCoreApplication::applicationVersion());
    // Changing window flags hides a window that is already visible, so this is done before the
    // wizard is returned to be shown.
    start.wizard->setWindowFlags(start.wizard->windowFlags() | Qt::WindowMinimizeButtonHint |
                                 Qt::WindowMaximizeButtonHint);
    return start;
}
