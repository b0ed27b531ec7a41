#pragma once

#include <QString>

namespace traceplot {

// One line on Qt's debug stream, exactly as given.
void logLine(const QString &text);

} // namespace traceplot
