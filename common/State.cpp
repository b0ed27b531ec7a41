#include "common/State.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "platform/CodePage.h"

void CState::watchLocale() {
    m_classicLocale = getloc() == std::locale::classic();
    register_callback(&CState::onStreamEvent, 0);
}

void CState::onStreamEvent(std::ios_base::event event, std::ios_base& stream, int) {
    if (event != std::ios_base::imbue_event) {
        return;
    }
    if (auto* state = dynamic_cast<CState*>(&stream)) {
        state->m_classicLocale = stream.getloc() == std::locale::classic();
    }
}

bool CState::readsPlainNumbers() const {
    constexpr auto formatFlags = std::ios::skipws | std::ios::basefield | std::ios::boolalpha;
    return m_classicLocale && exceptions() == std::ios::goodbit && tie() == nullptr &&
           (flags() & formatFlags) == (std::ios::skipws | std::ios::dec);
}

// The operators' sentry: white space of the "C" locale skipped; the end of
// the text or a stream not good fails the reading.
bool CState::skipToNumber() {
    if (!good()) {
        setstate(std::ios::failbit);
        return false;
    }
    std::streambuf* buffer = std::ios::rdbuf();
    int c = buffer->sgetc();
    while (isSpace(c)) {
        c = buffer->snextc();
    }
    if (c == std::char_traits<char>::eof()) {
        setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    return true;
}

void CState::skipWhiteSpace() {
    if (!m_classicLocale || exceptions() != std::ios::goodbit || tie() != nullptr) {
        *this >> std::ws;
        return;
    }
    if (!good()) {
        setstate(std::ios::failbit);
        return;
    }
    std::streambuf* buffer = std::ios::rdbuf();
    int c = buffer->sgetc();
    while (isSpace(c)) {
        c = buffer->snextc();
    }
    if (c == std::char_traits<char>::eof()) {
        setstate(std::ios::eofbit);
    }
}

std::size_t CState::plainReadPosition() {
    if (!readsPlainBytes() || !readsPlainNumbers()) {
        return std::string_view::npos;
    }
    const std::streampos here = std::ios::rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) {
        return std::string_view::npos;
    }
    return static_cast<std::size_t>(static_cast<std::streamoff>(here));
}

// A plain good stream gives the word from the text itself, without reading.
std::string CState::peekWord() {
    if (const std::size_t at = plainReadPosition(); at != std::string_view::npos && width() == 0) {
        const std::string_view text = view();
        const auto first = std::find_if_not(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), isSpace);
        return std::string(first, std::find_if(first, text.end(), isSpace));
    }
    const std::streampos start = tellg();
    std::string word;
    *this >> word;
    clear();
    seekg(start);
    return word;
}

// A sign, leading zeros and decimal digits, as the "C" locale's num_get
// takes them: no digits yield 0, an overflow the type's limit on that side,
// both with failbit; eofbit when the text ended.
template <class T>
std::ios::iostate CState::readDecimal(T& value) {
    using Unsigned = std::make_unsigned_t<T>;
    constexpr int eof = std::char_traits<char>::eof();
    std::streambuf* buffer = std::ios::rdbuf();
    int c = buffer->sgetc();
    const bool negative = c == '-';
    if (negative || c == '+') {
        c = buffer->snextc();
    }
    bool digits = false;
    while (c == '0') {
        digits = true;
        c = buffer->snextc();
    }
    const Unsigned max = negative && std::is_signed_v<T> ? Unsigned(0) - static_cast<Unsigned>(std::numeric_limits<T>::min())
                                                         : static_cast<Unsigned>(std::numeric_limits<T>::max());
    Unsigned result = 0;
    bool overflow = false;
    while (c >= '0' && c <= '9') {
        const auto digit = static_cast<Unsigned>(c - '0');
        digits = true;
        if (result > max / 10) {
            overflow = true;
        } else {
            result *= 10;
            overflow |= result > max - digit;
            result += digit;
        }
        c = buffer->snextc();
    }
    std::ios::iostate error = std::ios::goodbit;
    if (!digits) {
        value = 0;
        error = std::ios::failbit;
    } else if (overflow) {
        value = negative && std::is_signed_v<T> ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        error = std::ios::failbit;
    } else {
        value = static_cast<T>(negative ? Unsigned(0) - result : result);
    }
    if (c == eof) {
        error |= std::ios::eofbit;
    }
    return error;
}

