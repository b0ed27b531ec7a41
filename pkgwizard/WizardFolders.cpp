#include "pkgwizard/WizardFolders.h"

#include "platform/Folders.h"

#include <QFile>

namespace wizardfolders {

QString programFolder() { return QFile::decodeName(QByteArray::fromStdString(platform::programDirectory().string())); }

QString dataFolder() { return programFolder() + QStringLiteral("/pkgwizard-data"); }

QString driveSeriesFile() { return dataFolder() + QStringLiteral("/pkgwizard.xml"); }

QString scriptTemplateFolder() { return dataFolder() + QStringLiteral("/scripts/"); }

QString translationFile(const QString& language) {
    // The program sets no application name, so the name part stays empty.
    return QStringLiteral("%1%2/Translations/pkgwizard_%3.qm").arg(programFolder(), QString(), language);
}

}  // namespace wizardfolders
