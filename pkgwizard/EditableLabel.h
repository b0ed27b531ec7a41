/*
 * Declares a QLabel that leaves the reaction to a double-click to whoever connects.
 */
#pragma once

#include <QLabel>

// A label that reports double-clicks.
class EditableLabel : public QLabel {
    Q_OBJECT
public:
    EditableLabel(const QString& text, QWidget* parent);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
