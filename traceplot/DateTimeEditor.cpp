#include "traceplot/DateTimeEditor.h"

#include "traceplot/JulianDay.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScopedValueRollback>

#include <utility>

namespace traceplot {

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

// In local time Qt refuses an hour the clocks skip; in UTC every wall time
// exists.
DateTimeEditor::DateTimeEditor(QWidget *parent)
    : QDateTimeEdit(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC), parent)
{
    setTimeSpec(Qt::UTC);
    // One form whatever the locale: a locale with digits of its own
    // (Persian, Arabic) would show them, and the typed ASCII digits would
    // no longer match what is shown.
    setLocale(QLocale::c());
    // A date set from outside, or by the mouse, is no longer the one typed.
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!ownChange_)
            typedDay_ = 0;
    });
}

double DateTimeEditor::julianDay() const
{
    return julianDayFromDateTime(dateTime());
}

void DateTimeEditor::setJulianDay(double julianDay)
{
    setDateTime(wallClockFromJulianDay(julianDay));
}

void DateTimeEditor::keyPressEvent(QKeyEvent *event)
{
    const QScopedValueRollback<bool> own(ownChange_, true);
    if (isModifierKey(event->key())) {
        // Pressed alone, as a keyboard sends it before the key it shifts
        // (the ':' of a time on most layouts), or a lock toggled for the
        // digits: no key of its own, so what was typed before still counts.
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool leftByTyping = std::exchange(leftByTyping_, false);
    if (!typed) {
        // Moving between sections keeps the day typed; a change by the keys
        // or by deleting is the user's own.
        switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            break;
        default:
            typedDay_ = 0;
        }
        QDateTimeEdit::keyPressEvent(event);
        restoreTypedDay();
        return;
    }
    const bool digit = text.at(0).isDigit();
    if (leftByTyping && !digit) {
        event->accept();
        return;
    }
    QLineEdit *edit = lineEdit();
    int offset = 0; // of the cursor in its section
    if (edit->hasSelectedText()) {
        edit->setCursorPosition(edit->selectionStart());
        setSelectedSection(currentSection());
    } else {
        const int cursor = edit->cursorPosition();
        setSelectedSection(currentSection());
        offset = cursor - edit->selectionStart();
        if (edit->selectionStart() != cursor)
            edit->setCursorPosition(cursor);
    }
    const int section = currentSectionIndex();
    const bool intoDay = digit && currentSection() == DaySection;
    if (intoDay) {
        if (offset == 0)
            dayDigits_ = text.left(1);
        else if (offset == dayDigits_.size() && sectionText(DaySection).startsWith(dayDigits_))
            dayDigits_ += text.at(0);
        else
            dayDigits_.clear(); // typed among digits not typed here: as the editor takes it
    }
    QDateTimeEdit::keyPressEvent(event);
    leftByTyping_ = digit && currentSectionIndex() == section + 1;
    if (intoDay) {
        const int day = dayDigits_.toInt(); // 0 when cleared
        typedDay_ = day >= 1 && day <= 31 ? day : 0;
        // The editor leaves a day of one digit that the month shown allows
        // no second digit for ("3" in February); another month does: the
        // next digit still goes to the day.
        if (leftByTyping_ && dayDigits_.size() == 1 && day * 10 <= 31) {
            setSelectedSection(DaySection);
            edit->setCursorPosition(edit->selectionStart() + edit->selectedText().size());
            leftByTyping_ = false;
        }
    }
    // Not while a section is half typed: a year of one digit is no year yet.
    if (!digit || currentSectionIndex() != section)
        restoreTypedDay();
}

void DateTimeEditor::focusOutEvent(QFocusEvent *event)
{
    const QScopedValueRollback<bool> own(ownChange_, true);
    restoreTypedDay();
    typedDay_ = 0;
    QDateTimeEdit::focusOutEvent(event);
}

void DateTimeEditor::restoreTypedDay()
{
    const QDate shown = date();
    if (typedDay_ == 0 || shown.day() == typedDay_)
        return;
    const QDate typed(shown.year(), shown.month(), typedDay_);
    if (!typed.isValid())
        return;
    QLineEdit *edit = lineEdit();
    const int cursor = edit->cursorPosition();
    const int start = edit->selectionStart();
    const int length = edit->selectedText().size();
    setDate(typed);
    // The day keeps its width (29 to 31 for 28 to 30): the same place.
    if (start >= 0)
        edit->setSelection(start, length);
    else
        edit->setCursorPosition(cursor);
}

} // namespace traceplot
