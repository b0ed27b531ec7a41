// Old-format project files: compound files built in memory and stored
// gzip-compressed.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileHelper.h"
#include "common/Gzip.h"
#include "common/Logger.h"
#include "platform/FileSystem.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"
#include "platform/tests/StorageTestUtil.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr std::uint32_t RW = testing_support::StorageRW;
constexpr std::uint32_t RO = testing_support::StorageRO;
using testing_support::listTree;
using testing_support::putStream;

// mt19937 gives the same sequence for a seed on every platform, so equal arguments yield equal
// bytes. The remainder is taken directly because the results of standard distributions differ
// between libraries.
std::vector<std::uint8_t> filler(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 random(seed);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(random() % 7);  // compressible, not trivial
    }
    return v;
}

// The braces pick the iterator-range constructor, so the bytes are copied without a terminating
// zero: "0" gives one byte.
std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

using testing_support::runCommand;

// The tree of an old project: the folder tree, the version and document
// streams, and streams of 0 bytes, 5 KB and 10 MB.
std::shared_ptr<LockBytes> buildOldProject(std::shared_ptr<Storage>& root) {
    std::shared_ptr<LockBytes> lockBytes;
    CFileHelper::createMemoryStorage(lockBytes, root);
    std::shared_ptr<Storage> tree;
    EXPECT_EQ(root->createStorage("Tree Storage", RW, tree), S_OK);
    std::shared_ptr<Storage> top;
    EXPECT_EQ(tree->createStorage("Folder0", RW, top), S_OK);
    putStream(*top, "item", text("CProjectFolder\t7\tProject\t"));
    putStream(*top, "index", text("0"));
    std::shared_ptr<Storage> drive;
    EXPECT_EQ(top->createStorage("Folder1", RW, drive), S_OK);
    // 5120 bytes exceed the 4096-byte cutoff of compound files, so this stream gets sectors of its
    // own, while the short ones share the mini stream.
    putStream(*drive, "item", filler(5 * 1024, 1));
    putStream(*drive, "index", text("0"));
    putStream(*drive, "empty", {});
    // With 512-byte sectors, 10 MB takes 20480 sectors and thus 160 allocation table sectors of
    // 128 entries, more than the 109 the header can list. That exercises the chained part of the
    // table.
    putStream(*drive, "recording", filler(10 * 1024 * 1024, 2));
    putStream(*root, "Version", text("41\t"));
    putStream(*root, "Doc", text("1\t"));
    // Commits go from the inside out, so that whatever the tree hands to its parent is there when
    // the root commits.
    EXPECT_EQ(tree->commit(), S_OK);
    EXPECT_EQ(root->commit(), S_OK);
    return lockBytes;
}

// A compound file in memory with one "Version" stream.
std::vector<std::uint8_t> versionOnlyFile(const std::vector<std::uint8_t>& version, std::shared_ptr<LockBytes>& lockBytes,
                                          std::shared_ptr<Storage>& root) {
    CFileHelper::createMemoryStorage(lockBytes, root);
    putStream(*root, "Version", version);
    std::vector<std::uint8_t> bytes;
    // The bytes are a snapshot for callers to write out or alter. lockBytes and root are handed
    // back too, for saving the same project or comparing its tree.
    EXPECT_EQ(lockBytes->contents(bytes), S_OK);
    return bytes;
}

// Returns the key carried by the exception, or "opened". A failed open must also leave the
// caller's pointer null. Exceptions not derived from std::runtime_error pass through and fail the
// test.
std::string openFailure(const std::string& path) {
    std::shared_ptr<Storage> storage;
    try {
        CFileHelper::openMemoryStorage(storage, path);
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(storage);
        return e.what();
    }
    return "opened";
}

}  // namespace

