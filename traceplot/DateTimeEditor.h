#pragma once

#include <QDateTimeEdit>

class QKeyEvent;

namespace traceplot {

// The Begin and End editors. Qt's editor takes a typed digit only into a
// selected section: over the whole text it is refused, and at the start of
// an unselected section it goes before the old digits. Here what is typed
// goes into the section where the selection or the cursor starts, in place
// of its digits, and the separator typed after a section the editor has
// already left (it was full) is passed over, so a date and time typed in
// the display format takes, whole or section by section.
class DateTimeEditor : public QDateTimeEdit {
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool leftByTyping_ = false;
};

} // namespace traceplot
