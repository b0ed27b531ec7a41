/*
 * Turns mouse, wheel and key input on a plot canvas into new axis scales: a dragged band sets one
 * axis, a zoom factor rescales the enabled axes about their centres, and a pan shifts them. Each
 * path applies its change through the plot first and emits onViewChanged afterwards, so a listener
 * reads the new scales. A band that is too narrow, or a zoom that no axis accepts, changes nothing
 * and emits nothing.
 */
#include "traceplot/PlotNavigation.h"

#include <QPainter>

#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <cmath>
#include <limits>

namespace traceplot {

PlotAxisZoomer::PlotAxisZoomer(QWidget *canvas) : QwtPlotPicker(canvas)
{
    setTrackerMode(QwtPicker::AlwaysOff);
    setRubberBand(QwtPicker::RectRubberBand);
    setStateMachine(new QwtPickerDragRectMachine());
}

// Only the x positions of the drag count, in either direction: from 300 to 100 with a pen 1 wide
// gives left 100 and width 201, so right() is 300 again. Without two points the result is empty,
// which callers detect by its width.
QRect PlotAxisZoomer::bandRect() const
{
    const QPolygon points = selection();
    if (points.size() <= 1)
        return QRect();
    int left = points.first().x();
    int right = points.last().x();
    if (left > right)
        std::swap(left, right);
    const QWidget *canvas = parentWidget();
    const int height = canvas ? canvas->height() : 0;
    return QRect(left, 0, right + rubberBandPen().width() - left, height);
}

bool PlotAxisZoomer::showsBand() const
{
    return isActive() && rubberBand() != QwtPicker::NoRubberBand && rubberBandPen().style() != Qt::NoPen;
}

void PlotAxisZoomer::drawRubberBand(QPainter *painter) const
{
    if (!showsBand())
        return;
    const QRect band = bandRect();
    if (band.width() <= 0)
        return;
    painter->drawLine(band.topLeft(), band.bottomLeft());
    painter->fillRect(band, QBrush(fillColor_, Qt::SolidPattern));
    painter->drawLine(band.topRight(), band.bottomRight());
}

QRegion PlotAxisZoomer::rubberBandMask() const
{
    // The same tests as in drawRubberBand, so the mask covers what is painted.
    if (!showsBand())
        return QRegion();
    const QRect band = bandRect();
    if (band.width() <= 0)
        return QRegion();
    return QRegion(band);
}

bool PlotAxisZoomer::end(bool ok)
{
    if (!QwtPlotPicker::end(ok))
        return false;
    const QRect band = bandRect();
    if (band.width() <= 0)
        return false;
    QwtPlot *plt = plot();
    if (!plt)
        return false;
    const QwtScaleMap map = plt->canvasMap(axis_);
    double from = map.invTransform(band.left());
    double to = map.invTransform(band.right());
    if (from > to)
        std::swap(from, to);
    // Compared in axis units, not pixels; a narrower band leaves the scale as it was.
    if (to - from < minimumWidth_)
        return false;
    const bool autoReplot = plt->autoReplot();
    // Has setAxisScale redraw at once, before the signal, whatever the plot's own setting.
    plt->setAutoReplot(true);
    plt->setAxisScale(axis_, from, to);
    plt->setAutoReplot(autoReplot);
    emit onViewChanged();
    return true;
}

PlotMagnifier::PlotMagnifier(QWidget *canvas) : QwtPlotMagnifier(canvas)
{
    maxInterval_.fill(std::numeric_limits<double>::max());
}

void PlotMagnifier::setAxisMinInterval(int axis, double width)
{
    if (axis >= 0 && axis < QwtPlot::axisCnt)
        minInterval_[axis] = width;
}

void PlotMagnifier::setAxisMaxInterval(int axis, double width)
{
    if (axis >= 0 && axis < QwtPlot::axisCnt)
        maxInterval_[axis] = width;
}

double PlotMagnifier::axisMaxInterval(int axis) const
{
    if (axis >= 0 && axis < QwtPlot::axisCnt)
        return maxInterval_[axis];
    return 0.0;
}

// Zooming in checks only the minimum, so an axis already beyond its maximum can still shrink.
// Zooming out past the stored maximum asks the provider for a fresh one: with width 20, a maximum
// of 18 and 16 provided, the limit becomes 24 and the zoom passes.
bool PlotMagnifier::isIntervalAllowed(int axis, double width, double range)
{
    if (width <= range)
        return width >= minInterval_[axis];
    if (width <= maxInterval_[axis])
        return true;
    if (!maxIntervalProvider_)
        return false;
    maxInterval_[axis] = 1.5 * maxIntervalProvider_(axis);
    return width <= maxInterval_[axis];
}

void PlotMagnifier::rescale(double factor)
{
    QwtPlot *plt = plot();
    if (!plt)
        return;
    factor = std::abs(factor);
    if (factor == 1.0 || factor == 0.0)
        return;
    bool changed = false;
    const bool autoReplot = plt->autoReplot();
    // Holds back redraws so that all axes change in one replot.
    plt->setAutoReplot(false);
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis) {
        if (!isAxisEnabled(axis))
            continue;
        const QwtScaleDiv &div = plt->axisScaleDiv(axis);
        const double range = div.range();
        const double centre = div.lowerBound() + range * 0.5;
        const double width = range * factor;
        if (isIntervalAllowed(axis, width, range)) {
            plt->setAxisScale(axis, centre - width * 0.5, centre + width * 0.5);
            changed = true;
        }
    }
    plt->setAutoReplot(autoReplot);
    if (changed) {
        plt->replot();
        emit onViewChanged();
    }
}

PlotPanner::PlotPanner(QWidget *canvas) : QwtPlotPanner(canvas) {}

void PlotPanner::moveCanvas(int dx, int dy)
{
    QwtPlotPanner::moveCanvas(dx, dy);
    emit onViewChanged();
}

} // namespace traceplot
