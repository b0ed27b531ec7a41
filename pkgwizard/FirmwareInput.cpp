/*
 * Shows and edits one firmware row: its label, file, script and, in advanced mode, its move and
 * remove buttons. The row never changes its own place; its buttons emit requests carrying the row,
 * and the owner reorders the list and then calls setIndex and setLabelWidth. Names loaded from a
 * package are kept as bytes beside the text shown, so that an untouched row is saved as it was
 * read.
 */
#include "pkgwizard/FirmwareInput.h"

#include "pkgwizard/EditableLabel.h"
#include "pkgwizard/FileSelectionWidget.h"
#include "pkgwizard/QvxFile.h"
#include "pkgwizard/QvxScriptEditorDialog.h"
#include "pkgwizard/RemoveButton.h"
#include "qtsupport/Prompt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace {

// The translation context is spelled out because tr() would look the texts up under the plain
// class name.
QString trRow(const char* text) { return QCoreApplication::translate("Pkgwizard::FirmwareInput", text); }

}  // namespace

FirmwareInput::FirmwareInput(int index, const QString& name, const QString& originalFileName, bool advancedMode,
                             QWidget* owner)
    : QWidget(owner), m_owner(owner), m_index(index), m_name(name), m_originalFileName(originalFileName) {
    // labelText() needs m_index and m_name, which the initialiser list has already set.
    m_label = new EditableLabel(labelText(), this);
    m_fileSelection = new FileSelectionWidget(this, QStringLiteral("Pkgwizard/FirmwarePath"));
    m_fileSelection->setFilter(trRow("All files (*)"));
    m_scriptButton = new QPushButton(trRow("Add script..."), this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_fileSelection);
    layout->addSpacing(10);
    layout->addWidget(m_scriptButton);

    if (advancedMode) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        m_upButton = new QToolButton(this);
        m_upButton->setAutoRaise(true);
        m_upButton->setArrowType(Qt::UpArrow);
        m_downButton = new QToolButton(this);
        m_downButton->setAutoRaise(true);
        m_downButton->setArrowType(Qt::DownArrow);
        QToolButton* removeButton = makeRemoveButton(this);
        // The arrows are capped at the remove button's size, so that the three look alike.
        m_upButton->setMaximumSize(removeButton->sizeHint());
        m_downButton->setMaximumSize(removeButton->sizeHint());
        buttons->addWidget(m_upButton);
        buttons->addWidget(m_downButton);
        buttons->addWidget(removeButton);
        layout->addLayout(buttons);
        connect(m_upButton, &QToolButton::clicked, this, &FirmwareInput::moveUp);
        connect(m_downButton, &QToolButton::clicked, this, &FirmwareInput::moveDown);
        connect(removeButton, &QToolButton::clicked, this, &FirmwareInput::remove);
    }

    if (!originalFileName.isEmpty())
        setToolTip(trRow("Original file name: ") + originalFileName);

    connect(m_fileSelection, &FileSelectionWidget::selectionChangedByUser, this,
            &FirmwareInput::cleanOriginalFirmwarePath);
    connect(m_label, &EditableLabel::doubleClicked, this, &FirmwareInput::renameFirmware);
    connect(m_scriptButton, &QPushButton::clicked, this, &FirmwareInput::editScript);
}

// Call this after construction: it notes the name shown now, and nameBytes() later compares
// against it to tell whether the row was renamed.
void FirmwareInput::keepStoredNames(const QByteArray& name, const QByteArray& originalFileName) {
    // A row without a stored name is named "firmware", and saved so.
    if (!name.isEmpty()) {
        m_storedName = name;
        m_storedNameShown = m_name;
    }
    m_storedOriginal = originalFileName;
}

QByteArray FirmwareInput::nameBytes() const {
    // The comparison is by value, so a name changed from A to B and back to A gives the stored
    // bytes again.
    return m_storedName && m_name == m_storedNameShown ? *m_storedName : m_name.toUtf8();
}

