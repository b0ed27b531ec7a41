/*
 * Saves and restores the settings, trigger, channels and ring-buffer parameters of a scope folder,
 * and keeps its drive paths in step with the folder tree. There are two stored forms: a
 * TAB-separated text whose layout depends on the revision, and a tagged record tree. The text
 * carries no field names, so getState and setState must handle the same fields in the same order,
 * and the trigger and channels add their own parts in between. The ring-buffer drive is held both
 * as a path and as a cached pointer, which resolveRingBufferDrive reconciles.
 */
#include "projshell/DrivesExplorer/ScopeFolder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/Logger.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/SaveNotes.h"
#include "common/StringHelpers.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/StateFields.h"

namespace {

// From this revision on, the text state goes on after the channels with the ring-buffer drive, its
// parameters and the channel type settings.
constexpr int RingBufferFromRevision = 35;
constexpr int DoublePointersFromRevision = 33;
// Shortest old-state text of a counted item: one digit and a TAB.
constexpr std::streamsize MinItemText = 2;

// Dereferences its argument, so callers must rule out null first.
bool isDriveFolder(const IFolder* folder) {
    const int type = folder->getType();
    return type == 9 || type == 27;
}

// Gives null as soon as the context, the tree or the root is missing, so callers must be ready for
// a null root.
IFolder* projectRoot() {
    IDocumentContext* context = documentContext();
    CFolderTree* tree = context != nullptr ? context->getFolderTree() : nullptr;
    return tree != nullptr ? tree->getRootFolder() : nullptr;
}

// Readers written for integer positions stop at a decimal point.
unsigned long asWholePosition(double position) {
    // Written as a negated comparison so that NaN ends up here too, together with zero and
    // negative positions.
    if (!(position > 0.0)) {
        return 0;
    }
    // Clamping comes before the cast because converting a double that is out of range for the
    // integer type is undefined. The fraction is dropped, so 12.9 becomes 12.
    return position >= 4294967295.0 ? 4294967295UL : static_cast<unsigned long>(position);
}

// Rejects a count that the remaining text can't hold, before a loop relies on it. With 7 bytes
// left at most 3 items fit, so a count of 4 throws. A stream that has already failed throws as
// well, which also covers a count that could not be read.
void checkCount(CState& state, unsigned long count, const char* what) {
    if (!state || static_cast<long long>(count) > static_cast<long long>(state.bytesLeft() / MinItemText)) {
        throw std::runtime_error(std::string("CScopeFolder::setState -- ") + what + " exceeds the text");
    }
}

std::string scopeName(const IFolder& folder) { return "Scope folder \"" + folder.getPath() + "\""; }

// A revision that writes the points' times as calendar parts keeps them to
// the millisecond.
void noteTimesCut(const IFolder& folder, const std::map<std::int32_t, CChannelData>& channels, int revision) {
    // A time of 12,345,678 ticks is 1,234 whole milliseconds and 5,678 ticks over, so that point
    // counts as cut.
    constexpr std::uint64_t TicksPerMillisecond = 10'000;
    for (const auto& [id, channel] : channels) {
        const auto& points = channel.getPoints();
        const auto cut = std::count_if(points.begin(), points.end(), [](const ChannelPoint& point) {
            return point.time.ticks() % TicksPerMillisecond != 0;
        });
        if (cut != 0) {
            saySaveNote(scopeName(folder) + ", channel \"" + channel.getName() + "\": revision " +
                        std::to_string(revision) +
                        " keeps the times of points to the millisecond: " + std::to_string(cut) + " of " +
                        std::to_string(points.size()) + " points lose their part below a millisecond.");
        }
    }
}

// A revision that writes points as an array holds the last 40,000 of a
// channel, as many as an array holds.
void notePointsCut(const IFolder& folder, const std::map<std::int32_t, CChannelData>& channels, int revision) {
    for (const auto& [id, channel] : channels) {
        const std::size_t count = channel.getPoints().size();
        // A channel with 40,250 points gets a note that its first 250 are left out, while one with
        // exactly 40,000 gets none.
        if (count > CChannelData::MaxArrayPoints) {
            saySaveNote(scopeName(folder) + ", channel \"" + channel.getName() + "\": revision " +
                        std::to_string(revision) + " holds the last " +
                        std::to_string(CChannelData::MaxArrayPoints) + " points of a channel: the first " +
                        std::to_string(count - CChannelData::MaxArrayPoints) + " of " + std::to_string(count) +
                        " points are left out.");
        }
    }
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa" and ends.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position, so the loop would never end.
    if (from.empty()) {
        return;
    }
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// ---------------------------------------------------------------- trigger

void CScopeMachine::update() {
    // Mode 1 triggers without looking at the level or the values, whatever the state was.
    if (mode == 1) {
        state = Triggered;
        return;
    }
    // Only an armed machine compares values. Once Triggered it stays so until something outside
    // this method sets the state again.
    if (state != Armed) {
        return;
    }
    // Comparisons with NaN are false, so a NaN never triggers.
    if (type == 0 && secondValue <= level && level <= firstValue) {
        // Type 0 needs secondValue at or below the level and firstValue at or above it; type 1
        // needs the opposite. With level 5, firstValue 7 and secondValue 3, type 0 triggers and
        // type 1 does not. Both bounds are inclusive, so a value that lands exactly on the level
        // counts.
        state = Triggered;
    } else if (type == 1 && firstValue <= level && level <= secondValue) {
        state = Triggered;
    }
}

// The level is written with the precision the stream already has, which is why
// CScopeFolder::getState raises the precision before it calls this. The two compared values are
// not part of the state, in this form or in the record.
void CScopeMachine::getState(CState& out, std::locale, int, const CParameter*) const {
    out << type << '\t' << mode << '\t' << state << '\t' << level << '\t';
}

void CScopeMachine::setState(CState& in, std::locale, int, CParameter*) {
    in >> type >> mode >> state;
    readStateReal(in, level);
}

tlv::RecordPtr CScopeMachine::serialize() const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(SCOPE_MACHINE_RECORD);
    record->setUnsigned32(TRIGGER_TYPE, type);
    record->setUnsigned32(TRIGGER_MODE, mode);
    record->setUnsigned32(TRIGGER_STATE, state);
    record->setDouble(TRIGGER_LEVEL, level);
    return record;
}

// A missing record and one with a foreign tag are both refused before any field changes.
void CScopeMachine::deserialize(const tlv::RecordConstPtr& scopeMachineRecord) {
    using namespace projectfile;
    if (!scopeMachineRecord || scopeMachineRecord->tag() != SCOPE_MACHINE_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CScopeMachine::deserialize( tlv::RecordConstPtr scopeMachineRecord )");
    }
    type = scopeMachineRecord->getUnsigned32(TRIGGER_TYPE);
    mode = scopeMachineRecord->getUnsigned32(TRIGGER_MODE);
    state = scopeMachineRecord->getUnsigned32(TRIGGER_STATE);
    level = scopeMachineRecord->getDouble(TRIGGER_LEVEL);
}

// ---------------------------------------------------------------- folder

CScopeFolder::CScopeFolder() {
    // The state has to be set before update() runs, since update() may replace it: if the mode is
    // 1, the machine is Triggered from the start.
    m_trigger.state = 1;
    m_trigger.update();
}

void CScopeFolder::setParent(IFolder* parent) {
    IFolder::setParent(parent);
    // This is a copy of the path as it stands at this call, and it is empty when the folder is
    // detached.
    m_parentPath = parent != nullptr ? parent->getPath() : std::string();
}

// Although const, this can change the stored ring-buffer drive path, through
// resolveRingBufferDrive.
void CScopeFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    { std::lock_guard enter(m_lock); }
    state.imbue(locale);
    const ScopeSettings& s = m_settings;
    state << "CScopeFolder" << '\t';
    state.writeCString(m_name);
    state << (m_expanded ? 1 : 0) << '\t' << s.lastChannelId << '\t';
    state.writeExactReal(s.secondsPerDivision);
    state << '\t' << s.pollingRate << '\t';
    // The written maximum is raised to the largest point count. With a maximum of 1,000 and
    // channels of 800 and 1,500 points, 1,500 is written and a note says so, while m_settings
    // keeps 1,000.
    std::uint32_t samples = s.maximumSamples;
    for (const auto& [id, channel] : m_channels) {
        samples = std::max<std::uint32_t>(samples, static_cast<std::uint32_t>(channel.getPointCount()));
    }
    if (samples != s.maximumSamples) {
        saySaveNote(scopeName(*this) + ": revision " + std::to_string(revision) +
                    " keeps no maximum number of samples below the points of a channel: " +
                    std::to_string(s.maximumSamples) + " is saved as " + std::to_string(samples) + ".");
    }
    noteTimesCut(*this, m_channels, revision);
    // The trigger position is an 8-bit integer, which a stream would print as a character: 50
    // would come out as the digit 2. The cast makes it print as a number.
    state << samples << '\t' << static_cast<unsigned>(s.triggerPosition) << '\t'
          << (s.specificPollingRateEnabled ? 1 : 0) << '\t' << s.timeFormatSpecifier << '\t';
    state.writeCString(s.timeFormat);
    state << s.cursorStyle << '\t';
    // The default of six digits would round the pointers, the fired time and the trigger level.
    // Thirty significant digits are more than the 17 a double needs to be read back unchanged.
    state.precision(30);
    if (revision >= DoublePointersFromRevision) {
        state << s.pointer1Position << '\t' << s.pointer2Position << '\t';
    } else {
        // Older revisions get whole, non-negative positions: 12.7 is written as 12 and -3 as 0.
        state << asWholePosition(s.pointer1Position) << '\t' << asWholePosition(s.pointer2Position) << '\t';
    }
    state << s.cursorColor << '\t' << s.triggerFiredTime << '\t';
    m_trigger.getState(state, locale, revision, nullptr);
    state << static_cast<unsigned>(m_channels.size()) << '\t';
    for (const auto& [id, channel] : m_channels) {
        state << id << '\t';
        channel.getState(state, locale, revision, nullptr);
    }
    // The older layout ends here, and setState returns at the same point.
    if (revision < RingBufferFromRevision) {
        return;
    }
    // Must come before the path is written: if the drive was renamed or moved, this call updates
    // ringBufferDrivePath, and s refers to those same settings.
    resolveRingBufferDrive();
    state.writeCString(s.ringBufferDrivePath);
    state << s.useRingBufferTrigger << '\t' << static_cast<unsigned>(m_ringBufferParameters.size()) << '\t';
    for (const auto& [id, setting] : m_ringBufferParameters) {
        const std::string text = id.toString();
        // The length goes ahead of the text so that the reader knows how much to take. An id text
        // "ABC" with setting 2 is written as 3, ABC and 2, each followed by a TAB.
        state << static_cast<unsigned>(text.size()) << '\t' << text << '\t' << setting << '\t';
    }
    state << s.channelTypeMode << '\t' << s.fullParameterNumber << '\t';
}

