/*
 * Builds, registers, loads and saves device personas, and answers look-ups on their parameters,
 * groups and alarm definitions. A process-wide registry holds the maker functions by device
 * family, weak links to living personas and strong links to freshly loaded ones. Loading goes
 * device by device: descriptor, then createPersona, then deserialize, then keepLoaded; a device
 * that fails is reported and noted while the loop goes on with the next. A loaded persona stays
 * owned by the registry until getPersonaByID hands it over or releaseUnclaimed drops it. Makers
 * must be registered before a load, since createPersona throws for a family without one.
 */
#include "projshell/Persona/Persona.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "ParameterDllWrapper/DLLParameter.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/Settings.h"
#include "common/StringHelpers.h"
#include "optiondb/PlxIniFile.h"
#include "parameters/Attribute.h"
#include "platform/CaseFold.h"
#include "projshell/Persona/XmlDriveHandler.h"

using namespace projectfile;

namespace {

// State shared by the static functions of IPersona. An id can be in both maps at once: live tells
// that the persona exists, loaded keeps it alive until somebody fetches it.
struct Registry {
    // Weak on purpose: a strong pointer here would keep the persona alive, and its destructor,
    // which removes the entry, would not run.
    std::map<std::size_t, std::weak_ptr<IPersona>> live;
    // Owning pointers. The first getPersonaByID for an id takes the entry out, and
    // releaseUnclaimed drops what is left.
    std::map<std::size_t, PersonaPtr> loaded;
    std::map<int, IPersona::Maker> makers;
    // Last id handed out; nextDeviceId increments before returning, so the first device gets 1.
    std::size_t lastDeviceId = 0;
    // Collects failed and unclaimed devices until takeDevicesNotLoaded empties it.
    std::vector<IPersona::DeviceNotLoaded> notLoaded;
};

// Never destroyed: personas still kept at exit unregister themselves from
// it in their destructors.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// The group walk's position, shared by every persona.
std::weak_ptr<device::ParameterGroup>& groupCursor() {
    // A weak pointer, so the walk does not keep a group alive; once the group is destroyed, the
    // walk counts as not started.
    static std::weak_ptr<device::ParameterGroup> cursor;
    return cursor;
}

// Compares less than CParameterID's own equality, which findParameter uses: whatever else an id
// carries is ignored. createAlarmDefinitions relies on this when it looks up ids made from a
// number, an empty text and an index.
bool sameNumberAndIndex(const CParameterID& a, const CParameterID& b) {
    return a.getNumber() == b.getNumber() && a.getIndex() == b.getIndex();
}

const CEnumeratedString setup1Name = property_name::Setup1;

// Entries of a list; a bad entry is skipped.
template <class Entry>
std::vector<Entry> readEntries(const tlv::ArrayConstPtr& array, const IPersona& persona,
                               const ReaderWithDeviceInfo& reader, const char* skipping) {
    // Entries keep the order of the array. Elements that are no records are dropped silently, and
    // those that throw Entry::CannotDeserialize are logged and dropped; other exceptions pass
    // through to the caller.
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        const auto record = std::dynamic_pointer_cast<const tlv::Record>(array->at(i));
        if (!record) {
            continue;
        }
        try {
            entries.emplace_back(*record, persona, reader);
        } catch (const typename Entry::CannotDeserialize& e) {
            KV_LOG(KV::Log::INF) << skipping << e.what();
        }
    }
    return entries;
}

// The PLX807 option of location 5 needs its INI file, unless the option says
// it has none.
void checkPlx807IniFile(const IPersonaDescriptor& descriptor) {
    // The first option at location 5 decides, and later ones are not looked at. An empty software
    // version or "No ini-file" in upper or lower case passes without the INI file being opened.
    for (const auto& option : descriptor.getOptions()) {
        if (option.getLocation() != 5) {
            continue;
        }
        const std::string& version = option.getSoftwareVersion();
        if (option.getName().find("PLX807") != std::string::npos && !version.empty() &&
            !platform::equalsIgnoringCase(version, "No ini-file") && !CPlxIniFile("PLX807").isValid()) {
            throw device::Error("IPersona::deserializeAllDevices: IDS_PLX807ERROR_INIFILE_NOTFOUND", 0,
                                "IDS_PLX807ERROR_INIFILE_NOTFOUND", "");
        }
        return;
    }
}