TEST(CompoundProjectFile, SavedFileIsGzipAndReopensWithTheSameTree) {
    testing_support::TempFolder dir;
    std::shared_ptr<Storage> root;
    auto lockBytes = buildOldProject(root);
    const std::string path = dir / "project.tsp";
    testing_support::writeText(path, "previous version");
    CFileHelper::saveMemoryStorage(path, lockBytes);

    // gzip -t prints nothing for a good file. With stderr joined to the output, a complaint shows
    // up as a difference from the empty string.
    EXPECT_EQ(runCommand("gzip -t '" + path + "' 2>&1"), "");
    // Streamed through gzip as it is made, yet the bytes of the whole
    // compound file compressed at once.
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(lockBytes->contents(plain), S_OK);
    // Equality to the byte requires a gzip header without a varying time stamp or file name.
    // Comparing inside EXPECT_TRUE keeps megabytes of data out of a failure message.
    EXPECT_TRUE(testing_support::readBytes(path) == gzip::compress(plain, 9));
    // Replaced in place: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    std::shared_ptr<Storage> back;
    CFileHelper::openMemoryStorage(back, path);
    ASSERT_TRUE(back);
    const auto expected = listTree(*root);
    EXPECT_EQ(listTree(*back), expected);
    // Three storages (Tree Storage, Folder0, Folder1) and eight streams; the root itself is not
    // counted. The fixed number catches a listing that is equally incomplete on both sides.
    EXPECT_EQ(expected.size(), 11u);
    // Opened for reading, as the reader opens old files.
    std::shared_ptr<Stream> stream;
    EXPECT_EQ(back->createStream("x", RW, stream), STG_E_ACCESSDENIED);

    // An independent reader sees the same elements and bytes.
    const std::string script =
        "import gzip, io, sys, olefile\n"
        "ole = olefile.OleFileIO(io.BytesIO(gzip.open(sys.argv[1]).read()))\n"
        "lines = []\n"
        "for entry in ole.listdir(streams=True, storages=True):\n"
        "    name = '/'.join(entry)\n"
        "    if ole.get_type(entry) == olefile.STGTY_STORAGE:\n"
        "        lines.append(name + ' dir')\n"
        "    else:\n"
        "        data = ole.openstream(entry).read()\n"
        "        lines.append('%s %d %d' % (name, len(data), sum(data)))\n"
        "print('\\n'.join(sorted(lines)))\n";
    // The script has to print exactly the lines listTree makes: "path dir" for a storage, "path
    // length sum" for a stream. Version holds 41 and a tab, bytes 52, 49 and 9, so its line is
    // "Version 3 110". The order must agree as well, here sorted by whole line.
    testing_support::writeText(dir / "list.py", script);
    const std::string listed = runCommand("/usr/bin/python3 '" + (dir / "list.py") + "' '" + path + "' 2>&1");
    std::string joined;
    for (const auto& line : expected) {
        // print ends its output with a newline, so the last expected line needs one too.
        joined += line + "\n";
    }
    EXPECT_EQ(listed, joined);
}

