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
