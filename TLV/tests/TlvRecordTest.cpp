/*
 * Checks how tlv::Record stores, writes and reads its children. Most tests fill a record through
 * the typed setters and compare its bytes from write(), or feed hand-made bytes to readRecord(),
 * which parses them in the constructor. Both ways meet in tests that read back what was written.
 * Refusals are compared by error code and full message, so rewording an error or changing which
 * check runs first breaks them. Bytes are little-endian: a tag, a LENGTH that leaves out the eight
 * header bytes, then the content.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "TlvTestUtil.h"

using namespace tlv;
using namespace tlvtest;

namespace {

// The Source ends with this function, so the returned record may not lean on that object. The
// final position is not compared with the buffer's size, so bytes after the record would go
// unnoticed.
std::shared_ptr<Record> readRecord(const std::vector<std::uint8_t>& buf) {
    Source source(buf);
    std::uint32_t pos = 0;
    return std::make_shared<Record>(source, pos);
}

// Written as 01 00 00 02: the id is in the low bytes and the type in the top one.
const Tag R1(type::Record, 1);

}  // namespace

TEST(TlvRecord, TagTypes) {
    EXPECT_TRUE(throwsTlv([] { Record r(Tag(type::Array, 1)); }, 1, "tlv::Record::Record: Wrong tag type."));
    EXPECT_NO_THROW(Record(Tag(type::Document, 1)));
    EXPECT_NO_THROW(Record(Tag(type::Record, 1)));
    // The bytes are a well-formed empty array, so the tag is all there is to refuse; reading words
    // this error differently from the tag constructor above.
    const auto buf = bytes("01 00 00 03 00 00 00 00");
    EXPECT_TRUE(throwsTlv([&] { readRecord(buf); }, 1, "tlv::Record::Record: Wrong tag."));
}

// The type byte is the top byte of the tag, so it outweighs the id: the record with id 9
// (02000009) comes before the number with id 1 (05000001). The LENGTH is 0x20 = 32, that is 8 for
// the empty record and 12 for each number.
TEST(TlvRecord, ChildrenOrderedByWholeTag) {
    Record r(R1);
    r.setUnsigned32(Tag(type::Unsigned32, 3), 3);
    r.setSubRecord(std::make_shared<Record>(Tag(type::Record, 9)));
    r.setUnsigned32(Tag(type::Unsigned32, 1), 1);
    EXPECT_EQ(hex(write(r)),
              "01 00 00 02 20 00 00 00 "
              "09 00 00 02 00 00 00 00 "
              "01 00 00 05 04 00 00 00 01 00 00 00 "
              "03 00 00 05 04 00 00 00 03 00 00 00");
}

TEST(TlvRecord, SettingAnExistingTagReplacesInPlace) {
    Record r(R1);
    const Tag a(type::Unsigned32, 1), b(type::Unsigned32, 2);
    r.setUnsigned32(a, 1);
    r.setUnsigned32(b, 2);
    r.setUnsigned32(a, 10);
    ASSERT_EQ(r.children().size(), 2u);
    EXPECT_EQ(r.children()[0]->tag(), a);
    EXPECT_EQ(r.getUnsigned32(a), 10u);
    // The record holds the element itself, not a copy.
    auto e = std::make_shared<Unsigned32>(b, 5);
    // Changing e after it was set must show through the record's getter; a setter that copied
    // would leave 5 here.
    r.setTriplet(e);
    e->value(6);
    EXPECT_EQ(r.getUnsigned32(b), 6u);
}

// Ids 0 to 3999 fill the record to its limit of 4000, so the next new tag is refused.
TEST(TlvRecord, ChildLimit) {
    Record r(R1);
    for (std::uint32_t i = 0; i < 4000; ++i) r.setUnsigned16(Tag(type::Unsigned16, i), 1);
    EXPECT_TRUE(throwsTlv([&] { r.setUnsigned16(Tag(type::Unsigned16, 4000), 1); }, 3,
                          "tlv::Record::setTriplet: Too many elements in Record."));
    // Tag 17 is already present, yet a full record refuses even a replacement: the count is
    // checked before the tag is looked up. The old value 1 stays.
    EXPECT_TRUE(throwsTlv([&] { r.setUnsigned16(Tag(type::Unsigned16, 17), 2); }, 3,
                          "tlv::Record::setTriplet: Too many elements in Record."));
    EXPECT_EQ(r.getUnsigned16(Tag(type::Unsigned16, 17)), 1);
}

TEST(TlvRecord, SetterRefusals) {
    Record r(R1);
    EXPECT_TRUE(throwsTlv([&] { r.setTriplet(std::make_shared<Document>(Tag(type::Document, 1))); }, 1,
                          "tlv::Record::setTriplet: Documents cannot be subrecords."));
    // A Document passes as a Record pointer, so the type system does not stop it; setSubRecord
    // refuses it with its own message, not the one from setTriplet.
    EXPECT_TRUE(throwsTlv([&] { r.setSubRecord(std::make_shared<Document>(Tag(type::Document, 1))); }, 1,
                          "tlv::Record::setSubRecord: Not a record."));
    // The element's constructor checks the tag, hence its name in the message. 83886080 is
    // 0x05000000, the Unsigned32 type.
    EXPECT_TRUE(throwsTlv([&] { r.setUnsigned32(Tag(type::Signed32, 1), 1); }, 1,
                          "tlv::BasicIntegral<unsigned long,83886080>::BasicIntegral: Wrong tag."));
    EXPECT_TRUE(throwsTlv([&] { r.setWString(Tag(type::WString, 1), std::wstring(5001, L'a')); }, 2,
                          "tlv::WString::WString: Too large wstring."));
    // Each refusal above must come before the record is touched, so nothing half-set remains.
    EXPECT_TRUE(r.children().empty());
}

TEST(TlvRecord, TypedGetters) {
    Record r(R1);
    // Most of these share id 1 and differ in type alone, which works because the whole tag is the
    // key.
    const Tag u16(type::Unsigned16, 1), u32(type::Unsigned32, 1), s32(type::Signed32, 1), d(type::Double, 1),
        w(type::WString, 1), b(type::Binary, 1), arr(type::Array, 1), rec(type::Record, 2);
    const std::uint8_t blob[] = {1, 2};
    r.setUnsigned16(u16, 16);
    r.setUnsigned32(u32, 32);
    r.setSigned32(s32, -32);
    r.setDouble(d, 0.5);
    r.setWString(w, L"txt");
    r.setBinary(b, blob, 2);
    r.setArray(std::make_shared<Array>(arr));
    r.setSubRecord(std::make_shared<Record>(rec));
    EXPECT_EQ(r.getUnsigned16(u16), 16);
    EXPECT_EQ(r.getUnsigned32(u32), 32u);
    EXPECT_EQ(r.getSigned32(s32), -32);
    EXPECT_EQ(r.getDouble(d), 0.5);
    EXPECT_EQ(r.getWString(w), L"txt");
    EXPECT_EQ(r.getBinary(b), std::vector<std::uint8_t>({1, 2}));
    EXPECT_TRUE(r.getSubArray(arr));
    EXPECT_TRUE(std::as_const(r).getSubArray(arr));
    EXPECT_TRUE(r.getSubRecord(rec));

    // Picks the const overloads, whose message for a missing tag differs from that of the
    // non-const getSubArray below.
    const Record& c = r;
    EXPECT_TRUE(throwsTlv([&] { c.getUnsigned32(s32); }, 1, "tlv::Record::getUnsigned32: Not unsigned value."));
    EXPECT_TRUE(throwsTlv([&] { c.getUnsigned16(u32); }, 1, "tlv::Record::getUnsigned16: Not unsigned value."));
    EXPECT_TRUE(throwsTlv([&] { c.getSigned32(u32); }, 1, "tlv::Record::getSigned32: Not Signed32 value."));
    EXPECT_TRUE(throwsTlv([&] { c.getWString(b); }, 1, "tlv::Record::getWString: Not a wstring."));
    EXPECT_TRUE(throwsTlv([&] { c.getBinary(w); }, 1, "tlv::Record::getBinary: Not a binary."));
    EXPECT_TRUE(throwsTlv([&] { c.getSubRecord(arr); }, 1, "tlv::Record::getSubRecord: Not a record."));
    EXPECT_TRUE(throwsTlv([&] { c.getSubArray(rec); }, 1, "tlv::Record::getSubArray: Not an array."));
    EXPECT_TRUE(throwsTlv([&] { c.getUnsigned32(Tag(type::Unsigned32, 99)); }, 4, "tlv::Record::at: Did not find."));
    EXPECT_TRUE(throwsTlv([&] { r.getSubArray(Tag(type::Array, 99)); }, 4, "tlv::Record::at: No element at tag found."));
    // getDouble reports a wrong kind unlike its siblings. The tlv::Error handler stands first
    // because a std::runtime_error handler would also take classes derived from it.
    try {
        c.getDouble(u32);
        ADD_FAILURE();
    } catch (const tlv::Error&) {
        ADD_FAILURE() << "must be a plain runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Record::getDouble(tag) failed.");
    }
    // The lookup runs before the kind check, so a missing tag still gives the tlv::Error with code
    // 4.
    EXPECT_TRUE(throwsTlv([&] { c.getDouble(Tag(type::Double, 99)); }, 4, "tlv::Record::at: Did not find."));
    EXPECT_TRUE(r.contains(w));
    EXPECT_FALSE(r.contains(Tag(type::WString, 2)));
}

// The getters check the exact kind of a final class; a class made from a
// record is still a record, and a value of another width is still refused.
TEST(TlvRecord, GettersTellKindsApartInReadAndDerivedElements) {
    struct Extended : Record {
        using Record::Record;
    };
    Record r(R1);
    const Tag rec(type::Record, 2), u16(type::Unsigned16, 1), u32(type::Unsigned32, 1);
    r.setSubRecord(std::make_shared<Extended>(rec));
    r.setUnsigned16(u16, 7);
    r.setUnsigned32(u32, 9);
    EXPECT_TRUE(r.getSubRecord(rec));
    // The written buffer is a temporary that is gone after this statement, so the record must not
    // point into it.
    const auto read = readRecord(write(r));
    EXPECT_TRUE(read->getSubRecord(rec));
    EXPECT_EQ(read->getUnsigned16(u16), 7);
    EXPECT_EQ(read->getUnsigned32(u32), 9u);
    EXPECT_TRUE(throwsTlv([&] { read->getUnsigned16(u32); }, 1, "tlv::Record::getUnsigned16: Not unsigned value."));
    EXPECT_TRUE(throwsTlv([&] { read->getSigned32(u32); }, 1, "tlv::Record::getSigned32: Not Signed32 value."));
    EXPECT_TRUE(throwsTlv([&] { read->getSubArray(rec); }, 1, "tlv::Record::getSubArray: Not an array."));
    Array records(Tag(type::Array, 3));
    records.push_back(std::make_shared<Extended>(rec));
    EXPECT_TRUE(records.getRecord(0));
    Array narrow(Tag(type::Array, 4));
    narrow.push_back(std::make_shared<Unsigned16>(u16, 1));
    // A narrower number is refused, not widened, in arrays as in records.
    EXPECT_TRUE(throwsTlv([&] { narrow.getUnsigned32(0); }, 1, "tlv::Array::getUnsigned32: Not unSigned32 value."));
}

TEST(TlvRecord, EmptyRecordIsEightBytes) { EXPECT_EQ(hex(write(Record(R1))), "01 00 00 02 00 00 00 00"); }

TEST(TlvRecord, ReadingSortsAndRefusesDuplicates) {
    // Two children of 12 bytes make the LENGTH 0x18 = 24; id 3 comes before id 1, and writing puts
    // them in order.
    const auto unsorted = bytes("01 00 00 02 18 00 00 00 03 00 00 05 04 00 00 00 03 00 00 00 01 00 00 05 04 00 00 00 01 00 00 00");
    auto r = readRecord(unsorted);
    EXPECT_EQ(hex(write(*r)),
              "01 00 00 02 18 00 00 00 01 00 00 05 04 00 00 00 01 00 00 00 03 00 00 05 04 00 00 00 03 00 00 00");
    // Same tag twice with values 1 and 2: a setter would replace the first, but reading refuses.
    const auto dup = bytes("01 00 00 02 18 00 00 00 01 00 00 05 04 00 00 00 01 00 00 00 01 00 00 05 04 00 00 00 02 00 00 00");
    EXPECT_TRUE(throwsTlv([&] { readRecord(dup); }, 7, "tlv::Record::deserialize: Duplicate record elements."));
}

// Out-of-order children are sorted once at the end; the error is still the
// one met first when reading child by child.
TEST(TlvRecord, OutOfOrderChildrenKeepTheFirstError) {
    // Builds a record of numbers whose values equal their ids. The tail is raw bytes counted in
    // the record's LENGTH, so a malformed child lies inside the record.
    auto record = [](const std::vector<std::uint32_t>& ids, const std::string& tail = "") {
        std::vector<std::uint8_t> body;
        for (std::uint32_t id : ids) {
            appendU32(body, type::Unsigned32 | id);
            appendU32(body, 4);
            appendU32(body, id);
        }
        const auto extra = bytes(tail);
        body.insert(body.end(), extra.begin(), extra.end());
        std::vector<std::uint8_t> buf;
        appendU32(buf, R1.value());
        appendU32(buf, static_cast<std::uint32_t>(body.size()));
        buf.insert(buf.end(), body.begin(), body.end());
        return buf;
    };
    std::vector<std::uint32_t> descending;
    // Stops when id reaches 0, before the unsigned counter could wrap. Descending order puts each
    // child after the first out of place.
    for (std::uint32_t id = Record::MaxChildren; id >= 1; --id) descending.push_back(id);
    auto r = readRecord(record(descending));
    ASSERT_EQ(r->children().size(), Record::MaxChildren);
    EXPECT_EQ(r->children().front()->tag(), Tag(type::Unsigned32, 1));
    EXPECT_EQ(r->getUnsigned32(Tag(type::Unsigned32, 4000)), 4000u);

    const std::string duplicate = "Duplicate record elements.";
    struct Case {
        std::vector<std::uint32_t> ids;
        std::string tail;
        int code;
        std::string text;
    };
    // Both lists hold 4001 children. A repeated id 7 must be reported as a duplicate, not as one
    // child too many; the new id 4001 meets the limit.
    std::vector<std::uint32_t> fullThenDuplicate = descending;
    fullThenDuplicate.push_back(7);
    std::vector<std::uint32_t> fullThenNew = descending;
    fullThenNew.push_back(4001);
    // In the first case, 3 then 1 is already out of order, so the second 3 shows up as a duplicate
    // only once the children are sorted. The cut-off tail fails before that, yet code 7 must win.
    const Case cases[] = {
        // A duplicate before an element that is cut off.
        {{3, 1, 3}, "02 00 00 0B 02 00 00 00", 7, "tlv::Record::deserialize: " + duplicate},
        // A duplicate before an element of a bad type.
        {{2, 1, 1}, "00 00 00 01 00 00 00 00", 7, "tlv::Record::deserialize: " + duplicate},
        // No duplicate: the later error stands.
        {{3, 1, 2}, "00 00 00 01 00 00 00 00", 1, "tlv::factory: Bad element tag type."},
        {fullThenDuplicate, "", 7, "tlv::Record::deserialize: " + duplicate},
        {fullThenNew, "", 3, "tlv::Record::setTriplet: Too many elements in Record."},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(throwsTlv([&] { readRecord(record(c.ids, c.tail)); }, c.code, c.text)) << c.ids.size();
    }
}

TEST(TlvRecord, ReadLengthChecks) {
    // The LENGTH is 0x0BEBC201 = 200000001 with no content behind it; the size limit is checked
    // before the fit, so the code is 2 and not 4.
    EXPECT_TRUE(throwsTlv([] { readRecord(bytes("01 00 00 02 01 C2 EB 0B")); }, 2,
                          "tlv::Record::deserialize: Too large record."));
    // The LENGTH claims 11 bytes where 10 follow.
    EXPECT_TRUE(throwsTlv([] { readRecord(bytes("01 00 00 02 0B 00 00 00 01 00 00 0B 02 00 00 00 01 00")); }, 4,
                          "tlv::Record::deserialize: Record does not fit into source."));
    // The child's own LENGTH carries the position past the record's end.
    EXPECT_TRUE(throwsTlv([] { readRecord(bytes("01 00 00 02 08 00 00 00 01 00 00 0B 02 00 00 00 01 00")); }, 4,
                          "tlv::Record::deserialize: File is corrupt."));
    // Reading goes into an empty record; one that already has a child refuses instead of merging.
    Record r(R1);
    r.setUnsigned16(Tag(type::Unsigned16, 1), 1);
    const auto buf = bytes("00 00 00 00");
    Source s(buf);
    std::uint32_t pos = 0;
    EXPECT_TRUE(throwsTlv([&] { r.deserialize(s, pos); }, 7, "tlv::Record::deserialize: Deserializing on top of garbage."));
}

TEST(TlvRecord, CloneIsDeep) {
    Record r(R1);
    auto sub = std::make_shared<Record>(Tag(type::Record, 2));
    sub->setUnsigned32(Tag(type::Unsigned32, 1), 1);
    r.setSubRecord(sub);
    auto copy = std::dynamic_pointer_cast<Record>(r.clone());
    ASSERT_TRUE(copy);
    // The record holds sub itself, so a shallow clone would now see 2.
    sub->setUnsigned32(Tag(type::Unsigned32, 1), 2);
    EXPECT_EQ(copy->getSubRecord(Tag(type::Record, 2))->getUnsigned32(Tag(type::Unsigned32, 1)), 1u);
    copy->clear();
    EXPECT_TRUE(copy->children().empty());
    EXPECT_EQ(copy->tag(), R1);
}

TEST(TlvRecord, DeepNestingIsRefused) {
    // 100 records nested in each other, built from the inside out.
    std::vector<std::uint8_t> inner;
    // Each pass wraps the previous bytes in a new header: 8 bytes with LENGTH 0, then 16 with
    // LENGTH 8, up to 800. The LENGTHs all fit, which leaves the depth as the one reason to
    // refuse.
    for (int i = 0; i < 100; ++i) {
        std::vector<std::uint8_t> outer = bytes("01 00 00 02");
        tlvtest::appendU32(outer, static_cast<std::uint32_t>(inner.size()));
        outer.insert(outer.end(), inner.begin(), inner.end());
        inner.swap(outer);
    }
    EXPECT_TRUE(throwsTlv([&] { readRecord(inner); }, 5, "tlv::Source::Nesting: Elements nested too deeply."));
}
