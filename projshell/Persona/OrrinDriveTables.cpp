/*
 * Reads the tables that a legacy drive's library exports as raw data, turning addresses and fixed
 * offsets into records and texts. A COrrinDriveTables comes from one of three factory functions,
 * each looking up only the symbols its task needs, so the factory used decides which reading
 * methods may follow. Names and choices need a record from parameter() and a language index, which
 * selectLanguage finds for a locale. The free function getOrrinParameterValues works without the
 * class and picks a drive's default, minimum and maximum from the value records.
 */
#include "projshell/Persona/OrrinDriveTables.h"

#include <array>
#include <map>
#include <stdexcept>

#include "common/LocaleOpLogic.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"

using Address = platform::PeDataLibrary::Address;

namespace {

// Record sizes in bytes as laid out in the 32-bit libraries, where a text is held as a 4-byte
// address. They are the step from one record to the next and have nothing to do with the size of
// the structs the methods return.
constexpr std::size_t ParamSize = 96;
constexpr std::size_t LcpAccessSize = 28;
constexpr std::size_t FieldsNameSize = 8;
constexpr std::size_t ParamNameSize = 8;
constexpr std::size_t NameEntrySize = 8;
constexpr std::size_t AppVarSize = 8;
constexpr std::size_t TextFieldSize = 12;
constexpr std::size_t GroupSize = 12;
constexpr std::size_t ValueSize = 24;
constexpr std::size_t PointerSize = 4;

// No parameter has more elements than a WORD can count.
constexpr std::int32_t MaxArraySize = 0xFFFF;

// The language names the drive tables carry, in any letter case, to the
// names the locale mapping knows.
std::string knownLanguageName(const std::string& name) {
    std::string lower = name;
    // Only ASCII letters are lowered; the bytes of other letters stay as they are. That is why the
    // map needs a key of its own for the spelling with \xC3\x91.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static const std::map<std::string, std::string> names{
        {"english", "English"},  {"deutsch", "Deutsch"},  {"german", "Deutsch"},
        {"dansk", "Dansk"},      {"danish", "Dansk"},     {"italiano", "Italiano"},
        {"italian", "Italiano"}, {"spanish", "Espa\xC3\xB1ol"}, {"espa\xC3\xB1ol", "Espa\xC3\xB1ol"},
        {"espa\xC3\x91ol", "Espa\xC3\xB1ol"}, {"espa?ol", "Espa\xC3\xB1ol"}, {"francais", "Francais"},
        {"french", "Francais"},
    };
    // "ENGLISH" becomes "English"; a name not in the map goes back unchanged, in its own letter
    // case.
    const auto it = names.find(lower);
    return it == names.end() ? name : it->second;
}

}  // namespace

// The shared pointer kept here holds the library for as long as this object lives, so the stored
// addresses stay readable.
COrrinDriveTables::COrrinDriveTables(OrrinModule module, std::string operation)
    : m_module(std::move(module)), m_operation(std::move(operation)) {}

// Always throws, so the checks that call it need no return after it.
void COrrinDriveTables::inconsistent(const std::string& what) const {
    throw std::runtime_error(m_operation + " -- inconsistent drive tables: " + what);
}

// Runs one or more reads and turns a PeRangeError from them into the error of inconsistent(), with
// the table's name in front. Exceptions of other types pass through. Reads of table contents
// belong inside it, or the message would lack operation and table.
template <typename Read>
auto COrrinDriveTables::checked(const char* table, Read read) const {
    try {
        return read();
    } catch (const platform::PeRangeError& e) {
        inconsistent(std::string(table) + ": " + e.what());
    }
}

// Returns where the symbol's data lies, not the data itself; a missing symbol ends the operation
// with the caller's message.
Address COrrinDriveTables::require(const char* symbol, const char* message) const {
    const auto address = m_module->symbol(symbol);
    if (!address) {
        throw std::runtime_error(m_operation + " -- " + message);
    }
    return *address;
}

// The count symbols name a 16-bit word in the library, so the number takes a second read at the
// symbol's address.
std::uint16_t COrrinDriveTables::count(Address address, const char* symbol) const {
    return checked(symbol, [&] { return m_module->u16(address); });
}

