#include "traceplot/DateTimeEditor.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace traceplot {

void DateTimeEditor::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool leftByTyping = std::exchange(leftByTyping_, false);
    if (!typed) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    const bool digit = text.at(0).isDigit();
    if (leftByTyping && !digit) {
        event->accept();
        return;
    }
    QLineEdit *edit = lineEdit();
    if (edit->hasSelectedText()) {
        edit->setCursorPosition(edit->selectionStart());
        setSelectedSection(currentSection());
    } else {
        const int cursor = edit->cursorPosition();
        setSelectedSection(currentSection());
        if (edit->selectionStart() != cursor)
            edit->setCursorPosition(cursor);
    }
    const int section = currentSectionIndex();
    QDateTimeEdit::keyPressEvent(event);
    leftByTyping_ = digit && currentSectionIndex() == section + 1;
}

} // namespace traceplot