// Gives an empty text for a position the error has no argument for, so an error raised with fewer
// arguments than its event expects can still be logged.
std::string argument(const device::Error& e, std::size_t position) {
    return position < e.arguments().size() ? e.arguments()[position] : std::string();
}

// Does nothing while the log stream is not ready, so it can be called from the error paths
// regardless of the logging state.
void logException(const std::exception& e) {
    if (KV::Log::isLogStreamReady()) {
        KV::Log::Logger logger;
        KV::Log::writeException(logger.stream(KV::Log::INF), e);
    }
}

// What a device that failed to load reports; call inside the catch block.
// The first matching row wins.
void reportFailedDevice(const Reader& reader, std::uint32_t id, const std::string& text) {
    // Reports the stage before the log entry and puts the device text first; second and third
    // carry the error's own arguments and stay empty where the event has none.
    const auto failed = [&](Event event, const std::string& second = {}, const std::string& third = {}) {
        reader.reportStage(Stage::DeviceNotLoaded, id);
        reader.log(id, event, Level::Error, text, 0, 0, second, third);
    };
    // Rethrows the exception being handled so that its type picks the catch block. Called outside
    // a catch block, the bare throw would end the program through std::terminate.
    try {
        throw;
    } catch (const device::Error& e) {
        logException(e);
        switch (e.code()) {
        case 0:
            failed(Event::MissingPlx807IniFile);
            break;
        case 1:
            failed(Event::LinkToLinkedVersionError, argument(e, 0));
            break;
        case 2:
            failed(Event::Plx807OutOfLimitsDefault, argument(e, 0));
            break;
        case 3:
            failed(Event::Plx807ChoicelistNotDefined, argument(e, 0), argument(e, 1));
            break;
        case 4:
            failed(Event::Plx807ChoicelistCorruptDefault, argument(e, 0), argument(e, 1));
            break;
        case 5:
            failed(Event::Plx807SectionNotFound, argument(e, 0));
            break;
        case 6:
            failed(Event::Plx807ChoicelistCorrupted, argument(e, 0), argument(e, 1));
            break;
        case 8:
            failed(Event::UnsupportedDriveVersion, argument(e, 0));
            break;
        case 9:
            failed(Event::MissingPlx804Database, argument(e, 0));
            break;
        default:
            // Codes without a row above, such as 7, still report the stage but add no log event.
            reader.reportStage(Stage::DeviceNotLoaded, id);
            break;
        }
    } catch (const InstallationBrokenException& e) {
        logException(e);
        reader.reportStage(Stage::DeviceNotLoadedMissingFiles, id);
        reader.log(id, Event::DeviceNotLoadedMissingFiles, Level::Error, text);
    } catch (const std::exception& e) {
        // Must stay last: it takes every standard exception, so a more specific handler placed
        // after it would never be reached.
        logException(e);
        failed(Event::FailedDeviceLoading);
    }
}

// Series and version of a device whose descriptor could not be made, as
// far as its description record gives them.
std::string describedDevice(const tlv::RecordConstPtr& device) {
    try {
        const auto description = device->getSubRecord(DEVICE_DESCRIPTION_RECORD);
        return WStringToString(description->getWString(DEVICE_SERIES)) + " " +
               WStringToString(description->getWString(DEVICE_SW_VERSION));
    } catch (const std::exception&) {
        // The caller is already handling a bad descriptor, so a missing or unreadable field gives
        // an empty text here. An exception leaving this function would end the loading loop for
        // the remaining devices too.
        return {};
    }
}

// The XML key of a language given by its shown name ("Deutsch" -> "german");
// a key, or any other text, is passed on as it is.
std::string xmlLanguageKeyOf(const std::string& language) {
    static const std::pair<const char*, const char*> keys[] = {
        {"English", "english"}, {"Deutsch", "german"},  {"Italiano", "italian"}, {"Espanol", "spanish"},
        {"Español", "spanish"}, {"Dansk", "danish"},    {"Francais", "french"},
    };
    for (const auto& [name, key] : keys) {
        if (platform::equalsIgnoringCase(language, name)) {
            return key;
        }
    }
    return language;
}

}  // namespace