Address COrrinDriveTables::element(Address table, const char* symbol, std::int64_t index,
                                   std::size_t recordSize) const {
    // Must come before the cast below, which would turn -1 into a huge unsigned offset. The upper
    // end is not checked here; it is left to the caller or to the read that follows.
    if (index < 0) {
        inconsistent(std::string(symbol) + ": index " + std::to_string(index) + " is negative");
    }
    // Record 2 of sFacParam, for example, lies 2 * 96 = 192 bytes after the table's start.
    return table + static_cast<std::uint64_t>(index) * recordSize;
}

// Looks up everything a full parameter listing needs, so a library that lacks a symbol fails here
// and not halfway through the list.
COrrinDriveTables COrrinDriveTables::forParameters(const OrrinModule& module, const std::string& operation) {
    if (!module) {
        throw std::runtime_error(operation + " -- Null DLL Handle passed.");
    }
    COrrinDriveTables t(module, operation);
    t.m_param = t.require("sFacParam", "Error retrieving parameter array.");
    t.m_lcpAccess = t.require("sFacLcpAccess", "error retrieving LCP access");
    t.m_parameterCount = t.count(t.require("wNoOfFacParam", "Error retrieving size of parameter array."),
                                 "wNoOfFacParam");
    t.m_fieldsName = t.require("sFacFieldsName", "Error retrieving field name array.");
    // Only the presence of this symbol is demanded; its value is not read. The same goes for
    // wNoOfFacTextFields below.
    t.require("wNoOfFacFieldsName", "Error retrieving size of parameter array.");
    // This table has one entry per language, so wNoOfFacParamName below is the number of
    // languages, not of parameters.
    t.m_paramName = t.require("sFacParamName", "Error retrieving factory parameter name array.");
    t.m_languageCount = t.count(
        t.require("wNoOfFacParamName", "Error retrieving size of factory parameter name array."), "wNoOfFacParamName");
    t.m_appVar = t.require("sFacAppVar", "Error retrieving application variable array.");
    t.m_appVarCount = t.count(t.require("wNoOfFacAppVar", "Error retrieving number of application variables."),
                              "wNoOfFacAppVar");
    t.m_ident = t.require("sFacIdent", "Error retrieving identity.");
    t.m_textFields = t.require("sFacTextFields", "Error retrieving text fields array.");
    t.require("wNoOfFacTextFields", "Error retrieving size of text fields.");
    return t;
}

// Serves groups() only: the parameter and language counts are not read here, so methods that check
// against them do not fit the result.
COrrinDriveTables COrrinDriveTables::forGroups(const OrrinModule& module, const std::string& operation) {
    if (!module) {
        throw std::runtime_error(operation + " -- Invalid Instance handle passed.");
    }
    COrrinDriveTables t(module, operation);
    t.m_groups = t.require("sFacGroups", "Error retrieving Group Names.");
    t.m_groupCount = t.count(t.require("wNoOfFacGroups", "Error retrieving number of Group Names."),
                             "wNoOfFacGroups");
    t.m_paramName = t.require("sFacParamName", "Error retrieving factory parameter name array.");
    return t;
}

// Enough for parameter(), the language methods and parameterText(). The tables behind lcpAccess()
// and choices() are not looked up, so those two need forParameters.
COrrinDriveTables COrrinDriveTables::forDescription(const OrrinModule& module, const std::string& operation) {
    if (!module) {
        throw std::runtime_error(operation + " -- Null DLL Handle passed.");
    }
    COrrinDriveTables t(module, operation);
    t.m_param = t.require("sFacParam", "Error retrieving parameter array.");
    t.m_parameterCount = t.count(t.require("wNoOfFacParam", "Error retrieving size of parameter array."),
                                 "wNoOfFacParam");
    t.m_paramName = t.require("sFacParamName", "Error retrieving factory parameter name array.");
    t.m_languageCount = t.count(
        t.require("wNoOfFacParamName", "Error retrieving size of factory parameter name array."), "wNoOfFacParamName");
    return t;
}