template <class T>
CState& CState::readWhole(T& value) {
    if (!readsPlainNumbers()) {
        std::stringstream::operator>>(value);
    } else if (skipToNumber()) {
        if (const auto error = readDecimal(value)) {
            setstate(error);
        }
    }
    return *this;
}

CState& CState::operator>>(long& value) { return readWhole(value); }

CState& CState::operator>>(unsigned long& value) { return readWhole(value); }

CState& CState::operator>>(unsigned& value) { return readWhole(value); }

// Read as a long and then held to the int's range, as the operator does.
CState& CState::operator>>(int& value) {
    if (!readsPlainNumbers()) {
        std::stringstream::operator>>(value);
    } else if (skipToNumber()) {
        long wide = 0;
        auto error = readDecimal(wide);
        if (wide < INT_MIN) {
            error |= std::ios::failbit;
            value = INT_MIN;
        } else if (wide > INT_MAX) {
            error |= std::ios::failbit;
            value = INT_MAX;
        } else {
            value = static_cast<int>(wide);
        }
        if (error) {
            setstate(error);
        }
    }
    return *this;
}

// A long of 0 or 1; any other number reads as true and fails.
CState& CState::operator>>(bool& value) {
    if (!readsPlainNumbers()) {
        std::stringstream::operator>>(value);
    } else if (skipToNumber()) {
        long number = -1;
        auto error = readDecimal(number);
        if (number == 0 || number == 1) {
            value = number == 1;
        } else {
            value = true;
            error = std::ios::failbit | (error & std::ios::eofbit);
        }
        if (error) {
            setstate(error);
        }
    }
    return *this;
}

// [-]digits[.digits][(e|E)[+|-]digits], as far as from_chars takes it and
// followed by white space: the "C" locale's num_get would gather exactly
// these characters and convert them with strtod, which rounds as from_chars
// does. Underflow is the stream's to judge: only a true zero passes.
bool CState::readPlainReal(const char*& at, const char* end, double& value) noexcept {
    const char* const start = at;
    const char* const digits = start != end && *start == '-' ? start + 1 : start;
    if (digits == end || *digits < '0' || *digits > '9') {
        return false;
    }
    double result = 0.0;
    const auto [last, error] = std::from_chars(start, end, result);
    if (error != std::errc() || last == end || !isSpace(*last)) {
        return false;
    }
    if (!std::isnormal(result)) {
        const char* const mantissaEnd = std::find_if(digits, last, [](char c) { return c == 'e' || c == 'E'; });
        if (std::any_of(digits, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; })) {
            return false;
        }
    }
    at = last;
    value = result;
    return true;
}

// The plain form read from the text itself; any other form, the end of the
// text, a result beyond the range or below the normal numbers is left to the
// operator, with nothing read.
bool CState::readPlainDouble(double& value) {
    std::streambuf* buffer = std::ios::rdbuf();
    const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) {
        return false;
    }
    const std::string_view text = view();
    const char* at = text.data() + static_cast<std::streamoff>(here);
    if (!readPlainReal(at, text.data() + text.size(), value)) {
        return false;
    }
    buffer->pubseekpos(at - text.data(), std::ios::in);
    return true;
}

CState& CState::operator>>(double& value) {
    if (!readsPlainNumbers() || std::ios::rdbuf() != rdbuf()) {
        std::stringstream::operator>>(value);
    } else if (skipToNumber() && !readPlainDouble(value)) {
        std::stringstream::operator>>(value);
    }
    return *this;
}

void CState::writeExactReal(double value) {
    if (!std::isfinite(value)) {
        *this << value;
        return;
    }
    const int digits = static_cast<int>(precision());
    bool kept = false;
    if (getloc() == std::locale::classic() && (flags() & (std::ios::floatfield | std::ios::showpos)) == 0) {
        // The stream's default form in the "C" locale is printf's %g.
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        kept = std::strtod(text, nullptr) == value;
    } else {
        std::ostringstream probe;
        probe.imbue(getloc());
        probe.flags(flags());
        probe.precision(digits);
        probe << value;
        std::istringstream back(probe.str());
        back.imbue(getloc());
        double read = 0.0;
        kept = static_cast<bool>(back >> read) && read == value;
    }
    if (kept) {
        *this << value;
        return;
    }
    precision(std::numeric_limits<double>::max_digits10);
    *this << value;
    precision(digits);
}

