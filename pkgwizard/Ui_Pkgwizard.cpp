/*
 * Builds the wizard's three pages in code, fills in their texts and links the radio buttons to the
 * widgets they control. setupUi creates the widgets, hands the pages to the wizard under ids 1 to
 * 3, then sets the texts and makes the connections. orderTabs walks the finished layouts to chain
 * the keyboard focus. Both it and retranslateUi read the member pointers, so setupUi must have run
 * first. The members are plain pointers: layouts, pages and parent widgets own the objects and
 * delete them.
 */
#include "pkgwizard/Ui_Pkgwizard.h"

#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

// The form's images are resources of this library; a static library's
// resources are registered only when something names them.
static void registerFormImages() {
    // The static local runs the lambda on the first call only, so later wizards skip it. The
    // function stands outside the unnamed namespace because Q_INIT_RESOURCE declares a global
    // function and cannot be used inside a namespace.
    static const bool registered = [] {
        Q_INIT_RESOURCE(pkgwizard);
        return true;
    }();
    (void)registered;
}

namespace {

// The English text is also the key into the translation, under the context "Pkgwizard"; without a
// matching entry it comes back unchanged. Rewording a text therefore loses its translation until
// the .qm file follows.
QString trForm(const char* text) { return QCoreApplication::translate("Pkgwizard", text); }

// Returns the pointer with its own type, so that creating, naming and assigning fit in one
// expression. The names are more than labels: the style sheet picks a button by its name, and
// connectSlotsByName finds senders by theirs.
template <typename T>
T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// Radio buttons with the same parent exclude each other by default. The four source buttons share
// the page as parent, so checking one unchecks the others; giving one a different parent would
// break that.
QRadioButton* sourceButton(QWidget* parent, const char* name) {
    auto* button = named(new QRadioButton(parent), name);
    button->setMinimumSize(QSize(0, 15));
    return button;
}

// Gives back two widgets: the area as the result and the inner widget through the contents
// reference. The caller can only lay out its rows after this call, since contents is set here.
QScrollArea* transparentScrollArea(QWidget* parent, const char* name, QWidget*& contents, const char* contentsName,
                                   int contentsHeight) {
    auto* area = named(new QScrollArea(parent), name);
    area->setFrameShape(QFrame::NoFrame);
    // Only a frame for the rows: Tab goes to the rows, and the area scrolls
    // to the one that has the focus.
    area->setFocusPolicy(Qt::NoFocus);
    // The area now sizes the inner widget itself, so the geometry set below is only a starting
    // size.
    area->setWidgetResizable(true);
    // Made without a parent, because setWidget below hands it to the area, which then owns it.
    contents = named(new QWidget(), contentsName);
    contents->setGeometry(QRect(0, 0, 795, contentsHeight));
    area->setWidget(contents);
    return area;
}

// The controls Tab stops at, in the order the layout shows them.
void collectTabStops(QLayout* layout, QList<QWidget*>& stops) {
    // Ends the recursion at widgets that hold no layout, such as a plain label or button.
    if (layout == nullptr)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A nested row is an item with a layout and no widget of its own, so its controls are
        // gathered in place, between those before and after it.
        if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
            continue;
        }
        // Spacers have neither a layout nor a widget and fall out here.
        QWidget* widget = item->widget();
        if (widget == nullptr)
            continue;
        // The policy is a set of bits: StrongFocus contains the TabFocus bit and counts,
        // ClickFocus and NoFocus do not. A container that takes the focus itself comes before its
        // children.
        if (widget->focusPolicy() & Qt::TabFocus)
            stops << widget;
        // A QScrollArea keeps its rows in the layout of its inner widget, not in one of its own,
        // so the walk has to step through widget() to reach them.
        if (auto* area = qobject_cast<QScrollArea*>(widget); area && area->widget())
            collectTabStops(area->widget()->layout(), stops);
        else
            collectTabStops(widget->layout(), stops);
    }
}

}  // namespace

