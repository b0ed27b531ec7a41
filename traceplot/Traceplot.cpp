/*
 * Builds the main window and carries the viewed time window between the date editors, the plot
 * axis and the channel manager. Times are Julian days in the editors and requests, but
 * milliseconds on the axis. A list file or a chosen directory gives paths, which loadChannels
 * turns into sources with one curve apiece, matched by index. Navigation, Reset view and Apply
 * change the axis and lead to data requests; the results come back through the event loop to
 * onDataFetched, which puts them on the curves. configurePlot has to run before createActions and
 * before loading, as both use the navigation objects it makes.
 */
#include "traceplot/Traceplot.h"

#include "qtsupport/Prompt.h"
#include "qtsupport/WindowFit.h"
#include "qtsupport/core/QtPath.h"
#include "traceplot/ChannelDataModel.h"
#include "traceplot/ChannelList.h"
#include "traceplot/ChannelManager.h"
#include "traceplot/DateTimeEditor.h"
#include "traceplot/JulianDay.h"
#include "traceplot/Log.h"
#include "traceplot/PlotCurves.h"
#include "traceplot/PlotNavigation.h"
#include "traceplot/TimeScaleEngine.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_symbol.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace traceplot {

namespace {

const QString settingsGroup = QStringLiteral("mainwindow");
const QString geometryKey = QStringLiteral("geometry");
const QString stateKey = QStringLiteral("savestate");
const QString maximizedKey = QStringLiteral("maximized");
const QString posKey = QStringLiteral("pos");
const QString sizeKey = QStringLiteral("size");
// Stored outside the mainwindow group: openDirectory reads and writes it with no group open.
const QString lastPathKey = QStringLiteral("LastPath");

// The warnings of applySearch use this format too, so the limit they quote reads like the text in
// the editors.
const QString editorFormat = QStringLiteral("d.MM.yyyy HH:mm:ss.zzz");
constexpr int aboutVersion = 10;
constexpr double zoomFactor = 2.0;
// 24 * 60 * 60 * 1000, to turn a difference of Julian days into axis units.
constexpr double msPerDay = 8.64e7;

QString dateTimeText(const QDateTime &dateTime)
{
    return dateTime.toString(Qt::ISODateWithMs);
}

} // namespace

// Creates the widgets as children of the window or its central widget, so they are deleted with
// it. The members assigned here are uninitialised until this has run, which is why the constructor
// calls it before touching ui.
void TraceplotForm::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("Traceplot"));
    window->resize(1064, 757);
    actionOpen_directory = new QAction(window);
    actionOpen_directory->setObjectName(QStringLiteral("actionOpen_directory"));
    actionAbout = new QAction(window);
    actionAbout->setObjectName(QStringLiteral("actionAbout"));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    scopePlot = new QwtPlot(centralWidget);
    scopePlot->setObjectName(QStringLiteral("scopePlot"));
    // The time axis asks room for all its labels (those of an empty plot
    // carry milliseconds); the window's width is not theirs to set.
    scopePlot->setMinimumWidth(200);
    verticalLayout->addWidget(scopePlot);

    channelTableView = new QTableView(centralWidget);
    channelTableView->setObjectName(QStringLiteral("channelTableView"));
    // The table stops growing at 201 pixels, which leaves further window height to the plot.
    channelTableView->setMaximumSize(QSize(QWIDGETSIZE_MAX, 201));
    channelTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    channelTableView->horizontalHeader()->setHighlightSections(false);
    channelTableView->horizontalHeader()->setStretchLastSection(true);
    channelTableView->verticalHeader()->setVisible(false);
    channelTableView->verticalHeader()->setDefaultSectionSize(22);
    channelTableView->verticalHeader()->setMinimumSectionSize(22);
    verticalLayout->addWidget(channelTableView);

    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    label = new QLabel(centralWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(label, 0, 1);
    dateTimeEdit_begin = new DateTimeEditor(centralWidget);
    dateTimeEdit_begin->setObjectName(QStringLiteral("dateTimeEdit_begin"));
    dateTimeEdit_begin->setDisplayFormat(editorFormat);
    gridLayout->addWidget(dateTimeEdit_begin, 0, 2);
    label_2 = new QLabel(centralWidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(label_2, 0, 3);
    dateTimeEdit_end = new DateTimeEditor(centralWidget);
    dateTimeEdit_end->setObjectName(QStringLiteral("dateTimeEdit_end"));
    dateTimeEdit_end->setDisplayFormat(editorFormat);
    gridLayout->addWidget(dateTimeEdit_end, 0, 4);
    pushButton_apply = new QPushButton(centralWidget);
    pushButton_apply->setObjectName(QStringLiteral("pushButton_apply"));
    gridLayout->addWidget(pushButton_apply, 0, 5);
    verticalLayout->addLayout(gridLayout);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 1064, 21));
    menuFile = new QMenu(menuBar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuHelp = new QMenu(menuBar);
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    // saveState and restoreState identify a toolbar by its object name; with another name the
    // stored toolbar position would no longer be found.
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuHelp->menuAction());
    menuFile->addAction(actionOpen_directory);
    menuHelp->addAction(actionAbout);

    window->setWindowTitle(QStringLiteral("Traceplot"));
    actionOpen_directory->setText(QObject::tr("Open directory"));
    actionAbout->setText(QObject::tr("About"));
    label->setText(QObject::tr("Begin"));
    label_2->setText(QObject::tr("End"));
    pushButton_apply->setText(QObject::tr("Apply"));
    menuFile->setTitle(QObject::tr("File"));
    menuHelp->setTitle(QObject::tr("Help"));
    mainToolBar->setWindowTitle(QObject::tr("Toolbar"));
}

