/*
 * Converts one scope channel between memory and two stored forms: a tagged record (the record
 * constructor and serialize) and the tab-separated old state (getState and setState). In records
 * the revision decides whether the points are one binary block or an array of point records; in
 * the old state the version decides only whether the ring buffer index follows the points. Point
 * text has a fast path in each direction, which hands over to the stream's own operators for forms
 * it does not cover. Reading the old state ends by looking up the parameter that the alias names.
 */
#include "projshell/DrivesExplorer/ChannelData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <stdexcept>

#include "DateTime/DateTime.h"
#include "TLV/TLV_Array.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "parameters/ParameterID.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/StateFields.h"
#include "projshell/Persona/Persona.h"

namespace {

// Shortest old-state text of one point: eight numbers, each at least one
// digit and a TAB.
constexpr std::streamsize MinPointText = 16;

tlv::RecordPtr timeRecord(const platform::SystemTime& time) {
    return date_time::systemtimeToRecord(projectfile::CHANNEL_TIME_RECORD, time);
}

platform::SystemTime readTimeRecord(const tlv::Record& owner) {
    return date_time::recordToSystemtime(owner.getSubRecord(projectfile::CHANNEL_TIME_RECORD));
}

// The order of these seven parts is repeated in readTimeParts, PlainPointReader::read and
// writePlainPoints, so a change here has to be made in all four places.
void writeTimeParts(CState& state, const platform::SystemTime& time) {
    state << time.year << '\t' << time.month << '\t' << time.day << '\t' << time.hour << '\t' << time.minute << '\t'
          << time.second << '\t' << time.milliseconds << '\t';
}

void readTimeParts(CState& state, platform::SystemTime& time) {
    state >> time.year >> time.month >> time.day >> time.hour >> time.minute >> time.second >> time.milliseconds;
}

platform::FileTime toFileTime(const platform::SystemTime& time) {
    platform::FileTime result;
    if (!platform::systemTimeToFileTime(time, result)) {
        return platform::FileTime{};
    }
    return result;
}

// Stores the lowest byte first whatever the byte order of the host: the value 0x0102 with two
// bytes gives 02 01.
void putLittleEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t getLittleEndian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // The byte is widened to 64 bits before the shift, because a plain int could not be
        // shifted by the 32 to 56 bits that the upper four bytes need.
        value |= std::uint64_t{at[i]} << (8 * i);
    }
    return value;
}

// Reads the fields of a point straight from the text, for the common form
// the save writes: plain decimal numbers followed by white space. Anything
// else (signs on the integers, overlong or out-of-range numbers, special
// values, the end of the text) is left to the stream's operators, which the
// caller then uses from the point's start, so the result is always theirs.
class PlainPointReader {
public:
    // For a stream in another form the position becomes npos, which is larger than the text size
    // can be, so usable() is false and the stream's position is not asked for.
    explicit PlainPointReader(CState& state)
        : m_text(state.view()),
          m_at(plainForm(state) ? static_cast<std::size_t>(static_cast<std::streamoff>(state.tell()))
                                : std::string_view::npos) {}

    bool usable() const { return m_at <= m_text.size(); }
    std::size_t position() const { return m_at; }

