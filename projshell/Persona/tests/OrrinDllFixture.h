/*
 * Builds drive and relation libraries as bytes from plain descriptions and puts them where the
 * code under test looks for them. A test fills a Tables value, driveDll turns each list into an
 * array of fixed-layout records, exported mostly with a count beside it, and Installation writes
 * the result into its "OrrinDlls" folder. Parameters refer to other tables by row, so the lists of
 * one Tables value must fit together. alarmParams, AlarmParameterCount and DriveInfo describe the
 * same alarm data and must be changed together.
 */
#pragma once

// Legacy drive installations for tests: drive table libraries laid out by
// the PE builder, the relation library and the text files of the
// "OrrinDlls" folder, below a program folder of their own.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/tests/PeDllBuilder.h"
#include "testsupport/TestSupport.h"

namespace orrin_fixture {

// One value supplies a row in two tables, sFacParam and sFacLcpAccess. valueFirst with valueCount
// and textFirst with textCount each select a run of rows, in the value table and the text field
// table; nameIndex is a position in a language's list of names.
struct Param {
    std::string identifier;
    std::int32_t number = 0;
    std::int32_t nameIndex = 0;
    std::int32_t valueFirst = 0;
    std::int32_t valueCount = 0;
    std::int32_t textFirst = 0;
    std::int32_t textCount = 0;
    std::int32_t dataType = 5;
    std::int32_t access = 1;
    std::int32_t isArray = 0;
    std::int32_t arraySize = 0;
    std::int32_t flag17Source = 0;
    std::string unit;
    std::int32_t decimals = 0;
    double conversion = 1.0;
    std::int32_t openMax = 0;
    std::int32_t openMin = 0;
    std::int32_t listed = 1;
    // sFacLcpAccess record of the same index
    std::int32_t kind = 0;
    std::int32_t block1 = 0;
    std::int32_t lcpAccess = 0;
    std::int32_t block2 = 0;
    std::int32_t flag18Source = 0;
    std::int32_t block3 = 0;
};

struct Language {
    std::string name;
    std::vector<std::pair<std::string, std::string>> names;  // name, description
};

// which tells the records of a parameter apart: the tests use 0 for the default, 1 for the minimum
// and 2 for the maximum.
struct Value {
    std::int32_t typeKey = 0;
    std::int32_t deviceKey = 0;
    std::int32_t variant = 0;
    std::int32_t which = 0;
    double value = 0;
};

struct Tables {
    std::vector<Param> params;
    std::vector<Language> languages{{"English", {}}};
    std::vector<std::pair<std::int32_t, std::int32_t>> textFields;  // value, nameBase
    std::vector<std::string> fieldNames;
    std::vector<std::pair<std::string, std::int32_t>> appVars{{"APP_IMIN_SETUP_NO", 1}, {"APP_IMAX_SETUP_NO", 4}};
    std::string identity = "Orrin 7300";
    std::vector<std::pair<std::int32_t, std::string>> groups;
    std::vector<Value> values;
    std::vector<std::string> orrinTypes{"ANY"};
    std::vector<std::string> deviceTypes{"ANY"};
    // Holds export names, such as "sFacAppVar". An array and its count are separate exports, so
    // either can be left out alone.
    std::set<std::string> omit;  // exports left out
};

// The parameters the alarm definitions of a legacy drive need, with value
// records 0 to 2: the time stamp 1600 and a fault log of code 1510, value
// 1511 and time 1512 at indexes 1 and 2, as the drive information file below
// names them; alarm word 1690 and warning word 1692 come on top where a test
// asks.
inline std::vector<Param> alarmParams() {
    const auto param = [](const std::string& identifier, int number) {
        Param p;
        p.identifier = identifier;
        p.number = number;
        // With valueFirst left at 0 this refers to value records 0 to 2, so a table that uses
        // these parameters must have at least three.
        p.valueCount = 3;
        return p;
    };
    std::vector<Param> params{param("P1600", 1600)};
    for (int number : {1510, 1511, 1512}) {
        Param log = param("P" + std::to_string(number), number);
        log.isArray = 1;
        log.arraySize = 2;
        params.push_back(log);
    }
    return params;
}
// Array elements count singly: the time stamp is 1, and the three log parameters with two elements
// each are 6, together 7.
inline constexpr std::size_t AlarmParameterCount = 7;

// The keys lead from a series name in lower case to a drive section, so "orrin 6000 crane" uses
// o60. Alarm and warning words are defined for o73 alone; the other two sections have just the
// fault log, whose elements 1 to 2 match arraySize 2 in alarmParams().
inline const char* const DriveInfo = R"(<driveinfo>
  <keys>
    <drive series="orrin 7300">o73</drive>
    <drive series="orrin 6000">o60</drive>
    <drive series="orrin 6000 standard">o60</drive>
    <drive series="orrin 6000 crane">o60</drive>
    <drive series="orrin 5000">o50</drive>
  </keys>
  <drive series="o73" timestamp="1600">
    <alarms>
      <alarmword option="" parameternumber="1690">
        <english><alarm bit="5" code="15">Motor too hot</alarm></english>
      </alarmword>
    </alarms>
    <warnings>
      <warningword option="" parameternumber="1692">
        <english><warning bit="2" code="2">Low voltage</warning></english>
      </warningword>
    </warnings>
    <faults faultcode="1510" faultvalue="1511" faulttime="1512" arraybegin="1" arrayend="2"/>
  </drive>
  <drive series="o60" timestamp="1600">
    <faults faultcode="1510" faultvalue="1511" faulttime="1512" arraybegin="1" arrayend="2"/>
  </drive>
  <drive series="o50" timestamp="1600">
    <faults faultcode="1510" faultvalue="1511" faulttime="1512" arraybegin="1" arrayend="2"/>
  </drive>
</driveinfo>)";

