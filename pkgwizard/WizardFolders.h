#pragma once

#include <QString>

// Where the wizard finds what is installed with it. The executable is the
// file "pkgwizard" itself, so its data lies in a folder of another name
// beside it: <program folder>/pkgwizard-data/.
namespace wizardfolders {

// The folder of the executable (tests redirect it).
QString programFolder();
// <program folder>/pkgwizard-data
QString dataFolder();
// The drive-series templates: <data folder>/pkgwizard.xml
QString driveSeriesFile();
// The script templates, with a closing '/': <data folder>/scripts/
QString scriptTemplateFolder();
// <program folder>/Translations/pkgwizard_<language>.qm
QString translationFile(const QString& language);

}  // namespace wizardfolders
