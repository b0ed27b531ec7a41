/*
 * Tests the channel table, which is a ChannelDataModel over a ChannelManager together with the
 * delegates that paint and edit its cells. An edit travels from a mouse or key event in a delegate
 * through the model's setData() to the manager, and tests look at the manager's state as well as
 * at the model's signals and flags. Painting is checked through a proxy style that keeps the
 * options the delegates pass to it. The fixture supplies two valid channels in rows 0 and 1 and an
 * invalid one in row 2.
 */
#include "traceplot/ChannelDataModel.h"
#include "traceplot/ChannelManager.h"
#include "traceplot/tests/Recording.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace traceplot {
namespace {

using test::Recording;

// Records what the delegates ask the style to draw.
class RecordingStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Only the outermost call: the style draws the parts itself.
        if (drawn.isEmpty()) {
            // The cast gives null for an option of another type, so only the matching record is
            // replaced. The option is copied because the caller's object need not outlive the
            // call.
            if (const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option))
                lastBar = *bar;
            if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option))
                lastButton = *button;
        }
        // Appended before the base class draws, because drawing may come back here for the parts
        // of the control. A test has to clear the list before each paint() it inspects; otherwise
        // lastBar and lastButton keep the options of an earlier call.
        drawn.append(element);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    // Mutable because drawControl() is const in QStyle.
    mutable QVector<ControlElement> drawn;
    mutable QStyleOptionProgressBar lastBar;
    mutable QStyleOptionButton lastButton;
};

class ChannelTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerMetaTypes();
        for (const char *name : {"a.sqlite", "b.sqlite"}) {
            // Each Recording ends with its loop pass, so both files are finished before they are
            // opened as sources.
            Recording r(dir.filePath(QLatin1String(name)));
            // The low byte of the colour is red: 0x0000FF is expected as QColor(255, 0, 0) in the
            // colour cell.
            r.setChannel(QLatin1String(name), 0x0000FF, 0);
        }
        manager.setChannels({createDataSource(dir.filePath("a.sqlite")), createDataSource(dir.filePath("b.sqlite")),
                             createDataSource(dir.filePath("missing.sqlite"))});
    }

    QStyleOptionViewItem cell(int width = 60, int height = 22) const
    {
        QStyleOptionViewItem option;
        // The cell is set away from the origin, so a hit test or a drawing that ignored the cell's
        // position would miss.
        option.rect = QRect(100, 40, width, height);
        return option;
    }

    // Returns what editorEvent() answers, that is whether the event was consumed, which is not the
    // same as whether something changed. The default type is the release, the event that toggles.
    bool click(CustomButtonDelegate &delegate, const QModelIndex &index, QPoint at,
               QEvent::Type type = QEvent::MouseButtonRelease)
    {
        QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        return delegate.editorEvent(&event, &model, cell(), index);
    }

    QPoint boxCentre(const CustomButtonDelegate &delegate) const
    {
        // Uses the delegate's own click area, so the point hits the box whatever size the current
        // style gives it.
        return CustomButtonDelegate::checkRect(cell(), delegate.clickArea()).center();
    }

    QTemporaryDir dir;
    // Declared before the model, which takes its address: the manager is built first and destroyed
    // last.
    ChannelManager manager;
    ChannelDataModel model{&manager};
};

TEST_F(ChannelTableTest, InvalidChannelRowIsShownButInert)
{
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 6);
    const int row = 2;
    EXPECT_EQ(model.data(model.index(row, 3), Qt::DisplayRole).toString(), QStringLiteral("Invalid channel"));
    EXPECT_EQ(model.data(model.index(row, 5), Qt::DisplayRole).toString(), dir.filePath("missing.sqlite"));
    EXPECT_EQ(model.data(model.index(row, 2), Qt::BackgroundRole).value<QBrush>(), QBrush(Qt::white));
    // The row still answers with a value, an unticked box; what makes it inert is the lack of
    // flags checked below.
    EXPECT_EQ(model.data(model.index(row, 0), Qt::DisplayRole), QVariant(false));
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(model.flags(model.index(row, column)), Qt::NoItemFlags) << column;

    CustomButtonDelegate box(0);
    EXPECT_FALSE(click(box, model.index(row, 0), boxCentre(box)));
    EXPECT_FALSE(manager.isVisible(row));
    // Valid rows: the colour cell and the name.
    EXPECT_EQ(model.data(model.index(0, 2), Qt::BackgroundRole).value<QBrush>(), QBrush(QColor(255, 0, 0)));
    EXPECT_EQ(model.data(model.index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("b.sqlite"));
    // Row 3 is past the last row, so there is no value at all, unlike the invalid channel in row
    // 2.
    EXPECT_FALSE(model.data(model.index(3, 3), Qt::DisplayRole).isValid());
}

