#pragma once

#include <locale>
#include <string>

// The program's operations on language names and time texts.
class CLocaleOpLogic {
public:
    virtual ~CLocaleOpLogic() = default;

    // The locale of a language name as the product shows it ("English",
    // "Deutsch", "Dansk", "Italiano", "Español", "Francais"), compared
    // exactly. Throws std::range_error for any other name.
    static const std::locale& mapStringToLocale(const std::string& language);

    // The language name of a locale, "" for a locale of no known language.
    static std::string mapLocaleToString(const std::locale& locale);

    // A duration such as "1500", "1.5", "0:01.5" or "00:00:01.500" in
    // milliseconds. Throws std::logic_error "Not a time value".
    static double timeStringToMilliseconds(const std::string& text);
};