    // The stored position moves only once all eight fields are read. After a failure it still
    // marks the start of the point, although time and value may be partly overwritten, so the
    // caller must discard both.
    bool read(platform::SystemTime& time, double& value) {
        const char* at = m_text.data() + m_at;
        std::uint16_t* const fields[] = {&time.year,   &time.month,  &time.day,         &time.hour,
                                         &time.minute, &time.second, &time.milliseconds};
        for (std::uint16_t* field : fields) {
            if (!readUnsigned16(at, *field)) {
                return false;
            }
        }
        if (!readDouble(at, value)) {
            return false;
        }
        m_at = static_cast<std::size_t>(at - m_text.data());
        return true;
    }

private:
    // Only the default extraction rules are mirrored here.
    static bool plainForm(CState& state) {
        // Another locale may group digits or use another decimal sign, a stream without skipws
        // would stop at the TABs, and another number base would read the same digits as another
        // value.
        return state.good() && state.getloc() == std::locale::classic() &&
               (state.flags() & (std::ios::skipws | std::ios::basefield)) == (std::ios::skipws | std::ios::dec);
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    const char* end() const { return m_text.data() + m_text.size(); }

    void skipSpace(const char*& at) const {
        while (at != end() && CState::isSpace(*at)) {
            ++at;
        }
    }

    // A number must be followed by white space before the text ends, so
    // the stream would neither have met the end nor read further.
    bool endsWell(const char* at) const { return at != end() && CState::isSpace(*at); }

    bool readUnsigned16(const char*& at, std::uint16_t& out) const {
        skipSpace(at);
        const char* const start = at;
        // Five digits are enough for 65535 and keep the sum at 99999 or less, far from overflowing
        // 32 bits. A longer run such as 000012 stops after five digits, and endsWell then meets a
        // digit and rejects it.
        const char* const last = std::min(end(), start + 5);
        std::uint32_t value = 0;
        while (at != last && isDigit(*at)) {
            value = value * 10 + static_cast<std::uint32_t>(*at - '0');
            ++at;
        }
        // Rejects "-1" because no digit was read, 70000 because it exceeds 16 bits, and digits
        // that run up to the very end of the text.
        if (at == start || value > 0xFFFF || !endsWell(at)) {
            return false;
        }
        out = static_cast<std::uint16_t>(value);
        return true;
    }

    bool readDouble(const char*& at, double& out) const {
        skipSpace(at);
        return CState::readPlainReal(at, end(), out);
    }

    std::string_view m_text;
    std::size_t m_at;
};

// Writes the points as the stream's operators would, for the stream's
// default form (printf's "%u" and "%.20g" in the "C" locale); false, with
// nothing written, for any other form.
bool writePlainPoints(CState& state, const CChannelData& channel) {
    const auto& points = channel.getPoints();
    constexpr auto formatFlags = std::ios::basefield | std::ios::floatfield | std::ios::showpos | std::ios::showbase |
                                 std::ios::showpoint | std::ios::uppercase | std::ios::adjustfield;
    // A pending width would pad the next field written, which the direct text cannot imitate. With
    // no points, returning false also leaves the stream's precision unchanged.
    if (points.empty() || state.width() != 0 || state.getloc() != std::locale::classic() ||
        (state.flags() & formatFlags) != std::ios::dec) {
        return false;
    }
    // Checked for all points before the first one is formatted, so that false can still mean that
    // nothing was written. Infinities and NaNs are left to the stream's operators.
    if (!std::all_of(points.begin(), points.end(),
                     [](const ChannelPoint& point) { return std::isfinite(point.value); })) {
        return false;
    }
    std::string text;
    text.reserve(points.size() * 48);
    char buffer[64];
    const auto add = [&](auto number, auto... format) {
        // The buffer cannot run out: 20 significant digits with a sign, a point and an exponent
        // such as e-308 take 27 characters.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format...);
        text.append(buffer, result.ptr);
        text += '\t';
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        platform::SystemTime time;
        double value = 0.0;
        channel.getPoint(i, time, value);
        for (const std::uint16_t field :
             {time.year, time.month, time.day, time.hour, time.minute, time.second, time.milliseconds}) {
            add(field);
        }
        add(value, std::chars_format::general, 20);
    }
    state.write(text.data(), static_cast<std::streamsize>(text.size()));
    // As after the stream's own writing of the points.
    state.precision(20);
    return true;
}

[[noreturn]] void textTooShort(const char* what) {
    throw std::runtime_error(std::string("CChannelData::setState -- ") + what + " exceeds the text");
}

}  // namespace

CChannelData::CChannelData() = default;