OrrinFacParam COrrinDriveTables::parameter(std::size_t index) const {
    if (index >= m_parameterCount) {
        inconsistent("sFacParam: index " + std::to_string(index) + " beyond wNoOfFacParam");
    }
    const Address r = element(m_param, "sFacParam", static_cast<std::int64_t>(index), ParamSize);
    OrrinFacParam p = checked("sFacParam", [&] {
        const platform::PeDataLibrary& m = *m_module;
        OrrinFacParam q;
        // Texts take two reads, first the 4-byte address and then the text it points to. The
        // offsets are fixed by the library's layout; the words at 12, 32, 36, 68 and 92 are not
        // used.
        q.identifier = m.text(m.u32(r));
        q.number = m.i32(r + 4);
        q.nameIndex = m.i32(r + 8);
        q.valueFirst = m.i32(r + 16);
        q.valueCount = m.i32(r + 20);
        q.textFirst = m.i32(r + 24);
        q.textCount = m.i32(r + 28);
        q.dataType = m.i32(r + 40);
        q.access = m.i32(r + 44);
        q.isArray = m.i32(r + 48);
        q.arraySize = m.i32(r + 52);
        q.flag17Source = m.i32(r + 56);
        q.unit = m.text(m.u32(r + 60));
        q.decimals = m.i32(r + 64);
        q.conversion = m.f64(r + 72);
        q.openMax = m.i32(r + 80);
        q.openMin = m.i32(r + 84);
        q.listed = m.i32(r + 88);
        return q;
    });
    const std::string at = "sFacParam record " + std::to_string(index) + ": ";
    // Both counts later serve as loop limits, so a negative one is refused here instead of passing
    // for an empty list.
    if (p.valueCount < 0 || p.textCount < 0) {
        inconsistent(at + "negative value or choice count");
    }
    // The size counts only when the array flag is set; otherwise the field may hold anything.
    // 65535 passes, 65536 throws.
    if (p.isArray != 0 && (p.arraySize < 0 || p.arraySize > MaxArraySize)) {
        inconsistent(at + "array size " + std::to_string(p.arraySize) + " out of range");
    }
    return p;
}

// This table runs parallel to sFacParam: the same index means the same parameter, and
// wNoOfFacParam limits both. The first four bytes of a record are not read.
OrrinFacLcpAccess COrrinDriveTables::lcpAccess(std::size_t index) const {
    if (index >= m_parameterCount) {
        inconsistent("sFacLcpAccess: index " + std::to_string(index) + " beyond wNoOfFacParam");
    }
    const Address r = element(m_lcpAccess, "sFacLcpAccess", static_cast<std::int64_t>(index), LcpAccessSize);
    return checked("sFacLcpAccess", [&] {
        const platform::PeDataLibrary& m = *m_module;
        return OrrinFacLcpAccess{m.i32(r + 4), m.i32(r + 8), m.i32(r + 12), m.i32(r + 16), m.i32(r + 20),
                                 m.i32(r + 24)};
    });
}

std::vector<OrrinApplicationVariable> COrrinDriveTables::applicationVariables() const {
    return checked("sFacAppVar", [&] {
        std::vector<OrrinApplicationVariable> out;
        for (std::size_t i = 0; i < m_appVarCount; ++i) {
            // Each entry is a text address followed by a number. One unreadable entry fails the
            // whole list, since the loop runs inside a single checked().
            const Address r = m_appVar + i * AppVarSize;
            out.push_back({m_module->text(m_module->u32(r)), m_module->i32(r + 4)});
        }
        return out;
    });
}

// The symbol holds the address of the text, not the text, hence the two reads.
std::string COrrinDriveTables::identity() const {
    return checked("sFacIdent", [&] { return m_module->text(m_module->u32(m_ident)); });
}

std::string COrrinDriveTables::languageName(std::size_t language) const {
    if (language >= m_languageCount) {
        inconsistent("sFacParamName: language " + std::to_string(language) + " beyond wNoOfFacParamName");
    }
    // A language entry is 8 bytes: the address of the language's name, then at offset 4 the
    // address of its list of parameter texts, which parameterText follows.
    return checked("sFacParamName",
                   [&] { return m_module->text(m_module->u32(m_paramName + language * ParamNameSize)); });
}

std::size_t COrrinDriveTables::selectLanguage(const std::locale& wanted) const {
    // The first language whose name maps to the wanted locale wins. Standard locales compare equal
    // when one is a copy of the other or both have the same name.
    for (std::size_t i = 0; i < m_languageCount; ++i) {
        if (CLocaleOpLogic::mapStringToLocale(knownLanguageName(languageName(i))) == wanted) {
            return i;
        }
    }
    // Reading the lists one past the last language would leave the tables.
    throw std::runtime_error(m_operation + " -- no language of the drive tables matches " +
                             CLocaleOpLogic::mapLocaleToString(wanted));
}

