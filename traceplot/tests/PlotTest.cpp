/*
 * Checks the curve data of the plot and the tools that move its time axis. The series tests build
 * point sets from times and values, where NaN marks a gap, and compare the samples, the runs
 * between gaps and the bounding rectangles; one test paints a curve into an image and looks at
 * single pixels. The navigation tests show a real QwtPlot, act on it with mouse events or direct
 * calls, and then read the bottom scale back and count the view signals.
 */
#include "traceplot/PlotCurves.h"
#include "traceplot/PlotNavigation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_scale_div.h>
#include <qwt_symbol.h>

#include <cmath>
#include <stdexcept>

namespace traceplot {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

DataPointsPtr pointsOf(QVector<double> times, QVector<double> values)
{
    auto p = DataPointsPtr::create();
    p->times = std::move(times);
    p->values = std::move(values);
    return p;
}

QVector<QPointF> samplesOf(const IntervalSeriesData &series)
{
    QVector<QPointF> samples;
    for (size_t i = 0; i < series.size(); ++i)
        samples.append(series.sample(i));
    return samples;
}

// NaN is unequal to itself, so a plain comparison would fail on the samples of a gap.
bool same(const QPointF &a, const QPointF &b)
{
    auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return eq(a.x(), b.x()) && eq(a.y(), b.y());
}

TEST(Series, StepsHoldValuesButNotIntoGaps)
{
    const IntervalSeriesData series(pointsOf({10, 20, 30}, {1, nan, 3}), 4);
    // Style 4 turns n points into 2n - 1 samples, here 3 into 5. An odd sample is normally the
    // corner of a step, the next time with the old value. Beside a gap it repeats the point before
    // it instead: sample 1 is (10, 1) and not (20, 1), so the line does not reach into the gap.
    const QVector<QPointF> expected{{10, 1}, {10, 1}, {20, nan}, {20, nan}, {30, 3}};
    const QVector<QPointF> samples = samplesOf(series);
    ASSERT_EQ(samples.size(), expected.size());
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_TRUE(same(samples[i], expected[i])) << i;
    // Pairs of first and last index, both included, counted in samples and not in points. Samples
    // 2 and 3 are NaN and split the series into 0 to 1 and 4 to 4.
    EXPECT_EQ(series.intervals(), (QVector<std::pair<int, int>>{{0, 1}, {4, 4}}));

    const IntervalSeriesData steps(pointsOf({10, 20, 30}, {1, 2, 3}), 4);
    // Without gaps the corners appear: (20, 1) holds the value 1 until the time 20, then (20, 2)
    // starts the next step.
    EXPECT_EQ(samplesOf(steps), (QVector<QPointF>{{10, 1}, {20, 1}, {20, 2}, {30, 2}, {30, 3}}));
}

TEST(Series, LinesOtherStylesAndEmptySets)
{
    const IntervalSeriesData lines(pointsOf({10, 20, 30}, {1, 2, 3}), 0);
    EXPECT_EQ(samplesOf(lines), (QVector<QPointF>{{10, 1}, {20, 2}, {30, 3}}));
    EXPECT_EQ(lines.intervals(), (QVector<std::pair<int, int>>{{0, 2}}));

    // With a style other than the two above, here 7, the series keeps its size but its samples are
    // the origin.
    const IntervalSeriesData other(pointsOf({10, 20}, {1, 2}), 7);
    EXPECT_EQ(samplesOf(other), (QVector<QPointF>{{0, 0}, {0, 0}}));

    // Unequal lengths: the shorter counts.
    EXPECT_EQ(IntervalSeriesData(pointsOf({10, 20, 30}, {1, 2}), 0).size(), 2u);

    for (int style : {0, 4}) {
        const IntervalSeriesData empty(pointsOf({}, {}), style);
        EXPECT_EQ(empty.size(), 0u) << style;
        EXPECT_TRUE(empty.intervals().isEmpty()) << style;
        EXPECT_FALSE(empty.boundingRect().isValid()) << style;
        // isValid() is also false for a width of zero, so the negative width is checked on its
        // own.
        EXPECT_LT(empty.boundingRect().width(), 0.0) << style;
    }
    try {
        IntervalSeriesData none(DataPointsPtr(), 0);
        FAIL() << "null points accepted";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Scope data array must have data points");
    }
}

TEST(Series, BoundingRectangles)
{
    const IntervalSeriesData series(pointsOf({10, 20, 30, 40}, {5, nan, -1, std::numeric_limits<double>::infinity()}), 0);
    // NaN and infinity do not count, not even for the time: (10, 5) and (30, -1) remain, which
    // gives x from 10 to 30 and y from -1 to 5.
    EXPECT_EQ(series.boundingRect(), QRectF(10, -1, 20, 6));

    const ScopeDataArray array(pointsOf({10, 20, 30}, {5, nan, 6}), {-100.0, 100.0}, 4);
    // The vertical bounds come from the range passed in, -100 to 100, and not from the values 5
    // and 6; only the times are taken from the points.
    EXPECT_EQ(array.boundingRect(), QRectF(10, -100, 20, 200));
    const ScopeDataArray empty(pointsOf({}, {}), {-1.0, 1.0}, 0);
    // An empty set has no rectangle even though a range was given.
    EXPECT_FALSE(empty.boundingRect().isValid());
}

TEST(Series, EveryRunIsDrawnIncludingSingleSamplesAtTheEnds)
{
    QwtPlot plot;
    auto *curve = new ScopePlotCurve(QStringLiteral("c"));
    curve->setPen(QPen(Qt::red));
    // A run of one sample has no line to draw, so it can only show up through the symbol.
    curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(Qt::red), QPen(Qt::red), QSize(3, 3)));
    // A run of one sample at the start and one at the end, a run between.
    curve->setData(new IntervalSeriesData(pointsOf({10, 20, 25, 30, 35, 40}, {1, nan, 2, 2, nan, 3}), 0));
    ASSERT_EQ(dynamic_cast<const IntervalSeriesData *>(curve->data())->intervals(),
              (QVector<std::pair<int, int>>{{0, 0}, {2, 3}, {5, 5}}));
    // From here on the plot owns the curve and deletes it.
    curve->attach(&plot);

    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::black);
    // The maps give 2 pixels per unit of time and 25 per unit of value, with y pointing up. So
    // (10, 1) lands on pixel (20, 75), (40, 3) on (80, 25), and the run from 25 to 30 at value 2
    // covers x from 50 to 60 at y = 50.
    QwtScaleMap x;
    x.setPaintInterval(0, 100);
    x.setScaleInterval(0, 50);
    QwtScaleMap y;
    y.setPaintInterval(100, 0);
    y.setScaleInterval(0, 4);
    QPainter painter(&image);
    curve->draw(&painter, x, y, QRectF(0, 0, 100, 100));
    painter.end();
    auto lit = [&](double px, double py) { return image.pixelColor(int(px), int(py)) != QColor(Qt::black); };
    EXPECT_TRUE(lit(20, 75)) << "first single sample";
    EXPECT_TRUE(lit(80, 25)) << "last single sample";
    EXPECT_TRUE(lit(55, 50)) << "middle run";
    EXPECT_FALSE(lit(30, 60)) << "the gap stays open";
    // This pixel lies on the straight line that would join the samples at 30 and 40 if the gap
    // were ignored.
    EXPECT_FALSE(lit(70, 37)) << "the gap stays open";
}