inline pe_builder::Bytes driveDll(const Tables& t) {
    using pe_builder::Record;
    pe_builder::DllBuilder b;
    // The address is computed before the call, so an omitted table is still laid out in the
    // library and merely has no name to be found by.
    auto exportIf = [&](const char* name, std::uint32_t address) {
        if (!t.omit.count(name)) b.exportSymbol(name, address);
    };
    Record params;
    Record access;
    // Both records grow by one row per pass, which keeps row i of sFacLcpAccess with row i of
    // sFacParam. A parameter skipped in one of them would shift all the later pairs.
    for (const Param& p : t.params) {
        params.ptr(b.text(p.identifier)).i32(p.number).i32(p.nameIndex).i32(0).i32(p.valueFirst).i32(p.valueCount);
        params.i32(p.textFirst).i32(p.textCount).i32(0).i32(0).i32(p.dataType).i32(p.access).i32(p.isArray);
        // Addresses here are 32 bits wide, so 18 fields of four bytes precede conversion and the
        // double starts at offset 72, a multiple of 8. The 0 in front of it and the one closing
        // the row are part of the layout, which comes to 96 bytes.
        params.i32(p.arraySize).i32(p.flag17Source).ptr(b.text(p.unit)).i32(p.decimals).i32(0).f64(p.conversion);
        params.i32(p.openMax).i32(p.openMin).i32(p.listed).i32(0);
        access.i32(0).i32(p.kind).i32(p.block1).i32(p.lcpAccess).i32(p.block2).i32(p.flag18Source).i32(p.block3);
    }
    exportIf("sFacParam", b.add(params));
    exportIf("sFacLcpAccess", b.add(access));
    // The counts are 16-bit words, so a list may have at most 65535 rows before the cast cuts the
    // number short.
    exportIf("wNoOfFacParam", b.word(static_cast<std::uint16_t>(t.params.size())));

    Record names;
    for (const Language& l : t.languages) {
        Record list;
        for (const auto& [name, description] : l.names) list.ptr(b.text(name)).ptr(b.text(description));
        const std::uint32_t language = b.text(l.name);
        // A language without names gets a null pointer in place of a list. The default Tables
        // value has such a language.
        names.ptr(language).ptr(l.names.empty() ? 0 : b.add(list));
    }
    exportIf("sFacParamName", b.add(names));
    exportIf("wNoOfFacParamName", b.word(static_cast<std::uint16_t>(t.languages.size())));

    Record fields;
    for (const std::string& f : t.fieldNames) fields.i32(0).ptr(b.text(f));
    exportIf("sFacFieldsName", b.add(fields));
    exportIf("wNoOfFacFieldsName", b.word(static_cast<std::uint16_t>(t.fieldNames.size())));

    Record textFields;
    for (const auto& [value, nameBase] : t.textFields) textFields.i32(value).i32(nameBase).i32(0);
    exportIf("sFacTextFields", b.add(textFields));
    exportIf("wNoOfFacTextFields", b.word(static_cast<std::uint16_t>(t.textFields.size())));

    Record appVars;
    for (const auto& [name, value] : t.appVars) appVars.ptr(b.text(name)).i32(value);
    exportIf("sFacAppVar", b.add(appVars));
    exportIf("wNoOfFacAppVar", b.word(static_cast<std::uint16_t>(t.appVars.size())));

    // The export is a table of pointers with one entry, not the text itself.
    exportIf("sFacIdent", b.pointers({b.text(t.identity)}));

    Record groups;
    for (const auto& [number, name] : t.groups) groups.i32(number).i32(0).ptr(b.text(name));
    exportIf("sFacGroups", b.add(groups));
    exportIf("wNoOfFacGroups", b.word(static_cast<std::uint16_t>(t.groups.size())));

    Record values;
    // No count is exported for the values. Their extent follows from valueFirst and valueCount of
    // the parameters, which must stay within this list.
    for (const Value& v : t.values) values.i32(v.typeKey).i32(v.deviceKey).i32(v.variant).i32(v.which).f64(v.value);
    exportIf("sFacValues", b.add(values));

    Record types;
    for (const std::string& name : t.orrinTypes) types.ptr(b.text(name)).i32(0);
    exportIf("sFacOrrinType", b.add(types));
    exportIf("wNoOfFacOrrinType", b.word(static_cast<std::uint16_t>(t.orrinTypes.size())));
    std::vector<std::uint32_t> devices;
    // Device types are bare pointers, whereas a row of the table above is a pointer followed by a
    // number.
    for (const std::string& name : t.deviceTypes) devices.push_back(b.text(name));
    exportIf("sFacDeviceTypes", b.pointers(devices));
    exportIf("wNoOfFacDeviceTypes", b.word(static_cast<std::uint16_t>(t.deviceTypes.size())));
    return b.build();
}