// The leading dot in ".QWidget" matches that exact class and no subclass, which keeps the header
// rules off the pages. The rule for driveSeriesFromTemplate is more specific than the general
// indicator rule, so only that button changes its arrow when checked. In the last rule the star
// stands for the area's viewport and QWidget for the contents inside it.
const char* const Ui_Pkgwizard::kStyleSheet =
    "/* footer background */\n"
    "QWizard {\n"
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 255), "
    "stop:0.718182 rgba(255, 255, 255, 255), stop:0.8525 rgba(254, 254, 252, 255), stop:0.971591 rgba(231, 231, "
    "231, 255))\n"
    "}\n"
    "/* header background */\n"
    "QWizard > .QWidget:top > .QWidget {\n"
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(254, 254, 252, 255), "
    "stop:1 rgba(231, 231, 231, 255));\n"
    "}\n"
    "/* header font */\n"
    "QWizard > .QWidget:top > .QWidget > QLabel {\n"
    "color: #656565;\n"
    "}\n"
    "/* drive type selection */\n"
    "QRadioButton::indicator {\n"
    "width: 11px;\n"
    "height: 11px;\n"
    "image: url(:/images/arrow1.png);\n"
    "}\n"
    "QRadioButton:checked {\n"
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(254, 254, 254, 255), "
    "stop:0.3525 rgba(250, 248, 248, 248),stop:0.5525 rgba(241, 241, 241, 255), stop:0.871591 rgba(231, 231, 231, "
    "255));\n"
    "}\n"
    "QRadioButton#driveSeriesFromTemplate::indicator:checked {\n"
    "image: url(:/images/arrow2.png);\n"
    "}\n"
    "/* transparent scroll areas */\n"
    "QScrollArea {\n"
    "background-color:transparent;\n"
    "}\n"
    "QScrollArea > * > QWidget {\n"
    "background-color:transparent;\n"
    "}\n";

