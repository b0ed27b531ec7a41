/*
 * Keeps a path edit, its validity mark and the remembered folder in step. Every change of the
 * text, typed or set by code, runs revalidate and then selectionChanged; a file picked in the
 * dialog also emits selectionChangedByUser.
 */
#include "pkgwizard/FileSelectionWidget.h"

#include "pkgwizard/TesselQSettings.h"
#include "qtsupport/Prompt.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

FileSelectionWidget::FileSelectionWidget(QWidget* parent, const QString& keyName)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_browseButton(new QPushButton(tr("Browse..."), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_browseButton);
    connect(m_browseButton, &QPushButton::clicked, this, &FileSelectionWidget::showFileDialog);
    // Slots run in the order they were connected, so isValid() is already up to date when
    // selectionChanged reaches its listeners.
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FileSelectionWidget::revalidate);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FileSelectionWidget::selectionChanged);
    setSettingsKey(keyName);
}

void FileSelectionWidget::setSettingsKey(const QString& keyName) {
    // A null m_settings is what turns remembering off; the other methods test it rather than the
    // key.
    delete m_settings;
    m_settings = nullptr;
    m_settingsKey.clear();
    if (keyName.isEmpty())
        return;
    m_settingsKey = QStringLiteral("Pkgwizard/") + keyName;
    m_settings = new TesselQSettings(this);
}

QString FileSelectionWidget::filename() const { return m_lineEdit->text(); }

void FileSelectionWidget::setFilter(const QString& filter) { m_filter = filter; }

void FileSelectionWidget::setFilename(const QString& path) { m_lineEdit->setText(path); }

void FileSelectionWidget::revalidate() {
    const QString text = m_lineEdit->text();
    // An empty path counts as valid, so a row without a file has no red border.
    bool valid = true;
    if (!text.isEmpty()) {
        const QFileInfo info(text);
        valid = info.exists() && info.isReadable() && info.isFile();
    }
    if (valid == m_valid)
        return;
    m_valid = valid;
    m_lineEdit->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { border: 1px solid red; }"));
    emit validityChanged();
}

void FileSelectionWidget::showFileDialog() {
    // The dialog opens at the current path, else at the remembered folder.
    QString start = m_lineEdit->text();
    if (start.isEmpty() && m_settings)
        start = m_settings->value(m_settingsKey).toString();
    const QString chosen = qtsupport::prompt().openFileName(this, QString(), start, m_filter);
    if (chosen.isEmpty())
        return;
    setFilename(chosen);
    emit selectionChangedByUser(chosen);
    if (m_settings) {
        // The folder alone is kept: /a/b/fw.bin stores /a/b.
        m_settings->setValue(m_settingsKey, QFileInfo(chosen).absolutePath());
        m_settings->sync();
    }
}
