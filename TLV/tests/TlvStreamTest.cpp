/*
 * Checks that a document saved piece by piece gives the same bytes as one serialized in memory.
 * The save tests build a document, write it into a temporary folder, then compare the file with
 * toBytes and list the folder to find leftovers. Two further tests drive Target directly with an
 * in-memory sink. There positions count from a base, and bytes below the target's moving base have
 * already gone to the sink, so a later change to them has to go through the sink's patch.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TlvTestUtil.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"
#include "testsupport/TestSupport.h"

using namespace tlv;
using tlvtest::bytes;
using tlvtest::hex;
using tlvtest::throwsTlv;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line-end bytes as they are. A file that can't be opened reads as an empty
// vector, so a missing file shows up as a mismatch.
std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records with small values and, where asked, a binary value past the size
// that goes to the sink directly; enough of them to flush the buffer several
// times, so that LENGTHs are patched after their bytes were handed on.
ArrayPtr devices(int count, std::uint32_t binarySize) {
    auto array = std::make_shared<Array>(Tag(type::Array, 3));
    for (int i = 0; i < count; ++i) {
        auto r = std::make_shared<Record>(Tag(type::Record, 4));
        auto values = std::make_shared<Array>(Tag(type::Array, 10));
        // Each element takes 8 bytes of header and 4 of value, so one record's array alone holds
        // 360,000 bytes. Values are k * 7 + i, so for i from 0 to 6 no number occurs in two
        // records, and a block written in the wrong place changes the result.
        for (std::uint32_t k = 0; k < 30'000; ++k) {
            values->push_back(
                std::make_shared<Unsigned32>(Tag(type::Unsigned32, 11), k * 7 + static_cast<std::uint32_t>(i)));
        }
        r->setArray(values);
        r->setUnsigned32(Tag(type::Unsigned32, 12), static_cast<std::uint32_t>(i));
        r->setWString(Tag(type::WString, 5), L"drive " + std::to_wstring(i));
        // Zero leaves the element out altogether; it does not add an empty binary.
        if (binarySize != 0) {
            r->setBinary(Tag(type::Binary, 6), std::vector<std::uint8_t>(binarySize, static_cast<std::uint8_t>(i)));
        }
        array->push_back(r);
    }
    return array;
}

// A set makes the comparison independent of the order in which the directory is listed. A
// temporary file left by a save would appear as a second name.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Takes what it is handed and counts the patches below what it holds.
class Collecting : public Sink {
public:
    void write(const std::uint8_t* p, std::size_t n) override { bytes.insert(bytes.end(), p, p + n); }
    // The position counts from the start of the whole output, so base is taken off to index the
    // vector. All four bytes must have been written before.
    void patch(std::uint32_t at, std::uint32_t value) override {
        Target::storeU32(bytes.data() + (at - base), value);
        ++patches;
    }
    // Has to equal the base given to the Target, or patches land at the wrong index. A test that
    // patches nothing can leave it 0.
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;
    int patches = 0;
};

}  // namespace

// A save writes the file while serializing; its bytes are those of toBytes,
// with LENGTHs patched after their bytes left and large values written past
// the buffer.
TEST(TlvStream, SavedFilesAreTheBytesOfTheDocument) {
    testing_support::TempFolder dir;
    struct Case {
        const char* name;
        int records;
        std::uint32_t binarySize;
    };
    // The folder and file name stay the same for all cases, so from the second case on the save
    // replaces an existing file.
    for (const Case& c : {Case{"empty array", 0, 0}, Case{"one record", 1, 0}, Case{"small records", 5, 0},
                          Case{"records with large values", 4, 300 * 1024}}) {
        SCOPED_TRACE(c.name);
        Document d(Tag(type::Document, 1));
        d.setUnsigned32(Tag(type::Unsigned32, 2), 88);
        d.setArray(devices(c.records, c.binarySize));
        // Elements behind the array show that positions are still right once the array's bytes
        // have left the buffer.
        d.setWString(Tag(type::WString, 7), L"after the array");
        auto tail = std::make_shared<Record>(Tag(type::Record, 8));
        tail->setBinary(Tag(type::Binary, 9), std::vector<std::uint8_t>(100 * 1024, 0x77));
        d.setSubRecord(tail);
        const fs::path file = dir.path() / "doc.bin";
        d.saveAs(platform::fromPath(file));
        EXPECT_TRUE(slurp(file) == d.toBytes());
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"doc.bin"});
    }
}

// Offsets of shared elements count from the start of the file.
TEST(TlvStream, SharedReferencesNameTheirOffsetInTheWholeFile) {
    testing_support::TempFolder dir;
    const char* const twoReferences =
        "01 00 00 01 2C 00 00 00 "
        "01 00 00 03 24 00 00 00 "
        "01 00 00 0F 10 00 00 00 1C 00 00 00 "
        "01 00 00 05 04 00 00 00 2A 00 00 00 "
        "01 00 00 0F 04 00 00 00 1C 00 00 00";
    // The offset 0x1C is 28: 8 bytes of document header, 8 of array header, 8 of shared header and
    // the 4 of the offset itself. An offset counted from the current buffer would differ once
    // bytes had been handed on.
    Document d(Tag(type::Document, 1));
    const auto b = bytes(twoReferences);
    d.fromBytes(b.data(), b.size());
    d.saveAs(platform::fromPath(dir.path() / "shared.bin"));
    EXPECT_EQ(hex(slurp(dir.path() / "shared.bin")), hex(b));
}

// A write that fails anywhere (a full disk) fails the save as a failed
// write of the whole content did, and keeps the old file.
TEST(TlvStream, AFailedWriteFailsTheSaveAndKeepsTheFile) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "doc.bin";
    Document d(Tag(type::Document, 1));
    d.setArray(devices(3, 300 * 1024));
    // Round n makes the nth write call fail. The loop ends at the first n beyond the number of
    // writes a save makes, since the fault then does not fire and the save goes through.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "write call " << n << " fails");
        // The old content is put back each round. The unnamed stream closes at the end of the
        // statement, before the save begins.
        std::ofstream(file, std::ios::binary) << "old";
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Write, n, ENOSPC);
        bool failed = false;
        {
            platform::ScopedFileSystem scope(failing);
            // The result is negated: failed is true when the expected error did not come. It must
            // therefore be the opposite of fired.
            failed = !throwsTlv([&] { d.saveAs(platform::fromPath(file)); }, code::FileSystem,
                                "tlv::Document::saveAs: Failed to close file.");
        }
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"doc.bin"});
        EXPECT_EQ(failed, !failing.fired());
        if (!failing.fired()) {
            EXPECT_TRUE(slurp(file) == d.toBytes());
            // Ending at n = 4 or later means at least three separate writes were made to fail, so
            // the content really went out in pieces.
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(slurp(file), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
}

// Past the size limit the save fails as serializing into memory does, even
// where the file could not be made, and leaves no temporary behind.
TEST(TlvStream, ADocumentPastTheLimitFailsBeforeTheFileIsLookedAt) {
    testing_support::TempFolder dir;
    Document big(Tag(type::Document, 1));
    const std::vector<std::uint8_t> block(15'000'000, 0xAB);
    auto arr = std::make_shared<Array>(Tag(type::Array, 1));
    // 14 values of 15,000,000 bytes make 210,000,000, past the limit of 200,000,000, while each
    // one is still within the limit for a single binary.
    for (int i = 0; i < 14; ++i)
        arr->push_back(std::make_shared<Binary>(Tag(type::Binary, 1), block.data(), 15'000'000));
    big.setArray(arr);
    // The second path lies in a folder that does not exist. It must give the same size error, not
    // one from the file system.
    for (const fs::path& file : {dir.path() / "big.bin", dir.path() / "no" / "big.bin"}) {
        EXPECT_TRUE(throwsTlv([&] { big.saveAs(platform::fromPath(file)); }, 2,
                              "tlv::Target::writeBytes: Too large data size."));
        EXPECT_TRUE(names(dir.path()).empty());
    }
}

TEST(TlvStream, TargetHandsItsBytesOnAndPatchesWhatWasHandedOn) {
    const std::uint32_t base = 1000;
    Collecting sink;
    sink.base = base;
    // These three bytes must be gone once the target is made: with a sink the buffer is only a
    // staging area.
    std::vector<std::uint8_t> buffer{1, 2, 3};
    std::vector<std::uint8_t> expected;
    {
        Target target(buffer, sink, base);
        EXPECT_TRUE(buffer.empty());
        std::uint32_t position = base;
        target.writeU32(position, 0xAABBCCDD);
        const std::vector<std::uint8_t> large(70'000, 0x11);
        // A block this large goes straight to the sink, together with the 4 bytes before it, so
        // the base moves up by 70,004.
        target.writeBytes(position, large.data(), 70'000);
        EXPECT_EQ(target.base(), base + 70'004);
        target.writeU16(position, 0x0102);
        target.patchU32(base, 0x04030201);           // handed on: a patch of the sink
        // Only two bytes have been written here, so the size stays at base + 70,006 and just the
        // low half of the value, 0D 0C, reaches the sink.
        target.patchU32(base + 70'004, 0x0A0B0C0D);  // still buffered
        EXPECT_EQ(target.size(), base + 70'006);
        EXPECT_EQ(sink.patches, 1);
        EXPECT_TRUE(throwsTlv(
            [&] {
                // Position base + 10 lies below the target's current base, where no buffer is left
                // to write into.
                std::uint32_t at = base + 10;
                target.room(at, 4);
            },
            7, "tlv::Target::writeBytes: Writing over bytes handed on."));
        target.flush();
        expected = {1, 2, 3, 4};
        expected.insert(expected.end(), large.begin(), large.end());
        expected.insert(expected.end(), {0x0D, 0x0C});
    }
    EXPECT_TRUE(sink.bytes == expected);
    EXPECT_TRUE(buffer.empty());
}

TEST(TlvStream, TheSizeLimitCountsTheBytesHandedOn) {
    Collecting sink;
    std::vector<std::uint8_t> buffer;
    // The target starts 70,000 bytes short of the limit without holding any data, so the limit is
    // reached cheaply.
    Target target(buffer, sink, MaxTargetSize - 70'000);
    std::uint32_t position = MaxTargetSize - 70'000;
    const std::vector<std::uint8_t> large(70'001, 0xEE);
    EXPECT_TRUE(throwsTlv([&] { target.writeBytes(position, large.data(), 70'001); }, 2,
                          "tlv::Target::writeBytes: Too large data size."));
    EXPECT_TRUE(throwsTlv(
        [&] {
            // 69,997 bytes leave room for 3 more, one too few for the u32. The refused write must
            // not move the position.
            target.writeBytes(position, large.data(), 69'997);
            target.writeU32(position, 1);
        },
        2, "tlv::Target::writeBytes: Too large data size."));
    EXPECT_EQ(position, MaxTargetSize - 3);
}
