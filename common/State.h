#pragma once

#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class CParameter;
class CState;

// Every object that writes itself into the old tab-separated project format.
class IMemento {
public:
    virtual ~IMemento() = default;
    virtual void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const = 0;
    virtual void setState(CState& state, std::locale locale, int revision, CParameter* parameter) = 0;
};

// The old format's text stream. Fields are written with the stream's
// operators, each followed by a TAB; strings are their byte count, a TAB, the
// bytes and a TAB. Strings are UTF-8 in memory and Windows-1252 in the text,
// so the counts match those of files written on Windows.
class CState : public std::stringstream {
public:
    // Longest string the format accepts.
    static constexpr unsigned long MaxStringLength = 2'000'000'000;

    CState() : std::stringstream(std::ios::in | std::ios::out | std::ios::binary) { watchLocale(); }
    explicit CState(const std::string& text)
        : std::stringstream(text, std::ios::in | std::ios::out | std::ios::binary) {
        watchLocale();
    }
    // Takes over a whole stored text without copying it.
    explicit CState(std::string&& text)
        : std::stringstream(std::move(text), std::ios::in | std::ios::out | std::ios::binary) {
        watchLocale();
    }

    // Integers and flags read exactly as the stream's own operators read
    // them. A drive's records hold hundreds of thousands of them: in the "C"
    // locale with the default format they are read straight from the buffer,
    // without the operators' sentry and facet calls; otherwise the operators
    // read them.
    CState& operator>>(int& value);
    CState& operator>>(unsigned& value);
    CState& operator>>(long& value);
    CState& operator>>(unsigned long& value);
    CState& operator>>(bool& value);
    // Reals as the stream's operator reads them; the plain form the format
    // writes is read straight from the buffer.
    CState& operator>>(double& value);
    using std::stringstream::operator>>;

    // As `>> std::ws`: the white space before the next field.
    void skipWhiteSpace();
    // White space as the "C" locale classifies it.
    static constexpr bool isSpace(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
    // A real of the plain form the format writes, followed by white space,
    // read from at (not past end) as the stream's operator would read it;
    // at moves past it. False, with nothing read, for any form the operator
    // should judge itself.
    static bool readPlainReal(const char*& at, const char* end, double& value) noexcept;

    // Where reading stands in view(), when the stream is good and reads
    // numbers in the "C" locale's default form and bytes straight from its
    // buffer; npos otherwise. A caller may then read a record of the plain
    // form from the text itself and move on with skipTo, or leave anything
    // else to the stream's reads, with nothing consumed.
    std::size_t plainReadPosition();
    // The next word, as `>> std::string` reads it; the stream is left where
    // it was, cleared.
    std::string peekWord();
    void skipTo(std::size_t position) {
        std::ios::rdbuf()->pubseekpos(static_cast<std::streamoff>(position), std::ios::in);
    }

    // A real in the stream's precision of the moment, the format's; where
    // that would change the value, in the digits that keep it.
    void writeExactReal(double value);

    // Text only up to its first NUL, as the class-library string held it.
    virtual void writeCString(const std::string& text);
    virtual void writeString(const std::string& text);
    // As writeString, for a text never shown: a password, a serial code.
    void writeSecretString(const std::string& text);
    // The text's bytes in the code page of the state's texts. A text the code
    // page cannot hold whole is noted among changedTexts.
    std::string codePageText(const std::string& text, bool secret = false);

    // A text written in a form other than it was: the text as it was (empty
    // for a secret one) and as it is written.
    struct ChangedText {
        std::string text;
        std::string written;
        bool secret = false;
    };
    // Every text written that the code page could not hold, in the order
    // written; the old revisions' saves say each of them.
    const std::vector<ChangedText>& changedTexts() const noexcept { return m_changedTexts; }
    virtual void readCString(std::string& text);
    // Reads exactly the counted bytes and then the terminating TAB, so texts
    // holding or ending in TABs come back unchanged. A count above the bytes
    // left fails the stream before anything is allocated.
    virtual void readString(std::string& text);

    // Every record of the text imbues the locale it was handed, which is
    // nearly always the one in place; re-imbuing an equal locale changes
    // nothing, so it is skipped (it costs more than a record's numbers).
    std::locale imbue(const std::locale& locale) {
        if (locale == getloc()) {
            return locale;
        }
        return std::stringstream::imbue(locale);
    }

    void seek(std::streampos position) { seekg(position); }
    std::streampos tell() { return tellg(); }

    // Bytes not read yet, including those written since reading began.
    std::streamsize bytesLeft();

private:
    void watchLocale();
    static void onStreamEvent(std::ios_base::event event, std::ios_base& stream, int);
    bool readsPlainNumbers() const;
    // The unformatted reads (get, read, peek) may use the buffer directly:
    // their sentries would do nothing but pass.
    bool readsPlainBytes() const {
        return good() && exceptions() == std::ios::goodbit && tie() == nullptr && std::ios::rdbuf() == rdbuf();
    }
    bool readPlainDouble(double& value);
    // The count, a TAB, the bytes and a TAB.
    void writeCounted(const std::string& bytes);
    bool skipToNumber();
    template <class T>
    std::ios::iostate readDecimal(T& value);
    // An integer read as the stream's own operator reads it.
    template <class T>
    CState& readWhole(T& value);

    // The locale in place is the "C" one; kept up to date on every imbue.
    bool m_classicLocale = false;
    std::vector<ChangedText> m_changedTexts;
};

// An ordered list of (key, value) texts written as one unit; a key may occur
// more than once.
class CStateBlock {
public:
    // Pairs a block may hold, far above any block written: each pair costs
    // more memory than the four bytes of text that can make it.
    static constexpr unsigned long MaxPairs = 4096;

    virtual ~CStateBlock() = default;
    // Stops at the first failed read, whatever count the text claims; a
    // block holding more than MaxPairs pairs fails the stream there.
    virtual void read(CState& state);
    virtual void write(CState& state);

    void add(const std::string& key, const std::string& value) { m_pairs.emplace_back(key, value); }
    // The value of the first pair with this key.
    bool find(const std::string& key, std::string& value) const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const noexcept { return m_pairs; }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

void writeStringPair(CState& state, const std::pair<std::string, std::string>& pair);
void readStringPair(CState& state, std::pair<std::string, std::string>& pair);
