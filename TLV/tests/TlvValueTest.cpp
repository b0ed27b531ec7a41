/*
 * Checks the single-value elements and the two buffers beneath them, byte for byte. Most value
 * tests write an element into an empty target, read it back through the factory and write it
 * again, so that a loss on either side shows. Malformed input runs through a table of byte
 * strings, each with its error code and full text. The buffer tests use Source and Target directly
 * and look at the position as well as the data, since a refused read or write must leave the
 * position where it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "TlvTestUtil.h"

using namespace tlv;
using namespace tlvtest;

namespace {

// Reads one element from the start of the buffer. The source is local, so the returned element is
// used after it has gone. Where end is given, it receives the position behind the element, which
// shows whether the whole input was consumed.
TripletPtr read(const std::vector<std::uint8_t>& buf, std::uint32_t* end = nullptr) {
    Source source(buf);
    std::uint32_t pos = 0;
    TripletPtr t = factory(source, pos);
    if (end) *end = pos;
    return t;
}

}  // namespace

TEST(TlvTag, LimitsAndWireForm) {
    // 16,777,215 is 0xFFFFFF, the largest id that fits the 24 bits below the type byte. One more
    // would spill into the type.
    Tag t(type::Unsigned32, 16'777'215);
    EXPECT_EQ(t.value(), 0x05FFFFFFu);
    // Eleven characters cover the first four bytes: eight digits and three spaces. The tag is
    // stored low byte first, so the type comes last.
    EXPECT_EQ(hex(write(Unsigned32(t, 0))).substr(0, 11), "FF FF FF 05");
    EXPECT_TRUE(throwsTlv([] { Tag(type::Unsigned32, 16'777'216); }, 7, "tlv::Tag::Tag: Parameters out of limits."));
    // The type argument must have its low 24 bits clear; this one already carries an id of 1.
    EXPECT_TRUE(throwsTlv([] { Tag(0x05000001u, 1); }, 7, "tlv::Tag::Tag: Parameters out of limits."));
    EXPECT_EQ(Tag().value(), 0u);
    // Whole-value ordering: the type byte ranks before the id.
    EXPECT_LT(Tag(type::Record, 9), Tag(type::Unsigned32, 1));
    EXPECT_NE(Tag(type::Record, 9), Tag(type::Array, 9));
}

TEST(TlvTag, ChangingTagKeepsType) {
    Unsigned32 e(Tag(type::Unsigned32, 1), 5);
    e.tag(Tag(type::Unsigned32, 2));
    EXPECT_EQ(e.tag(), Tag(type::Unsigned32, 2));
    // The id may change but the type may not, since the object's class is tied to it. After the
    // refusal the previous tag still stands.
    EXPECT_TRUE(throwsTlv([&] { e.tag(Tag(type::Signed32, 2)); }, 1, "tlv::Triplet::tag: Can not modify tag type."));
    EXPECT_EQ(e.tag(), Tag(type::Unsigned32, 2));
}

TEST(TlvValues, RoundTripEveryKind) {
    const std::uint8_t blob[] = {0, 1, 2, 255};
    std::vector<TripletPtr> elements = {
        std::make_shared<Signed32>(Tag(type::Signed32, 1), -5),
        std::make_shared<Unsigned32>(Tag(type::Unsigned32, 2), 0xFFFFFFFFu),
        std::make_shared<Unsigned16>(Tag(type::Unsigned16, 3), 0xABCD),
        std::make_shared<Double>(Tag(type::Double, 4), -1.25e-300),
        std::make_shared<WString>(Tag(type::WString, 5), L"Größe \U0001F600"),
        std::make_shared<Binary>(Tag(type::Binary, 6), blob, 4),
    };
    // For each kind the reader must consume all the bytes, the factory must choose the same class,
    // and both the element read back and a clone must write identical bytes.
    for (const auto& e : elements) {
        const auto buf = write(*e);
        std::uint32_t end = 0;
        TripletPtr back = read(buf, &end);
        EXPECT_EQ(end, buf.size());
        EXPECT_EQ(typeid(*back), typeid(*e));
        EXPECT_EQ(write(*back), buf);
        EXPECT_EQ(write(*e->clone()), buf);
    }
    // -5 is 0xFFFFFFFB in two's complement, stored low byte first.
    EXPECT_EQ(hex(write(Signed32(Tag(type::Signed32, 1), -5))), "01 00 00 04 04 00 00 00 FB FF FF FF");
    // LENGTH is 2 and the value is not padded to four bytes.
    EXPECT_EQ(hex(write(Unsigned16(Tag(type::Unsigned16, 3), 0xABCD))), "03 00 00 0B 02 00 00 00 CD AB");
    // 1.0 is 0x3FF0000000000000 as an IEEE 754 double, so the two bytes that aren't zero come
    // last.
    EXPECT_EQ(hex(write(Double(Tag(type::Double, 1), 1.0))), "01 00 00 0A 08 00 00 00 00 00 00 00 00 00 F0 3F");
}

TEST(TlvValues, TextIsUtf16WithSurrogatePairs) {
    WString w(Tag(type::WString, 1), L"A\U0001F600");
    // size() counts bytes: one unit for A and two for the surrogate pair D83D DE00 make 3 units,
    // or 6 bytes.
    EXPECT_EQ(w.size(), 6u);
    EXPECT_EQ(hex(write(w)), "01 00 00 07 06 00 00 00 41 00 3D D8 00 DE");
    // An unpaired surrogate survives a round trip unchanged.
    const auto lone = bytes("01 00 00 07 04 00 00 00 00 DC 41 00");
    // DC00 is a low surrogate with no high one before it. Replacing or rejecting it while decoding
    // would change files that contain such text.
    auto back = std::dynamic_pointer_cast<WString>(read(lone));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value(), std::wstring({wchar_t(0xDC00), L'A'}));
    EXPECT_EQ(write(*back), lone);
}

TEST(TlvValues, EmptyTextAndBinaryAreHeadersOnly) {
    // A null pointer is accepted for a binary whose size is 0. What is written is the 4-byte TAG
    // and a LENGTH of zero.
    for (const auto& e : std::vector<TripletPtr>{std::make_shared<WString>(Tag(type::WString, 1), L""),
                                                 std::make_shared<Binary>(Tag(type::Binary, 1), nullptr, 0)}) {
        const auto buf = write(*e);
        EXPECT_EQ(buf.size(), 8u);
        EXPECT_EQ(write(*read(buf)), buf);
    }
}

TEST(TlvValues, ClearKeepsTag) {
    WString w(Tag(type::WString, 9), L"abc");
    w.clear();
    EXPECT_EQ(w.value(), L"");
    EXPECT_EQ(w.tag(), Tag(type::WString, 9));
    Unsigned16 u(Tag(type::Unsigned16, 2), 7);
    u.clear();
    EXPECT_EQ(u.value(), 0);
}

TEST(TlvValues, ConstructorLimits) {
    // 5,000 units, or 10,000 bytes, is the most a text may hold.
    EXPECT_NO_THROW(WString(Tag(type::WString, 1), std::wstring(5000, L'x')));
    EXPECT_TRUE(throwsTlv([] { WString(Tag(type::WString, 1), std::wstring(5001, L'x')); }, 2,
                          "tlv::WString::WString: Too large wstring."));
    // Limits count UTF-16 code units: 2,501 astral characters are 5,002 units.
    EXPECT_TRUE(throwsTlv([] { WString(Tag(type::WString, 1), std::wstring(2501, L'\U0001F600')); }, 2,
                          "tlv::WString::WString: Too large wstring."));
    // One byte over the largest binary allowed.
    std::vector<std::uint8_t> big(16'000'001);
    EXPECT_TRUE(throwsTlv([&] { Binary(Tag(type::Binary, 1), big.data(), 16'000'001); }, 2,
                          "tlv::Binary::Binary: Too large binary."));
}

// One row of the table below: the input bytes and the exact error they must give. The name is used
// both in the failure message and to form the test's name.
struct ReadError {
    const char* name;
    std::string hexBytes;
    int code;
    const char* what;
};

class TlvReadErrors : public ::testing::TestWithParam<ReadError> {};

TEST_P(TlvReadErrors, CodeAndText) {
    const auto& c = GetParam();
    const auto buf = bytes(c.hexBytes);
    EXPECT_TRUE(throwsTlv([&] { read(buf); }, c.code, c.what)) << c.name;
}

namespace {
// Builds only TAG and LENGTH, with no value behind them. An odd or too large LENGTH must therefore
// be reported before the reader notices that the data is absent.
std::string textHeader(std::uint32_t length) {
    std::vector<std::uint8_t> v = bytes("01 00 00 07");
    tlvtest::appendU32(v, length);
    return hex(v);
}
}  // namespace

// The rows also fix which check comes first. Text with LENGTH 9999 has no data at all, yet gives
// the odd-size error and not the one for not fitting. The LENGTH 01 24 F4 00 is 16,000,001, one
// over the binary limit, and 01 2D 31 01 is 20,000,001 for an unknown type. The numbers in the
// integer messages are the type values in decimal: 83886080 is 0x05000000. Type 0x01, the
// document, is refused as an element.
INSTANTIATE_TEST_SUITE_P(
    Table, TlvReadErrors,
    ::testing::Values(
        ReadError{"u16 with length 4", "01 00 00 0B 04 00 00 00 00 00 00 00", 2,
                  "tlv::BasicIntegral<unsigned short,184549376>::BasicIntegral: Wrong size."},
        ReadError{"u32 with length 2", "01 00 00 05 02 00 00 00 00 00", 2,
                  "tlv::BasicIntegral<unsigned long,83886080>::BasicIntegral: Wrong size."},
        ReadError{"i32 with length 8", "01 00 00 04 08 00 00 00 00 00 00 00 00 00 00 00", 2,
                  "tlv::BasicIntegral<long,67108864>::BasicIntegral: Wrong size."},
        ReadError{"double with length 4", "01 00 00 0A 04 00 00 00 00 00 00 00", 2, "tlv::Double::Double: Wrong size."},
        ReadError{"odd text", textHeader(9999), 5, "tlv::WString::WString:  Odd data size."},
        ReadError{"text too large", textHeader(10002), 2, "tlv::WString::WString: Too large wstring."},
        ReadError{"text beyond end", "01 00 00 07 04 00 00 00 41 00", 4, "tlv::WString::WString: Wstring does not fit."},
        ReadError{"binary too large", "01 00 00 08 01 24 F4 00", 2, "tlv::Binary::Binary: Too large binary."},
        ReadError{"binary beyond end", "01 00 00 08 02 00 00 00 41", 4, "tlv::Binary::Binary: Binary does not fit."},
        ReadError{"unknown too large", "01 00 00 06 01 2D 31 01", 2,
                  "tlv::Unknown::Unknown: Unknown's size limit exceeded."},
        ReadError{"unknown beyond end", "01 00 00 80 02 00 00 00 41", 4, "tlv::Unknown::Unknown: Size does not fit."},
        ReadError{"end inside TAG", "01 00 00", 4, "tlv::Source::readBytes: Reading past-the-end."},
        ReadError{"end inside LENGTH", "01 00 00 05 04 00", 4, "tlv::Source::readBytes: Reading past-the-end."},
        ReadError{"end inside value", "01 00 00 05 04 00 00 00 01", 4, "tlv::Source::readBytes: Reading past-the-end."},
        ReadError{"type 0x00", "01 00 00 00 00 00 00 00", 1, "tlv::factory: Bad element tag type."},
        ReadError{"type 0x01", "01 00 00 01 00 00 00 00", 1, "tlv::factory: Bad element tag type."}),
    [](const auto& test) {
        // Test names may hold only letters, digits and underscores, so "u16 with length 4" becomes
        // "u16_with_length_4". Row names must stay distinct after this, as the names have to be
        // unique.
        std::string n = test.param.name;
        // The cast matters because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(TlvValues, WrongTagInConstructorsAndReaders) {
    EXPECT_TRUE(throwsTlv([] { Signed32(Tag(type::Unsigned32, 1), 0); }, 1,
                          "tlv::BasicIntegral<long,67108864>::BasicIntegral: Wrong tag."));
    EXPECT_TRUE(throwsTlv([] { Double(Tag(type::Binary, 1), 0); }, 1, "tlv::Double::Double: Wrong tag."));
    EXPECT_TRUE(throwsTlv([] { WString(Tag(type::Binary, 1), L""); }, 1, "tlv::WString::WString: Wrong tag."));
    EXPECT_TRUE(throwsTlv([] { Binary(Tag(type::WString, 1), nullptr, 0); }, 1, "tlv::Binary::Binary: Wrong tag."));
    // A signed element read from bytes whose tag has type 0x05.
    const auto buf = bytes("01 00 00 05 04 00 00 00 00 00 00 00");
    // The factory would choose Unsigned32 for these bytes. Building Signed32 directly shows that
    // the reading constructor checks the tag itself.
    Source source(buf);
    std::uint32_t pos = 0;
    EXPECT_TRUE(throwsTlv([&] { Signed32 s(source, pos); }, 1,
                          "tlv::BasicIntegral<long,67108864>::BasicIntegral: Wrong tag."));
}

TEST(TlvValues, TextLengthLimitsOnReading) {
    std::vector<std::uint8_t> buf = bytes(textHeader(10000));
    // Filling with 0x41 gives units of 0x4141, each a character of its own, so 10,000 bytes become
    // exactly 5,000 characters, the largest text that is read.
    buf.resize(buf.size() + 10000, 0x41);
    auto w = std::dynamic_pointer_cast<WString>(read(buf));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->value().size(), 5000u);
}

TEST(TlvValues, UnknownTypesAreKeptAndWrittenBack) {
    // Three type bytes without a class of their own: 0x06, 0x80 with an empty value, and 0xFF with
    // an id that uses all three bytes.
    for (const char* h : {"07 00 00 06 03 00 00 00 AA BB CC", "07 00 00 80 00 00 00 00", "01 02 03 FF 01 00 00 00 00"}) {
        const auto buf = bytes(h);
        TripletPtr e = read(buf);
        auto u = std::dynamic_pointer_cast<Unknown>(e);
        ASSERT_TRUE(u) << h;
        // The last byte is widened before the shift, since 0xFF moved up by 24 bits does not fit a
        // signed int.
        EXPECT_EQ(u->tag().value(), Tag::fromValue(buf[0] | buf[1] << 8 | buf[2] << 16 | std::uint32_t{buf[3]} << 24).value());
        EXPECT_EQ(u->size(), buf.size() - 8);
        EXPECT_EQ(write(*u), buf) << h;
        EXPECT_EQ(write(*u->clone()), buf);
    }
}

TEST(TlvBuffers, TargetWritesOverAndGrowsWithZeros) {
    // The buffer grows ahead of the writes; it holds the bytes written once
    // the target is done.
    std::vector<std::uint8_t> buf;
    {
        Target target(buf);
        // Starting at 4 leaves a gap in front, which must read as zeros.
        std::uint32_t pos = 4;
        target.writeU32(pos, 0x04030201);
        // Only the first 8 bytes are compared, as the buffer may be longer while the target lives.
        EXPECT_EQ(hex(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 8)), "00 00 00 00 01 02 03 04");
        // Writing inside the existing bytes replaces them and moves the position to 4, but the
        // size remains 8.
        pos = 2;
        target.writeU16(pos, 0xFFEE);
        EXPECT_EQ(pos, 4u);
        EXPECT_EQ(target.size(), 8u);
    }
    EXPECT_EQ(hex(buf), "00 00 EE FF 01 02 03 04");
}

TEST(TlvBuffers, TargetSizeLimit) {
    std::vector<std::uint8_t> buf;
    Target target(buf);
    std::uint32_t pos = 199'999'996;
    EXPECT_NO_THROW(target.writeU32(pos, 1));  // ends exactly at 200,000,000
    EXPECT_EQ(pos, 200'000'000u);
    // Growth ahead of the writes must stop at the limit too, so the buffer is exactly this long.
    EXPECT_EQ(buf.size(), 200'000'000u);
    // Three of the four bytes would fit; the write is refused as a whole.
    pos = 199'999'997;
    EXPECT_TRUE(throwsTlv([&] { target.writeU32(pos, 2); }, 2, "tlv::Target::writeBytes: Too large data size."));
    EXPECT_EQ(pos, 199'999'997u);
    EXPECT_EQ(buf.size(), 200'000'000u);
    // The earlier value 1 left 01 00 00 00 from 199,999,996 on. A partial write of 2 would have
    // put 02 at this index.
    EXPECT_EQ(buf[199'999'997], 0);
}

TEST(TlvBuffers, SourceReadFailsWithoutMoving) {
    const auto buf = bytes("01 02 03");
    Source source(buf);
    std::uint32_t pos = 1;
    std::uint8_t out[4] = {9, 9, 9, 9};
    // Two bytes remain from position 1 and three are asked for. The check comes before the copy,
    // so out keeps its 9s.
    EXPECT_TRUE(throwsTlv([&] { source.readBytes(out, pos, 3); }, 4, "tlv::Source::readBytes: Reading past-the-end."));
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(out[0], 9);
    source.readBytes(out, pos, 2);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(out[1], 3);
}

TEST(TlvBuffers, TargetWithRoomMadeUpFront) {
    // The byte already present is kept: a target without a sink writes on into the existing
    // content.
    std::vector<std::uint8_t> buf = {0xEE};
    {
        Target target(buf, 64);
        std::uint32_t pos = 1;
        target.writeU16(pos, 0x0201);
        pos = 6;
        target.writeU16(pos, 0x0403);  // leaves a gap of zeros
        EXPECT_EQ(target.size(), 8u);
        // Room made up front is no limit. The buffer grows past it, and the bytes from 8 to 99
        // become zeros.
        pos = 100;
        target.writeU16(pos, 0x0605);  // past the room made
        EXPECT_EQ(target.size(), 102u);
    }
    ASSERT_EQ(buf.size(), 102u);
    EXPECT_EQ(hex(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 8)), "EE 01 02 00 00 00 03 04");
    EXPECT_EQ(buf[50], 0);
    EXPECT_EQ(buf[101], 6);
}

// Large writes at the end are copied in without the zeros written ahead of
// smaller ones; every way into the buffer gives the same bytes.
TEST(TlvBuffers, LargeWritesLandLikeSmallOnes) {
    struct Case {
        const char* what;
        std::uint32_t before;   // bytes written first, in small steps
        std::uint32_t at;       // where the large write goes
        std::uint32_t count;
        std::size_t expected;   // room made up front (0: none)
    };
    // 65,535 stays one byte below the size from which a write is treated as large. In the "over
    // bytes written" case the large write ends at 70,010, inside the 200,000 bytes already there,
    // so the content must not get shorter.
    const Case cases[] = {
        {"at the end, spare room behind", 100, 100, 300'000, 0},
        {"at the end, room made up front", 100, 100, 300'000, 400'000},
        {"at the end, more than the room made", 100, 100, 300'000, 1'000},
        {"on an empty buffer", 0, 0, 70'000, 0},
        {"past a gap", 100, 150, 70'000, 0},
        {"over bytes written", 200'000, 10, 70'000, 0},
        {"just below the threshold", 100, 100, 65'535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> large(c.count);
        // The pattern repeats only every 256 bytes, so a block shifted by a few bytes does not
        // match.
        for (std::size_t i = 0; i < large.size(); ++i) {
            large[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        // The content ends at the later of the two writes, and four more bytes follow for the
        // closing u32. Whatever neither write covers stays zero, such as bytes 100 to 149 in the
        // gap case.
        std::vector<std::uint8_t> expected(std::max<std::size_t>(c.before, std::size_t{c.at} + c.count) + 4, 0);
        std::fill(expected.begin(), expected.begin() + c.before, 0xAB);
        std::copy(large.begin(), large.end(), expected.begin() + c.at);
        const std::size_t tail = std::max<std::size_t>(c.before, std::size_t{c.at} + c.count);
        expected[tail] = 0x01;
        expected[tail + 1] = 0x02;
        expected[tail + 2] = 0x03;
        expected[tail + 3] = 0x04;

        std::vector<std::uint8_t> buf;
        {
            auto target = c.expected != 0 ? std::make_unique<Target>(buf, c.expected) : std::make_unique<Target>(buf);
            std::uint32_t pos = 0;
            // Single-byte writes let the buffer grow ahead in the usual way, so the large write
            // meets spare room behind the end.
            for (std::uint32_t i = 0; i < c.before; ++i) {
                const std::uint8_t b = 0xAB;
                target->writeBytes(pos, &b, 1);
            }
            pos = c.at;
            target->writeBytes(pos, large.data(), c.count);
            EXPECT_EQ(pos, c.at + c.count);
            // Set explicitly because the large write may have ended before the end of the content.
            // The u32 then shows that small writes still work after a large one.
            pos = static_cast<std::uint32_t>(tail);
            target->writeU32(pos, 0x04030201);
            EXPECT_EQ(target->size(), expected.size());
        }
        // Compared after the target has gone, when the buffer has been cut to the bytes written.
        EXPECT_TRUE(buf == expected);
    }
}

TEST(TlvBuffers, LargeAppendPastTheSizeLimitIsRefusedWithoutWriting) {
    std::vector<std::uint8_t> buf(MaxTargetSize - 70'000, 0x5A);
    Target target(buf);
    std::uint32_t pos = MaxTargetSize - 70'000;
    const std::vector<std::uint8_t> large(70'001, 0xEE);
    // One byte more than fits. Position and size must stay as they were, so that the exact fit
    // below can start from the same place.
    EXPECT_TRUE(throwsTlv([&] { target.writeBytes(pos, large.data(), 70'001); }, 2,
                          "tlv::Target::writeBytes: Too large data size."));
    EXPECT_EQ(pos, MaxTargetSize - 70'000);
    EXPECT_EQ(target.size(), MaxTargetSize - 70'000);
    target.writeBytes(pos, large.data(), 70'000);  // ends exactly at the limit
    EXPECT_EQ(pos, MaxTargetSize);
    // The last byte before the large write, which must not be touched by it.
    EXPECT_EQ(buf[MaxTargetSize - 70'001], 0x5A);
    EXPECT_EQ(buf[MaxTargetSize - 1], 0xEE);
}

// A binary value given by move takes the caller's bytes over without a
// copy; one refused leaves them with the caller.
TEST(TlvValues, BinaryTakesMovedBytesOver) {
    const Tag blob(type::Binary, 6);
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    // Moving a vector hands over its storage, so finding the same address inside the record proves
    // that no copy was made.
    const std::uint8_t* data = bytes.data();
    Record record(Tag(type::Record, 1));
    record.setBinary(blob, std::move(bytes));
    EXPECT_EQ(record.getBinary(blob), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(record.getBinary(blob).data(), data);
    EXPECT_EQ(write(*record.at(blob)), write(Binary(blob, data, 4)));

    // The tag and size must be checked before the bytes are taken. Reading the vector after
    // std::move relies on this: a refused one still has its full size.
    std::vector<std::uint8_t> tooLarge(Binary::MaxSize + 1, 7);
    EXPECT_TRUE(throwsTlv([&] { record.setBinary(blob, std::move(tooLarge)); }, 2, "tlv::Binary::Binary: Too large binary."));
    EXPECT_EQ(tooLarge.size(), Binary::MaxSize + 1);
    std::vector<std::uint8_t> wrongTag = {9};
    EXPECT_TRUE(throwsTlv([&] { (void)Binary(Tag(type::Double, 6), std::move(wrongTag)); }, 1, "tlv::Binary::Binary: Wrong tag."));
    EXPECT_EQ(wrongTag.size(), 1u);
    // The refused value did not replace the one stored earlier.
    EXPECT_EQ(record.getBinary(blob).size(), 4u);
}