IPersona::NoSuchParameter::NoSuchParameter(const CParameterID& id)
    : std::range_error("IPersona: no such parameter - " + id.toString()), m_id(id) {}

IPersona::IPersona(std::size_t id) : m_id(id) {}

// Drops the weak entry that createPersona made. Ids must be unique among living personas, because
// the entry is erased by id alone, whichever persona it points to.
IPersona::~IPersona() { registry().live.erase(m_id); }

// Hook called by deserialize just before it rejects a record for its parameter count; the base
// version has nothing to report.
void IPersona::reportLoadProblems(const ReaderWithDeviceInfo& /*reader*/) {}

// The base version has no support record, so callers must be prepared for null.
tlv::RecordPtr IPersona::serializeSupport(Writer& /*writer*/) const { return nullptr; }

// Uses the persona's own XML language key, unlike getAlarmText, where the caller names the
// language.
std::wstring IPersona::getFaultText(unsigned code) {
    return XmlDriveHandler::getInstance().getFaultText(getSeries(), getBaseDriveName(), code, GetXmlLanguageKey());
}

std::pair<int, std::wstring> IPersona::getAlarmText(const CParameterID& wordParameter, unsigned bit,
                                                    const std::wstring& language) {
    return XmlDriveHandler::getInstance().getAlarmText(getSeries(), getBaseDriveName(), wordParameter, bit,
                                                      xmlLanguageKeyOf(WStringToString(language)));
}

// Linear search by full id equality that returns null where nothing matches, while
// getParameterProxyById throws. deserialize builds its own key map instead of calling this for
// every record.
std::shared_ptr<CParameter> IPersona::findParameter(const CParameterID& id) const {
    for (const auto& parameter : m_parameters) {
        if (parameter->getID() == id) {
            return parameter;
        }
    }
    return nullptr;
}

std::shared_ptr<CParameter> IPersona::findDriveTimeParameter() const {
    CParameterID timeStamp;
    CParameterID alternative;
    if (!XmlDriveHandler::getInstance().getTimeStampIds(getSeries(), getBaseDriveName(), timeStamp, alternative)) {
        return nullptr;
    }
    // An alternative with both number and index at -1 means there is none. Otherwise it is
    // preferred, and the regular time stamp serves as fallback when this persona lacks the
    // alternative.
    if (alternative.getNumber() != -1 || alternative.getIndex() != -1) {
        if (auto parameter = findParameter(alternative)) {
            return parameter;
        }
    }
    return findParameter(timeStamp);
}

// The returned reference points into m_proxies, so it is valid only until that vector grows, as it
// can in addServerParameters; copy the proxy to keep it. The exception is a std::range_error,
// which createAlarmDefinitions catches.
const CParameterProxy& IPersona::getParameterProxyById(const CParameterID& id) const {
    for (const auto& proxy : m_proxies) {
        if (sameNumberAndIndex(proxy.getID(), id)) {
            return proxy;
        }
    }
    throw NoSuchParameter(id);
}

// Returns copies in the order of m_proxies, not of the ids; ids without a proxy are left out
// without an error. The list is taken by value because it is used up during the search.
std::vector<CParameterProxy> IPersona::selectProxies(std::vector<CParameterID> ids) const {
    std::vector<CParameterProxy> selected;
    for (const auto& proxy : m_proxies) {
        if (ids.empty()) {
            break;
        }
        const CParameterID& own = proxy.getID();
        const auto match =
            std::find_if(ids.begin(), ids.end(), [&](const CParameterID& id) { return sameNumberAndIndex(own, id); });
        if (match != ids.end()) {
            selected.push_back(proxy);
            // Each id is used for one proxy, so the search can stop as soon as the list is empty.
            // An id listed twice can select two proxies of the same number and index.
            ids.erase(match);
        }
    }
    return selected;
}

void IPersona::setGroupCursor(const GroupPtr& group) { groupCursor() = group; }