// The order matters: the pages and their widgets come first, then retranslateUi, which
// dereferences them, then the connections, which need both ends to exist.
void Ui_Pkgwizard::setupUi(QWizard* wizard) {
    // A name the caller has already given the wizard is kept.
    if (wizard->objectName().isEmpty())
        wizard->setObjectName(QStringLiteral("Pkgwizard"));
    // Comes before the style sheet and the icons, which refer to images under ":/images".
    registerFormImages();
    wizard->resize(839, 700);
    wizard->setStyleSheet(QString::fromLatin1(kStyleSheet));
    // Without this QWizard picks its style by platform, and with it the layout of header and
    // buttons. orderTabs lists the buttons in the order this style shows them.
    wizard->setWizardStyle(QWizard::ClassicStyle);

    // Page 1: the content source.
    driveTypeSelectionPage = named(new Pkgwizard_DriveTypeSelectionPage(), "driveTypeSelectionPage");
    // A layout constructed with a widget becomes that widget's layout, which is where orderTabs
    // starts. The nested rows below are made without a parent and get one through addLayout.
    verticalLayout = named(new QVBoxLayout(driveTypeSelectionPage), "verticalLayout");
    driveSeriesFromTemplate = sourceButton(driveTypeSelectionPage, "driveSeriesFromTemplate");
    // This is the starting choice. Its toggled signal goes out before the connections at the end
    // of setupUi exist; the tree is enabled from the start, so the two agree.
    driveSeriesFromTemplate->setChecked(true);
    verticalLayout->addWidget(driveSeriesFromTemplate);
    drivesView = named(new QTreeView(driveTypeSelectionPage), "drivesView");
    drivesView->setMinimumSize(QSize(0, 250));
    drivesView->setAnimated(true);
    drivesView->header()->setVisible(false);
    verticalLayout->addWidget(drivesView);
    driveSeriesCustom = sourceButton(driveTypeSelectionPage, "driveSeriesCustom");
    verticalLayout->addWidget(driveSeriesCustom);
    horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
    driveSeriesLoad = sourceButton(driveTypeSelectionPage, "driveSeriesLoad");
    horizontalLayout->addWidget(driveSeriesLoad);
    loadFileSelector = named(new FileSelectionWidget(driveTypeSelectionPage, QString()), "loadFileSelector");
    horizontalLayout->addWidget(loadFileSelector);
    verticalLayout->addLayout(horizontalLayout);
    horizontalLayout_5 = named(new QHBoxLayout(), "horizontalLayout_5");
    driveSeriesImport = sourceButton(driveTypeSelectionPage, "driveSeriesImport");
    horizontalLayout_5->addWidget(driveSeriesImport);
    importFileSelector = named(new FileSelectionWidget(driveTypeSelectionPage, QString()), "importFileSelector");
    horizontalLayout_5->addWidget(importFileSelector);
    verticalLayout->addLayout(horizontalLayout_5);
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    // The wizard takes ownership of the page. By default it starts at the lowest id and Next goes
    // to the next higher one, so the ids 1, 2 and 3 also set the order.
    wizard->setPage(1, driveTypeSelectionPage);

    // Page 2: the firmware rows.
    wizardPage2 = named(new QWizardPage(), "wizardPage2");
    verticalLayout_7 = named(new QVBoxLayout(wizardPage2), "verticalLayout_7");
    firmwareScriptInfoLabel = named(new QLabel(wizardPage2), "firmwareScriptInfoLabel");
    firmwareScriptInfoLabel->setWordWrap(true);
    verticalLayout_7->addWidget(firmwareScriptInfoLabel);
    notificationLabel = named(new QLabel(wizardPage2), "notificationLabel");
    // Colours this label only; the wizard's own sheet still applies to it.
    notificationLabel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    verticalLayout_7->addWidget(notificationLabel);
    // Sets firmwareScrollAreaContents, which the layout and widgets below take as their parent.
    firmwareScrollArea = transparentScrollArea(wizardPage2, "firmwareScrollArea", firmwareScrollAreaContents,
                                               "firmwareScrollAreaContents", 390);
    verticalLayout_3 = named(new QVBoxLayout(firmwareScrollAreaContents), "verticalLayout_3");
    // Rows go into a container of their own, so one added later lands above the button without
    // anyone working out its place in verticalLayout_3.
    firmwareInputContainer = named(new QWidget(firmwareScrollAreaContents), "firmwareInputContainer");
    firmwareInputContainerLayout = named(new QFormLayout(firmwareInputContainer), "firmwareInputContainerLayout");
    // Lets the fields fill the width; the default policy depends on the platform's style and may
    // leave them at their preferred size.
    firmwareInputContainerLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The outer layout already has margins; a second set would indent the rows against the button
    // below.
    firmwareInputContainerLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->addWidget(firmwareInputContainer);
    horizontalLayout_3 = named(new QHBoxLayout(), "horizontalLayout_3");
    // Takes the spare width and so pushes the button to the right edge.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer);
    addFirmwareButton = named(new QPushButton(firmwareScrollAreaContents), "addFirmwareButton");
    horizontalLayout_3->addWidget(addFirmwareButton);
    verticalLayout_3->addLayout(horizontalLayout_3);
    // Takes the spare height, so a few rows stay at the top with the button close below instead of
    // spreading over the page.
    verticalSpacer_2 = new QSpacerItem(20, 197, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_3->addItem(verticalSpacer_2);
    verticalLayout_7->addWidget(firmwareScrollArea);
    wizard->setPage(2, wizardPage2);

    // Page 3: the validation rows and the description.
    wizardPage3 = named(new QWizardPage(), "wizardPage3");
    verticalLayout_4 = named(new QVBoxLayout(wizardPage3), "verticalLayout_4");
    validatorScrollArea = transparentScrollArea(wizardPage3, "validatorScrollArea", validatorScrollAreaContents,
                                                "validatorScrollAreaContents", 400);
    verticalLayout_2 = named(new QVBoxLayout(validatorScrollAreaContents), "verticalLayout_2");
    label = named(new QLabel(validatorScrollAreaContents), "label");
    label->setWordWrap(true);
    verticalLayout_2->addWidget(label);
    // The Fixed policy keeps this gap, and the matching one below the rows, at 10 pixels however
    // tall the page is.
    verticalSpacer_3 = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout_2->addItem(verticalSpacer_3);
    validatorInputContainer = named(new QWidget(validatorScrollAreaContents), "validatorInputContainer");
    validatorInputContainerLayout = named(new QVBoxLayout(validatorInputContainer), "validatorInputContainerLayout");
    validatorInputContainerLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->addWidget(validatorInputContainer);
    verticalSpacer_4 = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout_2->addItem(verticalSpacer_4);
    horizontalLayout_4 = named(new QHBoxLayout(), "horizontalLayout_4");
    // The three expanding spacers of this row share the spare width, which keeps the two buttons
    // apart from each other and away from the edges.
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_2);
    const QIcon addIcon(QStringLiteral(":/images/add.png"));
    addMaskValidatorButton = named(new QPushButton(validatorScrollAreaContents), "addMaskValidatorButton");
    addMaskValidatorButton->setIcon(addIcon);
    horizontalLayout_4->addWidget(addMaskValidatorButton);
    horizontalSpacer_3 = new QSpacerItem(28, 21, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_3);
    addTokenValidatorButton = named(new QPushButton(validatorScrollAreaContents), "addTokenValidatorButton");
    addTokenValidatorButton->setIcon(addIcon);
    horizontalLayout_4->addWidget(addTokenValidatorButton);
    horizontalSpacer_4 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_4);
    verticalLayout_2->addLayout(horizontalLayout_4);
    // Takes the spare height between the buttons and the description, so the description sits at
    // the bottom while there are few rows.
    verticalSpacer_5 = new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer_5);
    descriptionLabel = named(new QLabel(validatorScrollAreaContents), "descriptionLabel");
    descriptionLabel->setWordWrap(true);
    verticalLayout_2->addWidget(descriptionLabel);
    descriptionTextEdit = named(new QPlainTextEdit(validatorScrollAreaContents), "descriptionTextEdit");
    // 16777215 is Qt's own upper limit for a widget's size, so the width stays free and only the
    // height is capped, at 80.
    descriptionTextEdit->setMaximumSize(QSize(16777215, 80));
    // Tab moves on to the next control; a description needs no tab characters.
    descriptionTextEdit->setTabChangesFocus(true);
    verticalLayout_2->addWidget(descriptionTextEdit);
    verticalLayout_4->addWidget(validatorScrollArea);
    // This row belongs to the page and not to the scroll area, so the check box stays in view
    // while the validation rows scroll.
    horizontalLayout_2 = named(new QHBoxLayout(), "horizontalLayout_2");
    chkRestart = named(new QCheckBox(wizardPage3), "chkRestart");
    horizontalLayout_2->addWidget(chkRestart);
    horizontalSpacer_5 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer_5);
    verticalLayout_4->addLayout(horizontalLayout_2);
    wizard->setPage(3, wizardPage3);

    retranslateUi(wizard);
    // The file selectors are shown and hidden with their button, while the tree stays in view and
    // is only greyed out. The connections act on changes: they do nothing for the state the
    // buttons have at this moment.
    QObject::connect(driveSeriesLoad, &QRadioButton::toggled, loadFileSelector, &QWidget::setVisible);
    QObject::connect(driveSeriesFromTemplate, &QRadioButton::toggled, drivesView, &QWidget::setEnabled);
    QObject::connect(driveSeriesImport, &QRadioButton::toggled, importFileSelector, &QWidget::setVisible);
    // Looks among the wizard's descendants for objects whose names match slots called
    // on_<object>_<signal>. It comes last because an object added or named later would not be
    // found.
    QMetaObject::connectSlotsByName(wizard);
}

