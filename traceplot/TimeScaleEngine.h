#pragma once

#include <qwt_date_scale_engine.h>

namespace traceplot {

// The time axis's ticks, in local time. Qwt steps hours and less on the wall
// clock, so on the night the clocks go forward a step into the skipped hour
// lands an hour short and its label runs into the one before. Across a
// change of the UTC offset those steps are taken in elapsed time from the
// offset at the axis's start; days and longer steps stay on the calendar.
class TimeScaleEngine : public QwtDateScaleEngine {
public:
    TimeScaleEngine();

    QwtScaleDiv divideScale(double x1, double x2, int maxMajorSteps, int maxMinorSteps,
                            double stepSize = 0.0) const override;
};

} // namespace traceplot