// The panner, zoomer and magnifier are built on a QwtPlotCanvas, while QwtPlot hands out its
// canvas as a plain QWidget. A canvas of another class ends in std::logic_error here instead of a
// null pointer further on.
QwtPlotCanvas *plotCanvas(QwtPlot *plot)
{
    auto *canvas = qobject_cast<QwtPlotCanvas *>(plot->canvas());
    if (!canvas)
        throw std::logic_error("invalid canvas");
    return canvas;
}

// The order matters: the saved geometry is restored before it is fitted to the screen, and
// configurePlot makes the objects whose signals are connected below it. The list file comes last,
// because loading sets the axis, the editors and the magnifier's limit and would otherwise be
// overwritten by showEditorsInterval. The settings take the application name, so that has to be
// set before the window is constructed.
Traceplot::Traceplot(const QString &listFile, QWidget *parent)
    : QMainWindow(parent), channelManager(new ChannelManager(this)),
      settings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName())
{
    ui.setupUi(this);

    ui.scopePlot->setCanvasBackground(QBrush(Qt::black, Qt::SolidPattern));
    ui.scopePlot->enableAxis(QwtPlot::yLeft, false);
    ui.scopePlot->enableAxis(QwtPlot::xTop, false);

    model = new ChannelDataModel(channelManager, this);
    ui.channelTableView->setModel(model);
    ui.channelTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui.channelTableView->horizontalHeader()->setSectionsClickable(false);
    // The view does not take ownership of a column delegate, so the window is given as the parent
    // that deletes it.
    ui.channelTableView->setItemDelegateForColumn(0, new CustomButtonDelegate(0, this));
    ui.channelTableView->setItemDelegateForColumn(1, new CustomButtonDelegate(1, this));
    ui.channelTableView->setItemDelegateForColumn(4, new ProgressBarDelegate(this));
    // Tab moves on to the next control, not from cell to cell.
    ui.channelTableView->setTabKeyNavigation(false);

    readSettings();
    qtsupport::fitToScreen(this);
    configurePlot();

    // These are queued, so the request is made after the navigation handler has returned and reads
    // the axis as that handler left it.
    connect(panner, &PlotPanner::onViewChanged, this, &Traceplot::makeDataRequest, Qt::QueuedConnection);
    connect(magnifier, &PlotMagnifier::onViewChanged, this, &Traceplot::makeDataRequest, Qt::QueuedConnection);
    connect(zoomer, &PlotAxisZoomer::onViewChanged, this, &Traceplot::makeDataRequest, Qt::QueuedConnection);
    connect(ui.actionOpen_directory, &QAction::triggered, this, &Traceplot::openDirectory);
    connect(ui.actionAbout, &QAction::triggered, this, &Traceplot::onAboutDlg);
    connect(ui.pushButton_apply, &QPushButton::released, this, &Traceplot::applySearch);
    connect(this, &Traceplot::onScopeUpdated, this, &Traceplot::updateScope, Qt::QueuedConnection);
    connect(channelManager, &ChannelManager::dataFetched, this, &Traceplot::onDataFetched, Qt::QueuedConnection);
    connect(channelManager, &ChannelManager::primaryChannelChanged, this, &Traceplot::onChannelSelected,
            Qt::QueuedConnection);
    connect(channelManager, &ChannelManager::channelVisibilityChanged, this, &Traceplot::onChannelVisibilityChanged,
            Qt::QueuedConnection);
    createActions();
    showEditorsInterval();

    if (!listFile.isEmpty())
        readChannelListFile(listFile);
}

