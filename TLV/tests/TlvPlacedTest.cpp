// Elements read from bytes live in their source's arena: handles keep the
// arena alive, and nothing a caller does with them may keep it alive for
// ever (the leak checker of the test build sees any cycle).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TlvTestUtil.h"

using namespace tlv;
using tlvtest::bytes;
using tlvtest::hex;
using tlvtest::throwsTlv;

namespace {

const Tag Doc(type::Document, 1);
const Tag Sub(type::Record, 1);
const Tag Other(type::Record, 2);
const Tag List(type::Array, 3);
const Tag Number(type::Unsigned32, 4);
const Tag Text(type::WString, 5);
const Tag Blob(type::Binary, 6);

// Document > sub record (number, text, blob, array of two records),
// another record (number); built by hand, saved, read back.
std::vector<std::uint8_t> sampleBytes() {
    Document d(Doc);
    auto sub = std::make_shared<Record>(Sub);
    sub->setUnsigned32(Number, 7);
    sub->setWString(Text, L"G\U0001D11E clef");
    const std::uint8_t blob[] = {1, 2, 3};
    sub->setBinary(Blob, blob, 3);
    auto list = std::make_shared<Array>(List);
    for (std::uint32_t i = 0; i < 2; ++i) {
        auto item = std::make_shared<Record>(Sub);
        item->setUnsigned32(Number, i);
        list->push_back(item);
    }
    sub->setArray(list);
    d.setSubRecord(sub);
    auto other = std::make_shared<Record>(Other);
    other->setUnsigned32(Number, 9);
    d.setSubRecord(other);
    return d.toBytes();
}

std::unique_ptr<Document> open(const std::vector<std::uint8_t>& b) {
    auto d = std::make_unique<Document>(Doc);
    d->fromBytes(b.data(), b.size());
    return d;
}

}  // namespace

