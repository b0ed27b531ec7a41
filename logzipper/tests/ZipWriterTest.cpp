/*
 * Checks MinizipWriter and isStoredEntry with real files in a temporary folder. An archive is
 * created, filled and closed before it is looked at. Most results are then read back by tools
 * outside the writer, and the zip64 test also walks the raw bytes, because those tools accept some
 * wrong records. Other tests look at the file system: the mode of the new archive, and whatever
 * already held its name.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "logzipper/ZipWriter.h"
#include "logzipper/tests/ArchiveReader.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace logzipper {
namespace {

using archive_check::Entry;

// Compression method numbers as the ZIP format stores them. The 8 means deflate and is not the
// compression level.
constexpr int Stored = 0;
constexpr int Deflated = 8;
// Bit 1 of an entry's flags marks maximum compression. The header holds no exact level, so this
// bit is how the test sees that a high one was used.
constexpr int MaximumCompressionFlag = 1 << 1;
// Bit 11 says that the name is UTF-8. Without it a reader falls back to an old code page and
// "Prüfstand" comes out garbled.
constexpr int Utf8NameFlag = 1 << 11;

class ZipWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const {
        return QString::fromStdString(m_folder.path().string()) + QStringLiteral("/") + name;
    }

    // Returns the full name of the new file. The QFile closes as it goes out of scope, so the
    // bytes are on disk before a caller passes the name on. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // A new fixture object is made for each test, so names like out.zip can be used again in
    // another test without meeting the old file.
    testing_support::TempFolder m_folder;
};

// Just the part after the last dot decides: "x.log.gz" is stored, "x.gz.log" is deflated. "gz" has
// no dot and so no extension, and "x.gzip" shows that a matching beginning is not enough.
TEST(StoredEntryTest, CompressedFormatsAreStoredByTheirLastExtension) {
    const struct {
        const char* name;
        bool stored;
    } cases[] = {
        {"x.GZ", true},      {"x.gz", true},      {"a.Z", true},         {"a.z", true},
        {"b.zip", true},     {"b.ZOO", true},     {"c.arc", true},       {"d.LzH", true},
        {"e.arj", true},     {"f.tgz", true},     {"x.log", false},      {"x.gz.log", false},
        {"x.log.gz", true},  {"gz", false},       {"x.gzip", false},     {"x.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStoredEntry(QByteArray(c.name)), c.stored) << c.name;
    }
}

TEST_F(ZipWriterTest, EntriesAreDeflatedAtLevelEightWithUtf8NamesAndCompressedFormatsStored) {
    QByteArray text;
    // Gives 668,890 bytes of very similar lines, so the size check further down (under a quarter,
    // 167,222 bytes) fails clearly if the text was not compressed.
    for (int i = 0; i < 20000; ++i) {
        text += "12:00:00.000 INF 4711 line " + QByteArray::number(i) + "\r\n";
    }
    // One repeated byte would deflate to almost nothing. Finding this entry stored therefore shows
    // that the name decides, not the content.
    const QByteArray gzipLike(70000, '\x1f');
    const QString log = write(QStringLiteral("a.log"), text);
    const QString gz = write(QStringLiteral("x.GZ"), gzipLike);
    const QString empty = write(QStringLiteral("empty.log"), QByteArray());

    // A known modification time, to the even second a DOS date holds.
    std::tm when {};
    // tm_year counts from 1900 and tm_mon from 0, so month 10 is November and comes back as 11 in
    // the expected date.
    when.tm_year = 2023 - 1900;
    when.tm_mon = 10;
    when.tm_mday = 17;
    when.tm_hour = 13;
    when.tm_min = 14;
    when.tm_sec = 16;
    // With -1, mktime finds out itself whether daylight saving time applies on that day in the
    // zone of the machine.
    when.tm_isdst = -1;
    // The pair is access time, then modification time. DOS dates keep seconds in steps of two: 16
    // is held as 8 and read back as 16, while 17 would also come back as 16.
    const timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(log).constData(), times), 0);

    const QString zip = path(QStringLiteral("out.zip"));
    MinizipWriter writer;
    ASSERT_TRUE(writer.create(AT_FDCWD, QFile::encodeName(zip)));
    // The name in the archive is given apart from the source path, so it can hold a text that is
    // no file name on disk. A result of 0 means success.
    EXPECT_EQ(writer.add("Korvane Drives # Prüfstand # a.log", QFile::encodeName(log)), 0);
    EXPECT_EQ(writer.add("x.GZ", QFile::encodeName(gz)), 0);
    EXPECT_EQ(writer.add("empty.log", QFile::encodeName(empty)), 0);
    ASSERT_EQ(writer.close(), 0);

    EXPECT_TRUE(archive_check::unzipTestPasses(zip));
    const auto entries = archive_check::readWithPython(zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);

    const Entry& a = (*entries)[0];
    EXPECT_EQ(a.name, QStringLiteral("Korvane Drives # Prüfstand # a.log"));
    EXPECT_EQ(a.method, Deflated);
    EXPECT_TRUE(a.flags & MaximumCompressionFlag);
    EXPECT_TRUE(a.flags & Utf8NameFlag);
    EXPECT_EQ(a.sha256, archive_check::sha256Hex(text));
    EXPECT_EQ(a.date, (std::vector<int>{2023, 11, 17, 13, 14, 16}));
    EXPECT_LT(QFileInfo(zip).size(), text.size() / 4);

    const Entry& x = (*entries)[1];
    EXPECT_EQ(x.name, QStringLiteral("x.GZ"));
    EXPECT_EQ(x.method, Stored);
    EXPECT_TRUE(x.flags & Utf8NameFlag);
    EXPECT_EQ(x.sha256, archive_check::sha256Hex(gzipLike));

    // An empty source with a .log name still counts as deflated, so the method does not depend on
    // the size.
    EXPECT_EQ((*entries)[2].size, 0);
    EXPECT_EQ((*entries)[2].method, Deflated);
}

TEST_F(ZipWriterTest, AnArchiveWithoutEntriesIsStillAValidArchive) {
    const QString zip = path(QStringLiteral("empty.zip"));
    MinizipWriter writer;
    ASSERT_TRUE(writer.create(AT_FDCWD, QFile::encodeName(zip)));
    ASSERT_EQ(writer.close(), 0);
    const auto entries = archive_check::readWithPython(zip);
    // Tells an archive that could not be read (no value) from one that was read and has no entries
    // (an empty list).
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

// The archive holds private logs: it is the user's alone whatever the
// umask, as the copies are.
TEST_F(ZipWriterTest, TheArchiveIsPrivateWhateverTheUmask) {
    // Mask 0000 takes no bits away, so 0600 in that row must come from the mode the writer asks
    // for. A plain 0666 would give 0666, 0644 and 0600 in the three rows.
    for (const mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        // Each row needs its own name because create refuses a taken one. The mask is printed in
        // decimal, so 0022 gives private-18.zip.
        const QString zip = path(QStringLiteral("private-%1.zip").arg(mask));
        // The umask belongs to the whole process. It is put back right after create and before the
        // first ASSERT, which could leave the test with the mask still changed.
        const mode_t old = ::umask(mask);
        MinizipWriter writer;
        const bool created = writer.create(AT_FDCWD, QFile::encodeName(zip));
        ::umask(old);
        ASSERT_TRUE(created);
        ASSERT_EQ(writer.close(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(zip).constData(), &st), 0);
        // 07777 keeps the permission, set-id and sticky bits and drops the file type, which
        // st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A little-endian field of the bytes.
std::uint64_t field(const QByteArray& bytes, qsizetype at, int size) {
    // Starts at the last byte, which weighs most: bytes 34 12 (hex) give 0x12, then 0x1234. The
    // cast to unsigned char keeps a byte from 0x80 up from being sign-extended and filling the
    // upper bits.
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    }
    return value;
}

// From 65,535 entries on, the count no longer fits the end record: the
// archive carries the zip64 end record and its locator, which both readers
// take the count from; below that it ends as a plain archive. Both readers
// also accept a locator that points elsewhere and a 16-bit count, so the
// records are read here: the locator lands on the zip64 end record, and
// its counts, the directory's start and size match the central directory
// as walked header by header. Empty entries of one source, stored, so the
// rows stay fast.
TEST_F(ZipWriterTest, ManyEntriesGetTheZip64EndRecords) {
    const QByteArray empty = QFile::encodeName(write(QStringLiteral("empty.log"), {}));
    // The last count that fits, the first that does not (65,535 is 0xFFFF, the mark for "see
    // zip64"), and one past 16 bits, which would wrap to 0 if it were cut.
    for (const int count : {65'534, 65'535, 65'536}) {
        SCOPED_TRACE(count);
        const QString zip = path(QStringLiteral("many-%1.zip").arg(count));
        MinizipWriter writer;
        ASSERT_TRUE(writer.create(AT_FDCWD, QFile::encodeName(zip)));
        for (int i = 0; i < count; ++i) {
            // The .gz ending is what makes these entries stored. The number keeps the names
            // distinct.
            ASSERT_EQ(writer.add(QByteArray::number(i) + ".gz", empty), 0);
        }
        ASSERT_EQ(writer.close(), 0);

        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // 98 is 56 + 20 + 22: zip64 end record, locator and end record. With at least that many
        // bytes, the fixed offsets from the end stay inside the array.
        ASSERT_GE(bytes.size(), 98);
        const bool zip64 = count >= 65'535;
        // The locator is 20 bytes long and stands right before the 22-byte end record, hence 42.
        // In a plain archive other bytes stand there, so that row expects whatever it finds.
        EXPECT_EQ(bytes.mid(bytes.size() - 42, 4), zip64 ? QByteArray("PK\x06\x07") : bytes.mid(bytes.size() - 42, 4));
        EXPECT_EQ(bytes.contains(QByteArray("PK\x06\x06")), zip64);
        // The end record takes exactly the last 22 bytes only when the archive has no comment.
        EXPECT_EQ(bytes.right(22).left(4), QByteArray("PK\x05\x06"));

        EXPECT_TRUE(archive_check::unzipTestPasses(zip));
        EXPECT_EQ(archive_check::countWithPython(zip), std::optional<std::size_t>(count));

        const qsizetype end = bytes.size() - 22;
        std::uint64_t directoryStart = field(bytes, end + 16, 4);
        std::uint64_t directorySize = field(bytes, end + 12, 4);
        std::uint64_t directoryEnd = static_cast<std::uint64_t>(end);
        // In a zip64 archive both 16-bit counts hold the mark 0xFFFF, not the low bits of the real
        // count.
        const std::uint64_t plainCount = zip64 ? 0xFFFF : static_cast<std::uint64_t>(count);
        EXPECT_EQ(field(bytes, end + 8, 2), plainCount);
        EXPECT_EQ(field(bytes, end + 10, 2), plainCount);
        if (zip64) {
            const qsizetype locator = end - 20;
            EXPECT_EQ(field(bytes, locator + 4, 4), 0u);   // the disk of the zip64 end record
            EXPECT_EQ(field(bytes, locator + 16, 4), 1u);  // disks
            const std::uint64_t record = field(bytes, locator + 8, 8);
            // The zip64 end record is 56 bytes long here and must end where the locator begins.
            // ASSERT stops the test, since the reads below use this offset.
            ASSERT_EQ(record + 56, static_cast<std::uint64_t>(locator));
            const qsizetype at = static_cast<qsizetype>(record);
            EXPECT_EQ(bytes.mid(at, 4), QByteArray("PK\x06\x06"));
            // The record gives its own length without the signature (4 bytes) and this field (8
            // bytes): 56 - 12 = 44.
            EXPECT_EQ(field(bytes, at + 4, 8), 44u);
            // 45 stands for version 4.5 of the format, the one zip64 needs.
            EXPECT_EQ(field(bytes, at + 12, 2), 45u);
            EXPECT_EQ(field(bytes, at + 14, 2), 45u);
            EXPECT_EQ(field(bytes, at + 16, 8), 0u);  // this disk, the directory's disk
            EXPECT_EQ(field(bytes, at + 24, 8), static_cast<std::uint64_t>(count));
            EXPECT_EQ(field(bytes, at + 32, 8), static_cast<std::uint64_t>(count));
            // The directory is only a few megabytes, so its size and start still fit the 32-bit
            // fields of the end record, and both records must agree.
            EXPECT_EQ(field(bytes, at + 40, 8), directorySize);
            EXPECT_EQ(field(bytes, at + 48, 8), directoryStart);
            directorySize = field(bytes, at + 40, 8);
            directoryStart = field(bytes, at + 48, 8);
            // In a zip64 archive the directory is followed by the zip64 end record, not by the
            // plain one, so the walk has to stop there.
            directoryEnd = record;
        }
        ASSERT_EQ(directoryStart + directorySize, directoryEnd);
        int headers = 0;
        for (std::uint64_t header = directoryStart; header < directoryEnd; ++headers) {
            const qsizetype h = static_cast<qsizetype>(header);
            ASSERT_EQ(bytes.mid(h, 4), QByteArray("PK\x01\x02")) << "header " << headers;
            // A header is 46 fixed bytes plus name, extra field and comment. "0.gz" with neither
            // of the last two takes 50. The step is at least 46, so the loop ends even on odd
            // lengths.
            header += 46 + field(bytes, h + 28, 2) + field(bytes, h + 30, 2) + field(bytes, h + 32, 2);
        }
        EXPECT_EQ(headers, count);
    }
}

// The archive is only ever a new file: whatever holds its name, a file, a
// folder, a link (to a file, or dangling) or a FIFO, is refused and left
// as it is, nothing written through it and no open blocked. Each create runs
// in a child with a bound, so a create that blocks fails the row.
TEST_F(ZipWriterTest, ATakenNameIsRefusedAndLeftAsItIs) {
    const QString victim = write(QStringLiteral("victim.txt"), "the user's own file");
    const QString nowhere = path(QStringLiteral("nowhere.txt"));
    // make puts something at the archive's name, and unchanged checks it after the refused create.
    // The sizes 14 and 19 are the lengths of the texts written, so an archive written over them
    // would show.
    const struct {
        const char* name;
        std::function<void(const QByteArray& at)> make;
        std::function<bool(const QByteArray& at)> unchanged;
    } cases[] = {
        {"file.zip", [&](const QByteArray&) { write(QStringLiteral("file.zip"), "not an archive"); },
         [&](const QByteArray&) { return QFile(path(QStringLiteral("file.zip"))).size() == 14; }},
        {"folder.zip", [](const QByteArray& at) { ASSERT_EQ(::mkdir(at.constData(), 0700), 0); },
         [](const QByteArray& at) { return QFileInfo(QFile::decodeName(at)).isDir(); }},
        {"link.zip",
         [&](const QByteArray& at) { ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), at.constData()), 0); },
         [&](const QByteArray& at) {
             return QFileInfo(QFile::decodeName(at)).isSymLink() && QFile(victim).size() == 19;
         }},
        {"dangling.zip",
         [&](const QByteArray& at) { ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), at.constData()), 0); },
         [&](const QByteArray& at) {
             // An open that follows the link would create nowhere.txt, so its absence shows that
             // nothing went through.
             return QFileInfo(QFile::decodeName(at)).isSymLink() && !QFileInfo::exists(nowhere);
         }},
        {"fifo.zip", [](const QByteArray& at) { ASSERT_EQ(::mkfifo(at.constData(), 0600), 0); },
         [](const QByteArray& at) {
             struct stat st {};
             // lstat looks at the FIFO without opening it. Opening it for reading could wait for a
             // writer without end.
             return ::lstat(at.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = path(QString::fromLatin1(c.name));
        c.make(QFile::encodeName(zip));
        testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
            MinizipWriter writer;
            // Cleared first and copied right after create, so that neither an older error nor a
            // later call can stand in for the reason of the refusal.
            errno = 0;
            const bool created = writer.create(AT_FDCWD, QFile::encodeName(zip));
            const int error = errno;
            report(created ? std::string("created") : error == EEXIST ? std::string("taken") : std::to_string(error));
            report(writer.close() == 0 ? " closed" : " nothing to close");
        });
        // The reports arrive joined in order: "taken" and " nothing to close". The second part
        // shows that close returns an error after a failed create.
        EXPECT_EQ(child.finish(std::chrono::seconds(20)), "taken nothing to close");
        EXPECT_TRUE(c.unchanged(QFile::encodeName(zip)));
    }
}

TEST_F(ZipWriterTest, ASourceThatIsMissingOrNoFileFailsTheAdd) {
    const QString zip = path(QStringLiteral("out.zip"));
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("dir.log"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.log"))).constData(), 0600), 0);
    MinizipWriter writer;
    ASSERT_TRUE(writer.create(AT_FDCWD, QFile::encodeName(zip)));
    EXPECT_NE(writer.add("gone.log", QFile::encodeName(path(QStringLiteral("gone.log")))), 0);
    EXPECT_NE(writer.add("dir.log", QFile::encodeName(path(QStringLiteral("dir.log")))), 0);
    // A FIFO with no writer would hold up a plain blocking open, so add has to turn it away
    // without waiting.
    EXPECT_NE(writer.add("pipe.log", QFile::encodeName(path(QStringLiteral("pipe.log")))), 0);
    // Comes after three failed adds to show that they neither end the archive nor leave an entry
    // in it: c.log is the only one listed.
    EXPECT_EQ(writer.add("c.log", QFile::encodeName(write(QStringLiteral("c.log"), "c"))), 0);
    ASSERT_EQ(writer.close(), 0);
    const auto entries = archive_check::readWithPython(zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, QStringLiteral("c.log"));
}

}  // namespace
}  // namespace logzipper
