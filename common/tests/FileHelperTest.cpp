/*
 * Checks the file helpers: turning error codes into text keys, copying a file to a stream, writing
 * files, making folders, searching by wildcard and unpacking gzip data. Failures reach callers in
 * two ways, which the tests keep apart: some helpers return false and leave the last error behind,
 * others throw with a key or a fixed message. The copy tests use a stream that records block sizes
 * and answers as told, and a file system whose reads fail on cue. Everything on disk happens in a
 * fresh temporary folder per test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/FileHelper.h"
#include "common/Gzip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/ResultCodes.h"

namespace fs = std::filesystem;
using namespace platform;

TEST(FileHelperKeys, StorageErrorKeys) {
    // Codes without a key of their own, S_OK among them, give empty text, so an empty key does not
    // mean success. A storage file that is not found counts as incompatible or corrupt, unlike the
    // plain file error 2 in the next test.
    const std::pair<HRESULT, const char*> table[] = {
        {STG_E_FILENOTFOUND, "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT"},
        {STG_E_PATHNOTFOUND, "IDS_ERROR_PATHNOTFOUND"},
        {STG_E_ACCESSDENIED, "IDS_ERROR_ACCESS_DENIED"},
        {E_ACCESSDENIED, "IDS_ERROR_ACCESS_DENIED"},
        {STG_E_INSUFFICIENTMEMORY, "IDS_ERROR_INSUFFICIENT_MEMORY"},
        {STG_E_WRITEFAULT, "IDS_ERROR_WRITEFAULT"},
        {STG_E_SHAREVIOLATION, "IDS_ERROR_SHARE_VIOLATION"},
        {STG_E_LOCKVIOLATION, "IDS_ERROR_LOCK_VIOLATION"},
        {STG_E_FILEALREADYEXISTS, "IDS_ERROR_FILE_ALREADY_EXISTS"},
        {STG_E_MEDIUMFULL, "IDS_ERROR_MEDIUMFULL"},
        {STG_E_INVALIDNAME, "IDS_ERROR_INVALID_NAME"},
        {STG_E_CANTSAVE, "IDS_ERROR_CANTSAVE"},
        {E_OUTOFMEMORY, "IDS_OS_OUT_OF_MEMORY"},
        {S_OK, ""},
        {E_FAIL, ""},
        {STG_E_DOCFILECORRUPT, ""},
    };
    for (const auto& [hr, key] : table) {
        EXPECT_EQ(CFileHelper::getStorageErrorKey(hr), key) << std::hex << hr;
    }
    // The Windows values, which stored texts and logs carry.
    EXPECT_EQ(static_cast<std::uint32_t>(STG_E_FILENOTFOUND), 0x80030002u);
    // The low 16 bits hold a Windows error number: 0x70 is 112, which the table of the next test
    // maps to the same key.
    EXPECT_EQ(static_cast<std::uint32_t>(STG_E_MEDIUMFULL), 0x80030070u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
}

TEST(FileHelperKeys, LastErrorKeys) {
    // Several numbers share a key, such as 39 and 112. Number 3, path not found, has none here,
    // although its storage counterpart has one above.
    const std::pair<std::uint32_t, const char*> table[] = {
        {2, "IDS_ERROR_FILE_NOT_FOUND"},      {5, "IDS_ERROR_ACCESS_DENIED"},
        {8, "IDS_ERROR_INSUFFICIENT_MEMORY"}, {14, "IDS_ERROR_INSUFFICIENT_MEMORY"},
        {19, "IDS_ERROR_WRITE_PROTECT"},      {29, "IDS_ERROR_CANTSAVE"},
        {32, "IDS_ERROR_SHARE_VIOLATION"},    {33, "IDS_ERROR_LOCK_VIOLATION"},
        {39, "IDS_ERROR_MEDIUMFULL"},         {112, "IDS_ERROR_MEDIUMFULL"},
        {80, "IDS_ERROR_FILE_ALREADY_EXISTS"}, {123, "IDS_ERROR_INVALID_NAME"},
        {3, ""},                              {0, ""},
    };
    for (const auto& [error, key] : table) {
        setLastError(error);
        EXPECT_EQ(CFileHelper::getLastErrorKey(), key) << error;
    }
    // Our own file operations leave the error of the failed call behind.
    testing_support::TempFolder dir;
    // The parent folder is absent, and the error left has to be 2; with 3 the key would be empty.
    EXPECT_FALSE(CFileHelper::writeFile(dir / "missing/x.bin", {1}));
    EXPECT_EQ(CFileHelper::getLastErrorKey(), "IDS_ERROR_FILE_NOT_FOUND");
}

namespace {

// Records the size of every write and answers as told.
class RecordingStream : public Stream {
public:
    // Filled before the answer is given, so a refused write is counted too.
    std::vector<std::uint32_t> writes;
    HRESULT answer = S_OK;
    // How many bytes too few are reported as written, capped at the count so that an empty write
    // does not wrap below zero.
    std::uint32_t shortBy = 0;

    // The copy has to get by without reading, seeking or resizing its target; these calls are
    // refused.
    HRESULT read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT write(const void*, std::uint32_t count, std::uint32_t* written) override {
        writes.push_back(count);
        *written = count - std::min(count, shortBy);
        return answer;
    }
    HRESULT seek(std::int64_t, SeekOrigin, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT setSize(std::uint64_t) override { return E_NOTIMPL; }
    std::uint64_t size() const override { return 0; }
    HRESULT commit() override { return S_OK; }
};

}  // namespace

TEST(FileHelperCopy, WritesFullBlocksThenTheShortLastOne) {
    testing_support::TempFolder dir;
    // The copy goes on until a block comes up shorter than 8192 bytes, and that block is written
    // as well. A file of 16384 bytes therefore ends with an empty third write, and an empty file
    // still causes one write of 0 bytes.
    const std::pair<std::size_t, std::vector<std::uint32_t>> cases[] = {
        {16384, {8192, 8192, 0}},
        {0, {0}},
        {8193, {8192, 1}},
        {100, {100}},
    };
    for (const auto& [size, expected] : cases) {
        const std::string path = dir / ("in" + std::to_string(size));
        testing_support::writeText(path, std::string(size, 'x'));
        auto stream = std::make_shared<RecordingStream>();
        CFileHelper::copyFileToStream(stream, path);
        EXPECT_EQ(stream->writes, expected) << size;
        EXPECT_EQ(stream.use_count(), 1) << "the operation keeps no reference";
    }
}

TEST(FileHelperCopy, Failures) {
    testing_support::TempFolder dir;
    const std::string path = dir / "in";
    testing_support::writeText(path, std::string(10000, 'x'));
    // The fallback text tells a copy that did not throw from one that threw an empty message,
    // which is a valid outcome below.
    auto messageOf = [&](const std::shared_ptr<Stream>& stream, const std::string& file) {
        try {
            CFileHelper::copyFileToStream(stream, file);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    auto full = std::make_shared<RecordingStream>();
    full->answer = STG_E_MEDIUMFULL;
    EXPECT_EQ(messageOf(full, path), "IDS_ERROR_MEDIUMFULL");
    // 10000 bytes would take two writes, 8192 and 1808, so a single one shows that the copy stops
    // at the first failure.
    EXPECT_EQ(full->writes.size(), 1u);

    auto failing = std::make_shared<RecordingStream>();
    failing->answer = E_FAIL;
    // E_FAIL has no key, so the message is empty, but the copy still has to throw.
    EXPECT_EQ(messageOf(failing, path), "");

    auto shortWrite = std::make_shared<RecordingStream>();
    // The stream answers S_OK but takes 8191 of 8192 bytes. The copy has to compare the counts,
    // and it treats the shortfall as a full medium.
    shortWrite->shortBy = 1;
    EXPECT_EQ(messageOf(shortWrite, path), "IDS_ERROR_MEDIUMFULL");

    for (const std::string& unopenable : {dir / "absent", dir.path().string()}) {
        auto unused = std::make_shared<RecordingStream>();
        EXPECT_EQ(messageOf(unused, unopenable), "CFileHelper::copyFileToStream -- Could not open input file")
            << unopenable;
        EXPECT_TRUE(unused->writes.empty());
    }
}

// What is checked is what is read: a pipe is refused at once, never waited
// on for a writer, and a name that is a regular file when opened is copied
// from that open.
TEST(FileHelperCopy, OnlyARegularFileIsCopiedAndAPipeNeverWaits) {
    testing_support::TempFolder dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes. The copy runs in a child
    // process so that such a wait ends at the time limit instead of hanging the test program.
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        auto unused = std::make_shared<RecordingStream>();
        try {
            CFileHelper::copyFileToStream(unused, pipe);
            report("copied");
        } catch (const std::runtime_error& e) {
            // The suffix makes the comparison below fail if anything reached the stream before the
            // refusal.
            report(std::string(e.what()) + (unused->writes.empty() ? "" : " after writes"));
        }
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(10)), "CFileHelper::copyFileToStream -- Could not open input file");
    EXPECT_EQ(child.signal(), 0) << "still waiting on the pipe";

    // A read that fails midway is reported as such.
    const std::string path = dir / "in";
    testing_support::writeText(path, std::string(20000, 'x'));
    auto stream = std::make_shared<RecordingStream>();
    // The file is written before this, so the count starts with the copy's own reads, of which the
    // second fails.
    platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Read, 2, EIO);
    platform::ScopedFileSystem scoped(failing);
    std::string message = "no exception";
    try {
        CFileHelper::copyFileToStream(stream, path);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "CFileHelper::copyFileToStream -- Could not read input file");
    EXPECT_TRUE(failing.fired());
    // Of 20000 bytes the first block has gone out by then. It stays in the stream, so after this
    // exception a caller holds a partial copy.
    EXPECT_EQ(stream->writes, std::vector<std::uint32_t>{8192});
}

TEST(FileHelperFiles, WriteFileReplacesEvenAReadOnlyFile) {
    testing_support::TempFolder dir;
    const std::string path = dir / "db.bin";
    testing_support::writeText(path, "old content");
    ::chmod(path.c_str(), 0444);
    const std::vector<std::uint8_t> bytes{0, 1, 2, 0xFF};
    EXPECT_TRUE(CFileHelper::writeFile(path, bytes));
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    EXPECT_EQ(testing_support::readText(path), std::string("\0\1\2\xFF", 4));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Root can write to a read-only file anyway, so the new mode is checked as well as the
    // content.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // No bytes means an empty file, not a call that leaves the old content in place.
    EXPECT_TRUE(CFileHelper::writeFile(path, {}));
    EXPECT_EQ(testing_support::readText(path), "");
}

TEST(FileHelperFiles, CreateDirectories) {
    testing_support::TempFolder dir;
    // Absolute paths keep their root; either separator and doubled ones work.
    const std::string mixed = dir.path().string() + "\\a/b\\\\c/";
    CFileHelper::createDirectories(mixed);
    // On Linux a backslash is an ordinary character in a name, so without explicit splitting this
    // would end up as oddly named folders.
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    CFileHelper::createDirectories(mixed);  // existing directories are no error
    CFileHelper::createDirectories(dir / "x/y");
    EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
    CFileHelper::createDirectories("");
}

TEST(FileHelperFiles, CreateTempDirectoryMakesAFreshPrivateDirectoryEachTime) {
    testing_support::TempFolder dir;
    // Neither level of the base exists yet; createTempDirectory makes them on the way.
    const std::string base = dir / "work/tmp";
    const std::string first = CFileHelper::createTempDirectory(base);
    const std::string second = CFileHelper::createTempDirectory(base + "/");
    EXPECT_NE(first, second);
    for (const auto& made : {first, second}) {
        const fs::path p(made);
        EXPECT_EQ(p.parent_path(), fs::path(base));
        EXPECT_EQ(p.filename().string().substr(0, 3), "TSX");
        EXPECT_TRUE(fs::is_directory(p));
        EXPECT_TRUE(fs::is_empty(p));
        // The whole mode is compared, so any right for group or others fails the test.
        EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all);
    }
    // Without a base: below the user's private temporary folder.
    platform::setTempDirectoryOverride(dir.path() / "private");
    const std::string own = CFileHelper::createTempDirectory("");
    // Cleared before the checks, so a failed one cannot leave the override to later tests.
    platform::setTempDirectoryOverride(std::nullopt);
    EXPECT_EQ(fs::path(own).parent_path(), dir.path() / "private");
    EXPECT_TRUE(fs::is_directory(own));

    // A base that cannot hold directories is an error, not a made-up path.
    testing_support::writeText(dir / "file", "x");
    EXPECT_THROW(CFileHelper::createTempDirectory(dir / "file"), std::runtime_error);
}

// Inside a folder that must already stand: one removed meanwhile (a run's
// folder at an ending signal) is not made again, nor anything in it.
TEST(FileHelperFiles, CreateTempDirectoryInMakesNoMissingFolder) {
    testing_support::TempFolder dir;
    const fs::path run = dir.path() / "run-1-abcdef";
    fs::create_directory(run);
    const fs::path made(CFileHelper::createTempDirectoryIn(run.string() + "/"));
    EXPECT_EQ(made.parent_path(), run);
    EXPECT_EQ(made.filename().string().substr(0, 3), "TSX");
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    fs::remove_all(run);
    // Here createTempDirectoryIn differs from createTempDirectory, which would make the missing
    // base. The check after it shows that the folder has not come back as a side effect.
    EXPECT_THROW(CFileHelper::createTempDirectoryIn(run.string()), std::runtime_error);
    EXPECT_FALSE(fs::exists(run));
}

TEST(FileHelperFiles, SearchIgnoresCaseAndSortsByName) {
    testing_support::TempFolder dir;
    for (const char* name : {"PLX804_b.xml", "plx804_A.XML", "PLX804_c.txt", "DriveTable_2.xml", "other.xml"}) {
        testing_support::writeText(dir / name, "x");
    }
    fs::create_directory(dir.path() / "plx804_dir.xml");

    std::vector<std::string> names{"kept"};
    CFileHelper::findFiles(names, dir / "PLX804_*.xml");
    // Matches are added behind what the list already holds, and only the new ones are sorted.
    // Sorting ignores case: in byte order PLX804_b.xml would come before plx804_A.XML. A folder
    // that fits the pattern is listed too.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "plx804_A.XML", "PLX804_b.xml", "plx804_dir.xml"}));

    // A Windows-built wildcard finds the same.
    std::vector<std::string> again;
    CFileHelper::findFiles(again, dir.path().string() + "\\plx804_*.xml");
    EXPECT_EQ(again.size(), 3u);

    // The result is the bare name as spelled on disk, without the folder and not in the pattern's
    // case.
    EXPECT_EQ(CFileHelper::findFirstFile(dir / "drivetable_*.xml"), "DriveTable_2.xml");
    EXPECT_EQ(CFileHelper::findFirstFile(dir / "*.none"), "");
    EXPECT_TRUE(CFileHelper::fileExists(dir / "other.xml"));
    EXPECT_TRUE(CFileHelper::fileExists(dir / "OTHER.XML"));
    EXPECT_TRUE(CFileHelper::fileExists(dir / "*.txt"));
    EXPECT_FALSE(CFileHelper::fileExists(dir / "absent.xml"));
    // A folder that does not exist counts as no match, not as an error.
    EXPECT_FALSE(CFileHelper::fileExists(dir / "nowhere/*.xml"));
}

TEST(FileHelperGzip, DecompressFile) {
    testing_support::TempFolder dir;
    const std::string text = "state text\twith tabs\n";
    const std::vector<std::uint8_t> raw(text.begin(), text.end());
    const auto packed = gzip::compress(raw, 9);
    const std::string packedText(packed.begin(), packed.end());
    const std::string twoMembers = packedText + packedText;

    // Gzip data starts with the two bytes 0x1f 0x8b, so a lone 0x1f passes as plain. The trailer
    // is 8 bytes long, so cutting 5 leaves the packed data whole and damages just the closing
    // check values, which still has to fail. The damaged case keeps 12 bytes, enough for the
    // 10-byte fixed header, and spoils the data after it.
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string output;
    } cases[] = {
        {"gzip", packedText, true, text},
        {"plain data passes through", text, true, text},
        {"a single 0x1f byte is plain", "\x1f", true, "\x1f"},
        {"empty", "", true, ""},
        {"members are joined", twoMembers, true, text + text},
        {"trailing garbage is ignored", packedText + "garbage", true, text},
        {"truncated", packedText.substr(0, packedText.size() - 5), false, ""},
        {"damaged", packedText.substr(0, 12) + std::string(20, '\x55') + packedText.substr(32), false, ""},
    };
    for (const auto& c : cases) {
        const std::string source = dir / "source";
        const std::string destination = dir / "destination";
        // Removed each round, so that a file found or missing afterwards is the work of this call
        // and not of the case before.
        fs::remove(destination);
        testing_support::writeText(source, c.input);
        EXPECT_EQ(CFileHelper::decompressFile(destination, source), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(testing_support::readText(destination), c.output) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(destination)) << c.name;
        }
    }
    EXPECT_FALSE(CFileHelper::decompressFile(dir / "d", dir / "absent"));
}

TEST(FileHelperGzip, DecompressStopsAtTheSizeLimit) {
    const std::vector<std::uint8_t> raw(300'000, 'x');
    const auto packed = gzip::compress(raw, 9);
    std::vector<std::uint8_t> two = packed;
    two.insert(two.end(), packed.begin(), packed.end());
    std::vector<std::uint8_t> out;
    // The limit is inclusive: 300000 bytes pass with a limit of 300000.
    EXPECT_TRUE(gzip::decompress(packed, out, raw.size()));
    EXPECT_EQ(out, raw);
    // The limit applies to the joined output: with 300001 the first member of 300000 fits and the
    // second goes over. Data that was not packed is held to it too.
    for (const auto& [name, bytes, limit] : {std::tuple{"one byte over", packed, raw.size() - 1},
                                             std::tuple{"the second member over", two, raw.size() + 1},
                                             std::tuple{"plain data over", raw, raw.size() - 1}}) {
        // The leftover byte shows that a failure empties the output, old content and partial
        // result alike.
        out = {1};
        EXPECT_FALSE(gzip::decompress(bytes, out, limit)) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}
