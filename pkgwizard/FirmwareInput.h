#pragma once

#include <QByteArray>
#include <QWidget>

#include <optional>

class EditableLabel;
class FileSelectionWidget;
class QPushButton;
class QToolButton;

// One firmware row of the wizard: number and name, image file, script,
// original file name, and buttons to move and remove the row. The owner
// (the wizard) moves and removes rows on request and realigns the labels
// through its slot updateFirmwareWidgetsLabelWidth().
class FirmwareInput : public QWidget {
    Q_OBJECT
public:
    FirmwareInput(int index, const QString& name, const QString& originalFileName, bool advancedMode,
                  QWidget* owner);

    QString name() const { return m_name; }
    QString filename() const;
    QByteArray script() const { return m_script; }
    QString originalFileName() const { return m_originalFileName; }
    // The name and original name as a package stores them: the bytes a
    // loaded package gave while the row still shows them, else UTF-8.
    QByteArray nameBytes() const;
    QByteArray originalFileNameBytes() const;
    // The bytes a package stores, kept until the row is renamed or given a
    // file.
    void keepStoredNames(const QByteArray& name, const QByteArray& originalFileName);
    QString labelText() const;

    // The longest line the script button's tool tip shows whole.
    static constexpr int kToolTipLineLength = 200;
    void setIndex(int index);
    int labelWidth() const;
    void setLabelWidth(int width);

    EditableLabel* label() const { return m_label; }
    QPushButton* scriptButton() const { return m_scriptButton; }
    QToolButton* upButton() const { return m_upButton; }
    QToolButton* downButton() const { return m_downButton; }
    FileSelectionWidget* fileSelection() const { return m_fileSelection; }

public slots:
    void setFilename(const QString& path);
    void setScript(const QByteArray& script);
    void editScript();
    void renameFirmware();
    void cleanOriginalFirmwarePath();
    void setMoveUpButtonEnabled(bool enabled);
    void setMoveDownButtonEnabled(bool enabled);
    void moveUp();
    void moveDown();
    void remove();

signals:
    void moveUpRequest(FirmwareInput* row);
    void moveDownRequest(FirmwareInput* row);
    void removeRequest(FirmwareInput* row);

private:
    QWidget* m_owner;
    QByteArray m_script;
    int m_index;
    QString m_name;
    QString m_originalFileName;
    std::optional<QByteArray> m_storedName;
    QString m_storedNameShown;
    std::optional<QByteArray> m_storedOriginal;
    EditableLabel* m_label;
    QPushButton* m_scriptButton;
    QToolButton* m_upButton = nullptr;
    QToolButton* m_downButton = nullptr;
    FileSelectionWidget* m_fileSelection;
};
