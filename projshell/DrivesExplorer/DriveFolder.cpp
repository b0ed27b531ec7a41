/*
 * Saves a drive folder to a project file and loads it again, and keeps its parameter lookup, setup
 * names and menu folders in step with the drive's persona. On saving, the refusal rules run first
 * and may throw; then the persona goes to the writer as a device, and the folder's record refers
 * to it by device index. On loading, that index leads back to the persona, which must be found
 * before the connected-drive texts and the parameters are taken. The parameter list is shared
 * state: lookups build a sorted index from it, and the repairs for old files extend and re-sort
 * it.
 */
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "TLV/TLV_Array.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/RevisionMap.h"
#include "common/StringHelpers.h"
#include "optiondb/PlxIniFile.h"
#include "parameters/DriveRatings.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyValue.h"
#include "platform/Utf.h"
#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersona.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

namespace {

using namespace projectfile;

// A stored version equal to this text counts as no version in getPLX807softwareVersion(), so no
// description is looked for.
constexpr const char* NoIniFile = "No ini-file";
constexpr const char* NotSaving = "Not saving this folder";
// Must stay in step with the sscanf pattern in historyTime(), which reads these texts back.
constexpr const char* HistoryTimeFormat = "%Y-%m-%d %H:%M:%S";

bool lessById(const CDriveFolder::ParameterPtr& a, const CDriveFolder::ParameterPtr& b) {
    return a->getID() < b->getID();
}

// The first occurrence of 'from' replaced by 'to'.
std::string replaceFirst(std::string text, char from, char to) {
    // Later occurrences stay as they are: "KW K" with 'K' and 'k' gives "kW K". A text without the
    // character comes back unchanged.
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text[at] = to;
    }
    return text;
}

std::string historyTimeText(std::time_t time) {
    std::tm local{};
    // A time that cannot be converted gives an empty text. Read back through historyTime(), an
    // empty text matches no number and so becomes the current time.
    if (localtime_r(&time, &local) == nullptr) {
        return {};
    }
    char text[64];
    return std::strftime(text, sizeof text, HistoryTimeFormat, &local) == 0 ? std::string() : std::string(text);
}

// A history time read from a text; fewer than six numbers give the current
// time.
std::time_t historyTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The %d conversions read "09" as nine; %i would take the leading zero for octal. Six numbers
    // that form an impossible date do not fall back to the current time but throw from
    // historyTimeFromLocal().
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
        return std::time(nullptr);
    }
    return historyTimeFromLocal(year, month, day, hour, minute, second);
}

// A null persona gives null here, as dynamic_cast passes null through, so callers need just one
// test for "no persona" and "another kind".
const CWellspringPersona* asWellspring(const IPersona* persona) {
    return dynamic_cast<const CWellspringPersona*>(persona);
}

// The tags of the connected-drive texts that TLV files hold, in writing
// order (the drive type has its own rule).
struct ConnectedTag {
    ConnectedText text;
    tlv::Tag tag;
};
// Both writeConnectedDrive() and readConnectedDrive() walk this table, so a row added here is
// written and read alike. The series and the drive type are handled outside it.
const ConnectedTag ConnectedTags[] = {
    {ConnectedText::DeviceType, CONNECTED_DEVICE_TYPE},
    {ConnectedText::BasicSwVersion, CONNECTED_BASIC_SW_VERSION},
    {ConnectedText::TypeCode, CONNECTED_TYPE_CODE},
    {ConnectedText::OptionA, CONNECTED_OPTION_A},
    {ConnectedText::OptionB, CONNECTED_OPTION_B},
    {ConnectedText::OptionC0, CONNECTED_OPTION_C0},
    {ConnectedText::OptionC1, CONNECTED_OPTION_C1},
    {ConnectedText::CommOption, CONNECTED_COMM_OPTION},
    {ConnectedText::CommOptionVersion, CONNECTED_COMM_OPTION_VERSION},
    {ConnectedText::AppOption, CONNECTED_APP_OPTION},
    {ConnectedText::AppOptionVersion, CONNECTED_APP_OPTION_VERSION},
};

// The Setup 1 text of the persona's parameter 4289, or nothing.
bool safetyFileVersion(const IPersona& persona, std::string& text) {
    const auto parameter = persona.findParameter(parameter4289());
    if (!parameter) {
        return false;
    }
    // A parameter without a Setup 1 value still returns true, with an empty text.
    // applyRefusalRules() then sees a version other than "1.00" and refuses the drive below
    // revision 85.
    const IPropertyValue* value = parameter->findPropertyValue(property_name::Setup1);
    text = value != nullptr ? value->toString() : std::string();
    return true;
}

