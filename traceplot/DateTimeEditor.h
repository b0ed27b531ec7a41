#pragma once

#include <QDateTimeEdit>

class QFocusEvent;
class QKeyEvent;

namespace traceplot {

// The Begin and End editors. Qt's editor takes a typed digit only into a
// selected section: over the whole text it is refused, and at the start of
// an unselected section it goes before the old digits. Here what is typed
// goes into the section where the selection or the cursor starts, in place
// of its digits, and the separator typed after a section the editor has
// already left (it was full) is passed over, so a date and time typed in
// the display format takes, whole or section by section. Qt's editor also
// judges a typed day by the month shown while it is typed: it leaves a day
// of one digit that month allows no second digit for ("3" in February) and
// cuts a day to that month's length ("31" while April shows, "29" in
// February before a leap year is typed); here the next digit still goes to
// the day, and the day typed comes back once the month and year typed
// after it allow it.
//
// The editor holds a wall-clock time, as the recordings keep theirs, not an
// instant: a wall time the clocks skip can be typed and stays as typed, and
// one they repeat is one time.
class DateTimeEditor : public QDateTimeEdit {
public:
    explicit DateTimeEditor(QWidget *parent = nullptr);

    double julianDay() const;
    void setJulianDay(double julianDay);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Puts back the day typed where the editor cut it, once the month and
    // year shown allow it.
    void restoreTypedDay();

    bool leftByTyping_ = false;
    bool ownChange_ = false; // a key or focus event of this editor changes the date
    QString dayDigits_;      // the digits typed into the day section in a row
    int typedDay_ = 0;       // the day they make, or 0
};

} // namespace traceplot
