#pragma once

class QToolButton;
class QWidget;

// The auto-raise "x" button (bold) that removes a row.
QToolButton* makeRemoveButton(QWidget* parent);
