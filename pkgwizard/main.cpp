#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/TemporaryFile.h"
#include "platform/ConsoleSignals.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char** argv) {
    // Before any thread starts: an ending signal (TERM, HUP, INT) removes
    // the images extracted from a package, and a save's temporary, before
    // the process ends.
    const platform::ControlSignalWaiter endingSignals(1, &TemporaryFile::removeBeforeEnd);
    QApplication app(argc, argv);
    PkgwizardStart start = startPkgwizard(QApplication::arguments());
    start.wizard->show();
    return app.exec();
}
