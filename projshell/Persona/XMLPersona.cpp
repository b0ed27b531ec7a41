/*
 * Builds the parameter model of a drive from its DLL device and answers queries for help, fault
 * and alarm texts. The constructor runs in a fixed order: parameters are created first, the alarm
 * and warning words are then selected from them, the lists are sorted, and the groups are formed
 * last from the sorted proxies. The descriptor's model name form decides between two sources of
 * alarm data: state properties and a built-in table for soft starters, an alarms document for
 * other drives.
 */
#include "projshell/Persona/XMLPersona.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "ParameterDllWrapper/DLLGroup.h"
#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "common/FlatMap.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "common/StringHelpers.h"
#include "parameters/Attribute.h"
#include "parameters/PropertyTimeValues.h"

namespace {

constexpr const char* Rtv600Series = "RTV600";

void logInfo(const std::string& text) { KV_LOG(KV::Log::INF) << text; }

// The soft starter's trips by bit.
const std::vector<std::string>& tripTable() {
    // The index of an entry is its trip bit, so an entry can't be moved or inserted without
    // shifting the texts after it. The list below fills bits 0 to 36, and the static is built
    // once, at the first call.
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t = {"shorted SCR",
                                      "Excess Start Time",
                                      "Overload A",
                                      "Motor Thermistor",
                                      "Current Imbalance",
                                      "Frequency",
                                      "Phase Sequence",
                                      "Instantaneous Overcurrent",
                                      "Power circuit fault",
                                      "Undercurrent",
                                      "Start Over-temperature",
                                      "Connection failure",
                                      "Auxiliary Input Trip A",
                                      "Out of range FLC",
                                      "Incorrect control card",
                                      "Comms fault",
                                      "Forced comms trip",
                                      "Internal error",
                                      "Over voltage",
                                      "Under voltage",
                                      "Ground fault",
                                      "RTD trip",
                                      "RTD comms failure",
                                      "EEPROM failure",
                                      "Auxiliary Input Trip B",
                                      "Bypass contactor failure",
                                      "Phase 1 loss",
                                      "Phase 2 loss",
                                      "Phase 3 loss",
                                      "Shorted SCR Phase 1",
                                      "Shorted SCR Phase 2",
                                      "Shorted SCR Phase 3",
                                      "Overload B",
                                      "Bypass overloaded",
                                      "SCR Temperature Model",
                                      "Battery/Clock",
                                      "Motor Thermistor Failure"};
        // The letters A to H take bits 37 to 44 and the two entries after the loop bits 45 and 46,
        // which makes 47 entries in total.
        for (char letter = 'A'; letter <= 'H'; ++letter) {
            t.push_back(std::string("RTD Overtemperature ") + letter);
        }
        t.push_back("RTD Failure");
        t.push_back("Analog Input Trip");
        return t;
    }();
    return table;
}

// Logs before throwing because loadSoftStarterAlarmParameters swallows the exception and relies on
// the log entry.
[[noreturn]] void assumptionFailed(const char* expression) {
    const std::string text = std::string("Assumption failed: ") + expression;
    logInfo(text);
    throw std::runtime_error(text);
}

}  // namespace

CXMLPersona::CXMLPersona(const CXMLPersonaDescriptor& descriptor, std::size_t id)
    : IPersona(id), m_descriptor(descriptor) {
    m_device = createDLLDeviceForXmlDrive(m_descriptor.getDriveInfo());
    // Needed before createParameters, which passes the start index on for the server parameters,
    // and before the alarm loading, which counts fault elements from it.
    m_arrayStartIndex = 1;
    m_arrayStartIndex = m_device->getApplicationValue("APP_ARRAAY_START_INDEX");
    m_editSetupParameterNumber = m_device->getApplicationValue("APP_EDIT_SETUP_PNO");
    m_setupCopyParameterNumber = m_device->getApplicationValue("APP_SETUP_COPY_PNO");
    m_setupLinkParameterNumber = m_device->getApplicationValue("APP_SETUP_LINK_PNO");
    if (!createParameters(m_parameters, true, true)) {
        throw std::runtime_error("Failed to create all parameters");
    }
    // Searches the parameters just created, so it can't come earlier. A drive without usable alarm
    // words or warning words fails here and no persona is made.
    if (!loadAlarmParameters()) {
        throw std::runtime_error("Failed to load alarm parameters");
    }
    orderParameters();
    createGroups();
}