// Walks the group tree in pre-order, one step per call, storing each result as the new position.
// With roots A (one child A1) and B, successive calls give A, A1, B, null and then A again,
// because a null position restarts the walk.
IPersona::GroupPtr IPersona::getNextGroup() const {
    auto& cursor = groupCursor();
    const GroupPtr current = cursor.lock();
    const auto moveTo = [&](GroupPtr next) {
        cursor = next;
        return next;
    };
    if (!current) {
        return moveTo(m_rootGroups.empty() ? nullptr : m_rootGroups.front());
    }
    for (std::size_t i = 0; i < m_rootGroups.size(); ++i) {
        const GroupPtr& root = m_rootGroups[i];
        const GroupPtr nextRoot = i + 1 < m_rootGroups.size() ? m_rootGroups[i + 1] : nullptr;
        // A root that is the current position is handled here: the step goes down to its first
        // subgroup, or on to the next root if it has none.
        if (root == current) {
            return moveTo(root->getSubGroups().empty() ? nextRoot : root->getSubGroups().front());
        }
        bool found = false;
        if (GroupPtr next = root->findNextGroup(current, found)) {
            return moveTo(next);
        }
        // The current group lies under this root but has no successor there, so the walk moves on
        // to the next root, or to null after the last one.
        if (found) {
            return moveTo(nextRoot);
        }
    }
    // The current group is not in this persona's tree, which can happen because the position is
    // shared by all personas. Resetting it makes the next call start at the first root.
    return moveTo(nullptr);
}

// Checks all roots before searching below them, so a root wins over a subgroup with the same id,
// even one under an earlier root. Returns null if neither has it.
IPersona::GroupPtr IPersona::getGroupById(int id) const {
    for (const auto& root : m_rootGroups) {
        if (root->getId() == id) {
            return root;
        }
    }
    for (const auto& root : m_rootGroups) {
        if (GroupPtr below = root->findSubGroupById(id)) {
            return below;
        }
    }
    return nullptr;
}

IPersona::GroupPtr IPersona::findGroupById(int number) const {
    GroupPtr result;
    for (const auto& root : m_rootGroups) {
        if (root->getId() == number) {
            return root;
        }
        result = root->findSubGroupByNumber(number);
    }
    return result;
}

IPersona::GroupPtr IPersona::findSubGroupById(int id) const {
    GroupPtr result;
    for (const auto& root : m_rootGroups) {
        if (root->getId() == -1) {
            result = root->findSubGroupById(id);
        }
    }
    return result;
}

// One text per optional fault parameter, in the order createAlarmDefinitions stored them. A Setup1
// value of "12" with unit "V" gives "12 [V]".
std::vector<std::string> IPersona::getAlarmParameterTexts() const {
    std::vector<std::string> texts;
    for (const auto& proxy : m_optionalFaultParameters) {
        texts.push_back(proxy.getProperty(setup1Name)->toString() + " [" + proxy.getUnit() + "]");
    }
    return texts;
}