// The first revision of the TLV format writes a drive's alarm log, but its
// reader takes none of it back.
void sayAlarmLogNotReadBack(const IPersona& persona, const std::string& path, int revision) {
    const std::size_t alarms = persona.getAlarms().size();
    const std::size_t warnings = persona.getWarnings().size();
    const std::size_t faults = persona.getFaults().size();
    // An archive keeps the logs in its tree, whatever its revision.
    IDocumentContext* document = documentContext();
    const CFolderTree* tree = document != nullptr ? document->getFolderTree() : nullptr;
    // Nothing is said when there is no log entry to lose or when the tree is making an archive.
    // Without a document or a tree the message is given.
    if (alarms + warnings + faults == 0 || (tree != nullptr && tree->isMakingArchive())) {
        return;
    }
    // Gives "1 alarm" but "0 alarms" and "2 alarms".
    const auto counted = [](std::size_t count, const char* what) {
        return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
    };
    std::cerr << "Revision " << revision << " does not give alarm logs back: the " << counted(alarms, "alarm") << ", "
              << counted(warnings, "warning") << " and " << counted(faults, "fault") << " of drive \""
              << platform::printable(path) << "\" come back as none." << std::endl;
}

}  // namespace

std::time_t historyTimeFromLocal(int year, int month, int day, int hour, int minute, int second) {
    // An impossible date ends the reading of the whole file, so it is a
    // logic error, which the folder readers do not catch.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        throw std::out_of_range("CDriveFolder: history date out of range");
    }
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value makes mktime work out daylight saving for that date; 0 would shift summer
    // times by the daylight-saving offset.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1)) {
        throw std::out_of_range("CDriveFolder: history date cannot be converted");
    }
    return time;
}

// ---------------------------------------------------------------------------
// Persona, parameters and setups.

IPersona* CDriveFolder::getPersona() const {
    if (!m_persona) {
        throw std::logic_error("CDriveFolder::getPersona() -- NULL persona");
    }
    return m_persona.get();
}

void CDriveFolder::pushConnectionToPersona() {
    IPersona* persona = getPersona();
    persona->setBusName(m_busName);
    persona->setAddress(m_address);
}

CDriveFolder::ParameterPtr CDriveFolder::findParameterID(const CParameterID& id) const {
    // The vectors are compared pointer by pointer, so adding, removing or reordering parameters is
    // noticed, but a changed identity inside a listed parameter is not. Identities must therefore
    // stay fixed while a parameter is in the list. This const method writes the index, so
    // simultaneous lookups on one folder need a lock outside.
    if (m_indexedList != m_parameters) {
        m_indexedList = m_parameters;
        m_sortedIndex = m_parameters;
        // The stable sort keeps parameters of equal identity in list order, so the search below
        // finds the one listed first.
        std::stable_sort(m_sortedIndex.begin(), m_sortedIndex.end(), lessById);
    }
    const auto found = std::lower_bound(m_sortedIndex.begin(), m_sortedIndex.end(), id,
                                        [](const ParameterPtr& p, const CParameterID& wanted) { return p->getID() < wanted; });
    // lower_bound gives the first identity that is not smaller, which may belong to another
    // parameter, so equality has to be tested as well.
    if (found == m_sortedIndex.end() || !((*found)->getID() == id)) {
        throw std::range_error("CDriveFolder::findParameterID -- Parameter ID not found");
    }
    return *found;
}

CParameter* CDriveFolder::findDriveParameter(int parameterNumber) const {
    try {
        // Called for its side effect of bringing the sorted index up to date; the result is
        // dropped and a missing parameter is no error here. Without this call the search below
        // could run on an old or empty index.
        findParameterID(CParameterID(parameterNumber, "", -1));
    } catch (const std::range_error&) {
    }
    // The index is current now; the lowest index of the number comes first.
    const auto found = std::lower_bound(
        m_sortedIndex.begin(), m_sortedIndex.end(), parameterNumber,
        [](const ParameterPtr& p, int number) { return p->getID().getNumber() < number; });
    // The search compares the number alone, which needs an identity order that puts the number
    // before the index. With elements 1 and 2 of a number and no plain one, element 1 is returned.
    if (found == m_sortedIndex.end() || (*found)->getID().getNumber() != parameterNumber) {
        return nullptr;
    }
    return found->get();
}

void CDriveFolder::mergeSetupMap(const SetupMap& setups) {
    for (const auto& [setup, name] : setups) {
        if (!name.named || name.nameIndex < 0) {
            continue;
        }
        // A name index that the registry cannot resolve skips that one entry; the remaining setups
        // are still merged.
        try {
            if (CEnumeratedString::lookupString(name.nameIndex).empty()) {
                continue;
            }
        } catch (const std::exception&) {
            continue;
        }
        m_setupMap[setup] = name;
    }
}

