#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace traceplot::test {

// Collects the lines of Qt's message stream while it lives; fetches log from
// pool threads, so the list is guarded.
class LogCapture {
public:
    // WithTrace turns the fetch trace on while the capture lives.
    enum Trace { WithoutTrace, WithTrace };
    explicit LogCapture(Trace trace = WithoutTrace);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    bool containsStart(const QString &start) const;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message);
    QtMessageHandler previous_;
    bool trace_;
};

} // namespace traceplot::test