TEST(TlvPlaced, HeldElementOutlivesItsDocumentAndReleasesItAfterwards) {
    const auto b = sampleBytes();
    auto d = open(b);
    RecordConstPtr sub = d->getSubRecord(Sub);
    TripletPtr text = sub->at(Text);
    d.reset();
    EXPECT_EQ(sub->getUnsigned32(Number), 7u);
    EXPECT_EQ(sub->getWString(Text), L"G\U0001D11E clef");
    EXPECT_EQ(sub->getBinary(Blob), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(sub->getSubArray(List)->getRecord(1)->getUnsigned32(Number), 1u);
    const std::weak_ptr<const Record> watch = sub;
    sub.reset();
    EXPECT_FALSE(watch.expired());  // the text still holds the arena
    EXPECT_EQ(std::dynamic_pointer_cast<WString>(text)->value(), L"G\U0001D11E clef");
    text.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(TlvPlaced, ChildrenViewYieldsHandles) {
    auto d = open(sampleBytes());
    auto sub = d->getSubRecord(Sub);
    const auto children = sub->children();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_FALSE(children.empty());
    // In tag order: the array's type byte is the lowest.
    EXPECT_EQ(children.front()->tag(), List);
    EXPECT_EQ(children.back()->tag(), Blob);
    EXPECT_EQ(children[2]->tag(), Text);
    std::vector<Tag> seen;
    for (const auto& child : children) {
        seen.push_back(child->tag());
    }
    EXPECT_EQ(seen, (std::vector<Tag>{List, Number, Text, Blob}));
    EXPECT_TRUE(std::dynamic_pointer_cast<Array>(children[0]));
}

TEST(TlvPlaced, ElementsMovedWithinTheirDocumentDoNotKeepItAlive) {
    auto d = open(sampleBytes());
    auto sub = std::const_pointer_cast<Record>(d->getSubRecord(Sub));
    auto other = std::const_pointer_cast<Record>(d->getSubRecord(Other));
    // A placed element put into another placed record of its own document,
    // into its array and into the document itself.
    other->setTriplet(sub->at(Text));
    other->setSubRecord(std::const_pointer_cast<Record>(sub->getSubArray(List)->getRecord(0)));
    auto list = sub->getSubArray(List);
    auto first = std::const_pointer_cast<Record>(list->getRecord(0));
    EXPECT_TRUE(throwsTlv([&] { list->push_back(first); }, 7,
                          "tlv::Array::push_back: Inserting exactly same element several times."));
    auto copy = std::dynamic_pointer_cast<Record>(first->clone());
    list->push_back(copy);
    d->setTriplet(sub->at(Text));
    EXPECT_EQ(list->size(), 3u);
    EXPECT_EQ(other->getWString(Text), L"G\U0001D11E clef");
    EXPECT_EQ(other->getSubRecord(Sub)->getUnsigned32(Number), 0u);

    const std::weak_ptr<Record> watch = sub;
    Document again(Doc);
    const auto saved = d->toBytes();
    again.fromBytes(saved.data(), saved.size());
    EXPECT_EQ(hex(again.toBytes()), hex(saved));
    d.reset();
    sub.reset();
    other.reset();
    list.reset();
    first.reset();
    EXPECT_TRUE(watch.expired());
    // The copy the array held is the caller's own again.
    EXPECT_EQ(copy.use_count(), 1);
    EXPECT_EQ(copy->getUnsigned32(Number), 0u);
}

TEST(TlvPlaced, CallerElementsMixWithPlacedOnes) {
    const auto b = sampleBytes();
    auto d = open(b);
    auto sub = std::const_pointer_cast<Record>(d->getSubRecord(Sub));
    sub->setUnsigned32(Number, 70);  // replaces a placed child
    sub->setUnsigned32(Number, 71);  // replaces the caller's child
    sub->setSigned32(Tag(type::Signed32, 1), -1);
    auto item = std::make_shared<Record>(Sub);
    item->setUnsigned32(Number, 2);
    sub->getSubArray(List)->push_back(item);
    EXPECT_EQ(sub->getUnsigned32(Number), 71u);
    EXPECT_EQ(sub->children()[1]->tag(), Tag(type::Signed32, 1));

    // The same tree built by hand writes the same bytes.
    auto expected = open(b);
    auto byHand = std::dynamic_pointer_cast<Record>(expected->getSubRecord(Sub)->clone());
    byHand->setUnsigned32(Number, 71);
    byHand->setSigned32(Tag(type::Signed32, 1), -1);
    byHand->getSubArray(List)->push_back(item->clone());
    expected->setSubRecord(byHand);
    EXPECT_EQ(hex(d->toBytes()), hex(expected->toBytes()));

    // Emptied, a placed record takes children again.
    sub->clear();
    EXPECT_TRUE(sub->children().empty());
    sub->setUnsigned32(Number, 1);
    EXPECT_EQ(sub->getUnsigned32(Number), 1u);
}

TEST(TlvPlaced, TextKeepsItsBytesUntilChanged) {
    auto d = open(sampleBytes());
    auto sub = std::const_pointer_cast<Record>(d->getSubRecord(Sub));
    auto text = std::dynamic_pointer_cast<WString>(sub->at(Text));
    // Written back from the bytes read, before and after its value is made.
    EXPECT_EQ(hex(tlvtest::write(*text)), hex(tlvtest::write(WString(Text, L"G\U0001D11E clef"))));
    EXPECT_EQ(text->size(), 16u);
    EXPECT_EQ(text->value(), L"G\U0001D11E clef");
    auto clone = std::dynamic_pointer_cast<WString>(text->clone());
    text->clear();
    EXPECT_EQ(text->value(), L"");
    EXPECT_EQ(hex(tlvtest::write(*text)), "05 00 00 07 00 00 00 00");
    EXPECT_EQ(clone->value(), L"G\U0001D11E clef");
}

TEST(TlvPlaced, SharedCloneKeepsTheReferredElement) {
    // Document > array > two shared references to one u32 (see TlvSharedTest).
    const auto b = bytes(
        "01 00 00 01 2C 00 00 00 01 00 00 03 24 00 00 00 01 00 00 0F 10 00 00 00 1C 00 00 00 "
        "01 00 00 05 04 00 00 00 2A 00 00 00 01 00 00 0F 04 00 00 00 1C 00 00 00");
    auto d = open(b);
    TripletPtr clone = d->getSubArray(Tag(type::Array, 1))->at(0)->clone();
    d.reset();
    Array holder(Tag(type::Array, 1));
    holder.push_back(clone);
    EXPECT_EQ(hex(tlvtest::write(holder)),
              "01 00 00 03 18 00 00 00 01 00 00 0F 10 00 00 00 14 00 00 00 01 00 00 05 04 00 00 00 2A 00 00 00");
}