void CDriveFolder::setUpParameterColumns(CParameterFolder* folder) {
    const IPersona* persona = getPersona();
    CColumnManager& columns = folder->columns();
    columns.addColumn("ID", "ID", ColumnVisibility::Visible, ColumnWidth(60));
    columns.addColumn("Name", "Name", ColumnVisibility::Visible, ColumnWidth(130));
    const int lastSetup = persona->getSetupRange().second;
    // Setups are counted from 1 whatever the range's lower end is, and a last setup of 0 gives no
    // setup column.
    for (int setup = 1; setup <= lastSetup; ++setup) {
        auto entry = m_setupMap.find(setup);
        if (entry == m_setupMap.end() || !entry->second.named || entry->second.nameIndex < 0 ||
            CEnumeratedString::lookupString(entry->second.nameIndex).empty()) {
            // The fallback name is stored in the map as well as shown: setup 3 without a usable
            // name gets the entry "Setup 3", and later calls find it there.
            m_setupMap[setup] = SetupName{CEnumeratedString::lookupIndex("Setup " + std::to_string(setup)), true};
        }
        const std::string name = CEnumeratedString::lookupString(m_setupMap[setup].nameIndex);
        // The first text comes from the setup map and the second from the setup number itself, so
        // a renamed setup changes the first and leaves the second alone.
        columns.addColumn(name, CEnumeratedString(setup).getText(), ColumnVisibility::Visible, ColumnWidth(120));
    }
    // The exact type is compared, so classes derived from CProjectParameterFolder get no factory
    // column, and neither do the quick-menu folders.
    if (typeid(*folder) == typeid(CProjectParameterFolder) && !persona->isExactly(PersonaKind::Xml)) {
        columns.addColumn("Factory Setup", property_name::FactorySetup.getText(), ColumnVisibility::Visible,
                          ColumnWidth(120));
    }
    columns.addColumn("Unit", "Unit", ColumnVisibility::Visible, ColumnWidth(50));
}

void CDriveFolder::createAllParameters(int /*folderType*/, const std::string& /*name*/) {
    if (!m_persona) {
        throw std::runtime_error("CDriveFolder::createAllParameters() -- Invalid Persona.");
    }
    // Other kinds of persona get no quick-menu folders; that is a normal end, whereas a missing
    // persona throws above.
    if (!m_persona->isExactly(PersonaKind::Wellspring)) {
        return;
    }
    const std::vector<IPersona::GroupPtr> roots = m_persona->getRootGroups();
    createQuickMenuFolders(roots, this);
}

// Walks the group tree depth first and mirrors it as folders below the parent. A group with
// parameters becomes a folder with columns, and one without becomes a plain list folder that holds
// its subgroups.
void CDriveFolder::createQuickMenuFolders(const std::vector<IPersona::GroupPtr>& groups, IFolder* parent) {
    for (const auto& group : groups) {
        // Skipping a group also skips everything below it, so a menu group under a non-menu group
        // gets no folder.
        if (!group->isMenu()) {
            continue;
        }
        IFolder* folder = nullptr;
        if (!group->getParameters().empty()) {
            auto* personal = new CMyPersonalFolder();
            personal->setName(group->getName());
            personal->assignParameterGroup(group);
            folder = personal;
        } else {
            folder = new CListFolder();
            folder->setName(group->getName());
        }
        // The new folder belongs to this method until addSubfolder() succeeds and to the parent
        // afterwards, so it is deleted here just when the adding fails.
        try {
            parent->addSubfolder(folder, nullptr);
        } catch (...) {
            delete folder;
            throw;
        }
        if (auto* personal = dynamic_cast<CMyPersonalFolder*>(folder)) {
            setUpParameterColumns(personal);
        }
        // The cursor is shared by all personas, since the call is static. It is set before
        // descending, so this walk last sets it to the last menu group in depth-first order.
        IPersona::setGroupCursor(group);
        createQuickMenuFolders(group->getSubGroups(), folder);
    }
}

void CDriveFolder::setPLX807softwareVersion(const std::string& version) {
    m_plx807SoftwareVersion = version;
    // Without a persona, or with one of another kind, the version is kept in the folder alone.
    if (auto* wellspring = dynamic_cast<CWellspringPersona*>(m_persona.get())) {
        wellspring->setPLX807softwareVersion(version);
    }
}

std::string CDriveFolder::getPLX807softwareVersion() const {
    if (!m_plx807SoftwareVersion.empty() && m_plx807SoftwareVersion != NoIniFile) {
        // The description is opened to check that it exists and accepts the version, and is
        // dropped again; the returned text is the stored one. An empty version or "No ini-file"
        // skips the check.
        CPlxIniFile description("PLX807");
        if (!description.isValid()) {
            throw device::Error("CDriveFolder::getPLX807softwareVersion: IDS_PLX807ERROR_INIFILE_NOTFOUND", 0,
                                "IDS_PLX807ERROR_INIFILE_NOTFOUND", "");
        }
        description.setVersion(m_plx807SoftwareVersion);
    }
    return m_plx807SoftwareVersion;
}