CChannelData::CChannelData(tlv::RecordConstPtr channelDataRecord, int revision) {
    using namespace projectfile;
    // The tag is tested before any child is read, so a null or foreign record throws here and not
    // at some missing field.
    if (!channelDataRecord || channelDataRecord->tag() != CHANNEL_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CChannelData::CChannelData( tlv::RecordConstPtr channelDataRecord )");
    }
    const tlv::Record& record = *channelDataRecord;
    m_name = WStringToString(record.getWString(CHANNEL_NAME));
    m_alias = WStringToString(record.getWString(CHANNEL_ALIAS));
    m_color = record.getUnsigned32(CHANNEL_COLOR);
    m_positionY = record.getSigned32(CHANNEL_POSITION_Y);
    m_markersVisible = record.getUnsigned32(CHANNEL_MARKERS_VISIBLE);
    // Presence decides here, not the revision: a record without the element leaves the style at
    // its default of 0.
    if (record.contains(CHANNEL_INTERPOLATION_STYLE)) {
        m_interpolationStyle = record.getUnsigned32(CHANNEL_INTERPOLATION_STYLE);
    }
    m_triggerEnabled = record.getUnsigned32(CHANNEL_TRIGGER_ENABLED);
    m_unitPerDivision = record.getDouble(CHANNEL_UNIT_PER_DIVISION);
    m_currentValue = record.getDouble(CHANNEL_CURRENT_VALUE);
    m_ringBufferChannelIndex = record.getUnsigned32(RINGBUFFER_CHANNEL_INDEX);
    m_time = readTimeRecord(record);
    // Comes after the name has been read, because readPoints names the channel in its log message.
    readPoints(record, revision);
}

tlv::RecordPtr CChannelData::serialize(int revision) const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(CHANNEL_DATA_RECORD);
    record->setWString(CHANNEL_NAME, StringToWString(m_name));
    record->setWString(CHANNEL_ALIAS, StringToWString(m_alias));
    record->setUnsigned32(CHANNEL_COLOR, m_color);
    record->setSigned32(CHANNEL_POSITION_Y, m_positionY);
    record->setUnsigned32(CHANNEL_MARKERS_VISIBLE, m_markersVisible);
    record->setUnsigned32(CHANNEL_TRIGGER_ENABLED, m_triggerEnabled);
    record->setDouble(CHANNEL_UNIT_PER_DIVISION, m_unitPerDivision);
    record->setDouble(CHANNEL_CURRENT_VALUE, m_currentValue);
    record->setUnsigned32(RINGBUFFER_CHANNEL_INDEX, m_ringBufferChannelIndex);
    record->setSubRecord(timeRecord(m_time));
    writePoints(*record, revision);
    // At revision 76 the style is not stored, so a channel read back from such a record has style
    // 0.
    if (revision >= InterpolationFromRevision) {
        record->setUnsigned32(CHANNEL_INTERPOLATION_STYLE, m_interpolationStyle);
    }
    return record;
}

// In the binary form a point takes 16 bytes, eight for the FILETIME ticks and eight for the value.
// Three points give 48 bytes, the last one starting at byte 32. Revision 78 still writes the
// array, 79 the block.
void CChannelData::writePoints(tlv::Record& record, int revision) const {
    if (revision >= BinaryPointsFromRevision) {
        std::vector<std::uint8_t> bytes(getPointStorageSize());
        std::uint8_t* at = bytes.data();
        for (const ChannelPoint& point : m_points) {
            putLittleEndian(at, point.time.ticks(), 8);
            std::uint64_t valueBits = 0;
            // Copies the bit pattern of the double; a cast would convert the number and lose its
            // fraction.
            std::memcpy(&valueBits, &point.value, sizeof valueBits);
            putLittleEndian(at + 8, valueBits, 8);
            at += PointSize;
        }
        record.setBinary(projectfile::SCOPE_CHANNEL_DATA, std::move(bytes));
        return;
    }
    record.setArray(buildPointArray());
}

tlv::ArrayPtr CChannelData::buildPointArray() const {
    using namespace projectfile;
    auto array = std::make_shared<tlv::Array>(DATA_POINT_ARRAY);
    // Keeps the newest points: with 40,003 of them, first is 3 and indices 3 to 40,002 are
    // written. The binary form has no such limit.
    const std::size_t first = m_points.size() > MaxArrayPoints ? m_points.size() - MaxArrayPoints : 0;
    for (std::size_t i = first; i < m_points.size(); ++i) {
        platform::SystemTime time;
        double value = 0.0;
        // Going through calendar parts cuts the time to whole milliseconds, whereas the binary
        // form keeps the full ticks.
        getPoint(i, time, value);
        auto point = std::make_shared<tlv::Record>(DATA_POINT_RECORD);
        point->setSubRecord(timeRecord(time));
        point->setDouble(POINT_VALUE, value);
        array->push_back(point);
    }
    return array;
}

