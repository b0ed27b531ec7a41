/*
 * Turns a double-click into a signal, without calling QLabel's own handler.
 */
#include "pkgwizard/EditableLabel.h"

EditableLabel::EditableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void EditableLabel::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }
