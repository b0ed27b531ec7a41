/*
 * Turns date and time text into calendar fields and back. Parsing cuts the input at blanks into
 * words, takes off an AM/PM suffix, then sends each remaining word to the time reader when it has
 * a colon and to the date reader otherwise. Both readers fill one shared DateParts, so what the
 * text leaves out keeps its default. Formatting works from the fields alone and checks no ranges.
 */
#include "platform/DateText.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; readDate tests that first.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Splits at the separator into runs of 1 to 4 decimal digits.
bool readNumbers(std::string_view text, char separator, std::vector<int>& out) {
    out.clear();
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        int number = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            // Four digits cap the number at 9999, so the arithmetic cannot overflow; a fifth
            // rejects the text.
            if (++digits > 4) {
                return false;
            }
            number = number * 10 + (text[i] - '0');
            ++i;
        }
        // Rejects empty text, doubled separators and a trailing one, such as "1-2-".
        if (digits == 0) {
            return false;
        }
        out.push_back(number);
        if (i == text.size()) {
            return true;
        }
        if (text[i] != separator) {
            return false;
        }
        ++i;
    }
}

bool readDate(std::string_view text, DateParts& parts) {
    std::vector<int> n;
    int year = 0;
    // The first dash at index 3 or later means a year of three or four digits, so "99-1-2" is
    // refused.
    if (readNumbers(text, '-', n) && n.size() == 3 && text.find('-') >= 3) {
        year = n[0];
        parts.month = n[1];
        parts.day = n[2];
    } else if (readNumbers(text, '/', n) && n.size() == 3) {
        parts.month = n[0];
        parts.day = n[1];
        year = n[2];
        // Counts the digits as typed: "1/2/05" becomes 2005 and "1/2/30" becomes 1930, while
        // "1/2/005" stays year 5 and fails the range check.
        const std::size_t yearDigits = text.size() - text.rfind('/') - 1;
        if (yearDigits <= 2) {
            year += year < 30 ? 2000 : 1900;
        }
    } else {
        return false;
    }
    parts.year = year;
    // The month test must come before daysInMonth. On false, parts may already be changed, so the
    // caller drops it.
    return year >= 100 && year <= 9999 && parts.month >= 1 && parts.month <= 12 && parts.day >= 1 &&
           parts.day <= daysInMonth(year, parts.month);
}

bool readTime(std::string_view text, std::string_view suffix, DateParts& parts) {
    std::vector<int> n;
    if (!readNumbers(text, ':', n) || n.size() < 2 || n.size() > 3) {
        return false;
    }
    int hour = n[0];
    if (!suffix.empty()) {
        if (hour < 1 || hour > 12) {
            return false;
        }
        const bool pm = suffix == "PM";
        // 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    parts.hour = hour;
    parts.minute = n[1];
    parts.second = n.size() == 3 ? n[2] : 0;
    return hour <= 23 && parts.minute <= 59 && parts.second <= 59;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::optional<DateParts> parseDateText(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has unspecified content, so it is cleared before reuse.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    // "10:30PM" is "10:30 PM".
    if (!words.empty()) {
        const std::string last = upper(words.back());
        if (last.size() > 2 && (last.ends_with("AM") || last.ends_with("PM")) && last.find(':') != std::string::npos) {
            words.back().resize(last.size() - 2);
            words.push_back(last.substr(last.size() - 2));
        }
    }
    std::string suffix;
    if (!words.empty()) {
        const std::string last = upper(words.back());
        if (last == "AM" || last == "PM") {
            suffix = last;
            words.pop_back();
        }
    }

    DateParts parts;
    bool haveDate = false;
    bool haveTime = false;
    // Date and time may come in either order, but a second of either kind fails.
    for (const std::string& w : words) {
        if (w.find(':') != std::string::npos) {
            if (haveTime || !readTime(w, suffix, parts)) {
                return std::nullopt;
            }
            haveTime = true;
        } else {
            if (haveDate || !readDate(w, parts)) {
                return std::nullopt;
            }
            haveDate = true;
        }
    }
    // Blank input fails here, as does a suffix with no time, such as "1/2/2020 PM".
    if ((!haveDate && !haveTime) || (!suffix.empty() && !haveTime)) {
        return std::nullopt;
    }
    return parts;
}

std::string formatDate(const DateParts& parts) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d", parts.month, parts.day, parts.year);
    return buffer;
}

std::string formatTime(const DateParts& parts) {
    char buffer[48];
    // Hours 0 and 12 both show as 12; 13 shows as 1.
    const int hour = parts.hour % 12 == 0 ? 12 : parts.hour % 12;
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour, parts.minute, parts.second,
                  parts.hour < 12 ? "AM" : "PM");
    return buffer;
}

}  // namespace platform
