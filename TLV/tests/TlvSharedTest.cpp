#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Shared.h"
#include "TlvTestUtil.h"

using namespace tlv;
using tlvtest::bytes;
using tlvtest::hex;
using tlvtest::throwsTlv;

namespace {

// Document > array > two shared elements naming offset 28; the first carries
// the u32 element inline there, the second only the offset.
const char* const kTwoReferences =
    "01 00 00 01 2C 00 00 00 "
    "01 00 00 03 24 00 00 00 "
    "01 00 00 0F 10 00 00 00 1C 00 00 00 "
    "01 00 00 05 04 00 00 00 2A 00 00 00 "
    "01 00 00 0F 04 00 00 00 1C 00 00 00";

Document fromHex(const std::string& h) {
    Document d(Tag(type::Document, 1));
    const auto b = bytes(h);
    d.fromBytes(b.data(), b.size());
    return d;
}

}  // namespace

TEST(TlvShared, TwoReferencesReadAsOneObjectAndSaveIdentically) {
    Document d = fromHex(kTwoReferences);
    ASSERT_EQ(bytes(kTwoReferences).size(), 52u);
    auto arr = d.getSubArray(Tag(type::Array, 1));
    ASSERT_EQ(arr->size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Shared>(arr->at(0)));
    EXPECT_EQ(hex(d.toBytes()), hex(bytes(kTwoReferences)));
}

TEST(TlvShared, CloneRefersToTheSameElement) {
    Document d = fromHex(kTwoReferences);
    auto original = d.getSubArray(Tag(type::Array, 1));
    auto copy = std::dynamic_pointer_cast<Array>(original->clone());
    copy->tag(Tag(type::Array, 2));
    Document both(Tag(type::Document, 1));
    both.setArray(original);
    both.setArray(copy);
    // One inline copy for all four references: the clone shares the element.
    EXPECT_EQ(hex(both.toBytes()),
              "01 00 00 01 4C 00 00 00 "
              "01 00 00 03 24 00 00 00 "
              "01 00 00 0F 10 00 00 00 1C 00 00 00 01 00 00 05 04 00 00 00 2A 00 00 00 "
              "01 00 00 0F 04 00 00 00 1C 00 00 00 "
              "02 00 00 03 18 00 00 00 "
              "01 00 00 0F 04 00 00 00 1C 00 00 00 "
              "01 00 00 0F 04 00 00 00 1C 00 00 00");
}

TEST(TlvShared, OffsetChecks) {
    // Offset 0 names the document's own TAG.
    EXPECT_TRUE(throwsTlv([] { fromHex("01 00 00 01 0C 00 00 00 01 00 00 0F 04 00 00 00 00 00 00 00"); }, 1,
                          "tlv::factory: Bad element tag type."));
    // Fewer than 8 bytes behind the offset.
    EXPECT_TRUE(throwsTlv([] { fromHex("01 00 00 01 0C 00 00 00 01 00 00 0F 04 00 00 00 0D 00 00 00"); }, 4,
                          "tlv::Shared::Shared: Shared: filePosition is past-the-end."));
    // Exactly 8 bytes behind the offset: the empty element standing there.
    Document d = fromHex(
        "01 00 00 01 14 00 00 00 01 00 00 0F 04 00 00 00 14 00 00 00 "
        "02 00 00 07 00 00 00 00");
    EXPECT_EQ(d.children().size(), 2u);
    // LENGTH reaching past the source.
    EXPECT_TRUE(throwsTlv([] { fromHex("01 00 00 01 0C 00 00 00 01 00 00 0F 08 00 00 00 00 00 00 00"); }, 4,
                          "tlv::Shared::Shared: Shared does not fit."));
}

TEST(TlvShared, CyclicOffsetsAreRefused) {
    // The shared element names its own start.
    EXPECT_TRUE(throwsTlv([] { fromHex("01 00 00 01 0C 00 00 00 01 00 00 0F 04 00 00 00 08 00 00 00"); }, 4,
                          "tlv::Source::sharedElement: Shared element refers back into itself."));
    // The shared element names the array around it.
    EXPECT_TRUE(throwsTlv(
        [] { fromHex("01 00 00 01 14 00 00 00 01 00 00 03 0C 00 00 00 01 00 00 0F 04 00 00 00 08 00 00 00"); }, 4,
        "tlv::Source::sharedElement: Shared element refers back into itself."));
}

TEST(TlvShared, ClearedSharedCannotBeSaved) {
    Document d = fromHex(kTwoReferences);
    d.getSubArray(Tag(type::Array, 1))->at(1)->clear();
    EXPECT_TRUE(throwsTlv([&] { d.toBytes(); }, 4, "tlv::Shared::serialize: Shared element refers to nothing."));
}

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// An array at offset `at` holding two references to the next level's array,
// the first carrying it inline; the last level holds a u32.
std::vector<std::uint8_t> sharedLevels(int levels, std::uint32_t at) {
    std::vector<std::uint8_t> out;
    if (levels == 0) {
        put32(out, 0x05000001);
        put32(out, 4);
        put32(out, 42);
        return out;
    }
    const std::uint32_t innerAt = at + 8 + 12;
    const std::vector<std::uint8_t> inner = sharedLevels(levels - 1, innerAt);
    put32(out, 0x03000001);
    put32(out, static_cast<std::uint32_t>(12 + inner.size() + 12));
    put32(out, 0x0F000001);
    put32(out, static_cast<std::uint32_t>(4 + inner.size()));
    put32(out, innerAt);
    out.insert(out.end(), inner.begin(), inner.end());
    put32(out, 0x0F000001);
    put32(out, 4);
    put32(out, innerAt);
    return out;
}

}  // namespace

// Each level refers twice to the next: 2^30 paths lead to the last element.
// A save writes each element once, and the size hint counts it once.
TEST(TlvShared, SizeHintCountsEachSharedElementOnce) {
    const std::vector<std::uint8_t> levels = sharedLevels(30, 8);
    std::vector<std::uint8_t> file;
    put32(file, 0x01000001);
    put32(file, static_cast<std::uint32_t>(levels.size()));
    file.insert(file.end(), levels.begin(), levels.end());
    Document d(Tag(type::Document, 1));
    d.fromBytes(file.data(), file.size());
    EXPECT_LE(d.serializedSizeHint(), file.size());
    EXPECT_GE(d.serializedSizeHint(), file.size());
    auto top = d.getSubArray(Tag(type::Array, 1));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->serializedSizeHint(), levels.size());
    EXPECT_EQ(hex(d.toBytes()), hex(file));
}
