// The old state text of a project drive folder: header, descriptor, persona
// and parameter values.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "common/ProgressReporting.h"
#include "optiondb/PlxIniFile.h"
#include "parameters/Attribute.h"
#include "parameters/DriveRatings.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyIntValue.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

namespace {

using namespace projectfile;

// Chosen once in setStatePersona from the class text and the revision; it then decides which
// descriptor is read and how the parameter records are matched.
enum class Kind { Wellspring, Xml, Orrin };

// The platform's names of the descriptor classes, as old files store them.
constexpr const char* WellspringClass = "class CWellspringPersonaDescriptor";
constexpr const char* XmlClass = "class CXMLPersonaDescriptor";
constexpr const char* OrrinClass = "class COrrinDialogPersonaDescriptor";

// A history time with no calendar form; written as 0 0 0 -1 -1 -1 and
// read back from exactly those numbers.
constexpr std::time_t NoHistoryTime = std::numeric_limits<std::time_t>::max();

// Counts can never exceed what the text holds; this bounds the loops.
constexpr unsigned long MaxCount = 1'000'000;

// One count for the whole process, shared by the drive folders read from old state texts. It
// numbers the devices in the progress and log output, starting at 1, and is not reset here.
std::size_t& oldFormatDeviceCounter() {
    static std::size_t counter = 0;
    return counter;
}

void printStageOf(Stage stage, std::uint32_t value, const std::string& text) {
    converter::printStageText(stage, value, text);
}

void printLogOf(Level level, Event event, std::uint32_t number, const std::string& text) {
    LogEntry entry;
    entry.level = level;
    entry.event = event;
    entry.number = number;
    entry.text = text;
    converter::printLog(entry);
}

device::Error versionError() {
    return device::Error("CProjectDriveFolder::setStatePersona: IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", 7,
                         "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", "");
}

// Never returns. setStatePersona relies on that: its kind would be unset if control came back.
void failVersion(std::uint32_t number, const std::string& text) {
    converter::printStage(Stage::LoadingFailed, 0);
    printLogOf(Level::Error, Event::FileVersionIncompatible, number, text);
    throw versionError();
}

// The device loader's events for the codes of device::Error; -1 for none.
int eventOfCode(int code) {
    // Indexed by the error code: 2 gives 24, while 7 and codes outside 0 to 8 give -1. For -1
    // setStatePersona still prints the stage and rethrows, but writes no log entry.
    static const int events[] = {22, 21, 24, 25, 26, 27, 28, -1, 29};
    return code >= 0 && code <= 8 ? events[code] : -1;
}

void readInt(CState& state, int& value) { state >> value; }

std::time_t readHistoryTime(CState& state) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    state >> year >> month >> day >> hour >> minute >> second;
    // The mark for a missing time needs all six numbers to match; midnight fields of 0 0 0 do not
    // make one. After a failed read the result has no meaning, and the caller drops the entry
    // because the stream is no longer good.
    if (year == 0 && month == 0 && day == 0 && hour == -1 && minute == -1 && second == -1) {
        return NoHistoryTime;
    }
    return historyTimeFromLocal(year, month, day, hour, minute, second);
}

void writeHistoryTime(CState& state, std::time_t time) {
    std::tm local{};
    // A time the C library cannot break down is written like a missing one, so it comes back as
    // NoHistoryTime.
    if (time == NoHistoryTime || localtime_r(&time, &local) == nullptr) {
        state << 0 << '\t' << 0 << '\t' << 0 << '\t' << -1 << '\t' << -1 << '\t' << -1 << '\t';
        return;
    }
    // tm_year counts from 1900 and tm_mon from 0: March 2005 is held as 105 and 2 and written as
    // 2005 and 3.
    state << local.tm_year + 1900 << '\t' << local.tm_mon + 1 << '\t' << local.tm_mday << '\t' << local.tm_hour
          << '\t' << local.tm_min << '\t' << local.tm_sec << '\t';
}

