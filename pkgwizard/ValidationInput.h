#pragma once

#include "pkgwizard/QvxFile.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

// One validation row of the wizard: a parameter mask or a token check.
class ValidationInput : public QWidget {
    Q_OBJECT
public:
    explicit ValidationInput(QWidget* parent);
    // 1 for a mask row, 2 for a token row.
    virtual int type() const = 0;

public slots:
    void remove();

signals:
    void removeRequest(ValidationInput* row);

protected:
    QHBoxLayout* rowLayout() const { return m_layout; }
    void addRemoveButton();

private:
    QHBoxLayout* m_layout;
};

class MaskValidationInput : public ValidationInput {
    Q_OBJECT
public:
    // Parameter numbers run from 0 to kUsualMaximum. A larger one that the
    // 16-bit field holds (a package may) is kept as it stands and said to
    // lie outside that range; a negative one leaves the box at 0, one past
    // 16 bits becomes kUsualMaximum. An empty mask leaves the edit empty.
    MaskValidationInput(int paramNumber, const QString& mask, QWidget* parent);
    int type() const override { return 1; }
    MaskValidation maskValidation() const;

    static constexpr int kUsualMaximum = 20000;

    QSpinBox* parameterBox() const { return m_parameter; }
    QLineEdit* maskEdit() const { return m_mask; }
    // Shown while the number lies above kUsualMaximum.
    QLabel* outsideRangeNote() const { return m_outsideRange; }

private:
    QSpinBox* m_parameter;
    QLineEdit* m_mask;
    QLabel* m_outsideRange;
};

class TokenValidationInput : public ValidationInput {
    Q_OBJECT
public:
    TokenValidationInput(const QString& tokenName, const QString& value, QWidget* parent);
    int type() const override { return 2; }
    TokenValidation tokenValidation() const;

    QLineEdit* tokenEdit() const { return m_token; }
    QLineEdit* valueEdit() const { return m_value; }

private:
    QLineEdit* m_token;
    QLineEdit* m_value;
};
