/*
 * Saves and restores parameter-list folders of a project tree, in a tagged record form and in an
 * older tab-separated text form. Both forms carry the flags, filter, group filters and columns,
 * and the text form adds the name, the parameters and a group description. Reading looks up the
 * group in the persona of the enclosing drive folder, so a folder must hang below a drive before
 * its state is read. assignParameterGroup ties the found group to the folder and rebuilds the
 * description, which the text form uses to find the group again. Custom folders differ: they own
 * their group and fill it from stored parameter ids.
 */
#include "projshell/DrivesExplorer/ParameterFolders.h"

#include <algorithm>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/LocaleOpLogic.h"
#include "common/Logger.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "parameters/EnumeratedString.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/Persona/WellspringPersona.h"

namespace {

using namespace projectfile;

// The getType() value that makes the record form store a parameter id list and, on reading, skip
// the group lookup.
constexpr int CustomFolderType = 12;
// The id of the group a custom folder makes for itself.
constexpr int CustomGroupId = -223;

// Folds negative ids into 99, the id findDescribedGroup treats as a special case. CustomGroupId,
// -223, becomes 99, while 14 stays 14.
int nonNegative(int number) { return number < 0 ? 99 : number; }

}  // namespace

// ---------------------------------------------------------------------------
// The base.

CDriveFolder* CParameterFolder::getDriveFolder() const {
    // The search starts at the folder itself and climbs through the parents. It throws rather than
    // returning null, which is why callers here dereference the result directly. The const_cast
    // lets const folders hand out a drive that callers change, as collectSetupColumns does.
    for (const IFolder* folder = this; folder != nullptr; folder = folder->getParent()) {
        if (auto* drive = dynamic_cast<const CDriveFolder*>(folder)) {
            return const_cast<CDriveFolder*>(drive);
        }
    }
    throw std::logic_error("CParameterFolder::getDriveFolder() -- cannot locate a drive folder");
}

// Attaches the group and derives the flags and the description from it. The description holds a
// pair of numbers: a main group stores its own number and 0, while an ordinary sub-group stores
// its parent folder's group id and its own id. Sub-group 14 below group 3 gives 3 and 14. The
// parent folder must therefore have its group first, or the first number falls back to 0.
void CParameterFolder::assignParameterGroup(const GroupPtr& group) {
    if (!group) {
        throw std::runtime_error("Bad pointer passed into CParameterFolder::assignParameterGroup");
    }
    const bool main = group->getHundreds();
    const bool special = group->isAllParameters() || group->isCustom() || group->isMenu();
    int id = 0;
    if (main) {
        id = group->isCustom() || group->isMenu() ? nonNegative(group->getId()) : group->getGroupNumber();
    } else if (!special) {
        const auto* parent = dynamic_cast<const CParameterFolder*>(getParent());
        id = parent != nullptr && parent->m_attachedGroup ? parent->m_attachedGroup->getId() : 0;
    } else {
        id = nonNegative(group->getId());
    }
    m_allParameters = group->isAllParameters();
    m_plainGroup = !main && !special;

    CParameterGroup description;
    description.setId(id);
    description.setName(CLocaleOpLogic::mapStringToLocale("English"), group->getName());
    description.setHundreds(main);
    description.setSecondNumber(main ? 0 : group->getId());
    m_groupDescription = description;
    m_attachedGroup = group;
}

// Works depth first, subfolders before this folder's own group. The answer of isDeleted() is
// dropped because only the call itself is wanted, and catching inside the loop lets the remaining
// proxies have their turn after one throws.
void CParameterFolder::resolveParameterProxies() {
    for (IFolder* child : getSubfolders()) {
        if (auto* folder = dynamic_cast<CParameterFolder*>(child)) {
            folder->resolveParameterProxies();
        }
    }
    if (!m_attachedGroup) {
        return;
    }
    for (const CParameterProxy& proxy : m_attachedGroup->getParameters()) {
        try {
            proxy.isDeleted();
        } catch (...) {
            KV_LOG(KV::Log::INF) << "Unknown exception";
        }
    }
}

