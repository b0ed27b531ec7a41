#include <gtest/gtest.h>

#include <iterator>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "common/State.h"

namespace {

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
    EXPECT_EQ(written, "3\tabc\t");
    EXPECT_EQ(roundTrip("", &written), "");
    EXPECT_EQ(written, "0\t\t");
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
    EXPECT_EQ(roundTrip("\xC3\x96lpumpe \xC2\xB0" "C", &written), "\xC3\x96lpumpe \xC2\xB0" "C");  // "Ölpumpe °C"
    EXPECT_EQ(written, "10\t\xD6lpumpe \xB0" "C\t");
}

TEST(State, LengthChecks) {
    std::string text = "unchanged";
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
    CState shortText("5\tab\t");
    shortText.readString(text);
    EXPECT_TRUE(shortText.fail());
}

TEST(State, CStringStopsAtNul) {
    CState out;
    out.writeCString(std::string("ab\0cd", 5));
    EXPECT_EQ(out.str(), "2\tab\t");
}

TEST(StateBlock, FormatFindAndRoundTrip) {
    CStateBlock block;
    block.add("SPLPOS", "300");
    block.add("BINDATA", "c");
    block.add("SPLPOS", "999");
    CState out;
    CStateBlock two;
    two.add("SPLPOS", "300");
    two.add("BINDATA", "c");
    two.write(out);
    EXPECT_EQ(out.str(), "2\t6\tSPLPOS\t3\t300\t7\tBINDATA\t1\tc\t\t");

    std::string value = "none";
    EXPECT_TRUE(block.find("SPLPOS", value));
    EXPECT_EQ(value, "300");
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
    back.read(emptyIn);
    EXPECT_TRUE(back.pairs().empty());
}

TEST(StateBlock, OversizedCountStopsAtTheFirstFailedRead) {
    CState in("4000000000\t1\tk\t1\tv\t");
    CStateBlock block;
    block.read(in);  // returns at once instead of looping four billion times
    ASSERT_EQ(block.pairs().size(), 1u);
    EXPECT_EQ(block.pairs()[0], std::make_pair(std::string("k"), std::string("v")));
}

TEST(State, StringPairs) {
    CState out;
    writeStringPair(out, {"key", ""});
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
    T mine = T(77);
    T theirs = T(77);
    state >> mine;
    reference >> theirs;
    const std::string where = "\"" + text + "\" as " + typeid(T).name();
    EXPECT_EQ(mine, theirs) << where;
    EXPECT_EQ(state.rdstate(), reference.rdstate()) << where;
    state.clear();
    reference.clear();
    std::string restMine(std::istreambuf_iterator<char>(state), {});
    std::string restTheirs(std::istreambuf_iterator<char>(reference), {});
    EXPECT_EQ(restMine, restTheirs) << where;
}

template <class T>
void expectAllReadLikeTheStream(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        expectReadsLikeTheStream<T>(text);
        expectReadsLikeTheStream<T>(text, std::locale::classic(), std::ios::skipws | std::ios::dec, std::ios::eofbit);
        expectReadsLikeTheStream<T>(text, std::locale::classic(), std::ios::skipws | std::ios::dec, std::ios::failbit);
    }
}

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
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(StateNumbers, ReadAsTheStreamOperatorsRead) {
    expectAllReadLikeTheStream<int>(NumberTexts);
    expectAllReadLikeTheStream<unsigned>(NumberTexts);
    expectAllReadLikeTheStream<long>(NumberTexts);
    expectAllReadLikeTheStream<unsigned long>(NumberTexts);
    expectAllReadLikeTheStream<bool>(NumberTexts);
}

TEST(StateNumbers, OtherLocalesAndFormatsReadThroughTheOperators) {
    const std::locale grouping(std::locale::classic(), new GroupingPunct);
    for (const std::string text : {"1,234", "12,34", "1,234,567\t", "-1,000", "0x1F", "1F", "017", " 5", "true"}) {
        expectReadsLikeTheStream<int>(text, grouping);
        expectReadsLikeTheStream<long>(text, grouping);
        expectReadsLikeTheStream<unsigned long>(text, grouping);
        expectReadsLikeTheStream<int>(text, std::locale::classic(), std::ios::skipws | std::ios::hex);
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
    for (const std::string text : {"", " ", "\t\n\v\f\r", " x", "x", "\t\t5\t", "\xA0" "1"}) {
        for (const auto before : {std::ios::goodbit, std::ios::eofbit, std::ios::failbit}) {
            CState state(text);
            std::istringstream reference(text);
            state.setstate(before);
            reference.setstate(before);
            state.skipWhiteSpace();
            reference >> std::ws;
            EXPECT_EQ(state.rdstate(), reference.rdstate()) << '"' << text << '"' << before;
            state.clear();
            reference.clear();
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(state), {}),
                      std::string(std::istreambuf_iterator<char>(reference), {}))
                << '"' << text << '"' << before;
        }
    }
}
