/*
 * Builds the model of one drive from its descriptor: it opens the server device of the matching
 * database, wraps the server's parameters, adds the application parameters that the options in
 * locations 3 to 5 bring, sorts them and arranges them in groups. The constructor's steps depend
 * on their order, because later ones read the setup range, m_parameters and m_proxies that earlier
 * ones fill. Application parameters go into both lists, and groups and limit updates reach
 * parameters through the proxies. After construction the same device serves help texts, parameter
 * lists for another locale and refreshed limits.
 */
#include "projshell/Persona/WellspringPersona.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLGroup.h"
#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "common/FlatMap.h"
#include "common/LocaleOpLogic.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "parameters/Attribute.h"
#include "parameters/DriveConfiguration.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "optiondb/Plx804Parameter.h"
#include "optiondb/PlxIniFile.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/OptionRangeTable.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringDriveDatabase.h"

namespace {

// Both ends are included: createPlx806Parameters makes all hundred numbers from 1900 to 1999, and
// createGroups collects the same range for its application group.
constexpr int FirstApplicationParameter = 1900;
constexpr int LastApplicationParameter = 1999;
// User parameters 1900 to 1989 are made writable, 1990 to 1999 not.
constexpr int FirstReadOnlyUserParameter = 1990;

// The option name without blanks, upper case.
std::string squeezedUpper(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c != ' ') {
            // toupper is defined only for values an unsigned char can hold (and EOF), so a
            // negative char has to be converted first.
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// The number goes into the name as it is, so setup 1 gives "Setup 1". These names tell the
// per-setup properties of a parameter apart.
CEnumeratedString setupName(int setup) { return CEnumeratedString("Setup " + std::to_string(setup)); }

}  // namespace

CWellspringPersona::CWellspringPersona(std::size_t id, const CWellspringPersonaDescriptor& descriptor)
    : IPersona(id), m_descriptor(descriptor) {
    // createDevice takes a descriptor it may change, so it gets the persona's own copy and not the
    // caller's. getDatabase throws when no database supports the software, which ends construction
    // here.
    m_device = getDatabase().createDevice(m_descriptor);
    // When neither the application language nor English is accepted, construction ends without an
    // exception: the persona has its device but no parameters and no groups.
    if (selectLanguage(GetApplicationLanguageName()) == -1 && selectLanguage("English") == -1) {
        return;
    }
    KV_LOG(KV::Log::INF) << "Starting creating wellspring parameters";
    // The first flag asks for proxies, the second keeps the server parameters, which
    // getDescription searches later. The call also sets the setup range that the application
    // parameters below are built over.
    if (!createParameters(m_parameters, true, true)) {
        throw std::runtime_error("Failed to create parameters");
    }
    createPlx804Parameters();
    bool created = true;
    // PLX807 is asked first, so an option name holding both texts brings only the PLX807
    // parameters.
    if (hasPlx807Option()) {
        created = createPlx807Parameters();
    } else if (hasPlx806Option()) {
        created = createPlx806Parameters();
    }
    if (!created) {
        throw std::runtime_error("Failed to create PLX 80X parameters");
    }
    // createGroups hands the proxies on in the order it finds them, so sorting has to come before
    // it.
    orderParameters();
    createGroups();
    if (!createAlarmDefinitions(*this)) {
        throw std::runtime_error("Failed to load alarm parameters");
    }
}

CWellspringPersona::~CWellspringPersona() {
    // The parameters use the server parameters, which use the device: they
    // go first.
    try {
        // An exception leaving a destructor would end the program, so a failed release is logged
        // and dropped.
        releaseInOrder(m_parameters);
    } catch (...) {
        KV_LOG(KV::Log::INF) << "...";
    }
}

void CWellspringPersona::registerKind() {
    IPersona::registerKind(1, [](std::size_t id, const IPersonaDescriptor& descriptor) -> PersonaPtr {
        // The cast to a reference throws std::bad_cast for a descriptor of another kind, so no
        // persona is made from it.
        return std::make_shared<CWellspringPersona>(id, dynamic_cast<const CWellspringPersonaDescriptor&>(descriptor));
    });
}

// Throws on a malformed series or version instead of returning an empty software, so the functions
// built on it, getDatabase and getBaseDriveName among them, can throw as well.
CWellspringDriveSoftware CWellspringPersona::getDriveSoftware() const {
    if (!CWellspringDriveSeries::isValid(getSeries())) {
        throw std::runtime_error("getDriveSoftware - invalid series format");
    }
    const std::string& version = m_descriptor.getVersion();
    // Exactly two digits, a dot and two digits: "05.20" passes, "5.20" and "05.2a" do not. The
    // length is tested first so that the positions after it exist.
    const bool nnnn = version.size() == 5 && version[2] == '.' && std::isdigit(static_cast<unsigned char>(version[0])) &&
                      std::isdigit(static_cast<unsigned char>(version[1])) &&
                      std::isdigit(static_cast<unsigned char>(version[3])) &&
                      std::isdigit(static_cast<unsigned char>(version[4]));
    if (!nnnn) {
        throw std::runtime_error("getDriveSoftware - invalid version format");
    }
    return {CWellspringDriveSeries(getSeries()), CWellspringDriveVersion::fromString5CharNotation(version)};
}

// Looked up in the manager at each call. The reference is to a database that other personas may
// share, so a change to it reaches them too.
CWellspringDriveDatabase& CWellspringPersona::getDatabase() const {
    return CWellspringDatabasesManager::getDatabaseForSoftware(getDriveSoftware());
}

// The pair -1, -1 stands for a server that reports no setups. The loops that add a property per
// setup also test for setup >= 0, so this pair adds none.
std::pair<int, int> CWellspringPersona::getSetupRange() const {
    const auto setups = m_device->getAllowedSetups();
    if (!setups) {
        return {-1, -1};
    }
    return {setups->getFirstSetup(), setups->getLastSetup()};
}

std::string CWellspringPersona::optionName(OptionLocation location) const {
    return m_descriptor.getOption(location).getName();
}

// Being a set, it holds a name once even when two locations carry it, and unnamed locations
// together add one empty name.
std::set<std::string> CWellspringPersona::getOptions() const {
    std::set<std::string> names;
    for (OptionLocation location = 3; location <= 6; ++location) {
        names.insert(optionName(location));
    }
    return names;
}

std::string CWellspringPersona::getBaseDriveName() const {
    return CWellspringDriveMapping::getInstance().getBaseDrive(getDriveSoftware());
}

// Blanks and case do not matter, so "plx 807" counts as well. Only location 5 is searched.
bool CWellspringPersona::hasPlx807Option() const {
    return squeezedUpper(optionName(5)).find("PLX807") != std::string::npos;
}

bool CWellspringPersona::hasPlx806Option() const {
    return squeezedUpper(optionName(5)).find("PLX806") != std::string::npos;
}

// Unlike the two tests above, this one goes by a database attached to location 3 or 4, not by an
// option name.
bool CWellspringPersona::hasPlx804Database() const {
    return m_descriptor.getOption(3).getDatabase() != nullptr || m_descriptor.getOption(4).getDatabase() != nullptr;
}

// Works on the first parameter the server lists, which must be enumerated and offer the language
// among its choices. Returns -1 when the parameter, the choice or the permission of a setup is
// missing; a server that gives no enumerator at all throws.
int CWellspringPersona::selectLanguage(const std::string& language) {
    const auto all = m_device->getAllParameters();
    if (!all) {
        throw std::runtime_error("CWellspringPersona::createWellspringParameters() -- unable to create enumerator");
    }
    const auto first = all->next();
    if (!first) {
        return -1;
    }
    // This is the value held on entry, and it is what a successful call returns. It is not the
    // number of the wanted language, so callers compare the result with -1 only.
    const int value = first->getValue(0, 0);
    std::vector<std::pair<int, std::string>> choices;
    if (!first->isEnumerated() || !first->getChoices(0, 0, choices) || choices.empty()) {
        return -1;
    }
    // The text must match exactly, case included: "english" does not find "English".
    const auto match = std::find_if(choices.begin(), choices.end(),
                                    [&](const auto& choice) { return choice.second == language; });
    if (match == choices.end()) {
        return -1;
    }
    const auto [firstSetup, lastSetup] = getSetupRange();
    // One setup that refuses the choice is enough to fail. With no setups reported the range is -1
    // to -1, so the question is asked once, for setup -1.
    for (int setup = firstSetup; setup <= lastSetup; ++setup) {
        if (!first->isValueAllowed(setup, 0, match->first, 0)) {
            return -1;
        }
    }
    return value;
}

void CWellspringPersona::checkOptionCombination(OptionRangeTable& hidden) const {
    const CDriveOption& option6 = m_descriptor.getOption(6);
    const CDriveOption& option5 = m_descriptor.getOption(5);
    const CDriveOption& option4 = m_descriptor.getOption(4);
    const CDriveOption& option3 = m_descriptor.getOption(3);
    // The loader takes the options in the order 3, 4, 5, 6 and fills hidden with the parameter
    // numbers to leave out. An unknown combination throws, so createParameters never goes on with
    // a table that was not found.
    if (!COptionCombinationLoader::getInstance().findCombination(getDriveSoftware(), option3, option4, option5,
                                                                 option6, hidden)) {
        throw std::logic_error("IDS_ILLEGAL_OPTION_COMBINATION");
    }
}

// Serves both the persona's own list and, with both flags false, a list for another locale. The
// setup range and the three setup parameter numbers are members and are written again in either
// case. The target is emptied first, and the result is false when no parameter is left in it.
bool CWellspringPersona::createParameters(std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies,
                                          bool keepServerParameters) {
    target.clear();
    // Only a capacity to save reallocations; neither number limits how many parameters fit.
    target.reserve(registerProxies ? 1500 : 500);
    const auto all = m_device->getAllParameters();
    if (!all) {
        return false;
    }
    // Read before any parameter is made, since the application parameters created later take their
    // first and last setup from these members.
    std::tie(m_firstSetup, m_lastSetup) = getSetupRange();
    OptionRangeTable hidden;
    checkOptionCombination(hidden);
    const OptionParameterTable options(*m_device);
    m_setupLinkParameterNumber = options.getNumber(0);
    m_setupCopyParameterNumber = options.getNumber(10);
    m_editSetupParameterNumber = options.getNumber(11);
    while (const auto server = all->next()) {
        // A parameter that is unavailable or hidden by the option combination is left out of
        // m_dllParameters too, so getDescription has no text for it.
        if (!server->isAvailable() || hidden.contains(server->getNumber())) {
            continue;
        }
        addServerParameters(server, 0, target, registerProxies);
        if (keepServerParameters) {
            m_dllParameters.push_back(server);
        }
    }
    return !target.empty();
}

std::shared_ptr<CParameter> CWellspringPersona::addApplicationParameter(int number, const std::string& name,
                                                                        bool writable) {
    auto parameter = std::make_shared<CParameter>(this);
    parameter->setID(CParameterID(number, "", -1));
    parameter->setName(name);
    parameter->setDataType(4);
    parameter->setFirstSetup(m_firstSetup);
    parameter->setLastSetup(m_lastSetup);
    // Called once for each property, so no two setups share a value object. The value starts at
    // its default of 0 and may take the whole int range.
    const auto value = [] {
        CPropertyIntValue v(0, INT_MIN, INT_MAX);
        v.setDefault(0);
        v.resetToDefault();
        return v;
    };
    // The test for setup >= 0 matters when no setups are known: the range -1 to -1 would otherwise
    // add one property for setup -1.
    for (int setup = m_firstSetup; setup <= m_lastSetup && setup >= 0; ++setup) {
        parameter->addProperty(CAttribute(value(), setupName(setup), 1, writable));
    }
    // The factory value is a property of its own and stays unwritable even when the setups are
    // writable.
    parameter->addProperty(CAttribute(value(), property_name::FactorySetup, 1, false));
    parameter->addIntProperty(1, property_name::FactoryDefaultRead, 1);
    parameter->setApplicationParameter();
    // Both lists need the parameter: m_parameters keeps it alive, while the groups are built from
    // m_proxies, whose references have to be locked before use.
    m_parameters.push_back(parameter);
    m_proxies.emplace_back(parameter);
    return parameter;
}

// Takes the database attached to option 3, or the one of option 4 when option 3 has none. Without
// either it adds nothing, which is no failure. Construction calls it whatever option 5 holds, so
// these parameters can stand beside PLX806 or PLX807 ones.
void CWellspringPersona::createPlx804Parameters() {
    std::set<std::string> options;
    // The names of all four locations go to the database in lower case. Blanks stay in them,
    // unlike in squeezedUpper.
    for (OptionLocation location = 3; location <= 6; ++location) {
        std::string name = optionName(location);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        options.insert(name);
    }
    PLX804ApplicationPtr database = m_descriptor.getOption(3).getDatabase();
    if (!database) {
        database = m_descriptor.getOption(4).getDatabase();
    }
    if (!database) {
        return;
    }
    std::vector<std::shared_ptr<PLX804Parameter>> entries;
    // Any code but 0 throws before the first parameter is made, so the persona never keeps part of
    // the database's list.
    const int code = database->createParameters(GetXmlLanguageKey(), entries, options);
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "PLX804: creation of Application parameters failed with error code: %i.", code);
        KV_LOG(KV::Log::ERR) << "PLX804 Database error. Error code: " << code;
        throw CorruptedPLX804DatabaseException(text);
    }
    for (const auto& entry : entries) {
        auto parameter = std::make_shared<CParameter>(this);
        parameter->setID(CParameterID(entry->getParamID(), "", -1));
        parameter->setName(entry->getName());
        parameter->setUnit(entry->getUnit());
        parameter->setFirstSetup(m_firstSetup);
        parameter->setLastSetup(m_lastSetup);
        const int decimals = entry->getScalingFactor();
        // The scaling factor counts decimals: 2 gives a factor of 0.01, so a default stored as 150
        // becomes 1.5.
        const double factor = std::pow(10.0, -decimals);
        const int dataType = entry->getDataType();
        // An entry with decimals gets type 66 whatever its own type is. Without decimals the types
        // 2 to 7 are kept and others become 7: type 4 stays 4, type 9 becomes 7.
        parameter->setDataType(decimals != 0 ? 66u : dataType >= 2 && dataType <= 7 ? static_cast<unsigned>(dataType) : 7u);
        // A property takes over the value it is given, so each setup and the factory property need
        // one made afresh.
        const auto make = [&]() -> std::unique_ptr<IPropertyValue> {
            std::unique_ptr<IPropertyValue> value;
            // Decimals are asked before choices, so an entry with both gets a real value and its
            // choices are not used.
            if (decimals != 0) {
                value = std::make_unique<CPropertyDoubleValue>(decimals, 0.0, factor, factor * entry->getMinValue(),
                                                               factor * entry->getMaxValue(), true);
            } else if (entry->hasChoices()) {
                auto choices = std::make_unique<CPropertyEnumeratedStringValue>();
                for (const auto& [choice, text] : entry->getChoices()) {
                    choices->addItem(text, choice);
                }
                value = std::move(choices);
            } else {
                // Display formats 7 and 100 mark a time.
                value = std::make_unique<CPropertyIntValue>(entry->getDisplayFormat(), 0, entry->getMinValue(),
                                                            entry->getMaxValue(), entry->getDefaultValue());
            }
            value->setMax(entry->getMaxValue());
            value->setMin(entry->getMinValue());
            // A scaled default is a real number at any number of decimals,
            // not only above one.
            if (decimals != 0) {
                value->setDefault(entry->getDefaultValue() * factor);
            } else {
                value->setDefault(static_cast<int>(entry->getDefaultValue()));
            }
            value->resetToDefault();
            return value;
        };
        for (int setup = m_firstSetup; setup <= m_lastSetup && setup >= 0; ++setup) {
            parameter->addProperty(make(), setupName(setup), 1, entry->getReadOnly());
        }
        parameter->addProperty(make(), property_name::FactorySetup, 1, false);
        parameter->addIntProperty(1, property_name::FactoryDefaultRead, 1);
        parameter->setApplicationParameter();
        m_parameters.push_back(parameter);
        m_proxies.emplace_back(parameter);
    }
}