// The settings are written while the window still has its geometry. Fetches are cancelled before
// the wait, so that the wait is for work already told to stop. Clearing the list drops pointers
// and deletes nothing: the curves are still attached, and QwtPlot by default deletes its attached
// items.
Traceplot::~Traceplot()
{
    writeSettings();
    channelManager->cancelAll();
    channelManager->waitForFetches();
    curves.clear();
}

// Until a channel gives times, the time axis spans what Begin and End show
// (Qwt's own default is the first second of 1970). Where they show one
// instant, the axis starts there and is a second wide, as Qwt's default is.
void Traceplot::showEditorsInterval()
{
    const double from = plotTime(ui.dateTimeEdit_begin->julianDay());
    double to = plotTime(ui.dateTimeEdit_end->julianDay());
    // Reversed times take this branch as well: with a Begin at 5000 and an End at 2000 the axis
    // runs from 5000 to 6000.
    if (!(to > from))
        to = from + 1000.0;
    ui.scopePlot->setAxisScale(QwtPlot::xBottom, from, to);
    // setAxisScale just stores the bounds; the division that axisScaleDiv returns is rebuilt here
    // or by a replot.
    ui.scopePlot->updateAxes();
}

// The plot takes over the grid, the scale draw and the scale engine, so none of them is deleted by
// this class. The automatic scaling of the time axis set here lasts until the first setAxisScale,
// which the constructor reaches through showEditorsInterval.
void Traceplot::configurePlot()
{
    QwtPlotCanvas *canvas = plotCanvas(ui.scopePlot);
    canvas->setFrameShape(QFrame::NoFrame);

    auto *grid = new QwtPlotGrid();
    QPen major(Qt::darkGreen, 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    QPen minor(Qt::green, 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    major.setCosmetic(true);
    minor.setCosmetic(true);
    grid->setMajorPen(major);
    grid->setMinorPen(minor);
    grid->attach(ui.scopePlot);

    auto *scaleDraw = new QwtDateScaleDraw(Qt::LocalTime);
    // Qwt picks the format by the interval type of the current division. Steps below a day show
    // the date and, on a second line, the time; from a day up the time is dropped.
    scaleDraw->setDateFormat(QwtDate::Millisecond, QStringLiteral("dd.MM.yyyy\nhh:mm:ss:zzz"));
    scaleDraw->setDateFormat(QwtDate::Second, QStringLiteral("dd.MM.yyyy\nhh:mm:ss"));
    scaleDraw->setDateFormat(QwtDate::Minute, QStringLiteral("dd.MM.yyyy\nhh:mm"));
    scaleDraw->setDateFormat(QwtDate::Hour, QStringLiteral("dd.MM.yyyy\nhh:mm"));
    scaleDraw->setDateFormat(QwtDate::Day, QStringLiteral("dd.MM.yyyy"));
    scaleDraw->setDateFormat(QwtDate::Week, QStringLiteral("dd.MM.yyyy"));
    scaleDraw->setDateFormat(QwtDate::Month, QStringLiteral("MM.yyyy"));
    scaleDraw->setDateFormat(QwtDate::Year, QStringLiteral("yyyy"));
    ui.scopePlot->setAxisScaleDraw(QwtPlot::xBottom, scaleDraw);
    // makeChannelDataRequest casts this axis's engine to QwtDateScaleEngine without a check, so a
    // replacement has to derive from that class.
    ui.scopePlot->setAxisScaleEngine(QwtPlot::xBottom, new TimeScaleEngine);
    ui.scopePlot->setAxisAutoScale(QwtPlot::yLeft, true);
    ui.scopePlot->setAxisAutoScale(QwtPlot::xBottom, true);

    panner = new PlotPanner(canvas);
    panner->setAxisEnabled(QwtPlot::xBottom, true);
    panner->setAxisEnabled(QwtPlot::yLeft, false);

    zoomer = new PlotAxisZoomer(canvas);
    zoomer->setRubberBandPen(QPen(Qt::white));
    // Axis values are milliseconds, so 1.0 is one millisecond. The magnifier's minimum below and
    // the shortest interval applySearch accepts are the same and should change together.
    zoomer->setMinimumWidth(1.0);

    magnifier = new PlotMagnifier(canvas);
    magnifier->setAxisEnabled(QwtPlot::xBottom, true);
    magnifier->setAxisEnabled(QwtPlot::xTop, false);
    magnifier->setAxisEnabled(QwtPlot::yLeft, false);
    magnifier->setAxisEnabled(QwtPlot::yRight, false);
    magnifier->setAxisMinInterval(QwtPlot::xBottom, 1.0);
    // The span is asked for when it is needed and not stored, so it follows a channel list loaded
    // later.
    magnifier->setMaxIntervalProvider([this](int axis) { return channelTimeSpan(axis); });
}

// Needs the panner, zoomer and magnifier from configurePlot, since the starting mode is applied to
// them before this returns. The texts are translated, and toolAction looks an action up by that
// translated text.
void Traceplot::createActions()
{
    auto *resetView = new QAction(tr("Reset view"), this);
    auto *zoomOut = new QAction(tr("Zoom out"), this);
    auto *zoomIn = new QAction(tr("Zoom in"), this);
    auto *pan = new QAction(tr("Pan view"), this);
    auto *zoomX = new QAction(tr("Zoom X-Axis"), this);
    // Without a mouse the view is still reached; the tool tips show the keys.
    resetView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    // On many keyboards plus is typed as Shift and the equals key, so Ctrl with the equals key
    // zooms in as well. The tool tip shows the first of the two, because shortcut() returns the
    // primary one.
    zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    pan->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    zoomX->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    for (QAction *action : {resetView, zoomOut, zoomIn, pan, zoomX})
        action->setToolTip(action->text() + QStringLiteral(" (") +
                           action->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
    pan->setCheckable(true);
    zoomX->setCheckable(true);
    auto *group = new QActionGroup(this);
    // Checking one of the two modes unchecks the other, so a switch calls both toggled handlers.
    // The one being switched off returns at once, and the one switched on sets both the panner and
    // the zoomer; the result is the same whichever runs first.
    group->setExclusive(true);
    group->addAction(pan);
    group->addAction(zoomX);

    connect(resetView, &QAction::triggered, this, &Traceplot::onScaleChannelsMinMax, Qt::QueuedConnection);
    // The factor multiplies the visible interval: from 60 seconds, 2.0 asks for 120 and 1.0 / 2.0
    // asks for 30, within the limits set on the magnifier.
    connect(zoomOut, &QAction::triggered, this, [this] { magnifier->rescale(zoomFactor); });
    connect(zoomIn, &QAction::triggered, this, [this] { magnifier->rescale(1.0 / zoomFactor); });
    connect(pan, &QAction::toggled, this, [this](bool on) {
        if (!on)
            return;
        panner->setEnabled(true);
        zoomer->setEnabled(false);
    });
    connect(zoomX, &QAction::toggled, this, [this](bool on) {
        if (!on)
            return;
        panner->setEnabled(false);
        zoomer->setEnabled(true);
    });
    // Panning is the starting mode. The handlers are already connected, so checking the action
    // runs the one for pan.
    pan->setChecked(true);
    panner->setEnabled(true);
    zoomer->setEnabled(false);

    ui.mainToolBar->addAction(resetView);
    ui.mainToolBar->addSeparator();
    ui.mainToolBar->addAction(zoomOut);
    ui.mainToolBar->addAction(zoomIn);
    ui.mainToolBar->addSeparator();
    ui.mainToolBar->addAction(pan);
    ui.mainToolBar->addAction(zoomX);
    // With this policy a right click opens a menu of the bar's own actions. Otherwise it would
    // reach QMainWindow, whose default menu can hide the toolbar.
    ui.mainToolBar->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui.menuBar->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Returns the first toolbar action whose text equals the given one exactly, or null when there is
// none, so the caller has to test the result.
QAction *Traceplot::toolAction(const QString &text) const
{
    for (QAction *action : ui.mainToolBar->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

void Traceplot::readChannelListFile(const QString &path)
{
    // A FIFO nobody writes is not waited for past a bound, and a list that
    // cannot be read is said, missing or not.
    const ListFileRead list = readListFile(path);
    switch (list.outcome) {
    case ListFileRead::Unreadable:
        logLine(QStringLiteral("List file cannot be read (") + list.why + QStringLiteral("): ") +
                qtsupport::printablePathQString(path));
        // An empty list yields no source, so loadChannels returns before it replaces anything and
        // the channels already shown stay.
        loadChannels({});
        return;
    case ListFileRead::NotAList:
        // A recording given in the list's place would otherwise be read as
        // thousands of lines of binary, each a failed recording.
        logLine(QStringLiteral("Not a list file (UTF-8 text, one recording path a line): ") +
                qtsupport::printablePathQString(path));
        return;
    case ListFileRead::Read:
        loadChannels(list.paths);
        return;
    }
}

// Replaces the loaded channels with those of the paths. A path that gives no source is logged and
// skipped; when none gives one, the result is false and the old channels, curves and axis stay as
// they were. True means that at least one source was made, not that it is valid or has times.
bool Traceplot::loadChannels(const QStringList &paths)
{
    traceLine(QStringLiteral("Loading channels"));
    QList<DataSourcePtr> sources;
    for (const QString &path : paths) {
        DataSourcePtr source = createDataSource(path);
        if (source) {
            sources.append(source);
            traceLine(QStringLiteral("Channel loaded from: ") + qtsupport::printablePathQString(path));
        } else {
            logLine(QStringLiteral("Unable to load channel from: ") + qtsupport::printablePathQString(path));
        }
    }
    // Valid sources come first, and the stable sort keeps the given order within both groups:
    // valid A, invalid B, valid C becomes A, C, B.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const DataSourcePtr &a, const DataSourcePtr &b) { return a->isValid() && !b->isValid(); });
    if (sources.isEmpty())
        return false;

    channelManager->setChannels(sources);
    clearCurves();
    // Appending in channel order keeps curves[i] the curve of channel i. onDataFetched,
    // onChannelVisibilityChanged and primaryChannelRange look curves up by that index.
    for (int i = 0; i < channelManager->count(); ++i)
        createCurve(channelManager->dataSource(i));

    // timeRange gives the end first and the begin second, here and in the other callers; swapping
    // the names would reverse the axis. NaN or 0.0 counts as no time, and then the channels are
    // listed but nothing is requested and the axis keeps its scale.
    const auto [end, begin] = channelManager->timeRange();
    if (!std::isnan(begin) && !std::isnan(end) && begin != 0.0 && end != 0.0) {
        channelManager->requestData(begin, end);
        const QDateTime b = dateTimeFromJulianDay(begin);
        const QDateTime e = dateTimeFromJulianDay(end);
        traceLine(QStringLiteral("Data request from ") + dateTimeText(b) + QStringLiteral(" to ") + dateTimeText(e));
        ui.scopePlot->setAxisScale(QwtPlot::xBottom, QwtDate::toDouble(b), QwtDate::toDouble(e));
        ui.dateTimeEdit_begin->setJulianDay(begin);
        ui.dateTimeEdit_end->setJulianDay(end);
        // Allows zooming out to one and a half times the recorded span: ten days, 864,000,000 ms,
        // give a limit of 1,296,000,000 ms, or fifteen days.
        magnifier->setAxisMaxInterval(QwtPlot::xBottom, 1.5 * static_cast<double>(b.msecsTo(e)));
        ui.scopePlot->replot();
    }
    return true;
}

void Traceplot::createCurve(const DataSourcePtr &source)
{
    auto *curve = new ScopePlotCurve(source->name());
    // The plot shows no legend; an item that offers an entry has Qwt draw its
    // icon and walk every item at each attach and detach, which makes a long
    // list load and close in quadratic time.
    curve->setItemAttribute(QwtPlotItem::Legend, false);
    curve->setPen(QPen(source->color()));
    curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(source->color(), Qt::SolidPattern),
                                   QPen(source->color()), QSize(2, 2)));
    // The curves share one provider that looks up the primary channel at each call, so choosing
    // another primary channel needs no change to the curves.
    curve->setRangeProvider([this] { return primaryChannelRange(); });
    curves.append(curve);
    curve->attach(ui.scopePlot);
}

// Detaching takes a curve out of the plot's item list before it is deleted. The list is emptied
// afterwards, as its pointers are dangling by then and loadChannels appends the new curves from
// index 0.
void Traceplot::clearCurves()
{
    for (ScopePlotCurve *curve : curves) {
        curve->detach();
        delete curve;
    }
    curves.clear();
}

// The smallest and largest value of the primary channel's fetched points, or two NaN when there is
// no primary channel, no curve for it or no point yet. In a QRectF top is y and bottom is y plus
// height, so a y of -5 and a height of 15 give -5 and 10.
std::pair<double, double> Traceplot::primaryChannelRange() const
{
    const int i = channelManager->primaryChannelIndex();
    if (i >= 0 && i < curves.size() && curves[i]->data() && curves[i]->data()->size() > 0) {
        const QRectF rect = curves[i]->data()->boundingRect();
        return {rect.top(), rect.bottom()};
    }
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}

// The recorded span in axis units: 2.5 days give 216,000,000 ms. Axes other than the bottom one
// have no such span and get -1.0. If either time is NaN, so is the result.
double Traceplot::channelTimeSpan(int axis) const
{
    if (axis != QwtPlot::xBottom)
        return -1.0;
    const auto [end, begin] = channelManager->timeRange();
    return (end - begin) * msPerDay;
}

void Traceplot::makeDataRequest()
{
    makeChannelDataRequest(-1);
}

// Requests the window the axis shows now, for one channel or, with -1, through requestData for the
// channel list. It reads the computed division, so after setAxisScale the plot has to be replotted
// first or the old window is requested. The editors are set to the same window, so Apply starts
// from what is on screen.
void Traceplot::makeChannelDataRequest(int channelIndex)
{
    const QwtScaleDiv &div = ui.scopePlot->axisScaleDiv(QwtPlot::xBottom);
    const auto *engine = static_cast<const QwtDateScaleEngine *>(ui.scopePlot->axisScaleEngine(QwtPlot::xBottom));
    const QDateTime b = engine->toDateTime(div.lowerBound());
    const QDateTime e = engine->toDateTime(div.upperBound());
    const double jb = julianDayFromDateTime(b);
    const double je = julianDayFromDateTime(e);
    traceLine(QStringLiteral("Data request from ") + dateTimeText(b) + QStringLiteral(" to ") + dateTimeText(e));
    ui.dateTimeEdit_begin->setJulianDay(jb);
    ui.dateTimeEdit_end->setJulianDay(je);
    if (channelIndex == -1)
        channelManager->requestData(jb, je);
    else
        channelManager->requestChannelData(jb, je, channelIndex);
}

void Traceplot::warnInterval(const QString &text)
{
    qtsupport::prompt().warning(this, tr("Date/time interval not applied"), text);
}

// Puts the editors' interval on the axis and requests it. The tests run from general to specific,
// and the first that fails warns and returns with the axis and the data unchanged.
void Traceplot::applySearch()
{
    if (channelManager->count() == 0) {
        warnInterval(tr("Cannot apply interval when no channels are loaded"));
        return;
    }
    // Wall-clock times, as the recordings keep theirs; the axis takes them
    // by the rule the samples are drawn by.
    const double jb = ui.dateTimeEdit_begin->julianDay();
    const double je = ui.dateTimeEdit_end->julianDay();
    if (jb > je) {
        warnInterval(tr("Begin date/time must be smaller than end date/time"));
        return;
    }
    const double from = plotTime(jb);
    const double to = plotTime(je);
    // Measured on the axis, in milliseconds. Equal Begin and End times pass the order test above
    // and are stopped here with a difference of 0.
    if (to - from < 1.0) {
        QString text = tr("Minimum date/time interval is %1 ms").arg(1.0);
        // Two different times the clocks skip are drawn at one instant.
        if (jb < je && isSkippedWallTime(jb) && isSkippedWallTime(je))
            text += QLatin1Char('\n') + tr("Begin and End both fall in the hour the clocks skip, "
                                            "which is drawn at the moment of the change: %1")
                                             .arg(QLocale::c().toString(dateTimeFromJulianDay(jb), editorFormat));
        warnInterval(text);
        return;
    }
    const auto [end, begin] = channelManager->timeRange();
    const QDateTime first = wallClockFromJulianDay(begin);
    // Compared as date-times, which hold whole milliseconds, and not as Julian-day fractions. A
    // Begin equal to the first point is accepted, as is an End equal to the last.
    if (ui.dateTimeEdit_begin->dateTime() < first) {
        warnInterval(tr("Begin date/time is less than first data point (%1)")
                         .arg(QLocale::c().toString(first, editorFormat)));
        return;
    }
    const QDateTime last = wallClockFromJulianDay(end);
    if (ui.dateTimeEdit_end->dateTime() > last) {
        warnInterval(tr("End date/time is more than last data point (%1)")
                         .arg(QLocale::c().toString(last, editorFormat)));
        return;
    }
    ui.scopePlot->setAxisScale(QwtPlot::xBottom, from, to);
    ui.scopePlot->replot();
    // The entered times are sent as they are. makeChannelDataRequest would read them back from the
    // axis and rewrite the editors, and a time the clocks skip would turn into the moment of the
    // change.
    channelManager->requestData(jb, je);
}

void Traceplot::onScaleChannelsMinMax()
{
    const auto [end, begin] = channelManager->timeRange();
    if (std::isnan(begin) || std::isnan(end) || begin == 0.0 || end == 0.0)
        return;
    ui.scopePlot->setAxisScale(QwtPlot::xBottom, QwtDate::toDouble(dateTimeFromJulianDay(begin)),
                               QwtDate::toDouble(dateTimeFromJulianDay(end)));
    // The replot has to come before the request, which reads its window from the division rebuilt
    // here.
    ui.scopePlot->replot();
    makeChannelDataRequest(-1);
}

void Traceplot::onDataFetched(int channelIndex, DataPointsPtr points, RequestPtr request)
{
    // A result whose request is no longer its channel's current one (a newer
    // window, or a replaced channel list) never reaches a curve.
    if (!request || channelManager->indexOfRequest(request) != channelIndex)
        return;
    // A fetch without points leaves the curve with what it showed before.
    if (!points || points->values.isEmpty() || channelIndex < 0 || channelIndex >= curves.size())
        return;
    auto [min, max] = channelManager->channelValueRange(channelIndex);
    double step = 0.0;
    // autoScale takes min and max by reference and widens them to whole steps. With Qwt's linear
    // engine and its default of 8 major steps, 0.3 and 9.7 get a step of 2 and become 0 and 10.
    // The curve is given these rounded bounds, not the raw range.
    ui.scopePlot->axisScaleEngine(QwtPlot::yLeft)
        ->autoScale(ui.scopePlot->axisMaxMajor(QwtPlot::yLeft), min, max, step);
    const DataSourcePtr source = channelManager->dataSource(channelIndex);
    // setData takes ownership of the new series and deletes the one it replaces.
    curves[channelIndex]->setData(new ScopeDataArray(points, {min, max}, source ? source->style() : 0));
    ui.scopePlot->replot();
}

// The left axis is shown while a primary channel is selected; a negative index means none and
// hides it, as at the start.
void Traceplot::onChannelSelected(int channelIndex)
{
    ui.scopePlot->enableAxis(QwtPlot::yLeft, channelIndex >= 0);
    ui.scopePlot->replot();
}

void Traceplot::onChannelVisibilityChanged(int channelIndex, bool isVisible)
{
    if (channelIndex >= 0 && channelIndex < curves.size())
        curves[channelIndex]->setVisible(isVisible);
    ui.scopePlot->replot();
    // A channel made visible asks for the window now on the axis, for itself alone, so its curve
    // need not wait for the next change of view.
    if (isVisible)
        makeChannelDataRequest(channelIndex);
}

void Traceplot::updateScope()
{
    ui.scopePlot->replot();
}

void Traceplot::openDirectory()
{
    // Starts in the directory last loaded with success, or in ScopeData under the home directory
    // when none is stored.
    QString start = settings.value(lastPathKey).toString();
    if (start.isEmpty())
        start = QDir::homePath() + QStringLiteral("/ScopeData");
    const QString chosen = qtsupport::prompt().directory(this, tr("Select directory to open"), start);
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    const QString path = info.absoluteFilePath();
    if (!info.exists() || !info.isDir() || !info.isReadable())
        return;
    QStringList files;
    // A FIFO or another file that is no regular one is listed too, so it is
    // said as a list naming it says it; SQLite never opens it.
    QDirIterator it(path, {QStringLiteral("*.sqlite")}, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    // The walk enters subdirectories but not links to directories, as FollowSymlinks is not given,
    // so a link back to a parent cannot make it endless.
    while (it.hasNext())
        files.append(it.next());
    // The file system's order is arbitrary; the channels come in path order.
    files.sort();
    if (files.isEmpty()) {
        qtsupport::prompt().warning(this, tr("Opening directory canceled"),
                                    tr("No channels were found in selected directory"));
        return;
    }
    // The title and the remembered path change only after a load that made at least one source, so
    // a directory that failed does not become the next starting point.
    if (loadChannels(files)) {
        setWindowTitle(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(), path));
        settings.setValue(lastPathKey, path);
    }
}

void Traceplot::onAboutDlg()
{
    qtsupport::prompt().information(this, tr("About"), tr("Traceplot version %1").arg(aboutVersion));
}

void Traceplot::readSettings()
{
    settings.beginGroup(settingsGroup);
    restoreGeometry(settings.value(geometryKey, saveGeometry()).toByteArray());
    // The version 0 has to match the one writeSettings saves with; restoreState rejects a state of
    // another version. Without a stored value the current state is the default, so a first start
    // changes nothing.
    restoreState(settings.value(stateKey, saveState(0)).toByteArray(), 0);
    move(settings.value(posKey, pos()).toPoint());
    resize(settings.value(sizeKey, size()).toSize());
    const bool maximized = settings.value(maximizedKey, isMaximized()).toBool();
    settings.endGroup();
    // Done last, so the normal position and size are already in place when the window is
    // maximized.
    if (maximized)
        showMaximized();
}

void Traceplot::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The frame may be known now.
    if (!event->spontaneous())
        qtsupport::fitToScreen(this);
}

void Traceplot::writeSettings()
{
    settings.beginGroup(settingsGroup);
    settings.setValue(geometryKey, saveGeometry());
    settings.setValue(stateKey, saveState(0));
    settings.setValue(maximizedKey, isMaximized());
    // While maximized, pos and size describe the maximized window, so the stored normal values are
    // left as they are.
    if (!isMaximized()) {
        settings.setValue(posKey, pos());
        settings.setValue(sizeKey, size());
    }
    settings.endGroup();
    settings.sync();
}

} // namespace traceplot
