/*
 * Shows the Ui_Pkgwizard form in a real window and checks its texts, the condition that enables
 * Next on the first page, and how the drive series tree reacts to clicks and restored selections.
 * The fixture fills a small model with one group of two series and one series outside any group,
 * then hands it to the page before the window is shown. The tests change the tree or the radio
 * buttons and read the outcome from the page's getters and from the Next button.
 */
#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"
#include "pkgwizard/Ui_Pkgwizard.h"
#include "pkgwizard/tests/WizardTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <QWizard>

using namespace pkgtest;

namespace {

class FormTest : public ::testing::Test {
protected:
    // Leaves the form shown on its first page, with the group collapsed and current and no series
    // chosen.
    FormTest() {
        m_ui.setupUi(&m_wizard);
        // Whether the page is complete depends on this radio button as well as on the tree, so
        // toggling it must make the page judge again, or Next would keep its old state.
        QObject::connect(m_ui.driveSeriesFromTemplate, &QRadioButton::toggled, m_ui.driveTypeSelectionPage,
                         &Pkgwizard_DriveTypeSelectionPage::refreshCompleteStatus);
        // The group has no id and cannot be selected, yet it can be the current index; the tests
        // use that as the state without a series.
        auto* group = new QStandardItem("KX-800 J200 drives");
        group->setSelectable(false);
        group->appendRow(series("KX-807", "kx807"));
        group->appendRow(series("KX-808", "kx808"));
        m_model.appendRow(group);
        m_model.appendRow(series("Solo", "solo"));
        m_ui.driveTypeSelectionPage->setDriveSeriesView(m_ui.drivesView, &m_model);
        m_wizard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_wizard));
        // Expanding animates; the clicks below need the final layout at once.
        m_ui.drivesView->setAnimated(false);
        m_ui.drivesView->setCurrentIndex(groupIndex());
    }

    // The id under kDriveSeriesRole is what selectedDriveSeries() returns; the text is only
    // displayed. The model takes ownership of the item through appendRow.
    static QStandardItem* series(const QString& text, const QString& id) {
        auto* item = new QStandardItem(text);
        item->setData(id, Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole);
        return item;
    }
    QModelIndex groupIndex() const { return m_model.index(0, 0); }
    QModelIndex seriesIndex(int row) const { return m_model.index(row, 0, groupIndex()); }
    bool nextEnabled() const { return m_wizard.button(QWizard::NextButton)->isEnabled(); }
    // The row's group must be expanded first, since visualRect() is empty for a row that is not
    // laid out and the click would then miss it. Pending events are processed so that the
    // rectangle is up to date.
    void click(const QModelIndex& index) {
        QApplication::processEvents();
        QTest::mouseClick(m_ui.drivesView->viewport(), Qt::LeftButton, {},
                          m_ui.drivesView->visualRect(index).center());
    }

    ProgramFolder m_folder;
    QWizard m_wizard;
    Ui_Pkgwizard m_ui;
    QStandardItemModel m_model;
};

TEST_F(FormTest, LaysOutThePagesWithTheirTexts) {
    EXPECT_EQ(m_wizard.objectName(), "Pkgwizard");
    EXPECT_EQ(m_wizard.windowTitle(), "Pkgwizard");
    EXPECT_EQ(m_wizard.size(), QSize(839, 700));
    EXPECT_EQ(m_wizard.wizardStyle(), QWizard::ClassicStyle);
    // The page ids start at 1, whereas QWizard::addPage() counts from 0, so anything that names a
    // page by number relies on them.
    EXPECT_EQ(m_wizard.page(1), m_ui.driveTypeSelectionPage);
    EXPECT_EQ(m_wizard.page(2), m_ui.wizardPage2);
    EXPECT_EQ(m_wizard.page(3), m_ui.wizardPage3);
    EXPECT_EQ(m_ui.driveTypeSelectionPage->subTitle(), "Please select the drive series");
    EXPECT_EQ(m_ui.wizardPage2->subTitle(), "Please select firmware files");
    EXPECT_EQ(m_ui.wizardPage3->subTitle(), "Add validation information");
    EXPECT_EQ(m_ui.chkRestart->text(), "&Restart wizard after 'Finish'.");
    EXPECT_FALSE(m_ui.chkRestart->isChecked());
    EXPECT_EQ(m_ui.addMaskValidatorButton->text(), "Add &mask validator");
    EXPECT_EQ(m_ui.notificationLabel->styleSheet(), "color: rgb(255, 0, 0);");
    EXPECT_EQ(m_ui.descriptionTextEdit->maximumHeight(), 80);
    EXPECT_TRUE(m_wizard.styleSheet().contains("QRadioButton#driveSeriesFromTemplate::indicator:checked"));
    EXPECT_NE(m_wizard.findChild<FileSelectionWidget*>("loadFileSelector"), nullptr);

    // The label holds rich text; a QTextDocument strips the markup, so that only the wording is
    // compared.
    QTextDocument explanation;
    explanation.setHtml(m_ui.label->text());
    const QString plain = explanation.toPlainText();
    EXPECT_TRUE(plain.startsWith("Mask validators require a parameter's value to match a mask."));
    EXPECT_TRUE(plain.contains("might look like \"A=1;B=2;C=3\". In this example, token \"B\" has value \"2\"."));
}