void CState::writeCString(const std::string& text) { writeString(text.substr(0, text.find('\0'))); }

std::string CState::codePageText(const std::string& text, bool secret) {
    std::string bytes = platform::utf8ToCp1252(text);
    // ASCII, nearly every text, is held whole.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        if (std::string back = platform::cp1252ToUtf8(bytes); back != text) {
            m_changedTexts.push_back(secret ? ChangedText{{}, {}, true} : ChangedText{text, std::move(back), false});
        }
    }
    return bytes;
}

void CState::writeCounted(const std::string& bytes) {
    *this << static_cast<unsigned long>(bytes.size()) << '\t';
    write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    put('\t');
}

void CState::writeString(const std::string& text) { writeCounted(codePageText(text)); }

void CState::writeSecretString(const std::string& text) { writeCounted(codePageText(text, true)); }

void CState::readCString(std::string& text) {
    readString(text);
    text.erase(std::min(text.size(), text.find('\0')));
}

void CState::readString(std::string& text) {
    unsigned long n = 0;
    *this >> n;
    if (n > MaxStringLength) {
        throw std::range_error("Unsafe to alloc above 2GB of memory on 32bit");
    }
    text.clear();
    if (!*this) {
        return;
    }
    constexpr int eof = std::char_traits<char>::eof();
    const bool plain = readsPlainBytes();
    std::streambuf* buffer = std::ios::rdbuf();
    // The TAB after the count.
    if (!plain) {
        get();
    } else if (buffer->sbumpc() == eof) {
        setstate(std::ios::eofbit | std::ios::failbit);
    }
    if (n == 0) {
        // The terminating TAB stays; the next numeric read skips it.
        return;
    }
    // The bytes in the get area are surely there; only a longer text needs
    // the exact count.
    if (rdbuf()->in_avail() < static_cast<std::streamsize>(n) && bytesLeft() < static_cast<std::streamsize>(n)) {
        setstate(std::ios::failbit);
        return;
    }
    text.assign(n, '\0');
    if (!plain) {
        read(text.data(), static_cast<std::streamsize>(n));
        if (peek() == '\t') {
            get();
        }
    } else if (buffer->sgetn(text.data(), static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
        setstate(std::ios::eofbit | std::ios::failbit);
    } else if (const int next = buffer->sgetc(); next == eof) {
        setstate(std::ios::eofbit);
    } else if (next == '\t') {
        buffer->sbumpc();
    }
    // ASCII, nearly every text, is its own UTF-8.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        text = platform::cp1252ToUtf8(text);
    }
}

std::streamsize CState::bytesLeft() {
    // The buffer's own count of readable bytes lags behind writes made into the
    // same state; seeking to the end brings it up to date.
    std::streambuf* buffer = rdbuf();
    const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streampos last = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    buffer->pubseekpos(here, std::ios::in);
    if (here == std::streampos(-1) || last == std::streampos(-1)) {
        return 0;
    }
    return last - here;
}

void CStateBlock::write(CState& state) {
    state << static_cast<unsigned long>(m_pairs.size()) << '\t';
    for (const auto& [key, value] : m_pairs) {
        state.writeString(key);
        state.writeString(value);
    }
    state.put('\t');
}

void CStateBlock::read(CState& state) {
    m_pairs.clear();
    unsigned long count = 0;
    state >> count;
    state.get();
    for (unsigned long i = 0; i < count && state; ++i) {
        if (i == MaxPairs) {
            state.setstate(std::ios::failbit);
            return;
        }
        std::string key;
        std::string value;
        state.readString(key);
        state.readString(value);
        if (!state) {
            break;
        }
        m_pairs.emplace_back(std::move(key), std::move(value));
    }
    state.get();
}

bool CStateBlock::find(const std::string& key, std::string& value) const {
    for (const auto& [k, v] : m_pairs) {
        if (k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

void writeStringPair(CState& state, const std::pair<std::string, std::string>& pair) {
    state.writeString(pair.first);
    state.writeString(pair.second);
}

void readStringPair(CState& state, std::pair<std::string, std::string>& pair) {
    state.readString(pair.first);
    state.readString(pair.second);
}