struct Relation {
    std::vector<std::string> series;
    std::vector<std::string> communicationOptions;
    std::vector<std::string> applicationOptions;
    std::set<std::string> omit;
};

// Count and array of each list can be omitted separately. The relation table itself is exported
// with a count of 0, so the relations the tests use come from rel_all.txt.
inline pe_builder::Bytes relationDll(const Relation& r) {
    pe_builder::DllBuilder b;
    auto table = [&](const char* count, const char* array, const std::vector<std::string>& texts) {
        std::vector<std::uint32_t> pointers;
        for (const std::string& t : texts) pointers.push_back(b.text(t));
        if (!r.omit.count(count)) b.exportSymbol(count, b.word(static_cast<std::uint16_t>(texts.size())));
        if (!r.omit.count(array)) b.exportSymbol(array, b.pointers(pointers));
    };
    table("wNoOfSeries", "sFactorySeries", r.series);
    table("wNoOfComOptions", "sFactoryComOption", r.communicationOptions);
    table("wNoOfAppOptions", "sFactoryAppOption", r.applicationOptions);
    if (!r.omit.count("wNoOfRelations")) b.exportSymbol("wNoOfRelations", b.word(0));
    if (!r.omit.count("sRelationTable")) b.exportSymbol("sRelationTable", b.word(0));
    return b.build();
}

// A program folder with an "OrrinDlls" folder, in force for the scope.
class Installation {
public:
    Installation() {
        // m_dir exists before this body runs, and the subfolder is made before the override puts
        // the program folder in force.
        std::filesystem::create_directory(dlls());
        platform::setProgramDirectoryOverride(m_dir.path());
    }
    // Runs before m_dir is destroyed, so the override ends while the folder still exists. It is
    // cleared, not set back to an earlier one, so two installations must not overlap.
    ~Installation() { platform::setProgramDirectoryOverride(std::nullopt); }
    // A copy would clear the override in its own destructor while the original is still in use.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    std::filesystem::path dlls() const { return m_dir.path() / "OrrinDlls"; }

    void write(const std::string& name, const pe_builder::Bytes& bytes) const {
        // Binary mode keeps the bytes as they are where text mode would change line ends. The
        // stream truncates an existing file and closes at the end of the statement, so a test can
        // replace a library and load it on the next line.
        std::ofstream(dlls() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dlls() / name, std::ios::binary) << text;
    }

private:
    testing_support::TempFolder m_dir;
};

}  // namespace orrin_fixture