// ---------------------------------------------------------------------------
// Refusal rules.

bool CDriveFolder::hasPlx804Option() const {
    // A missing persona answers false here, while applyRefusalRules() has already thrown by way of
    // getPersona().
    if (!m_persona || m_persona->getDescriptor().getDeviceFamily() != 1) {
        return false;
    }
    const CWellspringPersona* wellspring = asWellspring(m_persona.get());
    return wellspring != nullptr && wellspring->hasPlx804Database();
}

bool CDriveFolder::hasPlx806Option() const {
    const CWellspringPersona* wellspring = asWellspring(m_persona.get());
    if (wellspring == nullptr) {
        return false;
    }
    std::string name;
    try {
        // An option slot that does not exist is reported by range_error and means that the drive
        // lacks the option.
        name = wellspring->getDescriptor().getOption(5).getName();
    } catch (const std::range_error&) {
        return false;
    }
    // Spaces and case are levelled before the search, so "Plx 806 b" becomes "PLX806B" and
    // matches.
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can have.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name.find("PLX806") != std::string::npos;
}

// The first matching rule ends the method by throwing, so a drive that breaks several rules is
// reported once, with the reason of the earliest. Moving a rule can change the reason given. Most
// limits are exclusive: "revision < 85" refuses 84 and lets 85 pass.
void CDriveFolder::applyRefusalRules(int revision) const {
    const IPersona& persona = *getPersona();
    const std::string& series = persona.getSeries();
    const IPersonaDescriptor& descriptor = persona.getDescriptor();
    const CWellspringPersona* wellspring = asWellspring(&persona);
    const auto* xmlDescriptor = dynamic_cast<const CXMLPersonaDescriptor*>(&descriptor);
    // Does not return: the drive is reported first, then the exception leaves the method, so the
    // rules need no return after a call.
    const auto refuse = [&](int reason, const char* text) {
        reportDeviceSkipped(revision, reason);
        throw FolderLeftOut(text);
    };
    const auto voltageCode = [](const std::string& voltage) {
        try {
            return voltageCodeFromText(StringToWString(voltage));
        } catch (const std::runtime_error&) {
            // A voltage text that cannot be read gives -1, which matches none of the refused
            // codes, so it does not keep the drive from being saved.
            return -1;
        }
    };

    std::string safetyVersion;
    // The order of the conditions matters: safetyFileVersion() fills the text that the last one
    // compares. A drive without the parameter passes this rule.
    if (revision < 85 && descriptor.getDeviceFamily() == 1 && safetyFileVersion(persona, safetyVersion) &&
        safetyVersion != "1.00") {
        refuse(SkipSafetyCustomization, "Safe Option customization file version is not supported");
    }
    if (revision < 88 && hasPlx804Option()) {
        refuse(SkipPlx804, "PLX804 Is Not Supported");
    }
    if (revision < 84 && lockStatus().isExpandLocked()) {
        refuse(SkipPasswordProtection, NotSaving);
    }
    if (revision < 77 && series == "KX-404" && xmlDescriptor != nullptr && xmlDescriptor->getVoltageCode() == 14) {
        refuse(SkipPlain, NotSaving);
    }
    // This limit is inclusive, unlike the others here: 77 is refused and 78 passes.
    if (revision <= 77 && wellspring != nullptr && powerCodeHasNFlag(wellspring->getDescriptor().getPower())) {
        refuse(SkipPowerTypeCode, NotSaving);
    }
    if (revision < 82 && (series == "KXP409" || series == "KXM409")) {
        refuse(SkipPlain, NotSaving);
    }
    if (revision < 81 && series == "KX-890") {
        refuse(SkipPlain, NotSaving);
    }
    if (revision < 81 && wellspring != nullptr) {
        const int code = voltageCode(wellspring->getDescriptor().getVoltage());
        if (code == 16 || code == 17 || code == 18) {
            refuse(SkipVoltageTypeCode, NotSaving);
        }
    }
    if (revision < 83 && (series == "YQR407" || series == "WL-460")) {
        refuse(SkipPlain, NotSaving);
    }
    // The exact descriptor class is required, so descriptors derived from it pass; the voltage
    // rule above accepts derived ones too.
    if (revision < 83 && xmlDescriptor != nullptr && typeid(descriptor) == typeid(CXMLPersonaDescriptor) &&
        xmlDescriptor->hasNonDefaultOptions()) {
        refuse(SkipJ900Options, NotSaving);
    }
    if (revision < 85 && series == "GNR308") {
        refuse(SkipPlain, NotSaving);
    }
    if (revision < 80 && (series == "QHV009" || series == "KX-408")) {
        refuse(SkipPlain, NotSaving);
    }
    if (revision < 88 && series == "WL-410") {
        refuse(SkipPlain, NotSaving);
    }
}