// The revision must be the one the record was written with, since it alone selects which element
// is looked up.
void CChannelData::readPoints(const tlv::Record& record, int revision) {
    using namespace projectfile;
    m_points.clear();
    if (revision >= BinaryPointsFromRevision) {
        const std::vector<std::uint8_t>& bytes = record.getBinary(SCOPE_CHANNEL_DATA);
        // A block of 35 bytes gives two points; the remaining three bytes are logged and dropped,
        // and the channel still loads.
        const std::size_t whole = bytes.size() / PointSize;
        if (bytes.size() % PointSize != 0) {
            KV_LOG(KV::Log::INF) << "CChannelData::readPoints >> dropped " << bytes.size() % PointSize
                                 << " bytes after the last whole point of channel " << m_name;
        }
        m_points.reserve(whole);
        for (std::size_t i = 0; i < whole; ++i) {
            const std::uint8_t* at = bytes.data() + i * PointSize;
            ChannelPoint point;
            point.time = platform::FileTime::fromTicks(getLittleEndian(at, 8));
            const std::uint64_t valueBits = getLittleEndian(at + 8, 8);
            std::memcpy(&point.value, &valueBits, sizeof valueBits);
            m_points.push_back(point);
        }
        return;
    }
    const auto array = record.getSubArray(DATA_POINT_ARRAY);
    m_points.reserve(array->size());
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        const auto point = array->getRecord(i);
        const platform::SystemTime time = readTimeRecord(*point);
        addPoint(time, point->getDouble(POINT_VALUE));
    }
}

void CChannelData::getPoint(std::size_t i, platform::SystemTime& time, double& value) const {
    // An index past the end throws std::out_of_range.
    const ChannelPoint& point = m_points.at(i);
    // Cleared first because the result of the conversion is not checked; the caller's earlier
    // parts must not pass for the time of this point.
    time = platform::SystemTime{};
    platform::fileTimeToSystemTime(point.time, time);
    value = point.value;
}

void CChannelData::addPoint(const platform::SystemTime& time, double value) {
    m_points.push_back(ChannelPoint{toFileTime(time), value});
}

void CChannelData::getState(CState& state, std::locale, int version, const CParameter*) const {
    state.writeCString(m_name);
    state.writeCString(m_alias);
    // The two reals use whatever precision the stream has on entry. Writing points leaves it at
    // 20, so on a shared stream a later channel may write 0.1 as 0.10000000000000000555.
    state << static_cast<unsigned long>(m_color) << '\t' << m_positionY << '\t' << static_cast<int>(m_markersVisible)
          << '\t' << static_cast<int>(m_triggerEnabled) << '\t' << m_unitPerDivision << '\t' << m_currentValue << '\t';
    writeTimeParts(state, m_time);
    state << static_cast<unsigned>(m_points.size()) << '\t';
    // False covers the empty channel as well as unusual values or stream settings. The loop below
    // then writes the points, if there are any, so both routes have to end with the same ring
    // index field.
    if (writePlainPoints(state, *this)) {
        if (version >= RingIndexFromVersion) {
            state << static_cast<unsigned>(m_ringBufferChannelIndex) << '\t';
        }
        return;
    }
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        platform::SystemTime time;
        double value = 0.0;
        getPoint(i, time, value);
        writeTimeParts(state, time);
        // Stays in force for whatever the caller writes next.
        state.precision(20);
        state << value << '\t';
    }
    if (version >= RingIndexFromVersion) {
        state << static_cast<unsigned>(m_ringBufferChannelIndex) << '\t';
    }
}