// Fills the persona's alarm, warning and fault parameter lists from the XML drive data. It needs
// m_proxies and m_parameters in place, as everything is resolved through them. On false the word
// lists are already filled, but the fault definitions and the drive time are not.
bool IPersona::createAlarmDefinitions(IPersona& persona) {
    XmlDriveHandler& file = XmlDriveHandler::getInstance();
    const std::string& series = persona.getSeries();
    const std::string baseDrive = persona.getBaseDriveName();
    const auto append = [](std::vector<CParameterProxy>& to, const std::vector<CParameterProxy>& more) {
        to.insert(to.end(), more.begin(), more.end());
    };

    // An empty option name asks for the words of the drive itself; the loop below adds those of
    // each option. The related list is assigned first and appended to afterwards, so it collects
    // alarm and warning words together.
    persona.m_alarmWordParameters = persona.selectProxies(file.getAlarmWordIds(series, baseDrive, ""));
    persona.m_alarmRelatedParameters = persona.m_alarmWordParameters;
    persona.m_warningWordParameters = persona.selectProxies(file.getWarningWordIds(series, baseDrive, ""));
    append(persona.m_alarmRelatedParameters, persona.m_warningWordParameters);
    for (const std::string& option : persona.getOptions()) {
        const auto alarmWords = persona.selectProxies(file.getAlarmWordIds(series, baseDrive, option));
        append(persona.m_alarmWordParameters, alarmWords);
        append(persona.m_alarmRelatedParameters, alarmWords);
        const auto warningWords = persona.selectProxies(file.getWarningWordIds(series, baseDrive, option));
        append(persona.m_warningWordParameters, warningWords);
        append(persona.m_alarmRelatedParameters, warningWords);
    }

    CParameterID codeId;
    CParameterID timeId;
    CParameterID valueId;
    int first = 0;
    // With first at 0 and last at -1 the index range is empty until getFaultDefinition sets it.
    int last = -1;
    if (!file.getFaultDefinition(series, baseDrive, codeId, timeId, valueId, first, last)) {
        return false;
    }
    const std::vector<CParameterID> optionalIds = file.getOptionalFaultIds(series, baseDrive);
    const auto driveTime = persona.findDriveTimeParameter();
    if (!driveTime) {
        return false;
    }
    persona.m_driveTimeParameter = CParameterProxy(driveTime);
    persona.m_alarmRelatedParameters.push_back(persona.m_driveTimeParameter);

    // Turns a parameter id into the id of one fault log element. With first 0 and last 9, each of
    // the code, time and value parameters is looked up at indexes 0 to 9.
    const auto indexed = [](const CParameterID& id, int index) { return CParameterID(id.getNumber(), "", index); };
    for (const auto& optional : optionalIds) {
        for (int index = first; index <= last; ++index) {
            try {
                const CParameterProxy& proxy = persona.getParameterProxyById(indexed(optional, index));
                persona.m_optionalFaultParameters.push_back(proxy);
                persona.m_alarmRelatedParameters.push_back(proxy);
            } catch (const std::range_error&) {
            }
        }
    }
    for (int index = first; index <= last; ++index) {
        try {
            // All three look-ups come before the first push_back, so an index lacking one of them
            // adds nothing, rather than a partial definition. The references stay valid because
            // this loop does not change m_proxies.
            const CParameterProxy& time = persona.getParameterProxyById(indexed(timeId, index));
            const CParameterProxy& value = persona.getParameterProxyById(indexed(valueId, index));
            const CParameterProxy& code = persona.getParameterProxyById(indexed(codeId, index));
            persona.m_alarmRelatedParameters.push_back(code);
            persona.m_alarmRelatedParameters.push_back(time);
            persona.m_alarmRelatedParameters.push_back(value);
            FaultParameterProxies definition;
            definition.assign(code, value, time);
            persona.m_faultDefinitions.push_back(definition);
        } catch (const std::range_error& e) {
            KV_LOG(KV::Log::INF) << "XML is broken/invalid " << e.what();
        }
    }
    // Entries recorded earlier are discarded once the new definitions are complete; the early
    // returns above leave them untouched.
    persona.m_alarms.clear();
    persona.m_warnings.clear();
    persona.m_faults.clear();
    return true;
}

// Replaces a maker already registered for the family. createPersona accepts families 1 to 3, so a
// maker under another number is stored but never used.
void IPersona::registerKind(int family, Maker maker) { registry().makers[family] = std::move(maker); }

void IPersona::unregisterKind(int family) { registry().makers.erase(family); }

// The maker gets the id and descriptor, and the result is entered under the id the persona itself
// reports, the same one its destructor erases. The registry keeps a weak link, so the caller must
// hold the returned pointer or pass it to keepLoaded.
PersonaPtr IPersona::createPersona(std::size_t id, const IPersonaDescriptor& descriptor) {
    const int family = descriptor.getDeviceFamily();
    const auto maker = registry().makers.find(family);
    if (family < 1 || family > 3 || maker == registry().makers.end()) {
        throw std::runtime_error("Invalid device family at IPersona::createPersona(size_t, IPersonaDescriptor const&)");
    }
    PersonaPtr persona = maker->second(id, descriptor);
    registry().live[persona->getId()] = persona;
    return persona;
}

// Throws std::range_error for an id that is not live. For a persona from a load, the first call
// passes the registry's ownership to the caller: if the caller lets go of the last pointer, the
// persona is destroyed and a second call with the same id throws.
PersonaPtr IPersona::getPersonaByID(std::size_t id) {
    auto& reg = registry();
    const auto live = reg.live.find(id);
    if (live == reg.live.end()) {
        throw std::range_error("Invalid id at IPersona::getPersonaByID");
    }
    const auto loaded = reg.loaded.find(id);
    if (loaded != reg.loaded.end()) {
        PersonaPtr persona = loaded->second;
        reg.loaded.erase(loaded);
        return persona;
    }
    // Constructing from the weak pointer throws std::bad_weak_ptr if the persona has expired, so a
    // null pointer is never returned here.
    return PersonaPtr(live->second);
}