void CDriveFolder::reportDeviceSkipped(int revision, int reason) const {
    const IPersona& persona = *getPersona();
    const auto device = static_cast<std::uint32_t>(persona.getId());
    // The stage line comes before the revision test, so it is printed even when the log line is
    // left out.
    converter::printStage(Stage::DeviceNotSaved, device);

    // The stage line names the drive; the log line, which gives the
    // program version, is left out at a revision that has none.
    if (!isKnownRevision(revision)) {
        return;
    }
    LogEntry entry;
    entry.number = device;
    entry.level = Level::Info;
    entry.text = getSeriesAndVersionText(persona.getDescriptor());
    entry.secondText = getVersionOfRevision(revision);
    // Null for other kinds of descriptor; the event is still logged, with the third text left
    // empty.
    const auto* wellspring = dynamic_cast<const CWellspringPersonaDescriptor*>(&persona.getDescriptor());
    switch (reason) {
    case SkipPowerTypeCode:
        entry.event = Event::PowerTypecodeNotSupported;
        if (wellspring != nullptr) {
            entry.thirdText = powerToTypeCode(powerFromDriveTypeString(wellspring->getPower()));
        }
        break;
    case SkipJ900Options:
        entry.event = Event::OptionsNotSupportedForJ900;
        break;
    case SkipVoltageTypeCode:
        entry.event = Event::VoltageTypecodeNotSupported;
        if (wellspring != nullptr) {
            entry.thirdText = voltageFromRange(wellspring->getVoltage()).typeCode;
        }
        break;
    case SkipPasswordProtection:
        entry.event = Event::PasswordProtectionNotSupported;
        break;
    case SkipSafetyCustomization:
        entry.event = Event::SafetyCustomizationNotSupported;
        // Read again from the persona, as the caller passes the reason but not the version it
        // found.
        safetyFileVersion(persona, entry.thirdText);
        break;
    case SkipActiveFrontEnd:
        entry.event = Event::ActiveFrontEndNotSupported;
        break;
    case SkipPlx804:
        entry.event = Event::Plx804NotSupported;
        break;
    // SkipPlain and any reason without its own case end up here.
    default:
        entry.event = Event::SkippingDevice;
        break;
    }
    converter::printLog(entry);
}

// ---------------------------------------------------------------------------
// Repairs after an old file.

namespace {

bool isExactlyProjectParameterFolder(const IFolder* folder) {
    // The null test must come first, because typeid on a dereferenced null pointer throws
    // std::bad_typeid. Derived folder classes do not count.
    return folder != nullptr && typeid(*folder) == typeid(CProjectParameterFolder);
}

constexpr int AlarmFolderType = 15;

}  // namespace

void CDriveFolder::ensureAlarmFolder() {
    for (const IFolder* child : getSubfolders()) {
        // A folder of this type already in place ends the repair, so running it again adds no
        // second one.
        if (child->getType() == AlarmFolderType) {
            return;
        }
    }
    if (getPersona()->getAlarmWordParameters().empty()) {
        return;
    }
    IFolder* alarms = CFolderFactory::createFolder("CAlarmFolder");
    // As with the quick-menu folders, the new folder is deleted here if the parent does not take
    // it.
    try {
        addSubfolder(alarms, nullptr);
    } catch (...) {
        delete alarms;
        throw;
    }
    alarms->setName("Alarms");
}

void CDriveFolder::removeEmptyParameterFolders(IFolder* folder) {
    if (folder == nullptr) {
        return;
    }
    // Destroying a child changes the list being walked, so the walk stops and starts afresh after
    // each removal. With children A (empty), B (three parameters) and C (empty), the first pass
    // removes A, the second enters B and removes C, and the third removes nothing and ends.
    bool restart = true;
    while (restart) {
        restart = false;
        for (IFolder* child : folder->getSubfolders()) {
            auto* list = dynamic_cast<CParameterFolder*>(child);
            if (list == nullptr) {
                continue;
            }
            const auto group = list->getAttachedGroup();
            // Each folder is judged by its own group: a missing or empty group removes the folder
            // without looking at its subfolders first. Children that are not parameter folders are
            // kept and not entered.
            if (group && !group->getParameters().empty()) {
                removeEmptyParameterFolders(list);
                continue;
            }
            folder->destroySubfolder(child);
            restart = true;
            break;
        }
    }
}

void CDriveFolder::checkParameterFolders() {
    CParameterFolder* candidate = nullptr;
    // Stops at the all-parameters folder if there is one; otherwise the candidate is the last
    // plain project parameter folder. In that second case its own proxies are not resolved, but
    // those of its subfolders are.
    for (IFolder* child : getSubfolders()) {
        if (!isExactlyProjectParameterFolder(child)) {
            continue;
        }
        candidate = static_cast<CParameterFolder*>(child);
        if (candidate->isAllParameters()) {
            candidate->resolveParameterProxies();
            break;
        }
    }
    if (candidate == nullptr) {
        return;
    }
    // Goes one level down and, unlike the search above, accepts derived parameter folders.
    for (IFolder* child : candidate->getSubfolders()) {
        if (auto* list = dynamic_cast<CParameterFolder*>(child)) {
            list->resolveParameterProxies();
        }
    }
}

