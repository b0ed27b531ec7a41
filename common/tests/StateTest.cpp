/*
 * Checks the tab-separated text format of CState and CStateBlock, both the exact bytes written and
 * what reading them gives back. Many of the reading tests are differential: the same text goes
 * through CState and through a standard stream in the same starting state, and the value, the
 * stream state and the unread rest must all agree. That comparison covers strings, peeked words,
 * numbers and white space, while the fixed expectations cover the written format, the code page
 * conversion and the size limits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "common/State.h"
#include "testsupport/TestSupport.h"

namespace {

// Writes with one state and reads with another built from its bytes, so nothing but the text
// passes between them. End of file is accepted after the read, since the string may be the last
// thing in the text.
std::string roundTrip(const std::string& text, std::string* written = nullptr) {
    CState out;
    out.writeString(text);
    if (written) *written = out.str();
    CState in(out.str());
    std::string back;
    in.readString(back);
    EXPECT_TRUE(in.good() || in.eof());
    return back;
}

}  // namespace

TEST(State, StringFormatAndRoundTrips) {
    std::string written;
    EXPECT_EQ(roundTrip("abc", &written), "abc");
    // A string is its byte count, a tab, the bytes and a closing tab. An empty one keeps both
    // tabs, giving "0\t\t".
    EXPECT_EQ(written, "3\tabc\t");
    EXPECT_EQ(roundTrip("", &written), "");
    EXPECT_EQ(written, "0\t\t");
    // These texts contain the separator itself. They survive because the count, not the next tab,
    // decides where a string ends: "a\tb" is written as "3\ta\tb\t".
    for (const char* text : {"a\tb", "a\t\tb", "a\t", "\t", "\tlead", "x\t\t"}) {
        EXPECT_EQ(roundTrip(text), text) << text;
    }
}

TEST(State, ReadLeavesTheStreamAfterTheTerminator) {
    CState out;
    out.writeString("abc");
    out.writeString("a\t");
    out << 42 << '\t';
    CState in(out.str());
    std::string a, b;
    int n = 0;
    in.readString(a);
    // "3\tabc\t" takes 1 + 1 + 3 + 1 = 6 bytes, so the closing tab has been consumed and the next
    // read starts at the next count.
    EXPECT_EQ(in.tell(), std::streampos(6));
    in.readString(b);
    in >> n;
    EXPECT_EQ(a, "abc");
    EXPECT_EQ(b, "a\t");
    EXPECT_EQ(n, 42);
}

TEST(State, ReadsBackFromTheStateItWroteInto) {
    // Lengths across the buffer's regrowth points, where the readable end lags
    // behind the bytes written.
    for (std::size_t length = 1; length <= 300; ++length) {
        const std::string text(length, 'q');
        CState state;
        state.writeString(text);
        state.writeString("end");
        std::string back, end;
        state.readString(back);
        state.readString(end);
        EXPECT_EQ(back, text) << length;
        EXPECT_EQ(end, "end") << length;
    }
}

TEST(State, TextsAreWindows1252WithTheirByteCount) {
    std::string written;
    // The literal is split before "C" because a hex escape takes in every hex digit that follows
    // it. In Windows-1252 the text has 10 bytes, and that is the count written, although its UTF-8
    // form has 12.
    EXPECT_EQ(roundTrip("\xC3\x96lpumpe \xC2\xB0" "C", &written), "\xC3\x96lpumpe \xC2\xB0" "C");  // "Ölpumpe °C"
    EXPECT_EQ(written, "10\t\xD6lpumpe \xB0" "C\t");
}

// The bytes stay those of the code page ('?' for a character it lacks);
// each text that comes out changed is noted as it was, a secret one without
// its text.
TEST(State, TextsTheCodePageCannotHoldAreNoted) {
    CState state;
    state.writeString("plain");
    state.writeString("caf\xC3\xA9 \xE2\x82\xAC");  // café €, both in the code page
    state.writeString("\xE9\xA0\x85\xE7\x9B\xAE");  // 項目
    // The 12 bytes are four for the emoji, five for " pump", the NUL and "re". Writing stops at
    // the NUL, so neither the output nor the note holds what follows, and the four-byte character
    // becomes a single '?', giving a count of 6.
    state.writeCString(std::string("\xF0\x9F\x9A\x80 pump\0rest", 12));
    state.writeSecretString("\xE5\xAF\x86");
    // The conversion on its own adds nothing to the written text, but it does add a note, which is
    // why it appears last in the list below.
    EXPECT_EQ(state.codePageText("a\xCC\x81"), "a?");  // a and a combining acute
    EXPECT_EQ(state.str(), "5\tplain\t6\tcaf\xE9 \x80\t2\t??\t6\t? pump\t1\t?\t");
    const auto& changed = state.changedTexts();
    // The four are the two-character text, the emoji text, the secret and the combining accent.
    // "plain" and the text with the euro sign convert without loss and leave no note.
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[0].text, "\xE9\xA0\x85\xE7\x9B\xAE");
    EXPECT_EQ(changed[0].written, "??");
    EXPECT_EQ(changed[1].text, "\xF0\x9F\x9A\x80 pump");
    EXPECT_EQ(changed[1].written, "? pump");
    EXPECT_TRUE(changed[2].secret);
    EXPECT_EQ(changed[2].text, "");
    EXPECT_EQ(changed[3].text, "a\xCC\x81");
    EXPECT_FALSE(changed[3].secret);
}

TEST(State, LengthChecks) {
    std::string text = "unchanged";
    // One above the limit. The exception must come from the count alone, before the length of the
    // remaining text matters.
    CState tooLong("2000000001\tx\t");
    try {
        tooLong.readString(text);
        ADD_FAILURE();
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Unsafe to alloc above 2GB of memory on 32bit");
    }
    // The limit itself passes the length test; the bytes are not there, so
    // the stream fails instead of allocating 2 GB.
    CState atLimit("2000000000\tx\t");
    atLimit.readString(text);
    EXPECT_TRUE(atLimit.fail());
    EXPECT_EQ(text, "");
    // The count promises five bytes, but only the three of "ab\t" are left, so the read must fail
    // rather than return a shortened string.
    CState shortText("5\tab\t");
    shortText.readString(text);
    EXPECT_TRUE(shortText.fail());
}

namespace {

// The string reading through the stream's own functions, as it was before
// it read from the buffer.
void readStringThroughTheStream(std::istream& in, std::string& text) {
    unsigned long n = 0;
    in >> n;
    text.clear();
    if (!in) {
        return;
    }
    in.get();
    // An empty string returns here with its closing tab still unread. A following number or count
    // skips that tab as white space.
    if (n == 0) {
        return;
    }
    // Measures what is left by seeking to the end and back, so that a huge count fails before
    // memory is allocated for it. The position must be restored, or the read below would start at
    // the end.
    std::streambuf* buffer = in.rdbuf();
    const auto here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    const auto last = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    buffer->pubseekpos(here, std::ios::in);
    if (last - here < static_cast<std::streamoff>(n)) {
        in.setstate(std::ios::failbit);
        return;
    }
    text.assign(n, '\0');
    in.read(text.data(), static_cast<std::streamsize>(n));
    // The closing tab is optional. At the end of the text, peek() sets eofbit, and that bit is
    // part of what the comparison checks.
    if (in.peek() == '\t') {
        in.get();
    }
}

}  // namespace

// A read of the state against the same read of a plain stream through the
// stream's own functions, from the given position in every prior state,
// tied (which keeps the state on the stream's functions) and untied: result,
// state and the rest of the text must agree.
template <class Mine, class Theirs>
void expectReadsAsTheStream(const std::string& text, std::streamoff from, const Mine& mine, const Theirs& theirs) {
    // A stream without a buffer is enough to tie to: flushing it does nothing, but it makes the
    // tie non-null.
    std::ostream tie(nullptr);
    for (const auto before : {std::ios::goodbit, std::ios::eofbit, std::ios::failbit}) {
        for (const bool tied : {false, true}) {
            CState state(text);
            std::stringstream reference(text);
            // The seek comes before setstate() because seekg() does not move a stream that has
            // already failed. An offset beyond an empty text makes the seek itself fail, and both
            // sides must show that too.
            state.seekg(from);
            reference.seekg(from);
            state.setstate(before);
            reference.setstate(before);
            if (tied) {
                state.tie(&tie);
            }
            const std::string where = "\"" + text + "\" " + std::to_string(before) + (tied ? " tied" : "");
            EXPECT_EQ(mine(state), theirs(reference)) << where;
            EXPECT_EQ(testing_support::endOf(state), testing_support::endOf(reference)) << where;
        }
    }
}

TEST(State, StringsReadAsTheStreamsFunctionsRead) {
    // The texts include counts without a separator, tabs inside the counted bytes, signs, leading
    // white space and texts that end early. "07" is read as decimal seven, and "x" is no count, so
    // the result is cleared to an empty string.
    const std::vector<std::string> texts = {
        "",          "3",           "3\t",        "3\tab",       "3\tabc",    "3\tabc\t",   "3\tabc\tx",
        "3\tabc x",  "3 abc\t",     "3abc\t",     "3\ta\tc\t\t", "0",          "0\t",        "0\t\t",
        "0\tx",      "1\t\t\t",     "2\tab\t\t",  " \t2\tab\t7", "x\tab\t",    "-0\t\t",     "+2\tab\t",
        "2\t\0\0\t",  "5\tabcde",    "5\tabcdef",  "4\tabc",      "07\tabcdefg\t",
    };
    for (const auto& text : texts) {
        expectReadsAsTheStream(
            text, 0,
            [](CState& state) {
                // The initial "before" shows whether a failed read clears the string or leaves it
                // alone.
                std::string read = "before";
                state.readString(read);
                return read;
            },
            [](std::istream& reference) {
                std::string read = "before";
                readStringThroughTheStream(reference, read);
                return read;
            });
    }
}

TEST(State, PeekedWordsAreTheStreamsWords) {
    const std::vector<std::string> texts = {"",       " ",       "\t\n",  "abc",    "abc\tdef", "  001.2\t3",
                                            "x y",    "\v\fz\r", "\xA0w ", "a b c", "\t\t\t",  "1905\t"};
    for (const auto& text : texts) {
        // Starting at 1 puts the read in the middle of a text: "abc" then gives "bc".
        for (const std::streamoff from : {0, 1}) {
            expectReadsAsTheStream(
                text, from, [](CState& state) { return state.peekWord(); },
                [](std::istream& reference) {
                    const auto start = reference.tellg();
                    std::string word;
                    reference >> word;
                    // A word that runs to the end sets eofbit and a missing word sets failbit,
                    // which would block the seek back. A stream that had failed beforehand stays
                    // failed despite the clear(), because tellg() returned -1 and seeking to -1
                    // fails again.
                    reference.clear();
                    reference.seekg(start);
                    return word;
                });
        }
    }
}

TEST(State, CStringStopsAtNul) {
    CState out;
    out.writeCString(std::string("ab\0cd", 5));
    EXPECT_EQ(out.str(), "2\tab\t");
}

TEST(StateBlock, FormatFindAndRoundTrip) {
    CStateBlock block;
    // A repeated name is kept as a second pair. find() returns the first, so "SPLPOS" gives 300
    // and not 999, and the round trip below must preserve all the pairs in order.
    block.add("SPLPOS", "300");
    block.add("BINDATA", "c");
    block.add("SPLPOS", "999");
    CState out;
    CStateBlock two;
    two.add("SPLPOS", "300");
    two.add("BINDATA", "c");
    two.write(out);
    // The block starts with the number of pairs, then holds each name and value as counted
    // strings. The last tab closes the block and comes after the one that closes "c".
    EXPECT_EQ(out.str(), "2\t6\tSPLPOS\t3\t300\t7\tBINDATA\t1\tc\t\t");

    std::string value = "none";
    EXPECT_TRUE(block.find("SPLPOS", value));
    EXPECT_EQ(value, "300");
    // Names are case-sensitive, and a failed search leaves the caller's value untouched, as the
    // repeated check for 300 shows.
    EXPECT_FALSE(block.find("splpos", value));
    EXPECT_EQ(value, "300");

    CState all;
    block.write(all);
    all << 7 << '\t';
    CState in(all.str());
    CStateBlock back;
    back.read(in);
    int after = 0;
    in >> after;
    EXPECT_EQ(back.pairs(), block.pairs());
    EXPECT_EQ(after, 7);

    CState empty;
    CStateBlock().write(empty);
    EXPECT_EQ(empty.str(), "0\t\t");
    CState emptyIn(empty.str());
    // back still holds the pairs of the earlier read, so this also shows that read() replaces the
    // old contents instead of appending to them.
    back.read(emptyIn);
    EXPECT_TRUE(back.pairs().empty());
}

TEST(StateBlock, OversizedCountStopsAtTheFirstFailedRead) {
    // The count announces four billion pairs, but the text holds just one. That pair is kept, and
    // the incomplete one after it is not added.
    CState in("4000000000\t1\tk\t1\tv\t");
    CStateBlock block;
    block.read(in);  // returns at once instead of looping four billion times
    ASSERT_EQ(block.pairs().size(), 1u);
    EXPECT_EQ(block.pairs()[0], std::make_pair(std::string("k"), std::string("v")));
}

TEST(State, StringPairs) {
    CState out;
    writeStringPair(out, {"key", ""});
    // A pair has no closing tab of its own: the two tabs at the end belong to the empty second
    // string.
    EXPECT_EQ(out.str(), "3\tkey\t0\t\t");
    CState in(out.str());
    std::pair<std::string, std::string> back{"x", "y"};
    readStringPair(in, back);
    EXPECT_EQ(back, std::make_pair(std::string("key"), std::string("")));
}

namespace {

// Reads one T from the text with CState and with a plain string stream in
// the same locale and format; value, state and the rest of the text must
// agree.
template <class T>
void expectReadsLikeTheStream(const std::string& text, const std::locale& locale = std::locale::classic(),
                              std::ios::fmtflags flags = std::ios::skipws | std::ios::dec,
                              std::ios::iostate before = std::ios::goodbit) {
    CState state(text);
    state.imbue(locale);
    state.flags(flags);
    state.setstate(before);
    std::istringstream reference(text);
    reference.imbue(locale);
    reference.flags(flags);
    reference.setstate(before);
    // Both sides start from the same non-zero value, so a reader that leaves its target alone on
    // failure can be told from one that stores 0 or a limit.
    T mine = T(77);
    T theirs = T(77);
    state >> mine;
    reference >> theirs;
    const std::string where = "\"" + text + "\" as " + typeid(T).name();
    if constexpr (std::is_floating_point_v<T>) {
        // The bits are compared because == treats -0.0 and 0.0 as equal and a NaN as unequal even
        // to itself.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(mine), std::bit_cast<std::uint64_t>(theirs)) << where;
    } else {
        EXPECT_EQ(mine, theirs) << where;
    }
    EXPECT_EQ(testing_support::endOf(state), testing_support::endOf(reference)) << where;
}

template <class T>
void expectAllReadLikeTheStream(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        // Each text is read from a good stream, from one already at its end and from one that has
        // failed, since the prior state decides whether anything may be extracted.
        expectReadsLikeTheStream<T>(text);
        expectReadsLikeTheStream<T>(text, std::locale::classic(), std::ios::skipws | std::ios::dec, std::ios::eofbit);
        expectReadsLikeTheStream<T>(text, std::locale::classic(), std::ios::skipws | std::ios::dec, std::ios::failbit);
    }
}

// The values sit at and just beyond the limits of the 32-bit and 64-bit types, where a read both
// stores a limit and fails: as an int, 2147483648 gives 2147483647 with failbit. "\xA0" and "\x85"
// are separated from the 5 because it is a hex digit and would join the escape.
const std::vector<std::string> NumberTexts = {
    "", " ", "\t\t", "0", "1", "2", "-1", "+1", "-", "+", "+-1", "--1", "- 1", "007", "-0", "-007", "00", "0x1A",
    "0X1", "12abc", " \t\n\v\f\r42\t", "\xA0" "5", "\x85" "5", "1.5", ".5", "1e3", "abc", "1 2", "0\t", "1\t",
    " -", "\t-\t", "32767", "32768", "65536", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "4294967295", "4294967296", "-4294967295", "-4294967296", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
    "-18446744073709551615", "-18446744073709551616", "99999999999999999999999999", "-99999999999999999999999",
    "0000000000000000000000000000000000000001", "123456789012\t7", "\xFF", "9\xFF",
};

// A locale whose numbers group thousands: such streams read through the
// stream's own operators.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The character with value 3 means groups of three digits, the last size repeating to the
    // left.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(StateNumbers, ReadAsTheStreamOperatorsRead) {
    expectAllReadLikeTheStream<int>(NumberTexts);
    expectAllReadLikeTheStream<unsigned>(NumberTexts);
    expectAllReadLikeTheStream<long>(NumberTexts);
    expectAllReadLikeTheStream<unsigned long>(NumberTexts);
    expectAllReadLikeTheStream<bool>(NumberTexts);
    expectAllReadLikeTheStream<double>(NumberTexts);
}

TEST(StateNumbers, RealsReadAsTheStreamOperatorReads) {
    // Several texts test rounding and range. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and rounds to the even 9007199254740992, while the same number with a 1 far behind
    // the point must round up to 9007199254740994. A reader that drops late digits would get the
    // second one wrong.
    std::vector<std::string> texts = {
        "0\t", "-0\t", "1.5\t", "-1.5\t", "1.5 ", "1.5\n", "1.5x", "1.5", "+1.5\t", ".5\t", "-.5\t", "5.\t",
        "5.e3\t", "1e5\t", "1E-5\t", "1e+05\t", "1e\t", "1e+\t", "1e-\t", "1ee5\t", "1.5e3.2\t", "1.2.3\t",
        "-\t", "--1\t", "1,5\t", "0x1p3\t", "inf\t", "-inf\t", "nan\t", "INF\t", "\t \t2.25\t",
        "1.7976931348623157e308\t", "1.7976931348623159e308\t", "1.8e308\t", "-1.8e308\t", "1e309\t",
        "2.2250738585072014e-308\t", "2.2250738585072011e-308\t", "4.9406564584124654e-324\t", "1e-320\t",
        "1e-400\t", "-1e-400\t", "0e-400\t", "0.000\t", "000000.0000e99999\t", "1e99999\t",
        "0.1000000000000000055511151231257827\t", "3.14159265358979323846264338327950288\t",
        "9007199254740993\t", "9007199254740993.0000000000000000001\t", "123456789012345678901234567890\t",
        "-2.5000000000000000000\t", "1.0000000000000002220446049250313080847263336181640625\t",
        "7\t8\t", "12.5e-3\t9", "\xA0" "1.5\t", "1.5\xA0",
    };
    // These are too long to write out: two overflow, the one with 400 zeros after the point
    // underflows to zero, and the last is an ordinary value with far more digits than a double can
    // hold.
    texts.push_back(std::string(400, '9') + "\t");
    texts.push_back("1" + std::string(310, '0') + "\t");
    texts.push_back("0." + std::string(400, '0') + "1\t");
    texts.push_back("1." + std::string(500, '3') + "e-2\t");
    expectAllReadLikeTheStream<double>(texts);
    // Chained, as a record reads them.
    const std::string record = "2.5\t-0.125\t1e-3\t7\t1.5x\t";
    CState state(record);
    std::istringstream reference(record);
    double a = 0, b = 0, c = 0, d = 0, e = 0;
    double a2 = 0, b2 = 0, c2 = 0, d2 = 0, e2 = 0;
    state >> a >> b >> c >> d >> e;
    reference >> a2 >> b2 >> c2 >> d2 >> e2;
    EXPECT_EQ(std::tie(a, b, c, d, e), std::tie(a2, b2, c2, d2, e2));
    EXPECT_EQ(state.rdstate(), reference.rdstate());
    EXPECT_EQ(state.peek(), reference.peek());
}

TEST(StateNumbers, OtherLocalesAndFormatsReadThroughTheOperators) {
    // The locale takes ownership of the facet and deletes it with its last copy, so there is no
    // delete here.
    const std::locale grouping(std::locale::classic(), new GroupingPunct);
    for (const std::string text : {"1,234", "12,34", "1,234,567\t", "-1,000", "0x1F", "1F", "017", " 5", "true"}) {
        expectReadsLikeTheStream<int>(text, grouping);
        expectReadsLikeTheStream<long>(text, grouping);
        expectReadsLikeTheStream<unsigned long>(text, grouping);
        expectReadsLikeTheStream<int>(text, std::locale::classic(), std::ios::skipws | std::ios::hex);
        // With no base flag set, the prefix decides: "017" is 15 and "0x1F" is 31. The next line
        // leaves out skipws instead, so " 5" must fail.
        expectReadsLikeTheStream<long>(text, std::locale::classic(), std::ios::skipws);
        expectReadsLikeTheStream<unsigned>(text, std::locale::classic(), std::ios::dec);
        expectReadsLikeTheStream<bool>(text, std::locale::classic(), std::ios::skipws | std::ios::dec | std::ios::boolalpha);
    }
    // Back in the "C" locale, the plain reading applies again.
    CState state("1,234\t");
    state.imbue(grouping);
    state.imbue(std::locale::classic());
    int n = 0;
    state >> n;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(state.peek(), ',');
}

TEST(StateNumbers, ChainedReadsOfARecord) {
    // The 2 is meant for a bool. The stream operator stores true for it but sets failbit, so the
    // -12 behind it is not read and h keeps its 0. The values before it must still be right.
    const std::string text = "3\t-7\t1\t0\t99999999999\t4294967295\t2\t-12\t";
    CState state(text);
    std::istringstream reference(text);
    int a = 0, a2 = 0;
    long b = 0, b2 = 0;
    bool c = false, c2 = false, d = true, d2 = true;
    unsigned long e = 0, e2 = 0;
    unsigned f = 0, f2 = 0;
    bool g = false, g2 = false;
    int h = 0, h2 = 0;
    state >> a >> b >> c >> d >> e >> f >> g >> h;
    reference >> a2 >> b2 >> c2 >> d2 >> e2 >> f2 >> g2 >> h2;
    EXPECT_EQ(std::tie(a, b, c, d, e, f, g, h), std::tie(a2, b2, c2, d2, e2, f2, g2, h2));
    EXPECT_EQ(state.rdstate(), reference.rdstate());
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(e, 99999999999ul);
    EXPECT_TRUE(g);
    EXPECT_TRUE(state.fail());
}

TEST(StateNumbers, SkippingWhiteSpaceIsTheManipulators) {
    // A text made up of white space alone must end with the same state bits on both sides, and
    // "\xA0" does not count as white space in the classic locale.
    for (const std::string text : {"", " ", "\t\n\v\f\r", " x", "x", "\t\t5\t", "\xA0" "1"}) {
        for (const auto before : {std::ios::goodbit, std::ios::eofbit, std::ios::failbit}) {
            CState state(text);
            std::istringstream reference(text);
            state.setstate(before);
            reference.setstate(before);
            state.skipWhiteSpace();
            reference >> std::ws;
            EXPECT_EQ(testing_support::endOf(state), testing_support::endOf(reference))
                << '"' << text << '"' << before;
        }
    }
}

// Four bytes of text make a pair of 64 bytes in memory: a block holds at
// most MaxPairs of them, and one that holds more fails the stream there.
TEST(StateBlock, ABlockOfMorePairsThanTheLimitFails) {
    for (const unsigned long pairs : {CStateBlock::MaxPairs, CStateBlock::MaxPairs + 1, 1'000'000ul}) {
        std::string text = std::to_string(pairs) + "\t";
        for (unsigned long i = 0; i < pairs; ++i) {
            // An empty string is read as soon as the tab after its 0 is consumed, so two bytes are
            // enough for each half of a pair, although writing one would add a closing tab.
            text += "0\t0\t";
        }
        CState in(text + "\t7\t");
        CStateBlock block;
        block.read(in);
        if (pairs <= CStateBlock::MaxPairs) {
            EXPECT_TRUE(in) << pairs;
            EXPECT_EQ(block.pairs().size(), pairs);
            int after = 0;
            in >> after;
            EXPECT_EQ(after, 7);
        } else {
            EXPECT_FALSE(in) << pairs;
            // The failure must come before the surplus pairs are stored, otherwise the limit would
            // not bound the memory used.
            EXPECT_LE(block.pairs().size(), CStateBlock::MaxPairs) << pairs;
        }
    }
}