std::size_t IPersona::nextDeviceId() { return ++registry().lastDeviceId; }

// Makes the registry an owner of the persona until it is claimed or released; an entry already
// kept under the id is replaced.
void IPersona::keepLoaded(std::size_t id, PersonaPtr persona) { registry().loaded[id] = std::move(persona); }

void IPersona::releaseUnclaimed() noexcept {
    // Destroying a persona touches the registry: move the entries out first.
    Registry& reg = registry();
    auto unclaimed = std::move(reg.loaded);
    // A moved-from map is valid but not guaranteed to be empty, so it is cleared explicitly. The
    // personas themselves die when the local map goes out of scope, after their texts have been
    // read.
    reg.loaded.clear();
    for (const auto& [id, persona] : unclaimed) {
        // Also runs while a failed read unwinds, out of memory too: a
        // persona without a descriptor to tell, or without the memory for
        // its text, goes without text, and without its note where there is
        // no memory for that either.
        std::string text;
        try {
            const IPersonaDescriptor& descriptor = persona->getDescriptor();
            text = descriptor.getSeries() + " " + descriptor.getVersion();
        } catch (const std::exception&) {
        }
        try {
            reg.notLoaded.push_back({static_cast<std::uint32_t>(id), std::move(text)});
        } catch (const std::exception&) {
        }
    }
}

void IPersona::noteDeviceNotLoaded(std::uint32_t number, const std::string& text) {
    registry().notLoaded.push_back({number, text});
}

// Hands over the collected notes and leaves an empty list, so each note is delivered once.
std::vector<IPersona::DeviceNotLoaded> IPersona::takeDevicesNotLoaded() {
    return std::exchange(registry().notLoaded, {});
}

tlv::RecordPtr IPersona::serialize(int revision) const { return serializeDevice(revision, nullptr); }

// Does the same as serialize but writes parameters straight to bytes where possible. The tags name
// the nesting in which the parameter records will stand: device array, device record, parameter
// array.
tlv::RecordPtr IPersona::serializeToSave(int revision) const {
    projectfile::RecordBytes bytes({DEVICE_ARRAY, DEVICE_RECORD, PARAMETER_ARRAY});
    return serializeDevice(revision, &bytes);
}

// Common part of serialize and serializeToSave. A null parameterBytes means that every parameter
// is built as a record in memory.
tlv::RecordPtr IPersona::serializeDevice(int revision, projectfile::RecordBytes* parameterBytes) const {
    auto record = std::make_shared<tlv::Record>(DEVICE_RECORD);
    record->setWString(DEVICE_ADDRESS, StringToWString(m_address));
    record->setWString(DEVICE_BUS_NAME, StringToWString(m_busName));
    record->setSubRecord(getDescriptor().serialize(revision));
    auto parameters = std::make_shared<tlv::Array>(PARAMETER_ARRAY);
    walkPrefetched(m_parameters, [&](std::size_t i) {
        const CParameter* parameter = m_parameters[i].get();
        if (parameterBytes != nullptr) {
            // Written without building the record; where that fails, the
            // record is built and fails (or is saved) as it always did.
            tlv::TripletPtr bytes = parameterBytes->written(
                PARAMETER_RECORD, [&](tlv::Target& target, std::uint32_t& position) {
                    parameter->serialize(revision, target, position);
                });
            parameters->push_back(bytes ? std::move(bytes) : parameter->serialize(revision));
        } else {
            parameters->push_back(parameter->serialize(revision));
        }
    });
    record->setArray(parameters);
    record->setSubRecord(serializeAlarms(revision));
    return record;
}