TEST(Series, PrimaryRangeScalesEveryChannel)
{
    ScopePlotCurve curve(QStringLiteral("c"));
    curve.setData(new ScopeDataArray(pointsOf({0, 10}, {100, 200}), {100.0, 200.0}, 0));
    QwtScaleMap left;
    left.setScaleInterval(0, 5);

    // No provider or no primary channel: the map stays.
    EXPECT_EQ(curve.mapY(left).s1(), 0.0);
    EXPECT_EQ(curve.mapY(left).s2(), 5.0);
    // A pair of NaN is how the provider says that there is no primary channel.
    curve.setRangeProvider([] { return std::make_pair(nan, nan); });
    EXPECT_EQ(curve.mapY(left).s2(), 5.0);

    // The left axis shows half of the primary range: so does every curve.
    curve.setRangeProvider([] { return std::make_pair(0.0, 10.0); });
    // The axis shows 0 to 5 out of a primary range of 0 to 10, the lower half. The curve's own
    // range is 100 to 200, so its lower half is 100 to 150.
    EXPECT_DOUBLE_EQ(curve.mapY(left).s1(), 100.0);
    EXPECT_DOUBLE_EQ(curve.mapY(left).s2(), 150.0);
    // Vertically the curve reports the primary range and not its own, in keeping with the left
    // axis.
    EXPECT_EQ(curve.dataRect().top(), 0.0);
    EXPECT_EQ(curve.dataRect().bottom(), 10.0);

    // A primary range of zero width counts as 1.0.
    curve.setRangeProvider([] { return std::make_pair(5.0, 5.0); });
    // With the width taken as 1.0 the primary range acts as 5 to 6, so 5 to 5.5 is again the lower
    // half.
    left.setScaleInterval(5.0, 5.5);
    EXPECT_DOUBLE_EQ(curve.mapY(left).s1(), 100.0);
    EXPECT_DOUBLE_EQ(curve.mapY(left).s2(), 150.0);
}

// A plot of 500 × 300 pixels with a bottom axis of 0 … 100.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        plot.resize(600, 400);
        plot.setAxisScale(QwtPlot::xBottom, 0, 100);
        plot.show();
        // Showing the plot and processing events settles the layout; the replot then brings scales
        // and canvas into line, so that the tests can convert pixels to units.
        QApplication::processEvents();
        plot.replot();
    }
    QwtScaleDiv bottom() const { return plot.axisScaleDiv(QwtPlot::xBottom); }
    QWidget *canvas() { return plot.canvas(); }

    void drag(int fromX, int toX)
    {
        const int y = canvas()->height() / 2;
        auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
            // For a move Qt expects no button as the cause and the held one in the button state;
            // for the release it is the other way round.
            QMouseEvent event(type, QPoint(x, y), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(canvas(), &event);
        };
        send(QEvent::MouseButtonPress, fromX, Qt::LeftButton);
        send(QEvent::MouseMove, (fromX + toX) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, toX, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, toX, Qt::NoButton);
    }

    QwtPlot plot;
};

