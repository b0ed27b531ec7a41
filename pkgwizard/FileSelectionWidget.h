#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class TesselQSettings;

// A path edit with a "Browse..." button. An unusable path (missing,
// unreadable or a folder) gets a red border; the folder of the last file
// chosen can be remembered in the settings.
class FileSelectionWidget : public QWidget {
    Q_OBJECT
public:
    FileSelectionWidget(QWidget* parent, const QString& keyName);

    // An empty name remembers nothing; any other is stored under
    // "Pkgwizard/" + keyName.
    void setSettingsKey(const QString& keyName);
    QString settingsKey() const { return m_settingsKey; }

    QString filename() const;
    void setFilter(const QString& filter);
    bool isValid() const { return m_valid; }

    QLineEdit* lineEdit() const { return m_lineEdit; }
    QPushButton* browseButton() const { return m_browseButton; }

public slots:
    void setFilename(const QString& path);
    void showFileDialog();
    void revalidate();

signals:
    void validityChanged();
    void selectionChanged(const QString& path);
    void selectionChangedByUser(const QString& path);

private:
    QLineEdit* m_lineEdit;
    QPushButton* m_browseButton;
    bool m_valid = true;
    QString m_filter;
    TesselQSettings* m_settings = nullptr;
    QString m_settingsKey;
};
