#pragma once

#include <QModelIndex>
#include <QWizardPage>

class QStandardItemModel;
class QTreeView;

// Page 1: where the content comes from. With the template source in use
// (the tree enabled) the page is complete only while a drive series, not a
// group, is current.
class Pkgwizard_DriveTypeSelectionPage : public QWizardPage {
    Q_OBJECT
public:
    // Drive-series items carry their id under this role.
    static constexpr int kDriveSeriesRole = Qt::UserRole + 1;

    explicit Pkgwizard_DriveTypeSelectionPage(QWidget* parent = nullptr);

    void setDriveSeriesView(QTreeView* view, QStandardItemModel* model);
    bool isComplete() const override;
    QString selectedDriveSeries() const;
    QString selectedDriveSeriesGroup() const;

public slots:
    void refreshCompleteStatus();
    void setSelectedDriveSeries(const QString& id);
    void driveSeriesItemClicked(const QModelIndex& index);
    void driveSeriesCurrentItemChanged(const QModelIndex& current);

private:
    QStandardItemModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    bool m_leafSelected = false;
};