// Needs no database or file: the names run from "User par 1900" to "User par 1999". The result is
// true whenever the function returns, and is there to match createPlx807Parameters.
bool CWellspringPersona::createPlx806Parameters() {
    for (int n = FirstApplicationParameter; n <= LastApplicationParameter; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "User par %d", n);
        addApplicationParameter(n, name, n < FirstReadOnlyUserParameter);
    }
    return true;
}

bool CWellspringPersona::createPlx807Parameters() {
    m_plx807SoftwareVersion = m_descriptor.getOption(5).getSoftwareVersion();
    CPlxIniFile ini("PLX807");
    m_plx807IniLoaded = ini.isValid();
    // False makes the constructor throw, so a persona with this option is not built without a
    // valid ini file.
    if (!m_plx807IniLoaded) {
        return false;
    }
    int version = 0;
    // Dots and commas are dropped and the rest is read as a number: "2.15" gives 215, which is
    // handed on as the section "215". With an empty text or "No ini-file" the version stays 0 and
    // no section is set.
    if (!m_plx807SoftwareVersion.empty() && m_plx807SoftwareVersion != "No ini-file") {
        std::string digits;
        for (const char c : m_plx807SoftwareVersion) {
            if (c != '.' && c != ',') {
                digits += c;
            }
        }
        version = std::atoi(digits.c_str());
        char section[16];
        std::snprintf(section, sizeof section, "%i", version);
        // Set before buildParameters, which is not given a version of its own.
        ini.setVersion(section);
    }
    // atoi gives 0 for a text that is no number, so then only a parameter numbered 0 would be
    // taken for the version parameter.
    const int versionParameter = std::atoi(ini.getVersionParameter().c_str());
    ini.buildParameters();
    const auto& descriptions = ini.getParameters();
    // An empty list does not fail the creation. The flag is kept so that reportLoadProblems can
    // tell the user once a project is read.
    m_plx807IniEmpty = descriptions.empty();
    const bool multiSetup = ini.isMultiSetup();
    for (const auto& entry : descriptions) {
        // Named, not bound: the lambdas below capture the description.
        const int number = entry.first;
        const PlxIniParameter& description = entry.second;
        auto parameter = std::make_shared<CParameter>(multiSetup ? 1 : 0, this);
        parameter->setID(CParameterID(number, "", -1));
        parameter->setName(description.getName());
        parameter->setUnit(description.getUnit());
        parameter->setFirstSetup(m_firstSetup);
        parameter->setLastSetup(m_lastSetup);
        const bool isVersion = number == versionParameter;
        // Passed where addApplicationParameter passes writable: the version parameter cannot be
        // written in any setup, the others can.
        const bool flag = !isVersion;
        const int minimum = description.getMinValue();
        const int maximum = description.getMaxValue();
        const int defaultValue = description.getDefaultValue();
        // Calls make once per setup with true and once with false for the factory property, so the
        // value kinds below can tell the two apart and put the software version into the setups
        // only.
        const auto setups = [&](const auto& make) {
            for (int setup = m_firstSetup; setup <= m_lastSetup && setup >= 0; ++setup) {
                parameter->addProperty(CAttribute(*make(true), setupName(setup), 1, flag));
            }
            parameter->addProperty(CAttribute(*make(false), property_name::FactorySetup, 1, false));
        };
        // A choice list is asked before a scale, so an entry with both is enumerated and its scale
        // is not used.
        if (description.getHasChoiceList()) {
            parameter->setDataType(4);
            // The argument is ignored: an enumerated parameter holds its default in every setup,
            // even when it is the version parameter.
            setups([&](bool) {
                auto value = std::make_unique<CPropertyEnumeratedStringValue>(defaultValue, minimum, defaultValue,
                                                                              maximum);
                for (const auto& [choice, text] : description.getChoices()) {
                    value->addItem(text, choice);
                }
                value->resetToDefault();
                return value;
            });
        } else if (description.getScale() != 0) {
            parameter->setDataType(66);
            const int scale = description.getScale();
            const double factor = std::pow(10.0, -scale);
            setups([&](bool perSetup) {
                auto value = std::make_unique<CPropertyDoubleValue>(scale, factor * defaultValue, factor,
                                                                    factor * minimum, factor * maximum, true);
                value->setDefault(factor * defaultValue);
                value->resetToDefault();
                // Comes after the reset, which would put the default back. With version 215 and a
                // scale of 2 the setups hold 2.15, while the factory property keeps the scaled
                // default.
                if (perSetup && isVersion) {
                    *value = factor * version;
                }
                return value;
            });
        } else {
            parameter->setDataType(4);
            setups([&](bool perSetup) {
                auto value = std::make_unique<CPropertyIntValue>(0, minimum, maximum);
                value->setDefault(defaultValue);
                // The factory value of the version parameter holds its
                // default like every other parameter's.
                value->resetToDefault();
                // Here the version goes in unscaled, 215 for "2.15", and again only after the
                // reset.
                if (perSetup && isVersion) {
                    *value = version;
                }
                return value;
            });
        }
        parameter->addIntProperty(1, property_name::FactoryDefaultRead, 1);
        parameter->setApplicationParameter();
        m_parameters.push_back(parameter);
        m_proxies.emplace_back(parameter);
    }
    return true;
}

