/*
 * Builds, copies and changes a parameter and keeps its per-setup values in step with the parameter
 * server. The server constructors fill identity, setup range and flags first, because creating the
 * properties from one prototype value depends on them. A change runs through assign, which fetches
 * the value with fresh choices, writes it, and leaves checkValueWithServer to accept or undo it
 * and to copy it to the other setups. refreshFromServer goes the opposite way and writes server
 * data straight into the values. The list walks serve bulk passes over many parameters.
 */
#include "parameters/Parameter.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLParameter.h"
#include "parameters/Attribute.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyValue.h"

namespace {

// typeid on the dereferenced pointer compares the dynamic type, so a class derived from
// CPropertyEnumeratedStringValue does not count. Null is answered with false.
bool isExactlyEnumerated(const IPropertyValue* value) {
    return value != nullptr && typeid(*value) == typeid(CPropertyEnumeratedStringValue);
}

// Keeps the bit pattern, so -1 becomes 4294967295.
std::uint32_t sameBits(int number) { return static_cast<std::uint32_t>(number); }

}  // namespace

CParameter::CParameter(int perSetup, IPersonaServices* persona) : m_perSetup(perSetup != 0), m_persona(persona) {}

CParameter::CParameter(IPersonaServices* persona) : m_persona(persona) {
    if (persona == nullptr) {
        throw std::logic_error("do not pass NULL personaes to CParameter.");
    }
}

CParameter::CParameter(IPersonaServices* persona, int elementIndex, std::shared_ptr<DLLParameter> server)
    : m_serverParameter(std::move(server)), m_persona(persona) {
    if (!m_serverParameter) {
        throw std::invalid_argument("CParameter::CParameter: no server parameter");
    }
    if (persona == nullptr) {
        throw std::invalid_argument("CParameter::CParameter: no persona");
    }
    DLLParameter& p = *m_serverParameter;
    const int number = p.getNumber();
    m_id = CParameterID(number, p.getCustomerNumber(), elementIndex);
    m_dataType = static_cast<std::uint32_t>(p.getDataType());
    m_perSetup = p.isReadOnly();
    m_firstSetup = persona->getFirstSetup();
    m_lastSetup = persona->getLastSetup();
    m_elementCount = p.getArraySize();
    m_lcpAccess = p.isLcpAccessible() ? 1 : 0;
    m_flag17 = p.getFlag17();
    m_flag18 = p.getFlag18();
    // These roles follow from the number alone: 918 is both a fieldbus setting and the station
    // address, 1303 only a fieldbus setting, 831 only the bus address.
    m_fieldbusSetting = number == 918 || number == 1303;
    m_busAddress = number == 831;
    m_stationAddress = number == 918;
    m_numbers1201To1203 = number >= 1201 && number <= 1203;
    m_name = p.getName();
    m_unit = p.getUnit();
    m_storeRecordPending = false;
    m_enumerated = p.isEnumerated();
    // A std::exception here does not stop construction. If isNotWhileRunning throws, both flags
    // keep their initial false, which reads as not known; if a later persona call throws, the flag
    // stays known and m_perSetup keeps the value set above.
    try {
        m_notWhileRunning = p.isNotWhileRunning();
        m_notWhileRunningKnown = true;
        // Older software of this series keeps this parameter per setup.
        if (number == 137 && persona->getSeries() == "KX-807" && persona->getDescriptor().getVersion() <= "06.64") {
            m_perSetup = true;
        }
    } catch (const std::exception&) {
    }
    createServerProperties();
}

// Members not listed, such as m_protocolSelect and m_personaFlag, start at their defaults instead
// of following first. The properties are not copied either: they are created anew once m_id
// carries the new element index.
CParameter::CParameter(const CParameter& first, int elementIndex)
    : m_serverParameter(first.m_serverParameter),
      m_id(first.m_id.getNumber(), first.m_id.getCustomerText(), elementIndex),
      m_notWhileRunning(first.m_notWhileRunning),
      m_notWhileRunningKnown(first.m_notWhileRunningKnown),
      m_dataType(first.m_dataType),
      m_perSetup(first.m_perSetup),
      m_firstSetup(first.m_firstSetup),
      m_lastSetup(first.m_lastSetup),
      m_elementCount(first.m_elementCount),
      m_lcpAccess(first.m_lcpAccess),
      m_flag17(first.m_flag17),
      m_flag18(first.m_flag18),
      m_fieldbusSetting(first.m_fieldbusSetting),
      m_busAddress(first.m_busAddress),
      m_stationAddress(first.m_stationAddress),
      m_numbers1201To1203(first.m_numbers1201To1203),
      m_name(first.m_name),
      m_unit(first.m_unit),
      m_persona(first.m_persona),
      m_storeRecordPending(false),
      m_enumerated(first.m_enumerated) {
    if (!m_serverParameter) {
        throw std::invalid_argument("CParameter::CParameter: no server parameter");
    }
    createServerProperties();
}

