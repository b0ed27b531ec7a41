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

void ValidationInput::addRemoveButton() {
    QToolButton* button = makeRemoveButton(this);
    m_layout->addWidget(button);
    connect(button, &QToolButton::clicked, this, &ValidationInput::remove);
}

void ValidationInput::remove() { emit removeRequest(this); }

MaskValidationInput::MaskValidationInput(int paramNumber, const QString& mask, QWidget* parent)
    : ValidationInput(parent),
      m_parameter(new QSpinBox(this)),
      m_mask(new QLineEdit(this)),
      m_outsideRange(new QLabel(trRow("(outside the usual range 0 to 20000)"), this)) {
    // A number the file holds stays as it is, so a package only opened and
    // saved keeps it; the box reaches it, but no further.
    const bool held = paramNumber > kUsualMaximum && paramNumber <= 0xFFFF;
    m_parameter->setRange(0, held ? paramNumber : kUsualMaximum);
    if (paramNumber >= 0)
        m_parameter->setValue(paramNumber);
    if (!mask.isEmpty())
        m_mask->setText(mask);
    rowLayout()->addWidget(new QLabel(trRow("Parameter "), this));
    rowLayout()->addWidget(m_parameter);
    rowLayout()->addWidget(m_outsideRange);
    rowLayout()->addWidget(new QLabel(trRow(" matches mask "), this));
    rowLayout()->addWidget(m_mask);
    addRemoveButton();
    const auto showNote = [this](int value) { m_outsideRange->setVisible(value > kUsualMaximum); };
    showNote(m_parameter->value());
    connect(m_parameter, qOverload<int>(&QSpinBox::valueChanged), this, showNote);
}

MaskValidation MaskValidationInput::maskValidation() const {
    return {quint16(m_parameter->value()), m_mask->text().toLatin1()};
}

TokenValidationInput::TokenValidationInput(const QString& tokenName, const QString& value, QWidget* parent)
    : ValidationInput(parent), m_token(new QLineEdit(tokenName, this)), m_value(new QLineEdit(value, this)) {
    rowLayout()->addWidget(new QLabel(trRow("Token "), this));
    rowLayout()->addWidget(m_token);
    rowLayout()->addWidget(new QLabel(trRow(" matches value "), this));
    rowLayout()->addWidget(m_value);
    addRemoveButton();
}

TokenValidation TokenValidationInput::tokenValidation() const {
    return {m_token->text().toLatin1(), 1, m_value->text().toLatin1()};
}
