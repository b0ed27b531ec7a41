/*
 * Translates language names to locales and back, and parses time texts into milliseconds. The two
 * directions use separate tables: languageTable goes from exact names to locales, while
 * mapLocaleToString matches prefixes of the lower-cased locale name. The time parser works from
 * the right, taking off the fraction first, then the seconds, then minutes and hours, and throws
 * through notATime for characters it does not accept.
 */
#include "common/LocaleOpLogic.h"

#include <map>
#include <stdexcept>
#include <string_view>

#include "platform/CaseFold.h"
#include "platform/Locale.h"

namespace {

const std::map<std::string, const std::locale*>& languageTable() {
    static const std::map<std::string, const std::locale*> table{
        {"English", platform::namedLocale("english")},
        {"Deutsch", platform::namedLocale("german")},
        {"Dansk", platform::namedLocale("danish")},
        {"Italiano", platform::namedLocale("italian")},
        {"Espa\xC3\xB1ol", platform::namedLocale("spanish")},
        // What the name becomes where the n with tilde was lost.
        {"Espa?ol", platform::namedLocale("spanish")},
        {"Francais", platform::namedLocale("french")},
    };
    return table;
}

[[noreturn]] void notATime() { throw std::logic_error("Not a time value"); }

// The leading decimal digits' value; 0 when there are none.
double decimalValue(std::string_view s) {
    double v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

// True for an empty text as well.
bool onlyOf(std::string_view s, std::string_view extra) {
    for (char c : s) {
        if ((c < '0' || c > '9') && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

const std::locale& CLocaleOpLogic::mapStringToLocale(const std::string& language) {
    const auto& table = languageTable();
    const auto it = table.find(language);
    if (it == table.end()) {
        throw std::range_error("CLocaleOpLogic::mapStringToLocale -- language string not recognized");
    }
    return *it->second;
}

std::string CLocaleOpLogic::mapLocaleToString(const std::locale& locale) {
    const std::string name = platform::asciiToLower(platform::localeName(locale));
    static const std::pair<const char*, const char*> prefixes[] = {
        {"english", "English"},  {"german", "Deutsch"},           {"danish", "Dansk"},
        {"italian", "Italiano"}, {"spanish", "Espa\xC3\xB1ol"}, {"french", "Francais"},
    };
    // A prefix is enough: a name that begins with "german" gives "Deutsch" whatever follows.
    for (const auto& [prefix, language] : prefixes) {
        if (name.starts_with(prefix)) {
            return language;
        }
    }
    return {};
}

double CLocaleOpLogic::timeStringToMilliseconds(const std::string& input) {
    std::string_view text = input;
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (!onlyOf(text, ":.")) {
        notATime();
    }

    double ms = 0;
    if (const std::size_t dot = text.rfind('.'); dot != std::string_view::npos) {
        std::string fraction(text.substr(dot + 1));
        // Padding or cutting to three digits turns the fraction into milliseconds: "5" becomes
        // "500", "25" becomes "250" and "1239" becomes "123".
        fraction.resize(3, '0');
        ms = decimalValue(fraction);
        text = text.substr(0, dot);
    } else if (text.find(':') == std::string_view::npos) {
        // A number with neither dot nor colon is already in milliseconds: "1500" gives 1500, while
        // "1.5" is read as seconds and gives 1500 too.
        return decimalValue(text);
    }
    // Only the last dot was taken off, so a second one, as in "1.2.3", is caught here.
    if (!onlyOf(text, ":")) {
        notATime();
    }
    // Nothing stood before the dot: ".5" gives 500.
    if (text.empty()) {
        return ms;
    }

    const std::size_t last = text.rfind(':');
    if (last == std::string_view::npos) {
        return decimalValue(text) * 1000 + ms;
    }
    const double seconds = decimalValue(text.substr(last + 1));
    // With a single colon, "1:30.5" gives 1 * 60000 + 30 * 1000 + 500 = 90500.
    if (text.find(':') == last) {
        // ":30" has no minutes, and its seconds must stay below 60.
        if (last == 0) {
            if (seconds >= 60 || ms >= 1000) {
                notATime();
            }
            return seconds * 1000 + ms;
        }
        return decimalValue(text) * 60000 + seconds * 1000 + ms;
    }
    const std::size_t previous = text.rfind(':', last - 1);
    // decimalValue stops at the colon, so for "1:02:03.5" the tail "02:03" gives 2 minutes.
    const double minutes = decimalValue(text.substr(previous + 1));
    const double hours = decimalValue(text.substr(0, previous));
    if (minutes >= 60 || seconds >= 60 || ms >= 1000) {
        notATime();
    }
    // "1:02:03.5" comes to (62 * 60 + 3) * 1000 + 500 = 3723500.
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}