// Expects the setup range and flags to be set and the property table to be empty. Each setup gets
// its own clone of the prototype.
void CParameter::createServerProperties() {
    std::unique_ptr<IPropertyValue> factory = CAttribute::createPropertyValue(*this);
    // The reference survives the move of the unique_ptr below, since the value object itself stays
    // where it is. That holds only because addProperty accepts it, which the empty table ensures.
    const IPropertyValue& prototype = *factory;
    // Setups 1 to 4 give 4, and with the two factory properties room for 6. The clamp keeps a last
    // setup far below the first from turning into a huge unsigned count.
    const auto setupCount = static_cast<std::size_t>(std::max(0, m_lastSetup - m_firstSetup + 1));
    m_properties.reserve(setupCount + 2);
    // Read back for every setup of a stored parameter.
    m_specialDefaults.reserve(setupCount);
    // The factory properties come first: a setup of the same name number
    // does not replace them. The prototype lives on in its property.
    addProperty(std::move(factory), property_name::FactorySetup, 0, false);
    addProperty(std::make_unique<CPropertyIntValue>(0, INT_MIN, INT_MAX), property_name::FactoryDefaultRead, 0, false);
    // Setup n is keyed by registry number n, so a number without a registered name makes
    // CEnumeratedString throw std::range_error.
    for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
        insert(std::make_shared<CAttribute>(prototype.clone(), CEnumeratedString(n), m_flag17 ? 0 : 1, true));
    }
}

// The assignment leaves m_serverParameter alone, so a copy has none, and checkValueWithServer and
// refreshFromServer make no server calls for it.
CParameter::CParameter(const CParameter& other) { *this = other; }

CParameter& CParameter::operator=(const CParameter& other) {
    // Without this test a self-assignment would clear m_properties below and lose the very
    // attributes it is about to clone.
    if (this == &other) {
        return *this;
    }
    m_id = other.m_id;
    m_name = other.m_name;
    m_unit = other.m_unit;
    m_properties.clear();
    m_properties.reserve(other.m_properties.size());
    // The copy gets its own attribute objects instead of sharing the source's. The source is
    // walked in key order, so each insertion lands at the end of the sorted array.
    for (const auto& [index, attribute] : other.m_properties) {
        m_properties.emplace(index, attribute->cloneShared());
    }
    m_persona = other.m_persona;
    m_perSetup = other.m_perSetup;
    m_conversionIndex = other.m_conversionIndex;
    m_firstSetup = other.m_firstSetup;
    m_lastSetup = other.m_lastSetup;
    m_elementCount = other.m_elementCount;
    m_dataType = other.m_dataType;
    m_lcpAccess = other.m_lcpAccess;
    m_flag17 = other.m_flag17;
    m_flag18 = other.m_flag18;
    m_fieldbusSetting = other.m_fieldbusSetting;
    m_protocolSelect = other.m_protocolSelect;
    m_busAddress = other.m_busAddress;
    m_stationAddress = other.m_stationAddress;
    m_numbers1201To1203 = other.m_numbers1201To1203;
    m_personaFlag = other.m_personaFlag;
    m_specialDefaults = other.m_specialDefaults;
    m_everSpecialDefault = other.m_everSpecialDefault;
    m_absentFromStore = other.m_absentFromStore;
    m_storeRecordPending = other.m_storeRecordPending;
    m_customName = other.m_customName;
    m_fixedName = other.m_fixedName;
    m_flag179 = other.m_flag179;
    m_enumerated = other.m_enumerated;
    m_notWhileRunning = other.m_notWhileRunning;
    m_notWhileRunningKnown = true;
    return *this;
}

// Lets the attributes go before any other member is destroyed. One still held through a pointer
// from getAttribute lives on.
CParameter::~CParameter() { m_properties.clear(); }