TEST_F(Navigation, RubberBandZoomsTheTimeAxis)
{
    PlotAxisZoomer zoomer(canvas());
    zoomer.setRubberBandPen(QPen(Qt::white));
    zoomer.setMinimumWidth(1.0);
    QSignalSpy changed(&zoomer, &PlotAxisZoomer::onViewChanged);
    const double pixelsPerUnit = canvas()->width() / 100.0;
    // With more than three pixels per unit, a drag from 100 to 101 stays narrower than the minimum
    // width of 1.0.
    ASSERT_GT(pixelsPerUnit, 3.0);

    // Narrower than one unit (1 ms): nothing.
    drag(100, 101);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(bottom().lowerBound(), 0.0);
    EXPECT_EQ(bottom().upperBound(), 100.0);

    // Dragged from right to left, yet the lower bound has to come from the left end. On a canvas
    // 500 pixels wide the result would be about 20 to 60.
    drag(300, 100);
    ASSERT_EQ(changed.count(), 1);
    const QwtScaleMap map = plot.canvasMap(QwtPlot::xBottom);
    EXPECT_NEAR(bottom().lowerBound(), 100 / pixelsPerUnit, 1.0);
    EXPECT_NEAR(bottom().upperBound(), 301 / pixelsPerUnit, 1.0);
    (void)map;
}

TEST_F(Navigation, MagnifierKeepsTheCentreAndTheLimits)
{
    PlotMagnifier magnifier(canvas());
    magnifier.setAxisEnabled(QwtPlot::yLeft, false);
    magnifier.setAxisEnabled(QwtPlot::yRight, false);
    magnifier.setAxisEnabled(QwtPlot::xTop, false);
    magnifier.setAxisMinInterval(QwtPlot::xBottom, 1.0);
    magnifier.setAxisMaxInterval(QwtPlot::xBottom, 150.0);
    magnifier.setAxisMaxInterval(9, 1.0); // ignored
    QSignalSpy changed(&magnifier, &PlotMagnifier::onViewChanged);

    // The factor applies to the width around the centre 50: 100 becomes 50, hence 25 to 75, and
    // doubling it leads back to 0 to 100.
    magnifier.rescale(0.5);
    EXPECT_EQ(bottom().lowerBound(), 25.0);
    EXPECT_EQ(bottom().upperBound(), 75.0);
    magnifier.rescale(2.0);
    EXPECT_EQ(bottom().lowerBound(), 0.0);
    EXPECT_EQ(bottom().upperBound(), 100.0);
    EXPECT_EQ(changed.count(), 2);

    // Beyond the maximum the provider is asked once more; still too wide.
    int asked = 0;
    magnifier.setMaxIntervalProvider([&asked](int) {
        ++asked;
        return 120.0; // 1.5 × 120 = 180
    });
    // This would give a width of 200, more than the maximum of 150. The answer of the provider
    // raises the maximum to 180, which is kept even though the step itself is refused.
    magnifier.rescale(2.0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bottom().upperBound(), 100.0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(magnifier.axisMaxInterval(QwtPlot::xBottom), 180.0);
    // 170 now fits under the raised maximum of 180; with the former 150 it would not.
    magnifier.rescale(1.7);
    EXPECT_DOUBLE_EQ(bottom().upperBound() - bottom().lowerBound(), 170.0);
    EXPECT_EQ(changed.count(), 3);

    // Narrower than the minimum interval: refused.
    plot.setAxisScale(QwtPlot::xBottom, 10.0, 11.5);
    // setAxisScale() only stores the bounds; the scale that rescale() starts from is updated by
    // the replot.
    plot.replot();
    // Half of 1.5 is 0.75, below the minimum interval of 1.0.
    magnifier.rescale(0.5);
    EXPECT_EQ(bottom().lowerBound(), 10.0);
    EXPECT_EQ(bottom().upperBound(), 11.5);
    EXPECT_EQ(changed.count(), 3);
    // A factor of 1.0 changes nothing and 0.0 is no usable width, so neither may send a signal.
    magnifier.rescale(1.0);
    magnifier.rescale(0.0);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(Navigation, PanningReportsTheView)
{
    PlotPanner panner(canvas());
    panner.setAxisEnabled(QwtPlot::yLeft, false);
    QSignalSpy changed(&panner, &PlotPanner::onViewChanged);
    // Moving the canvas 50 pixels to the left brings later times into view, so the lower bound
    // rises above 0.
    panner.moveCanvas(-50, 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_GT(bottom().lowerBound(), 0.0);
}

} // namespace
} // namespace traceplot
