/*
 * Shows one validation rule as a row of edits and turns it back into the bytes a package stores.
 * The base class supplies the layout and the remove button, and each subclass fills the row from
 * left to right. For a rule read from a package, the keepStored methods remember both the bytes
 * and the text shown for them. The getters return those bytes while the text is the same and
 * convert to Latin-1 otherwise, so unstorable should be asked before them.
 */
#include "pkgwizard/ValidationInput.h"

#include "pkgwizard/RemoveButton.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

namespace {
QString trRow(const char* text) { return QCoreApplication::translate("Pkgwizard::ValidationInput", text); }
}  // namespace

ValidationInput::ValidationInput(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// Appends to the end of the layout, so subclasses call it after their last widget.
void ValidationInput::addRemoveButton() {
    QToolButton* button = makeRemoveButton(this);
    m_layout->addWidget(button);
    connect(button, &QToolButton::clicked, this, &ValidationInput::remove);
}

// The row does not delete itself; it passes its own pointer on, and the receiver decides what
// happens to it.
void ValidationInput::remove() { emit removeRequest(this); }

QValidator::State ParameterBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    // The digit that took the number past the field is refused, and said.
    bool number = false;
    // With 6553 in the box, typing 6 makes 65536, which is above 65535 and so Invalid. The
    // conversion runs before number is read; text that is no number gives 0 and stays silent.
    if (state == QValidator::Invalid && input.trimmed().toLongLong(&number) > maximum() && number && tooLargeTyped)
        tooLargeTyped();
    return state;
}

MaskValidationInput::MaskValidationInput(int paramNumber, const QString& mask, QWidget* parent)
    : ValidationInput(parent),
      m_parameter(new ParameterBox(this)),
      m_mask(new QLineEdit(this)),
      m_outsideRange(new QLabel(trRow("(outside the usual range 0 to 20000)"), this)),
      m_tooLarge(new QLabel(trRow("(a package holds no number above 65535)"), this)) {
    // The box takes any number the 16-bit field holds, so a number the file
    // holds stays as it is and a number typed is never cut short; above the
    // usual range the note says so.
    m_parameter->setRange(0, kLargest);
    // Runs after setRange, since a spin box starts with a maximum of 99 and would clamp the value.
    // 30000 is kept, 70000 becomes 20000.
    if (paramNumber >= 0)
        m_parameter->setValue(paramNumber > kLargest ? kUsualMaximum : paramNumber);
    if (!mask.isEmpty())
        m_mask->setText(mask);
    rowLayout()->addWidget(new QLabel(trRow("Parameter "), this));
    rowLayout()->addWidget(m_parameter);
    rowLayout()->addWidget(m_outsideRange);
    rowLayout()->addWidget(m_tooLarge);
    rowLayout()->addWidget(new QLabel(trRow(" matches mask "), this));
    rowLayout()->addWidget(m_mask);
    addRemoveButton();
    // A refused digit leaves the value unchanged, so the too-large note stays until the next
    // accepted change hides it.
    const auto showNote = [this](int value) {
        m_outsideRange->setVisible(value > kUsualMaximum);
        m_tooLarge->hide();
    };
    // The value was set before the connection existed, so the notes are brought up to date by hand
    // once.
    showNote(m_parameter->value());
    connect(m_parameter, qOverload<int>(&QSpinBox::valueChanged), this, showNote);
    m_parameter->tooLargeTyped = [this] { m_tooLarge->show(); };
}

QString MaskValidationInput::unstorable() const {
    const QString character = firstNonLatin1(m_mask->text());
    if (character.isEmpty())
        return QString();
    return trRow("The mask of parameter %1 holds the character %2, which a package cannot store (Latin-1 "
                 "characters only).\nReplace that character in the mask.")
        .arg(m_parameter->value())
        .arg(character);
}

void MaskValidationInput::keepStoredMask(const QByteArray& mask) {
    m_mask->setText(latin1Text(mask));
    m_storedMask = mask;
    // Read back from the edit, so the later comparison holds even if the edit altered the text it
    // was given.
    m_storedMaskShown = m_mask->text();
}

// Compares texts instead of tracking edits: a mask changed and then typed back gives the stored
// bytes again. The cast loses nothing, as the box is limited to 0 to 65535.
MaskValidation MaskValidationInput::maskValidation() const {
    const QString text = m_mask->text();
    return {quint16(m_parameter->value()),
            m_storedMask && text == m_storedMaskShown ? *m_storedMask : text.toLatin1()};
}

TokenValidationInput::TokenValidationInput(const QString& tokenName, const QString& value, QWidget* parent)
    : ValidationInput(parent), m_token(new QLineEdit(tokenName, this)), m_value(new QLineEdit(value, this)) {
    rowLayout()->addWidget(new QLabel(trRow("Token "), this));
    rowLayout()->addWidget(m_token);
    rowLayout()->addWidget(new QLabel(trRow(" matches value "), this));
    rowLayout()->addWidget(m_value);
    addRemoveButton();
}

QString TokenValidationInput::unstorable() const {
    for (const QLineEdit* edit : {m_token, m_value}) {
        const QString character = firstNonLatin1(edit->text());
        // The three-text form of arg replaces all markers in one pass, so a token named "%2" is
        // shown as it is and not filled in.
        if (!character.isEmpty())
            return trRow("The token \"%1\" holds the character %2 in its %3, which a package cannot store (Latin-1 "
                         "characters only).\nReplace that character in the token.")
                .arg(m_token->text(), character, edit == m_token ? trRow("name") : trRow("value"));
    }
    return QString();
}

void TokenValidationInput::keepStoredToken(const TokenValidation& token) {
    m_token->setText(latin1Text(token.tokenName));
    m_value->setText(latin1Text(token.value));
    m_stored = token;
    m_storedNameShown = m_token->text();
    m_storedValueShown = m_value->text();
}

// Each field is decided separately: if only the value was edited, the name still returns its
// stored bytes. A row without a stored token gets kind 1.
TokenValidation TokenValidationInput::tokenValidation() const {
    const QString name = m_token->text();
    const QString value = m_value->text();
    if (!m_stored)
        return {name.toLatin1(), 1, value.toLatin1()};
    return {name == m_storedNameShown ? m_stored->tokenName : name.toLatin1(), m_stored->kind,
            value == m_storedValueShown ? m_stored->value : value.toLatin1()};
}