QByteArray FirmwareInput::originalFileNameBytes() const {
    // A stored name that is empty still counts as stored; only the reset optional falls back to
    // the text.
    return m_storedOriginal ? *m_storedOriginal : m_originalFileName.toUtf8();
}

QString FirmwareInput::filename() const { return m_fileSelection->filename(); }

// Row 3 named boot reads "3. - boot". The name is filled in last, so a %1 inside it stays as
// typed.
QString FirmwareInput::labelText() const { return QStringLiteral("%1. - %2").arg(m_index).arg(m_name); }

void FirmwareInput::setIndex(int index) {
    m_index = index;
    m_label->setText(labelText());
}

// The advance, not the ink's bounding rectangle: a label as narrow as its
// ink clips the last glyph.
int FirmwareInput::labelWidth() const { return m_label->fontMetrics().horizontalAdvance(m_label->text()); }

void FirmwareInput::setLabelWidth(int width) {
    // Equal minimum and maximum fix the width, which lines up the file fields of all rows.
    m_label->setMinimumWidth(width);
    m_label->setMaximumWidth(width);
}

void FirmwareInput::setFilename(const QString& path) { m_fileSelection->setFilename(path); }

void FirmwareInput::setScript(const QByteArray& script) {
    m_script = script;
    m_scriptButton->setText(script.isEmpty() ? trRow("Add script...") : trRow("Edit script..."));
    // Ten lines whole, else the first eight; each cut short: a tip holding
    // a long line takes seconds to show.
    const qsizetype lineCount = script.count('\n') + 1;
    // Ten lines are shown whole; eleven give the first eight and a closing "...".
    const bool more = lineCount > 10;
    QStringList lines;
    qsizetype at = 0;
    for (qsizetype n = 0; n < (more ? 8 : lineCount); ++n) {
        qsizetype end = script.indexOf('\n', at);
        // The last line has no newline after it and runs to the end of the script.
        if (end < 0)
            end = script.size();
        // A line of 250 bytes is cut to its first 200 plus "...".
        const bool longLine = end - at > kToolTipLineLength;
        lines << latin1Text(script.mid(at, longLine ? kToolTipLineLength : end - at)) +
                     (longLine ? QStringLiteral("...") : QString());
        at = end + 1;
    }
    m_scriptButton->setToolTip(lines.join(QLatin1Char('\n')) + (more ? QStringLiteral("\n\n...") : QString()));
}

void FirmwareInput::editScript() {
    QvxScriptEditorDialog dialog(m_script, this);
    // The script changes through this signal alone, so a dialog that sends no update leaves it as
    // it was.
    connect(&dialog, &QvxScriptEditorDialog::scriptUpdated, this, &FirmwareInput::setScript);
    dialog.exec();
}

void FirmwareInput::renameFirmware() {
    QString entered;
    if (!qtsupport::prompt().text(this, trRow("Enter firmware name"), trRow("Firmware name:"), m_name, entered))
        return;
    m_name = entered;
    // The label must hold the new text before the owner measures it. The slot is called by name,
    // which keeps this class free of the wizard's type.
    m_label->setText(labelText());
    if (m_owner)
        QMetaObject::invokeMethod(m_owner, "updateFirmwareWidgetsLabelWidth");
}

void FirmwareInput::cleanOriginalFirmwarePath() {
    // Runs when the user picks a file in the dialog: the original name belonged to the image that
    // was replaced. Both the text and the stored bytes go, or the bytes would still be saved.
    m_originalFileName.clear();
    m_storedOriginal.reset();
}

void FirmwareInput::setMoveUpButtonEnabled(bool enabled) {
    // The arrow buttons exist in advanced mode alone and are null otherwise.
    if (m_upButton)
        m_upButton->setEnabled(enabled);
}

void FirmwareInput::setMoveDownButtonEnabled(bool enabled) {
    if (m_downButton)
        m_downButton->setEnabled(enabled);
}

void FirmwareInput::moveUp() { emit moveUpRequest(this); }

void FirmwareInput::moveDown() { emit moveDownRequest(this); }

void FirmwareInput::remove() { emit removeRequest(this); }