// The revision must be the one the text was written with, because it decides which fields are
// expected. Fields are stored as they are read, so after an exception the folder holds the new
// values up to that point.
void CScopeFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    destroyAllSubfolders();
    state.imbue(locale);
    ScopeSettings& s = m_settings;
    skipClassName(state);
    state.readCString(m_name);
    int expanded = 0;
    // Read through a wider integer because extracting into an 8-bit type would take a single
    // character instead of a number.
    unsigned triggerPosition = 0;
    int specific = 0;
    state >> expanded >> s.lastChannelId;
    readStateReal(state, s.secondsPerDivision);
    state >> s.pollingRate >> s.maximumSamples >> triggerPosition >> specific >> s.timeFormatSpecifier;
    m_expanded = expanded != 0;
    // Only the low eight bits are kept, so 300 would become 44.
    s.triggerPosition = static_cast<std::uint8_t>(triggerPosition & 0xFF);
    s.specificPollingRateEnabled = specific != 0;
    state.readCString(s.timeFormat);
    state >> s.cursorStyle;
    if (revision >= DoublePointersFromRevision) {
        readStateReal(state, s.pointer1Position);
        readStateReal(state, s.pointer2Position);
    } else {
        // Before revision 33 the positions are stored as integers and are widened to double here.
        unsigned long first = 0;
        unsigned long second = 0;
        state >> first >> second;
        s.pointer1Position = static_cast<double>(first);
        s.pointer2Position = static_cast<double>(second);
    }
    state >> s.cursorColor;
    readStateReal(state, s.triggerFiredTime);
    m_trigger.setState(state, locale, revision, nullptr);

    unsigned long count = 0;
    state >> count;
    checkCount(state, count, "the channel count");
    for (unsigned long i = 0; i < count; ++i) {
        std::int32_t id = 0;
        state >> id;
        CChannelData channel;
        channel.setState(state, locale, revision, nullptr);
        // Checked for each channel, so that a text that ends early stops the loop instead of
        // adding half-read channels.
        if (!state) {
            throw std::runtime_error("CScopeFolder::setState -- a channel exceeds the text");
        }
        // A channel lacking a name or an alias is dropped, but only after its text has been
        // consumed, so the next one still starts at the right place. If an id occurs twice, the
        // later channel replaces the earlier.
        if (!channel.getName().empty() && !channel.getAlias().empty()) {
            m_channels[id] = channel;
        }
    }
    if (revision < RingBufferFromRevision) {
        return;
    }
    state.readCString(s.ringBufferDrivePath);
    state >> s.useRingBufferTrigger >> count;
    checkCount(state, count, "the ring-buffer parameter count");
    m_ringBufferParameters.clear();
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long length = 0;
        state >> length;
        // Extracting the length stops in front of the TAB. It has to be taken here, or the loop
        // below would see it at once and leave the text empty.
        state.get();
        std::string text;
        // Stops at the stated length, a TAB or the end of the text, whichever comes first, so an
        // overlong length can't run into the setting.
        while (text.size() < length && state.peek() != '\t' && state.peek() != CState::traits_type::eof()) {
            text.push_back(static_cast<char>(state.get()));
        }
        std::int32_t setting = 0;
        state >> setting;
        if (!state) {
            throw std::runtime_error("CScopeFolder::setState -- a ring-buffer parameter exceeds the text");
        }
        CParameterID id;
        id.fromString(text);
        m_ringBufferParameters[id] = setting;
    }
    state >> s.channelTypeMode;
    // The stored mode counts only if there are channels. The test therefore has to follow the
    // channel loop, and the field is still read so that the next one lines up.
    if (m_channels.empty()) {
        s.channelTypeMode = 0;
    }
    state >> s.fullParameterNumber;
}