namespace {

// A stable sort by a key asked once per item, not once per comparison; items
// already in order are left untouched.
template <typename T, typename KeyOf>
void stableSortByKey(std::vector<T>& items, KeyOf keyOf) {
    if (items.size() < 2) {
        return;
    }
    // Each key travels with the index of its item, so the items stay in place while the pairs are
    // sorted and no key is asked of an item already moved away.
    std::vector<std::pair<int, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.emplace_back(keyOf(items[i]), i);
    }
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(keys.begin(), keys.end(), byKey)) {
        return;
    }
    // Equal keys keep their order: the keys 5, INT_MAX, 3, 5 give the indexes 2, 0, 3, 1.
    std::stable_sort(keys.begin(), keys.end(), byKey);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) {
        // Each index occurs once among the keys, so no item is moved from twice.
        sorted.push_back(std::move(items[key.second]));
    }
    items = std::move(sorted);
}

}  // namespace

void CWellspringPersona::orderParameters() {
    // The server's positions are the keys, each looked up once before
    // anything moves; a parameter placed nowhere (or at 0 or below) goes last.
    const FlatIntMap<int>& positions = m_device->getParameterPositions();
    // A server without positions leaves the parameters in the order they were created, application
    // parameters last.
    if (!positions.empty()) {
        stableSortByKey(m_parameters, [&positions](const std::shared_ptr<CParameter>& parameter) {
            const auto found = positions.find(parameter->getID().getNumber());
            return found == positions.end() || found->second <= 0 ? INT_MAX : found->second;
        });
    }
    // Proxies are ordered by parameter number, not by the server's position, so the same index in
    // m_parameters and m_proxies need not mean the same parameter.
    stableSortByKey(m_proxies, [](const CParameterProxy& proxy) { return proxy.getID().getNumber(); });
}

