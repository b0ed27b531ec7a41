#pragma once

#include <QColor>

#include <qwt_plot.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_picker.h>

#include <array>
#include <functional>

namespace traceplot {

// Rubber-band zoom of one axis (the time axis): the band spans the canvas's
// full height and sets the axis to the band's width.
class PlotAxisZoomer : public QwtPlotPicker {
    Q_OBJECT
public:
    explicit PlotAxisZoomer(QWidget *canvas);

    void setMinimumWidth(double width) { minimumWidth_ = width; }
    double minimumWidth() const { return minimumWidth_; }

    void drawRubberBand(QPainter *painter) const override;
    QRegion rubberBandMask() const override;

signals:
    void onViewChanged();

protected:
    bool end(bool ok = true) override;

private:
    QRect bandRect() const;
    bool showsBand() const;

    int axis_ = QwtPlot::xBottom;
    double minimumWidth_ = 0.0;
    QColor fillColor_{0, 0, 255, 50};
};

// Wheel, mouse and key zoom that keeps each axis within its interval limits.
class PlotMagnifier : public QwtPlotMagnifier {
    Q_OBJECT
public:
    using IntervalProvider = std::function<double(int axis)>;

    explicit PlotMagnifier(QWidget *canvas);

    void setAxisMinInterval(int axis, double width);
    void setAxisMaxInterval(int axis, double width);
    double axisMaxInterval(int axis) const;
    void setMaxIntervalProvider(IntervalProvider provider) { maxIntervalProvider_ = std::move(provider); }

    // Also the tool bar's "Zoom in" (1 / 2.0) and "Zoom out" (2.0).
    void rescale(double factor) override;

signals:
    void onViewChanged();

private:
    bool isIntervalAllowed(int axis, double width, double range);

    std::array<double, QwtPlot::axisCnt> minInterval_{};
    std::array<double, QwtPlot::axisCnt> maxInterval_{};
    IntervalProvider maxIntervalProvider_;
};

// Drag panning that reports the moved view.
class PlotPanner : public QwtPlotPanner {
    Q_OBJECT
public:
    explicit PlotPanner(QWidget *canvas);

public slots:
    void moveCanvas(int dx, int dy) override;

signals:
    void onViewChanged();
};

} // namespace traceplot