// Values are stored under tags. The writer's revision affects only how the channels are serialized
// and whether notes about lost point data are given.
tlv::RecordPtr CScopeFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    const ScopeSettings& s = m_settings;
    auto record = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    record->setUnsigned32(LAST_CHANNEL_ID, s.lastChannelId);
    record->setDouble(SECONDS_PER_DIV, s.secondsPerDivision);
    record->setUnsigned32(POLLING_RATE, s.pollingRate);
    record->setUnsigned32(TRIGGER_POSITION, s.triggerPosition);
    record->setUnsigned32(SPECIFIC_POLLING_RATE_ENABLED, s.specificPollingRateEnabled ? 1 : 0);
    record->setSigned32(TIME_FORMAT_SPECIFIER, s.timeFormatSpecifier);
    record->setWString(TIME_FORMAT, StringToWString(s.timeFormat));
    record->setSigned32(CURSOR_STYLE, s.cursorStyle);
    record->setDouble(POINTER_1_POSITION, s.pointer1Position);
    record->setDouble(POINTER_2_POSITION, s.pointer2Position);
    record->setUnsigned32(CURSOR_COLOR, s.cursorColor);
    record->setDouble(TRIGGER_FIRED_TIME, s.triggerFiredTime);
    // Stored as set, without being raised to the channels' point counts as in getState.
    record->setUnsigned32(SCOPE_MAXIMUM_NUMBER_OF_SAMPLES, s.maximumSamples);
    record->setSubRecord(m_trigger.serialize());
    auto channels = std::make_shared<tlv::Array>(CHANNEL_ARRAY);
    const int revision = static_cast<int>(writer.getRevision());
    // From BinaryPointsFromRevision on no note is needed. Before it, both cuts are reported, the
    // times below a millisecond and the points beyond the array limit.
    if (revision < CChannelData::BinaryPointsFromRevision) {
        noteTimesCut(*this, m_channels, revision);
        notePointsCut(*this, m_channels, revision);
    }
    for (const auto& [id, channel] : m_channels) {
        auto element = std::make_shared<tlv::Record>(CHANNEL_RECORD);
        element->setSubRecord(channel.serialize(revision));
        // The id is stored beside the channel data, because it is the map key and the reader needs
        // it to file the channel.
        element->setSigned32(CHANNEL_ID, id);
        channels->push_back(element);
    }
    record->setArray(channels);
    record->setWString(RINGBUFFER_DRIVE_ALIAS, StringToWString(s.ringBufferDrivePath));
    record->setUnsigned32(USE_RING_BUFFER_TRIGGER, s.useRingBufferTrigger);
    record->setUnsigned32(CHANNEL_TYPE_MODE, s.channelTypeMode);
    record->setSigned32(FULL_PARAMETER_NUMBER, s.fullParameterNumber);
    auto parameters = std::make_shared<tlv::Array>(RINGBUFFER_PARAMETER_ARRAY);
    for (const auto& [id, setting] : m_ringBufferParameters) {
        auto element = std::make_shared<tlv::Record>(RINGBUFFER_PARAMETER_RECORD);
        element->setSubRecord(id.serialize());
        element->setSigned32(RINGBUFFER_PARAMETER_SETTING, setting);
        parameters->push_back(element);
    }
    record->setArray(parameters);
    return record;
}

void CScopeFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CScopeFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
            "folderDataRecord, projectfile::Reader& )");
    }
    ScopeSettings& s = m_settings;
    s.lastChannelId = record->getUnsigned32(LAST_CHANNEL_ID);
    s.secondsPerDivision = record->getDouble(SECONDS_PER_DIV);
    s.pollingRate = record->getUnsigned32(POLLING_RATE);
    s.triggerPosition = static_cast<std::uint8_t>(record->getUnsigned32(TRIGGER_POSITION) & 0xFF);
    // Only a stored 1 switches this on, whereas the text form accepts any non-zero number.
    s.specificPollingRateEnabled = record->getUnsigned32(SPECIFIC_POLLING_RATE_ENABLED) == 1;
    s.timeFormatSpecifier = record->getSigned32(TIME_FORMAT_SPECIFIER);
    s.timeFormat = WStringToString(record->getWString(TIME_FORMAT));
    s.cursorStyle = record->getSigned32(CURSOR_STYLE);
    s.pointer1Position = record->getDouble(POINTER_1_POSITION);
    s.pointer2Position = record->getDouble(POINTER_2_POSITION);
    s.cursorColor = record->getUnsigned32(CURSOR_COLOR);
    s.triggerFiredTime = record->getDouble(TRIGGER_FIRED_TIME);
    // If the record has no maximum, it is derived from the channels below, starting from the
    // current setting: with 1,000 set and channels of 400 and 2,500 points it becomes 2,500. A
    // stored maximum is taken unchanged.
    const bool samplesStored = record->contains(SCOPE_MAXIMUM_NUMBER_OF_SAMPLES);
    if (samplesStored) {
        s.maximumSamples = record->getUnsigned32(SCOPE_MAXIMUM_NUMBER_OF_SAMPLES);
    }
    m_trigger.deserialize(record->getSubRecord(SCOPE_MACHINE_RECORD));
    const auto channels = record->getSubArray(CHANNEL_ARRAY);
    const int revision = static_cast<int>(reader.getRevision());
    for (std::uint32_t i = 0; i < channels->size(); ++i) {
        const auto element = channels->getRecord(i);
        const std::int32_t id = element->getSigned32(CHANNEL_ID);
        CChannelData channel(element->getSubRecord(CHANNEL_DATA_RECORD), revision);
        if (!samplesStored) {
            s.maximumSamples =
                std::max<std::uint32_t>(s.maximumSamples, static_cast<std::uint32_t>(channel.getPointCount()));
        }
        // emplace keeps an entry that already has this id, so of two channels with the same id the
        // first one stays, unlike in setState. The point count is read above, before the channel
        // is moved from.
        m_channels.emplace(id, std::move(channel));
    }
    s.ringBufferDrivePath = WStringToString(record->getWString(RINGBUFFER_DRIVE_ALIAS));
    s.useRingBufferTrigger = record->getUnsigned32(USE_RING_BUFFER_TRIGGER);
    s.channelTypeMode = record->getUnsigned32(CHANNEL_TYPE_MODE);
    s.fullParameterNumber = record->getSigned32(FULL_PARAMETER_NUMBER);
    const auto parameters = record->getSubArray(RINGBUFFER_PARAMETER_ARRAY);
    for (std::uint32_t i = 0; i < parameters->size(); ++i) {
        const auto element = parameters->getRecord(i);
        const CParameterID id(element->getSubRecord(PARAMETER_ID_RECORD));
        m_ringBufferParameters.emplace(id, element->getSigned32(RINGBUFFER_PARAMETER_SETTING));
    }
}

