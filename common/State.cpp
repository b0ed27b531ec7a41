#include "common/State.h"

#include <stdexcept>

#include "platform/CodePage.h"

void CState::writeCString(const std::string& text) { writeString(text.substr(0, text.find('\0'))); }

void CState::writeString(const std::string& text) {
    const std::string bytes = platform::utf8ToCp1252(text);
    *this << static_cast<unsigned long>(bytes.size()) << '\t';
    write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    put('\t');
}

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
    get();  // the TAB after the count
    if (n == 0) {
        // The terminating TAB stays; the next numeric read skips it.
        return;
    }
    if (bytesLeft() < static_cast<std::streamsize>(n)) {
        setstate(std::ios::failbit);
        return;
    }
    std::string bytes(n, '\0');
    read(bytes.data(), static_cast<std::streamsize>(n));
    if (peek() == '\t') {
        get();
    }
    text = platform::cp1252ToUtf8(bytes);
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