CXMLPersona::~CXMLPersona() {
    // The parameters use the server parameters, which use the device: they
    // go first.
    try {
        releaseInOrder(m_parameters);
    } catch (...) {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program.
        logInfo("...");
    }
}

// Enters the factory for kind 2. The reference cast throws std::bad_cast if a descriptor of
// another class arrives under this kind.
void CXMLPersona::registerKind() {
    IPersona::registerKind(2, [](std::size_t id, const IPersonaDescriptor& descriptor) -> PersonaPtr {
        return std::make_shared<CXMLPersona>(dynamic_cast<const CXMLPersonaDescriptor&>(descriptor), id);
    });
}

std::pair<int, int> CXMLPersona::getSetupRange() const {
    const auto setups = m_device->getAllowedSetups();
    if (!setups) {
        return {-1, -1};
    }
    return {setups->getFirstSetup(), setups->getLastSetup()};
}

std::string CXMLPersona::getBaseDriveName() const {
    if (const CXMLPersonaDescriptor* known = findKnownXmlDrive(m_descriptor)) {
        return known->getDriveInfo()[CXMLPersonaDescriptor::B];
    }
    return m_descriptor.getSeries();
}

std::string CXMLPersona::getBaseDriveSeries() const {
    const auto info = m_descriptor.getDriveInfo();
    return info.size() > CXMLPersonaDescriptor::B ? info[CXMLPersonaDescriptor::B] : std::string();
}

// Serves two callers: the constructor fills the persona's own list with both flags set,
// getLanguageParameters a caller's list with both off. Returns false when the device has no
// enumeration or nothing was added to the target.
bool CXMLPersona::createParameters(std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies,
                                   bool keepServerParameters) {
    target.clear();
    target.reserve(1000);
    const auto all = m_device->getAllParameters();
    if (!all) {
        return false;
    }
    std::tie(m_firstSetup, m_lastSetup) = getSetupRange();
    while (const auto server = all->next()) {
        if (server->getNumber() == 0 || !server->isAvailable()) {
            continue;
        }
        addServerParameters(server, m_arrayStartIndex, target, registerProxies);
        // getDescription reads help texts from these. A second pass for a language leaves them
        // alone, or the list would gain duplicates.
        if (keepServerParameters) {
            m_dllParameters.push_back(server);
        }
    }
    return !target.empty();
}

void CXMLPersona::orderParameters() {
    const FlatIntMap<int>& positions = m_device->getParameterPositions();
    if (!positions.empty()) {
        try {
            const bool byNumber = m_descriptor.getSeries() == Rtv600Series;
            // The key is wider than int so that 1LL << 40 lies above any int position. With
            // position 7 for one number and 0 for another, the keys are 7 and 1099511627776, so
            // the unplaced one goes last.
            const auto key = [&](const std::shared_ptr<CParameter>& parameter) -> long long {
                const int number = parameter->getID().getNumber();
                if (byNumber) {
                    return number;
                }
                const auto found = positions.find(number);
                // Numbers the server does not place come after all others.
                return found == positions.end() || found->second == 0 ? (1LL << 40) : found->second;
            };
            std::stable_sort(m_parameters.begin(), m_parameters.end(),
                             [&](const auto& a, const auto& b) { return key(a) < key(b); });
        } catch (const std::exception&) {
            logInfo("...");
        }
    }
    // Proxies are sorted by ID whatever the server's positions say, so an index into m_proxies
    // doesn't fit m_parameters.
    std::stable_sort(m_proxies.begin(), m_proxies.end(),
                     [](const CParameterProxy& a, const CParameterProxy& b) { return a.getID() < b.getID(); });
}

void CXMLPersona::createGroups() {
    const auto groups = m_device->getGroups();
    if (!groups) {
        throw std::runtime_error("Failed to create enumerator at CXML::createGroups( int language )");
    }
    auto all = std::make_shared<device::ParameterGroup>("All Parameters", true, -1, m_proxies, true, false, false);
    m_rootGroups.push_back(all);
    // Each group's number is that of its first parameter's hundreds; the
    // groups are attached in that order, server order among equals.
    std::vector<device::ParameterGroup::TPtr> subGroups;
    while (const auto server = groups->next()) {
        auto group = std::make_shared<device::ParameterGroup>(m_proxies, true, 0, server);
        if (!group->isEmpty()) {
            subGroups.push_back(std::move(group));
        }
    }
    std::stable_sort(subGroups.begin(), subGroups.end(), [](const auto& a, const auto& b) {
        return a->getGroupNumber() < b->getGroupNumber();
    });
    for (auto& group : subGroups) {
        all->setSubGroup(std::move(group));
    }
}

