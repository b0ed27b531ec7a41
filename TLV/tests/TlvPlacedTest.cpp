// Elements read from bytes live in their source's arena: handles keep the
// arena alive, and nothing a caller does with them may keep it alive for
// ever (the leak checker of the test build sees any cycle).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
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

// Random trees of records and arrays with values of every kind; containers
// hold up to 20 children, past the four a built one keeps inside its store.
class RandomTree {
public:
    explicit RandomTree(unsigned seed) : m_random(seed) {}

    std::vector<std::uint8_t> documentBytes() {
        Document d(Doc);
        for (const auto& child : children(3)) {
            d.setTriplet(child);
        }
        return d.toBytes();
    }

private:
    static constexpr std::uint32_t Kinds[] = {type::Record,  type::Array,  type::Signed32,
                                              type::Unsigned32, type::WString, type::Binary,
                                              type::Double,  type::Unsigned16};

    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(m_random); }

    // A record's children: distinct ids, kinds at random (no containers at
    // depth 0).
    std::vector<TripletPtr> children(int depth) {
        std::vector<std::uint32_t> ids(60);
        std::iota(ids.begin(), ids.end(), 1);
        std::shuffle(ids.begin(), ids.end(), m_random);
        std::vector<TripletPtr> out;
        const std::uint32_t n = below(21);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t kind = Kinds[depth > 0 ? below(8) : 2 + below(6)];
            out.push_back(element(Tag(kind, ids[i]), depth));
        }
        return out;
    }

    TripletPtr element(Tag tag, int depth) {
        const std::uint32_t v = static_cast<std::uint32_t>(m_random());
        switch (tag.type()) {
            case type::Record: {
                auto r = std::make_shared<Record>(tag);
                for (const auto& child : children(depth - 1)) {
                    r->setTriplet(child);
                }
                return r;
            }
            case type::Array: {
                auto a = std::make_shared<Array>(tag);
                const Tag itemTag(Kinds[depth > 1 ? below(8) : 2 + below(6)], 1 + below(5));
                for (std::uint32_t i = below(21); i > 0; --i) {
                    a->push_back(element(itemTag, depth - 1));
                }
                return a;
            }
            case type::Signed32:
                return std::make_shared<Signed32>(tag, static_cast<std::int32_t>(v));
            case type::Unsigned32:
                return std::make_shared<Unsigned32>(tag, v);
            case type::Unsigned16:
                return std::make_shared<Unsigned16>(tag, static_cast<std::uint16_t>(v));
            case type::Double:
                return std::make_shared<Double>(tag, v * 0.125);
            case type::WString:
                return std::make_shared<WString>(tag, std::wstring(v % 9, static_cast<wchar_t>(L'a' + v % 26)));
            default: {
                const std::vector<std::uint8_t> blob(v % 13, static_cast<std::uint8_t>(v));
                return std::make_shared<Binary>(tag, blob.data(), static_cast<std::uint32_t>(blob.size()));
            }
        }
    }

    std::mt19937 m_random;
};

// Gives every container below the record its children again, the same
// elements in the same order, so that it holds them in a heap store: read
// ones by their address and, every third, a copy by its handle.
void rehold(Record& record, int& turn);
void rehold(Array& array, int& turn);

TripletPtr reheld(const TripletPtr& child, int& turn) {
    if (auto r = std::dynamic_pointer_cast<Record>(child)) {
        rehold(*r, turn);
    } else if (auto a = std::dynamic_pointer_cast<Array>(child)) {
        rehold(*a, turn);
    }
    return ++turn % 3 == 0 ? child->clone() : child;
}

void rehold(Record& record, int& turn) {
    const std::vector<TripletPtr> held(record.children().begin(), record.children().end());
    record.clear();
    for (const auto& child : held) {
        record.setTriplet(reheld(child, turn));
    }
}

void rehold(Array& array, int& turn) {
    const std::vector<TripletPtr> held(array.children().begin(), array.children().end());
    array.clear();
    for (const auto& child : held) {
        array.push_back(reheld(child, turn));
    }
}

}  // namespace

// Read containers, built ones and read ones changed since (read children
// and the caller's mixed) each hold their children their own way: a save of
// each writes the bytes the tree was read from.
TEST(TlvPlaced, ReadBuiltAndMixedTreesWriteTheSameBytes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const auto b = RandomTree(seed).documentBytes();
        auto d = open(b);
        EXPECT_EQ(hex(d->toBytes()), hex(b));
        EXPECT_EQ(hex(std::dynamic_pointer_cast<Document>(d->clone())->toBytes()), hex(b));
        int turn = 0;
        for (const auto& child : d->children()) {
            reheld(child, turn);
        }
        EXPECT_EQ(hex(d->toBytes()), hex(b));
    }
}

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
