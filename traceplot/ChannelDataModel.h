#pragma once

#include <QAbstractTableModel>
#include <QStyle>
#include <QStyledItemDelegate>

namespace traceplot {

class ChannelManager;

// The channel table: six columns over the channel manager, which holds every
// value; the model keeps none of its own.
class ChannelDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ChannelDataModel(ChannelManager *manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

public slots:
    void onProgressChanged(int idx, int progress);

private slots:
    void onBeginReset();
    void onEndReset();

private:
    ChannelManager *manager_;
};

// A centred check box (kind 0) or radio button (kind 1) that toggles its
// cell by mouse or keyboard.
class CustomButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CustomButtonDelegate(int kind, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    static QRect checkRect(const QStyleOptionViewItem &option, QStyle::SubElement clickArea);
    QStyle::SubElement clickArea() const { return clickArea_; }

private:
    QStyle::ControlElement element_;
    QStyle::SubElement clickArea_;
};

// The loading progress as a progress bar.
class ProgressBarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProgressBarDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace traceplot