void walkPrefetched(const std::vector<std::shared_ptr<CParameter>>& list,
                    const std::function<void(std::size_t)>& visit) {
    // Each parameter is asked for in stages as the walk nears it, each stage
    // reading only what an earlier one asked for: its fields four steps
    // ahead, its property table three, its attributes two, their values one.
    // The prefetches stand in the walk itself: GCC takes a function that
    // only prefetches for one without effect and drops the calls to it.
    constexpr std::size_t Line = 64;
    // Taken once, so visit may reset entries but must not change the length of the list.
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 4 < count && list[i + 4]) {
            const char* fields = reinterpret_cast<const char*>(list[i + 4].get());
            for (std::size_t at = 0; at < sizeof(CParameter); at += Line) {
                __builtin_prefetch(fields + at);
            }
            // Covers a last cache line the steps can miss when the object does not start on a line
            // boundary. With 200 bytes starting 60 into a line, the steps touch offsets 60, 124,
            // 188 and 252, but the last byte, 259, lies in the next line.
            __builtin_prefetch(fields + sizeof(CParameter) - 1);
        }
        // Entries may be null, so each stage tests its pointer first. The empty test keeps begin()
        // of an empty table from being dereferenced.
        if (i + 3 < count && list[i + 3] && !list[i + 3]->getProperties().empty()) {
            const auto& properties = list[i + 3]->getProperties();
            const char* table = reinterpret_cast<const char*>(&*properties.begin());
            const std::size_t bytes = properties.size() * sizeof(*properties.begin());
            for (std::size_t at = 0; at < bytes; at += Line) {
                __builtin_prefetch(table + at);
            }
            __builtin_prefetch(table + bytes - 1);
        }
        if (i + 2 < count && list[i + 2]) {
            for (const auto& [index, attribute] : list[i + 2]->getProperties()) {
                __builtin_prefetch(attribute.get());
            }
        }
        if (i + 1 < count && list[i + 1]) {
            for (const auto& [index, attribute] : list[i + 1]->getProperties()) {
                if (attribute) {
                    __builtin_prefetch(attribute->getValue());
                }
            }
        }
        visit(i);
    }
}

void releaseInOrder(std::vector<std::shared_ptr<CParameter>>& list) {
    // Only the pointer is reset, so the list keeps its length during the walk. A parameter that is
    // also held elsewhere is not destroyed.
    walkPrefetched(list, [&list](std::size_t i) { list[i].reset(); });
    list.clear();
}

CAttribute& CParameter::getProperty(const CEnumeratedString& name) const {
    const auto found = m_properties.find(name.getIndex());
    if (found == m_properties.end()) {
        throw std::runtime_error("CParameter::getProperty could not find property");
    }
    return *found->second;
}

// The caller shares ownership, so the attribute stays alive even after clearProperties; the
// reference from getProperty gives no such hold.
std::shared_ptr<CAttribute> CParameter::getAttribute(int nameIndex) const {
    const auto found = m_properties.find(nameIndex);
    if (found == m_properties.end()) {
        throw std::range_error("No such property");
    }
    return found->second;
}

IPropertyValue* CParameter::findPropertyValue(const CEnumeratedString& name) const {
    const auto found = m_properties.find(name.getIndex());
    return found == m_properties.end() ? nullptr : found->second->getValue();
}

// The name's registry number is also the setup number sent to the server. The exact type test
// rules out null and makes the static_cast valid. When getChoices returns false, the value keeps
// the items it had.
IPropertyValue* CParameter::getPropertyValue(const CEnumeratedString& name) {
    IPropertyValue* value = findPropertyValue(name);
    if (m_enumerated && m_serverParameter && isExactlyEnumerated(value)) {
        std::vector<std::pair<int, std::string>> choices;
        if (m_serverParameter->getChoices(name.getIndex(), serverIndex(), choices)) {
            static_cast<CPropertyEnumeratedStringValue*>(value)->setItems(std::move(choices));
        }
    }
    return value;
}

// Raises m_enumerated but does not lower it, so one enumerated value marks the whole parameter.
void CParameter::insert(std::shared_ptr<CAttribute> attribute) {
    if (isExactlyEnumerated(attribute->getValue())) {
        m_enumerated = true;
    }
    // Read before the move, since the order in which call arguments are evaluated is not fixed. If
    // the key exists, emplace keeps the old attribute and the new one is dropped.
    const int index = attribute->getName().getIndex();
    m_properties.emplace(index, std::move(attribute));
}