// The connected-drive texts in the order of the old state text, with the
// revision each is stored from.
struct OldText {
    ConnectedText text;
    int from;
};
// Reader and writer both walk this table, so its order is the order in the file and must not
// change. A text is present only from its revision on: at revision 20 the entries marked 23 and 35
// are left out, and 15 of the 18 are stored.
const OldText OldTexts[] = {
    {ConnectedText::Series, 17},   {ConnectedText::DriveType, 17},         {ConnectedText::DeviceType, 17},
    {ConnectedText::BasicSwVersion, 17}, {ConnectedText::CommOption, 17},  {ConnectedText::CommOptionVersion, 17},
    {ConnectedText::AppOption, 17}, {ConnectedText::AppOptionVersion, 17}, {ConnectedText::OldText1, 17},
    {ConnectedText::OptionA, 17},  {ConnectedText::OptionB, 17},           {ConnectedText::OptionC0, 17},
    {ConnectedText::OptionC1, 35}, {ConnectedText::OldText2, 17},          {ConnectedText::OldText3, 17},
    {ConnectedText::OldText4, 17}, {ConnectedText::OldText5, 35},          {ConnectedText::TypeCode, 23},
};

// Revision 55 has the text, 56 to 69 do not, and from 70 on it is there again. Reader and writer
// must both ask here, or the fields after it would shift.
bool hasPlx807Text(int revision) { return revision == 55 || revision >= 70; }

// A throw-away parameter of the PLX807 range: six full-range integers.
void addPlx807Properties(CParameter& parameter) {
    const auto add = [&](const CEnumeratedString& name, int value, int mark, bool flag) {
        const CPropertyIntValue property(value, INT_MIN, INT_MAX);
        parameter.addProperty(CAttribute(property, name, mark, flag));
    };
    add(property_name::FactoryDefaultRead, 1, 0, false);
    add(property_name::FactorySetup, INT_MIN, 0, true);
    for (int setup = 1; setup <= 4; ++setup) {
        add(CEnumeratedString(setup), 1, 1, true);
    }
}

}  // namespace

// A descriptor that is neither Wellspring nor XML gets the Orrin text, so a further descriptor
// type would need its own test here. setStatePersona compares against the same constants when it
// reads the text back.
const char* descriptorClassText(const IPersonaDescriptor& descriptor) {
    if (dynamic_cast<const CWellspringPersonaDescriptor*>(&descriptor) != nullptr) {
        return WellspringClass;
    }
    return dynamic_cast<const CXMLPersonaDescriptor*>(&descriptor) != nullptr ? XmlClass : OrrinClass;
}

