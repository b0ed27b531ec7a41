/*
 * Turns the table libraries of one legacy drive into parameters, parameter groups and proxies that
 * the rest of the program can use. The constructor asks the database handler which libraries fit
 * the descriptor, then loads them: special defaults are noted first, each library adds its
 * parameters, proxies and groups, and adjustments for the application option and the alarm
 * definitions follow. Descriptions and parameter lists in another language are read later by
 * loading the same libraries again. Both paths build parameters through makeParameter, which
 * depends on the setup range and special defaults that the first load stored in members.
 */
#include "projshell/Persona/OrrinDialogPersona.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/LocaleOpLogic.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "platform/CaseFold.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDriveTables.h"

namespace {

const char* const LoadDll = "COrrinDialogPersona::loadDll";
const char* const LoadGroups = "COrrinDialogPersona::loadParameterGroups";
const char* const Description = "COrrinDialogPersona::getDescription";
const char* const LanguageParameters = "COrrinDialogPersona::getLanguageParameters";
// The first setup of a parameter that nothing else gives one.
constexpr int DefaultFirstSetup = 1;

// Factory values come as doubles; numbers beyond the target range saturate
// instead of being undefined.
int truncatedInt(double number) {
    // NaN has to be caught first, because it passes through trunc and clamp unchanged and
    // converting it to an integer is undefined. Otherwise -3.9 gives -3, and 1e12 gives
    // 2147483647.
    if (std::isnan(number)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::trunc(number), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Negative numbers go through the signed conversion, so -1 becomes 4294967295, while 5e9 saturates
// at that same value.
std::uint32_t truncatedUnsigned(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    const double t = std::trunc(number);
    if (t < 0) {
        // As the 32-bit pattern of the signed number, the way signed factory
        // values of unsigned kinds have always been stored.
        return static_cast<std::uint32_t>(truncatedInt(t));
    }
    return static_cast<std::uint32_t>(std::min(t, 4294967295.0));
}

// The language of the program for the tables; English when the user's
// language has no locale.
const std::locale& programLanguage() {
    // Only std::range_error leads to the fallback; any other exception from the mapping reaches
    // the caller.
    try {
        return CLocaleOpLogic::mapStringToLocale(GetApplicationLanguageName());
    } catch (const std::range_error&) {
        return CLocaleOpLogic::mapStringToLocale("English");
    }
}

void logInfo(const std::string& text) { KV_LOG(KV::Log::INF) << text; }

bool isNoneOrEmpty(const std::string& option) { return option.empty() || platform::equalsIgnoringCase(option, "none"); }

// Changes only the letters a to z, so the result doesn't depend on the current locale.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Identifiers marked special for every series; fillSpecialDefaults adds more depending on the
// series.
const char* const AlwaysSpecial[] = {
    "B_START_VOLT_MULT_MOTOR", "B_RS",        "B_XS",        "B_U_F_RATIO", "B_CURRENT_LIMIT_MOTOR_MODE",
    "B_BRAKE_RES_KW",          "B_U1_VOLTAGE", "B_F1_FREQ",  "B_U2_VOLTAGE", "B_F2_FREQ",
    "B_U3_VOLTAGE",            "B_F3_FREQ",   "B_U4_VOLTAGE", "B_F4_FREQ",   "B_U5_VOLTAGE",
    "B_F5_FREQ",               "B_CARRIER_FREQ", "B_XSIGMA",
};
// Marked in addition when the series is the crane one.
const char* const CraneSpecial[] = {
    "B_FIELD_WEAK", "B_SPEED_N2", "B_POWER_N2", "B_SPEED_N3", "B_POWER_N3", "B_SPEED_N4", "B_POWER_N4",
    "B_SPEED_N5",   "B_POWER_N5", "B_SPEED_N6", "B_POWER_N6", "B_SPEED_N7", "B_POWER_N7",
};

}  // namespace

// The order matters. Version texts of absent options are cleared before the descriptor is matched,
// so they take no part in choosing libraries. The library names must be stored before
// getParameters, which loads from them at once; a failure there therefore leaves the constructor
// as an exception.
COrrinDialogPersona::COrrinDialogPersona(std::size_t id, const COrrinDialogPersonaDescriptor& descriptor)
    : IPersona(id), m_descriptor(descriptor) {
    // Initialisation can return without succeeding when the voltage selection file is absent, in
    // which case the next persona tries again.
    if (!OrrinDatabaseHandler::isInitialised()) {
        OrrinDatabaseHandler::init();
    }
    if (isNoneOrEmpty(m_descriptor.getApplicationOption())) {
        m_descriptor.setApplicationOptionVersion("");
    }
    if (isNoneOrEmpty(m_descriptor.getCommunicationOption())) {
        m_descriptor.setCommunicationOptionVersion("");
    }
    const OrrinDllNames names = OrrinDatabaseHandler::getDllNames(m_descriptor);
    m_driveDll = names.driveDll;
    m_communicationOptionDll = names.communicationOptionDll;
    m_applicationOptionDll = names.applicationOptionDll;
    // The version found with a library replaces the one in the descriptor; without a library the
    // descriptor's own text stands. This has to happen before loading, because factory values are
    // looked up with the descriptor.
    if (!m_communicationOptionDll.empty()) {
        m_hasCommunicationOptionDll = true;
        m_descriptor.setCommunicationOptionVersion(names.communicationOptionVersion);
    }
    if (!m_applicationOptionDll.empty()) {
        m_hasApplicationOptionDll = true;
        m_descriptor.setApplicationOptionVersion(names.applicationOptionVersion);
    }
    getParameters();
}

// The parameters were created with a pointer to this persona, so they are released here, while its
// members still exist, and ahead of the groups.
COrrinDialogPersona::~COrrinDialogPersona() {
    releaseInOrder(m_parameters);
    m_rootGroups.clear();
    m_specialDefaults.clear();
}

// The factory takes the descriptor by reference cast, so a descriptor of another type raises
// std::bad_cast instead of giving a null persona.
void COrrinDialogPersona::registerKind() {
    IPersona::registerKind(3, [](std::size_t id, const IPersonaDescriptor& descriptor) -> PersonaPtr {
        return std::make_shared<COrrinDialogPersona>(id,
                                                     dynamic_cast<const COrrinDialogPersonaDescriptor&>(descriptor));
    });
}

// Being a set, the result has one entry when both options have the same text, for example when
// both are "none".
std::set<std::string> COrrinDialogPersona::getOptions() const {
    return {m_descriptor.getApplicationOption(), m_descriptor.getCommunicationOption()};
}

// An identifier that was never entered counts as not special.
bool COrrinDialogPersona::isSpecialDefault(const std::string& identifier) const {
    const auto found = m_specialDefaults.find(identifier);
    return found != m_specialDefaults.end() && found->second;
}

// Loads on first use. The flag is set only from a successful loadParameters, so a drive without
// libraries is tried again on the next call. The adjustment runs before the alarm definitions,
// which therefore work on the adjusted parameters.
std::vector<std::shared_ptr<CParameter>>& COrrinDialogPersona::getParameters() {
    if (!m_parametersLoaded) {
        m_parametersLoaded = loadParameters();
        runAdjustment(m_parameters, false);
        if (!createAlarmDefinitions(*this)) {
            throw std::runtime_error("Failed to load alarm parameters");
        }
    }
    return m_parameters;
}

// Picks at most one adjustment, in the order cascade controller, Motiq, Wobbler. Loading passes
// false, so the name may be part of a longer option text: "Motiq 2" matches there, but not in the
// exact mode used for language lists. Letter case is ignored in both modes.
void COrrinDialogPersona::runAdjustment(std::vector<std::shared_ptr<CParameter>>& parameters, bool exactNames) {
    const std::string option = m_descriptor.getApplicationOption();
    if (exactNames) {
        if (platform::equalsIgnoringCase(option, "CASCADE CONTROLLER")) {
            adjustCascadeController(*this, parameters);
        } else if (platform::equalsIgnoringCase(option, "Motiq")) {
            adjustMotiq(*this, parameters);
        } else if (platform::equalsIgnoringCase(option, "Wobbler")) {
            adjustWobbler(*this, parameters);
        }
        return;
    }
    const std::string name = upper(option);
    if (name.find("CASCADE CONTROLLER") != std::string::npos) {
        adjustCascadeController(*this, parameters);
    } else if (name.find("MOTIQ") != std::string::npos) {
        adjustMotiq(*this, parameters);
    } else if (name.find("WOBBLER") != std::string::npos) {
        adjustWobbler(*this, parameters);
    }
}

// Loads the libraries afresh on each call, so a caller must hold the returned vector for as long
// as it reads tables from the modules.
std::vector<OrrinModule> COrrinDialogPersona::loadDllSet() const {
    OrrinDllSetNames names;
    names.driveDll = m_driveDll;
    names.applicationOptionDll = m_applicationOptionDll;
    names.communicationOptionDll = m_communicationOptionDll;
    names.hasApplicationOptionDll = m_hasApplicationOptionDll;
    names.hasCommunicationOptionDll = m_hasCommunicationOptionDll;
    return loadOrrinDllSet(names);
}

// Special defaults come first because makeParameter reads them while the libraries load. The extra
// group comes last because it needs the final parameter list, the proxies and the root group.
bool COrrinDialogPersona::loadParameters() {
    if (m_driveDll.empty()) {
        return false;
    }
    // The modules are released when the set goes, on every path.
    const std::vector<OrrinModule> set = loadDllSet();
    if (set.empty()) {
        return false;
    }
    fillSpecialDefaults();
    for (const OrrinModule& module : set) {
        loadDll(module);
    }
    addCraneGroup();
    return true;
}

// Entries are only ever set to true. A crane drive, for instance, gets the common list, the two
// entries for drives other than Flux and the crane list, but not the five resistance and reactance
// entries starting with B_STATOR_RES.
void COrrinDialogPersona::fillSpecialDefaults() {
    for (const char* identifier : AlwaysSpecial) {
        m_specialDefaults[identifier] = true;
    }
    const std::string& series = getSeries();
    if (!platform::equalsIgnoringCase(series, "Orrin 6000 Flux")) {
        m_specialDefaults["B_WARNING_CURRENT_HIGH"] = true;
        m_specialDefaults["B_START_VOLTAGE"] = true;
    } else {
        m_specialDefaults["B_KCPN"] = true;
    }
    if (!platform::equalsIgnoringCase(series, "Orrin 6000 Crane")) {
        for (const char* identifier : {"B_STATOR_RES", "B_RR", "B_X1", "B_X2", "B_XH"}) {
            m_specialDefaults[identifier] = true;
        }
    } else {
        logInfo("Special default parameter values added");
        for (const char* identifier : CraneSpecial) {
            m_specialDefaults[identifier] = true;
        }
    }
}

// Applies to every series whose name starts with "Orrin 6000", not just the crane one, when the
// leading whole number of the version is 20 to 22. A version such as "21.5" counts as 21, and a
// text without a leading number counts as 0 and is left alone.
void COrrinDialogPersona::addCraneGroup() {
    const std::string& series = getSeries();
    const int version = std::atoi(getVersion().c_str());
    if (series.rfind("Orrin 6000", 0) != 0 || version < 20 || version > 22 || m_parameters.empty() ||
        m_rootGroups.empty()) {
        return;
    }
    const CParameterID& last = m_parameters.back()->getID();
    const std::string text = last.toString();
    // The group is read from the front of the ID text of the last parameter: one digit below 1000,
    // otherwise two. Text starting with 512 gives group 5, and text starting with 1502 gives group
    // 15.
    const std::size_t digits = last.getNumber() < 1000 ? 1 : 2;
    const int group = std::atoi(text.substr(0, std::min(digits, text.size())).c_str());
    const auto& root = m_rootGroups.front();
    // A group that the library tables already supplied is kept, so none is added twice.
    if (root->findSubGroupById(group)) {
        return;
    }
    std::vector<CParameterProxy> members;
    for (const CParameterProxy& proxy : m_proxies) {
        if (proxy.getGroupID() == group) {
            members.push_back(proxy);
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "Group %d", group);
    root->setSubGroup(std::make_shared<device::ParameterGroup>(name, false, group, members, false, false, false));
}

// Runs once per library and appends to what earlier ones left. The setup range and the two
// remembered parameter numbers are members, so a library that doesn't define them goes on with the
// values of the one before.
void COrrinDialogPersona::loadDll(const OrrinModule& module) {
    try {
        const COrrinDriveTables tables = COrrinDriveTables::forParameters(module, LoadDll);
        m_parameters.reserve(m_parameters.size() + 250);
        for (const OrrinApplicationVariable& variable : tables.applicationVariables()) {
            if (variable.name == "APP_IMAX_SETUP_NO") {
                m_lastSetup = variable.value;
            } else if (variable.name == "APP_IMIN_SETUP_NO") {
                m_firstSetup = variable.value;
            }
        }
        // Tables that leave the first setup out start at the first setup of
        // every parameter; setup -1 has no name to hold a value under.
        if (m_firstSetup == -1) {
            m_firstSetup = DefaultFirstSetup;
        }
        int matches = 0;
        // A separate pass, because the number of the edit setup parameter must be known before the
        // main loop can leave that parameter out. It stops once two matches are counted.
        for (std::size_t i = 0; i < tables.parameterCount() && matches < 2; ++i) {
            const OrrinFacParam record = tables.parameter(i);
            if (record.identifier == "B_EDIT_SETUP") {
                m_editSetupParameterNumber = record.number;
                ++matches;
            } else if (record.identifier == "B_SETUP_COPY") {
                m_setupCopyParameterNumber = record.number;
                ++matches;
            }
        }
        const std::size_t language = tables.selectLanguage(programLanguage());
        const std::size_t added = m_parameters.size();
        for (std::size_t i = 0; i < tables.parameterCount(); ++i) {
            const OrrinFacParam record = tables.parameter(i);
            const OrrinFacLcpAccess access = tables.lcpAccess(i);
            // Any block that isn't zero drops the record. Otherwise it must be listed, have access
            // kind 2 or 3, or have a number from 500 to 617. Number 520 with neither mark is thus
            // kept, but with its persona flag off, while 700 is skipped.
            const bool blocksClear = access.block1 == 0 && access.block2 == 0 && access.block3 == 0;
            const bool listed = record.listed != 0 || access.kind == 2 || access.kind == 3;
            if (!blocksClear || !(listed || (record.number >= 500 && record.number <= 617))) {
                continue;
            }
            // An array of size 3 becomes three parameters with indexes 1, 2 and 3; a plain record
            // becomes one with index -1.
            const int elements = record.isArray != 0 ? record.arraySize : 1;
            for (int j = 0; j < elements; ++j) {
                auto parameter =
                    makeParameter(module, tables, record, access, language, record.isArray != 0 ? j + 1 : -1, false);
                parameter->setPersonaFlag(listed);
                if (record.number != m_editSetupParameterNumber) {
                    m_parameters.push_back(std::move(parameter));
                }
            }
        }
        if (!m_parameters.empty()) {
            // The first parameter of the whole list sets the range for all, so parameters of later
            // libraries take over the setup range of the first one that added any.
            const int first = m_parameters.front()->getFirstSetup();
            const int last = m_parameters.front()->getLastSetup();
            for (const auto& parameter : m_parameters) {
                parameter->setFirstSetup(first);
                parameter->setLastSetup(last);
            }
        }
        // Proxies only for what this library added, so a parameter is listed
        // once however many libraries the drive has.
        for (std::size_t i = added; i < m_parameters.size(); ++i) {
            m_proxies.emplace_back(m_parameters[i]);
        }
        // Groups collect their members from the proxies, so the proxies of this library must be in
        // place by now.
        loadParameterGroups(module);
    } catch (const std::runtime_error& e) {
        logInfo(std::string("runtime_error: ") + e.what());
        throw;
    } catch (...) {
        logInfo("Unknown exception");
        throw;
    }
}

// Builds one parameter, or one array element, with its factory value and a value for each setup.
// With listing set, for language lists, choice texts stay plain, octet strings get their own value
// type and the bus roles aren't assigned. The caller must have set the setup range and special
// defaults beforehand.
std::shared_ptr<CParameter> COrrinDialogPersona::makeParameter(const OrrinModule& module,
                                                               const COrrinDriveTables& tables,
                                                               const OrrinFacParam& record,
                                                               const OrrinFacLcpAccess& access, std::size_t language,
                                                               int index, bool listing) {
    auto parameter = std::make_shared<CParameter>(record.access == 0 ? 1 : 0, this);
    parameter->setName(tables.parameterText(record, language).name);
    parameter->setUnit(record.unit);
    parameter->setID(CParameterID(record.number, "", index));
    parameter->addIntProperty(0, property_name::FactoryDefaultRead, 0);
    parameter->setDataType(static_cast<std::uint32_t>(record.dataType));
    parameter->setLcpAccess(tables.identity() == "Orrin 6000" ? record.access : access.lcpAccess);
    if (record.flag17Source != 0) {
        parameter->setFlag17(true);
    }
    if (access.flag18Source != 0) {
        parameter->setFlag18(true);
    }
    const std::string& id = record.identifier;
    if (listing) {
        if (id == "B_STD_BUS_ADDRESS" || id == "B_BAUDRATE" || id == "C_STATION_ADDRESS" || id == "B_SETUP_COPY" ||
            id == "B_HAS_PKW_CONTROL") {
            parameter->setFlag17(true);
            parameter->setFlag18(true);
        }
    } else if (id == "B_STD_BUS_ADDRESS") {
        parameter->setFlag17(true);
        parameter->setFlag18(true);
        parameter->setBusAddress();
    } else if (id == "B_BAUDRATE" || id == "B_SETUP_COPY" || id == "C_HAS_PKW_CONTROL") {
        parameter->setFlag17(true);
        parameter->setFlag18(true);
    } else if (id == "C_STATION_ADDRESS") {
        // This overrides a flag set from the record above; a record of data type 9 sets it again
        // further down.
        parameter->setFlag17(false);
        parameter->setFlag18(true);
        parameter->setFieldbusSetting();
        parameter->setStationAddress();
    } else if (id == "C_FMS_DP_SELECT") {
        parameter->setFlag17(false);
        parameter->setFlag18(true);
        parameter->setFieldbusSetting();
        parameter->setProtocolSelect();
    }
    parameter->setFirstSetup(m_firstSetup);
    parameter->setLastSetup(m_lastSetup);
    parameter->setElementCount(record.arraySize);
    const bool special = isSpecialDefault(id);
    // Both ends are included: a range of 1 to 4 marks four setups, and a last setup below the
    // first marks none.
    for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
        parameter->setSpecialDefault(CEnumeratedString(n).getIndex(), special);
    }
    const OrrinFactoryValues values =
        getOrrinParameterValues(module, m_descriptor, record.valueFirst, record.valueCount);
    double minimum = values.minimum;
    double maximum = values.maximum;
    const bool signedType = record.dataType == 3 || record.dataType == 4;
    // Replaces a limit only when the record calls it open and the limit is 0, and notes this in a
    // property. Unsigned types keep 0 as the minimum but still get the note. It changes the local
    // limits, so it must run before the value is constructed from them.
    const auto openLimits = [&](double lowest, double highest) {
        if (record.openMin != 0 && minimum == 0) {
            minimum = signedType ? lowest : 0;
            parameter->addIntProperty(1, property_name::SpecialMin, 0);
        }
        if (record.openMax != 0 && maximum == 0) {
            maximum = highest;
            parameter->addIntProperty(1, property_name::SpecialMax, 0);
        }
    };

    std::unique_ptr<IPropertyValue> value;
    std::unique_ptr<IPropertyValue> factory;
    // The first matching test decides the value type, so a record with choice texts becomes an
    // enumeration even if it also has decimals. Type 10 is handled specially only in listings;
    // when loading, it falls through to the later tests.
    if (record.dataType == 9) {
        value = std::make_unique<CPropertyStringValue>("");
        parameter->setFlag17(true);
        parameter->setFlag18(true);
    } else if (listing && record.dataType == 10) {
        value = std::make_unique<CPropertyOctetString2Value>();
        // The factory entry holds the text of the octet value, while the setups get clones of the
        // octet value itself.
        factory = std::make_unique<CPropertyStringValue>(value->toString());
        parameter->setFlag17(true);
        parameter->setFlag18(true);
    } else if (record.textCount >= 1) {
        auto choices = std::make_unique<CPropertyEnumeratedStringValue>(truncatedInt(values.defaultValue));
        for (const OrrinChoice& choice : tables.choices(record, language)) {
            choices->setMin(truncatedInt(minimum));
            choices->setMax(truncatedInt(maximum));
            if (listing) {
                choices->addItem(choice.text, choice.value);
            } else {
                // Loading appends the number to the text, so choice 3 named "Stop" reads "Stop
                // (3)"; a listing shows just "Stop".
                char number[16];
                std::snprintf(number, sizeof number, "%d", choice.value);
                choices->addItem(choice.text + " (" + number + ")", choice.value);
            }
        }
        value = std::move(choices);
    } else if (record.decimals != 0 || record.conversion != 1.0) {
        openLimits(-3.4028234663852886e38, 3.4028234663852886e38);
        value = std::make_unique<CPropertyDoubleValue>(record.decimals, values.defaultValue, 1 / record.conversion,
                                                       minimum, maximum, signedType);
    } else {
        openLimits(-2147483648.0, 2147483647.0);
        // Types 5, 6 and 7 get an unsigned value only when loading; listings use the signed
        // integer value for them too.
        const bool unsignedType = record.dataType == 5 || record.dataType == 6 || record.dataType == 7;
        if (unsignedType && !listing) {
            value = std::make_unique<CPropertyUnsignedIntValue>(truncatedUnsigned(values.defaultValue),
                                                                truncatedUnsigned(minimum),
                                                                truncatedUnsigned(maximum), 0);
        } else {
            value = std::make_unique<CPropertyIntValue>(truncatedInt(values.defaultValue), truncatedInt(minimum),
                                                        truncatedInt(maximum));
        }
    }
    parameter->addProperty(factory ? std::move(factory) : value->clone(), property_name::FactorySetup, 0, false);
    // The mark is 1 for every loaded parameter; in a listing it drops to 0 as soon as either
    // source flag is set.
    const int mark = !listing || (record.flag17Source == 0 && access.flag18Source == 0) ? 1 : 0;
    for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
        // Every setup receives its own clone, so the original isn't shared between them.
        parameter->addProperty(value->clone(), CEnumeratedString(n), mark, true);
    }
    return parameter;
}

// The first library creates the root with all proxies known so far. Later ones extend that root,
// and their parameters enter it through the groups their tables name.
void COrrinDialogPersona::loadParameterGroups(const OrrinModule& module) {
    const COrrinDriveTables tables = COrrinDriveTables::forGroups(module, LoadGroups);
    if (m_rootGroups.empty()) {
        m_rootGroups.push_back(
            std::make_shared<device::ParameterGroup>("All Parameters", true, -1, m_proxies, false, false, false));
    }
    const auto root = m_rootGroups.front();
    if (!root->isAllParameters()) {
        throw std::runtime_error("Invalid group type at COrrinDialogPersona::loadParameterGroups(HINSTANCE dllInstance)");
    }
    bool inRun = false;
    std::int32_t runNumber = 0;
    for (const OrrinGroupEntry& entry : tables.groups()) {
        // Only neighbouring entries with the same number are merged: 1, 1, 2, 1 gives the groups
        // 1, 2, 1. The separate flag lets the first entry through even if its number is 0.
        if (inRun && entry.groupNumber == runNumber) {
            continue;
        }
        inRun = true;
        runNumber = entry.groupNumber;
        std::vector<CParameterProxy> members;
        // Searches the proxies of all libraries loaded so far, so a group can also gather
        // parameters from an earlier library.
        for (const CParameterProxy& proxy : m_proxies) {
            if (proxy.getGroupID() == entry.groupNumber) {
                members.push_back(proxy);
            }
        }
        root->setSubGroup(std::make_shared<device::ParameterGroup>(entry.groupName, false, entry.groupNumber, members,
                                                                   false, false, false));
        for (const CParameterProxy& proxy : members) {
            // The root is compared by ID before adding, since it already holds the proxies it was
            // created with.
            const auto& held = root->getParameters();
            const bool holds = std::any_of(held.begin(), held.end(),
                                           [&](const CParameterProxy& p) { return p.getID() == proxy.getID(); });
            if (!holds) {
                root->addParameter(proxy);
            }
        }
    }
}

// Searches the libraries in load order and returns the first record with the number, whatever the
// array index. Only leading digits of the text count, and text without any searches for 0. An
// unknown number ends in std::runtime_error, not in an empty description.
std::string COrrinDialogPersona::getDescription(const std::string& number, const std::locale& locale) {
    const int wanted = std::atoi(number.c_str());
    // The modules go with the set on every path.
    const std::vector<OrrinModule> set = loadDllSet();
    try {
        for (const OrrinModule& module : set) {
            const COrrinDriveTables tables = COrrinDriveTables::forDescription(module, Description);
            const std::size_t language = tables.selectLanguage(locale);
            for (std::size_t i = 0; i < tables.parameterCount(); ++i) {
                const OrrinFacParam record = tables.parameter(i);
                if (record.number == wanted) {
                    return tables.parameterText(record, language).description;
                }
            }
        }
    } catch (const std::runtime_error& e) {
        logInfo(e.what());
        throw;
    }
    throw std::runtime_error("COrrinDialogPersona::getDescription -- description not found");
}

// Appends to the caller's list and leaves the persona's own parameters alone. Unlike loading, it
// has no exception for numbers 500 to 617 and keeps the edit setup parameter.
void COrrinDialogPersona::getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& out,
                                                const std::locale& locale) {
    out.reserve(out.size() + 300);
    const std::vector<OrrinModule> set = loadDllSet();
    for (const OrrinModule& module : set) {
        try {
            const COrrinDriveTables tables = COrrinDriveTables::forParameters(module, LanguageParameters);
            const std::size_t language = tables.selectLanguage(locale);
            for (std::size_t i = 0; i < tables.parameterCount(); ++i) {
                const OrrinFacParam record = tables.parameter(i);
                const OrrinFacLcpAccess access = tables.lcpAccess(i);
                const bool blocksClear = access.block1 == 0 && access.block2 == 0 && access.block3 == 0;
                if (!blocksClear || !(record.listed != 0 || access.kind == 2 || access.kind == 3)) {
                    continue;
                }
                const int elements = record.isArray != 0 ? record.arraySize : 1;
                for (int j = 0; j < elements; ++j) {
                    out.push_back(
                        makeParameter(module, tables, record, access, language, record.isArray != 0 ? j + 1 : -1, true));
                }
            }
        } catch (...) {
            logInfo("Unknown exception");
            break;
        }
    }
    runAdjustment(out, true);
}