void CDriveFolder::addNewParametersToFolders() {
    if (m_newParameters.empty()) {
        return;
    }
    CParameterFolder* all = nullptr;
    for (IFolder* child : getSubfolders()) {
        if (isExactlyProjectParameterFolder(child) && static_cast<CParameterFolder*>(child)->isAllParameters()) {
            all = static_cast<CParameterFolder*>(child);
            break;
        }
    }
    // Without an all-parameters folder nothing is added at all, not even to the parameter list.
    if (all == nullptr) {
        return;
    }
    std::vector<CParameterFolder*> groupFolders;
    for (IFolder* child : all->getSubfolders()) {
        if (isExactlyProjectParameterFolder(child)) {
            groupFolders.push_back(static_cast<CParameterFolder*>(child));
        }
    }
    // Each parameter joins the list first, then the all-parameters group, then the folders of its
    // group number. The waiting list is not emptied, so this must run once per loaded drive; a
    // second run would add the same parameters again.
    for (const ParameterPtr& parameter : m_newParameters) {
        addParameter(parameter);
        try {
            const auto group = all->getAttachedGroup();
            if (!group) {
                // Thrown to reach the handler below, which logs it; the parameter stays in the
                // list and still goes to the folders of its group.
                throw std::runtime_error("CDriveFolder::addNewParametersToFolders -- no group");
            }
            group->addParameter(CParameterProxy(parameter));
        } catch (const std::runtime_error& e) {
            KV_LOG(KV::Log::INF) << e.what();
        }
        const int groupNumber = parameter->getGroupNumber();
        try {
            for (CParameterFolder* folder : groupFolders) {
                if (folder->getParameterGroup().getId() == groupNumber && folder->getAttachedGroup()) {
                    folder->getAttachedGroup()->addParameter(CParameterProxy(parameter));
                }
            }
        } catch (...) {
            KV_LOG(KV::Log::INF) << "Unknown exception";
        }
    }
    // The additions went to the end of the list, so it is put back into identity order. The
    // changed order also makes the next findParameterID() rebuild its index.
    std::stable_sort(m_parameters.begin(), m_parameters.end(), lessById);
    pushConnectionToPersona();
}

// ---------------------------------------------------------------------------
// The data record.

void CDriveFolder::writeConnectedDrive(tlv::Record& record, int revision) const {
    const auto put = [&](tlv::Tag tag, const std::string& text) {
        // An empty text leaves its tag out, and the reader then leaves that text of the folder
        // untouched.
        if (!text.empty()) {
            record.setWString(tag, StringToWString(text));
        }
    };
    put(CONNECTED_DRIVE_SERIES, getConnectedText(ConnectedText::Series));
    const std::string& driveType = getConnectedText(ConnectedText::DriveType);
    if (!driveType.empty()) {
        const bool wellspring = asWellspring(m_persona.get()) != nullptr;
        // The drive type has one of four forms. A Wellspring drive gets a type code from revision
        // 79 on and a readable power with a capital K before that. Other drives get their text
        // unchanged below 84 and with its first 'K' made small from 84 on, for example "15 KW" as
        // "15 kW".
        if (revision >= 79 && wellspring) {
            put(CONNECTED_DRIVE_POWER_TYPE_CODE, powerToTypeCode(powerFromDriveTypeString(driveType)));
        } else if (revision >= 84) {
            put(CONNECTED_DRIVE_TYPE, replaceFirst(driveType, 'K', 'k'));
        } else if (revision < 79 && wellspring) {
            put(CONNECTED_DRIVE_TYPE, replaceFirst(powerToHumanReadable(powerFromDriveTypeString(driveType)), 'k', 'K'));
        } else {
            put(CONNECTED_DRIVE_TYPE, driveType);
        }
    }
    for (const auto& [text, tag] : ConnectedTags) {
        put(tag, getConnectedText(text));
    }
}

