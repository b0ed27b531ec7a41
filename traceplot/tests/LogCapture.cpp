/*
 * Installs a Qt message handler for the life of a capture and collects the messages in one list
 * for the whole process. The handler is a static function without an object, so list and mutex
 * live at file level, and a new capture clears what an earlier one collected.
 */
#include "traceplot/tests/LogCapture.h"

#include <QLoggingCategory>

namespace traceplot::test {

namespace {
QMutex captureMutex;
QStringList captured;
} // namespace

LogCapture::LogCapture(Trace trace) : trace_(trace == WithTrace)
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
    previous_ = qInstallMessageHandler(&LogCapture::handler);
    if (trace_)
        QLoggingCategory::setFilterRules(QStringLiteral("traceplot.fetch.debug=true"));
}

LogCapture::~LogCapture()
{
    if (trace_)
        QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous_);
}

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&captureMutex);
    captured.append(message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

bool LogCapture::contains(const QString &line) const
{
    // Matches a complete message, not a part of one.
    return lines().contains(line);
}

bool LogCapture::containsStart(const QString &start) const
{
    for (const QString &line : lines())
        if (line.startsWith(start))
            return true;
    return false;
}

} // namespace traceplot::test
