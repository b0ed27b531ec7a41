#pragma once

#include "pkgwizard/FirmwareInput.h"
#include "pkgwizard/Ui_Pkgwizard.h"
#include "pkgwizard/ValidationInput.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QList>
#include <QWizard>

#include <memory>
#include <optional>

class QStandardItemModel;
class QTranslator;
class TemporaryFile;

// The package wizard: page 1 chooses the content source (a drive-series
// template, a package to load, an XML export to import, or nothing), page 2
// holds the firmware rows, page 3 the validation rows and the description;
// Finish writes a package file.
class Pkgwizard : public QWizard {
    Q_OBJECT
public:
    using FirmwareInput = ::FirmwareInput;
    using ValidationInput = ::ValidationInput;
    using MaskValidationInput = ::MaskValidationInput;
    using TokenValidationInput = ::TokenValidationInput;

    // The most firmware rows, and the most validation rows, a package or an
    // import may bring: far above any real package, while the pages still
    // open at once.
    static constexpr int kMaxRowsPerPage = 5000;
    // A package or import of this many rows or more shows its progress
    // while the rows are made and laid out.
    static constexpr int kRowsShownInProgress = 200;

    explicit Pkgwizard(const QString& file, QWidget* parent = nullptr);
    ~Pkgwizard() override;

    void done(int result) override;

    const Ui_Pkgwizard& form() const { return ui; }
    QList<FirmwareInput*> firmwareInputs() const { return m_firmwareInputs; }
    QList<ValidationInput*> validationInputs() const { return m_validationInputs; }
    QStandardItemModel* driveSeriesModel() const { return m_driveSeriesModel; }
    QStringList temporaryFileNames() const;
    // Where images of a loaded package are extracted: a private folder.
    static QString temporaryFolder();

    bool importFromXml();
    bool loadPackageFile();
    void loadDriveSeriesTree();
    void applyTemplate();
    void updateContentSource();
    void updateDescriptionLabel();
    bool needsExportControlDescription();

public slots:
    FirmwareInput* addFirmware(const QString& firmwareName = QStringLiteral("firmware"),
                               const QString& originalFilename = QString(), bool advancedMode = true);
    void addFirmwareAndScrollDown();
    void addMaskValidator(int paramNumber = -1, const QString& mask = QString());
    void addTokenValidator(const QString& tokenName = QString(), const QString& referenceValue = QString());
    void updateFirmwareWidgets();
    void updateFirmwareWidgetsLabelWidth();
    void updateValidationWidgets();
    void moveFirmwareUp(FirmwareInput* row);
    void moveFirmwareDown(FirmwareInput* row);
    void removeFirmware(FirmwareInput* row);
    void removeValidator(ValidationInput* row);
    void templateTypeSelectionChanged();
    void exportToXml();

signals:
    void addMessage(const QString& msg);

protected:
    void initializePage(int id) override;
    void cleanupPage(int id) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void returnToSourcePage();

private:
    void fillFromSource();
    void applyDriveSeriesTemplate(const QString& series);
    // Why a source of that many rows is refused; empty when it is not.
    static QString tooManyRows(qsizetype firmwares, qsizetype validations);
    bool failLoad(const QString& reason);
    // Says the first validation row a package cannot store as shown.
    bool validationsStorable();
    // Whether a save at path replaces the package the wizard loaded (its
    // name, or the same file under another name); now is the file there.
    bool savesOverLoadedFile(const QString& path, const std::optional<FileStamp>& now) const;
    // True unless the save would replace the loaded package, changed since
    // it was read, and the user says not to.
    bool mayReplaceLoadedFile(const QString& path);
    bool buildPackageWriter(class QvxFileWriter& writer) const;
    void startProgress(qsizetype rows);
    void advanceProgress();
    void endProgress();

    Ui_Pkgwizard ui;
    QList<FirmwareInput*> m_firmwareInputs;
    QList<ValidationInput*> m_validationInputs;
    QStandardItemModel* m_driveSeriesModel;
    QDomElement m_driveSeriesRoot;
    QList<TemporaryFile*> m_temporaryFiles;
    // A loaded package's description as stored, and as the editor showed
    // it: the editor turns CR LF and non-breaking spaces into its own.
    std::optional<QByteArray> m_storedDescription;
    QString m_storedDescriptionShown;
    // The package loaded, as it was read, while its rows are shown.
    std::optional<FileStamp> m_loadedStamp;
    QString m_loadedPath;
    QString m_lastSource = QString(QChar(1));
    bool m_sourceApplied = false;
    bool m_fillingPages = false;
    class QProgressDialog* m_progress = nullptr;
    int m_progressValue = 0;
    QElapsedTimer m_progressShown;
};

// The program's start-up without the event loop: version, language,
// argument, title and window flags. The translator, when one loaded,
// lives as long as the result.
struct PkgwizardStart {
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<Pkgwizard> wizard;
};
PkgwizardStart startPkgwizard(const QStringList& arguments);
