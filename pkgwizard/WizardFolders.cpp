/*
 * Builds each path by joining text onto the executable's folder, without checking that anything
 * exists there. The template paths go through dataFolder, so they follow when the program folder
 * is redirected.
 */
#include "pkgwizard/WizardFolders.h"

#include "platform/Folders.h"

#include <QFile>

namespace wizardfolders {

QString programFolder() { return QFile::decodeName(QByteArray::fromStdString(platform::programDirectory().string())); }

QString dataFolder() { return programFolder() + QStringLiteral("/pkgwizard-data"); }

QString driveSeriesFile() { return dataFolder() + QStringLiteral("/pkgwizard.xml"); }

QString scriptTemplateFolder() { return dataFolder() + QStringLiteral("/scripts/"); }

QString translationFile(const QString& language) {
    return programFolder() + QStringLiteral("/Translations/pkgwizard_") + language + QStringLiteral(".qm");
}

}  // namespace wizardfolders
