#include <gtest/gtest.h>

#include <stdexcept>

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
