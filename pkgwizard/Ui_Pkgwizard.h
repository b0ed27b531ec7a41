#pragma once

class FileSelectionWidget;
class Pkgwizard_DriveTypeSelectionPage;
class QCheckBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpacerItem;
class QTreeView;
class QVBoxLayout;
class QWidget;
class QWizard;
class QWizardPage;

// The wizard's form, built in code: its three pages, object names, texts,
// style sheet and connections.
class Ui_Pkgwizard {
public:
    Pkgwizard_DriveTypeSelectionPage* driveTypeSelectionPage;
    QVBoxLayout* verticalLayout;
    QRadioButton* driveSeriesFromTemplate;
    QTreeView* drivesView;
    QRadioButton* driveSeriesCustom;
    QHBoxLayout* horizontalLayout;
    QRadioButton* driveSeriesLoad;
    FileSelectionWidget* loadFileSelector;
    QHBoxLayout* horizontalLayout_5;
    QRadioButton* driveSeriesImport;
    FileSelectionWidget* importFileSelector;
    QSpacerItem* verticalSpacer;
    QWizardPage* wizardPage2;
    QVBoxLayout* verticalLayout_7;
    QLabel* firmwareScriptInfoLabel;
    QLabel* notificationLabel;
    QScrollArea* firmwareScrollArea;
    QWidget* firmwareScrollAreaContents;
    QVBoxLayout* verticalLayout_3;
    QWidget* firmwareInputContainer;
    QFormLayout* firmwareInputContainerLayout;
    QHBoxLayout* horizontalLayout_3;
    QSpacerItem* horizontalSpacer;
    QPushButton* addFirmwareButton;
    QSpacerItem* verticalSpacer_2;
    QWizardPage* wizardPage3;
    QVBoxLayout* verticalLayout_4;
    QScrollArea* validatorScrollArea;
    QWidget* validatorScrollAreaContents;
    QVBoxLayout* verticalLayout_2;
    QLabel* label;
    QSpacerItem* verticalSpacer_3;
    QWidget* validatorInputContainer;
    QVBoxLayout* validatorInputContainerLayout;
    QSpacerItem* verticalSpacer_4;
    QHBoxLayout* horizontalLayout_4;
    QSpacerItem* horizontalSpacer_2;
    QPushButton* addMaskValidatorButton;
    QSpacerItem* horizontalSpacer_3;
    QPushButton* addTokenValidatorButton;
    QSpacerItem* horizontalSpacer_4;
    QSpacerItem* verticalSpacer_5;
    QLabel* descriptionLabel;
    QPlainTextEdit* descriptionTextEdit;
    QHBoxLayout* horizontalLayout_2;
    QCheckBox* chkRestart;
    QSpacerItem* horizontalSpacer_5;

    void setupUi(QWizard* wizard);
    void retranslateUi(QWizard* wizard);
    // Tab goes through each page as its layout shows it, top to bottom, and
    // from the current page's last control on to the buttons below, left to
    // right. Rows made after the form would otherwise come last in Qt's
    // chain, after the buttons: call it again once rows are laid out.
    void orderTabs(QWizard* wizard);

    static const char* const kStyleSheet;
};
