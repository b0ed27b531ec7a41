/*
 * Exercises arrays and documents from the outside: builds them in memory or from hand-written
 * bytes, writes them, reads them back and compares bytes, element access or the failure raised.
 * Refusals are matched by number and full text, function name included, so rewording a message or
 * moving a check to another function breaks a test. The array tests work on byte buffers, while
 * the document tests that touch files each make a temporary folder of their own. Byte strings hold
 * TAG, LENGTH and content, low byte first, so the type is the fourth byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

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

const Tag A1(type::Array, 1);
const Tag U1(type::Unsigned32, 1);

// The source is gone when this returns, and so is a buffer passed as a temporary, so the returned
// array has to stand without them.
std::shared_ptr<Array> readArray(const std::vector<std::uint8_t>& buf) {
    Source source(buf);
    std::uint32_t pos = 0;
    return std::make_shared<Array>(source, pos);
}

using testing_support::readBytes;
using testing_support::writeBytes;

std::wstring w(const std::filesystem::path& p) { return p.wstring(); }

}  // namespace

TEST(TlvArray, TagAndElementTag) {
    EXPECT_TRUE(throwsTlv([] { Array a(Tag(type::Record, 1)); }, 1, "tlv::Array::Array: Illegal tag type."));
    EXPECT_TRUE(throwsTlv([] { readArray(bytes("01 00 00 02 00 00 00 00")); }, 1, "tlv::Array::Array: Wrong tag type."));
    Array a(A1);
    a.push_back(std::make_shared<Unsigned32>(U1, 1));
    EXPECT_EQ(a.elementTag(), U1);
    // The type matches and only the id differs: the whole tag of the first child binds the later
    // ones.
    EXPECT_TRUE(throwsTlv([&] { a.push_back(std::make_shared<Unsigned32>(Tag(type::Unsigned32, 2), 1)); }, 1,
                          "tlv::Array::push_back: Inserting element of wrong type."));
    a.clear();
    EXPECT_EQ(a.elementTag(), Tag());
    // With no children left there is no element tag to match, so another type may start the array
    // anew.
    EXPECT_NO_THROW(a.push_back(std::make_shared<WString>(Tag(type::WString, 7), L"x")));
    EXPECT_TRUE(throwsTlv([] { Array(A1).push_back(std::make_shared<Document>(Tag(type::Document, 1))); }, 1,
                          "tlv::Array::push_back: Documents cannot be subrecords."));
}

TEST(TlvArray, SameObjectTwiceIsRefusedAtAnySize) {
    Array a(A1);
    // Gives each element a second owner, so the array cannot take it for a fresh one and has to
    // compare it with its children.
    std::vector<TripletPtr> kept;
    for (int i = 0; i < 1000; ++i) {
        kept.push_back(std::make_shared<Unsigned32>(U1, 7));  // equal values, distinct objects
        a.push_back(kept.back());
    }
    for (std::size_t i : {std::size_t{0}, std::size_t{10}, std::size_t{999}}) {
        EXPECT_TRUE(throwsTlv([&] { a.push_back(kept[i]); }, 7,
                              "tlv::Array::push_back: Inserting exactly same element several times."));
    }
    EXPECT_EQ(a.size(), 1000u);
    // Appends of elements nobody else holds skip the test; the ones after
    // them are still checked against every child.
    Array mixed(A1);
    for (int i = 0; i < 100; ++i) {
        mixed.push_back(std::make_shared<Unsigned32>(U1, 7));
    }
    // This child was appended without the test; taking a pointer to it gives it a second owner,
    // and appending it again must still be noticed.
    const TripletPtr early = mixed.at(3);
    // Already a child of the first array: two arrays may hold the same element, one array may not
    // hold it twice. It lands at index 100 and the next element at 101.
    mixed.push_back(kept[0]);
    mixed.push_back(std::make_shared<Unsigned32>(U1, 7));
    const TripletPtr late = mixed.at(101);
    for (const TripletPtr& again : {early, kept[0], late}) {
        EXPECT_TRUE(throwsTlv([&] { mixed.push_back(again); }, 7,
                              "tlv::Array::push_back: Inserting exactly same element several times."));
    }
    // 100 fresh elements, kept[0] and one more; the three refused appends added nothing.
    EXPECT_EQ(mixed.size(), 102u);
    Array small(A1);
    small.push_back(kept[0]);
    EXPECT_TRUE(throwsTlv([&] { small.push_back(kept[0]); }, 7,
                          "tlv::Array::push_back: Inserting exactly same element several times."));
    // After clear the same objects may come back.
    a.clear();
    EXPECT_NO_THROW(a.push_back(kept[5]));
}

TEST(TlvArray, ChildLimitAndAt) {
    Array a(A1);
    for (int i = 0; i < 40000; ++i) a.push_back(std::make_shared<Unsigned16>(Tag(type::Unsigned16, 1), 0));
    EXPECT_TRUE(throwsTlv([&] { a.push_back(std::make_shared<Unsigned16>(Tag(type::Unsigned16, 1), 0)); }, 3,
                          "tlv::Array::push_back: Too many elements in Array."));
    // Valid positions are 0 to 39999, so the size itself is the first one refused.
    EXPECT_TRUE(throwsTlv([&] { a.at(40000); }, 4, "tlv::Array::at: Position out of range."));
    EXPECT_NO_THROW(a.at(39999));
    // A 40,001st child in a file.
    auto buf = write(a);
    auto extra = bytes("01 00 00 0B 02 00 00 00 00 00");
    buf.insert(buf.end(), extra.begin(), extra.end());
    // LENGTH has to cover the added child, or it would lie outside the array. 40001 children of 10
    // bytes (8 of header, 2 of value) are 400010, or 0x061A8A, stored as 8A 1A 06; the top byte at
    // index 7 is 0 already.
    buf[4] = static_cast<std::uint8_t>((40001 * 10) & 0xFF);
    buf[5] = static_cast<std::uint8_t>(((40001 * 10) >> 8) & 0xFF);
    buf[6] = static_cast<std::uint8_t>(((40001 * 10) >> 16) & 0xFF);
    EXPECT_TRUE(throwsTlv([&] { readArray(buf); }, 3, "tlv::Array::Array: Too many elements in Array."));
}

TEST(TlvArray, TypedAccess) {
    Array a(A1);
    a.push_back(std::make_shared<Unsigned32>(U1, 42));
    EXPECT_EQ(a.getUnsigned32(0), 42u);
    EXPECT_TRUE(throwsTlv([&] { a.getRecord(0); }, 1, "tlv::Array::getRecord: Not a record."));
    // The failure carries at's name: the getter leaves the range check to it.
    EXPECT_TRUE(throwsTlv([&] { a.getUnsigned32(1); }, 4, "tlv::Array::at: Position out of range."));
    Array r(A1);
    r.push_back(std::make_shared<Record>(Tag(type::Record, 3)));
    EXPECT_TRUE(r.getRecord(0));
    EXPECT_TRUE(throwsTlv([&] { r.getUnsigned32(0); }, 1, "tlv::Array::getUnsigned32: Not unSigned32 value."));
}

TEST(TlvArray, WireFormAndReading) {
    Array empty(A1);
    EXPECT_EQ(hex(write(empty)), "01 00 00 03 00 00 00 00");
    auto back = readArray(write(empty));
    EXPECT_EQ(back->size(), 0u);
    // The element tag is not part of an array's own header; it comes from the children, so an
    // empty array reads back without one.
    EXPECT_EQ(back->elementTag(), Tag());

    Array a(A1);
    a.push_back(std::make_shared<Unsigned16>(Tag(type::Unsigned16, 2), 1));
    a.push_back(std::make_shared<Unsigned16>(Tag(type::Unsigned16, 2), 2));
    const auto buf = write(a);
    // LENGTH 0x14 is 20: two children of 10 bytes each, the array's own 8 header bytes not
    // counted.
    EXPECT_EQ(hex(buf), "01 00 00 03 14 00 00 00 02 00 00 0B 02 00 00 00 01 00 02 00 00 0B 02 00 00 00 02 00");
    EXPECT_EQ(write(*readArray(buf)), buf);
    EXPECT_EQ(write(*a.clone()), buf);

    EXPECT_TRUE(throwsTlv(
        [] { readArray(bytes("01 00 00 03 14 00 00 00 02 00 00 0B 02 00 00 00 01 00 03 00 00 0B 02 00 00 00 02 00")); }, 5,
        "tlv::Array::Array: Array contains elements with different tags."));
    // LENGTH 8 ends right behind the child's header, while the child takes 10 bytes and so runs
    // past the array's end.
    EXPECT_TRUE(throwsTlv([] { readArray(bytes("01 00 00 03 08 00 00 00 02 00 00 0B 02 00 00 00 01 00")); }, 5,
                          "tlv::Array::Array: Corrupt Array in source."));
    // LENGTH is 0x17D78401, or 400,000,001. It is refused for its size (2), ahead of the
    // end-of-source failure (4) that the absent content would give.
    EXPECT_TRUE(throwsTlv([] { readArray(bytes("01 00 00 03 01 84 D7 17")); }, 2,
                          "tlv::Array::Array: Too large data size."));
    // Running out of bytes shows on the read that fails.
    EXPECT_TRUE(throwsTlv([] { readArray(bytes("01 00 00 03 14 00 00 00 02 00 00 0B 02 00 00 00 01 00")); }, 4,
                          "tlv::Source::readBytes: Reading past-the-end."));
}

TEST(TlvDocument, TheTwentyByteExample) {
    testing_support::TempFolder dir;
    const auto path = dir.path() / "example.tlv";
    Document doc(Tag(type::Document, 1));
    doc.setUnsigned32(Tag(type::Unsigned32, 2), 76);
    doc.saveAs(w(path));
    // LENGTH 0C is 12: the child's 8-byte header and its 4-byte value, 76 being 4C. With the
    // document's own header that makes 20 bytes.
    EXPECT_EQ(hex(readBytes(path)), "01 00 00 01 0C 00 00 00 02 00 00 05 04 00 00 00 4C 00 00 00");
    EXPECT_EQ(doc.fileName(), w(path));

    Document back(w(path));
    EXPECT_EQ(back.tag(), Tag(type::Document, 1));
    EXPECT_EQ(back.getUnsigned32(Tag(type::Unsigned32, 2)), 76u);
    EXPECT_EQ(back.fileSize(), 20u);
    EXPECT_EQ(back.toBytes(), readBytes(path));
}

TEST(TlvDocument, TagConstructor) {
    // A record tag passes the check in the Record constructor, which runs first, and is stopped by
    // the document's own; the array tag below already fails in Record.
    EXPECT_TRUE(throwsTlv([] { Document d(Tag(type::Record, 1)); }, 1, "tlv::Document::Document: Wrong tag."));
    EXPECT_TRUE(throwsTlv([] { Document d(Tag(type::Array, 1)); }, 1, "tlv::Record::Record: Wrong tag type."));
}

TEST(TlvDocument, OpenFailures) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "f.tlv";
    EXPECT_TRUE(throwsTlv([&] { Document d(w(dir.path() / "missing.tlv")); }, 6, "tlv::Document::openAs: Failed to open file."));
    // Seven bytes, one short of a header.
    writeBytes(p, bytes("01 00 00 01 00 00 00"));
    EXPECT_TRUE(throwsTlv([&] { Document d(w(p)); }, 5, "tlv::Document::openAs: File is too short."));
    writeBytes(p, bytes("01 00 00 02 00 00 00 00"));
    EXPECT_TRUE(throwsTlv([&] { Document d(w(p)); }, 1, "tlv::Document::openAs: File data corrupted."));
    // LENGTH promises 4 bytes, but the file ends right after the header.
    writeBytes(p, bytes("01 00 00 01 04 00 00 00"));
    EXPECT_TRUE(throwsTlv([&] { Document d(w(p)); }, 4, "tlv::Record::deserialize: Record does not fit into source."));
    EXPECT_TRUE(throwsTlv([&] { Document d(w(dir.path())); }, 6, "tlv::Document::fileSize: Not a file."));

    writeBytes(p, bytes("05 00 00 01 00 00 00 00"));
    Document empty(w(p));
    EXPECT_TRUE(empty.children().empty());
    EXPECT_EQ(empty.tag(), Tag(type::Document, 5));
}

TEST(TlvDocument, ExtraBytesAreIgnoredAndChildrenSortedOnSave) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "f.tlv";
    // LENGTH 20 covers the two children, id 2 ahead of id 1; the three EE bytes lie behind it. The
    // save drops them and puts id 1 first.
    writeBytes(p, bytes("03 00 00 01 14 00 00 00 02 00 00 0B 02 00 00 00 02 00 01 00 00 0B 02 00 00 00 01 00 EE EE EE"));
    Document d(w(p));
    d.saveAs(w(p));
    EXPECT_EQ(hex(readBytes(p)), "03 00 00 01 14 00 00 00 01 00 00 0B 02 00 00 00 01 00 02 00 00 0B 02 00 00 00 02 00");
}

TEST(TlvDocument, ReopenStartsEmpty) {
    testing_support::TempFolder dir;
    const auto a = dir.path() / "a.tlv", b = dir.path() / "b.tlv";
    writeBytes(a, bytes("01 00 00 01 0A 00 00 00 02 00 00 0B 02 00 00 00 02 00"));
    writeBytes(b, bytes("01 00 00 01 0A 00 00 00 03 00 00 0B 02 00 00 00 02 00"));
    Document d(w(a));
    d.openAs(w(b));
    // Only the second file's child is there: opening replaces the content instead of adding to it.
    EXPECT_EQ(d.children().size(), 1u);
    EXPECT_TRUE(d.contains(Tag(type::Unsigned16, 3)));
    EXPECT_EQ(d.fileName(), w(b));
    auto copy = std::dynamic_pointer_cast<Document>(d.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fileName(), w(b));
    copy->clear();
    // Clearing a document also forgets the file name, which the clone had taken over.
    EXPECT_EQ(copy->fileName(), L"");
}

TEST(TlvDocument, FailedSaveLeavesFileIntact) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "keep.tlv";
    const auto original = bytes("01 00 00 01 00 00 00 00");
    writeBytes(p, original);
    ::chmod(p.c_str(), 0640);

    // A document too large for the format fails while serializing.
    Document big(Tag(type::Document, 1));
    std::vector<std::uint8_t> block(15'000'000, 0xAB);
    auto arr = std::make_shared<Array>(A1);
    // Each block takes 15,000,008 bytes with its header. Thirteen make 195,000,104 and fit below
    // MaxTargetSize; the fourteenth passes 200,000,000, so the failure comes late, with the others
    // already serialized.
    for (int i = 0; i < 14; ++i) arr->push_back(std::make_shared<Binary>(Tag(type::Binary, 1), block.data(), 15'000'000));
    big.setArray(arr);
    EXPECT_TRUE(throwsTlv([&] { big.saveAs(w(p)); }, 2, "tlv::Target::writeBytes: Too large data size."));
    EXPECT_EQ(readBytes(p), original);

    // A folder that does not exist.
    EXPECT_TRUE(throwsTlv([&] { Document(Tag(type::Document, 1)).saveAs(w(dir.path() / "no" / "x.tlv")); }, 6,
                          "tlv::Document::saveAs: Failed to open file."));

    // A successful save keeps the file's mode and leaves no temporary file.
    Document small(Tag(type::Document, 2));
    small.saveAs(w(p));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The one entry is keep.tlv itself, so the failed save of the big document must have left
    // nothing behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(TlvDocument, WritingRefusesNestingThatReadingWouldRefuse) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "deep.tlv";
    const auto original = bytes("01 00 00 01 00 00 00 00");
    writeBytes(p, original);

    // depth containers below the document: records, every third one held in
    // an array of its own.
    auto build = [](std::uint32_t depth) {
        auto document = std::make_shared<Document>(Tag(type::Document, 1));
        Record* parent = document.get();
        for (std::uint32_t left = depth; left > 0;) {
            auto child = std::make_shared<Record>(Tag(type::Record, 5));
            // An array with its record uses up two levels. From 64 the steps are a record (63
            // left), an array and record (61), a record (60) and so on down to a last record at 1,
            // which makes exactly 64 containers.
            if (left >= 2 && left % 3 == 0) {
                auto arr = std::make_shared<Array>(A1);
                arr->push_back(child);
                parent->setArray(arr);
                left -= 2;
            } else {
                parent->setSubRecord(child);
                left -= 1;
            }
            // The child is already in the tree, so filling it from here on extends the tree
            // itself.
            parent = child.get();
        }
        return document;
    };
    const auto deepest = build(MaxNestingDepth);
    deepest->saveAs(w(p));
    Document back(w(p));
    EXPECT_EQ(back.toBytes(), deepest->toBytes());

    // The save at the limit replaced the file, so the known content is put back before checking
    // that refused saves leave it alone.
    writeBytes(p, original);
    // At depth 65 the innermost container meets a depth count of 64 and is refused.
    for (std::uint32_t depth : {MaxNestingDepth + 1, MaxNestingDepth + 2}) {
        const auto tooDeep = build(depth);
        EXPECT_TRUE(throwsTlv([&] { tooDeep->saveAs(w(p)); }, 5, "tlv::Target::Nesting: Elements nested too deeply."))
            << depth;
        EXPECT_EQ(readBytes(p), original) << depth;
    }
}

TEST(TlvDocument, UnknownElementsSurviveOpenAndSave) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "u.tlv";
    // Types 06 and 0C have no constant in tlv::type. Two headers with 3 and 5 bytes of content add
    // up to LENGTH 0x18, or 24, and the tags already ascend, so sorting on save moves nothing.
    const auto data = bytes("01 00 00 01 18 00 00 00 01 00 00 06 03 00 00 00 AA BB CC 05 00 00 0C 05 00 00 00 01 02 03 04 05");
    writeBytes(p, data);
    Document d(w(p));
    d.saveAs(w(p));
    EXPECT_EQ(readBytes(p), data);
}

TEST(TlvDocument, OpenReadsNoMoreThanTheLargestDocument) {
    testing_support::TempFolder dir;
    const auto p = dir.path() / "sparse.tlv";
    {
        // The inner block closes the stream, so the 8 bytes are in the file before it is resized.
        std::ofstream out(p, std::ios::binary);
        const auto head = bytes("01 00 00 01 00 00 00 00");
        out.write(reinterpret_cast<const char*>(head.data()), 8);
    }
    // 1 GiB of holes behind an empty document: opened quickly and cheaply.
    std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
    // LENGTH 0 ends the document at byte 8. The file is over five times MaxTargetSize, yet its
    // size alone is no reason to refuse it.
    Document d(w(p));
    EXPECT_TRUE(d.children().empty());
}
