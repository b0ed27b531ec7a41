#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <vector>

#include "projshell/Persona/OrrinDlls.h"

class COrrinDialogPersonaDescriptor;

// One sFacParam record (96 bytes); texts as UTF-8.
struct OrrinFacParam {
    std::string identifier;
    std::int32_t number = 0;
    std::int32_t nameIndex = 0;
    std::int32_t valueFirst = 0;
    std::int32_t valueCount = 0;
    std::int32_t textFirst = 0;
    std::int32_t textCount = 0;
    std::int32_t dataType = 0;
    std::int32_t access = 0;
    std::int32_t isArray = 0;
    std::int32_t arraySize = 0;
    std::int32_t flag17Source = 0;
    std::string unit;
    std::int32_t decimals = 0;
    double conversion = 1.0;
    std::int32_t openMax = 0;
    std::int32_t openMin = 0;
    std::int32_t listed = 0;
};

// One sFacLcpAccess record (28 bytes), at the index of its sFacParam record.
struct OrrinFacLcpAccess {
    std::int32_t kind = 0;
    std::int32_t block1 = 0;
    std::int32_t lcpAccess = 0;
    std::int32_t block2 = 0;
    std::int32_t flag18Source = 0;
    std::int32_t block3 = 0;
};

// A parameter's entry in one language's name list.
struct OrrinParameterText {
    std::string name;
    std::string description;
};

struct OrrinChoice {
    std::int32_t value = 0;
    std::string text;
};

struct OrrinApplicationVariable {
    std::string name;
    std::int32_t value = 0;
};

struct OrrinGroupEntry {
    std::int32_t groupNumber = 0;
    std::string groupName;
};

// The exported tables of one drive library as one operation needs them.
// Each factory resolves its exports in a fixed order and raises
// std::runtime_error "<operation> -- <text>" for the first that is missing.
// Every index, count and pointer taken from the tables is checked: a read
// that would leave the tables raises std::runtime_error
// "<operation> -- inconsistent drive tables: ...", so an inconsistent
// library fails the operation instead of being read out of range.
class COrrinDriveTables {
public:
    // sFacParam, sFacLcpAccess, wNoOfFacParam, sFacFieldsName,
    // wNoOfFacFieldsName, sFacParamName, wNoOfFacParamName, sFacAppVar,
    // wNoOfFacAppVar, sFacIdent, sFacTextFields, wNoOfFacTextFields: the
    // parameter load and the language listing. A null module raises
    // "<operation> -- Null DLL Handle passed.".
    static COrrinDriveTables forParameters(const OrrinModule& module, const std::string& operation);
    // sFacGroups, wNoOfFacGroups, sFacParamName. A null module raises
    // "<operation> -- Invalid Instance handle passed.".
    static COrrinDriveTables forGroups(const OrrinModule& module, const std::string& operation);
    // sFacParam, wNoOfFacParam, sFacParamName, wNoOfFacParamName.
    static COrrinDriveTables forDescription(const OrrinModule& module, const std::string& operation);

    std::size_t parameterCount() const { return m_parameterCount; }
    OrrinFacParam parameter(std::size_t index) const;
    OrrinFacLcpAccess lcpAccess(std::size_t index) const;

    // Every sFacAppVar record in table order.
    std::vector<OrrinApplicationVariable> applicationVariables() const;
    // Element 0 of sFacIdent.
    std::string identity() const;

    std::size_t languageCount() const { return m_languageCount; }
    // The language name of one sFacParamName record.
    std::string languageName(std::size_t language) const;
    // The first language whose name maps to a locale equal to the wanted one;
    // names compare without regard to case ("english", "Deutsch", "german").
    // A name of no known language raises the std::range_error of the locale
    // mapping; no matching language raises
    // "<operation> -- no language of the drive tables matches <name>".
    std::size_t selectLanguage(const std::locale& wanted) const;

    // The parameter's entry at its nameIndex in the language's name list.
    OrrinParameterText parameterText(const OrrinFacParam& parameter, std::size_t language) const;
    // The parameter's choices: textCount sFacTextFields records from
    // textFirst, each with its sFacFieldsName text for the language.
    std::vector<OrrinChoice> choices(const OrrinFacParam& parameter, std::size_t language) const;

    // Every sFacGroups record in table order.
    std::vector<OrrinGroupEntry> groups() const;

private:
    COrrinDriveTables(OrrinModule module, std::string operation);
    platform::PeDataLibrary::Address require(const char* symbol, const char* message) const;
    std::uint16_t count(platform::PeDataLibrary::Address address, const char* symbol) const;
    platform::PeDataLibrary::Address element(platform::PeDataLibrary::Address table, const char* symbol,
                                             std::int64_t index, std::size_t recordSize) const;
    [[noreturn]] void inconsistent(const std::string& what) const;
    template <typename Read>
    auto checked(const char* table, Read read) const;

    OrrinModule m_module;
    std::string m_operation;
    platform::PeDataLibrary::Address m_param = 0;
    platform::PeDataLibrary::Address m_lcpAccess = 0;
    platform::PeDataLibrary::Address m_fieldsName = 0;
    platform::PeDataLibrary::Address m_paramName = 0;
    platform::PeDataLibrary::Address m_appVar = 0;
    platform::PeDataLibrary::Address m_ident = 0;
    platform::PeDataLibrary::Address m_textFields = 0;
    platform::PeDataLibrary::Address m_groups = 0;
    std::size_t m_parameterCount = 0;
    std::size_t m_languageCount = 0;
    std::size_t m_appVarCount = 0;
    std::size_t m_groupCount = 0;
};

// The factory default, minimum and maximum of one parameter.
struct OrrinFactoryValues {
    double defaultValue = 0;
    double minimum = 0;
    double maximum = 0;
};

// The factory values of the sFacValues records valueFirst ..
// valueFirst + valueCount - 1 for a drive type text and a voltage text: per
// value kind the matching record of the highest rank, the first of equal
// rank. Raises std::runtime_error with the texts
// "COrrinDialogPersona::getParameterValues -- ..." for a null module or a
// missing export, "Couldnot find the values for this drive type in the
// database." and "Couldnot find all the values for this combination in the
// database.", and an inconsistent-tables error for a record out of range.
OrrinFactoryValues getOrrinParameterValues(const OrrinModule& module, const std::string& driveType,
                                           const std::string& voltage, std::int32_t valueFirst,
                                           std::int32_t valueCount);

// The same for the drive type and voltage texts of a legacy drive's descriptor.
OrrinFactoryValues getOrrinParameterValues(const OrrinModule& module, const COrrinDialogPersonaDescriptor& drive,
                                           std::int32_t valueFirst, std::int32_t valueCount);
