/*
 * Ties a tree of drive series to a wizard page's completeness. The view and model arrive through
 * setDriveSeriesView(), and until then the getters give empty strings. Mouse, keyboard and
 * setSelectedDriveSeries() all move the view's current index, whose change signal updates
 * m_leafSelected, which isComplete() reads.
 */
#include "pkgwizard/Pkgwizard_DriveTypeSelectionPage.h"

#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

// Depth-first search that tests the item before its children, so the first match in tree order
// wins. The isValid() test keeps an empty id from matching items that carry no id, whose missing
// value also converts to an empty string.
QStandardItem* findSeries(QStandardItem* item, const QString& id) {
    if (item->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).toString() == id &&
        item->data(Pkgwizard_DriveTypeSelectionPage::kDriveSeriesRole).isValid())
        return item;
    for (int row = 0; row < item->rowCount(); ++row)
        if (QStandardItem* hit = findSeries(item->child(row), id))
            return hit;
    return nullptr;
}

}  // namespace

Pkgwizard_DriveTypeSelectionPage::Pkgwizard_DriveTypeSelectionPage(QWidget* parent) : QWizardPage(parent) {}

void Pkgwizard_DriveTypeSelectionPage::setDriveSeriesView(QTreeView* view, QStandardItemModel* model) {
    m_view = view;
    m_model = model;
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(view, &QTreeView::clicked, this, &Pkgwizard_DriveTypeSelectionPage::driveSeriesItemClicked);
    // Must follow setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Pkgwizard_DriveTypeSelectionPage::driveSeriesCurrentItemChanged);
}

bool Pkgwizard_DriveTypeSelectionPage::isComplete() const {
    return !m_view || !m_view->isEnabled() || m_leafSelected;
}

QString Pkgwizard_DriveTypeSelectionPage::selectedDriveSeries() const {
    if (!m_view || !m_model)
        return QString();
    const QStandardItem* item = m_model->itemFromIndex(m_view->currentIndex());
    if (!item || item->hasChildren())
        return QString();
    return item->data(kDriveSeriesRole).toString();
}

QString Pkgwizard_DriveTypeSelectionPage::selectedDriveSeriesGroup() const {
    if (!m_view || !m_model)
        return QString();
    const QStandardItem* item = m_model->itemFromIndex(m_view->currentIndex());
    if (!item)
        return QString();
    // A group answers with its own text and a series with its parent's; a childless top-level item
    // gives an empty string.
    if (item->hasChildren())
        return item->text();
    return item->parent() ? item->parent()->text() : QString();
}

// isComplete() depends on whether the view is enabled, which nothing here watches, so call this
// after enabling or disabling it.
void Pkgwizard_DriveTypeSelectionPage::refreshCompleteStatus() { emit completeChanged(); }

// An id that is not found leaves the current item as it was.
void Pkgwizard_DriveTypeSelectionPage::setSelectedDriveSeries(const QString& id) {
    if (!m_view || !m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (QStandardItem* hit = findSeries(m_model->item(row, 0), id)) {
            const QModelIndex index = hit->index();
            m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            m_view->scrollTo(index);
            return;
        }
    }
}

void Pkgwizard_DriveTypeSelectionPage::driveSeriesItemClicked(const QModelIndex& index) {
    if (!m_view || !m_model)
        return;
    const QStandardItem* item = m_model->itemFromIndex(index);
    if (!item)
        return;
    if (m_view->isExpanded(index))
        m_view->collapse(index);
    else if (item->hasChildren())
        m_view->expand(index);
}

void Pkgwizard_DriveTypeSelectionPage::driveSeriesCurrentItemChanged(const QModelIndex& current) {
    const QStandardItem* item = m_model ? m_model->itemFromIndex(current) : nullptr;
    const bool leaf = item && !item->hasChildren();
    // Moving from one series to another leaves completeness unchanged, so no signal is sent.
    if (leaf == m_leafSelected)
        return;
    m_leafSelected = leaf;
    emit completeChanged();
}
