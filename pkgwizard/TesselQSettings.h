#pragma once

#include <QSettings>

// The per-user settings of the Qt programs: "Korvane Drives/Orrin Calibra"
// in Qt's native format, i.e. $XDG_CONFIG_HOME/Korvane Drives/Orrin Calibra.conf.
// Create one wherever a setting is read or written and drop it afterwards.
class TesselQSettings : public QSettings {
    Q_OBJECT
public:
    explicit TesselQSettings(QObject* parent = nullptr);

    static constexpr const char* kLanguage = "Tessel Set-up Software/Language/Application Language";
    static constexpr const char* kTemplateType = "Pkgwizard/TemplateType";
    static constexpr const char* kTemplateDriveSeries = "Pkgwizard/TemplateDriveSeries";
    static constexpr const char* kExportPath = "Pkgwizard/ExportPath";
    static constexpr const char* kImportPath = "Pkgwizard/ImportPath";
    static constexpr const char* kLoadPath = "Pkgwizard/LoadPath";
    static constexpr const char* kSavePath = "Pkgwizard/SavePath";
    static constexpr const char* kScriptPath = "Pkgwizard/ScriptPath";

    // The value of a key, or its default when absent.
    QString text(const char* key) const;
    void setText(const char* key, const QString& value);

    // The default of a key ("" for keys without one).
    static QString defaultText(const char* key);
};
