/*
 * Rewrites defaults, limits and list entries in the parameter list of certain Orrin drives.
 * adjustMotiq() and adjustWobbler() check the series and a version, choose a table from parameter
 * id to action, and let walk() apply it setup by setup. adjustCascadeController() uses no table:
 * it goes through the list once and carries numbers read from an early parameter into later ones,
 * so its result depends on the order of the list. The actions test the kind of a value before
 * touching it and leave other kinds as they are.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "platform/CaseFold.h"
#include "projshell/Persona/OrrinDialogPersona.h"

namespace {

using Parameters = std::vector<std::shared_ptr<CParameter>>;
using Action = std::function<void(IPropertyValue&)>;

// Which setups of a parameter an action reaches. WithFactorySetup covers the persona's first to
// last setup and the factory setup on top.
enum class Setups { FirstToLast, WithFactorySetup };

struct Row {
    Setups setups;
    Action action;
};

using Table = std::map<std::string, Row>;

// Null when the value is of another kind, which is how the actions below skip parameters they do
// not fit.
template <typename V>
V* as(IPropertyValue& value) {
    return dynamic_cast<V*>(&value);
}

bool isNumber(IPropertyValue& value) {
    return as<CPropertyDoubleValue>(value) != nullptr || as<CPropertyIntValue>(value) != nullptr;
}

// Default d: the default and the value both become d.
void setDefault(IPropertyValue& value, double d) {
    value.setDefault(d);
    value.resetToDefault();
}

void setDefault(IPropertyValue& value, int d) {
    value.setDefault(d);
    value.resetToDefault();
}

void forSetups(const COrrinDialogPersona& persona, CParameter& parameter, Setups setups, const Action& action) {
    // Both ends are included, and the property of each setup is dereferenced without a test, so a
    // parameter passed here must have them.
    for (int n = persona.getFirstSetup(); n <= persona.getLastSetup(); ++n) {
        action(*parameter.getProperty(CEnumeratedString(n)).getValue());
    }
    if (setups == Setups::WithFactorySetup) {
        action(*parameter.getProperty(property_name::FactorySetup).getValue());
    }
}

// Walks the list in order; the walk ends once the row of 'last' was applied.
void walk(const COrrinDialogPersona& persona, Parameters& parameters, const Table& table, const std::string& last) {
    for (const auto& parameter : parameters) {
        const std::string id = parameter->getID().toString();
        const auto row = table.find(id);
        if (row == table.end()) {
            continue;
        }
        forSetups(persona, *parameter, row->second.setups, row->second.action);
        // Reached just for ids that have a row, so 'last' must be a key of the table to end the
        // walk. Parameters behind it in the list stay untouched even if they have a row.
        if (id == last) {
            return;
        }
    }
}

// Wraps an action for enumerated values so that it does nothing on other kinds.
Action enumerated(std::function<void(CPropertyEnumeratedStringValue&)> f) {
    return [f = std::move(f)](IPropertyValue& value) {
        if (auto* e = as<CPropertyEnumeratedStringValue>(value)) {
            f(*e);
        }
    };
}

Action enumeratedDefault(int d) {
    return enumerated([d](CPropertyEnumeratedStringValue& e) { setDefault(e, d); });
}

Action numberDefault(double d) {
    return [d](IPropertyValue& value) {
        if (isNumber(value)) {
            setDefault(value, d);
        }
    };
}

// Unlike numberDefault(), this leaves integer values alone.
Action doubleDefault(double d) {
    return [d](IPropertyValue& value) {
        if (as<CPropertyDoubleValue>(value)) {
            setDefault(value, d);
        }
    };
}

std::string formatted(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// Adds five entries with consecutive values. With firstValue 90, the texts IDS_USER_PARAMETER95 to
// IDS_USER_PARAMETER99 get the values 90 to 94, and the maximum of 95 passed with it is one above
// the last entry.
Action userParameters(int firstValue, int maximum) {
    return enumerated([=](CPropertyEnumeratedStringValue& e) {
        for (int k = 0; k <= 4; ++k) {
            e.addItem(formatted("IDS_USER_PARAMETER%d", 95 + k), firstValue + k);
        }
        e.setMax(maximum);
    });
}

// Adds IDS_OPTION_DIGITAL0 to IDS_OPTION_DIGITAL3 with the values 90 to 93. The default 91 is
// therefore the entry IDS_OPTION_DIGITAL1.
Action digitalOptions() {
    return enumerated([](CPropertyEnumeratedStringValue& e) {
        for (int k = 0; k <= 3; ++k) {
            e.addItem(formatted("IDS_OPTION_DIGITAL%d", k), 90 + k);
        }
        e.setMax(94);
        setDefault(e, 91);
    });
}

void addRows(Table& table, std::initializer_list<const char*> ids, Setups setups, const Action& action) {
    for (const char* id : ids) {
        // An id has one row, so a later call with the same id replaces the setups and the action
        // given before.
        table[id] = {setups, action};
    }
}

const char* const DigitalInputs[] = {"300", "301", "302", "303", "305", "306", "307", "308", "314"};

// Rows for version numbers from 37 on, as adjustMotiq() counts them. "454" is the id that ends the
// walk, so a row for a parameter listed behind it would have no effect.
Table motiqFrom37() {
    Table t;
    addRows(t, {"008"}, Setups::WithFactorySetup, [](IPropertyValue& value) {
        if (auto* d = as<CPropertyDoubleValue>(value)) {
            // The limit of a double value is given in steps of its scale: with a scale of 0.1, 500
            // becomes 5000. Rounding keeps a quotient just below a whole number from losing a
            // step.
            d->setMax(static_cast<std::int32_t>(std::lround(500 / d->getScale())));
        } else if (as<CPropertyIntValue>(value)) {
            value.setMax(500);
        }
    });
    addRows(t, {"009", "010", "011", "012"}, Setups::WithFactorySetup, userParameters(90, 95));
    addRows(t, {"115"}, Setups::FirstToLast, numberDefault(0));
    addRows(t, {"200"}, Setups::WithFactorySetup, enumerated([](CPropertyEnumeratedStringValue& e) {
                e.setMax(3);
                setDefault(e, 1);
            }));
    addRows(t, {"203"}, Setups::FirstToLast, enumeratedDefault(1));
    for (const char* id : DigitalInputs) {
        addRows(t, {id}, Setups::FirstToLast, enumeratedDefault(0));
    }
    addRows(t, {"319", "321"}, Setups::WithFactorySetup, digitalOptions());
    addRows(t, {"323", "326"}, Setups::FirstToLast, enumeratedDefault(33));
    addRows(t, {"454"}, Setups::FirstToLast, enumeratedDefault(0));
    addRows(t, {"207", "208"}, Setups::FirstToLast, doubleDefault(5));
    return t;
}

// Rows for version numbers below 37. The user parameters start at 31 here instead of 90, "207" and
// "208" get 0.05 on either kind of number instead of 5 on doubles, and the walk ends at "326".
Table motiqBelow37() {
    Table t;
    addRows(t, {"009", "010", "011", "012"}, Setups::WithFactorySetup, userParameters(31, 36));
    addRows(t, {"115"}, Setups::FirstToLast, numberDefault(0));
    addRows(t, {"200", "203"}, Setups::FirstToLast, enumeratedDefault(1));
    addRows(t, {"207", "208", "209", "210"}, Setups::FirstToLast, numberDefault(0.05));
    for (const char* id : DigitalInputs) {
        addRows(t, {id}, Setups::FirstToLast, enumeratedDefault(0));
    }
    addRows(t, {"319", "321"}, Setups::WithFactorySetup, digitalOptions());
    addRows(t, {"323", "326"}, Setups::FirstToLast, enumeratedDefault(33));
    return t;
}

// Setup values of the cascade controller: stored as the unsigned pattern of
// the truncated number, then made the default of a number value.
void setEverySetup(const COrrinDialogPersona& persona, CParameter& parameter, double s) {
    const double t = std::trunc(s);
    // The limits are applied before the casts because converting a double outside the target range
    // is undefined. 12.7 is stored as 12, and -1.5 becomes -1 and then the pattern 4294967295.
    const auto raw = t < 0 ? static_cast<std::uint32_t>(static_cast<std::int64_t>(std::max(t, -2147483648.0)))
                           : static_cast<std::uint32_t>(std::min(t, 4294967295.0));
    for (int n = persona.getFirstSetup(); n <= persona.getLastSetup(); ++n) {
        const CEnumeratedString name(n);
        parameter.setValue(name, raw);
        IPropertyValue& value = *parameter.getProperty(name).getValue();
        // The default is taken from what the value now reads as, not from s, so it agrees with the
        // stored pattern after truncation and in the value's own units.
        const double back = value.toDouble();
        if (isNumber(value)) {
            setDefault(value, back);
        }
    }
}

}  // namespace

// Bands of the legacy drive-type numbers by size. The size is the number
// without its series thousands (6011 and 7311 are both size 11); the gaps
// between the bands are sizes no cascade controller was sold with.
int cascadeBand(int driveType) {
    static const std::pair<int, int> bands[] = {{1, 11}, {16, 32}, {42, 102}, {122, 550}};
    const int size = driveType % 1000;
    for (int i = 0; i < 4; ++i) {
        // The index returned selects from the byBand arrays in adjustCascadeController(). 6022
        // leaves 22 and gives band 1, while 6012 leaves 12, falls into a gap and gives -1. Zero
        // and negative numbers give -1 as well.
        if (driveType > 0 && size >= bands[i].first && size <= bands[i].second) {
            return i;
        }
    }
    return -1;
}

void adjustMotiq(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters) {
    const std::string& series = persona.getSeries();
    // Only the first ten characters count, so a longer series name such as "Orrin 6000 Crane" is
    // accepted too.
    if (series.size() < 10 || !platform::equalsIgnoringCase(series.substr(0, 10), "Orrin 6000")) {
        return;
    }
    // The version is compared in tenths without its further digits: "3.72" gives 37 and takes the
    // newer table. The accepted numbers run from 20 to 49, both included.
    const double version = std::trunc(std::atof(persona.getVersion().c_str()) * 10);
    if (version < 20 || version > 49) {
        return;
    }
    if (version >= 37) {
        static const Table from37 = motiqFrom37();
        walk(persona, parameters, from37, "454");
    } else {
        static const Table below37 = motiqBelow37();
        walk(persona, parameters, below37, "326");
    }
}

void adjustWobbler(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters) {
    // The whole series name must match here, and only the integer part of the application option's
    // version counts: "2.10" passes, "3.00" does not.
    if (!platform::equalsIgnoringCase(persona.getSeries(), "Orrin 7300") ||
        std::trunc(std::atof(persona.getApplicationOptionVersion().c_str())) != 2) {
        return;
    }
    static const Table table = [] {
        Table t;
        addRows(t, {"009", "010", "011", "012"}, Setups::FirstToLast,
                enumerated([](CPropertyEnumeratedStringValue& e) {
                    // The maximum equals the value of the added entry here, both for 50 and for
                    // the 10 used further down.
                    e.setMax(50);
                    e.addItem("IDS_WOBLER_DISPLAY_LINE_50", 50);
                }));
        addRows(t, {"308", "314"}, Setups::FirstToLast, enumerated([](CPropertyEnumeratedStringValue& e) {
                    e.setMax(10);
                    e.addItem("IDS_WOBLER_DISPLAY_LINE_50", 10);
                }));
        return t;
    }();
    walk(persona, parameters, table, "");
}

void adjustCascadeController(COrrinDialogPersona& persona, std::vector<std::shared_ptr<CParameter>>& parameters) {
    double base = 0;
    // These stay 0 until "201" and "202" are met. "104" must stand before those two in the list,
    // and they before "209", "422", "739.x" and "740.x", or zeros are written.
    double pressure4 = 0;
    double pressure10 = 0;
    const int band = cascadeBand(std::atoi(persona.getDriveType().c_str()));
    const bool adjustBus = persona.getCommunicationOption() != "None";
    const auto each = [&](CParameter& parameter, const Action& action) {
        forSetups(persona, parameter, Setups::FirstToLast, action);
    };
    for (const auto& parameter : parameters) {
        const std::string id = parameter->getID().toString();
        if (id == "100") {
            each(*parameter, enumeratedDefault(1));
        } else if (id == "101") {
            if (adjustBus) {
                each(*parameter, enumerated([](CPropertyEnumeratedStringValue& e) {
                         e.setMin(1);
                         setDefault(e, 1);
                     }));
            }
        } else if (id == "104") {
            // Read from the first setup alone, and the results are then written to every setup
            // from first to last.
            base = parameter->getProperty(CEnumeratedString(persona.getFirstSetup())).getValue()->toDouble();
        } else if (id == "201") {
            // Four times the base, and "202" below takes ten times: a base of 50 gives 200 and
            // 500. The unrounded number is kept for later parameters, and setEverySetup()
            // truncates it at each use.
            pressure4 = base * 20 / 5;
            setEverySetup(persona, *parameter, pressure4);
        } else if (id == "202") {
            pressure10 = base * 100 / 10;
            setEverySetup(persona, *parameter, pressure10);
        } else if (id == "205") {
            setEverySetup(persona, *parameter, 100000);
        } else if (id == "206") {
            static const double byBand[] = {1, 3, 5, 8};
            // A drive type outside the bands has index -1, so "206" and "207" keep their values.
            // Size 22 is band 1 and gives 3 here and 2 for "207".
            if (band >= 0) {
                setEverySetup(persona, *parameter, byBand[band]);
            }
        } else if (id == "207") {
            static const double byBand[] = {1, 2, 3, 5};
            if (band >= 0) {
                setEverySetup(persona, *parameter, byBand[band]);
            }
        } else if (id == "209") {
            setEverySetup(persona, *parameter, pressure4);
        } else if (id == "308") {
            each(*parameter, enumeratedDefault(0));
        } else if (id == "314" || id == "318") {
            each(*parameter, enumeratedDefault(2));
        } else if (id == "417") {
            each(*parameter, enumeratedDefault(20));
        } else if (id == "422") {
            setEverySetup(persona, *parameter, pressure10);
        } else if (id == "427") {
            setEverySetup(persona, *parameter, 20);
        } else if (id == "739.1" || id == "739.2" || id == "739.3" || id == "739.4") {
            setEverySetup(persona, *parameter, pressure10);
        } else if (id == "740.1" || id == "740.2" || id == "740.3" || id == "740.4") {
            setEverySetup(persona, *parameter, pressure4);
            // Ends the pass, so parameters listed after "740.4" are not looked at.
            if (id == "740.4") {
                return;
            }
        }
    }
}