TEST_F(ChannelTableTest, RadioButtonsChooseTheVisiblePrimaryChannel)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    manager.setVisible(1, false);
    // A hidden channel's radio button loses only the enabled flag, and setData() refuses it in the
    // same way.
    EXPECT_EQ(model.flags(model.index(1, 1)), Qt::ItemIsSelectable);
    EXPECT_FALSE(model.setData(model.index(1, 1), true, Qt::EditRole));
    EXPECT_EQ(manager.primaryChannelIndex(), 0);
    // Covers the hiding as well as the refused edit: a visibility change made directly at the
    // manager brings no dataChanged here.
    EXPECT_EQ(changed.count(), 0);

    manager.setVisible(1, true);
    EXPECT_EQ(model.flags(model.index(1, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_TRUE(model.setData(model.index(1, 1), true, Qt::EditRole));
    EXPECT_EQ(manager.primaryChannelIndex(), 1);
    ASSERT_EQ(changed.count(), 1);
    // The report spans column 1 over all three rows, because the button of the former primary
    // channel changes along with that of the new one.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 1));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(2, 1));
    EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole), QVariant(true));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole), QVariant(false));
    // The primary channel cannot be cleared from the table.
    EXPECT_FALSE(model.setData(model.index(1, 1), false, Qt::EditRole));
    // Only the edit role changes anything, even when the value is acceptable.
    EXPECT_FALSE(model.setData(model.index(1, 1), true, Qt::DisplayRole));
}

TEST_F(ChannelTableTest, UntickingThePrimaryChannelHidesItAndItsAxis)
{
    QSignalSpy primary(&manager, &ChannelManager::primaryChannelChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model.setData(model.index(0, 0), false, Qt::EditRole)); // made, yet answered false
    EXPECT_FALSE(manager.isVisible(0));
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsSelectable);
    ASSERT_EQ(primary.count(), 1);
    EXPECT_EQ(primary.at(0).at(0).toInt(), -1);
    // One report covers the whole row, columns 0 to 5, since hiding also disables the radio
    // button. The announced -1 adds no report of its own.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(0, 5));

    model.setData(model.index(0, 0), true, Qt::EditRole);
    EXPECT_TRUE(manager.isVisible(0));
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Ticking the box again is enough to bring the axis back, because the manager kept index 0 as
    // its primary channel while it was hidden.
    EXPECT_EQ(primary.last().at(0).toInt(), 0);
}

TEST_F(ChannelTableTest, ClicksAndKeysOnTheBox)
{
    CustomButtonDelegate box(0);
    const QModelIndex index = model.index(1, 0);
    // A double-click is consumed without a change.
    EXPECT_TRUE(click(box, index, boxCentre(box), QEvent::MouseButtonDblClick));
    EXPECT_TRUE(manager.isVisible(1));
    // Outside the click area: not consumed, no change.
    EXPECT_FALSE(click(box, index, cell().rect.topLeft() + QPoint(1, 1)));
    EXPECT_TRUE(manager.isVisible(1));
    // A release inside toggles (the model answers false for column 0).
    click(box, index, boxCentre(box));
    EXPECT_FALSE(manager.isVisible(1));
    // The right button does nothing.
    QMouseEvent right(QEvent::MouseButtonRelease, boxCentre(box), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(box.editorEvent(&right, &model, cell(), index));
    EXPECT_FALSE(manager.isVisible(1));

    struct Key {
        int key;
        bool toggles;
    };
    // The passes build on each other, hence the comparison with the state before each key. Channel
    // 1 starts hidden, Space shows it, Select hides it again and Return leaves it hidden.
    for (const Key &k : {Key{Qt::Key_Space, true}, Key{Qt::Key_Select, true}, Key{Qt::Key_Return, false}}) {
        const bool before = manager.isVisible(1);
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier);
        box.editorEvent(&press, &model, cell(), index);
        EXPECT_EQ(manager.isVisible(1), k.toggles ? !before : before) << k.key;
    }

    // The radio button of column 1 answers true when it makes a primary.
    // The radio button of a visible channel answers true when it makes it
    // the primary channel.
    manager.setVisible(1, true);
    // The keys left channel 1 hidden, and a hidden channel's radio button refuses the click, so
    // the channel had to be shown first.
    CustomButtonDelegate radio(1);
    EXPECT_TRUE(click(radio, model.index(1, 1), boxCentre(radio)));
    EXPECT_EQ(manager.primaryChannelIndex(), 1);
}

