/*
 * Exercises storage trees held in memory and their conversion to and from compound file bytes. The
 * CompoundStorage tests build a tree with newRoot and putStream, act on it through storage and
 * stream handles, and check names, access rights, order, copying and removal. The
 * CompoundFileFormat tests pass trees through writeCompoundFile and readCompoundFile, or hand the
 * reader damaged or specially built bytes, then compare listings, stream content or the refusal
 * code. Each test builds its own trees, so none depends on another having run. Out pointers are
 * often reused within a test, so a failed call must also leave them empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/tests/CompoundFileBytes.h"
#include "platform/tests/StorageTestUtil.h"

using namespace platform;

namespace {

// Short names for the two access modes: RW where a test creates or changes elements, RO where it
// only reads or expects a refusal.
constexpr std::uint32_t RW = testing_support::StorageRW;
constexpr std::uint32_t RO = testing_support::StorageRO;
using testing_support::getStream;
using testing_support::putStream;

// Uses EXPECT because ASSERT returns void and cannot stand in a function with a result. The
// lockBytes handle goes out of scope here, so every test works on a root whose caller no longer
// holds the bytes beneath it.
std::shared_ptr<Storage> newRoot() {
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    EXPECT_EQ(createStorageOnMemory(lockBytes, root), S_OK);
    return root;
}

// The content differs from one 512-byte sector to the next, so swapped or repeated sectors show up
// in a comparison. The term i * 31 alone repeats every 256 bytes; i >> 9 adds one per sector. With
// seed 1, byte 0 is 1, while byte 512 is 1 + 15872 + 1, which is 2 in eight bits.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    }
    return v;
}

std::vector<std::string> describe(Storage& s) { return testing_support::listTree(s); }

}  // namespace

TEST(CompoundStorage, CreateOpenAndNamesWithoutRegardToCase) {
    auto root = newRoot();
    std::shared_ptr<Storage> tree;
    ASSERT_EQ(root->createStorage("Tree Storage", RW, tree), S_OK);
    putStream(*tree, "item", {'C', 'X'});

    // Lookups ignore case; creating under another case of a used name fails,
    // whatever the kind.
    std::shared_ptr<Stream> stream;
    EXPECT_EQ(tree->openStream("ITEM", RO, stream), S_OK);
    EXPECT_EQ(tree->createStream("Item", RW, stream), STG_E_FILEALREADYEXISTS);
    std::shared_ptr<Storage> storage;
    // A stream already holds this name, so creating a storage fails too: streams and storages in
    // one parent share a single set of names.
    EXPECT_EQ(tree->createStorage("iTeM", RW, storage), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->openStorage("tree storage", RO, storage), S_OK);
    EXPECT_EQ(getStream(*storage, "Item"), (std::vector<std::uint8_t>{'C', 'X'}));

    // Missing names and the wrong kind give the not-found code.
    EXPECT_EQ(root->openStream("Version", RO, stream), STG_E_FILENOTFOUND);
    // The name exists but belongs to a storage. The caller gets the same code as for a missing
    // name, so the code alone does not tell the two apart.
    EXPECT_EQ(root->openStream("Tree Storage", RO, stream), STG_E_FILENOTFOUND);
    EXPECT_EQ(tree->openStorage("item", RO, storage), STG_E_FILENOTFOUND);
    // The pointer still held the storage from the successful open further up, so this shows that a
    // failed open clears it instead of leaving the old handle.
    EXPECT_FALSE(storage);
}

TEST(CompoundStorage, ElementNames) {
    auto root = newRoot();
    // The limit is 31 UTF-16 units, not bytes or code points. Thirty letters plus an accented one
    // make 31 units and pass, though they take 32 bytes; thirty letters plus an emoji make 32
    // units and fail, though they are only 31 code points.
    struct Case {
        std::string name;
        HRESULT expected;
    } cases[] = {
        {std::string(31, 'a'), S_OK},
        {std::string(32, 'b'), STG_E_INVALIDNAME},
        {std::string(30, 'c') + "\xc3\xa9", S_OK},              // 31 characters, 32 bytes
        {std::string(30, 'd') + "\xf0\x9f\x98\x80", STG_E_INVALIDNAME},  // a pair counts two
        {"", STG_E_INVALIDNAME},
        {"a/b", STG_E_INVALIDNAME},
        {"a\\b", STG_E_INVALIDNAME},
        {"a:b", STG_E_INVALIDNAME},
        {"a!b", STG_E_INVALIDNAME},
        {"Folder12", S_OK},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Stream> stream;
        // A fresh stream pointer on each pass and names that differ keep the cases independent: a
        // refusal can only come from the name's own form, not from a name already in use.
        EXPECT_EQ(root->createStream(c.name, RW, stream), c.expected) << c.name;
    }
}

TEST(CompoundStorage, AccessModesAndStreamPositions) {
    auto root = newRoot();
    putStream(*root, "Doc", {1, 2, 3, 4, 5});
    std::shared_ptr<Storage> sub;
    ASSERT_EQ(root->createStorage("Sub", RW, sub), S_OK);

    std::shared_ptr<Stream> reader;
    ASSERT_EQ(root->openStream("Doc", RO, reader), S_OK);
    // Starts at a value no call here would report, so that the zero below proves the refused write
    // set the count.
    std::uint32_t n = 99;
    EXPECT_EQ(reader->write("x", 1, &n), STG_E_ACCESSDENIED);
    EXPECT_EQ(n, 0u);

    // Short reads at the end, as the old state reader relies on.
    std::uint8_t buf[3];
    // Five bytes read in threes give 3, 2 and 0, each with S_OK. The end of a stream is therefore
    // told by the count and not by the code; a loop that waits for an error would not stop.
    EXPECT_EQ(reader->read(buf, 3, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(reader->read(buf, 3, &n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(reader->read(buf, 3, &n), S_OK);
    EXPECT_EQ(n, 0u);
    std::uint64_t pos = 0;
    // One back from the end of five bytes is position 4. Five back from there would be -1, and a
    // seek before the start is refused, not clamped to zero.
    EXPECT_EQ(reader->seek(-1, SeekOrigin::End, &pos), S_OK);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(reader->seek(-5, SeekOrigin::Current, &pos), STG_E_INVALIDFUNCTION);

    // A read-only storage refuses to create or to hand out writers.
    std::shared_ptr<Storage> readOnlySub;
    ASSERT_EQ(root->openStorage("Sub", RO, readOnlySub), S_OK);
    std::shared_ptr<Stream> stream;
    EXPECT_EQ(readOnlySub->createStream("x", RW, stream), STG_E_ACCESSDENIED);
    std::shared_ptr<Storage> deeper;
    // The create just above was refused, so "x" does not exist, and the missing name is what gets
    // reported even though write access was asked for.
    EXPECT_EQ(readOnlySub->openStorage("x", RW, deeper), STG_E_FILENOTFOUND);

    // Handles on one element share its content.
    std::shared_ptr<Stream> writer;
    ASSERT_EQ(root->openStream("doc", RW, writer), S_OK);
    ASSERT_EQ(writer->seek(0, SeekOrigin::End, nullptr), S_OK);
    ASSERT_EQ(writer->write("\x06", 1, &n), S_OK);
    // The reader was opened before the write and on its own handle, yet it sees 5 + 1 bytes:
    // content belongs to the element, while each handle keeps its own position.
    EXPECT_EQ(reader->size(), 6u);
}

TEST(CompoundStorage, EnumerationFollowsTheFormatsOrder) {
    auto root = newRoot();
    // Created in a jumbled order, so that the result cannot come from the order of creation.
    // Shorter names sort first, and names of equal length compare without regard to case:
    // "Folder9" with 7 characters precedes "Folder10" with 8, and "A" precedes "b".
    for (const char* name : {"Version", "Doc", "Tree Storage", "b", "A", "Folder10", "Folder9"}) {
        std::shared_ptr<Stream> s;
        ASSERT_EQ(root->createStream(name, RW, s), S_OK);
    }
    std::vector<ElementInfo> elements;
    ASSERT_EQ(root->enumElements(elements), S_OK);
    std::vector<std::string> names;
    for (const auto& e : elements) {
        names.push_back(e.name);
        EXPECT_EQ(e.kind, ElementKind::Stream);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "Doc", "Folder9", "Version", "Folder10", "Tree Storage"}));
}

TEST(CompoundStorage, CopyToMergesStoragesAndReplacesStreams) {
    auto source = newRoot();
    putStream(*source, "item", {'n', 'e', 'w'});
    std::shared_ptr<Storage> sub;
    ASSERT_EQ(source->createStorage("Sub", RW, sub), S_OK);
    putStream(*sub, "a", {1});

    auto target = newRoot();
    putStream(*target, "ITEM", {'o', 'l', 'd', '!'});
    putStream(*target, "index", {'0'});
    std::shared_ptr<Storage> targetSub;
    ASSERT_EQ(target->createStorage("sub", RW, targetSub), S_OK);
    putStream(*targetSub, "b", {2});

    ASSERT_EQ(source->copyTo(*target), S_OK);
    // A listing line holds the path, then "dir" or the size and, for these streams, the sum of the
    // bytes: 110 + 101 + 119 = 330 for "new". The replaced stream keeps the target's spelling
    // "ITEM", and the two "sub" storages merge, so "b" survives beside the copied "a".
    EXPECT_EQ(describe(*target),
              (std::vector<std::string>{"ITEM 3 330", "index 1 48", "sub dir", "sub/a 1 1", "sub/b 1 2"}));
    EXPECT_EQ(getStream(*target, "item"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));

    // The copy is deep: later changes of the source do not reach it.
    putStream(*sub, "c", {3});
    EXPECT_EQ(describe(*target).size(), 5u);

    // Copying into itself or below itself is refused.
    EXPECT_EQ(source->copyTo(*source), STG_E_ACCESSDENIED);
    // The sub-storage lies inside the source, so the copy would be adding to the very tree it is
    // walking.
    EXPECT_EQ(source->copyTo(*sub), STG_E_ACCESSDENIED);
    std::shared_ptr<Storage> readOnly;
    ASSERT_EQ(target->openStorage("sub", RO, readOnly), S_OK);
    EXPECT_EQ(source->copyTo(*readOnly), STG_E_ACCESSDENIED);
}

TEST(CompoundStorage, DestroyElementRemovesItWithWhatItHolds) {
    auto root = newRoot();
    putStream(*root, "before", {1});
    std::shared_ptr<Storage> storage;
    ASSERT_EQ(root->createStorage("Storage0", RW, storage), S_OK);
    putStream(*storage, "Name", {'n'});
    putStream(*root, "after", {2});

    EXPECT_EQ(root->destroyElement("STORAGE0"), S_OK);
    EXPECT_EQ(describe(*root), (std::vector<std::string>{"after 1 2", "before 1 1"}));
    // Removal takes the element out of its parent but does not empty it. The handle opened before
    // keeps the content alive, so code that still holds one can go on reading.
    EXPECT_EQ(getStream(*storage, "Name"), std::vector<std::uint8_t>{'n'}) << "an open handle keeps its content";
    EXPECT_EQ(root->destroyElement("Storage0"), STG_E_FILENOTFOUND);
    std::shared_ptr<Storage> again;
    ASSERT_EQ(root->createStorage("Storage0", RW, again), S_OK);
    // The new storage shares only the name with the destroyed one: no "Storage0/Name" line
    // appears. The listing sorts by character code, capitals first, which is not the order
    // enumElements gives.
    EXPECT_EQ(describe(*root), (std::vector<std::string>{"Storage0 dir", "after 1 2", "before 1 1"}));

    std::shared_ptr<Storage> readOnly;
    ASSERT_EQ(root->openStorage("Storage0", RO, readOnly), S_OK);
    // Put in through the writable handle first, so that "x" does exist and the refusal below is
    // about access and not about a missing name.
    putStream(*again, "x", {3});
    EXPECT_EQ(readOnly->destroyElement("x"), STG_E_ACCESSDENIED);
}

// Among many elements, and after a copy replaced an element of the other
// kind in the middle, every name still finds its own element.
TEST(CompoundStorage, EachNameFindsItsElementAmongMany) {
    constexpr int Count = 3000;
    auto target = newRoot();
    for (int i = 0; i < Count; ++i) {
        // Two bytes hold the index, because one would repeat after 256 elements. Element300 holds
        // 44 and 1, since 300 = 256 + 44, so a lookup that lands on the wrong element is noticed.
        putStream(*target, "Element" + std::to_string(i), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    }
    auto source = newRoot();
    std::shared_ptr<Storage> replacing;
    ASSERT_EQ(source->createStorage("ELEMENT1500", RW, replacing), S_OK);
    putStream(*replacing, "inside", {7});
    ASSERT_EQ(source->copyTo(*target), S_OK);

    std::vector<ElementInfo> elements;
    ASSERT_EQ(target->enumElements(elements), S_OK);
    // The count stays the same: the copied storage takes the place of the stream of that name and
    // does not join it as a second element.
    EXPECT_EQ(elements.size(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        // Spelled in another case than the stored names, so each lookup also depends on case being
        // ignored.
        const std::string name = "eLEMENT" + std::to_string(i);
        std::shared_ptr<Storage> storage;
        if (i == 1500) {
            ASSERT_EQ(target->openStorage(name, RO, storage), S_OK);
            EXPECT_EQ(getStream(*storage, "inside"), std::vector<std::uint8_t>{7});
            continue;
        }
        EXPECT_EQ(getStream(*target, name),
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}))
            << name;
        std::shared_ptr<Stream> again;
        EXPECT_EQ(target->createStream(name, RW, again), STG_E_FILEALREADYEXISTS) << name;
    }
    std::shared_ptr<Stream> missing;
    EXPECT_EQ(target->openStream("Element" + std::to_string(Count), RO, missing), STG_E_FILENOTFOUND);
}

TEST(CompoundFileFormat, RoundTripKeepsNamesAndBytes) {
    auto root = newRoot();
    // Sizes around the small-stream limit and the sector size, and a stream
    // that needs more than the header's sector table.
    const std::size_t sizes[] = {0, 1, 63, 64, 4095, 4096, 4097, 5 * 1024, 7 * 1024 * 1024 + 3};
    std::shared_ptr<Storage> sizesStorage;
    ASSERT_EQ(root->createStorage("Sizes", RW, sizesStorage), S_OK);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        putStream(*sizesStorage, "s" + std::to_string(sizes[i]), pattern(sizes[i], static_cast<std::uint8_t>(i)));
    }
    std::shared_ptr<Storage> level = root;
    // Each storage is made inside the previous one, giving a path twelve levels deep. The index
    // stream holds the last digit of its depth, so level 11 stores '1'.
    for (int depth = 0; depth < 12; ++depth) {
        std::shared_ptr<Storage> next;
        ASSERT_EQ(level->createStorage("Folder" + std::to_string(depth), RW, next), S_OK);
        putStream(*next, "index", {static_cast<std::uint8_t>('0' + depth % 10)});
        level = next;
    }
    std::shared_ptr<Storage> empty;
    ASSERT_EQ(root->createStorage("Empty", RW, empty), S_OK);
    putStream(*root, "\xc3\x84nderung", {'u'});  // non-ASCII name
    putStream(*root, std::string(31, 'n'), {'l'});  // the longest name

    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(writeCompoundFile(*root, bytes), S_OK);
    // Must stop the test on failure, since the next line indexes into the bytes.
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_EQ(bytes[0], 0xD0);

    std::shared_ptr<Storage> back;
    ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, back), S_OK);
    EXPECT_EQ(describe(*back), describe(*root));
    std::shared_ptr<Storage> backSizes;
    ASSERT_EQ(back->openStorage("sizes", RO, backSizes), S_OK);
    // The listing gives only a size and one number per stream, so the content is also compared
    // byte by byte, with the same size and seed that wrote it.
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(getStream(*backSizes, "s" + std::to_string(sizes[i])),
                  pattern(sizes[i], static_cast<std::uint8_t>(i)))
            << sizes[i];
    }
    // Opened read-only unless asked otherwise.
    EXPECT_FALSE(back->isWritable());
    std::shared_ptr<Storage> writable;
    ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RW, writable), S_OK);
    EXPECT_TRUE(writable->isWritable());
}

TEST(CompoundFileFormat, DamagedBytesFailWithACodeNeverACrash) {
    auto root = newRoot();
    std::shared_ptr<Storage> tree;
    ASSERT_EQ(root->createStorage("Tree Storage", RW, tree), S_OK);
    // At 300 bytes this stream goes into small blocks, while the 9,000 bytes of "Version" go into
    // ordinary sectors, so damage can strike both ways of storing content.
    putStream(*tree, "item", pattern(300, 1));
    putStream(*tree, "index", {'0'});
    putStream(*root, "Version", pattern(9000, 2));
    std::vector<std::uint8_t> valid;
    ASSERT_EQ(writeCompoundFile(*root, valid), S_OK);

    std::vector<std::vector<std::uint8_t>> corpus;
    corpus.push_back({});
    corpus.push_back({0xD0, 0xCF, 0x11, 0xE0});
    // Starts at 8 to leave the signature whole. The step of 193 does not divide the sector size,
    // so cuts fall at varying places inside sectors: 8, 201, 394, 587 and so on.
    for (std::size_t cut = 8; cut < valid.size(); cut += 193) {
        corpus.emplace_back(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    // A fixed seed gives the same corpus on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> noise(512 + 64 * static_cast<std::size_t>(i));
        for (auto& b : noise) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        // Noise behind a valid 8-byte signature gets past the signature check and reaches the code
        // that interprets the header fields.
        std::copy(valid.begin(), valid.begin() + 8, noise.begin());
        corpus.push_back(std::move(noise));
    }
    std::uniform_int_distribution<std::size_t> at(0, valid.size() - 1);
    for (int i = 0; i < 200; ++i) {
        auto mutant = valid;
        // Changes i % 8 + 1 bytes: for i = 10 that is three. The first change is always among the
        // leading 1,536 bytes, which are the header and the two sectors after it, and the changes
        // then alternate with ones anywhere in the file.
        for (int flips = 0; flips <= i % 8; ++flips) {
            // Most damage goes to the header and the directory, where it hurts.
            const std::size_t where = (flips % 2 == 0) ? at(random) % 1536 : at(random);
            mutant[where] = static_cast<std::uint8_t>(byte(random));
        }
        corpus.push_back(std::move(mutant));
    }

    int opened = 0;
    for (const auto& bytes : corpus) {
        std::shared_ptr<Storage> back;
        const HRESULT hr = readCompoundFile(bytes.data(), bytes.size(), RO, back);
        if (hr == S_OK) {
            ++opened;
            describe(*back);  // whatever opened can be walked
        } else {
            EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT) << std::hex << hr;
            EXPECT_FALSE(back);
        }
    }
    // Truncation below the directory and pure noise never open.
    EXPECT_LT(opened, static_cast<int>(corpus.size()) - 40);
}

// libgsf follows sibling links recursively and our writer links a storage's
// elements as one chain, so the chain's length is how deep it recurses.
TEST(CompoundFileFormat, DirectoryLinksBeyondTheLimitsAreRefusedBeforeReading) {
    using testing_support::compoundFileWithStreams;
    using testing_support::SiblingLinks;
    std::shared_ptr<Storage> root;

    // Root and chain together reach exactly the depth limit.
    auto bytes = compoundFileWithStreams(MaxDirectoryDepth - 1, SiblingLinks::Chain);
    ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, root), S_OK);
    std::vector<ElementInfo> elements;
    ASSERT_EQ(root->enumElements(elements), S_OK);
    // Shows that the reader returned every element of the longest permitted chain and did not cut
    // it short.
    EXPECT_EQ(elements.size(), MaxDirectoryDepth - 1);

    struct Case {
        const char* name;
        std::size_t streams;
        SiblingLinks links;
    };
    // Balanced links keep the tree shallow, so depth cannot be what refuses the last two cases.
    // The root takes up a directory entry as well, which is why MaxDirectoryEntries streams are
    // already one too many.
    for (const Case& c : {Case{"one link too deep", MaxDirectoryDepth, SiblingLinks::Chain},
                          Case{"chain that overflows the reader's stack", 100'000, SiblingLinks::Chain},
                          Case{"shallow, one entry too many", MaxDirectoryEntries, SiblingLinks::Balanced},
                          Case{"one storage, one element too many", MaxStorageElements + 1, SiblingLinks::Balanced}}) {
        bytes = compoundFileWithStreams(c.streams, c.links);
        EXPECT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, root), STG_E_DOCFILECORRUPT) << c.name;
        // When the first case runs, root still holds the storage opened above, so a refusal has to
        // clear it.
        EXPECT_FALSE(root) << c.name;
    }

    // The root has no siblings; libgsf would read them and lose them.
    bytes = compoundFileWithStreams(1, SiblingLinks::Chain);
    // The header field at 0x30 gives the directory's first sector. Sector 0 starts right after the
    // 512-byte header, so sector n starts at 512 * (1 + n): sector 1 lies at 1024. Reading just
    // the low byte is enough for a file this small. The root is the first entry there.
    const std::size_t rootEntry = 512 * (1 + bytes[0x30]);
    std::fill_n(bytes.begin() + rootEntry + 72, 4, 0);     // right sibling: the stream
    bytes[rootEntry + 72] = 1;
    std::fill_n(bytes.begin() + rootEntry + 76, 4, 0xFF);  // no child
    EXPECT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, root), STG_E_DOCFILECORRUPT);
    // Takes back only the sibling link and leaves the root without a child. That this opens shows
    // the link, not the missing child, caused the refusal.
    std::fill_n(bytes.begin() + rootEntry + 72, 4, 0xFF);
    EXPECT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, root), S_OK);

    // A balanced tree of the same streams is shallow and opens.
    bytes = compoundFileWithStreams(MaxDirectoryDepth, SiblingLinks::Balanced);
    ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, root), S_OK);
    ASSERT_EQ(root->enumElements(elements), S_OK);
    EXPECT_EQ(elements.size(), MaxDirectoryDepth);
}

// A tree is written only when the reader takes it back: each limit at its
// value opens again, one past it is refused before a byte leaves the writer.
TEST(CompoundFileFormat, TheWriterRefusesTreesBeyondTheReadersLimits) {
    using Limit = LimitBreach::Limit;
    // The streams are empty because only directory entries count towards these limits. The prefix
    // decides where the names sort within their storage and so how deep they lie.
    const auto streams = [](Storage& storage, std::size_t count, const std::string& prefix = "t") {
        for (std::size_t i = 0; i < count; ++i) {
            putStream(storage, prefix + std::to_string(i), {});
        }
    };
    const auto storage = [](Storage& parent, const std::string& name) {
        std::shared_ptr<Storage> child;
        EXPECT_EQ(parent.createStorage(name, RW, child), S_OK);
        return child;
    };
    // An empty limit marks a tree that must be written and read back. Otherwise limit, count and
    // storage are what the reported breach has to carry, where count is the first value past the
    // limit.
    struct Case {
        const char* name;
        std::function<void(Storage&)> build;
        std::optional<Limit> limit;
        std::size_t count;
        std::string storage;
    };
    // Root entry at depth 1: its k-th element lies at depth 2 + k.
    const std::size_t rootChain = MaxDirectoryDepth - 1;
    // 64 storages first in the root's order, then streams: entries are
    // 1 + 64 + 64 * 510 + the root's streams.
    const std::size_t rootStreams = MaxDirectoryEntries - 1 - 64 - 64 * 510;
    const auto wide = [&](std::size_t extra) {
        // The returned function runs after wide has returned, so extra must be captured by value.
        // The helpers and rootStreams are taken by reference, which holds because they live until
        // the end of the test.
        return [&, extra](Storage& root) {
            for (int i = 0; i < 64; ++i) {
                streams(*storage(root, "s" + std::to_string(i)), 510);
            }
            // The longer prefix keeps the storages first: "root0" has five characters and "s63"
            // three. With the default "t", names such as "t0" would sort before "s10" and push
            // later storages deeper.
            streams(root, rootStreams + extra, "root");
        };
    };
    // The last of 2,100 storages lies at depth 2,101; its elements follow it.
    const auto deep = [&](std::size_t last) {
        return [&, last](Storage& root) {
            for (int i = 0; i < 2099; ++i) {
                storage(root, "s" + std::to_string(i));
            }
            // "s2099" sorts last among the storages, so its elements extend the longest path. With
            // last = MaxDirectoryDepth - 2101 the deepest entry is at 2101 + last, exactly the
            // limit; one more stream passes it.
            streams(*storage(root, "s2099"), last);
        };
    };
    const std::vector<Case> cases{
        {"root chain at the depth limit", [&](Storage& root) { streams(root, rootChain); }, {}, 0, {}},
        {"root chain one too deep", [&](Storage& root) { streams(root, rootChain + 1); }, Limit::DirectoryDepth,
         MaxDirectoryDepth + 1, {}},
        {"one storage, one element too many",
         [&](Storage& root) { streams(*storage(root, "big"), MaxStorageElements + 1); }, Limit::StorageElements,
         MaxStorageElements + 1, "big"},
        {"entries at the limit", wide(0), {}, 0, {}},
        {"one entry too many", wide(1), Limit::DirectoryEntries, MaxDirectoryEntries + 1, {}},
        {"nested chains at the depth limit", deep(MaxDirectoryDepth - 2101), {}, 0, {}},
        {"nested chains one too deep", deep(MaxDirectoryDepth - 2100), Limit::DirectoryDepth, MaxDirectoryDepth + 1,
         "s2099"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = newRoot();
        c.build(*root);
        const std::optional<LimitBreach> breach = findLimitBreach(*root);
        std::vector<std::uint8_t> bytes;
        if (!c.limit) {
            // The message is evaluated only when the check fails, which is when breach holds a
            // value, so the arrow never meets an empty optional.
            EXPECT_FALSE(breach) << breach->describe();
            ASSERT_EQ(writeCompoundFile(*root, bytes), S_OK);
            std::shared_ptr<Storage> back;
            ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, back), S_OK);
            continue;
        }
        // Has to be an ASSERT, as the lines below dereference breach.
        ASSERT_TRUE(breach);
        EXPECT_EQ(breach->limit, *c.limit);
        EXPECT_EQ(breach->count, c.count);
        EXPECT_EQ(breach->storage, c.storage);
        EXPECT_NE(breach->describe().find(std::to_string(c.count)), std::string::npos) << breach->describe();
        EXPECT_EQ(writeCompoundFile(*root, bytes), STG_E_DOCFILETOOLARGE);
        EXPECT_TRUE(bytes.empty());
        // A sink that records any call and reports success each time, so it would never stop the
        // writer itself. The flag stays false only if the tree is refused before begin, which
        // keeps a caller's destination untouched.
        struct Untouched : CompoundSink {
            bool called = false;
            bool begin(std::uint64_t) override { return called = true; }
            bool write(const std::uint8_t*, std::size_t) override { return called = true; }
        } sink;
        EXPECT_EQ(writeCompoundFile(*root, sink), STG_E_DOCFILETOOLARGE);
        EXPECT_FALSE(sink.called);
    }
}

TEST(CompoundFileFormat, WrittenFilesWithManyElementsOpen) {
    auto root = newRoot();
    for (int i = 0; i < 3000; ++i) {
        // One-byte streams in a single storage: with the writer's chain and the root at depth 1,
        // the last lies at depth 3,001, which has to stay within the reader's limit.
        putStream(*root, "item" + std::to_string(i), {static_cast<std::uint8_t>(i)});
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(writeCompoundFile(*root, bytes), S_OK);
    std::shared_ptr<Storage> back;
    ASSERT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, back), S_OK);
    EXPECT_EQ(describe(*back), describe(*root));
}

// Each stream is copied whole when the file is read: streams that share one
// chain would each cost its size, so a sector belongs to one stream only.
TEST(CompoundFileFormat, StreamsThatShareSectorsOrFallShortAreRefused) {
    using testing_support::compoundEntryAt;
    auto root = newRoot();
    // Two streams on each side of the 4,096-byte limit, so sharing can be tried in both kinds of
    // chain. The sizes need 18 and 10 sectors, then 11 and 5 small blocks.
    putStream(*root, "BigA", pattern(9000, 1));
    putStream(*root, "BigB", pattern(5000, 2));
    putStream(*root, "SmallA", pattern(700, 3));
    putStream(*root, "SmallB", pattern(300, 4));
    // A directory of more than eight sectors, which a stream of 4,096 bytes
    // can cover whole.
    for (int i = 0; i < 40; ++i) {
        // With the root and the four streams above, these 40 make 45 entries. At four to a sector
        // they fill 12 directory sectors, while a stream of 4,096 bytes needs eight.
        putStream(*root, "t" + std::to_string(i), {static_cast<std::uint8_t>(i)});
    }
    std::vector<std::uint8_t> valid;
    ASSERT_EQ(writeCompoundFile(*root, valid), S_OK);
    const std::size_t bigA = compoundEntryAt(valid, "BigA");
    const std::size_t bigB = compoundEntryAt(valid, "BigB");
    const std::size_t smallA = compoundEntryAt(valid, "SmallA");
    const std::size_t smallB = compoundEntryAt(valid, "SmallB");
    // An offset of 0 means the entry was not found; the header lies there, so no real entry can
    // have it.
    ASSERT_TRUE(bigA && bigB && smallA && smallB);

    // A well-formed file reads exactly as written.
    std::shared_ptr<Storage> back;
    ASSERT_EQ(readCompoundFile(valid.data(), valid.size(), RO, back), S_OK);
    EXPECT_EQ(getStream(*back, "BigA"), pattern(9000, 1));
    EXPECT_EQ(getStream(*back, "BigB"), pattern(5000, 2));
    EXPECT_EQ(getStream(*back, "SmallA"), pattern(700, 3));
    EXPECT_EQ(getStream(*back, "SmallB"), pattern(300, 4));

    // Writes little-endian, as the format stores its numbers: 5000 is 0x1388 and becomes 88 13 00
    // 00.
    auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    // The top byte is made unsigned before the shift, because as an int a value of 0x80 or more
    // would be moved into the sign bit.
    auto get32 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                          (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    };
    // Entry fields: first sector at 116, size at 120.
    struct Case {
        const char* name;
        std::size_t entry;
        std::uint32_t first;
        std::uint32_t size;
    };
    // Sizes are chosen so that a case fails for its named reason. The first gives BigB the 9,000
    // bytes of BigA, so the chain's length fits and only the sharing is wrong. BigB's own chain
    // has 10 sectors, but 9,096 bytes need 18. For SmallB, 4,000 bytes stay below 4,096 and so in
    // small blocks, needing 63 where the chain has 5.
    const Case cases[] = {
        {"two streams on one chain", bigB, get32(valid, bigA + 116), 9000},
        {"a shorter stream on another's chain", bigB, get32(valid, bigA + 116), 5000},
        {"two small streams on one chain", smallB, get32(valid, smallA + 116), 300},
        {"a stream inside the directory chain", bigB, get32(valid, 0x30), 4096},
        {"a stream over the allocation table", bigB, get32(valid, 0x4C), 5000},
        {"a small stream on the small-block table's sector", bigB, get32(valid, 0x3C), 5000},
        {"a chain shorter than its size", bigB, get32(valid, bigB + 116), 5000 + 4096},
        {"a small chain shorter than its size", smallB, get32(valid, smallB + 116), 4000},
    };
    for (const Case& c : cases) {
        // Every case patches a fresh copy of the file that was just read successfully, so the two
        // changed fields are the only difference.
        auto bytes = valid;
        put32(bytes, c.entry + 116, c.first);
        put32(bytes, c.entry + 120, c.size);
        std::shared_ptr<Storage> read;
        EXPECT_EQ(readCompoundFile(bytes.data(), bytes.size(), RO, read), STG_E_DOCFILECORRUPT) << c.name;
        EXPECT_FALSE(read) << c.name;
    }
}