OrrinParameterText COrrinDriveTables::parameterText(const OrrinFacParam& parameter, std::size_t language) const {
    if (language >= m_languageCount) {
        inconsistent("sFacParamName: language " + std::to_string(language) + " beyond wNoOfFacParamName");
    }
    return checked("sFacParamName", [&] {
        const platform::PeDataLibrary& m = *m_module;
        // Goes from the language entry to that language's list, then to the parameter's entry in
        // it. For language 1 and nameIndex 5 the list address is read at offset 1 * 8 + 4 = 12 of
        // sFacParamName, and the entry lies 40 bytes into the list.
        const Address list = m.u32(m_paramName + language * ParamNameSize + 4);
        const Address entry = element(list, "sFacParamName", parameter.nameIndex, NameEntrySize);
        return OrrinParameterText{m.text(m.u32(entry)), m.text(m.u32(entry + 4))};
    });
}

std::vector<OrrinChoice> COrrinDriveTables::choices(const OrrinFacParam& parameter, std::size_t language) const {
    std::vector<OrrinChoice> out;
    // A parameter without choices returns before its textFirst or the language is looked at, so
    // neither has to be valid for it.
    if (parameter.textCount <= 0) {
        return out;
    }
    if (language >= m_languageCount) {
        inconsistent("sFacFieldsName: language " + std::to_string(language) + " beyond wNoOfFacParamName");
    }
    const platform::PeDataLibrary& m = *m_module;
    const Address first = element(m_textFields, "sFacTextFields", parameter.textFirst, TextFieldSize);
    // Only the first choice's name index is read; the names of the further choices are reckoned
    // from it.
    const std::int64_t nameBase = checked("sFacTextFields", [&] { return m.i32(first + 4); });
    for (std::int64_t k = 0; k < parameter.textCount; ++k) {
        const Address field = element(m_textFields, "sFacTextFields", parameter.textFirst + k, TextFieldSize);
        // Names lie choice by choice, with one entry per language in each. With base 100, 6
        // languages and language 2, choice 0 takes entry 102 and choice 1 entry 108. The sum is
        // done in 64 bits so that large table values cannot overflow it.
        const std::int64_t textIndex =
            nameBase + k * static_cast<std::int64_t>(m_languageCount) + static_cast<std::int64_t>(language);
        const Address name = element(m_fieldsName, "sFacFieldsName", textIndex, FieldsNameSize);
        out.push_back({checked("sFacTextFields", [&] { return m.i32(field); }),
                       checked("sFacFieldsName", [&] { return m.text(m.u32(name + 4)); })});
    }
    return out;
}

std::vector<OrrinGroupEntry> COrrinDriveTables::groups() const {
    return checked("sFacGroups", [&] {
        std::vector<OrrinGroupEntry> out;
        for (std::size_t i = 0; i < m_groupCount; ++i) {
            // The number is at offset 0 and the text address at 8; the word between them is not
            // read.
            const Address r = m_groups + i * GroupSize;
            out.push_back({m_module->i32(r), m_module->text(m_module->u32(r + 8))});
        }
        return out;
    });
}