// Reads the fields in front of the descriptor into the folder and returns the descriptor's class
// text, leaving the stream at the descriptor. Below revision 17 the text names no class and the
// result is empty; setStatePersona then takes revision 16 as Orrin and rejects older ones.
std::string CProjectDriveFolder::setStateHeader(CState& state, std::locale locale, int revision) {
    state.imbue(locale);
    skipClassName(state);
    std::string name;
    state.readString(name);
    setName(name);
    if (revision >= 29) {
        std::string path;
        state.readString(path);
        setStoredPath(path);
    }
    std::string plx807;
    bool plx807Read = false;
    if (hasPlx807Text(revision)) {
        state.readString(plx807);
        setPLX807softwareVersion(plx807);
        plx807Read = true;
    }
    if (revision < 66) {
        int address = 0;
        readInt(state, address);
        getAddress() = std::to_string(address);
    } else {
        state.readString(getAddress());
    }
    state >> m_expanded;
    int code = 0;
    readInt(state, code);
    // Below revision 66 the code alone describes the connection. From 66 on a bus name follows
    // code 3 and no other code; another code is applied first, and the type ends as 3 in both
    // cases.
    if (revision < 66) {
        applyConnectionCode(code);
    } else if (code != 3) {
        applyConnectionCode(code);
        setConnectionType(3);
    } else {
        state.readString(getBusName());
        setConnectionType(3);
    }
    if (revision >= 42) {
        unsigned long count = 0;
        state >> count;
        // The loop ends at the first failed read, whatever the count says, and an entry is kept
        // only when its last field was read too. A count of 500 over text for three entries gives
        // three entries.
        for (unsigned long i = 0; i < count && i < MaxCount && state; ++i) {
            DeviceHistoryEntry entry;
            state >> entry.leading1 >> entry.leading2;
            entry.time = readHistoryTime(state);
            state >> entry.eventType >> entry.trailing1 >> entry.trailing2;
            if (state) {
                getHistory().push_back(entry);
            }
        }
    }
    // An empty text or "No ini-file" means there is no ini file to look for. Otherwise the file is
    // opened just to see that it is valid, and the object is dropped again. The error thrown for
    // an invalid one lands in the handler below with code 0 and is logged as a missing file; codes
    // other than 0 and 5 are rethrown without a log entry.
    if (plx807Read && !plx807.empty() && plx807 != "No ini-file") {
        try {
            CPlxIniFile description("PLX807");
            if (!description.isValid()) {
                throw device::Error("CProjectDriveFolder::setStateHeader: IDS_PLX807ERROR_INIFILE_NOTFOUND", 0,
                                    "IDS_PLX807ERROR_INIFILE_NOTFOUND", "");
            }
        } catch (const device::Error& e) {
            KV_LOG(KV::Log::INF) << e.what();
            converter::printStage(Stage::LoadingFailed, 0);
            const std::string text = getConnectedText(ConnectedText::Series) + " " +
                                     getConnectedText(ConnectedText::BasicSwVersion);
            if (e.code() == 0) {
                printLogOf(Level::Error, Event::MissingPlx807IniFile, 0, text);
            } else if (e.code() == 5) {
                printLogOf(Level::Error, Event::Plx807IniFileEmptyParams, 0, text);
            }
            throw;
        }
    }
    if (revision < 17) {
        return {};
    }
    std::string comment;
    // Counted, so its TABs come back as they were.
    state.readString(comment);
    setComment(comment);
    for (const OldText& old : OldTexts) {
        if (revision >= old.from) {
            std::string text;
            state.readString(text);
            // Texts newer than the file get a fixed value for OptionC1 and OldText5; a missing
            // TypeCode keeps what the folder already had.
            setConnectedText(old.text, text);
        } else if (old.text == ConnectedText::OptionC1) {
            setConnectedText(old.text, "No Option");
        } else if (old.text == ConnectedText::OldText5) {
            setConnectedText(old.text, "");
        }
    }
    unsigned long count = 0;
    state >> count;
    SetupMap setups;
    for (unsigned long i = 0; i < count && i < MaxCount && state; ++i) {
        unsigned long setup = 0;
        std::string setupName;
        state >> setup;
        state.readString(setupName);
        if (state) {
            // A setup number that occurs twice keeps the later name.
            setups[static_cast<int>(setup)] = SetupName{CEnumeratedString::lookupIndex(setupName), true};
        }
    }
    mergeSetupMap(setups);
    std::string descriptorClass;
    state.readString(descriptorClass);
    return descriptorClass;
}

