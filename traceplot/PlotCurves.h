#pragma once

#include "traceplot/DataSource.h"

#include <qwt_plot_curve.h>
#include <qwt_scale_map.h>
#include <qwt_series_data.h>

#include <functional>

namespace traceplot {

// A channel's points as curve samples, in lines (style 0) or steps
// (style 4), with the runs of finite samples that are drawn one by one.
class IntervalSeriesData : public QwtSeriesData<QPointF> {
public:
    IntervalSeriesData(DataPointsPtr points, int style);

    size_t size() const override;
    QPointF sample(size_t i) const override;
    QRectF boundingRect() const override;

    // Runs (first, last) of samples with a finite y, inclusive.
    const QVector<std::pair<int, int>> &intervals() const { return intervals_; }
    const DataPoints &points() const { return *points_; }

protected:
    DataPointsPtr points_;

private:
    void buildIntervals();

    QVector<std::pair<int, int>> intervals_;
    int style_;
    int count_;
};

// The series of a fetched channel: its bounding rectangle spans the loaded
// times and the channel's value range.
class ScopeDataArray : public IntervalSeriesData {
public:
    ScopeDataArray(DataPointsPtr points, std::pair<double, double> range, int style);

    QRectF boundingRect() const override;

private:
    double yMin_;
    double yMax_;
};

// Draws each run of an IntervalSeriesData on its own, so gaps stay open.
class IntervalPlotCurve : public QwtPlotCurve {
public:
    explicit IntervalPlotCurve(const QString &title = QString());

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                    int from, int to) const override;
};

// A channel's curve, fitted into the primary channel's vertical space.
class ScopePlotCurve : public IntervalPlotCurve {
public:
    using RangeProvider = std::function<std::pair<double, double>()>;

    explicit ScopePlotCurve(const QString &title);

    void setRangeProvider(RangeProvider provider) { rangeProvider_ = std::move(provider); }
    QRectF dataRect() const override;
    QwtScaleMap mapY(const QwtScaleMap &yMap) const;

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                    int from, int to) const override;

private:
    RangeProvider rangeProvider_;
};

} // namespace traceplot
