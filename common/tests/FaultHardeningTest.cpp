/*
 * Checks that common code holds up when input is endless, oversized, cut short or oddly named, and
 * when a system call fails. Several tests put a recording or refusing file system in place for a
 * scope, run the real function through it, and then look at the result, the message and what is
 * left on disk. The others pass odd names and line breaks straight to the parsing code. Since a
 * replaced file system affects every later call in its scope, input files are written and
 * comparison runs are done before it is set up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "ProgressTestUtil.h"
#include "common/FileHelper.h"
#include "common/FileStorage.h"
#include "common/Gzip.h"
#include "common/InstalledFile.h"
#include "common/Logger.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/XMLDocument.h"
#include "platform/FileSystem.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, so comparing with expected content also
// catches a missing file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is closed at the end of the statement, so the bytes can be read back on the
// next line.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file of the size that reads as zeros and takes no disk space.
void sparse(const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed ASSERT returns from this helper alone, and the macro needs a function returning
    // void.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Records the largest single write.
class WriteSizes : public platform::FileSystem {
public:
    // The size recorded is the one asked for, and the call is passed on, so the file is really
    // written.
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        largest = std::max(largest, count);
        ++writes;
        return FileSystem::write(fd, bytes, count);
    }
    std::size_t largest = 0;
    int writes = 0;
};

// Turns the outcome into text, so one comparison tells a wrong message from an open that went
// through.
std::string openError(const fs::path& p) {
    std::shared_ptr<platform::Storage> storage;
    try {
        CFileHelper::openMemoryStorage(storage, p.string());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "opened";
}

}  // namespace

TEST(CappedReads, DecompressFileStreamsInBoundedPiecesAndKeepsTheTargetOnFailure) {
    testing_support::TempFolder dir;
    const std::vector<std::uint8_t> raw(16 * 1024 * 1024 + 5, 'z');
    const auto packed = gzip::compress(raw, 6);
    spit(dir.path() / "bomb.gz", std::string(packed.begin(), packed.end()));
    WriteSizes sizes;
    {
        platform::ScopedFileSystem scope(sizes);
        ASSERT_TRUE(CFileHelper::decompressFile((dir.path() / "out").string(), (dir.path() / "bomb.gz").string()));
    }
    EXPECT_EQ(fs::file_size(dir.path() / "out"), raw.size());
    // In pieces of 64 KiB the 16 MiB and 5 bytes take 256 full writes and a short one, 257 in all.
    // Smaller pieces only raise the count, so more than 200 writes must show up.
    EXPECT_LE(sizes.largest, 64u * 1024);
    EXPECT_GT(sizes.writes, 200);

    // A cut stream fails and leaves the old target as it was.
    spit(dir.path() / "cut.gz", std::string(packed.begin(), packed.begin() + 2000));
    spit(dir.path() / "kept", "old");
    // The first 2000 bytes are a valid start, so output can be under way before the missing end is
    // noticed; the target may not be touched until the whole stream has been decoded.
    EXPECT_FALSE(CFileHelper::decompressFile((dir.path() / "kept").string(), (dir.path() / "cut.gz").string()));
    EXPECT_EQ(slurp(dir.path() / "kept"), "old");
    // The device has no end, so reading until end of file would not return.
    EXPECT_FALSE(CFileHelper::decompressFile((dir.path() / "kept").string(), "/dev/zero"));
    EXPECT_EQ(slurp(dir.path() / "kept"), "old");
    // The four entries are bomb.gz, out, cut.gz and kept; a temporary file left by a failed call
    // would make five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(CappedReads, OpenersRefuseDevicesAndOversizedFilesBeforeReading) {
    testing_support::TempFolder dir;
    EXPECT_EQ(openError("/dev/zero"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    EXPECT_EQ(openError(dir.path()), "IDS_ERROR_ACCESS_DENIED");
    sparse(dir.path() / "huge.tsl", static_cast<off_t>(CFileHelper::MaxOldProjectFileSize) + 1);
    EXPECT_EQ(openError(dir.path() / "huge.tsl"), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    EXPECT_EQ(openError(dir.path() / "missing.tsl"), "IDS_ERROR_FILE_NOT_FOUND");

    CXMLDocument xml;
    EXPECT_FALSE(xml.load("/dev/zero"));
    EXPECT_EQ(xml.parseError().reason, "The file is no regular file.");
    // 64 MiB is 67108864 bytes, the limit named in the message, and this file is one byte longer.
    sparse(dir.path() / "huge.xml", 64 * 1024 * 1024 + 1);
    EXPECT_FALSE(xml.load((dir.path() / "huge.xml").string()));
    EXPECT_EQ(xml.parseError().reason, "The file is larger than 67108864 bytes.");
    spit(dir.path() / "ok.xml", "<a><b/></a>");
    EXPECT_TRUE(xml.load((dir.path() / "ok.xml").string()));
}

// Files another user may control are opened through the file-system seam
// (platform::openRegularFile), so a refused open reaches every reader.
TEST(CappedReads, EveryOpenOfAFileToReadGoesThroughTheSeam) {
    const testing_support::TempFolder dir;
    const fs::path file = dir.path() / "plain.bin";
    spit(file, "no project file");
    // What each reader says: the open's failure is said as such.
    const auto reads = [&] {
        std::string said;
        for (const auto& read : {std::function<void()>([&] { projectfile::isValidFormat(file.wstring()); }),
                                 std::function<void()>([&] { projectfile::getDocumentRevision(file.wstring()); }),
                                 std::function<void()>([&] { installed::readFile(file, 1024); }),
                                 std::function<void()>([&] {
                                     CXMLDocument xml;
                                     // load reports failure by its return value, so the reason is
                                     // thrown here to be gathered like the other readers' errors.
                                     if (!xml.load(file.string())) {
                                         throw std::runtime_error(xml.parseError().reason);
                                     }
                                 })}) {
            try {
                read();
                said += "read;";
            } catch (const std::runtime_error& e) {
                said += std::string(e.what()) + ";";
            }
        }
        return said;
    };
    // This has to run before the refusing file system is set up, because that scope lasts to the
    // end of the test.
    const std::string unrefused = reads();
    platform::FailingFileSystem refusing(platform::FailingFileSystem::Op::Open,
                                         platform::FailingFileSystem::EveryCall, EMFILE);
    const platform::ScopedFileSystem scope(refusing);
    testing::internal::CaptureStderr();
    // The semicolon after each message is added by reads, the one after "filePath )" included.
    // "Too many open files" is the system's text for EMFILE, which shows that the error number
    // survives up to the message.
    EXPECT_EQ(reads(), "Failed to open file at bool isValidFormat( const std::wstring& filePath );"
                       "Failed to open file for checking TLV document revision.;"
                       "Installed file " + file.string() + " not read: Too many open files; put the installed "
                       "file back in its place;"
                       "The system cannot locate the object specified.;");
    testing::internal::GetCapturedStderr();
    // The content is no project file, so readers may still complain here, but not about the open.
    EXPECT_EQ(unrefused.find("Failed to open"), std::string::npos) << unrefused;
    EXPECT_EQ(unrefused.find("Too many open files"), std::string::npos) << unrefused;
}

TEST(StoredNames, DotNamesAreRefusedAndNamesAreStable) {
    for (const std::string stored : {"C:C:x.txt", "c:D:e:name", "dir\\C:C:..", "C:.", "x:y", "a:", "C:\\C:a"}) {
        // Taking off one prefix can uncover another: C:C:x.txt becomes C:x.txt and then x.txt. The
        // function has to go on until nothing is left to take off, so a second pass changes
        // nothing.
        const std::string once = plainFileName(stored);
        EXPECT_EQ(plainFileName(once), once) << stored;
        EXPECT_NE(once, ".");
        EXPECT_NE(once, "..");
    }
    EXPECT_EQ(plainFileName("C:C:x.txt"), "x.txt");

    // Split at the last dot, these leave a stem made of dots: "..." gives "..", while "..x" and
    // "..cnf" give ".".
    for (const std::wstring stored : {L"...", L"..x", L"C:..cnf"}) {
        auto r = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
        r->setWString(projectfile::FILE_NAME, stored);
        r->setBinary(projectfile::FILE_DATA, nullptr, 0);
        EXPECT_THROW(CFileStorage{r}, std::runtime_error);
    }
}

TEST(ProgressDispatch, LineBreaksInFieldsAreBlankedBeforeTheHandler) {
    auto handler = std::make_shared<progresstest::MockHandler>();
    EXPECT_CALL(*handler, log(testing::Field(&projectfile::LogEntry::text, "a b")))
        .WillOnce([&](const projectfile::LogEntry& e) {
            // Each break character becomes one blank, so the pair in "e\r\nf" gives two.
            EXPECT_EQ(e.secondText, "c d");
            EXPECT_EQ(e.thirdText, "e  f");
        });
    converter::dispatchProgressLine("(#): Log Info : x : a\rb : 1 : 2 : 3 : c\nd : e\r\nf . ", handler);
    EXPECT_CALL(*handler, reportStage(testing::_, 7u, "two  lines"));
    converter::dispatchProgressLine(std::string("(*): ") + projectfile::stageName(static_cast<projectfile::Stage>(0)) +
                                        " : 7 : two\r\nlines . ",
                                    handler);
}

TEST(LogRollOver, AFailedRenameLosesNoLine) {
    testing_support::TempFolder dir;
    const fs::path log = dir.path() / "trace.log";
    spit(log, std::string(KV::Log::RollingOutputToFile::SizeLimit - 10, 'x'));
    KV::Log::RollingOutputToFile::open(log.wstring());
    {
        platform::FailingFileSystem failRename(platform::FailingFileSystem::Op::Rename, 1, EACCES);
        platform::ScopedFileSystem scope(failRename);
        // The file stands 10 bytes below the limit and this line has 16, so the write crosses it
        // and sets off the roll-over, whose first rename fails.
        KV::Log::RollingOutputToFile::write("past the limit\r\n");
        EXPECT_TRUE(failRename.fired());
    }
    // Renaming works again by now, yet no trace.log.1 may appear: logging goes on in the same file
    // after the failure.
    KV::Log::RollingOutputToFile::write("after\r\n");
    KV::Log::RollingOutputToFile::close();
    const std::string text = slurp(log);
    EXPECT_EQ(text.substr(0, KV::Log::RollingOutputToFile::SizeLimit - 10),
              std::string(KV::Log::RollingOutputToFile::SizeLimit - 10, 'x'));
    EXPECT_NE(text.find("past the limit\r\nLog roll-over failed ("), std::string::npos);
    EXPECT_TRUE(text.ends_with("after\r\n"));
    EXPECT_FALSE(fs::exists(dir.path() / "trace.log.1"));
}