// Each page gets a chain of its own, and only the current page's chain runs on into the buttons.
// The result thus depends on which page is showing when this is called.
void Ui_Pkgwizard::orderTabs(QWizard* wizard) {
    // The cast gives the list one element type; without it the pointer to the derived page class
    // would stop the type from being deduced.
    for (QWizardPage* page : {static_cast<QWizardPage*>(driveTypeSelectionPage), wizardPage2, wizardPage3}) {
        QList<QWidget*> stops;
        collectTabStops(page->layout(), stops);
        // Before the wizard has started, currentPage() is null, no page matches and the buttons
        // are left out.
        if (page == wizard->currentPage()) {
            // Buttons the page does not show are chained too; Tab passes over hidden widgets.
            for (QWizard::WizardButton which : {QWizard::CustomButton1, QWizard::BackButton, QWizard::NextButton,
                                                QWizard::CommitButton, QWizard::FinishButton, QWizard::CancelButton})
                stops << wizard->button(which);
        }
        // Links neighbours: the stops A, B, Next give A to B, then B to Next. A page with fewer
        // than two stops makes no call.
        for (int i = 1; i < stops.size(); ++i)
            QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

// Touches only texts, so it can run again after a change of language. It also empties
// notificationLabel and descriptionLabel, whose texts then have to be set again.
void Ui_Pkgwizard::retranslateUi(QWizard* wizard) {
    wizard->setWindowTitle(trForm("Pkgwizard"));
    driveTypeSelectionPage->setTitle(trForm("Pkgwizard"));
    driveTypeSelectionPage->setSubTitle(trForm("Please select the drive series"));
    // Every button has a mnemonic, none taken twice on a page with the
    // wizard's own (Back, Next, Finish, Cancel, Export xml).
    driveSeriesFromTemplate->setText(trForm("Create from &template:"));
    // The mnemonic is U because C belongs to Cancel, set at the end of this function.
    driveSeriesCustom->setText(trForm("C&ustom"));
    driveSeriesLoad->setText(trForm("&Load from file"));
    driveSeriesImport->setText(trForm("&Import xml"));
    wizardPage2->setTitle(trForm("Pkgwizard"));
    wizardPage2->setSubTitle(trForm("Please select firmware files"));
    notificationLabel->setText(QString());
    addFirmwareButton->setText(trForm("&Add"));
    wizardPage3->setTitle(trForm("Pkgwizard"));
    wizardPage3->setSubTitle(trForm("Add validation information"));
    // QLabel recognises the markup and shows it as rich text. The whole string is one translation
    // key, so changing even a style attribute detaches it from its translation.
    label->setText(trForm(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\"><span style=\" font-size:8pt;\">Mask validators require a parameter's value to match a "
        "mask. The mask can contain asterisks, which match any one character in parameter's value. All other "
        "characters as well as the mask's length must precisely match the parameter's value.</span></p>\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\"><span style=\" font-size:8pt;\">Token validators require a named token to have a given "
        "value. Token name-value pairs are contained in drive parameter 1598, which might look like "
        "&quot;A=1;B=2;C=3&quot;. In this example, token &quot;B&quot; has value &quot;2&quot;.</span></p></body>"
        "</html>"));
    // The mnemonics on this page are M, O and R, beside X and C for the two wizard buttons set
    // below.
    addMaskValidatorButton->setText(trForm("Add &mask validator"));
    addTokenValidatorButton->setText(trForm("Add t&oken validator"));
    descriptionLabel->setText(QString());
    chkRestart->setText(trForm("&Restart wizard after 'Finish'."));
    // This only gives the button a text; QWizard shows it when its HaveCustomButton1 option is on.
    wizard->setButtonText(QWizard::CustomButton1, trForm("E&xport xml"));
    wizard->setButtonText(QWizard::CancelButton, trForm("&Cancel"));
}
