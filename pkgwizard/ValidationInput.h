#pragma once

#include "pkgwizard/QvxFile.h"

#include <QSpinBox>
#include <QWidget>

#include <functional>

#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;

// One validation row of the wizard: a parameter mask or a token check.
class ValidationInput : public QWidget {
    Q_OBJECT
public:
    explicit ValidationInput(QWidget* parent);
    // 1 for a mask row, 2 for a token row.
    virtual int type() const = 0;
    // Why the row cannot be stored as shown (a character Latin-1 cannot
    // hold); empty when it can.
    virtual QString unstorable() const = 0;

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

// The parameter number's box: says when a digit typed would take the
// number past the largest the box takes (that digit is refused).
class ParameterBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    QValidator::State validate(QString& input, int& pos) const override;
    std::function<void()> tooLargeTyped;
};

class MaskValidationInput : public ValidationInput {
    Q_OBJECT
public:
    // Parameter numbers run from 0 to kUsualMaximum. A larger one that the
    // 16-bit field holds (a package may, a user may type one) is kept as it
    // stands and said to lie outside that range; a negative one leaves the
    // box at 0, one past 16 bits becomes kUsualMaximum. An empty mask
    // leaves the edit empty.
    MaskValidationInput(int paramNumber, const QString& mask, QWidget* parent);
    int type() const override { return 1; }
    QString unstorable() const override;
    MaskValidation maskValidation() const;
    // The row shows the mask a package stores, and gives back these bytes
    // until the mask is edited.
    void keepStoredMask(const QByteArray& mask);

    static constexpr int kUsualMaximum = 20000;
    static constexpr int kLargest = 0xFFFF;

    QSpinBox* parameterBox() const { return m_parameter; }
    QLineEdit* maskEdit() const { return m_mask; }
    // Shown while the number lies above kUsualMaximum.
    QLabel* outsideRangeNote() const { return m_outsideRange; }
    // Shown when a digit typed would take the number past kLargest.
    QLabel* tooLargeNote() const { return m_tooLarge; }

private:
    ParameterBox* m_parameter;
    QLineEdit* m_mask;
    QLabel* m_outsideRange;
    QLabel* m_tooLarge;
    std::optional<QByteArray> m_storedMask;
    QString m_storedMaskShown;
};

class TokenValidationInput : public ValidationInput {
    Q_OBJECT
public:
    TokenValidationInput(const QString& tokenName, const QString& value, QWidget* parent);
    int type() const override { return 2; }
    QString unstorable() const override;
    TokenValidation tokenValidation() const;
    // The row shows the token a package stores, and gives back its bytes
    // (and kind) for each field until that field is edited.
    void keepStoredToken(const TokenValidation& token);

    QLineEdit* tokenEdit() const { return m_token; }
    QLineEdit* valueEdit() const { return m_value; }

private:
    QLineEdit* m_token;
    QLineEdit* m_value;
    std::optional<TokenValidation> m_stored;
    QString m_storedNameShown;
    QString m_storedValueShown;
};
