#include "pkgwizard/Pkgwizard.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PkgwizardStart start = startPkgwizard(QApplication::arguments());
    start.wizard->show();
    return app.exec();
}