TEST(CompoundProjectFile, UncompressedFileOpensToo) {
    testing_support::TempFolder dir;
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    const auto bytes = versionOnlyFile(text("33\t"), lockBytes, root);
    testing_support::writeText(dir / "plain.tsp", std::string(bytes.begin(), bytes.end()));

    std::shared_ptr<Storage> back;
    CFileHelper::openMemoryStorage(back, dir / "plain.tsp");
    EXPECT_EQ(listTree(*back), listTree(*root));

    // A missing element gives the key the reader reports for damaged files.
    std::shared_ptr<Storage> tree;
    // The file holds nothing but the Version stream, so opening Tree Storage fails, and the
    // returned status is what gets mapped to the key.
    EXPECT_EQ(CFileHelper::getStorageErrorKey(back->openStorage("Tree Storage", RO, tree)),
              "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
}

TEST(CompoundProjectFile, FilesThatAreNeitherGzipNorCompoundAreReported) {
    testing_support::TempFolder dir;
    testing_support::writeText(dir / "text.tsp", "just some text");
    EXPECT_EQ(openFailure(dir / "text.tsp"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    const auto packedText = gzip::compress(text("just some text"), 9);
    testing_support::writeText(dir / "gzipped-text.tsp", std::string(packedText.begin(), packedText.end()));
    EXPECT_EQ(openFailure(dir / "gzipped-text.tsp"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    // The explicit length 4 keeps the zero byte, at which a plain C string would end. The gzip
    // signature and deflate method are in place, so it takes decompression to find that the rest
    // is garbage.
    testing_support::writeText(dir / "bad.tsp", std::string("\x1f\x8b\x08\x00", 4) + std::string(40, 'z'));
    EXPECT_EQ(openFailure(dir / "bad.tsp"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    testing_support::writeText(dir / "empty.tsp", "");
    EXPECT_EQ(openFailure(dir / "empty.tsp"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    // An absent file has a key of its own, whereas the empty file above counts as corrupt.
    EXPECT_EQ(openFailure(dir / "absent.tsp"), "IDS_ERROR_FILE_NOT_FOUND");
}

TEST(CompoundProjectFile, SaveFailuresKeepWhatWasThere) {
    testing_support::TempFolder dir;
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    versionOnlyFile(text("41\t"), lockBytes, root);

    // Saves the same project to each path and turns the outcome into a string, so that success and
    // failure are checked alike.
    auto messageOf = [&](const std::string& path) {
        try {
            CFileHelper::saveMemoryStorage(path, lockBytes);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("saved");
    };
    EXPECT_EQ(messageOf(dir / "no/such/folder/p.tsp"), "IDS_ERROR_WRITE_PROTECT");
    // A target that cannot be replaced stays as it was.
    fs::create_directories(dir.path() / "occupied" / "inside");
    // The target is a folder with something in it, which a file cannot replace by renaming.
    EXPECT_EQ(messageOf(dir / "occupied"), "IDS_ERROR_WRITE_PROTECT");
    EXPECT_TRUE(fs::is_directory(dir.path() / "occupied" / "inside"));
    // Only "occupied" may remain: no temporary file, and no "no" folder created for the first
    // path.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A project marked read-only is not overwritten.
    const std::string readOnly = dir / "kept.tsp";
    testing_support::writeText(readOnly, "kept");
    // On POSIX systems renaming over a file needs write permission on the folder, not on the file,
    // so the save has to heed the target's own mode to refuse here.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(messageOf(readOnly), "IDS_ERROR_WRITE_PROTECT");
    EXPECT_EQ(testing_support::readText(readOnly), "kept");
    // The exception carries the general key, and getLastErrorKey gives the finer reason. It is
    // read before the next save, which could change it.
    EXPECT_EQ(CFileHelper::getLastErrorKey(), "IDS_ERROR_ACCESS_DENIED");
    // Adding the write bit keeps the read bits. The save then succeeds, which shows that the mode
    // alone had stopped it.
    fs::permissions(readOnly, fs::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(messageOf(readOnly), "saved");
}

// A disk that fills up at any point of a save: the save ends at once with
// its message and what was there stays, with no temporary left beside it.
TEST(CompoundProjectFile, SaveOntoAFullDiskEndsWithItsMessage) {
    std::shared_ptr<Storage> root;
    const std::shared_ptr<LockBytes> lockBytes = buildOldProject(root);
    // The number picks the write that fails with ENOSPC. The project's 10 MB stream makes the save
    // long enough to reach the 20th write; a save with fewer writes would report "saved".
    for (const int failingWrite : {1, 2, 3, 20}) {
        SCOPED_TRACE(failingWrite);
        testing_support::TempFolder dir;
        const std::string target = dir / "p.tsp";
        testing_support::writeText(target, "kept");
        // The save runs in a forked child, so a fatal signal ends only the child and the parent
        // can name it.
        testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
            std::string message = "saved";
            {
                // Declared before the scope that installs it, so it is destroyed after that scope
                // has ended.
                FailingFileSystem failing(FailingFileSystem::Op::Write, failingWrite, ENOSPC);
                ScopedFileSystem scoped(failing);
                try {
                    CFileHelper::saveMemoryStorage(target, lockBytes);
                } catch (const std::runtime_error& e) {
                    message = e.what();
                }
            }
            // Reported outside the inner block, once the failing file system is gone, so the
            // injected error cannot hit the report itself.
            report(message);
        });
        const std::string message = child.finish();
        EXPECT_NE(child.exitCode(), -1) << "ended by signal " << child.signal();
        EXPECT_EQ(message, "IDS_ERROR_MEDIUMFULL");
        EXPECT_EQ(testing_support::readText(target), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(CompoundProjectFile, DamagedFilesFailWithAKeyNeverACrash) {
    testing_support::TempFolder dir;
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    CFileHelper::createMemoryStorage(lockBytes, root);
    std::shared_ptr<Storage> tree;
    ASSERT_EQ(root->createStorage("Tree Storage", RW, tree), S_OK);
    // 700 bytes lie below the 4096-byte cutoff and the 6000 of Version above it, so damage can
    // strike both ways of storing a stream.
    putStream(*tree, "item", filler(700, 3));
    putStream(*root, "Version", filler(6000, 4));
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(lockBytes->contents(plain), S_OK);
    const auto packed = gzip::compress(plain, 9);

    // The corpus: truncated and mutated compressed files, and compressed
    // mutations of the compound bytes.
    std::vector<std::vector<std::uint8_t>> corpus;
    // Cuts at 0, 37, 74 and so on; the first gives an empty file.
    for (std::size_t cut = 0; cut < packed.size(); cut += 37) {
        corpus.emplace_back(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    std::mt19937 random(77);
    for (int i = 0; i < 60; ++i) {
        auto mutant = packed;
        // The mask lies between 1 and 255, so the chosen byte really changes; a mask of 0 would
        // leave the file intact.
        mutant[random() % mutant.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        corpus.push_back(std::move(mutant));
    }
    for (int i = 0; i < 60; ++i) {
        auto mutant = plain;
        for (int k = 0; k < 4; ++k) {
            mutant[random() % 2048] = static_cast<std::uint8_t>(random());
        }
        // Compressing after the damage gives a matching gzip checksum, so the altered bytes get as
        // far as the compound file reader.
        corpus.push_back(gzip::compress(mutant, 1));
    }

    const std::string path = dir / "damaged.tsp";
    for (const auto& bytes : corpus) {
        testing_support::writeText(path, std::string(bytes.begin(), bytes.end()));
        std::shared_ptr<Storage> back;
        try {
            CFileHelper::openMemoryStorage(back, path);
            // Some mutants may open, so success is allowed too. Walking the tree reaches damage
            // that opening alone does not touch.
            listTree(*back);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

TEST(CompoundProjectFile, LibraryDiagnosticsGoToTheLog) {
    testing_support::TempFolder dir;
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    auto plain = versionOnlyFile(filler(9000, 5), lockBytes, root);
    // A second sector of the allocation table lies past the end of the
    // file: the reader complains, then gives up.
    plain[0x2C] = 2;
    // 0x4C starts the header's list of table sectors, +4 is its second entry and +3 that entry's
    // high byte in little-endian order. An unused FF FF FF FF becomes sector 0x7FFFFFFF, far
    // beyond the file.
    plain[0x4C + 4 + 3] = 0x7F;
    testing_support::writeText(dir / "cut.tsp", std::string(plain.begin(), plain.end()));

    KV::Log::RollingOutputToFile::open((dir.path() / "trace.log").wstring());
    testing::internal::CaptureStdout();
    const std::string failure = openFailure(dir / "cut.tsp");
    const std::string out = testing::internal::GetCapturedStdout();
    // Closed before the log is read back, so that buffered lines are in the file.
    KV::Log::RollingOutputToFile::close();

    EXPECT_EQ(failure, "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    EXPECT_EQ(out, "");
    const std::string log = testing_support::readText(dir / "trace.log");
    EXPECT_NE(log.find("libgsf"), std::string::npos) << log;
}

// A small file may expand without bound; expansion stops at the limit and the
// file is refused like any other damaged one.
TEST(CompoundProjectFile, ExpansionBeyondTheLimitIsRefusedAsCorrupt) {
    testing_support::TempFolder dir;
    std::shared_ptr<LockBytes> lockBytes;
    std::shared_ptr<Storage> root;
    auto plain = versionOnlyFile({'7', '5', '\t'}, lockBytes, root);
    const std::size_t fits = plain.size();
    plain.resize(CFileHelper::MaxOldProjectSize, 0);  // padding after the compound file is ignored
    const auto atLimit = gzip::compress(plain, 9);
    testing_support::writeText(dir / "at-limit.tsp", std::string(atLimit.begin(), atLimit.end()));
    std::shared_ptr<Storage> back;
    ASSERT_NO_THROW(CFileHelper::openMemoryStorage(back, dir / "at-limit.tsp"));
    EXPECT_EQ(testing_support::getStream(*back, "Version"), (std::vector<std::uint8_t>{'7', '5', '\t'}));
    back.reset();

    // One byte more than the limit, which shows that the limit itself is still accepted.
    plain.push_back(0);
    const auto beyond = gzip::compress(plain, 9);
    // The packed file stays under 512 KB, so the refusal depends on the expanded size and not on
    // the size on disk.
    EXPECT_LT(beyond.size(), 512u * 1024u);
    testing_support::writeText(dir / "beyond.tsp", std::string(beyond.begin(), beyond.end()));
    EXPECT_EQ(openFailure(dir / "beyond.tsp"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    // Holds only if the limit is at least the compound file's size; otherwise the resize above
    // would have cut the file instead of padding it.
    EXPECT_GT(plain.size(), fits);
}
