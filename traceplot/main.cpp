/*
 * Runs the viewer on the list file named by the first argument, if given, and turns a
 * std::exception into a line on stderr and exit code 1.
 */
#include "traceplot/DataSource.h"
#include "traceplot/SqliteFiles.h"
#include "traceplot/Traceplot.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    // Must exist before any widget is built.
    QApplication app(argc, argv);
    traceplot::registerMetaTypes();
    const QString listFile = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    try {
        // Before any connection: every file SQLite opens goes through it.
        traceplot::guardSqliteOpens();
        traceplot::Traceplot window(listFile);
        window.show();
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "traceplot: %s\n", e.what());
        return 1;
    }
}