// Returns the drive, or null if there is none. The cached pointer takes precedence over the stored
// path, which is looked up only when the cache fails.
IFolder* CScopeFolder::resolveRingBufferDrive() const {
    IFolder* root = projectRoot();
    // Only a folder found in the tree is looked at, so a cached drive that
    // was deleted is never touched.
    if (m_ringBufferDrive != nullptr && CFolderTree::containsFolder(m_ringBufferDrive, root) &&
        isDriveFolder(m_ringBufferDrive)) {
        // The drive may have been renamed or moved since it was cached, so the stored path is
        // taken from it afresh.
        m_settings.ringBufferDrivePath = m_ringBufferDrive->getPath();
        return m_ringBufferDrive;
    }
    m_ringBufferDrive = nullptr;
    // A failed lookup is an ordinary outcome: it is logged, and the result is null.
    try {
        IFolder* folder = CFolderTree::findFolder(m_settings.ringBufferDrivePath, root);
        if (isDriveFolder(folder)) {
            m_ringBufferDrive = folder;
        }
    } catch (const std::exception& e) {
        KV_LOG(KV::Log::INF) << "CScopeFolder::resolveRingBufferDrive >> " << e.what();
    } catch (...) {
        KV_LOG(KV::Log::INF) << "CScopeFolder::resolveRingBufferDrive >> Unknown exception";
    }
    // The stored path is left as it was, so a later call can still find the drive once it is in
    // the tree.
    if (m_ringBufferDrive == nullptr) {
        return nullptr;
    }
    m_settings.ringBufferDrivePath = m_ringBufferDrive->getPath();
    return m_ringBufferDrive;
}

