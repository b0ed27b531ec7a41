/*
 * Divides the time axis with Qwt's local-time engine, or with a temporary fixed-offset engine when
 * the UTC offset differs between the axis's ends and its steps are shorter than a day.
 */
#include "traceplot/TimeScaleEngine.h"

#include <qwt_date.h>

#include <algorithm>

namespace traceplot {

TimeScaleEngine::TimeScaleEngine() : QwtDateScaleEngine(Qt::LocalTime) {}

QwtScaleDiv TimeScaleEngine::divideScale(double x1, double x2, int maxMajorSteps, int maxMinorSteps,
                                         double stepSize) const
{
    const QDateTime first = QwtDate::toDateTime(std::min(x1, x2), Qt::LocalTime);
    const QDateTime last = QwtDate::toDateTime(std::max(x1, x2), Qt::LocalTime);
    if (!first.isValid() || !last.isValid() || first.offsetFromUtc() == last.offsetFromUtc() ||
        intervalType(first, last, maxMajorSteps) >= QwtDate::Day)
        return QwtDateScaleEngine::divideScale(x1, x2, maxMajorSteps, maxMinorSteps, stepSize);
    QwtDateScaleEngine elapsed(Qt::OffsetFromUTC);
    elapsed.setUtcOffset(first.offsetFromUtc());
    // A new engine starts with default attributes, so this one's are copied to divide by the same
    // settings.
    elapsed.setAttributes(attributes());
    return elapsed.divideScale(x1, x2, maxMajorSteps, maxMinorSteps, stepSize);
}

} // namespace traceplot