void CParameter::addProperty(const CAttribute& attribute) {
    if (m_properties.count(attribute.getName().getIndex()) != 0) {
        // This takes the full setValue path, so the server may refuse the text and a shared value
        // spreads to other setups. The caller is not told the result.
        setValue(attribute.getName(), attribute.toString());
        return;
    }
    insert(attribute.cloneShared());
}

bool CParameter::addProperty(std::unique_ptr<IPropertyValue> value, const CEnumeratedString& name, int code,
                             bool flag) {
    if (!value || m_properties.count(name.getIndex()) != 0) {
        return false;
    }
    insert(std::make_shared<CAttribute>(std::move(value), name, code, flag));
    return true;
}

void CParameter::addIntProperty(int value, const CEnumeratedString& name, int code) {
    CAttribute attribute(std::make_unique<CPropertyIntValue>(0, value, INT_MIN, INT_MAX, value), name, code, false);
    addProperty(attribute);
}

// m_enumerated and both special-default maps keep their contents.
void CParameter::clearProperties() { m_properties.clear(); }

// operator[] adds a false entry for an unknown number, so even this query can change the map and
// invalidate iterators into it.
bool CParameter::isSpecialDefault(int nameIndex) { return m_specialDefaults[nameIndex]; }

void CParameter::setSpecialDefault(int nameIndex, bool special) {
    m_specialDefaults[nameIndex] = special;
    // The second map only remembers: marking a name true and then false leaves isSpecialDefault
    // false but its entry here true.
    if (special) {
        m_everSpecialDefault[nameIndex] = true;
    }
}

void CParameter::markEverSpecialDefault(int nameIndex) { m_everSpecialDefault[nameIndex] = true; }

namespace {

// The value operations each setValue form uses.
bool assignTo(IPropertyValue& p, std::uint32_t raw) { return p = raw; }
bool assignTo(IPropertyValue& p, const std::string& text) { return p = text; }
bool assignTo(IPropertyValue& p, int number) { return p = number; }
bool widen(IPropertyValue& p, std::uint32_t raw) { return p.extendRange(raw); }
bool widen(IPropertyValue& p, const std::string& text) { return p.extendRange(text); }
bool widen(IPropertyValue& p, int number) { return p.extendRange(sameBits(number)); }

}  // namespace

// The value is fetched through getPropertyValue, so an enumerated one has the server's current
// choices before the new content is matched against it.
template <class V>
bool CParameter::assign(const CEnumeratedString& name, const V& v) {
    IPropertyValue* p = getPropertyValue(name);
    if (p == nullptr) {
        return false;
    }
    if (!assignTo(*p, v)) {
        // Widening needs both flags. Short-circuiting fixes the order: widen, then assign once
        // more; a failure of either returns false before the server is asked.
        if (!(m_flag17 && m_flag18) || !widen(*p, v) || !assignTo(*p, v)) {
            return false;
        }
    }
    // An accepted assignment ends the special-default mark, while m_everSpecialDefault is left as
    // it is.
    m_specialDefaults[name.getIndex()] = false;
    return checkValueWithServer(name, p);
}

bool CParameter::setValue(const CEnumeratedString& name, std::uint32_t raw) { return assign(name, raw); }
bool CParameter::setValue(const CEnumeratedString& name, const std::string& text) { return assign(name, text); }
bool CParameter::setValue(const CEnumeratedString& name, int number) { return assign(name, number); }

