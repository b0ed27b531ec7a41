/*
 * Builds small 32-bit DLL images in memory, hands them to the library reader and checks what it
 * resolves, reads or refuses. sample() supplies the common image, and Built keeps the addresses
 * the builder gave out, so that tests can compare them with the symbols found. Malformed input has
 * to show in one of two ways: loading yields null, or a later read throws PeRangeError. Further
 * tests go through real files, among them a linked DLL from the test data and a pipe put in a
 * library's place at the moment of opening.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/FileSystem.h"
#include "platform/PeDataLibrary.h"
#include "platform/tests/PeDllBuilder.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::PeDataLibrary;
using platform::PeRangeError;

namespace {

// The addresses include the image base, which is the form the reader's u16, u32 and text take them
// in.
struct Built {
    pe_builder::Bytes bytes;
    std::uint32_t count = 0;
    std::uint32_t table = 0;
    std::uint32_t last = 0;  // a text that ends exactly at the section's end
};

// A count, a table of {pointer, int, double} and an unterminated last text.
Built sample(pe_builder::DllBuilder& b) {
    Built out;
    // The literal is split because a hex escape swallows the hex digits after it, and the letter e
    // would become part of the DF escape.
    const std::uint32_t hello = b.text("Gr\xF6\xDF" "e \x80");
    const std::uint32_t empty = b.text("");
    out.count = b.word(2);
    // A record takes 16 bytes: pointer at 0, int at 4, double at 8. The second record's fields
    // therefore lie at table + 16, + 20 and + 24.
    out.table = b.add(pe_builder::Record().ptr(hello).i32(-7).f64(0.25).ptr(empty).i32(42).f64(1e300));
    b.exportSymbol("wNoOfThings", out.count);
    b.exportSymbol("sThings", out.table);
    b.forward("sForwarded", "OTHER.sThings");
    b.exportRva("sNowhere", 0);
    // Must stay the last thing added, since the text has to end where the section does. Alignment
    // 1 avoids padding: the text starts at offset 48 and the section is 50 bytes long.
    out.last = b.add(pe_builder::Bytes{'a', 'b'}, 1);
    out.bytes = b.build();
    return out;
}

}  // namespace

TEST(PeDataLibrary, ResolvesExportsAndReadsTablesOfABuiltLibrary) {
    pe_builder::DllBuilder b(0x00400000);
    const Built s = sample(b);
    const auto lib = PeDataLibrary::fromBytes(s.bytes);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->imageBase(), 0x00400000u);
    ASSERT_EQ(lib->symbol("wNoOfThings"), s.count);
    ASSERT_EQ(lib->symbol("sThings"), s.table);
    EXPECT_EQ(lib->u16(s.count), 2);
    EXPECT_EQ(lib->text(lib->u32(s.table)), "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC");  // Windows-1252 to UTF-8
    EXPECT_EQ(lib->i32(s.table + 4), -7);
    EXPECT_EQ(lib->f64(s.table + 8), 0.25);
    EXPECT_EQ(lib->text(lib->u32(s.table + 16)), "");
    EXPECT_EQ(lib->i32(s.table + 20), 42);
    EXPECT_EQ(lib->f64(s.table + 24), 1e300);
    // Forwarded exports, exports without address and unknown names are missing;
    // names compare exactly.
    EXPECT_FALSE(lib->symbol("sForwarded"));
    EXPECT_FALSE(lib->symbol("sNowhere"));
    EXPECT_FALSE(lib->symbol("sthings"));
    EXPECT_FALSE(lib->symbol(""));
}

TEST(PeDataLibrary, ReadsOnlyInsideSections) {
    pe_builder::DllBuilder b;
    const Built s = sample(b);
    const auto lib = PeDataLibrary::fromBytes(s.bytes);
    ASSERT_TRUE(lib);
    // The file pads the section's 50 bytes with zeros up to 0x200, so reads just past this end
    // would still find bytes in the file. The bound tested is the memory size in the section
    // header.
    const std::uint64_t end = b.dataEnd();
    EXPECT_THROW(lib->u32(0), PeRangeError);                  // a null pointer
    EXPECT_THROW(lib->u32(b.imageBase()), PeRangeError);      // the headers are no section
    EXPECT_THROW(lib->u32(end - 2), PeRangeError);            // straddles the section's end
    EXPECT_THROW(lib->f64(end - 4), PeRangeError);
    EXPECT_THROW(lib->u16(0xFFFFFFFFull + 1), PeRangeError);  // beyond 32 bits
    // Adding the two bytes of the read to this address wraps round to 1, so a bounds check by
    // plain addition would let it through.
    EXPECT_THROW(lib->u16(~std::uint64_t{0}), PeRangeError);
    EXPECT_NO_THROW(lib->u16(end - 2));
    // A text must end before its section does.
    EXPECT_THROW(lib->text(s.last), PeRangeError);
    // EXPECT_THROW does not hand out the exception, so the read is repeated to look at its
    // message.
    try {
        lib->text(s.last);
    } catch (const PeRangeError& e) {
        EXPECT_NE(std::string(e.what()).find("runs past the end of its section"), std::string::npos);
    }
}

TEST(PeDataLibrary, MemoryBeyondTheRawDataReadsAsZero) {
    pe_builder::DllBuilder b;
    const std::uint32_t unterminated = b.add(pe_builder::Bytes{'o', 'k'}, 1);
    // Two data bytes and a tail of 64 give a memory size of 66. The text has no terminator of its
    // own and ends at the first zero after it.
    b.zeroTail(64);
    const auto lib = PeDataLibrary::fromBytes(b.build());
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->text(unterminated), "ok");
    EXPECT_EQ(lib->u32(b.dataEnd() - 4), 0u);
    // The last byte is a zero and so a complete empty text. Four bytes from dataEnd() - 3 would
    // need one byte too many.
    EXPECT_EQ(lib->text(b.dataEnd() - 1), "");
    EXPECT_THROW(lib->u32(b.dataEnd() - 3), PeRangeError);
}

TEST(PeDataLibrary, RefusesWhatIsNoThirtyTwoBitDll) {
    using pe_builder::Bytes;
    using pe_builder::DllBuilder;
    // The export directory lies in the file after the headers and one block of data.
    constexpr std::size_t exports = 0x600;
    // A case spoils the image at one of two moments: header changes the builder before build(),
    // bytes patches the finished file. A null pointer skips that step.
    struct Case {
        const char* what;
        void (*header)(DllBuilder&);
        void (*bytes)(Bytes&);
    };
    // Some values are picked for their arithmetic. 0x40000000 name pointers of four bytes make
    // 2^32, which is 0 in 32 bits. The 16 MiB tail passes the limit through the two data bytes in
    // front of it. A file cut to 0x500 ends inside the data section, which runs from 0x400 to
    // 0x600. With a function count of 0, even ordinal 0 has no function.
    const Case cases[] = {
        {"no MZ", nullptr, [](Bytes& x) { x[1] = 'X'; }},
        {"no PE signature", nullptr, [](Bytes& x) { x[0x81] = 'X'; }},
        {"header beyond the file", nullptr, [](Bytes& x) { pe_builder::put32(x, 0x3C, 0xFFFFFFF0); }},
        {"64-bit machine", [](DllBuilder& b) { b.machine = 0x8664; }, nullptr},
        {"64-bit optional header", [](DllBuilder& b) { b.magic = 0x20b; }, nullptr},
        {"an executable", [](DllBuilder& b) { b.characteristics = 0x0102; }, nullptr},
        {"section beyond the file", nullptr, [](Bytes& x) { x.resize(0x500); }},
        {"section of more than 16 MiB", [](DllBuilder& b) { b.zeroTail(16u << 20); }, nullptr},
        {"export names beyond the section", nullptr, [](Bytes& x) { pe_builder::put32(x, exports + 24, 0x40000000); }},
        {"ordinal beyond the functions", nullptr, [](Bytes& x) { pe_builder::put32(x, exports + 20, 0); }},
    };
    auto build = [](const Case* c) {
        DllBuilder b;
        b.exportSymbol("wNoOfThings", b.word(1));
        if (c && c->header) c->header(b);
        Bytes x = b.build();
        if (c && c->bytes) c->bytes(x);
        return x;
    };
    // The unspoiled image must load, or the refusals below would prove nothing about the spoiled
    // field.
    ASSERT_TRUE(PeDataLibrary::fromBytes(build(nullptr)));
    for (const Case& c : cases) {
        EXPECT_FALSE(PeDataLibrary::fromBytes(build(&c))) << c.what;
    }
    EXPECT_FALSE(PeDataLibrary::fromBytes({}));

    // A library that exports nothing is still a library.
    DllBuilder empty;
    empty.word(0);
    Bytes none = empty.build();
    // Offsets 28, 32 and 36 hold the addresses of the function, name and ordinal tables. Both
    // counts are already 0 because nothing was exported, so null table addresses must not make the
    // library malformed.
    pe_builder::put32(none, exports + 28, 0);
    pe_builder::put32(none, exports + 32, 0);
    pe_builder::put32(none, exports + 36, 0);
    const auto lib = PeDataLibrary::fromBytes(none);
    ASSERT_TRUE(lib);
    EXPECT_FALSE(lib->symbol("wNoOfThings"));
}

TEST(PeDataLibrary, DamagedLibrariesStayInBounds) {
    pe_builder::DllBuilder b;
    const Built s = sample(b);
    // A fixed seed repeats the same damage in each run, so a failing round can be reproduced.
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        pe_builder::Bytes x = s.bytes;
        for (int i = 0; i < 4; ++i) {
            x[rng() % x.size()] = static_cast<std::uint8_t>(rng());
        }
        // About one round in four also cuts the file, to a length from 0 up to one byte less than
        // before.
        if (rng() % 4 == 0) {
            x.resize(rng() % x.size());
        }
        const auto lib = PeDataLibrary::fromBytes(x);
        // Refusing a damaged image is a valid outcome; the reads below are for images that were
        // accepted in spite of the damage.
        if (!lib) {
            continue;
        }
        // Every read either succeeds or fails with the range error.
        for (const char* name : {"wNoOfThings", "sThings"}) {
            if (const auto at = lib->symbol(name)) {
                // The first read that throws skips the remaining ones for this name. An exception
                // of another type is not caught here and fails the test.
                try {
                    lib->u16(*at);
                    lib->text(lib->u32(*at));
                    lib->f64(*at + 8);
                } catch (const PeRangeError&) {
                }
            }
        }
    }
}

TEST(PeDataLibrary, ReadsTheLinkedDriveTables) {
    const auto lib = PeDataLibrary::load(fs::path(KV_TEST_DATA_DIR) / "linked" / "drive-tables.dll");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->imageBase(), 0x10000000u);
    const auto count = lib->symbol("wNoOfFacParam");
    const auto params = lib->symbol("sFacParam");
    ASSERT_TRUE(count && params);
    EXPECT_EQ(lib->u16(*count), 3);
    // Records are 96 bytes apart, so the third starts at offset 192; the count of 3 makes it the
    // last one.
    const std::uint64_t third = *params + 2 * 96;
    EXPECT_EQ(lib->text(lib->u32(third)), "B_MAX_REFERENCE");
    EXPECT_EQ(lib->i32(third + 4), 205);
    EXPECT_EQ(lib->text(lib->u32(third + 60)), "Hz");
    EXPECT_EQ(lib->f64(third + 72), 100.0);
    EXPECT_EQ(lib->i32(third + 88), 1);
    // A pointer to a table of pointers: the German name list.
    const auto names = lib->symbol("sFacParamName");
    ASSERT_TRUE(names);
    EXPECT_EQ(lib->text(lib->u32(*names + 8)), "Deutsch");
    // The entries here are pairs of pointers, 8 bytes each. The second entry has its language name
    // at 8 and the address of its list at 12.
    const std::uint64_t german = lib->u32(*names + 12);
    // List entries are 8 bytes as well, with the text pointer at 4, so index 2 is read at offset
    // 20. It is the same index as the third parameter above.
    EXPECT_EQ(lib->text(lib->u32(german + 2 * 8 + 4)), "H\xC3\xB6" "chster Sollwert \xC3\x9F.");
    EXPECT_FALSE(lib->symbol("sRelationTable"));
}

TEST(PeDataLibrary, LoadsFilesOnly) {
    testing_support::TempFolder dir;
    EXPECT_FALSE(PeDataLibrary::load(dir.path()));
    EXPECT_FALSE(PeDataLibrary::load(dir.path() / "missing.dll"));
    // This file opens and reads without trouble but holds no image, so the refusal has to come
    // from its content.
    std::ofstream(dir.path() / "text.dll") << "not a library";
    EXPECT_FALSE(PeDataLibrary::load(dir.path() / "text.dll"));
}

// What is checked is what is read: a library whose name becomes a pipe just
// as it is opened is refused at once, never waited on.
TEST(PeDataLibrary, ANameSwappedForAPipeIsNeverWaitedOn) {
    testing_support::TempFolder dir;
    pe_builder::DllBuilder b(0x00400000);
    const fs::path library = dir.path() / "drive.dll";
    const pe_builder::Bytes bytes = sample(b).bytes;
    std::ofstream(library, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    // The library loads before the swap, so a later refusal can be put down to the pipe.
    ASSERT_TRUE(PeDataLibrary::load(library));
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // Renames the pipe over the library at the first open of that path, then passes the open on. A
    // check made by path before that moment has still seen a regular file; the opened descriptor
    // is what leads to the pipe.
    struct SwapAtOpen : platform::FileSystem {
        fs::path from, to;
        bool swapped = false;
        int open(const char* path, int flags, mode_t mode) override {
            // A failed rename leaves swapped false, which the child reports, so the test cannot
            // pass without the swap having happened.
            if (!swapped && to == path) {
                swapped = ::rename(from.c_str(), path) == 0;
            }
            return FileSystem::open(path, flags, mode);
        }
    } swap;
    swap.from = pipe;
    swap.to = library;
    // Opening a pipe that has no writer can block without end, so the load runs in a child process
    // with a limit of ten seconds. The swapped flag changes in the child's memory, which is why
    // the outcome comes back as text.
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        platform::ScopedFileSystem scoped(swap);
        const bool loaded = PeDataLibrary::load(library) != nullptr;
        report(std::string(swap.swapped ? "swapped, " : "not swapped, ") + (loaded ? "loaded" : "refused"));
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(10)), "swapped, refused");
    EXPECT_EQ(child.signal(), 0) << "still waiting on the pipe";
}

TEST(PeDataLibrary, FindsFileNamesWithoutRegardToCase) {
    testing_support::TempFolder dir;
    std::ofstream(dir.path() / "a0310aa.DLL") << "x";
    fs::create_directory(dir.path() / "sub.dll");
    // Because inner.dll exists, refusing sub.dll/inner.dll below shows that a name with a
    // separator is turned away, not that nothing was found.
    std::ofstream(dir.path() / "sub.dll" / "inner.dll") << "x";
    EXPECT_EQ(platform::findFileIgnoringCase(dir.path(), "A0310AA.dll"), dir.path() / "a0310aa.DLL");
    EXPECT_EQ(platform::findFileIgnoringCase(dir.path(), "a0310aa.DLL"), dir.path() / "a0310aa.DLL");
    EXPECT_FALSE(platform::findFileIgnoringCase(dir.path(), "A0310AA"));
    EXPECT_FALSE(platform::findFileIgnoringCase(dir.path(), "SUB.DLL"));  // a folder is no file
    for (const char* outside : {"", ".", "..", "sub.dll/inner.dll", "..\\a0310aa.DLL", "../a0310aa.DLL"}) {
        EXPECT_FALSE(platform::findFileIgnoringCase(dir.path(), outside)) << outside;
    }
    EXPECT_FALSE(platform::findFileIgnoringCase(dir.path() / "missing", "A0310AA.dll"));
}

// Export names are read one by one, and many may point at one text: a name
// longer than the limit makes the library malformed.
TEST(PeDataLibrary, ExportNamesBeyondTheLimitAreRefused) {
    // One length at the limit and one just above it. The longer name costs the whole library,
    // although wNoOfThings breaks no rule.
    for (const std::size_t length : {PeDataLibrary::MaxExportNameLength, PeDataLibrary::MaxExportNameLength + 1}) {
        pe_builder::DllBuilder b;
        const std::string name(length, 'n');
        b.exportSymbol(name, b.word(1));
        b.exportSymbol("wNoOfThings", b.word(2));
        const auto lib = PeDataLibrary::fromBytes(b.build());
        if (length <= PeDataLibrary::MaxExportNameLength) {
            ASSERT_TRUE(lib) << length;
            EXPECT_TRUE(lib->symbol(name)) << length;
            EXPECT_TRUE(lib->symbol("wNoOfThings")) << length;
        } else {
            EXPECT_FALSE(lib) << length;
        }
    }
}

// Names under the limit may still all point at one text: read one by one,
// they would cost the count times the length, so names that together run
// far past the file's size make it malformed. The same names, each with
// its own text, are read.
TEST(PeDataLibrary, ExportNamesSharingOneTextAreRefused) {
    constexpr std::size_t Count = 2000;
    // One below the limit, so the check of single names passes and a refusal must come from the
    // names' total length.
    const std::string longName(PeDataLibrary::MaxExportNameLength - 1, 'n');
    for (const bool shared : {false, true}) {
        pe_builder::DllBuilder b;
        const std::uint32_t value = b.word(1);
        b.exportSymbol(longName, value);
        for (std::size_t i = 1; i < Count; ++i) {
            // Starting at 100000 gives the numbers six digits each. The letter s sorts them behind
            // the long name, which is made of n.
            b.exportSymbol("s" + std::to_string(100000 + i), value);
        }
        std::vector<std::uint8_t> bytes = b.build();
        if (shared) {
            // The export section's raw offset and address, from its header;
            // its name pointers follow the directory and the function table.
            const auto u32 = [&bytes](std::size_t at) {
                return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                       std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
            };
            // 0x84 is just past the PE signature. From there 20 bytes of COFF header, 224 of
            // optional header and 40 of the first section header lead to the header of the export
            // section.
            const std::size_t header = 0x84 + 20 + 224 + 40;
            const std::size_t raw = u32(header + 20);
            // The field at raw + 32 is an address in memory; subtracting the section's own address
            // turns it into an offset within the section. For 2000 exports that is 40 + 4 * 2000 =
            // 8040.
            const std::size_t names = raw + (u32(raw + 32) - u32(header + 12));
            // The long name sorts first.
            const std::uint32_t longText = u32(names);
            // Ordinals and function entries stay as they were; the name pointers alone are
            // redirected.
            for (std::size_t i = 0; i < Count; ++i) {
                pe_builder::put32(bytes, names + 4 * i, longText);
            }
        }
        const auto lib = PeDataLibrary::fromBytes(std::move(bytes));
        if (shared) {
            EXPECT_FALSE(lib);
        } else {
            ASSERT_TRUE(lib);
            EXPECT_TRUE(lib->symbol(longName));
            EXPECT_TRUE(lib->symbol("s100001"));
        }
    }
}