// Picks the group id for the target revision; false means that no id is to be written.
// m_attachedGroup must be set, as it is dereferenced at once.
bool CParameterFolder::attachedGroupIdToWrite(int revision, std::int32_t& id) const {
    const int number = m_attachedGroup->getId();
    // Before revision 77, groups 72 and 73 are written as 0, and only if the folder has subfolders
    // or its parent's group is not 0. At revision 76 a leaf folder with group 73 below group 0
    // writes no id; at revision 77 it writes 73.
    if ((number == 72 || number == 73) && revision < 77) {
        const auto* parent = dynamic_cast<const CParameterFolder*>(getParent());
        const bool parentGroupNotZero =
            parent != nullptr && parent->m_attachedGroup && parent->m_attachedGroup->getId() != 0;
        id = 0;
        return hasSubfolders() || parentGroupNotZero;
    }
    if (number != 0) {
        id = number;
        return true;
    }
    if (revision < 77) {
        id = 0;
        return true;
    }
    // From revision 77 on, group 0 stays 0 only for device families 2 and 3. Other families write
    // the id of the group's first sub-group, or 73 when it has none.
    const int family = getDriveFolder()->getPersona()->getDeviceFamily();
    if (family == 2 || family == 3) {
        id = 0;
    } else {
        const auto& subGroups = m_attachedGroup->getSubGroups();
        id = subGroups.empty() ? 73 : subGroups.front()->getId();
    }
    return true;
}

tlv::RecordPtr CParameterFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    auto record = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    record->setUnsigned32(ALL_PARAMETERS_GROUP, m_allParameters ? 1 : 0);
    // The signed filter is stored as unsigned and cast back on reading, so -1 travels as
    // 4294967295 and returns as -1.
    record->setUnsigned32(PARAMETER_FILTER, static_cast<std::uint32_t>(m_parameterFilter));
    std::int32_t id = 0;
    // Every folder that reaches the writer has a group; one without writes
    // no group id.
    if (m_attachedGroup && attachedGroupIdToWrite(static_cast<int>(writer.getRevision()), id)) {
        record->setSigned32(ATTACHED_GROUP_ID, id);
    }
    record->setArray(m_columns.serialize());
    // A custom folder's group cannot be looked up in the persona, so its content is stored as ids
    // from which the reader rebuilds it.
    if (getType() == CustomFolderType) {
        auto ids = std::make_shared<tlv::Array>(PARAMETER_ID_ARRAY);
        if (m_attachedGroup) {
            for (const CParameterProxy& proxy : m_attachedGroup->getParameters()) {
                ids->push_back(proxy.getID().serialize());
            }
        }
        record->setArray(ids);
    }
    auto filters = std::make_shared<tlv::Array>(GROUP_FILTER_ARRAY);
    for (const auto& [number, visible] : m_groupFilter) {
        auto filter = std::make_shared<tlv::Record>(GROUP_FILTER_RECORD);
        filter->setSigned32(GROUP_NUMBER, number);
        filter->setUnsigned32(GROUP_VISIBLE, visible ? 1 : 0);
        filters->push_back(filter);
    }
    record->setArray(filters);
    return record;
}

void CParameterFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& /*reader*/) {
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CParameterFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
            "folderDataRecord , projectfile::Reader& )");
    }
    // A custom folder keeps the group its constructor made, and the stored group id is not
    // consulted for it.
    const bool custom = getType() == CustomFolderType;
    if (!custom) {
        const GroupPtr group = getDriveFolder()->getPersona()->getGroupById(record->getSigned32(ATTACHED_GROUP_ID));
        if (!group) {
            // The misspelling is kept: logs and tools match this text.
            throw std::runtime_error(
                "Parameter group bot found at CParameterFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
                "folderDataRecord , projectfile::Reader& )");
        }
        assignParameterGroup(group);
    }
    // This must follow assignParameterGroup, which sets the same flag from the group; here the
    // stored value wins. Only 1 reads as true.
    m_allParameters = record->getUnsigned32(ALL_PARAMETERS_GROUP) == 1;
    m_parameterFilter = static_cast<std::int32_t>(record->getUnsigned32(PARAMETER_FILTER));
    m_columns.deserialize(record->getSubArray(COLUMN_ARRAY));
    // Needs the columns just read, because the drive's setup names are taken from them.
    collectSetupColumns(m_columns, *getDriveFolder());

    m_groupFilter.clear();
    const auto filters = record->getSubArray(GROUP_FILTER_ARRAY);
    for (std::uint32_t i = 0; i < filters->size(); ++i) {
        const auto filter = filters->getRecord(i);
        // emplace keeps the first entry when a group number occurs twice, whereas readFilters
        // keeps the last.
        m_groupFilter.emplace(filter->getSigned32(GROUP_NUMBER), filter->getUnsigned32(GROUP_VISIBLE) == 1);
    }
    if (custom) {
        const CDriveFolder& drive = *getDriveFolder();
        const auto ids = record->getSubArray(PARAMETER_ID_ARRAY);
        for (std::uint32_t i = 0; i < ids->size(); ++i) {
            const CParameterID id(ids->getRecord(i));
            m_attachedGroup->addParameter(CParameterProxy(drive.findParameterID(id)));
        }
    }
}