TEST_F(ChannelTableTest, DelegatesDrawThroughTheStyle)
{
    // Only the name is kept, because setStyle() deletes the style it replaces. The last line of
    // the test creates a new style from this name, which in turn deletes the recording one.
    const QString previousStyle = QApplication::style()->objectName();
    auto *style = new RecordingStyle;
    QApplication::setStyle(style); // the application owns it
    QImage image(300, 100, QImage::Format_ARGB32);
    QPainter painter(&image);

    manager.onRequestProgressChanged(RequestPtr(), 45); // no request: nothing
    ProgressBarDelegate progress;
    // The progress cell reads the manager through the model.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The slot is called directly, without a fetch. Only the progress cell of that row is
    // reported, so the view need not repaint the rest.
    model.onProgressChanged(1, 45);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(1, 4));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(1, 4));

    // No fetch has run, so the manager has no 45 to show. This model of one cell gives the
    // delegate a fixed percentage instead.
    struct FixedModel : QAbstractTableModel {
        int rowCount(const QModelIndex & = {}) const override { return 1; }
        int columnCount(const QModelIndex & = {}) const override { return 1; }
        QVariant data(const QModelIndex &, int role) const override
        {
            return role == Qt::DisplayRole ? QVariant(45) : QVariant();
        }
    } fixed;
    style->drawn.clear();
    progress.paint(&painter, cell(), fixed.index(0, 0));
    ASSERT_FALSE(style->drawn.isEmpty());
    EXPECT_EQ(style->drawn.first(), QStyle::CE_ProgressBar);
    EXPECT_EQ(style->lastBar.progress, 45);
    EXPECT_EQ(style->lastBar.minimum, 0);
    EXPECT_EQ(style->lastBar.maximum, 100);
    EXPECT_EQ(style->lastBar.text, QStringLiteral("45%"));
    EXPECT_TRUE(style->lastBar.textVisible);
    // 132 is Qt::AlignCenter: 4 for the horizontal and 128 for the vertical centre.
    EXPECT_EQ(int(style->lastBar.textAlignment), 132);
    EXPECT_EQ(style->lastBar.rect, cell().rect);

    CustomButtonDelegate box(0);
    style->drawn.clear();
    box.paint(&painter, cell(), model.index(0, 0));
    EXPECT_EQ(style->drawn.first(), QStyle::CE_CheckBox);
    EXPECT_TRUE(style->lastButton.state & QStyle::State_On);
    EXPECT_TRUE(style->lastButton.state & QStyle::State_Enabled);
    // The box is painted in the same rectangle that clicks are tested against, so what the user
    // sees is what reacts.
    EXPECT_EQ(style->lastButton.rect, CustomButtonDelegate::checkRect(cell(), QStyle::SE_CheckBoxClickRect));
    style->drawn.clear();
    box.paint(&painter, cell(), model.index(2, 0));
    // The invalid channel is drawn switched off and disabled, in line with its missing flags.
    EXPECT_TRUE(style->lastButton.state & QStyle::State_Off);
    EXPECT_FALSE(style->lastButton.state & QStyle::State_Enabled);
    CustomButtonDelegate radio(1);
    style->drawn.clear();
    radio.paint(&painter, cell(), model.index(0, 1));
    EXPECT_EQ(style->drawn.first(), QStyle::CE_RadioButton);
    painter.end();
    QApplication::setStyle(previousStyle);
}

TEST_F(ChannelTableTest, HeadersAndAlignment)
{
    // This order gives the column numbers used throughout the tests their meaning: 0 is the tick
    // box, 1 the radio button, 2 the colour, 3 the name, 4 the progress and 5 the path.
    const char *headers[] = {"Visible", "Y-Axis", "Color", "Name", "Data loading", "Channel path"};
    for (int section = 0; section < 6; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QLatin1String(headers[section]));
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), 132);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), 132);
    // Without an alignment from the model the view falls back to its default for the name.
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::TextAlignmentRole).isValid());
    // The colour cell has no text; its content is the background brush.
    EXPECT_FALSE(model.data(model.index(0, 2), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::ToolTipRole).isValid());
}

TEST_F(ChannelTableTest, ResetFollowsTheManager)
{
    // Created after SetUp() has set its three channels, so only the replacement below is counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    manager.setChannels({createDataSource(dir.filePath("a.sqlite"))});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
}

} // namespace
} // namespace traceplot
