/*
 * Declares the viewer's main window and the set of widgets it works on. The constructor takes a
 * list file, and the recording paths in it become entries of the channel manager. Fetched points
 * do not come back as a return value: they arrive in a slot, with their channel index and request.
 * The accessors hand out the window's live objects, not copies.
 */
#pragma once

#include "traceplot/DataSource.h"
#include "traceplot/DateTimeEditor.h"

#include <QList>
#include <QMainWindow>
#include <QSettings>

class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QToolBar;
class QVBoxLayout;
class QwtPlot;
class QwtPlotCanvas;

namespace traceplot {

class ChannelManager;
class ChannelDataModel;
class PlotAxisZoomer;
class PlotMagnifier;
class PlotPanner;
class ScopePlotCurve;

// The widgets of the viewer window, by their object names.
struct TraceplotForm {
    // Every pointer here is null until it is assigned, so nothing may use the form before the
    // widgets exist.
    QAction *actionOpen_directory = nullptr;
    QAction *actionAbout = nullptr;
    QWidget *centralWidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QwtPlot *scopePlot = nullptr;
    QTableView *channelTableView = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    DateTimeEditor *dateTimeEdit_begin = nullptr;
    QLabel *label_2 = nullptr;
    DateTimeEditor *dateTimeEdit_end = nullptr;
    QPushButton *pushButton_apply = nullptr;
    QMenuBar *menuBar = nullptr;
    QMenu *menuFile = nullptr;
    QMenu *menuHelp = nullptr;
    QToolBar *mainToolBar = nullptr;
    QStatusBar *statusBar = nullptr;

    void setupUi(QMainWindow *window);
};

// The plot's canvas; a plot whose canvas is no QwtPlotCanvas is refused
// with std::logic_error "invalid canvas".
QwtPlotCanvas *plotCanvas(QwtPlot *plot);

// The viewer's main window: plot, channel table and interval editors.
class Traceplot : public QMainWindow {
    Q_OBJECT
public:
    // A file that is not UTF-8 text, holds a NUL byte or exceeds MaxListFileSize is logged as no
    // list and leaves the manager empty; the window is still built. A listed recording that fails
    // to open is logged too but keeps its entry: a list with one missing path gives count() 1.
    explicit Traceplot(const QString &listFile, QWidget *parent = nullptr);
    // Writes the settings, then cancels the requests and waits for the
    // running fetches before the manager goes.
    ~Traceplot() override;

    bool loadChannels(const QStringList &paths);
    void readChannelListFile(const QString &path);

    // Const covers only the pointers: callers cannot replace a widget but can still change it.
    const TraceplotForm &form() const { return ui; }
    ChannelManager *manager() const { return channelManager; }
    // Refers to the member itself, so later changes to the curves show through it.
    const QList<ScopePlotCurve *> &plotCurves() const { return curves; }
    PlotMagnifier *plotMagnifier() const { return magnifier; }
    PlotPanner *plotPanner() const { return panner; }
    PlotAxisZoomer *plotZoomer() const { return zoomer; }
    QAction *toolAction(const QString &text) const;

    std::pair<double, double> primaryChannelRange() const;
    double channelTimeSpan(int axis) const;

signals:
    void onScopeUpdated();

public slots:
    void updateScope();
    void applySearch();
    void makeDataRequest();
    void makeChannelDataRequest(int channelIndex);
    void onDataFetched(int channelIndex, DataPointsPtr points, RequestPtr request);
    void onChannelSelected(int channelIndex);
    void onChannelVisibilityChanged(int channelIndex, bool isVisible);
    void onScaleChannelsMinMax();
    void openDirectory();
    void onAboutDlg();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readSettings();
    void writeSettings();
    void configurePlot();
    void createActions();
    void createCurve(const DataSourcePtr &source);
    void clearCurves();
    void warnInterval(const QString &text);
    void showEditorsInterval();

    TraceplotForm ui;
    ChannelManager *channelManager;
    // Members outlive the destructor's body, so this is still usable when the settings are written
    // there.
    QSettings settings;
    QList<ScopePlotCurve *> curves;
    PlotMagnifier *magnifier = nullptr;
    PlotPanner *panner = nullptr;
    PlotAxisZoomer *zoomer = nullptr;
    ChannelDataModel *model = nullptr;
};

} // namespace traceplot