// ---------------------------------------------------------------------------
// The three kinds and their old state texts.

void CParameterFolder::writeListState(CState& state, const std::locale& locale, int revision, bool flags,
                                      const std::string& name) const {
    // The order of fields from here down is the text format. The setState methods consume it in
    // the same sequence: flags and name, filters, columns, proxies, description. A change here
    // needs the same change in the readers, tied to a revision.
    if (flags) {
        state << (m_allParameters ? 1 : 0) << '\t';
        // Revision 16's reader has no plain-group flag.
        if (revision >= 17) {
            state << (m_plainGroup ? 1 : 0) << '\t';
        }
    }
    state.writeString(name);
    state << (m_expanded ? 1 : 0) << '\t' << m_parameterFilter << '\t'
          << static_cast<unsigned long>(m_groupFilter.size()) << '\t';
    for (const auto& [number, visible] : m_groupFilter) {
        state << number << '\t' << (visible ? 1 : 0) << '\t';
    }
    m_columns.getState(state, locale, revision, nullptr);
    const std::vector<CParameterProxy> none;
    // A folder without a group writes a proxy count of 0, so the description that follows still
    // sits where the reader expects it.
    const std::vector<CParameterProxy>& proxies = m_attachedGroup ? m_attachedGroup->getParameters() : none;
    state << static_cast<unsigned long>(proxies.size()) << '\t';
    for (const CParameterProxy& proxy : proxies) {
        proxy.getState(state, locale, revision, nullptr);
    }
    m_groupDescription.getState(state, locale, revision, nullptr);
}

void CParameterFolder::readFlagsAndName(CState& state, int revision, std::string& name) {
    state >> m_allParameters;
    if (revision >= 17) {
        state >> m_plainGroup;
    }
    // Extraction with >> stops before the tab that ends a number. This get() consumes it, so that
    // readString starts at the name itself.
    state.get();
    state.readString(name);
}

void CParameterFolder::readFilters(CState& state) {
    state >> m_expanded >> m_parameterFilter;
    unsigned long count = 0;
    state >> count;
    m_groupFilter.clear();
    // A count the text does not back ends with the text.
    for (unsigned long i = 0; i < count && state; ++i) {
        std::int32_t number = 0;
        bool visible = false;
        if (state >> number >> visible) {
            m_groupFilter[number] = visible;
        }
    }
    // Takes the tab left after the last flag, or after the count when there are no filters.
    state.get();
}

// Each proxy is stored as two strings, of which only the second, the parameter id, is kept. A pair
// cut short by the end of the text is dropped.
std::vector<std::string> CParameterFolder::readProxyTexts(CState& state) {
    unsigned long count = 0;
    state >> count;
    state.get();
    std::vector<std::string> ids;
    for (unsigned long i = 0; i < count && state; ++i) {
        std::string drive;
        std::string id;
        state.readString(drive);
        state.readString(id);
        if (state) {
            ids.push_back(id);
        }
    }
    return ids;
}

void CParameterFolder::readDescription(CState& state, const std::locale& locale, int revision,
                                       const std::vector<std::string>& ids) {
    CParameterGroup description;
    // The base number is computed from the proxy ids and set before setState parses the
    // description, so readProxyTexts has to run first. The member is replaced only once parsing
    // has finished without a throw.
    description.setBaseParameterNumber(baseParameterNumber(ids));
    description.setState(state, locale, revision, nullptr);
    m_groupDescription = description;
}

