// Times the viewer's window for list files of 5,000 and 20,000 paths that
// name no recording, from the list's read to the first paint, and its close;
// the per-path cost of the long list against the short one's, in one run,
// should stay near 1 (a ratio of times near 4).
#include "traceplot/DataSource.h"
#include "traceplot/Traceplot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace traceplot;

namespace {

struct Times {
    double open = 1e9;
    double close = 1e9;
};

QString writeList(const QTemporaryDir &dir, int count)
{
    const QString path = dir.filePath(QStringLiteral("list%1.txt").arg(count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(1);
    for (int i = 0; i < count; ++i)
        file.write(dir.filePath(QStringLiteral("missing/rec%1.sqlite").arg(i)).toUtf8() + '\n');
    return path;
}

void timeOnce(const QString &list, Times &best)
{
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<Traceplot>(list);
    window->show();
    window->repaint();
    QApplication::processEvents();
    best.open = std::min(best.open, timer.nsecsElapsed() / 1e9);
    timer.restart();
    window.reset();
    best.close = std::min(best.close, timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a folder of this run.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    registerMetaTypes();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int small = 5000;
    const int large = 20000;
    const QString smallList = writeList(dir, small);
    const QString largeList = writeList(dir, large);

    Times s;
    Times l;
    for (int round = 0; round < rounds; ++round) {
        timeOnce(smallList, s);
        timeOnce(largeList, l);
    }
    std::printf("%-12s %10s %10s\n", "paths", "open [s]", "close [s]");
    std::printf("%-12d %10.3f %10.3f\n", small, s.open, s.close);
    std::printf("%-12d %10.3f %10.3f\n", large, l.open, l.close);
    const double openRatio = l.open / s.open;
    const double closeRatio = l.close / s.close;
    std::printf("ratio %d/%d: open %.2f, close %.2f (linear: 4)\n", large, small, openRatio, closeRatio);
    return 0;
}