TEST_F(FormTest, NextNeedsADriveSeriesWhileTheTemplateIsTheSource) {
    EXPECT_TRUE(m_ui.driveSeriesFromTemplate->isChecked());
    EXPECT_FALSE(nextEnabled());
    // With the group current there is no series id, but the group's name is already reported.
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeries(), "");
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeriesGroup(), "KX-800 J200 drives");

    m_ui.drivesView->expand(groupIndex());
    click(seriesIndex(1));
    EXPECT_TRUE(nextEnabled());
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeries(), "kx808");
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeriesGroup(), "KX-800 J200 drives");

    // Going back to the group disables Next again: the current item counts, not the series chosen
    // earlier.
    m_ui.drivesView->setCurrentIndex(groupIndex());
    EXPECT_FALSE(nextEnabled());
    m_ui.driveSeriesCustom->setChecked(true);
    EXPECT_FALSE(m_ui.drivesView->isEnabled());
    EXPECT_TRUE(nextEnabled());

    m_ui.driveSeriesFromTemplate->setChecked(true);
    EXPECT_FALSE(nextEnabled());
    // Row 1 at the top level is "Solo"; it has no parent item, so its group name is empty.
    m_ui.drivesView->setCurrentIndex(m_model.index(1, 0));
    EXPECT_TRUE(nextEnabled());
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeries(), "solo");
    EXPECT_EQ(m_ui.driveTypeSelectionPage->selectedDriveSeriesGroup(), "");
}

TEST_F(FormTest, ClicksExpandAndCollapseGroupsOnly) {
    m_ui.drivesView->expand(groupIndex());
    click(groupIndex());
    EXPECT_FALSE(m_ui.drivesView->isExpanded(groupIndex()));
    click(groupIndex());
    EXPECT_TRUE(m_ui.drivesView->isExpanded(groupIndex()));
    // A click on a series must not toggle the group around it, which the second group click has
    // just expanded again.
    click(seriesIndex(0));
    EXPECT_TRUE(m_ui.drivesView->isExpanded(groupIndex()));
    EXPECT_FALSE(m_ui.drivesView->isExpanded(seriesIndex(0)));
}

TEST_F(FormTest, RestoresASelectedDriveSeries) {
    // An id that the model lacks leaves the current index where the fixture put it, on the group.
    m_ui.driveTypeSelectionPage->setSelectedDriveSeries("unknown");
    EXPECT_EQ(m_ui.drivesView->currentIndex(), groupIndex());
    EXPECT_FALSE(m_ui.driveTypeSelectionPage->isComplete());

    m_ui.driveTypeSelectionPage->setSelectedDriveSeries("kx807");
    EXPECT_EQ(m_ui.drivesView->currentIndex(), seriesIndex(0));
    EXPECT_TRUE(m_ui.drivesView->selectionModel()->isSelected(seriesIndex(0)));
    EXPECT_TRUE(m_ui.drivesView->isExpanded(groupIndex()));  // scrolled into view
    EXPECT_TRUE(m_ui.driveTypeSelectionPage->isComplete());
    EXPECT_TRUE(nextEnabled());
}

TEST_F(FormTest, FileSelectorsFollowTheirRadioButtons) {
    m_ui.driveSeriesImport->setChecked(true);
    // isVisible() is true only when the window and the current page are shown too, which the
    // fixture has seen to.
    EXPECT_TRUE(m_ui.importFileSelector->isVisible());
    m_ui.driveSeriesLoad->setChecked(true);
    EXPECT_TRUE(m_ui.loadFileSelector->isVisible());
    EXPECT_FALSE(m_ui.importFileSelector->isVisible());
    m_ui.driveSeriesCustom->setChecked(true);
    EXPECT_FALSE(m_ui.loadFileSelector->isVisible());
    EXPECT_FALSE(m_ui.importFileSelector->isVisible());
}

}  // namespace