void CParameterFolder::takeDescriptionName(const char* failure) {
    // The fixed name "All Parameters" set by the callers must survive. Otherwise the name comes
    // from the description under the global locale, not the state's, and a failure leaves the
    // present name in place.
    if (m_allParameters) {
        return;
    }
    try {
        m_name = m_groupDescription.getName(std::locale());
    } catch (const std::exception& e) {
        KV_LOG(KV::Log::INF) << e.what();
    } catch (...) {
        KV_LOG(KV::Log::INF) << failure;
    }
}

CParameterFolder::GroupPtr CParameterFolder::findDescribedGroup(const IPersona& persona) const {
    const CParameterGroup& description = m_groupDescription;
    // Tested first because a main custom or menu group also gets 99 when its id is negative, and
    // would otherwise be searched for by that number. For sub-groups the second number is the key:
    // the pair 3 and 14 looks up sub-group 14.
    if (description.getId() == 99) {
        return persona.getNextGroup();
    }
    if (description.getHundreds()) {
        return persona.findGroupById(description.getId());
    }
    return persona.findSubGroupById(description.getSecondNumber());
}

void CProjectParameterFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    state.imbue(locale);
    state << "CProjectParameterFolder" << '\t';
    writeListState(state, locale, revision, true, withoutMask(getName()));
}

void CProjectParameterFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    destroyAllSubfolders();
    state.imbue(locale);
    skipClassName(state);
    std::string name;
    readFlagsAndName(state, revision, name);
    setName(isAllParameters() ? std::string("All Parameters") : name);
    readFilters(state);
    columns().setState(state, locale, revision, nullptr);
    CDriveFolder& drive = *getDriveFolder();
    // Setups whose name index raises range_error are left out of the map, so no new name is passed
    // on for them. The renaming has to wait until the columns have been read.
    std::map<int, CEnumeratedString> setupNames;
    for (const auto& [setup, entry] : drive.getSetupMap()) {
        try {
            setupNames[setup] = CEnumeratedString(entry.nameIndex);
        } catch (const std::range_error&) {
        }
    }
    columns().renameColumns(setupNames);
    const std::vector<std::string> ids = readProxyTexts(state);
    readDescription(state, locale, revision, ids);

    const IPersona& persona = *drive.getPersona();
    const GroupPtr group = findDescribedGroup(persona);
    // An unknown group is not an error here: the folder keeps the name, filters, columns and
    // description from the text, and the steps below are skipped. CMyPersonalFolder throws in the
    // same case.
    if (!group) {
        return;
    }
    assignParameterGroup(group);

    const int id = getParameterGroup().getId();
    // For groups 19 and -1 on a persona with this option, the parameters 1900 to 1999 that the
    // group does not hold get their pending store record cleared. A number whose lookup throws is
    // logged and the loop goes on.
    if (persona.hasPlx807Option() && (id == 19 || id == -1)) {
        const auto& held = group->getParameters();
        for (int number = 1900; number <= 1999; ++number) {
            const CParameterID wanted(number, "", -1);
            const bool holds = std::any_of(held.begin(), held.end(), [&](const CParameterProxy& proxy) {
                return proxy.getID() == wanted;
            });
            if (holds) {
                continue;
            }
            try {
                drive.improvedFindParameterID(wanted)->clearStoreRecordPending();
            } catch (...) {
                KV_LOG(KV::Log::INF) << "Unknown exception";
            }
        }
    }
    takeDescriptionName("CProjectParameterFolder::setState() failed to get a name.");
    if (isAllParameters() || group->getParameters().empty()) {
        return;
    }
    // assignParameterGroup has rewritten the description by now, so these numbers come from the
    // attached group. Main group 12 has the pair 12 and 0 and takes its name as base name; a main
    // group with id 99 needs one of the first two conditions. A sub-group qualifies when its own
    // id is not 0.
    const CParameterGroup attached = getParameterGroup();
    const bool main = attached.getHundreds();
    if ((main && (isPlainGroup() || persona.isExactly(PersonaKind::OrrinDialog) ||
                  (attached.getId() != 99 && attached.getSecondNumber() != 99))) ||
        (!main && attached.getSecondNumber() != 0)) {
        setBaseName(getName());
    }
}

CCustomParameterFolder::CCustomParameterFolder() {
    // The group starts empty and exists from construction on, so both readers can add parameters
    // to it without a null check.
    m_attachedGroup = std::make_shared<device::ParameterGroup>("", false, CustomGroupId,
                                                               std::vector<CParameterProxy>{}, false, true, false);
}

void CCustomParameterFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    state.imbue(locale);
    state << "CCustomParameterFolder" << '\t';
    writeListState(state, locale, revision, false, getName());
}

void CCustomParameterFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    destroyAllSubfolders();
    state.imbue(locale);
    skipClassName(state);
    std::string name;
    state.readString(name);
    setName(name);
    readFilters(state);
    columns().setState(state, locale, revision, nullptr);
    const IPersona& persona = *getDriveFolder()->getPersona();
    const std::vector<std::string> ids = readProxyTexts(state);
    // The parameters come from the stored ids alone; findDescribedGroup is not used, and the
    // description is only kept.
    for (const std::string& text : ids) {
        m_attachedGroup->addParameter(persona.getParameterProxyById(CParameterID(text)));
    }
    readDescription(state, locale, revision, ids);
}

void CCustomParameterFolder::setParent(IFolder* parent) {
    IFolder::setParent(parent);
    if (parent == nullptr) {
        return;
    }
    // Without a drive (or before it has a persona) the folder keeps its
    // columns.
    auto* drive = dynamic_cast<CDriveFolder*>(findProjectDriveFolder());
    if (drive == nullptr || !drive->getPersonaPtr()) {
        return;
    }
    // Moving below a drive replaces the folder's columns with that drive's set. Stored columns
    // must therefore be read after the folder has its parent, or they would be lost.
    columns() = CColumnManager();
    drive->setUpParameterColumns(this);
}

void CMyPersonalFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    state.imbue(locale);
    state << "CMyPersonalFolder" << '\t';
    writeListState(state, locale, revision, true, getName());
}

void CMyPersonalFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    destroyAllSubfolders();
    state.imbue(locale);
    skipClassName(state);
    std::string name;
    readFlagsAndName(state, revision, name);
    setName(isAllParameters() ? std::string("All Parameters") : name);
    readFilters(state);
    columns().setState(state, locale, revision, nullptr);
    const IPersona& persona = *getDriveFolder()->getPersona();
    const std::vector<std::string> ids = readProxyTexts(state);
    readDescription(state, locale, revision, ids);
    // The writer stores the description of whatever group the folder shows,
    // a quick menu's (id 99, bound to the group walk) or any other group of
    // the persona (its number or sub-group id, as a project parameter folder
    // stores it); none found still fails.
    const bool quickMenu = getParameterGroup().getId() == 99;
    assignParameterGroup(findDescribedGroup(persona));
    // A quick menu is named after its group; a list of the user's own keeps
    // the name it was given.
    if (quickMenu) {
        takeDescriptionName("CMyPersonalFolder::setState() failed to get a name.");
    }
}

// ---------------------------------------------------------------------------
// Helpers of reading a project.

bool collectSetupColumns(const CColumnManager& columns, CDriveFolder& driveFolder) {
    // The first folder that yields any setup names settles them for the drive; later calls change
    // nothing. The result is true either way.
    if (!driveFolder.getSetupMap().empty()) {
        return true;
    }
    const std::vector<CColumn> all = columns.getColumns();
    SetupMap found;
    for (int setup = 1; setup <= 4; ++setup) {
        const int position = columns.findColumn(CEnumeratedString::lookupString(setup));
        // Position 0 counts as not found, so a setup name in the very first column is ignored. The
        // position indexes the list from getColumns(), so both calls must use the same column
        // order.
        if (position > 0) {
            found[setup] = SetupName{CEnumeratedString::lookupIndex(all[static_cast<std::size_t>(position)].getName()), true};
        }
    }
    driveFolder.mergeSetupMap(found);
    return true;
}

ParameterIdSet readOnlyExceptionParameters(const CWellspringPersona* persona) {
    ParameterIdSet ids;
    if (persona == nullptr) {
        return ids;
    }
    try {
        if (const auto feature = persona->getFeatureQuery("exeptionreadonly")) {
            for (const CParameterID& id : feature->getSpecialParameters()) {
                ids.insert(id);
            }
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "...";
        // The set is all or nothing: if the query throws halfway, the ids gathered so far are
        // discarded and the caller gets an empty set, the same as for a null persona or an absent
        // feature.
        ids.clear();
    }
    return ids;
}

bool containsParameterId(const ParameterIdSet& ids, const CParameterID& id) { return ids.count(id) != 0; }
