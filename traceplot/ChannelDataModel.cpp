/*
 * Presents the channel manager's state as a table of six columns and draws the cells that are more
 * than text. Reads go from the view through data() to the manager, so nothing here has to be kept
 * in step with it. Edits come back the other way: CustomButtonDelegate turns a click or key into
 * setData(), which changes the manager and then announces the cells to repaint. The manager's own
 * resets and progress signals are passed on to the views. The type of the value in column 4, text
 * or number, tells ProgressBarDelegate what to draw.
 */
#include "traceplot/ChannelDataModel.h"

#include "traceplot/ChannelManager.h"

#include <QApplication>
#include <QBrush>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

namespace traceplot {

namespace {

constexpr int centred = Qt::AlignCenter; // 132
constexpr int columns = 6;

} // namespace

ChannelDataModel::ChannelDataModel(ChannelManager *manager, QObject *parent)
    : QAbstractTableModel(parent), manager_(manager)
{
    connect(manager_, &ChannelManager::beginReset, this, &ChannelDataModel::onBeginReset);
    connect(manager_, &ChannelManager::endReset, this, &ChannelDataModel::onEndReset);
    // Queued, so the slot runs later from the event loop of this model's thread, even when the
    // signal is emitted in another thread; views must be notified in their own.
    connect(manager_, &ChannelManager::progressChanged, this, &ChannelDataModel::onProgressChanged,
            Qt::QueuedConnection);
}

void ChannelDataModel::onBeginReset()
{
    beginResetModel();
}

void ChannelDataModel::onEndReset()
{
    endResetModel();
}

int ChannelDataModel::rowCount(const QModelIndex &) const
{
    return manager_->count();
}

int ChannelDataModel::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant ChannelDataModel::data(const QModelIndex &index, int role) const
{
    // Without a source for the row, every role gets an empty value.
    const DataSourcePtr source = manager_->dataSource(index.row());
    if (!source)
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return manager_->isVisible(row);
        case 1:
            return row == manager_->primaryChannelIndex();
        case 3:
            return source->name();
        case 4: {
            // A failed fetch shows what went wrong in place of its progress.
            const QString failure = manager_->failure(row);
            if (!failure.isEmpty())
                return failure;
            return manager_->progress(row);
        }
        case 5:
            return source->path();
        default:
            return {};
        }
    case Qt::ToolTipRole:
        if (index.column() == 4) {
            // The tooltip repeats the failure, whose text may be wider than the cell; without a
            // failure the empty value means no tooltip.
            const QString failure = manager_->failure(row);
            return failure.isEmpty() ? QVariant() : QVariant(failure);
        }
        return {};
    case Qt::BackgroundRole:
        if (index.column() == 2)
            return QBrush(source->color(), Qt::SolidPattern);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == 0 || index.column() == 1)
            return centred;
        return {};
    default:
        return {};
    }
}

QVariant ChannelDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Visible");
    case 1:
        return tr("Y-Axis");
    case 2:
        return tr("Color");
    case 3:
        return tr("Name");
    case 4:
        return tr("Data loading");
    case 5:
        return tr("Channel path");
    default:
        return {};
    }
}

Qt::ItemFlags ChannelDataModel::flags(const QModelIndex &index) const
{
    const DataSourcePtr source = manager_->dataSource(index.row());
    // A row whose source is missing or not valid can be neither selected nor used, and setData()
    // refuses it by the same test.
    if (!source || !source->isValid())
        return Qt::NoItemFlags;
    switch (index.column()) {
    case 0:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    case 1:
        // Only a visible channel can be made primary, so the button of a hidden one is disabled
        // while its cell stays selectable.
        if (manager_->isVisible(index.row()))
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        return Qt::ItemIsSelectable;
    default:
        return QAbstractTableModel::flags(index);
    }
}

bool ChannelDataModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const DataSourcePtr source = manager_->dataSource(index.row());
    if (!source || !source->isValid() || role != Qt::EditRole)
        return false;
    const int row = index.row();
    switch (index.column()) {
    case 1:
        // A false value is refused: the primary channel is given up only by choosing another, so
        // clicking the selected button changes nothing. Visibility is tested again because
        // setData() can be called without asking flags().
        if (value.toBool() && manager_->isVisible(row)) {
            manager_->setPrimaryChannel(row);
            // The whole column is announced, since the former primary's button has to go off as
            // well: moving from row 0 to row 2 changes both cells.
            emit dataChanged(this->index(0, 1), this->index(rowCount() - 1, 1));
            return true;
        }
        return false;
    case 0:
        manager_->setVisible(row, value.toBool());
        // The whole row, because the visibility also decides whether the button in column 1 is
        // enabled.
        emit dataChanged(this->index(row, 0), this->index(row, columns - 1));
        // The change is made and announced; the answer stays false.
        return false;
    default:
        return false;
    }
}

void ChannelDataModel::onProgressChanged(int idx, int)
{
    // The signal's progress value is not used: the view asks data() again and so gets the
    // manager's current one, or the failure text.
    const QModelIndex cell = index(idx, 4);
    emit dataChanged(cell, cell);
}

// Kind 1 gives a radio button, any other value a check box. The drawn element and its click area
// are chosen together, so that clicks are tested against the shape on screen.
CustomButtonDelegate::CustomButtonDelegate(int kind, QObject *parent)
    : QStyledItemDelegate(parent), element_(kind == 1 ? QStyle::CE_RadioButton : QStyle::CE_CheckBox),
      clickArea_(kind == 1 ? QStyle::SE_RadioButtonClickRect : QStyle::SE_CheckBoxClickRect)
{
}

QRect CustomButtonDelegate::checkRect(const QStyleOptionViewItem &option, QStyle::SubElement clickArea)
{
    const QStyleOptionButton button;
    const QRect area = QApplication::style()->subElementRect(clickArea, &button, nullptr);
    const QRect &cell = option.rect;
    // Only the size of the style's area is used; the position comes from the cell. With a cell at
    // x 10, 100 wide, and an area 16 wide, the left edge is 10 + 50 - 8 = 52.
    return QRect(QPoint(cell.x() + cell.width() / 2 - area.width() / 2, cell.y() + cell.height() / 2 - area.height() / 2),
                 area.size());
}

void CustomButtonDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const bool checked = index.data().toBool();
    QStyleOptionButton button;
    if (index.flags() & Qt::ItemIsEnabled)
        button.state |= QStyle::State_Enabled;
    button.state |= checked ? QStyle::State_On : QStyle::State_Off;
    button.rect = checkRect(option, clickArea_);
    QApplication::style()->drawControl(element_, &button, painter, nullptr);
}

bool CustomButtonDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !checkRect(option, clickArea_).contains(mouse->pos()))
            return false;
        // Taken without toggling: the release that follows a double click does the toggle, and
        // doing it here too would undo it.
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    // Reached only by a left release on the button or by Space or Select. The new value is the
    // opposite of the one shown, and the model decides whether to accept it.
    return model->setData(index, !index.data().toBool(), Qt::EditRole);
}

ProgressBarDelegate::ProgressBarDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void ProgressBarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant data = index.data();
    // data() returns a string in this column only for a failure; progress comes as a number.
    if (data.type() == QVariant::String) {
        // A failure: its text, as a text cell.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const int progress = data.toInt();
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    // Only %1 is replaced and the last percent sign stays, so 42 gives "42%".
    bar.text = QStringLiteral("%1%").arg(progress);
    bar.textAlignment = Qt::AlignCenter;
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, nullptr);
}

} // namespace traceplot