bool CWellspringPersona::hasQuickMenus(const std::string& baseSeries) {
    static const std::set<std::string> series = {"KX-407", "BWN407", "JTM407", "YQR407", "KX-707", "KX-408", "WL-700"};
    return series.count(baseSeries) != 0;
}

// An empty result means either that the drive lacks the feature or that its configuration could
// not be read; the log tells the two apart. Only a thrown text is caught, and other exceptions,
// including those of getDriveSoftware, reach the caller.
std::optional<CDriveFeatureInfo> CWellspringPersona::getFeatureQuery(const std::string& feature) const {
    const CWellspringDriveSoftware software = getDriveSoftware();
    try {
        CDriveFeatureInfo info(getSeries(), software.version(),
                               CWellspringDriveMapping::getInstance().getDatabaseVersion(software), feature);
        if (info.isAvailable()) {
            return info;
        }
    } catch (const char* text) {
        // The configuration reader's own failures (a missing or malformed
        // file) leave the drive without data for the feature.
        KV_LOG(KV::Log::WAR) << text;
    }
    return std::nullopt;
}

// Returns null for a series without quick menus, which createGroups accepts. For a series that has
// them, missing feature data throws and so ends the construction of the persona.
device::ParameterGroup::TPtr CWellspringPersona::createQuickMenuGroup() {
    // A drive without a base drive in its mapping is judged by its own series.
    std::string base = getBaseDriveName();
    if (base.empty()) {
        base = getSeries();
    }
    if (!hasQuickMenus(base)) {
        return nullptr;
    }
    const std::optional<CDriveFeatureInfo> info = getFeatureQuery("quick menu");
    if (!info) {
        throw std::runtime_error("rtc.xml corrupted at CWellspringPersona::createQuickMenuGroup()");
    }
    // Gives the proxies in the order of the configuration's list, not by number. An item whose
    // number has no proxy, such as a hidden parameter, is left out silently.
    const auto list = [&](const char* name) {
        std::vector<CParameterProxy> proxies;
        for (const auto& item : info->getSpecialChoicelistItems(name)) {
            const int number = std::atoi(item.first.c_str());
            for (const auto& proxy : m_proxies) {
                // The search goes on after a match, because the elements of an array share one
                // number and differ only by index.
                if (proxy.getID().getNumber() == number) {
                    proxies.push_back(proxy);
                }
            }
        }
        return proxies;
    };
    // Without a list name the group is a mere heading that holds sub groups and no parameters of
    // its own.
    const auto menu = [&](const char* name, int id, const char* listName) {
        return std::make_shared<device::ParameterGroup>(name, false, id,
                                                        listName ? list(listName) : std::vector<CParameterProxy>{},
                                                        false, false, true);
    };
    auto root = std::make_shared<device::ParameterGroup>("Quick Menus", false, -100, list("0"), true, false, true);
    root->setSubGroup(menu("My Personal Menu", -101, "1"));
    root->setSubGroup(menu("Quick Setup", -122, "2"));
    auto functions = menu("Function Setups", -102, nullptr);
    // Attached first and filled afterwards: the tree and this variable share one group object, so
    // sub groups added later belong to the tree.
    root->setSubGroup(functions);
    const bool kx707 = base == "KX-707";
    auto general = menu("General Settings", -103, nullptr);
    functions->setSubGroup(general);
    // The same menu can read another list here: Analog Output takes list "3" for KX-707 and list
    // "4" for the other series, while its id stays -105. A change to a list name must therefore be
    // made for the right branch.
    if (kx707) {
        general->setSubGroup(menu("Clock Settings", -106, "5"));
        general->setSubGroup(menu("Display Settings", -107, "6"));
        general->setSubGroup(menu("Analog Output", -105, "3"));
        general->setSubGroup(menu("Relays", -119, "4"));
    } else {
        general->setSubGroup(menu("Adv. Motor Settings", -104, "3"));
        general->setSubGroup(menu("Analog Output", -105, "4"));
        general->setSubGroup(menu("Clock Settings", -106, "5"));
        general->setSubGroup(menu("Display Settings", -107, "6"));
    }
    auto openLoop = menu("Open Loop Settings", -108, nullptr);
    functions->setSubGroup(openLoop);
    openLoop->setSubGroup(menu("Digital Reference", -109, "7"));
    openLoop->setSubGroup(menu("Analog Reference", -110, "8"));
    auto closedLoop = menu("Closed Loop Settings", -111, nullptr);
    functions->setSubGroup(closedLoop);
    // KX-707 uses no list above "10" and has no Application Settings; the other series go on to
    // list "14".
    if (kx707) {
        closedLoop->setSubGroup(menu("Feedback Settings", -120, "9"));
        closedLoop->setSubGroup(menu("PID Settings", -121, "10"));
    } else {
        closedLoop->setSubGroup(menu("Single Zone Int. Setpoint", -112, "9"));
        closedLoop->setSubGroup(menu("Single Zone Ext. Setpoint", -113, "10"));
        closedLoop->setSubGroup(menu("Multi Zone / Adv", -114, "11"));
        auto application = menu("Application Settings", -115, nullptr);
        functions->setSubGroup(application);
        application->setSubGroup(menu("Fan Functions", -116, "12"));
        application->setSubGroup(menu("Pump Functions", -117, "13"));
        application->setSubGroup(menu("Compressor Functions", -118, "14"));
    }
    return root;
}