// Keeps the order of the ids and drops those without a parameter, so the result can be shorter
// than the input; the callers here test it for emptiness.
std::vector<CParameterProxy> CXMLPersona::select(const std::vector<CParameterID>& ids) const {
    std::vector<CParameterProxy> proxies;
    for (const auto& id : ids) {
        if (auto parameter = findParameter(id)) {
            proxies.emplace_back(parameter);
        }
    }
    return proxies;
}

bool CXMLPersona::loadAlarmParameters() {
    return m_descriptor.isModelNameForm() ? loadSoftStarterAlarmParameters() : loadAlarmParametersFromFile();
}

bool CXMLPersona::loadAlarmParametersFromFile() {
    m_alarmsDocument = ::getAlarmsDocument(m_descriptor);
    if (!m_alarmsDocument) {
        KV_LOG(KV::Log::WAR) << "Alarms file is missing or corrupted for drive " << m_descriptor.getSeries() << ", "
                             << m_descriptor.getVersion() << ", " << m_descriptor.getVoltage() << ", "
                             << m_descriptor.getPower() << ", " << m_descriptor.getVoltage() << ".";
        return false;
    }
    m_alarmWordParameters = select(m_alarmsDocument->getAlarmsFileAlarmWords());
    // This list grows in a set order: alarm words, drive time, warning words, then the fault
    // elements.
    m_alarmRelatedParameters = m_alarmWordParameters;
    if (m_alarmWordParameters.empty()) {
        return false;
    }
    const int timeStamp = m_alarmsDocument->getTimeStampParameterNumber();
    const auto driveTime = findParameter(CParameterID(timeStamp, "", -1));
    if (!driveTime) {
        char text[96];
        std::snprintf(text, sizeof text, "corrupted drive support: timestamp parameter %i not defined", timeStamp);
        throw DriveSupportBrokenException(text);
    }
    m_driveTimeParameter = CParameterProxy(driveTime);
    m_alarmRelatedParameters.push_back(m_driveTimeParameter);
    m_warningWordParameters = select(m_alarmsDocument->getAlarmsFileWarningWords());
    if (m_warningWordParameters.empty()) {
        return false;
    }
    m_alarmRelatedParameters.insert(m_alarmRelatedParameters.end(), m_warningWordParameters.begin(), m_warningWordParameters.end());
    const int faults = m_alarmsDocument->getFaultParameterNumber();
    // A missing fault parameter isn't an error: the method still succeeds, with no fault
    // definitions added.
    if (const auto first = findParameter(CParameterID(faults, "", m_arrayStartIndex))) {
        for (int b = 0; b < first->getElementCount(); ++b) {
            try {
                // Element indexes run on from m_arrayStartIndex: with a start of 1 and 10 elements
                // they are 1 to 10. An element that raises std::runtime_error is logged and the
                // rest are still tried.
                const CParameterProxy element(findParameter(CParameterID(faults, "", m_arrayStartIndex + b)));
                FaultParameterProxies entry;
                entry.assign(element, element, element);
                m_faultDefinitions.push_back(entry);
                // Inserted three times, once for each slot filled by assign.
                m_alarmRelatedParameters.insert(m_alarmRelatedParameters.end(), 3, element);
            } catch (const std::runtime_error& e) {
                logInfo(std::string("XML is broken/invalid") + e.what());
            }
        }
    }
    return true;
}