// The persona must be set before this call, because the form of the drive type depends on its
// kind.
void CDriveFolder::readConnectedDrive(const tlv::Record& record, int revision) {
    const auto take = [&](tlv::Tag tag, ConnectedText text) {
        if (record.contains(tag)) {
            setConnectedText(text, WStringToString(record.getWString(tag)));
        }
    };
    take(CONNECTED_DRIVE_SERIES, ConnectedText::Series);
    for (const auto& [text, tag] : ConnectedTags) {
        take(tag, text);
    }
    if (record.contains(CONNECTED_DRIVE_POWER_TYPE_CODE)) {
        setConnectedText(ConnectedText::DriveType,
                         powerToDescription(powerFromTypeCode(WStringToString(record.getWString(CONNECTED_DRIVE_POWER_TYPE_CODE)))));
    }
    // Read after the type code, so this text wins if a record holds both; writeConnectedDrive()
    // puts in at most one of them.
    if (record.contains(CONNECTED_DRIVE_TYPE)) {
        const std::string text = WStringToString(record.getWString(CONNECTED_DRIVE_TYPE));
        if (revision <= 77 && asWellspring(m_persona.get()) != nullptr) {
            setConnectedText(ConnectedText::DriveType, powerToDescription(powerFromHumanReadable(text)));
        } else {
            setConnectedText(ConnectedText::DriveType, text);
        }
    }
}

tlv::RecordPtr CDriveFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    const int revision = static_cast<int>(writer.getRevision());
    // Runs before anything reaches the writer, so a refused drive leaves no device and no "started
    // saving" entry behind.
    applyRefusalRules(revision);

    const IPersona& persona = *getPersona();
    const auto device = static_cast<std::uint32_t>(persona.getId());
    const std::string text = getSeriesAndVersionText(persona.getDescriptor());
    auto record = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);

    writer.reportDeviceSaving(device, text);
    writer.log(device, Event::StartedSavingDevice, Level::Info, text);
    record->setWString(DEVICE_COMMENT, StringToWString(m_comment));
    writeConnectedDrive(*record, revision);
    // A persona that cannot be written is reported as not saved and the exception goes on to the
    // caller. Refused drives do not pass through here, as they were reported by their rule.
    try {
        writer.insertDevice(persona.serializeToSave(revision), device);
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << "CDriveFolder::doFolderDataSerialize >> " << e.what();
        writer.reportStage(Stage::DeviceNotSaved, device);
        throw;
    }
    writer.reportStage(Stage::DeviceSaved, device);
    writer.log(device, Event::FinishedSavingDevice, Level::Info, text);
    if (revision == static_cast<int>(FirstTlvRevision)) {
        sayAlarmLogNotReadBack(persona, getPath(), revision);
    }

    // Asked for after insertDevice(), since it is the index of the device entered there.
    // doFolderDataDeserialize() uses this number to find the persona again.
    record->setUnsigned32(INSTANCE_ID, writer.getDeviceIndex(device));
    // The presence of this tag is what carries the lock: the reader sets the expand lock whenever
    // it finds the tag. Writing it for an unlocked drive would lock the drive on loading.
    if (lockStatus().isExpandLocked()) {
        record->setWString(ALL_PARAMETERS_PASSWORD, StringToWString(getPassword()));
    }
    const std::string code = m_folderPassword.getPasswordCode();
    // Both an empty code and "0" mean that there is no folder password, and the sub-record is then
    // left out.
    if (!code.empty() && code != "0") {
        auto passwordRecord = std::make_shared<tlv::Record>(FOLDER_PASSWORD_RECORD);
        passwordRecord->setWString(ALL_PARAMETERS_PASSWORD, StringToWString(code));
        passwordRecord->setWString(DEVICE_SERIAL_CODE, StringToWString(m_folderPassword.getSerialCode()));
        record->setSubRecord(passwordRecord);
    }
    // The array is written even when the history is empty. Of each entry, the time and the event
    // type are stored; an entry read back has the default values in its other fields.
    auto history = std::make_shared<tlv::Array>(DEVICE_HISTORY);
    for (const DeviceHistoryEntry& entry : m_history) {
        auto item = std::make_shared<tlv::Record>(DEVICE_HISTORY_RECORD);
        item->setWString(DEVICE_HISTORY_DATETIME, StringToWString(historyTimeText(entry.time)));
        item->setUnsigned32(DEVICE_HISTORY_EVENTTYPE, static_cast<std::uint32_t>(entry.eventType));
        history->push_back(item);
    }
    record->setArray(history);
    return record;
}

void CDriveFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record at CDriveFolder::doFolderDataDeserialize( tlv::RecordConstPtr folderDataRecord, "
            "projectfile::Reader& projectFileReader )");
    }
    const int revision = static_cast<int>(reader.getRevision());
    // Entries are appended to the history already in the folder, so the folder is expected to be
    // new.
    if (record->contains(DEVICE_HISTORY)) {
        const auto history = record->getSubArray(DEVICE_HISTORY);
        for (std::uint32_t i = 0; i < history->size(); ++i) {
            const auto item = history->getRecord(i);
            DeviceHistoryEntry entry;
            // An impossible date throws std::out_of_range, which leaves this method before the
            // persona is set.
            entry.time = historyTime(WStringToString(item->getWString(DEVICE_HISTORY_DATETIME)));
            entry.eventType = static_cast<int>(item->getUnsigned32(DEVICE_HISTORY_EVENTTYPE));
            m_history.push_back(entry);
        }
    }
    if (record->contains(DEVICE_COMMENT)) {
        m_comment = WStringToString(record->getWString(DEVICE_COMMENT));
    }
    const std::uint32_t instance = record->getUnsigned32(INSTANCE_ID);
    try {
        // Goes from the instance number to the device id and from there to the persona, so the
        // personas must be registered before the folders are read. A failure in either step
        // becomes a runtime_error with one fixed text.
        m_persona = IPersona::getPersonaByID(reader.getDeviceIndex(instance));
    } catch (const std::range_error& e) {
        KV_LOG(KV::Log::INF) << "CDriveFolder::doFolderDataDeserialize >> " << e.what();
        throw std::runtime_error("Right persona not found");
    }
    // The connection is taken from the persona, as the folder's record does not hold it.
    m_busName = m_persona->getBusName();
    m_address = m_persona->getAddress();
    readConnectedDrive(*record, revision);
    if (record->contains(ALL_PARAMETERS_PASSWORD)) {
        setPassword(WStringToString(record->getWString(ALL_PARAMETERS_PASSWORD)));
        lockStatus().setExpandLock();
    }
    // The stored code is its own code again, so the record is written back
    // unchanged.
    if (record->contains(FOLDER_PASSWORD_RECORD)) {
        const auto passwordRecord = record->getSubRecord(FOLDER_PASSWORD_RECORD);
        m_folderPassword.setPassword(WStringToString(passwordRecord->getWString(ALL_PARAMETERS_PASSWORD)));
        m_folderPassword.setSerialCode(WStringToString(passwordRecord->getWString(DEVICE_SERIAL_CODE)));
    }
    // The list holds shared pointers, so the folder and the persona refer to the same parameter
    // objects, and a value changed through one is seen through the other.
    m_parameters = m_persona->getParameters();
    pushConnectionToPersona();
    if (m_persona->isExactly(PersonaKind::Wellspring)) {
        if (const CWellspringPersona* wellspring = asWellspring(m_persona.get())) {
            setPLX807softwareVersion(wellspring->getPLX807softwareVersion());
        }
    }
}

// ---------------------------------------------------------------------------
// The project drive folder.

bool CProjectDriveFolder::isSupportedInRevision(int revision) const {
    const IPersona& persona = *getPersona();
    const std::string& series = persona.getSeries();
    struct Limit {
        const char* series;
        int refusedUpTo;
    };
    static const Limit limits[] = {
        {"KX-407", 38}, {"QHV006", 74}, {"RTV600", 72}, {"QHV009", 79}, {"KX-408", 79}, {"KX-890", 79},
        {"KXP409", 80}, {"KXM409", 80}, {"WL-460", 82}, {"YQR407", 82}, {"GNR308", 84}, {"WL-410", 87},
    };
    // The exact kind is tested, and the limit is inclusive: 41 is refused, and from 42 on the
    // table below decides.
    if (persona.isExactly(PersonaKind::Xml) && revision <= 41) {
        return false;
    }
    // The limits are inclusive: "KX-407" is refused up to 38 and supported from 39. They are held
    // apart from those in applyRefusalRules(), so a change here does not alter what
    // doFolderDataSerialize() refuses.
    for (const Limit& limit : limits) {
        if (series == limit.series && revision <= limit.refusedUpTo) {
            return false;
        }
    }
    return true;
}

void CProjectDriveFolder::takeNextPersonaGroup() {
    // Uses the pointer and not getPersona(), which would throw for a folder without a persona. The
    // call is made to move the persona on to its next group, so the result is dropped.
    if (const IPersona* persona = getPersonaPtr().get()) {
        persona->getNextGroup();
    }
}

void CProjectDriveFolder::refreshPath() {
    const std::string current = getPath();
    if (getStoredPath() == current) {
        return;
    }
    IDocumentContext* context = documentContext();
    CFolderTree* tree = context != nullptr ? context->getFolderTree() : nullptr;
    // Without a tree or a root folder the stored path stays as it was, so a later call still sees
    // the difference and can catch up.
    if (tree != nullptr && tree->getRootFolder() != nullptr) {
        moveDrivePathInScopeFolders(tree->getRootFolder(), getStoredPath(), current);
        // The scope folders now name the current path: the next rename must
        // move that one, not the path the drive was read with.
        setStoredPath(current);
    }
}

void CProjectDriveFolder::applyConnectionCode(int code) {
    static const char* const busNames[] = {"SerialCom", "DP-V1", "USB 1"};
    // The range must match the size of the name table. Any other code, 3 included, leaves the bus
    // name alone. The persona gets the new bus name at the next pushConnectionToPersona().
    if (code >= 0 && code <= 2) {
        getBusName() = busNames[code];
        setConnectionType(3);
    } else {
        setConnectionType(code);
    }
}
