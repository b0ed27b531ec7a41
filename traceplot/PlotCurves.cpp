/*
 * Feeds recorded points to Qwt and keeps gaps, samples whose value is not finite, out of the drawn
 * line. IntervalSeriesData presents the points as plain samples or as steps and notes the runs of
 * finite samples once, at construction; IntervalPlotCurve then draws run by run. ScopeDataArray
 * takes its vertical extent from a given range, and ScopePlotCurve stretches that extent over the
 * range its provider reports, so that the curve fits an axis in other units.
 */
#include "traceplot/PlotCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace traceplot {

namespace {

// A negative width marks a rectangle as not computed, which is what the cache checks in both
// boundingRect methods test.
const QRectF invalidRect(0.0, 0.0, -1.0, -1.0);

} // namespace

IntervalSeriesData::IntervalSeriesData(DataPointsPtr points, int style) : points_(std::move(points)), style_(style)
{
    if (!points_)
        throw std::logic_error("Scope data array must have data points");
    // The shorter array sets the count, so each index is valid in both. It must be set before
    // buildIntervals, which relies on size().
    count_ = std::min(points_->values.size(), points_->times.size());
    buildIntervals();
}

size_t IntervalSeriesData::size() const
{
    // Steps add a corner between neighbouring points: 3 points give 5 samples.
    if (style_ == 4)
        return count_ == 0 ? 0 : static_cast<size_t>(2 * count_ - 1);
    return static_cast<size_t>(count_);
}

QPointF IntervalSeriesData::sample(size_t i) const
{
    const QVector<double> &times = points_->times;
    const QVector<double> &values = points_->values;
    switch (style_) {
    case 0:
        return QPointF(times[static_cast<int>(i)], values[static_cast<int>(i)]);
    case 4: {
        // Even samples are recorded points, odd ones corners. Times 10, 20 with values 1, 3 give
        // (10, 1), (20, 1), (20, 3). The last odd sample has k = count_ - 2, so k + 1 stays in
        // range.
        const int k = static_cast<int>(i / 2);
        if (i % 2 == 0)
            return QPointF(times[k], values[k]);
        // A value holds until the next sample; no step into or out of a gap.
        if (std::isfinite(values[k]) && std::isfinite(values[k + 1]))
            return QPointF(times[k + 1], values[k]);
        return QPointF(times[k], values[k]);
    }
    default:
        return QPointF(0.0, 0.0);
    }
}

void IntervalSeriesData::buildIntervals()
{
    // Runs are inclusive ranges of sample indices, not point indices, as drawSeries needs them. In
    // style 0 the values 1, 2, NaN, 4 give {0, 1} and {3, 3}.
    const int n = static_cast<int>(size());
    int open = -1;
    for (int i = 0; i < n; ++i) {
        const bool finite = std::isfinite(sample(static_cast<size_t>(i)).y());
        if (finite && open < 0) {
            open = i;
        } else if (!finite && open >= 0) {
            intervals_.append({open, i - 1});
            open = -1;
        }
    }
    if (open >= 0)
        intervals_.append({open, n - 1});
}

QRectF IntervalSeriesData::boundingRect() const
{
    if (d_boundingRect.width() >= 0.0)
        return d_boundingRect;
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    double minY = minX;
    double maxY = -minX;
    bool any = false;
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        const QPointF p = sample(i);
        if (!std::isfinite(p.y()))
            continue;
        any = true;
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // A series of gaps alone is not cached and is scanned again on each call.
    if (any)
        d_boundingRect = QRectF(minX, minY, maxX - minX, maxY - minY);
    return any ? d_boundingRect : invalidRect;
}

ScopeDataArray::ScopeDataArray(DataPointsPtr points, std::pair<double, double> range, int style)
    : IntervalSeriesData(std::move(points), style), yMin_(range.first), yMax_(range.second)
{
}

QRectF ScopeDataArray::boundingRect() const
{
    if (d_boundingRect.width() >= 0.0)
        return d_boundingRect;
    const QVector<double> &times = points_->times;
    if (times.isEmpty())
        return invalidRect;
    // Taking the first and last time as the extent relies on times in ascending order.
    d_boundingRect = QRectF(times.first(), yMin_, times.last() - times.first(), yMax_ - yMin_);
    return d_boundingRect;
}

IntervalPlotCurve::IntervalPlotCurve(const QString &title) : QwtPlotCurve(title) {}

void IntervalPlotCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                   const QRectF &canvasRect, int from, int to) const
{
    const auto *series = dynamic_cast<const IntervalSeriesData *>(data());
    if (!series) {
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, from, to);
        return;
    }
    // A negative end means up to the last sample. Runs that overlap the asked range are drawn
    // whole, not cut to it.
    if (to < 0)
        to = static_cast<int>(series->size()) - 1;
    // Bounds included: a run of one sample at either end is a recorded value.
    for (const auto &[first, last] : series->intervals())
        if (first <= to && last >= from)
            QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, first, last);
}

ScopePlotCurve::ScopePlotCurve(const QString &title) : IntervalPlotCurve(title) {}

QwtScaleMap ScopePlotCurve::mapY(const QwtScaleMap &yMap) const
{
    if (!rangeProvider_)
        return yMap;
    const auto [pMin, pMax] = rangeProvider_();
    if (!std::isfinite(pMin) || !std::isfinite(pMax))
        return yMap;
    double r = std::abs(pMax - pMin);
    if (r < std::numeric_limits<double>::epsilon())
        r = 1.0;
    // The axis limits become fractions of the provider's range, then positions in the curve's own
    // extent. With a range of 0 to 10, an axis showing 0 to 5 and own values from 100 to 300, the
    // fractions 0 and 0.5 give a scale of 100 to 200.
    const double f1 = std::clamp((yMap.s1() - pMin) / r, 0.0, 1.0);
    const double f2 = std::clamp((yMap.s2() - pMin) / r, 0.0, 1.0);
    const QRectF own = data()->boundingRect();
    QwtScaleMap mapped = yMap;
    mapped.setScaleInterval(own.top() + own.height() * f1, own.top() + own.height() * f2);
    return mapped;
}

QRectF ScopePlotCurve::dataRect() const
{
    QRectF rect = IntervalPlotCurve::dataRect();
    if (!rangeProvider_)
        return rect;
    // The vertical extent is reported in the provider's units, matching the axis that mapY
    // translates from.
    const auto [pMin, pMax] = rangeProvider_();
    rect.setTop(pMin);
    rect.setBottom(pMax);
    return rect;
}

void ScopePlotCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                const QRectF &canvasRect, int from, int to) const
{
    IntervalPlotCurve::drawSeries(painter, xMap, mapY(yMap), canvasRect, from, to);
}

} // namespace traceplot