bool CXMLPersona::loadSoftStarterAlarmParameters() {
    std::vector<CParameterID> ids;
    try {
        ids.push_back(getAlarmParameterForSoftStarter(AlarmWordProperty));
    } catch (const std::runtime_error&) {
        // Logged where it was raised.
    }
    // This fixed parameter joins the list even if the state property gave none, so one failed
    // lookup doesn't by itself leave the alarm words empty.
    ids.emplace_back(SoftStarterAlarmParameter, "", -1);
    m_alarmWordParameters = select(ids);
    m_alarmRelatedParameters = m_alarmWordParameters;
    if (m_alarmWordParameters.empty()) {
        return false;
    }

    m_timeStampParameter = std::make_shared<CParameter>(this);
    m_timeStampParameter->setID(CParameterID(SoftStarterTimeParameter, "", -1));
    m_timeStampParameter->setDataType(CParameter::TimeOfDayType);
    m_timeStampParameter->setFirstSetup(m_firstSetup);
    m_timeStampParameter->setLastSetup(m_lastSetup);
    // One time value per setup: a range of 1 to 4 gives Setup 1 to Setup 4. getSetupRange reports
    // -1 to -1 for a device without setups, and the test for a negative setup then stops the loop
    // at once.
    for (int setup = m_firstSetup; setup <= m_lastSetup && setup >= 0; ++setup) {
        CPropertyTimeValue value(0, 0, 0);
        value.setMax(10000);
        value.setMin(-10000);
        value.setDefault(0);
        m_timeStampParameter->addProperty(CAttribute(value, CEnumeratedString("Setup " + std::to_string(setup)), 1,
                                                     true));
    }
    m_driveTimeParameter = CParameterProxy(m_timeStampParameter);

    // Cleared so that the alarm words aren't selected again as warnings.
    ids.clear();
    try {
        // There is no fixed fallback here as for the alarm words; if this fails, the selection is
        // empty and the method returns false.
        ids.push_back(getAlarmParameterForSoftStarter(WarningWordProperty));
    } catch (const std::runtime_error&) {
        // Logged where it was raised.
    }
    m_warningWordParameters = select(ids);
    if (m_warningWordParameters.empty()) {
        return false;
    }
    m_alarmRelatedParameters.insert(m_alarmRelatedParameters.end(), m_warningWordParameters.begin(), m_warningWordParameters.end());
    return true;
}

CParameterID CXMLPersona::getAlarmParameterForSoftStarter(eStateProperty property) const {
    pdll::Variant value;
    if (!getStateProperty(*m_device, property, &value)) {
        assumptionFailed("(getStateProperty(stateProperty, v))");
    }
    std::string text;
    // The property may arrive as text or as an integer, and both become the text that CParameterID
    // is built from; the integer 1610 becomes the text 1610.
    switch (value.vt) {
    case pdll::VT_BSTR:
        text = value.text.toUtf8();
        break;
    case pdll::VT_I2:
    case pdll::VT_I4:
    case pdll::VT_I8:
    case pdll::VT_UI1:
    case pdll::VT_UI2:
    case pdll::VT_UI4:
    case pdll::VT_UI8:
        text = std::to_string(value.integer);
        break;
    default:
        assumptionFailed("((((HRESULT)(VariantChangeTypeEx(&v, &v, lcid, 0x04, VT_BSTR))) >= 0))");
    }
    return CParameterID(text);
}

std::string CXMLPersona::getDescription(const std::string& number, const std::locale& /*locale*/) const {
    // atoi gives 0 for text that doesn't start with a number, and createParameters keeps no
    // parameter 0, so such input ends in an empty result.
    const int wanted = std::atoi(number.c_str());
    for (const auto& server : m_dllParameters) {
        if (server->getNumber() == wanted) {
            return server->getHelpText();
        }
    }
    return {};
}

bool CXMLPersona::getLanguageParameters(std::vector<std::shared_ptr<CParameter>>& target,
                                        const std::locale& /*locale*/) {
    return createParameters(target, false, false);
}

std::wstring CXMLPersona::getFaultText(unsigned code) {
    if (code == 0 || m_descriptor.isModelNameForm() || !m_alarmsDocument) {
        return {};
    }
    return m_alarmsDocument->getAlarmsFileFaultText(GetXmlLanguageKey(), code);
}

std::string CXMLPersona::softStarterTripText(unsigned bit) {
    // Bits from 47 on lie past the table and give an empty text, which getAlarmText turns into -1.
    return bit < tripTable().size() ? tripTable()[bit] : std::string();
}

// The first value is -1 when there is no alarms document or no trip text, the bit itself for a
// soft starter's trip, and 0 for the alarms document, even when the text found is empty.
std::pair<int, std::wstring> CXMLPersona::getAlarmText(const CParameterID& wordParameter, unsigned bit,
                                                       const std::wstring& /*language*/) {
    if (m_descriptor.isModelNameForm()) {
        const std::string text = softStarterTripText(bit);
        if (!text.empty()) {
            return {static_cast<int>(bit), StringToWString(text)};
        }
        return {-1, {}};
    }
    if (!m_alarmsDocument) {
        return {-1, {}};
    }
    // The mask has one bit set within a 32-bit word: bit 35 gives 35 % 32 = 3 and so mask 8. The
    // remainder keeps the shift below 32, from where on it would be undefined.
    const auto texts =
        m_alarmsDocument->getWordTexts(GetXmlLanguageKey(), wordParameter, std::uint32_t{1} << (bit % 32));
    return {0, StringToWString(texts.empty() ? std::string() : texts.front())};
}
