#include "pkgwizard/TesselQSettings.h"

#include <cstring>

TesselQSettings::TesselQSettings(QObject* parent)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, "Korvane Drives", "Orrin Calibra", parent) {}

QString TesselQSettings::defaultText(const char* key) {
    if (std::strcmp(key, kLanguage) == 0)
        return QStringLiteral("English");
    if (std::strcmp(key, kTemplateType) == 0 || std::strcmp(key, kTemplateDriveSeries) == 0)
        return QStringLiteral("driveSeries");
    if (std::strcmp(key, kExportPath) == 0)
        return QStringLiteral(".");
    return QString();
}

QString TesselQSettings::text(const char* key) const {
    return value(QString::fromLatin1(key), defaultText(key)).toString();
}

void TesselQSettings::setText(const char* key, const QString& value) { setValue(QString::fromLatin1(key), value); }