void CScopeFolder::replaceDrivePath(const std::string& oldPath, const std::string& newPath) {
    { std::lock_guard enter(m_lock); }
    for (auto& [id, channel] : m_channels) {
        std::string alias = channel.getAlias();
        // Everything before the last backslash must equal the old path. For the old path Root\A,
        // the alias Root\A\Speed is changed, but Root\AB\Speed and Root\A\Sub\Speed are not. An
        // alias without a backslash is skipped.
        const auto slash = alias.rfind('\\');
        if (slash == std::string::npos || alias.compare(0, slash, oldPath) != 0 || slash != oldPath.size()) {
            continue;
        }
        replaceAll(alias, oldPath, newPath);
        channel.setAlias(alias);
    }
    if (m_settings.channelTypeMode == 1 && m_settings.ringBufferDrivePath == oldPath) {
        m_settings.ringBufferDrivePath = newPath;
        // The cache is cleared so that the lookup goes by the new path. Otherwise a cached drive
        // still in the tree would write its own path back over it.
        m_ringBufferDrive = nullptr;
        resolveRingBufferDrive();
    }
}

// Handles the folder itself first and then its subfolders, recursively, down the whole branch. A
// null start does nothing.
void moveDrivePathInScopeFolders(IFolder* start, const std::string& oldPath, const std::string& newPath) {
    if (start == nullptr) {
        return;
    }
    start->replaceDrivePath(oldPath, newPath);
    for (IFolder* child : start->getSubfolders()) {
        moveDrivePathInScopeFolders(child, oldPath, newPath);
    }
}

void moveDrivePathInProject(const std::string& oldPath, const std::string& newPath) {
    // Without an open project the root is null, and the call has no effect.
    moveDrivePathInScopeFolders(projectRoot(), oldPath, newPath);
}
