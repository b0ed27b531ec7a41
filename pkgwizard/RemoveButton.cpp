/*
 * Builds a bold tool button owned by the given parent; its click is not connected here.
 */
#include "pkgwizard/RemoveButton.h"

#include <QToolButton>

QToolButton* makeRemoveButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(QStringLiteral("x"));
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    return button;
}