// Reads the fields in the order getState writes them. The interpolation style is not part of this
// text and keeps its current value.
void CChannelData::setState(CState& state, std::locale, int version, CParameter*) {
    state.readCString(m_name);
    state.readCString(m_alias);
    unsigned long color = 0;
    int markers = 0;
    int trigger = 0;
    state >> color >> m_positionY >> markers >> trigger;
    readStateReal(state, m_unitPerDivision);
    readStateReal(state, m_currentValue);
    m_color = static_cast<std::uint32_t>(color);
    // Goes through a signed int because getState writes it as one: 0xFFFFFFFF is stored as -1 and
    // comes back as 0xFFFFFFFF.
    m_markersVisible = static_cast<std::uint32_t>(markers);
    m_triggerEnabled = static_cast<std::uint32_t>(trigger);
    readTimeParts(state, m_time);
    unsigned count = 0;
    if (!(state >> count)) {
        textTooShort("the point count");
    }
    // Tested before the reserve below, so that a damaged count cannot request memory for points
    // the text has no room for. With 1,600 characters left, at most 100 points are accepted.
    if (static_cast<std::streamsize>(count) > state.bytesLeft() / MinPointText) {
        textTooShort("the point count");
    }
    m_points.clear();
    m_points.reserve(count);
    unsigned i = 0;
    // Each pass reads a run of plain points and then at most one point through the stream, so i
    // advances or the read ends. If the third of five points is infinite, the first two are read
    // plainly, the third by the stream and the last two by a new plain reader.
    while (i < count) {
        // Scope folders hold hundreds of thousands of points; the stream's
        // operators cost several times the reading below.
        if (PlainPointReader plain(state); plain.usable()) {
            for (; i < count; ++i) {
                platform::SystemTime time;
                double value = 0.0;
                if (!plain.read(time, value)) {
                    break;
                }
                addPoint(time, value);
            }
            // The plain reader works on the text without moving the stream, so the stream has to
            // be brought to the start of the first unread point before its operators take over.
            state.seek(static_cast<std::streamoff>(plain.position()));
        }
        if (i == count) {
            break;
        }
        // A point of another form (an infinity, say); the plain reading
        // goes on after it.
        platform::SystemTime time;
        double value = 0.0;
        readTimeParts(state, time);
        readStateReal(state, value);
        if (!state) {
            textTooShort("a point");
        }
        addPoint(time, value);
        ++i;
    }
    // Below version 35 the text has no index, and the channel keeps the one it had.
    if (version >= RingIndexFromVersion) {
        unsigned index = 0xFFFFFFFF;
        state >> index;
        m_ringBufferChannelIndex = index;
    }
    // Needs the alias read above. The record constructor does not make this lookup, so a channel
    // loaded from a record has no source parameter.
    resolveSourceParameter();
}

// Splits the alias at its last backslash into a folder path and a parameter text, whose part
// before the first blank is the ID. For A\B\12 Speed the path is A\B and the ID text is 12. The
// old result is dropped first, so each early return leaves the parameter null.
void CChannelData::resolveSourceParameter() {
    m_sourceParameter.reset();
    const auto slash = m_alias.rfind('\\');
    if (slash == std::string::npos) {
        return;
    }
    const std::string folderPath = m_alias.substr(0, slash);
    const std::string afterSlash = m_alias.substr(slash + 1);
    const auto blank = afterSlash.find(' ');
    const std::string idText = blank == std::string::npos ? std::string() : afterSlash.substr(0, blank);
    CParameterID id;
    if (!idText.empty()) {
        id.fromString(idText);
    }
    // An alias that starts with its only backslash has no folder path, and one without a blank
    // after the backslash yields no ID text to parse.
    if (folderPath.empty() || afterSlash.empty() || id.getNumber() == -1) {
        return;
    }
    // An exception during the lookup is logged and leaves the parameter null, so the channel data
    // already read is kept.
    try {
        IDocumentContext* context = documentContext();
        CFolderTree* tree = context != nullptr ? context->getFolderTree() : nullptr;
        if (tree == nullptr) {
            // Without an installed context or an open project there is no tree to search, which is
            // not treated as an error.
            return;
        }
        const IFolder* folder = CFolderTree::findFolder(folderPath, tree->getRootFolder());
        if (IPersona* persona = folder->getDrivePersona()) {
            m_sourceParameter = persona->findParameter(id);
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        m_sourceParameter.reset();
    }
}
