/*
 * Checks the reading of drive table libraries against small DLLs that are built from a Tables
 * description, written into a test installation and loaded by name. One test copies a ready-made
 * library from the test data instead. Several tests start from the same two-parameter set, change
 * the part they are about and write it out again under the same file name, so the library has to
 * be loaded after each write. The error tests compare message texts, which begin with the
 * operation name handed in when the tables were opened.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/LocaleOpLogic.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/OrrinDriveTables.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"

namespace fs = std::filesystem;
using orrin_fixture::Installation;
using orrin_fixture::Param;
using orrin_fixture::Tables;

namespace {

// Handed to forParameters as the operation name; it comes back in front of the \" -- \" of its
// error messages.
const std::string LoadDll = "COrrinDialogPersona::loadDll";

// Two parameters, two languages, two choices of the second parameter.
Tables twoParameters() {
    // The name indexes run against the order of the parameters: the first one takes name 1, the
    // second name 0. A reader that used the parameter's own position would return the wrong text.
    Tables t;
    Param a;
    a.identifier = "B_MAX_REFERENCE";
    a.number = 205;
    a.nameIndex = 1;
    a.valueFirst = 0;
    a.valueCount = 3;
    a.dataType = 4;
    a.access = 0;
    a.isArray = 1;
    a.arraySize = 3;
    a.flag17Source = 1;
    a.unit = "Hz";
    a.decimals = 2;
    a.conversion = 100.0;
    a.openMax = 1;
    a.openMin = 1;
    a.listed = 1;
    // From here to block3 the values belong to the record that lcpAccess(0) returns. They all
    // differ, so two swapped fields show up in the comparison.
    a.kind = 2;
    a.block1 = 4;
    a.lcpAccess = 13;
    a.block2 = 5;
    a.flag18Source = 6;
    a.block3 = 7;
    Param b;
    b.identifier = "B_LANGUAGE";
    b.number = 1;
    b.nameIndex = 0;
    // The choices are records 1 and 2 of textFields; record 0 lies before the list.
    b.textFirst = 1;
    b.textCount = 2;
    t.params = {a, b};
    // A language's index is its position here, english 0 and Deutsch 1. The literal with \\xF6 is
    // split because a hex escape would otherwise take the following c as one more digit.
    t.languages = {{"english", {{"Language", "Display language"}, {"Max. reference", "Highest"}}},
                   {"Deutsch", {{"Sprache", "Anzeigesprache"}, {"Max. Sollwert", "H\xF6" "chster"}}}};
    // The first number is the value of a choice, the second one of the list's first record is the
    // base into fieldNames. The 99 in record 0 would turn up as a choice value if textFirst were
    // ignored.
    t.textFields = {{99, 0}, {0, 0}, {1, 0}};
    // The texts of one choice lie side by side, one for each language. With base 0 and two
    // languages, the second choice in Deutsch is entry 0 + 1 * 2 + 1 = 3.
    t.fieldNames = {"English", "Englisch", "German", "Deutsch"};
    return t;
}

// Gives an empty string when nothing is thrown, so a missing exception fails the comparison with
// an expected message. The type of the exception is lost here; tests that depend on it use
// EXPECT_THROW.
std::string errorOf(auto&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// B_MAX_REFERENCE as both libraries describe it, but for where its name and
// values lie and the source of its flag 17.
OrrinFacParam maxReference(std::int32_t nameIndex, std::int32_t valueFirst, std::int32_t valueCount,
                           std::int32_t flag17Source) {
    // Designated initializers must follow the order in which the members are declared, so a change
    // of that order has to be repeated here.
    return {.identifier = "B_MAX_REFERENCE",
            .number = 205,
            .nameIndex = nameIndex,
            .valueFirst = valueFirst,
            .valueCount = valueCount,
            .textFirst = 0,
            .textCount = 0,
            .dataType = 4,
            .access = 0,
            .isArray = 1,
            .arraySize = 3,
            .flag17Source = flag17Source,
            .unit = "Hz",
            .decimals = 2,
            .conversion = 100.0,
            .openMax = 1,
            .openMin = 1,
            .listed = 1};
}

// Every field of a parameter record, each one's difference said.
void expectFields(const OrrinFacParam& p, const OrrinFacParam& expected) {
    // The comparison is written out by hand: a member added to OrrinFacParam goes unchecked until
    // it gets a line here.
    EXPECT_EQ(p.identifier, expected.identifier);
    EXPECT_EQ(p.number, expected.number);
    EXPECT_EQ(p.nameIndex, expected.nameIndex);
    EXPECT_EQ(p.valueFirst, expected.valueFirst);
    EXPECT_EQ(p.valueCount, expected.valueCount);
    EXPECT_EQ(p.textFirst, expected.textFirst);
    EXPECT_EQ(p.textCount, expected.textCount);
    EXPECT_EQ(p.dataType, expected.dataType);
    EXPECT_EQ(p.access, expected.access);
    EXPECT_EQ(p.isArray, expected.isArray);
    EXPECT_EQ(p.arraySize, expected.arraySize);
    EXPECT_EQ(p.flag17Source, expected.flag17Source);
    EXPECT_EQ(p.unit, expected.unit);
    EXPECT_EQ(p.decimals, expected.decimals);
    EXPECT_EQ(p.conversion, expected.conversion);
    EXPECT_EQ(p.openMax, expected.openMax);
    EXPECT_EQ(p.openMin, expected.openMin);
    EXPECT_EQ(p.listed, expected.listed);
}

const std::locale& english() { return CLocaleOpLogic::mapStringToLocale("English"); }
const std::locale& german() { return CLocaleOpLogic::mapStringToLocale("Deutsch"); }

}  // namespace

TEST(OrrinDriveTables, ReadsEveryFieldOfABuiltLibrary) {
    Installation install;
    install.write("a0310aa.DLL", orrin_fixture::driveDll(twoParameters()));
    const OrrinModule module = loadOrrinDll("A0310AA");  // no extension: the .dll file, any case
    ASSERT_TRUE(module);
    const auto t = COrrinDriveTables::forParameters(module, LoadDll);
    ASSERT_EQ(t.parameterCount(), 2u);
    const OrrinFacParam p = t.parameter(0);
    // Name 1, three value records from record 0 on and a flag source of 1, as twoParameters sets
    // them for its first parameter.
    expectFields(p, maxReference(1, 0, 3, 1));
    const OrrinFacLcpAccess a = t.lcpAccess(0);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.block1, 4);
    EXPECT_EQ(a.lcpAccess, 13);
    EXPECT_EQ(a.block2, 5);
    EXPECT_EQ(a.flag18Source, 6);
    EXPECT_EQ(a.block3, 7);
    // twoParameters sets neither the identity nor the application variables; both come from the
    // defaults of Tables.
    EXPECT_EQ(t.identity(), "Orrin 7300");
    const auto vars = t.applicationVariables();
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[1].name, "APP_IMAX_SETUP_NO");
    EXPECT_EQ(vars[1].value, 4);

    // Language names compare without regard to case; texts become UTF-8.
    ASSERT_EQ(t.languageCount(), 2u);
    EXPECT_EQ(t.selectLanguage(english()), 0u);
    EXPECT_EQ(t.selectLanguage(german()), 1u);
    EXPECT_EQ(t.parameterText(p, 1).name, "Max. Sollwert");
    EXPECT_EQ(t.parameterText(p, 1).description, "H\xC3\xB6" "chster");
    const auto choices = t.choices(t.parameter(1), 1);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].value, 0);
    EXPECT_EQ(choices[0].text, "Englisch");  // choice 0, language 1: entry 0 * 2 + 1
    EXPECT_EQ(choices[1].value, 1);
    EXPECT_EQ(choices[1].text, "Deutsch");  // entry 1 * 2 + 1
}

TEST(OrrinDriveTables, ReadsEveryFieldOfTheLinkedLibrary) {
    Installation install;
    // The copy goes into the installation's library folder because loadOrrinDll is given a bare
    // file name.
    fs::copy_file(fs::path(KV_PLATFORM_TEST_DATA_DIR) / "linked" / "drive-tables.dll", install.dlls() / "A0310AA.dll");
    const OrrinModule module = loadOrrinDll("A0310AA.dll");
    ASSERT_TRUE(module);
    const auto t = COrrinDriveTables::forParameters(module, LoadDll);
    ASSERT_EQ(t.parameterCount(), 3u);
    const OrrinFacParam p = t.parameter(2);
    // The parameter is the third one in this library, with name 2, four value records from record
    // 6 on and a flag source of 0; all other fields agree with the built library.
    expectFields(p, maxReference(2, 6, 4, 0));
    EXPECT_EQ(t.lcpAccess(1).kind, 2);
    EXPECT_EQ(t.lcpAccess(1).lcpAccess, 12);
    EXPECT_EQ(t.lcpAccess(1).flag18Source, 1);
    EXPECT_EQ(t.identity(), "Orrin 7300");
    EXPECT_EQ(t.selectLanguage(german()), 1u);
    // The literal is split before chster for the sake of the hex escape; after \\x9F the full stop
    // is no hex digit and needs no split.
    EXPECT_EQ(t.parameterText(p, 1).description, "H\xC3\xB6" "chster Sollwert \xC3\x9F.");
    const auto choices = t.choices(t.parameter(1), 1);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].text, "Deutsch");
    // Both value reads use the same four records and differ only in drive type and voltage, so a
    // default of 60 here against 50 below shows that these two decide which record counts.
    const OrrinFactoryValues v = getOrrinParameterValues(module, "7302", "380-480V", p.valueFirst, p.valueCount);
    EXPECT_EQ(v.defaultValue, 60.0);
    EXPECT_EQ(v.minimum, 0.0);
    EXPECT_EQ(v.maximum, 1000.0);
    EXPECT_EQ(getOrrinParameterValues(module, "ANY", "", p.valueFirst, p.valueCount).defaultValue, 50.0);
}

TEST(OrrinDriveTables, TheGermanTextOfTheSecondChoiceOfThreeLanguages) {
    Tables t = twoParameters();
    t.languages = {{"English", {{"a", ""}}}, {"Deutsch", {{"b", ""}}}, {"Francais", {{"c", ""}}}};
    // The language parameter moves to position 0 but keeps textFirst 1 and textCount 2, so its
    // choices are still records 1 and 2.
    t.params = {t.params[1]};
    t.textFields = {{5, 5}, {0, 2}, {1, 99}};  // the list starts at 1; its first record gives nameBase
    // x and y fill entries 0 and 1 below the base of 2. Choice 0 in German is thus entry 2 + 0 * 3
    // + 1 = 3. The 99 of the second record is no base: it would point far past these eight names.
    t.fieldNames = {"x", "y", "A-en", "A-de", "A-fr", "B-en", "B-de", "B-fr"};
    Installation install;
    install.write("d.dll", orrin_fixture::driveDll(t));
    const auto tables = COrrinDriveTables::forParameters(loadOrrinDll("d"), LoadDll);
    const auto choices = tables.choices(tables.parameter(0), tables.selectLanguage(german()));
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].text, "B-de");  // entry 2 + 1 * 3 + 1
    EXPECT_EQ(choices[0].text, "A-de");
}

TEST(OrrinDriveTables, LanguagesThatDoNotMatch) {
    Tables t = twoParameters();
    // The library may name a language in English or in the language itself: german is found for
    // the locale of Deutsch.
    t.languages = {{"ENGLISH", {{"a", ""}}}, {"german", {{"b", ""}}}};
    Installation install;
    install.write("d.dll", orrin_fixture::driveDll(t));
    const auto tables = COrrinDriveTables::forParameters(loadOrrinDll("d"), LoadDll);
    EXPECT_EQ(tables.selectLanguage(english()), 0u);
    EXPECT_EQ(tables.selectLanguage(german()), 1u);
    // The locale mapping knows Dansk, but the library has no such language, so the message names
    // the one asked for.
    EXPECT_EQ(errorOf([&] { tables.selectLanguage(CLocaleOpLogic::mapStringToLocale("Dansk")); }),
              "COrrinDialogPersona::loadDll -- no language of the drive tables matches Dansk");
    // English is present, but behind a name the locale mapping does not know. The search stops at
    // that name with std::range_error before it gets to the match.
    t.languages = {{"Klingon", {{"a", ""}}}, {"English", {{"b", ""}}}};
    install.write("d.dll", orrin_fixture::driveDll(t));
    const auto unknown = COrrinDriveTables::forParameters(loadOrrinDll("d"), LoadDll);
    EXPECT_THROW(unknown.selectLanguage(english()), std::range_error);
}

TEST(OrrinDriveTables, MissingExportsNameTheirTable) {
    // The texts are compared in full, upper and lower case included, so a change of wording in the
    // reader must be made here as well.
    const std::pair<const char*, const char*> parameterExports[] = {
        {"sFacParam", "Error retrieving parameter array."},
        {"sFacLcpAccess", "error retrieving LCP access"},
        {"wNoOfFacParam", "Error retrieving size of parameter array."},
        {"sFacFieldsName", "Error retrieving field name array."},
        {"wNoOfFacFieldsName", "Error retrieving size of parameter array."},
        {"sFacParamName", "Error retrieving factory parameter name array."},
        {"wNoOfFacParamName", "Error retrieving size of factory parameter name array."},
        {"sFacAppVar", "Error retrieving application variable array."},
        {"wNoOfFacAppVar", "Error retrieving number of application variables."},
        {"sFacIdent", "Error retrieving identity."},
        {"sFacTextFields", "Error retrieving text fields array."},
        {"wNoOfFacTextFields", "Error retrieving size of text fields."},
    };
    Installation install;
    for (const auto& [symbol, message] : parameterExports) {
        // A fresh set for each symbol, so that no omission is carried over from the round before.
        Tables t = twoParameters();
        t.omit = {symbol, "sFacGroups"};  // the first missing in resolution order counts
        install.write("d.dll", orrin_fixture::driveDll(t));
        EXPECT_EQ(errorOf([&] { COrrinDriveTables::forParameters(loadOrrinDll("d"), LoadDll); }),
                  LoadDll + " -- " + message);
    }
    Tables t = twoParameters();
    t.omit = {"sFacGroups"};
    install.write("d.dll", orrin_fixture::driveDll(t));
    const std::string groups = "COrrinDialogPersona::loadParameterGroups";
    EXPECT_EQ(errorOf([&] { COrrinDriveTables::forGroups(loadOrrinDll("d"), groups); }),
              groups + " -- Error retrieving Group Names.");
    // One library serves two checks: the groups view reports its own missing count, and the
    // description view, opened further down from the same file, reports the missing size of the
    // name list.
    t.omit = {"wNoOfFacGroups", "wNoOfFacParamName"};
    install.write("d.dll", orrin_fixture::driveDll(t));
    EXPECT_EQ(errorOf([&] { COrrinDriveTables::forGroups(loadOrrinDll("d"), groups); }),
              groups + " -- Error retrieving number of Group Names.");
    const std::string description = "COrrinDialogPersona::getDescription";
    EXPECT_EQ(errorOf([&] { COrrinDriveTables::forDescription(loadOrrinDll("d"), description); }),
              description + " -- Error retrieving size of factory parameter name array.");
    // A null module is refused before any export is looked up, with a different wording for
    // parameters and for groups.
    EXPECT_EQ(errorOf([&] { COrrinDriveTables::forParameters(nullptr, LoadDll); }),
              LoadDll + " -- Null DLL Handle passed.");
    EXPECT_EQ(errorOf([&] { COrrinDriveTables::forGroups(nullptr, groups); }),
              groups + " -- Invalid Instance handle passed.");
}

TEST(OrrinDriveTables, LoadsTheSetOrNothing) {
    Installation install;
    // The libraries differ in their identity alone, which tells later which one stands at which
    // place of the set.
    auto dll = [](const std::string& identity) {
        Tables t;
        t.identity = identity;
        return orrin_fixture::driveDll(t);
    };
    install.write("D0400AA.dll", dll("drive"));
    install.write("D0100AC.dll", dll("application"));
    install.write("D0400BA.dll", dll("communication"));
    // The file exists and begins with the letters of a DOS header, but the rest is no library, so
    // loading it fails in another way than a missing file.
    install.write("D0500BA.dll", std::string("MZ no library"));
    auto identities = [](const std::vector<OrrinModule>& set) {
        std::vector<std::string> out;
        for (const OrrinModule& m : set) out.push_back(COrrinDriveTables::forParameters(m, LoadDll).identity());
        return out;
    };
    // The set comes back in the order drive, application, communication, whatever the order in
    // which the files were written.
    OrrinDllSetNames names{"D0400AA", "D0100AC", "D0400BA", true, true};
    EXPECT_EQ(identities(loadOrrinDllSet(names)), (std::vector<std::string>{"drive", "application", "communication"}));
    // A cleared flag leaves that library out even though its name is still set; the others move
    // up.
    names.hasApplicationOptionDll = false;
    EXPECT_EQ(identities(loadOrrinDllSet(names)), (std::vector<std::string>{"drive", "communication"}));
    names.communicationOptionDll = "D0999BA";  // missing: the others are released, nothing is loaded
    EXPECT_TRUE(loadOrrinDllSet(names).empty());
    names.communicationOptionDll = "D0500BA";  // no library
    EXPECT_TRUE(loadOrrinDllSet(names).empty());
    // Both option libraries exist and are asked for, but without a drive library the set stays
    // empty.
    EXPECT_TRUE(loadOrrinDllSet({"", "D0100AC", "D0400BA", true, true}).empty());
    EXPECT_TRUE(loadOrrinDllSet({"D0999AA", "", "", false, false}).empty());
    // D0400AA.dll loads by its bare name above; the same file name behind a path gives no module.
    EXPECT_FALSE(loadOrrinDll("../OrrinDlls/D0400AA.dll"));
}

TEST(OrrinDriveTables, FactoryValuesByRank) {
    using orrin_fixture::Value;
    Tables t;
    // The first two numbers of a value record are positions in these two lists. Position 0, ANY,
    // fits whatever type or voltage is asked for.
    t.orrinTypes = {"ANY", "7302", "7305"};
    t.deviceTypes = {"ANY", "200-240V", "380-480V"};
    // A record holds type, voltage, variant, kind (0 default, 1 minimum, 2 maximum) and value. For
    // 7302 at 380-480V, type 1 and voltage 2, the default could be 1, 2 or 3 from records 0 to 2:
    // the two made for the type outrank record 0, and the first of them gives 2.
    t.values = {
        // parameter 1, records 0..5: type-specific beats type 0, equal rank keeps the first
        {0, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 3}, {0, 0, 0, 1, 4}, {0, 2, 1, 1, 5}, {0, 0, 0, 2, 6},
        // parameter 2, records 6..8: only variant 2 for the maximum
        {0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 2, 2, 9},
        // parameter 3, records 9..11: a record of another type and another voltage never matches
        {2, 0, 0, 0, 7}, {0, 1, 0, 1, 8}, {0, 0, 0, 2, 9},
    };
    Installation install;
    install.write("d.dll", orrin_fixture::driveDll(t));
    const OrrinModule m = loadOrrinDll("d");
    const OrrinFactoryValues v = getOrrinParameterValues(m, "7302", "380-480V", 0, 6);
    EXPECT_EQ(v.defaultValue, 2);
    EXPECT_EQ(v.minimum, 5);  // device key and variant: rank 3
    EXPECT_EQ(v.maximum, 6);
    // A voltage missing from the list is no error, unlike a drive type. Record 4 asks for voltage
    // 2 and drops out, which leaves the 4 of record 3.
    EXPECT_EQ(getOrrinParameterValues(m, "7302", "690V", 0, 6).minimum, 4);  // unknown voltage: device key 0 only
    COrrinDialogPersonaDescriptor drive;
    // The overload for a descriptor takes type and voltage from it and must find the same minimum.
    drive.setDriveType("7302");
    drive.setVoltage("380-480V");
    EXPECT_EQ(getOrrinParameterValues(m, drive, 0, 6).minimum, 5);
    const std::string notAll = "Couldnot find all the values for this combination in the database.";
    // Default, minimum and maximum must all be found, otherwise the read throws and returns no
    // partial result.
    EXPECT_EQ(errorOf([&] { getOrrinParameterValues(m, "7302", "380-480V", 6, 3); }), notAll);
    // Of these three records the default belongs to 7305 and the minimum to 200-240V, so just the
    // maximum fits.
    EXPECT_EQ(errorOf([&] { getOrrinParameterValues(m, "7302", "380-480V", 9, 3); }), notAll);
    EXPECT_EQ(errorOf([&] { getOrrinParameterValues(m, "9999", "380-480V", 0, 6); }),
              "Couldnot find the values for this drive type in the database.");

    const std::string op = "COrrinDialogPersona::getParameterValues -- ";
    const std::pair<const char*, const char*> exports[] = {
        {"sFacValues", "Error retrieving faculty values array."},
        {"sFacOrrinType", "Error retrieving Orrin Types."},
        {"wNoOfFacOrrinType", "Error retrieving number of Orrin Types."},
        {"sFacDeviceTypes", "Error retrieving Device Types."},
        {"wNoOfFacDeviceTypes", "Error retrieving number of Device Types."},
    };
    for (const auto& [symbol, message] : exports) {
        Tables missing = t;
        // wNoOfFacDeviceTypes is left out in each round. The other four messages therefore also
        // show that those symbols are resolved before it.
        missing.omit = {symbol, "wNoOfFacDeviceTypes"};
        install.write("d.dll", orrin_fixture::driveDll(missing));
        EXPECT_EQ(errorOf([&] { getOrrinParameterValues(loadOrrinDll("d"), "7302", "", 0, 6); }), op + message);
    }
    EXPECT_EQ(errorOf([&] { getOrrinParameterValues(nullptr, "7302", "", 0, 6); }),
              op + "Invalid Instance handle passed.");
}

TEST(OrrinDriveTables, InconsistentTablesFailCleanly) {
    using orrin_fixture::Value;
    const std::string inconsistent = LoadDll + " -- inconsistent drive tables: ";
    // spoil changes the tables before the library is built, read then asks for the damaged part.
    // Both are plain function pointers, so the lambdas used for them cannot capture anything.
    struct Case {
        const char* what;
        void (*spoil)(Tables&);
        std::string (*read)(const COrrinDriveTables&, const OrrinModule&);
    };
    auto text = [](const COrrinDriveTables& t, const OrrinModule&) { return t.parameterText(t.parameter(0), 0).name; };
    // If choices returned fewer than two entries, at(1) would throw with a text of its own, which
    // the search for the expected words below rejects.
    auto choice = [](const COrrinDriveTables& t, const OrrinModule&) {
        return t.choices(t.parameter(1), 1).at(1).text;
    };
    // Three of the cases spoil nothing and ask for records outside intact tables: parameter 2 of
    // two, a million value records from record 100 on, and value records from -1 on.
    const Case cases[] = {
        {"name index beyond the list", [](Tables& t) { t.params[0].nameIndex = 100000; }, text},
        {"negative name index", [](Tables& t) { t.params[0].nameIndex = -1; }, text},
        {"choices beyond the table", [](Tables& t) { t.params[1].textFirst = 100000; }, choice},
        {"negative choice index", [](Tables& t) { t.params[1].textFirst = -5; }, choice},
        {"choice text beyond the table", [](Tables& t) { t.textFields[1].second = 1 << 30; }, choice},
        {"negative choice count", [](Tables& t) { t.params[1].textCount = -1; }, choice},
        {"array size", [](Tables& t) { t.params[0].arraySize = -3; }, text},
        {"no name list", [](Tables& t) { t.languages[0].names.clear(); }, text},
        {"parameter count beyond the table",
         [](Tables&) {}, [](const COrrinDriveTables& t, const OrrinModule&) { return t.parameter(2).identifier; }},
        {"value records beyond the table", [](Tables&) {},
         [](const COrrinDriveTables&, const OrrinModule& m) {
             return std::to_string(getOrrinParameterValues(m, "ANY", "", 100, 1000000).defaultValue);
         }},
        {"value records before the table", [](Tables&) {},
         [](const COrrinDriveTables&, const OrrinModule& m) {
             return std::to_string(getOrrinParameterValues(m, "ANY", "", -1, 3).defaultValue);
         }},
        {"value kind", [](Tables& t) { t.values = {{0, 0, 0, 7, 1.0}}; },
         [](const COrrinDriveTables&, const OrrinModule& m) {
             // The single record has kind 7, while a value record can be of kind 0, 1 or 2.
             return std::to_string(getOrrinParameterValues(m, "ANY", "", 0, 1).defaultValue);
         }},
    };
    Installation install;
    for (const Case& c : cases) {
        Tables t = twoParameters();
        c.spoil(t);
        install.write("d.dll", orrin_fixture::driveDll(t));
        const OrrinModule m = loadOrrinDll("d");
        // Opening stands outside errorOf, so a spoiled library must still open; the damage may
        // come to light only when the entry itself is read.
        const auto tables = COrrinDriveTables::forParameters(m, LoadDll);
        const std::string error = errorOf([&] { c.read(tables, m); });
        // Only the common middle part is searched for, because the text before it names the
        // operation and the text after it the table.
        EXPECT_NE(error.find(" -- inconsistent drive tables: "), std::string::npos) << c.what << ": " << error;
    }

    // A text pointer out of the sections: the parameter's identifier.
    pe_builder::DllBuilder b;
    // The record begins with the identifier pointer, here an address that lies in none of the
    // library's sections.
    b.exportSymbol("sFacParam", b.add(pe_builder::Record().ptr(0x7FFF0000).i32(1)));
    b.exportSymbol("wNoOfFacParam", b.word(1));
    // These exports must exist, or forParameters would stop at the first missing one and the bad
    // pointer would not be reached. Each is just a word of 0.
    for (const char* s : {"sFacLcpAccess", "sFacFieldsName", "wNoOfFacFieldsName", "sFacParamName",
                          "wNoOfFacParamName", "sFacAppVar", "wNoOfFacAppVar", "sFacIdent", "sFacTextFields",
                          "wNoOfFacTextFields"}) {
        b.exportSymbol(s, b.word(0));
    }
    install.write("d.dll", b.build());
    const auto tables = COrrinDriveTables::forParameters(loadOrrinDll("d"), LoadDll);
    // rfind with position 0 can match at the start of the string alone, so this tests how the
    // message begins and leaves its ending open.
    EXPECT_EQ(errorOf([&] { tables.parameter(0); }).rfind(inconsistent + "sFacParam: ", 0), 0u);
    // sFacIdent is one of the exports holding 0, so the identity has no text to point to; the
    // message names that table.
    EXPECT_EQ(errorOf([&] { tables.identity(); }).rfind(inconsistent + "sFacIdent: ", 0), 0u);
}