// Expects value to hold the new content already, as assign leaves it.
bool CParameter::checkValueWithServer(const CEnumeratedString& name, IPropertyValue* value) {
    // These names stand for no setup, so their values are neither sent to the server nor copied.
    if (name == property_name::FactorySetup || name == property_name::FactoryDefaultRead ||
        name == property_name::SpecialMin || name == property_name::SpecialMax) {
        return true;
    }
    // Either flag alone skips the server check and lets the copies below widen, whereas assign
    // asks for both.
    const bool relaxed = m_flag17 || m_flag18;
    if (m_serverParameter && m_dataType != StringType && m_dataType != OctetStringType && m_dataType != DateType &&
        m_persona != nullptr && !m_persona->isExactly(PersonaKind::Xml) && m_id.getNumber() != 1 && !relaxed) {
        if (!m_serverParameter->isValueAllowed(name.getIndex(), serverIndex(), static_cast<int>(value->toDword()), 1)) {
            // Undoes the assignment made before the call. Returning here also keeps the refused
            // value from reaching the other setups.
            value->restorePrevious();
            return false;
        }
    }
    // With m_perSetup each setup has a value of its own. Otherwise, setting Setup 2 in a range of
    // 1 to 4 goes on to write 1, 3 and 4.
    if (m_perSetup) {
        return true;
    }
    bool result = true;
    for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
        const CEnumeratedString setup(n);
        IPropertyValue* other = setup == name ? nullptr : findPropertyValue(setup);
        if (other == nullptr) {
            continue;
        }
        bool copied = (*other = *value);
        if (!copied && relaxed) {
            copied = other->extendRange(*value) && (*other = *value);
        }
        if (!copied) {
            // The loop goes on, so setups after a refusing one still receive the value.
            result = false;
        } else if (const auto entry = m_specialDefaults.find(n); entry != m_specialDefaults.end() && entry->second) {
            // Only an existing mark is cleared; find, unlike operator[], adds no entry.
            entry->second = false;
        }
    }
    if (!result) {
        for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
            const CEnumeratedString setup(n);
            if (IPropertyValue* other = setup == name ? nullptr : findPropertyValue(setup)) {
                *other = *value;
            }
        }
    }
    return result;
}

// Writes into the values directly and not through assign, so nothing is checked with the server or
// copied between setups, and the special-default marks stay.
bool CParameter::refreshFromServer() {
    if (!m_serverParameter || (m_persona != nullptr && m_persona->getDeviceFamily() == 2)) {
        return true;
    }
    DLLParameter& server = *m_serverParameter;
    const int index = serverIndex();
    // Static properties: asked where first needed, once per refresh.
    std::optional<bool> scaled;
    // An empty optional means not asked yet. For a scaled parameter with setups 1 to 4 this makes
    // one isScaled and one getScalingFactor call instead of four each.
    std::optional<double> factor;
    for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
        IPropertyValue* value = findPropertyValue(CEnumeratedString(n));
        if (value == nullptr) {
            continue;
        }
        switch (m_dataType) {
            // For these types neither limits nor value are taken from the server.
            case StringType:
            case OctetStringType:
            case TimeDifferenceType:
                continue;
            // The date and time-of-day types take their limits only; the value stays as it is.
            case DateType:
            case DateType2:
            case TimeOfDayType:
                value->setMax(server.getMax(n, index));
                value->setMin(server.getMin(n, index));
                continue;
            default:
                break;
        }
        value->setMin(server.getMin(n, index));
        value->setMax(server.getMax(n, index));
        const int current = server.getValue(n, index);
        if (m_enumerated) {
            // Adds the server's text for the current number before that number is assigned. The
            // cast gives null for a setup whose value is not an enumeration, which then just takes
            // the number.
            if (auto* enumeration = dynamic_cast<CPropertyEnumeratedStringValue*>(value)) {
                enumeration->addItem(server.getValueText(n, index), current);
            }
            *value = current;
        } else if (scaled.value_or(false) || (!scaled && *(scaled = server.isScaled() != 0))) {
            // Asked only once a scaled value turns up. With a factor of 0.1, a server value of 505
            // is stored as 50.5.
            if (!factor) {
                factor = server.getScalingFactor();
            }
            *value = current * *factor;
        } else {
            *value = current;
        }
    }
    return true;
}

// The group is the number without its last two digits: 1203 gives 12.
int CParameter::getGroupNumber() const {
    const int number = m_id.getNumber();
    try {
        if (m_persona != nullptr && m_persona->isExactly(PersonaKind::Xml) &&
            m_persona->getSeries().find("RTV") != std::string::npos) {
            // For an Xml persona whose series contains RTV there are just two groups: 49999 gives
            // 0, 50000 and above give 500.
            return number < 50000 ? 0 : 500;
        }
    } catch (...) {
        // A persona that throws is logged, and the parameter falls back to its ordinary group.
        parameters::logUnknownException();
    }
    return number / 100;
}

bool usesFullStateLayout(const CParameter* parameter) {
    return parameter != nullptr && hasDescriptorFlag(parameter->getPersona());
}