// Writes three arrays into one record: alarms, warnings and faults, the same three that
// deserializeAlarms reads back.
tlv::RecordPtr IPersona::serializeAlarms(int revision) const {
    auto record = std::make_shared<tlv::Record>(ALARMS_RECORD);
    for (const auto* tags : {&device::alarmTags(), &device::warningTags()}) {
        auto array = std::make_shared<tlv::Array>(tags->array);
        // The list is chosen by comparing addresses, so device::alarmTags must return a reference
        // to the same object on every call.
        for (const auto& entry : tags == &device::alarmTags() ? m_alarms : m_warnings) {
            array->push_back(entry.serialize(revision, *tags));
        }
        record->setArray(array);
    }
    // Older XML drive readers cannot place a fault logged at index -1 or 0.
    const bool dropFirstIndex = isExactly(PersonaKind::Xml) && revision <= 83;
    auto faults = std::make_shared<tlv::Array>(FAULTS_ARRAY);
    for (const auto& fault : m_faults) {
        if (dropFirstIndex) {
            // The first parameter of a fault gives its log index. For an XML persona at revision
            // 83 a fault at index 0 is left out, while at revision 84 it is written.
            const int index = fault.getParameters()[0].getID().getIndex();
            if (index == -1 || index == 0) {
                continue;
            }
        }
        faults->push_back(fault.serialize(revision));
    }
    record->setArray(faults);
    return record;
}

// The old lists are cleared first, so a record of the first TLV revision, for which nothing is
// read, leaves them empty instead of stale.
void IPersona::deserializeAlarms(const tlv::RecordConstPtr& record, const ReaderWithDeviceInfo& reader) {
    m_alarms.clear();
    m_warnings.clear();
    m_faults.clear();
    if (reader.reader.getRevision() == FirstTlvRevision) {
        return;
    }
    m_alarms = readEntries<device::AlarmWarning>(record->getSubArray(ALARMS_ARRAY), *this, reader,
                                                 "Skipping alarm/warning deserialization due to exception: ");
    m_warnings = readEntries<device::AlarmWarning>(record->getSubArray(WARNINGS_ARRAY), *this, reader,
                                                   "Skipping alarm/warning deserialization due to exception: ");
    m_faults = readEntries<device::Fault>(record->getSubArray(FAULTS_ARRAY), *this, reader,
                                          "Skipping fault deserialization due to exception: ");
}

// Fills an already constructed persona: its parameters must exist, since values are read into them
// and none are created. An exception can leave it partly filled; deserializeAllDevices then does
// not keep it.
void IPersona::deserialize(const ReaderWithDeviceInfo& reader, tlv::RecordConstPtr record) {
    const auto parameters = record->getSubArray(PARAMETER_ARRAY);
    try {
        m_address = WStringToString(record->getWString(DEVICE_ADDRESS));
        m_busName = WStringToString(record->getWString(DEVICE_BUS_NAME));
    } catch (const std::runtime_error& e) {
        // Narrows a derived exception to a plain std::runtime_error with the same message, so
        // reportFailedDevice treats it as a general loading failure.
        throw std::runtime_error(e.what());
    }
    // The counts must agree unless the persona has the PLX807 option, whose parameter set may
    // differ from the one in the record. The hook runs before the throw so that it can still
    // report through the reader.
    if (parameters->size() != m_parameters.size() && !hasPlx807Option()) {
        reportLoadProblems(reader);
        throw std::runtime_error(
            "Record is corrupt invalid count of parameters at IPersona::deserialize( tlv::RecordPtr deviceRecord )");
    }
    // With unequal counts the smaller one limits the loop: 120 records against 100 parameters
    // means that the first 100 records are read.
    const std::size_t count = std::min<std::size_t>(parameters->size(), m_parameters.size());
    // findParameter by key: the first parameter of each number and index.
    // The persona's list keeps the parameters alive: plain pointers suffice.
    std::unordered_map<std::uint64_t, CParameter*> byId;
    byId.reserve(m_parameters.size());
    for (const auto& parameter : m_parameters) {
        // emplace does not overwrite, so the first of several parameters with the same key stays
        // in the map.
        byId.emplace(parameter->getID().key(), parameter.get());
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto element = parameters->getRecord(i);
        const CParameterID id(element->getSubRecord(PARAMETER_ID_RECORD));
        const auto found = byId.find(id.key());
        CParameter* const parameter = found != byId.end() ? found->second : nullptr;
        if (!parameter) {
            // With the PLX807 option, records numbered 1900 to 1999 may have no counterpart and
            // are skipped. Any other unknown id fails the whole device.
            if (hasPlx807Option() && id.getNumber() >= 1900 && id.getNumber() <= 1999) {
                continue;
            }
            throw std::runtime_error("Parameter proxy not found");
        }
        try {
            parameter->deserialize(element, reader);
        } catch (const tlv::Error& e) {
            // A missing field costs just this parameter: it is reported and logged, and the loop
            // goes on. Other TLV errors abort the device.
            if (e.code() != tlv::code::Missing) {
                throw;
            }
            const auto device = static_cast<std::uint32_t>(reader.deviceIndex);
            reader.reader.reportStage(Stage::ParameterReverted, 0);
            reader.reader.log(device, Event::ParameterValueInvalid, Level::Error, {},
                              static_cast<std::uint32_t>(id.getNumber()),
                              static_cast<std::uint32_t>(id.getIndex() == -1 ? 0 : id.getIndex()));
        }
    }
    deserializeAlarms(record->getSubRecord(ALARMS_RECORD), reader);
}

