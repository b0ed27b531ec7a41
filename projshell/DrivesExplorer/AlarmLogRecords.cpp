/*
 * Turns single alarm log records into state text and back, and defines the orders that the
 * folder's sets use. Fields are read in exactly the order they are written, and the text does not
 * name them, so each getState and its setState have to change together. Reads go through checked
 * helpers that turn bad input into one kind of device error. The compare functions also decide
 * what counts as a duplicate in a set, and they look at fewer fields than operator== does.
 */
#include "projshell/DrivesExplorer/AlarmLogRecords.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "common/DeviceError.h"
#include "platform/CodePage.h"

namespace alarmlog {

void throwCorrupt(const char* where) {
    throw device::Error("IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", 7, "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", where);
}

std::uint32_t readCount(CState& state, const char* where) {
    // Read as a signed 64-bit number so that a negative count shows as such: an unsigned
    // extraction would accept -1 and wrap it. 4294967295 passes, 4294967296 is refused. The
    // character behind the number stays in the stream for the caller to take.
    const auto count = readNumber<long long>(state, where);
    if (count < 0 || count > 0xFFFFFFFFLL) {
        throwCorrupt(where);
    }
    return static_cast<std::uint32_t>(count);
}

std::string readText(CState& state, const char* where) {
    std::string text;
    // A bad text can show up as a range_error or as a failed stream; both end in the same device
    // error.
    try {
        state.readCString(text);
    } catch (const std::range_error&) {
        throwCorrupt(where);
    }
    if (!state) {
        throwCorrupt(where);
    }
    return text;
}

}  // namespace alarmlog

namespace {

using alarmlog::readNumber;

// A number and the one character behind it.
template <class T>
T readField(CState& state, const char* where) {
    // Extraction stops right behind the digits, so the separator has to be taken off before a text
    // is read character by character. It is not compared with a TAB.
    const T value = readNumber<T>(state, where);
    state.get();
    return value;
}

// Day before day of week, unlike the field order of the time itself.
void writeTime(CState& state, const platform::SystemTime& time) {
    for (std::uint16_t field :
         {time.year, time.month, time.day, time.dayOfWeek, time.hour, time.minute, time.second, time.milliseconds}) {
        state << field << '\t';
    }
}

void readTime(CState& state, platform::SystemTime& time, const char* where) {
    // Has to list the fields in the order of writeTime; as all are 16-bit numbers, a mismatch
    // would swap values without an error. A number such as 70000 does not fit and is reported as
    // corrupt.
    for (std::uint16_t* field : {&time.year, &time.month, &time.day, &time.dayOfWeek, &time.hour, &time.minute,
                                 &time.second, &time.milliseconds}) {
        *field = readField<std::uint16_t>(state, where);
    }
}

// At most the counted bytes, ended early by a TAB; the TAB behind the text is
// consumed. Nothing is allocated beyond what the text holds.
std::string readAdditionalText(CState& state, long long length, const char* where) {
    std::string bytes;
    // Peeking leaves a TAB in place for the get() behind the loop. With length 5 and "abc" before
    // the TAB, the loop stops after three bytes and the get() takes the TAB; with length 3 the
    // loop runs out and the same get() takes it.
    for (long long i = 0; i < length; ++i) {
        const int c = state.peek();
        if (c == std::char_traits<char>::eof()) {
            alarmlog::throwCorrupt(where);
        }
        if (c == '\t') {
            break;
        }
        bytes.push_back(static_cast<char>(state.get()));
    }
    if (state.get() == std::char_traits<char>::eof()) {
        alarmlog::throwCorrupt(where);
    }
    // Converted only after the loop, because the length counts code page bytes: an e with acute
    // accent is one byte here but two in UTF-8.
    return platform::cp1252ToUtf8(bytes);
}

// Below 0 when x goes first (the greater first), 0 when equal.
int descending(const std::string& x, const std::string& y) { return y.compare(x); }

template <class T>
int descending(T x, T y) {
    // Compares instead of subtracting, since a difference could overflow for int and could not go
    // below 0 for unsigned types.
    return x > y ? -1 : (x < y ? 1 : 0);
}

// The id's own text stays as the source has it: the assignment of
// CParameterID would take the source's display text.
void replaceId(CParameterID& target, const CParameterID& source) {
    // The target is gone before the copy is made, so the source must be another object.
    // getParameterID returns a copy, which meets this even when a record is given its own id.
    std::destroy_at(&target);
    std::construct_at(&target, source);
}

}  // namespace

void CFault::getState(CState& state, std::locale, int, const CParameter*) const {
    state.writeCString(m_faultCode);
    state.writeCString(m_faultValue);
    state.writeCString(m_faultTime);
    state.writeCString(m_driveTime);
    writeTime(state, m_time);
    state << m_logIndex << '\t';
    state << static_cast<unsigned long>(m_additionalTexts.size()) << '\t';
    // The map runs in rising key order, so equal contents give the same text whatever order they
    // were added in.
    for (const auto& [key, text] : m_additionalTexts) {
        state << key << '\t';
        state.writeString(text);
    }
}