// Leaves one or two root groups: the quick menus when the series has them, then All Parameters,
// which holds every proxy and has the server's groups below it. It must run after the last proxy
// is added, since the groups are built from m_proxies as it stands.
void CWellspringPersona::createGroups() {
    const auto groups = m_device->getGroups();
    if (!groups) {
        throw std::runtime_error("Failed to create enumerator at CWellspringPersona::createGroups( int language )");
    }
    if (auto quick = createQuickMenuGroup()) {
        m_rootGroups.push_back(std::move(quick));
    }
    auto all = std::make_shared<device::ParameterGroup>("All Parameters", true, -1, m_proxies, true, false, false);
    m_rootGroups.push_back(all);
    std::vector<device::ParameterGroup::TPtr> subGroups;
    while (const auto server = groups->next()) {
        auto group = std::make_shared<device::ParameterGroup>(m_proxies, true, 0, server);
        // A server group can end up with none of the persona's parameters, for example when the
        // option combination hides them all; such a group is not shown.
        if (!group->isEmpty()) {
            subGroups.push_back(std::move(group));
        }
    }
    if (hasPlx806Option() || hasPlx807Option() || hasPlx804Database()) {
        std::vector<CParameterProxy> application;
        for (const auto& proxy : m_proxies) {
            const int number = proxy.getID().getNumber();
            // Chosen by number alone, so a server parameter in the range is listed too, and an
            // application parameter outside it appears only under All Parameters.
            if (number >= FirstApplicationParameter && number <= LastApplicationParameter) {
                application.push_back(proxy);
            }
        }
        subGroups.push_back(std::make_shared<device::ParameterGroup>("Application Parameters", false, -19,
                                                                     application, true, false, false));
    }
    // Stable, so server groups with the same number stay in the server's order.
    std::stable_sort(subGroups.begin(), subGroups.end(), [](const auto& a, const auto& b) {
        return a->getGroupNumber() < b->getGroupNumber();
    });
    // The pointers are moved out, so subGroups must not be used after this loop.
    for (auto& group : subGroups) {
        all->setSubGroup(std::move(group));
    }
}