// Loads every device of the project, and one that fails does not stop the others. Successful
// personas wait in the registry, so the caller should claim them with getPersonaByID and then call
// releaseUnclaimed for the rest.
void IPersona::deserializeAllDevices(Reader& reader) {
    const auto devices = reader.getDevices();
    for (std::uint32_t position = 0; position < devices->size(); ++position) {
        const auto element = devices->getRecord(position);
        // Taken before anything can fail, so a device that does not load also has an id of its own
        // for its reports and notes.
        const auto id = static_cast<std::uint32_t>(nextDeviceId());
        PersonaDescriptorPtr descriptor;
        try {
            descriptor = IPersonaDescriptor::createDescriptor(reader, element->getSubRecord(DEVICE_DESCRIPTION_RECORD));
        } catch (const std::runtime_error& e) {
            logException(e);
            reader.reportStage(Stage::UnknownDevice, id);
            reader.log(id, Event::InvalidDescriptor, Level::Error);
            noteDeviceNotLoaded(id, describedDevice(element));
            continue;
        }
        const std::string text = descriptor->getSeries() + " " + descriptor->getVersion();
        reader.reportDeviceLoading(id, text);
        reader.log(id, Event::StartedDeviceLoading, Level::Info, text);
        try {
            // Checked before the persona is created, so a missing INI file is reported as such and
            // not as some later loading error.
            checkPlx807IniFile(*descriptor);
            PersonaPtr persona = createPersona(id, *descriptor);
            // The reader info carries the device id, not the position in the array; deserialize
            // uses it to log against the right device.
            persona->deserialize(ReaderWithDeviceInfo{static_cast<std::int32_t>(id), reader}, element);
            reader.reportStage(Stage::DeviceLoaded, id);
            reader.log(id, Event::FinishedDeviceLoading, Level::Info, text);
            keepLoaded(id, std::move(persona));
            // Links the position in the project file to the new id. Failed devices do not get this
            // far, so their positions get no link here.
            reader.setDeviceIndex(position, id);
        } catch (const std::exception&) {
            reportFailedDevice(reader, id, text);
            noteDeviceNotLoaded(id, text);
        }
    }
}

// Appends one CParameter per array element, or a single one for a scalar, to target. With
// registerProxies set, each also gets a proxy and can then be found by selectProxies and
// getParameterProxyById.
void IPersona::addServerParameters(const std::shared_ptr<DLLParameter>& server, int firstIndex,
                                   std::vector<std::shared_ptr<CParameter>>& target, bool registerProxies) {
    const auto add = [&](std::shared_ptr<CParameter> parameter) {
        target.push_back(parameter);
        if (registerProxies) {
            m_proxies.emplace_back(parameter);
        }
        return parameter;
    };
    if (server->isArray()) {
        const int size = server->getArraySize();
        // The elements share what the server says of the whole parameter.
        std::shared_ptr<CParameter> first;
        // Indexes run from firstIndex: with firstIndex 1 and size 3 they are 1, 2 and 3. The first
        // element is built from the server and the others are copied from it with their own index;
        // a size of 0 adds nothing.
        for (int i = firstIndex; i < firstIndex + size; ++i) {
            if (!first) {
                first = add(std::make_shared<CParameter>(this, i, server));
            } else {
                add(std::make_shared<CParameter>(*first, i));
            }
        }
    } else {
        // Index -1 marks a parameter without elements, the same value deserialize maps to 0 when
        // it logs.
        add(std::make_shared<CParameter>(this, -1, server));
    }
}
