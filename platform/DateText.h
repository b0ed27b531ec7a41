#pragma once

#include <optional>
#include <string>
#include <string_view>

// Date and time texts in place of the OLE Automation date functions, without
// a floating-point date in between, so nothing rounds. Output is the fixed
// US English form; input takes that form and a few others.
namespace platform {

struct DateParts {
    int year = 1899;  // the zero date: 1899-12-30
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const DateParts&, const DateParts&) = default;
};

// Reads "Y-M-D", "M/D/Y" (a two-digit year Y is 1930..2029), "H:M" or
// "H:M:S" with an optional "AM"/"PM", or a date and a time separated by
// blanks. A time alone lies on the zero date, a date alone at midnight.
// Years run from 100 to 9999. Anything else gives nothing.
std::optional<DateParts> parseDateText(std::string_view text);

// "M/D/YYYY".
std::string formatDate(const DateParts& parts);
// "h:mm:ss AM" / "h:mm:ss PM" (12-hour clock, 12 for midnight and noon).
std::string formatTime(const DateParts& parts);

}  // namespace platform