// Reads what follows the header: it chooses the kind, reads the descriptor, creates the persona
// from it and then fills the parameters. With descriptionOnly it stops after the descriptor and
// returns five texts: class, series, power (the drive type for Orrin), voltage and version.
// Otherwise the result is empty. The header must have been read first, because the drive type text
// and the PLX807 version are used here.
std::vector<std::string> CProjectDriveFolder::setStatePersona(CState& state, std::locale locale, int revision,
                                                              const std::string& descriptorClass,
                                                              bool descriptionOnly) {
    Kind kind;
    // The revision outweighs the class text here, since a file of revision 16 carries no class.
    if (descriptorClass == OrrinClass || revision == 16) {
        kind = Kind::Orrin;
    } else if (descriptorClass == WellspringClass) {
        kind = Kind::Wellspring;
    } else if (descriptorClass == XmlClass) {
        kind = Kind::Xml;
    } else if (!descriptorClass.empty() && getPersonaPtr()) {
        // For a class not known here a folder that has a persona keeps it and just passes its
        // connection on; the descriptor and parameter values in the text stay unread.
        pushConnectionToPersona();
        return {};
    } else {
        failVersion(0, {});
    }

    std::unique_ptr<IPersonaDescriptor> descriptor;
    std::vector<std::string> description;
    if (kind == Kind::Wellspring) {
        const std::string& type = getConnectedText(ConnectedText::DriveType);
        if (!type.empty()) {
            try {
                // The file holds the readable form of the power, the folder the description form.
                // A text that cannot be converted is logged and stays as it was read, because the
                // conversion throws before the text is set.
                setConnectedText(ConnectedText::DriveType, powerToDescription(powerFromHumanReadable(type)));
            } catch (const std::runtime_error& e) {
                KV_LOG(KV::Log::INF) << e.what();
            }
        }
        auto wellspring = std::make_unique<CWellspringPersonaDescriptor>();
        // A failure while reading this descriptor is logged and loading goes on with the
        // descriptor as it stands; for the other two kinds the exception leaves the function.
        try {
            wellspring->setState(state, locale, revision, nullptr);
        } catch (...) {
            KV_LOG(KV::Log::INF) << "Unknown exception";
        }
        std::string power = wellspring->getPower();
        if (!power.empty()) {
            power = powerToHumanReadable(powerFromDriveTypeString(power));
        }
        description = {"CWellspringPersonaDescriptor", wellspring->getSeries(), power, wellspring->getVoltage(),
                       wellspring->getVersion()};
        descriptor = std::move(wellspring);
    } else if (kind == Kind::Xml) {
        auto xml = std::make_unique<CXMLPersonaDescriptor>();
        xml->setState(state, locale, revision, nullptr);
        description = {"CXMLPersonaDescriptor", xml->getSeries(), xml->getPower(), xml->getVoltage(),
                       xml->getVersion()};
        descriptor = std::move(xml);
    } else {
        auto orrin = std::make_unique<COrrinDialogPersonaDescriptor>();
        orrin->setState(state, locale, revision, nullptr);
        description = {"COrrinDialogPersonaDescriptor", orrin->getSeries(), orrin->getDriveType(),
                       orrin->getVoltage(), orrin->getVersion()};
        descriptor = std::move(orrin);
    }
    // Returning before the counter is raised means that a mere description uses up no device
    // number and prints no progress.
    if (descriptionOnly) {
        return description;
    }

    const auto number = static_cast<std::uint32_t>(++oldFormatDeviceCounter());
    const std::string text = getSeriesAndVersionText(*descriptor);
    printStageOf(Stage::LoadingDevice, number, text);
    printLogOf(Level::Info, Event::StartedDeviceLoading, number, text);

    const auto notLoaded = [&](Event event) {
        printStageOf(Stage::DeviceNotLoaded, number, text);
        printLogOf(Level::Error, event, number, text);
    };
    try {
        if (kind == Kind::Wellspring) {
            // The version has to be in the descriptor before createPersona() receives it; the
            // persona gets it again once it exists.
            static_cast<CWellspringPersonaDescriptor&>(*descriptor).setMotionOptionSoftwareVersion(
                getPLX807softwareVersion());
        }
        setPersona(IPersona::createPersona(IPersona::nextDeviceId(), *descriptor));
        // Parameters left from an earlier persona must go before the loops below add those of the
        // new one.
        getParameterList().clear();
        if (auto* wellspring = dynamic_cast<CWellspringPersona*>(getPersonaPtr().get())) {
            wellspring->setPLX807softwareVersion(getPLX807softwareVersion());
        }
    } catch (const device::Error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        converter::printStage(Stage::DeviceNotLoaded, number);
        if (const int event = eventOfCode(e.code()); event >= 0) {
            printLogOf(Level::Error, static_cast<Event>(event), number, text);
        }
        IPersona::noteDeviceNotLoaded(number, text);
        throw;
    } catch (const std::exception& e) {
        KV_LOG(KV::Log::INF) << (kind == Kind::Orrin ? "Orrin Persona creation failed: " : "") << e.what();
        converter::printStage(Stage::DeviceNotLoaded, number);
        printLogOf(Level::Error, Event::FailedDeviceLoading, number, text);
        IPersona::noteDeviceNotLoaded(number, text);
        throw;
    }

    unsigned long count = 0;
    state >> count;
    // Taken from the stream only to reach the records; the value is not used.
    if (kind == Kind::Wellspring && revision >= 75) {
        bool flag = false;
        state >> flag;
    }
    // Reading a number stops in front of the TAB that ends it. That TAB is removed here so that
    // the first peekWord() or parameter read starts at a record.
    state.get();
    IPersona& persona = *getPersona();
    // A persona of a kind the record loops do not handle is reported as not loaded but raises no
    // exception: the folder keeps the persona, and its parameter list stays empty.
    if ((kind != Kind::Orrin && !persona.isExactly(PersonaKind::Wellspring) && !persona.isExactly(PersonaKind::Xml))) {
        notLoaded(Event::FailedDeviceLoading);
        return {};
    }

    try {
        if (kind == Kind::Orrin) {
            // With this flag the records themselves make up the parameter list, and the stored
            // count bounds the loop. Without it the persona's own parameters are filled one after
            // another in the persona's order, and the count plays no part.
            if (persona.getDescriptorFlag()) {
                for (unsigned long i = 0; i < count && i < MaxCount && state; ++i) {
                    auto parameter = std::make_shared<CParameter>(&persona);
                    parameter->setState(state, locale, revision, nullptr);
                    addParameter(parameter);
                }
            } else {
                for (const auto& parameter : persona.getParameters()) {
                    // One parameter may take several records: reading repeats while its record is
                    // pending. The stream check ends the loop when the text runs out, which a
                    // parameter that stays pending would not do.
                    for (;;) {
                        parameter->setState(state, locale, revision, nullptr);
                        if (parameter->isAbsentFromStore()) {
                            addNewParameter(parameter);
                            break;
                        }
                        if (!parameter->isStoreRecordPending() || !state) {
                            addParameter(parameter);
                            break;
                        }
                    }
                }
                pushConnectionToPersona();
            }
        } else {
            const auto& parameters = persona.getParameters();
            // A drive holds thousands of parameters: records find theirs by
            // key, the first of an ID as a search in order would. Reading a
            // record keeps its parameter's ID, so the keys taken here stay
            // right for the parameters not listed below; the listed ones are
            // noted as they are added.
            std::unordered_map<std::uint64_t, ParameterPtr> byId;
            std::vector<std::uint64_t> keys;
            byId.reserve(parameters.size());
            keys.reserve(parameters.size());
            for (const auto& parameter : parameters) {
                keys.push_back(parameter->getID().key());
                byId.emplace(keys.back(), parameter);
            }
            std::unordered_set<std::uint64_t> listed;
            for (unsigned long i = 0; i < count && i < MaxCount && state; ++i) {
                // The word is only peeked at, so that the parameter's own setState still gets the
                // whole record.
                const CParameterID id(state.peekWord());
                ParameterPtr found;
                if (const auto at = byId.find(id.key()); at != byId.end()) {
                    found = at->second;
                }
                ParameterPtr target = found;
                // A record whose ID the persona does not know must still be read, or the next one
                // would start in the wrong place. It goes into a parameter that is dropped
                // afterwards. On a Wellspring drive the numbers 1900 to 1999 first get the PLX807
                // properties, as 1923 / 100 is 19.
                if (!target) {
                    target = std::make_shared<CParameter>(&persona);
                    if (kind == Kind::Wellspring && id.getNumber() / 100 == 19) {
                        addPlx807Properties(*target);
                    }
                }
                target->setState(state, locale, revision, nullptr);
                if (!found) {
                    continue;
                }
                // A parameter whose record is still pending is neither added nor listed yet; a
                // later record with the same ID can complete it.
                if (found->isAbsentFromStore()) {
                    addNewParameter(found);
                } else if (!found->isStoreRecordPending()) {
                    addParameter(found);
                    listed.insert(found->getID().key());
                }
            }
            // Wellspring parameters not listed above are added as copies, so the persona flag
            // marks the folder's copy and not the persona's own parameter. insert() reports true
            // just once per key, so an ID the persona holds twice gives one copy. XML drives are
            // left with what their records gave.
            if (kind == Kind::Wellspring) {
                for (std::size_t k = 0; k < parameters.size(); ++k) {
                    const auto& parameter = parameters[k];
                    if (listed.insert(keys[k]).second) {
                        auto copy = std::make_shared<CParameter>(&persona);
                        *copy = *parameter;
                        copy->setPersonaFlag(true);
                        addParameter(copy);
                    }
                }
            }
        }
    } catch (const device::Error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        converter::printStage(Stage::DeviceNotLoaded, number);
        // A version error becomes the incompatible-file error: failVersion() throws a new one, so
        // the device is not noted as not loaded in that case. Errors with other codes are noted
        // and passed on unchanged.
        if (e.code() == 7) {
            failVersion(number, text);
        }
        IPersona::noteDeviceNotLoaded(number, text);
        throw;
    }
    printStageOf(Stage::DeviceLoaded, number, text);
    printLogOf(Level::Info, Event::FinishedDeviceLoading, number, text);
    return {};
}