// Searches the server parameters kept at construction, so a hidden or unavailable number gives an
// empty text. The number is read with atoi, which stops at the first character that is no digit:
// "120.3" looks for 120.
std::string CWellspringPersona::getDescription(const std::string& number, const std::locale& /*locale*/) const {
    const int wanted = std::atoi(number.c_str());
    for (const auto& server : m_dllParameters) {
        if (server->getNumber() == wanted) {
            return server->getHelpText();
        }
    }
    return {};
}

bool CWellspringPersona::getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& target,
                                               const std::locale& locale) {
    selectLanguage(CLocaleOpLogic::mapLocaleToString(locale));
    // With both flags false no proxies are asked for and m_dllParameters stays as it is, so the
    // persona's groups and help texts do not change.
    const bool created = createParameters(target, false, false);
    // The same order as in the constructor: the application language first, English when that
    // gives -1. It comes after the list is built, since both calls work on the one device.
    if (selectLanguage(GetApplicationLanguageName()) == -1) {
        selectLanguage("English");
    }
    return created;
}

// The list of changed parameters is optional. Without it the parameters are still refreshed, but
// the result is false; with it the result tells whether any parameter was refreshed.
bool CWellspringPersona::updateDynamicLimits(std::vector<CParameterProxy>* changed) {
    if (changed) {
        changed->clear();
    }
    const auto dependent = m_device->getDependentParameters();
    if (!dependent) {
        return false;
    }
    while (const auto server = dependent->next()) {
        const int number = server->getNumber();
        const int size = server->isArray() ? server->getArraySize() : 0;
        // An array of size 3 visits the indexes 0, 1 and 2, and an empty array none. A parameter
        // that is no array makes one pass with index -1, the index its proxy is matched by.
        for (int index = server->isArray() ? 0 : -1; index < size || index == -1; ++index) {
            for (const auto& proxy : m_proxies) {
                if (proxy.getID().getNumber() == number && proxy.getID().getIndex() == index) {
                    // A proxy whose parameter no longer exists is passed over and not reported as
                    // changed.
                    if (auto parameter = proxy.getParameterRef().lock()) {
                        parameter->refreshFromServer();
                        if (changed) {
                            changed->emplace_back(parameter);
                        }
                    }
                    // Number and index together name one proxy, so the first match ends the
                    // search, even when its parameter is gone.
                    break;
                }
            }
            if (index == -1) {
                break;
            }
        }
    }
    return changed != nullptr && !changed->empty();
}

// Does nothing without a message handler or without the PLX807 option. The missing file is asked
// first, because m_plx807IniEmpty is set only after the file was found valid, so at most one of
// the two problems is reported.
void CWellspringPersona::reportLoadProblems(const projectfile::ReaderWithDeviceInfo& reader) {
    const auto& handler = reader.reader.getHandler();
    if (!handler || !hasPlx807Option()) {
        return;
    }
    const std::string text = m_descriptor.getSeries() + " " + m_descriptor.getVersion();
    const auto device = static_cast<std::uint32_t>(reader.deviceIndex);
    if (!m_plx807IniLoaded) {
        projectfile::reportLog(*handler, device, projectfile::Event::MissingPlx807IniFile, projectfile::Level::Error,
                               text);
    } else if (m_plx807IniEmpty) {
        projectfile::reportLog(*handler, device, projectfile::Event::Plx807IniFileEmptyParams,
                               projectfile::Level::Error, text);
    }
}
