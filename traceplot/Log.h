#pragma once

#include <QLoggingCategory>
#include <QString>

namespace traceplot {

// The trace of loading and fetching: statements with their bound values,
// spans, frames and point counts, several lines per fetch. Off unless the
// user turns it on: QT_LOGGING_RULES="traceplot.fetch.debug=true".
Q_DECLARE_LOGGING_CATEGORY(fetchLog)

// Paths in these lines are as qtsupport::printablePath gives them: their
// bytes on one line, without terminal controls.

// One line on Qt's debug stream, exactly as given: what went wrong.
void logLine(const QString &text);
// One line of the trace, exactly as given.
void traceLine(const QString &text);

} // namespace traceplot