// Runs the full header read, so the folder's name, address, history and texts are set as in a
// normal load; only the persona and the parameter values are left out.
std::vector<std::string> CProjectDriveFolder::readSupportDescription(CState& state, std::locale locale, int revision) {
    const std::string descriptorClass = setStateHeader(state, locale, revision);
    return setStatePersona(state, locale, revision, descriptorClass, true);
}

void CProjectDriveFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    const std::string descriptorClass = setStateHeader(state, locale, revision);
    setStatePersona(state, locale, revision, descriptorClass, false);
    // The folders read below walk this drive's groups from its first one: a
    // walk left in the groups of a drive read before would end at once, and
    // this drive's quick menus would find no group.
    IPersona::setGroupCursor(nullptr);
}

// Writes the fields in the order in which setStateHeader and setStatePersona take them. The folder
// must have a persona, whose descriptor and parameter order are used throughout.
void CProjectDriveFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    const IPersona& persona = *getPersona();
    const auto number = static_cast<std::uint32_t>(persona.getId());
    const IPersonaDescriptor& descriptor = persona.getDescriptor();
    const std::string text = getSeriesAndVersionText(descriptor);
    printStageOf(Stage::SavingDevice, number, text);
    printLogOf(Level::Info, Event::StartedSavingDevice, number, text);
    state.imbue(locale);

    state << "CProjectDriveFolder" << '\t';
    state.writeString(getName());
    // The reader's revision gates apply, so every revision reads back.
    if (revision >= 29) {
        state.writeString(getStoredPath());
    }
    if (hasPlx807Text(revision)) {
        state.writeString(getPLX807softwareVersion());
    }
    // The accessors for address and bus name return references that the reader assigns through;
    // here they are only read.
    auto& self = const_cast<CProjectDriveFolder&>(*this);
    if (revision < 66) {
        state << std::atoi(self.getAddress().c_str()) << '\t';
    } else {
        state.writeString(self.getAddress());
    }
    state << (m_expanded ? 1 : 0) << '\t';
    if (revision < 66) {
        // Revisions before 66 have no code for connection type 3, so it is written as 0, and the
        // bus name is left out with it.
        state << (getConnectionType() == 3 ? 0 : getConnectionType()) << '\t';
    } else {
        state << getConnectionType() << '\t';
        if (getConnectionType() == 3) {
            state.writeString(self.getBusName());
        }
    }
    if (revision >= 42) {
        state << static_cast<unsigned long>(getHistory().size()) << '\t';
        for (const DeviceHistoryEntry& entry : getHistory()) {
            state << entry.leading1 << '\t' << entry.leading2 << '\t';
            writeHistoryTime(state, entry.time);
            state << entry.eventType << '\t' << entry.trailing1 << '\t' << entry.trailing2 << '\t';
        }
    }
    const bool wellspring = dynamic_cast<const CWellspringPersona*>(&persona) != nullptr;
    const std::string descriptorClass = descriptorClassText(descriptor);
    if (revision >= 17) {
        state.writeString(getComment());
        for (const OldText& old : OldTexts) {
            if (revision < old.from) {
                continue;
            }
            std::string value = getConnectedText(old.text);
            // Undoes the conversion made on reading: a Wellspring drive type goes back to its
            // readable form. For each kind of drive the first small k then becomes a capital, so
            // "15 kW" is stored as "15 KW".
            if (old.text == ConnectedText::DriveType && !value.empty()) {
                if (wellspring) {
                    value = powerToHumanReadable(powerFromDriveTypeString(value));
                }
                if (const auto at = value.find('k'); at != std::string::npos) {
                    value[at] = 'K';
                }
            }
            state.writeString(value);
        }
        state << static_cast<unsigned long>(getSetupMap().size()) << '\t';
        for (const auto& [setup, entry] : getSetupMap()) {
            state << setup << '\t';
            // A setup without a known name keeps its number and gets an empty text, so the count
            // written before still matches the pairs.
            state.writeString(entry.nameIndex >= 0 ? CEnumeratedString::lookupString(entry.nameIndex) : "");
        }
        state.writeString(descriptorClass);
    }
    descriptor.getState(state, locale, revision, nullptr);

    // The parameters in the persona's order, which is that of the device's
    // positions (parameters without one last); others after them.
    std::vector<const CParameter*> ordered;
    // With persona order A, B, C and own parameters C, X, A, the steps below give A, C, X: B has
    // no own parameter and is passed over, and X, unknown to the persona, comes last.
    const auto& own = getParameterList();
    std::vector<bool> placed(own.size(), false);
    // Each persona parameter takes the first own one of its ID not yet
    // placed: the own ones of an ID, in list order, with a cursor.
    std::unordered_map<std::uint64_t, std::pair<std::vector<std::size_t>, std::size_t>> ownById;
    ownById.reserve(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        ownById[own[i]->getID().key()].first.push_back(i);
    }
    for (const auto& personaParameter : self.getPersona()->getParameters()) {
        const auto at = ownById.find(personaParameter->getID().key());
        // True when the folder has no parameter of this ID, or when earlier persona parameters of
        // the same ID have used up its own ones.
        if (at == ownById.end() || at->second.second == at->second.first.size()) {
            continue;
        }
        // Moving the cursor on gives the next persona parameter of this ID the next own one, so
        // duplicates are written once each.
        const std::size_t i = at->second.first[at->second.second++];
        placed[i] = true;
        ordered.push_back(own[i].get());
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (!placed[i]) {
            ordered.push_back(own[i].get());
        }
    }
    if (descriptorClass == OrrinClass) {
        // The legacy drive's list order, without its internal numbers.
        ordered.clear();
        for (const auto& parameter : own) {
            const int n = parameter->getID().getNumber();
            // Both ranges include their ends: 606 to 617 and 621 to 631 are dropped, while 618 to
            // 620 are written.
            if ((n >= 606 && n <= 617) || (n >= 621 && n <= 631)) {
                continue;
            }
            ordered.push_back(parameter.get());
        }
    }
    // Taken after the sorting and dropping above, because the reader expects exactly this many
    // records.
    state << static_cast<unsigned long>(ordered.size()) << '\t';
    // The reader takes this flag from revision 75 on; an archive of an older
    // revision is read at the one it states, so it carries the flag too.
    const IDocumentContext* context = documentContext();
    // An archive's read revision, when it is set, outweighs the one being written: revision 60 in
    // an archive read at 75 carries the flag. With no context, or a read revision of 0, the
    // revision being written decides.
    const int readAt = context != nullptr && context->getArchiveReadRevision() != 0 ? context->getArchiveReadRevision()
                                                                                  : revision;
    if (descriptorClass == WellspringClass && readAt >= 75) {
        state << ((persona.getSeries() == "QHV006" || persona.getSeries() == "QHV009") ? 1 : 0) << '\t';
    }
    for (const CParameter* parameter : ordered) {
        parameter->getState(state, locale, revision, nullptr);
    }
    printStageOf(Stage::DeviceSaved, number, text);
    printLogOf(Level::Info, Event::FinishedSavingDevice, number, text);
}