void CFault::setState(CState& state, std::locale, int, CParameter*) {
    static constexpr const char* Where = "CFault::setState";
    m_faultCode = alarmlog::readText(state, Where);
    m_faultValue = alarmlog::readText(state, Where);
    m_faultTime = alarmlog::readText(state, Where);
    m_driveTime = alarmlog::readText(state, Where);
    readTime(state, m_time, Where);
    m_logIndex = readField<std::int32_t>(state, Where);
    const std::uint32_t count = alarmlog::readCount(state, Where);
    state.get();
    // Cleared only after the count has been read; a bad count leaves the old additional texts in
    // place.
    m_additionalTexts.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto key = readField<std::int32_t>(state, Where);
        const auto length = readField<long long>(state, Where);
        if (length < 0 || length > static_cast<long long>(CState::MaxStringLength)) {
            alarmlog::throwCorrupt(Where);
        }
        // The text is read before the key is looked up, so a failed read adds no empty entry. When
        // a key occurs twice, the later text wins.
        m_additionalTexts[key] = readAdditionalText(state, length, Where);
    }
}

// Covers every field, including the additional texts and times that compareFaults leaves out.
bool operator==(const CFault& a, const CFault& b) {
    return a.m_faultValue == b.m_faultValue && a.m_faultTime == b.m_faultTime && a.m_faultCode == b.m_faultCode &&
           a.m_additionalTexts == b.m_additionalTexts && a.m_driveTime == b.m_driveTime && a.m_time == b.m_time &&
           a.m_logIndex == b.m_logIndex;
}

CAlarmWarning::CAlarmWarning(std::uint32_t wordValue, const CParameterID& parameterId, std::string driveTimeText,
                             const platform::SystemTime& time)
    : m_wordValue(wordValue), m_parameterId(parameterId), m_driveTime(std::move(driveTimeText)), m_time(time) {}

void CAlarmWarning::setParameterID(const CParameterID& id) { replaceId(m_parameterId, id); }

void CAlarmWarning::getState(CState& state, std::locale, int, const CParameter*) const {
    state << m_wordValue << '\t';
    state.writeString(m_parameterId.toString());
    state.writeCString(m_driveTime);
    writeTime(state, m_time);
}

void CAlarmWarning::setState(CState& state, std::locale, int, CParameter*) {
    static constexpr const char* Where = "CAlarmWarning::setState";
    m_wordValue = readField<std::uint32_t>(state, Where);
    std::string id;
    try {
        state.readString(id);
    } catch (const std::range_error&) {
        alarmlog::throwCorrupt(Where);
    }
    if (!state) {
        alarmlog::throwCorrupt(Where);
    }
    // Replaced only after the id's text has been read in full. A failure before this keeps the old
    // id, although the word is already the new one.
    replaceId(m_parameterId, CParameterID(id));
    m_driveTime = alarmlog::readText(state, Where);
    readTime(state, m_time, Where);
}

bool operator==(const CAlarmWarning& a, const CAlarmWarning& b) {
    return a.m_wordValue == b.m_wordValue && a.m_parameterId == b.m_parameterId && a.m_driveTime == b.m_driveTime &&
           a.m_time == b.m_time;
}

// The first key that differs decides: log index 5 goes before 4, whatever the rest holds. The
// other three keys compare as text, so code "9" goes before "12". Faults that differ only in drive
// time, logging time or additional texts tie, and a FaultSet keeps the one inserted first.
bool compareFaults(const CFault& x, const CFault& y) {
    for (int order :
         {descending(x.getLogIndex(), y.getLogIndex()), descending(x.getFaultTimeText(), y.getFaultTimeText()),
          descending(x.getFaultCodeText(), y.getFaultCodeText()),
          descending(x.getFaultValueText(), y.getFaultValueText())}) {
        if (order != 0) {
            return order < 0;
        }
    }
    // A full tie has to give false, as std::set needs a strict order in which no record goes
    // before itself.
    return false;
}

// Compares the logging time down to the second, then drive time text, word, parameter number and
// index. With year and month equal, day 5 goes before day 4. Day of week and milliseconds are left
// out, so records that differ only there tie and a set holds just one of them.
bool compareAlarmWarnings(const CAlarmWarning& x, const CAlarmWarning& y) {
    const platform::SystemTime a = x.getTime();
    const platform::SystemTime b = y.getTime();
    const CParameterID idA = x.getParameterID();
    const CParameterID idB = y.getParameterID();
    for (int order :
         {descending(a.year, b.year), descending(a.month, b.month), descending(a.day, b.day),
          descending(a.hour, b.hour), descending(a.minute, b.minute), descending(a.second, b.second),
          descending(x.getDriveTimeText(), y.getDriveTimeText()), descending(x.getWordValue(), y.getWordValue()),
          descending(idA.getNumber(), idB.getNumber()), descending(idA.getIndex(), idB.getIndex())}) {
        if (order != 0) {
            return order < 0;
        }
    }
    return false;
}