// Finds the positions of drive type and voltage in their tables, then goes through the parameter's
// value records and keeps the most specific match for each of default, minimum and maximum. Throws
// if one of the three has no match.
OrrinFactoryValues getOrrinParameterValues(const OrrinModule& module, const std::string& driveType,
                                           const std::string& voltage, std::int32_t valueFirst,
                                           std::int32_t valueCount) {
    const std::string op = "COrrinDialogPersona::getParameterValues -- ";
    if (!module) {
        throw std::runtime_error(op + "Invalid Instance handle passed.");
    }
    auto require = [&](const char* symbol, const char* message) {
        const auto address = module->symbol(symbol);
        if (!address) {
            throw std::runtime_error(op + message);
        }
        return *address;
    };
    const Address values = require("sFacValues", "Error retrieving faculty values array.");
    const Address types = require("sFacOrrinType", "Error retrieving Orrin Types.");
    const Address typeCount = require("wNoOfFacOrrinType", "Error retrieving number of Orrin Types.");
    const Address devices = require("sFacDeviceTypes", "Error retrieving Device Types.");
    const Address deviceCount = require("wNoOfFacDeviceTypes", "Error retrieving number of Device Types.");

    // Returns the exception and leaves the throwing to the caller, unlike the class method of the
    // same name; calling it without throw would do nothing.
    auto inconsistent = [&](const std::string& what) -> std::runtime_error {
        return std::runtime_error(op + "inconsistent drive tables: " + what);
    };
    try {
        std::int64_t typeIndex = -1;
        for (std::uint32_t i = 0, n = module->u16(typeCount); i < n; ++i) {
            // The text must match exactly, letter case included. The position found is what the
            // value records use as their type key.
            if (module->text(module->u32(types + 8ull * i)) == driveType) {
                typeIndex = i;
                break;
            }
        }
        if (typeIndex < 0) {
            throw std::runtime_error("Couldnot find the values for this drive type in the database.");
        }
        // Unlike the drive type, a voltage that is not listed is no error: the index stays -1, and
        // records with device key 0 still apply.
        std::int64_t deviceIndex = -1;
        for (std::uint32_t i = 0, n = module->u16(deviceCount); i < n; ++i) {
            if (module->text(module->u32(devices + 4ull * i)) == voltage) {
                deviceIndex = i;
                break;
            }
        }
        // A negative first record would wrap to a huge offset in the cast below, and a negative
        // count would look like a parameter without values.
        if (valueFirst < 0 || valueCount < 0) {
            throw inconsistent("sFacValues: negative first record or count");
        }

        std::array<double, 3> value{};
        std::array<int, 3> rank{-1, -1, -1};
        // The 64-bit index keeps first plus count from overflowing. A count of 0 skips the loop
        // and ends in the error for missing values.
        for (std::int64_t i = valueFirst; i < std::int64_t{valueFirst} + valueCount; ++i) {
            const Address r = values + static_cast<std::uint64_t>(i) * ValueSize;
            const std::int32_t typeKey = module->i32(r);
            const std::int32_t deviceKey = module->i32(r + 4);
            const std::int32_t variant = module->i32(r + 8);
            const std::int32_t which = module->i32(r + 12);
            // Key 0 stands for every drive type or every voltage. Records of variant 2 are left
            // out whatever their keys.
            const bool matches = (typeKey == 0 || typeKey == typeIndex) &&
                                 (deviceKey == 0 || deviceKey == deviceIndex) && variant != 2;
            if (!matches) {
                continue;
            }
            // Checked only for records that match, so an odd kind in another drive's record does
            // no harm. The kind is an index into both arrays and must be 0 to 2.
            if (which < 0 || which > 2) {
                throw inconsistent("sFacValues record " + std::to_string(i) + ": value kind " +
                                   std::to_string(which) + " is none of default, minimum and maximum");
            }
            // The weights make a drive type match outrank the other two together: a record with
            // only a type key ranks 4, one with voltage and variant but no type key 2 + 1 = 3.
            // Between equal ranks the earlier record stays, as the test below is strict.
            const int recordRank = (typeKey != 0 ? 4 : 0) + (deviceKey != 0 ? 2 : 0) + (variant != 0 ? 1 : 0);
            if (recordRank > rank[which]) {
                rank[which] = recordRank;
                value[which] = module->f64(r + 16);
            }
        }
        // A rank still at -1 means no record matched for that kind; without this test its initial
        // 0.0 would pass for a real value.
        if (rank[0] < 0 || rank[1] < 0 || rank[2] < 0) {
            throw std::runtime_error("Couldnot find all the values for this combination in the database.");
        }
        return {value[0], value[1], value[2]};
    } catch (const platform::PeRangeError& e) {
        throw inconsistent(e.what());
    }
}

// Takes drive type and voltage from the descriptor; the texts must be spelled as in the library's
// tables.
OrrinFactoryValues getOrrinParameterValues(const OrrinModule& module, const COrrinDialogPersonaDescriptor& drive,
                                           std::int32_t valueFirst, std::int32_t valueCount) {
    return getOrrinParameterValues(module, drive.getDriveType(), drive.getVoltage(), valueFirst, valueCount);
}
