/*
 * Tests the package reader and writer against each other and against fixed bytes: checksum,
 * scramble, content layout, file layout, refusals and the normal-mode rule. On the way out, parts
 * added to a writer are serialized, deflated, scrambled with a key and framed by version,
 * description, marker, key, length and checksum. Loading goes the other way, so most damaged files
 * here are built layer by layer, with the outer layers intact, to reach one particular refusal.
 * The tests share a fixture that owns a temporary folder and one loaded file, which a further load
 * replaces.
 */
#include "pkgwizard/QvxFile.h"
#include "pkgwizard/tests/PackageFixtures.h"
#include "qtsupport/TestMain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTranslator>

#include <boost/crc.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace pkgtest;

namespace {

// KV_TEST_DATA_DIR must expand to a string literal, since it is joined to the file name at compile
// time.
const QString kGolden = QStringLiteral(KV_TEST_DATA_DIR "/golden.qvs");

// The expected content, with big-endian integers and a 4-byte length before each string. In order:
// 1 segment (3 data bytes, script, name, file name), 2 validations, then an empty target drive.
// The mask is type 1, a 16-bit number (0x063e = 1598) and its text; the token is type 2, name,
// kind and value.
QByteArray goldenContent() {
    return bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x08, 0x6c,
                  0x6f, 0x61, 0x64, 0x20, 0x66, 0x77, 0x0a, 0x00, 0x00, 0x00, 0x02, 0x66, 0x77, 0x00, 0x00, 0x00,
                  0x05, 0x61, 0x2e, 0x62, 0x69, 0x6e, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x06, 0x3e,
                  0x00, 0x00, 0x00, 0x03, 0x41, 0x2a, 0x43, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x42,
                  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x32, 0x00, 0x00, 0x00, 0x00});
}

// Bytes that compress partly, as machine code does: a slow pattern with noise.
QByteArray firmwareLike(int size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // About one byte in four is noise. The others change every 16 bytes, with a second shift
        // every 2048: index 32 gives 2, index 2048 gives 128 ^ 1 = 129.
        out[i] = (x & 3) == 0 ? char(x >> 8) : char((i >> 4) ^ (i >> 11));
    }
    return out;
}

// A zlib stream of `size` zero bytes, made without holding them.
QByteArray zerosStream(qint64 size) {
    z_stream zs{};
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char chunk[1 << 16];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // New input is set only once deflate has used up the last block; setting it earlier would
        // drop the bytes still waiting.
        if (zs.avail_in == 0 && size > 0) {
            const qint64 n = std::min<qint64>(size, zeros.size());
            // The cast is needed because next_in is a pointer to non-const by default; deflate
            // only reads through it.
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            zs.avail_in = uInt(n);
            size -= n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        // Size reaches 0 as soon as the last block is handed over, so Z_FINISH comes with that
        // block. The loop then repeats with Z_FINISH, as zlib requires, until the rest of the
        // output has fitted into the chunks.
        rc = deflate(&zs, size == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(chunk, int(sizeof chunk - zs.avail_out));
    }
    deflateEnd(&zs);
    return out;
}

// Translates only the texts of the context "QvxFile", by prefixing them.
class QvxFileContextTranslator : public QTranslator {
public:
    // A null string tells Qt that this translator has no text, so other contexts keep their source
    // text.
    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override {
        return qstrcmp(context, "QvxFile") == 0 ? QStringLiteral("QvxFile: ") + QString::fromUtf8(sourceText)
                                                : QString();
    }
    // A QTranslator that has loaded no file reports itself as empty. This one computes its texts,
    // so it has to say otherwise for Qt to treat it as a working translator.
    bool isEmpty() const override { return false; }
};

// Gives each test a new temporary folder and an unloaded reader, as gtest builds one fixture
// object per test. Files written under path() therefore never meet those of another test.
class QvxFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes the bytes to a file and loads it; the loaded file is kept.
    bool loadBytes(const QByteArray& data) {
        const QString file = path("pkg.qvs");
        EXPECT_TRUE(writeFile(file, data));
        return m_loaded.load(file);
    }

    // A writer with the segment, mask and token of the golden content.
    void fillGoldenWriter(QvxFileWriter& writer) {
        const QString image = path("a.bin");
        ASSERT_TRUE(writeFile(image, bytes({1, 2, 3})));
        ASSERT_TRUE(writer.addDataSegment(image, "load fw\n", "fw", "a.bin"));
        writer.addMaskValidation({1598, "A*C"});
        writer.addTokenValidation({"B", 1, "2"});
    }

    // Deletes the folder with its contents at destruction, which needs the permissions inside it
    // to allow that.
    QTemporaryDir m_dir;
    QvxFile m_loaded;
};

TEST_F(QvxFileTest, ChecksumAndScrambleKnownAnswers) {
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
    EXPECT_EQ(QvxFile::checksum("123456789"), 0xBB3D);
    const QByteArray key = countingKey();
    EXPECT_EQ(QvxFile::checksum(key), 0xF924);  // the scramble starts at index 92

    // Scrambling zeros lays bare the key bytes used, since x ^ 0 = x. The first is 0x5C = 92 and
    // they count down, so the key is walked backwards from the start index.
    EXPECT_EQ(QvxFile::scramble(QByteArray(6, 0), key), bytes({0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57}));
    // 94 bytes are just enough to see the wrap: position 92 uses key index 0, and position 93 goes
    // on at the key's end.
    const QByteArray run = QvxFile::scramble(QByteArray(94, 0), key);
    EXPECT_EQ(quint8(run[92]), 0x00);
    EXPECT_EQ(quint8(run[93]), 0x7F);  // the index wraps to 127

    // With a key of one byte every position uses that byte: 0xFF ^ 0x0F = 0xF0 and 0x5A ^ 0x0F =
    // 0x55.
    EXPECT_EQ(QvxFile::scramble(bytes({0x00, 0xFF, 0x5A}), bytes({0x0F})), bytes({0x0F, 0xF0, 0x55}));
    const QByteArray text = "any firmware bytes \x01\x02";
    // The start index depends on the key and not on the data, so the same call both scrambles and
    // restores.
    EXPECT_EQ(QvxFile::scramble(QvxFile::scramble(text, key), key), text);
}

// Compares with Boost's plain CRC-16 over many lengths and start offsets, so an implementation
// that takes several bytes at a time is checked at its block edges and in its leftover bytes.
TEST_F(QvxFileTest, ChecksumAgreesWithTheBytewiseCrcAtEveryLengthAndAlignment) {
    const QByteArray noise = firmwareLike((1 << 20) + 13, 2463534242u);
    const QByteArray ones(300, '\xFF');
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n)
        lengths.push_back(n);
    // The last length is the noise size less 7, so together with offset 7 it ends exactly on the
    // buffer's last byte.
    for (int n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 4095, 4096, 4097, int(noise.size()) - 7})
        lengths.push_back(n);
    for (const QByteArray* source : {&noise, &ones})
        for (int offset : {0, 1, 3, 7})
            for (int length : lengths) {
                // Drops the pairs that would read past the source; for the 300 bytes of 0xFF these
                // are the lengths from 4095 up.
                if (offset + length > source->size())
                    continue;
                const char* start = source->constData() + offset;
                boost::crc_16_type bytewise;
                bytewise.process_bytes(start, std::size_t(length));
                // fromRawData wraps the memory without copying it. A copy would get its own
                // alignment, and the offsets would then test nothing.
                EXPECT_EQ(QvxFile::checksum(QByteArray::fromRawData(start, length)), bytewise.checksum())
                    << "offset " << offset << ", length " << length;
            }
}

// Pins the compressed bytes themselves and not only that they can be read back: another
// compression level, or a zlib that chooses other matches, changes the hash although the package
// still loads.
TEST_F(QvxFileTest, SaveStoresTheLevel9StreamOfTheContentUnchanged) {
    ASSERT_TRUE(writeFile(path("img.bin"), firmwareLike((1 << 20) + 5, 77u)));
    QvxFileWriter writer;
    writer.setDescription("pinned");
    ASSERT_TRUE(writer.addDataSegment(path("img.bin"), "flash\n", "fw", "img.bin"));
    writer.addMaskValidation({7, "M"});
    writer.addTokenValidation({"T", 1, "V"});
    ASSERT_TRUE(writer.save(path("pinned.qvs")));

    const QByteArray file = readFile(path("pinned.qvs"));
    // The key follows the 2-byte version, the 6 bytes of "pinned" and the 34-byte marker, so it
    // starts at 42. After its 128 bytes and the 4-byte payload length, the payload starts at 174.
    const int keyAt = 2 + 6 + 34;
    const int payloadAt = keyAt + 128 + 4;
    const QByteArray key = file.mid(keyAt, 128);
    // The last 2 bytes of the file are its checksum and do not belong to the payload.
    const QByteArray payload = file.mid(payloadAt, file.size() - payloadAt - 2);
    const QByteArray stream = QvxFile::scramble(payload, key);
    // qCompress puts a 4-byte size before the zlib stream. The package stores the bare stream, so
    // mid(4) cuts that prefix off.
    EXPECT_TRUE(stream == qCompress(writer.serializePayload(), 9).mid(4));
    EXPECT_EQ(QCryptographicHash::hash(stream, QCryptographicHash::Sha256).toHex(),
              "19d2200c6d1d91ea9eb53820b054e70a7393456b8ff25012247dd11d41c58c76");
    // Given the same payload and key, the file image is fully determined; the key taken from the
    // saved file is enough to rebuild it byte for byte.
    EXPECT_TRUE(writer.buildFileImage(payload, key) == file);
}

TEST_F(QvxFileTest, SerializesTheContentFieldByField) {
    QvxFileWriter writer;
    fillGoldenWriter(writer);
    EXPECT_EQ(writer.serializePayload(), goldenContent());

    QvxFileWriter nullName;
    // An empty image path is accepted and gives a segment without data, unlike a path to an empty
    // file, which is refused. A null name is written as length 0xffffffff, which keeps it distinct
    // from an empty one of length 0.
    ASSERT_TRUE(nullName.addDataSegment("", "s", QString(), "x"));
    const QByteArray content = nullName.serializePayload();
    // count, empty data, script "s", then the null name.
    EXPECT_EQ(content.mid(4 + 4 + 5, 4), bytes({0xff, 0xff, 0xff, 0xff}));
}

// Ties both directions to one stored file, so a matching mistake in writer and reader cannot hide
// as it could in a round trip.
TEST_F(QvxFileTest, ReproducesAndReadsTheGoldenPackage) {
    const QByteArray golden = readFile(kGolden);
    ASSERT_FALSE(golden.isEmpty());

    QvxFileWriter writer;
    fillGoldenWriter(writer);
    writer.setDescription("KX-807 06.84");
    const QByteArray key = countingKey();
    // The steps of a save, done by hand with a fixed key, so that the result can be compared with
    // stored bytes.
    const QByteArray payload = QvxFile::scramble(qCompress(writer.serializePayload(), 9).mid(4), key);
    EXPECT_EQ(writer.buildFileImage(payload, key), golden);

    const int d = 12;
    // The fixed part is 2 (version) + 34 (marker) + 128 (key) + 4 (payload length) + 2 (checksum)
    // = 170; the description adds its 12 bytes.
    EXPECT_EQ(golden.size(), 170 + d + payload.size());
    EXPECT_EQ(golden.indexOf(QvxFile::kMarker), 2 + d);

    QvxFile file;
    ASSERT_TRUE(file.load(kGolden)) << file.errorString().toStdString();
    EXPECT_EQ(file.version(), 32);
    EXPECT_TRUE(file.isCurrentVersion());
    EXPECT_EQ(file.description(), "KX-807 06.84");
    ASSERT_EQ(file.segments().size(), 1);
    const DataSegment segment = file.segments().first();
    EXPECT_EQ(segment.data, bytes({1, 2, 3}));
    EXPECT_EQ(segment.script, "load fw\n");
    EXPECT_EQ(segment.name, "fw");
    EXPECT_EQ(segment.originalFileName, "a.bin");
    ASSERT_EQ(file.maskValidations().size(), 1);
    EXPECT_EQ(file.maskValidations().first().paramNumber, 1598);
    EXPECT_EQ(file.maskValidations().first().mask, "A*C");
    ASSERT_EQ(file.tokenValidations().size(), 1);
    EXPECT_EQ(file.tokenValidations().first().tokenName, "B");
    EXPECT_EQ(file.tokenValidations().first().kind, 1u);
    EXPECT_EQ(file.tokenValidations().first().value, "2");
}

TEST_F(QvxFileTest, SaveAndLoadRoundTrip) {
    QByteArray image(4128768, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((quint32(i) * 7919u) >> 5);
    ASSERT_TRUE(writeFile(path("big.bin"), image));

    QvxFileWriter writer;
    writer.setDescription(QString::fromUtf8("Beschreibung \xC3\xA4").toUtf8());
    // The empty last argument makes the writer store the full image path as the original file
    // name, as the check after loading shows.
    ASSERT_TRUE(writer.addDataSegment(path("big.bin"), "flash\n", QString::fromUtf8("Fw \xC3\xBC"), ""));
    ASSERT_TRUE(writer.addDataSegment("", "script only\n", QString(), "orig"));
    // Tokens and masks are added in turn, but the reader returns them in two lists, so only the
    // order within each kind is expected to survive.
    writer.addTokenValidation({"T1", 1, "v1"});
    writer.addMaskValidation({1, "M1"});
    writer.addTokenValidation({"T2", 1, ""});
    // 65535 is the largest number the 16-bit field can hold.
    writer.addMaskValidation({65535, "M2"});
    ASSERT_TRUE(writer.save(path("out.qvs")));

    QvxFile file;
    ASSERT_TRUE(file.load(path("out.qvs"))) << file.errorString().toStdString();
    EXPECT_EQ(file.version(), 32);
    EXPECT_EQ(file.description(), writer.description());
    ASSERT_EQ(file.segments().size(), 2);
    EXPECT_TRUE(file.segments()[0].data == image);
    EXPECT_EQ(file.segments()[0].script, "flash\n");
    EXPECT_EQ(file.segments()[0].name, QString::fromUtf8("Fw \xC3\xBC").toUtf8());
    EXPECT_EQ(file.segments()[0].originalFileName, path("big.bin").toUtf8());
    EXPECT_TRUE(file.segments()[1].data.isEmpty());
    EXPECT_TRUE(file.segments()[1].name.isEmpty());
    EXPECT_EQ(file.segments()[1].originalFileName, "orig");
    ASSERT_EQ(file.maskValidations().size(), 2);
    EXPECT_EQ(file.maskValidations()[0].mask, "M1");
    EXPECT_EQ(file.maskValidations()[1].paramNumber, 65535);
    ASSERT_EQ(file.tokenValidations().size(), 2);
    EXPECT_EQ(file.tokenValidations()[0].tokenName, "T1");
    EXPECT_EQ(file.tokenValidations()[1].tokenName, "T2");
    EXPECT_TRUE(file.tokenValidations()[1].value.isEmpty());
}

TEST_F(QvxFileTest, AddDataSegmentRefusesMissingAndEmptyImages) {
    QvxFileWriter writer;
    ASSERT_TRUE(writeFile(path("empty.bin"), ""));
    EXPECT_FALSE(writer.addDataSegment(path("empty.bin"), "s", "n", ""));
    EXPECT_FALSE(writer.addDataSegment(path("missing.bin"), "s", "n", ""));
    // A folder exists and has a path like an image, yet is refused. None of the three failed calls
    // may leave a half-made segment behind.
    EXPECT_FALSE(writer.addDataSegment(m_dir.path(), "s", "n", ""));
    EXPECT_TRUE(writer.segments().isEmpty());
}

// Covers the whole file, the stored checksum included. The message is the same even for a damaged
// version or marker, so the checksum has to be tested before anything else is interpreted. A CRC
// detects every single-bit change.
TEST_F(QvxFileTest, AnyFlippedByteFailsTheChecksum) {
    const QByteArray golden = readFile(kGolden);
    for (int i = 0; i < golden.size(); ++i) {
        QByteArray damaged = golden;
        damaged[i] = char(damaged[i] ^ 0x01);
        EXPECT_FALSE(loadBytes(damaged));
        EXPECT_EQ(m_loaded.errorString(), "Invalid checksum (probably a corrupt file)") << "byte " << i;
    }
}

// Each row reaches one refusal. A length with no byte after it gives the message of its field in
// the segment, mask and target drive rows, while data that starts but ends early gives the general
// one. Token failures share a single message.
TEST_F(QvxFileTest, RefusesDamagedAndCraftedFilesWithTheirMessages) {
    // The smallest complete content: no segments, no validations and an empty target drive, 12
    // bytes in all.
    const QByteArray noValidations = Content().i32(0).i32(0).str("").bytes();
    const QByteArray stream = qCompress(noValidations, 9).mid(4);
    // Half of this stream ends inside the segment's 100000 bytes, so inflating fails while a large
    // field is still being filled.
    const QByteArray bigStream =
        qCompress(Content().i32(1).str(firmwareLike(100000, 5)).str("s").str("").str("").i32(0).str("").bytes(), 9)
            .mid(4);
    // Scrambles a given zlib stream and frames it as version 32, so the rows that use it differ
    // only in the stream.
    const auto aroundStream = [](const QByteArray& zlib) {
        return fileAroundPayload("32", "d", QvxFile::scramble(zlib, countingKey()));
    };
    struct Case {
        const char* what;
        QByteArray file;
        QString error;
    };
    // The two huge counts claim 2147483647 entries for contents of 12 and 8 bytes, so the reader
    // has to stop when the bytes run out. In the preset dictionary row, 0x7820 is a valid zlib
    // header (30752 = 31 * 992) with the dictionary bit 0x20 set, followed by a 4-byte dictionary
    // id. The file of two zero bytes passes the checksum, as the CRC of nothing is 0, and fails
    // for having no data.
    const Case cases[] = {
        {"version 33", packageFile("33", noValidations), "QVS file version 33 is not supported"},
        {"no marker", withChecksum("32 no marker here"), "Description end marker not found!"},
        {"no key", withChecksum(QByteArray("32d") + QvxFile::kMarker), "Couldn't load crypto key"},
        {"short key, no length", withChecksum(QByteArray("32d") + QvxFile::kMarker + "k"),
         "Couldn't read datastream of length 0"},
        {"N = 0", fileAroundPayload("32", "d", ""), "Couldn't read datastream of length 0"},
        {"not zlib", fileAroundPayload("32", "d", "this is no zlib stream"), "Couldn't uncompress data!"},
        {"cut zlib stream", fileAroundPayload("32", "d", QvxFile::scramble(qCompress(noValidations, 9).mid(4, 6),
                                                                           countingKey())),
         "Couldn't uncompress data!"},
        {"data length 5, no byte left", packageFile("32", Content().i32(1).i32(5).bytes()),
         "Failed to load data segment!"},
        {"data cut", packageFile("32", Content().i32(1).i32(50).raw("abcdefgh").bytes()),
         "Invalid or corrupted file!"},
        {"script, no byte left", packageFile("32", Content().i32(1).str("d").i32(3).bytes()),
         "Failed to load data segment's script!"},
        {"name cut", packageFile("32", Content().i32(1).str("d").str("s").i32(9).raw("ab").bytes()),
         "Invalid or corrupted file!"},
        {"mask of length 0", packageFile("32", Content().i32(0).i32(1).u32(1).u16(5).i32(0).str("").bytes()),
         "Failed to load param validation mask!"},
        {"mask cut", packageFile("32", Content().i32(0).i32(1).u32(1).u16(5).i32(4).raw("ab").bytes()),
         "Invalid or corrupted file!"},
        {"token of kind 0",
         packageFile("32", Content().i32(0).i32(1).u32(2).str("B").u32(0).str("2").str("").bytes()),
         "Invalid validation data"},
        {"null token name",
         packageFile("32", Content().i32(0).i32(1).u32(2).str(QByteArray()).u32(1).str("2").str("").bytes()),
         "Invalid validation data"},
        {"token value cut", packageFile("32", Content().i32(0).i32(1).u32(2).str("B").u32(1).i32(8).bytes()),
         "Invalid validation data"},
        {"validation type 3", packageFile("32", Content().i32(0).i32(1).u32(3).i32(0).bytes()),
         "Invalid validation command type 3"},
        {"content cut inside an integer", packageFile("32", Content().i32(0).raw("\0\0").bytes()),
         "Invalid or corrupted file!"},
        {"crafted segment count", packageFile("32", Content().i32(0x7FFFFFFF).str("").str("").bytes()),
         "Invalid or corrupted file!"},
        {"crafted validation count", packageFile("32", Content().i32(0).i32(0x7FFFFFFF).bytes()),
         "Invalid or corrupted file!"},
        {"target drive, no byte left", packageFile("32", Content().i32(0).i32(0).i32(2).bytes()),
         "Failed to load target drive string!"},
        {"target drive cut", packageFile("32", Content().i32(0).i32(0).i32(4).raw("ab").bytes()),
         "Invalid or corrupted file!"},
        {"stream cut inside its checksum", aroundStream(stream.chopped(1)), "Couldn't uncompress data!"},
        {"wrong stream checksum", aroundStream(stream.left(stream.size() - 1) + char(stream.back() ^ 1)),
         "Couldn't uncompress data!"},
        {"stream asking for a preset dictionary",
         aroundStream(QByteArray("\x78\x20\x00\x00\x00\x01", 6) + stream.mid(2)), "Couldn't uncompress data!"},
        {"stream cut in the middle of a segment", aroundStream(bigStream.left(bigStream.size() / 2)),
         "Couldn't uncompress data!"},
        {"stream of no content", aroundStream(zerosStream(0)), "Invalid or corrupted file!"},
        {"1-byte file", "3", "Couldn't read data from file"},
        {"2-byte file of checksum 0", bytes({0, 0}), "Couldn't read data from file"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(loadBytes(c.file)) << c.what;
        EXPECT_EQ(m_loaded.errorString(), c.error) << c.what;
    }

    // Bytes after the stream's end are not looked at.
    EXPECT_TRUE(loadBytes(aroundStream(stream + "trailing"))) << m_loaded.errorString().toStdString();

    QvxFile file;
    EXPECT_FALSE(file.load(path("missing.qvs")));
    EXPECT_EQ(file.errorString(), QString("Failed to open file '%1'!").arg(path("missing.qvs")));
}

TEST_F(QvxFileTest, RefusesAFileBeyondTheContentCapBeforeReadingIt) {
    QFile big(path("big.qvs"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Extends the file without writing data, so the test needs no 512 MiB of disk space where the
    // file system supports holes.
    ASSERT_TRUE(big.resize(QvxFile::kMaxContentSize + 1));  // sparse
    big.close();
    QvxFile file;
    EXPECT_FALSE(file.load(path("big.qvs")));
    EXPECT_EQ(file.errorString(), "The file is larger than 512 MiB, more than any package holds.");
}

TEST_F(QvxFileTest, InflatesUpToTheContentCapAndNoFurther) {
    // Zeros read as no segments, no validations and an empty target drive.
    const auto fileOfZeros = [](qint64 size) {
        return fileAroundPayload("32", "d", QvxFile::scramble(zerosStream(size), countingKey()));
    };
    // Only the first 12 bytes are used as fields; the zeros after the target drive are accepted,
    // which makes this a test of the limit alone.
    EXPECT_TRUE(loadBytes(fileOfZeros(QvxFile::kMaxContentSize))) << m_loaded.errorString().toStdString();
    EXPECT_FALSE(loadBytes(fileOfZeros(QvxFile::kMaxContentSize + 1)));
    EXPECT_EQ(m_loaded.errorString(),
              "The package holds more than 512 MiB of images and scripts, the most a package may hold.");
}

// What the reader refuses is refused at the save, before the content is
// built: the size is counted from the parts.
TEST_F(QvxFileTest, SaveRefusesContentBeyondTheCapBeforeBuildingIt) {
    // Reaches the protected segment list directly. Adding through image files would read a
    // separate buffer for each segment instead of sharing one.
    struct SharingWriter : QvxFileWriter {
        void addShared(const QByteArray& data, const QByteArray& name) {
            m_segments.append({data, "load\n", name, name + ".bin"});
        }
    };
    SharingWriter sized;
    fillGoldenWriter(sized);
    sized.addShared("", "");
    sized.addTokenValidation({"", 3, "x"});
    sized.addMaskValidation({0, ""});
    // The counted size has to equal the built size for empty strings and unusual values too,
    // because save decides by the count alone. A field added to the serializer must also be added
    // to the count.
    EXPECT_EQ(sized.contentSize(), sized.serializePayload().size());

    // Six rows sharing one buffer that is never filled: 6 x 90 MiB counted,
    // 90 MiB reserved, nothing built.
    const qint64 part = qint64(90) * 1024 * 1024;
    const QByteArray shared(int(part), Qt::Uninitialized);
    for (const qint64 rows : {5, 6}) {
        SharingWriter writer;
        for (qint64 n = 0; n < rows; ++n)
            writer.addShared(shared, "fw");
        // Five rows come to 450 MiB and stay under 512 MiB; six come to 540 MiB and exceed it.
        EXPECT_EQ(writer.contentSize() > QvxFile::kMaxContentSize, rows == 6);
        // The five-row case ends here, since saving it would really build and compress 450 MiB.
        if (rows == 5)
            continue;
        // The old file shows that the refusal comes before the target is touched.
        ASSERT_TRUE(writeFile(path("old.qvs"), "old"));
        EXPECT_FALSE(writer.save(path("old.qvs")));
        EXPECT_EQ(writer.errorString(),
                  "The package holds more than 512 MiB of images and scripts, the most a package may hold.\nLeave out "
                  "an image or use smaller ones, then save again.");
        EXPECT_EQ(readFile(path("old.qvs")), "old");
    }
}

// A pipe at the name (a file dialog lists them) is refused at once, not
// read: a read would wait for a writer for ever.
TEST_F(QvxFileTest, RefusesAPipeAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.qvs")).constData(), 0600), 0);
    QvxFile file;
    EXPECT_FALSE(file.load(path("pipe.qvs")));
    EXPECT_EQ(file.errorString(),
              QString("'%1' is no regular file (a folder, pipe or device). Choose a package file.").arg(path("pipe.qvs")));
    // A folder is refused as well; only regular files are read.
    EXPECT_FALSE(file.load(m_dir.path()));

    QvxFileWriter writer;
    // Image files go through the same kind of check as packages, otherwise adding a pipe as an
    // image would block the writer.
    EXPECT_FALSE(writer.addDataSegment(path("pipe.qvs"), "load\n", "fw", ""));
    EXPECT_EQ(writer.errorString(), "It is no regular file (a folder, pipe or device).");
}

// Puts a large segment in the middle and the largest at the end, so a reader that treats big
// fields apart from small ones must still keep the fields in order.
TEST_F(QvxFileTest, ReadsEverySegmentWhereverTheLargestLies) {
    // Version 31: the second segment's empty script takes its data.
    const QByteArray small = firmwareLike(1000, 1), large = firmwareLike(3 << 20, 2), zeros(8 << 20, '\0');
    const QByteArray content =
        Content().i32(3).str(small).str("s1").str(large).str("").str(zeros).str("s3").i32(0).str("").bytes();
    ASSERT_TRUE(loadBytes(packageFile("31", content))) << m_loaded.errorString().toStdString();
    ASSERT_EQ(m_loaded.segments().size(), 3);
    EXPECT_TRUE(m_loaded.segments()[0].data == small);
    EXPECT_EQ(m_loaded.segments()[0].script, "s1");
    EXPECT_TRUE(m_loaded.segments()[1].data.isEmpty());
    EXPECT_TRUE(m_loaded.segments()[1].script == large);
    EXPECT_TRUE(m_loaded.segments()[2].data == zeros);
    EXPECT_EQ(m_loaded.segments()[2].script, "s3");

    // Content handed in by a caller is read, never changed.
    const QByteArray copy(content.constData(), content.size());
    QvxFile parsed;
    // Called without a load, so no version has been read from a file. The segments are still
    // parsed in the older layout, without names and with the empty script taking the data.
    ASSERT_TRUE(parsed.parsePayload(content));
    EXPECT_TRUE(content == copy);
    ASSERT_EQ(parsed.segments().size(), 3);
    EXPECT_TRUE(parsed.segments()[1].script == large);
    EXPECT_TRUE(parsed.segments()[2].data == zeros);

    // A package that inflates far beyond its stream's size.
    const QByteArray padded(32 << 20, '\xFF');
    ASSERT_TRUE(writeFile(path("padded.bin"), padded));
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(path("padded.bin"), "flash\n", "fw", ""));
    ASSERT_TRUE(writer.save(path("padded.qvs")));
    QvxFile file;
    ASSERT_TRUE(file.load(path("padded.qvs"))) << file.errorString().toStdString();
    ASSERT_EQ(file.segments().size(), 1);
    EXPECT_TRUE(file.segments()[0].data == padded);
    EXPECT_EQ(file.segments()[0].script, "flash\n");
}

TEST_F(QvxFileTest, ReadsOlderVersions) {
    // 31: no names; validations carry their type; an empty script swaps with the data.
    ASSERT_TRUE(loadBytes(packageFile("31", Content()
                                                .i32(2)
                                                .str("\x01\x02")
                                                .str("")
                                                .str("img")
                                                .str("scr")
                                                .i32(2)
                                                .u32(2)
                                                .str("T")
                                                .u32(1)
                                                .str("V")
                                                .u32(1)
                                                .u16(7)
                                                .str("M")
                                                .str("")
                                                .bytes())))
        << m_loaded.errorString().toStdString();
    EXPECT_EQ(m_loaded.version(), 31);
    EXPECT_FALSE(m_loaded.isCurrentVersion());
    ASSERT_EQ(m_loaded.segments().size(), 2);
    EXPECT_EQ(m_loaded.segments()[0].script, "\x01\x02");
    EXPECT_TRUE(m_loaded.segments()[0].data.isEmpty());
    // The layout has no names before version 32, so the field stays empty and is not filled from
    // elsewhere.
    EXPECT_TRUE(m_loaded.segments()[0].name.isEmpty());
    EXPECT_EQ(m_loaded.segments()[1].data, "img");
    EXPECT_EQ(m_loaded.segments()[1].script, "scr");
    ASSERT_EQ(m_loaded.tokenValidations().size(), 1);
    EXPECT_EQ(m_loaded.tokenValidations()[0].value, "V");
    ASSERT_EQ(m_loaded.maskValidations().size(), 1);
    EXPECT_EQ(m_loaded.maskValidations()[0].paramNumber, 7);

    // 30: every validation is a mask, without a type field.
    ASSERT_TRUE(loadBytes(packageFile("30", Content()
                                                .i32(1)
                                                .str("D")
                                                .str("S")
                                                .i32(2)
                                                .u16(1)
                                                .str("A")
                                                .u16(2)
                                                .str("B")
                                                .str("")
                                                .bytes())))
        << m_loaded.errorString().toStdString();
    EXPECT_EQ(m_loaded.version(), 30);
    ASSERT_EQ(m_loaded.maskValidations().size(), 2);
    EXPECT_EQ(m_loaded.maskValidations()[1].mask, "B");
    EXPECT_TRUE(m_loaded.tokenValidations().isEmpty());
}

// The marker is what ends the description in the file. A description that contains it would make
// its own end ambiguous, so the writer refuses before it touches the target.
TEST_F(QvxFileTest, SaveRefusesADescriptionHoldingTheMarker) {
    ASSERT_TRUE(writeFile(path("keep.qvs"), "old"));
    QvxFileWriter writer;
    writer.setDescription(QByteArray("before ") + QvxFile::kMarker + " after");
    EXPECT_FALSE(writer.save(path("keep.qvs")));
    EXPECT_EQ(writer.errorString(),
              "The description must not contain the text \"Encrypted data after this point ->\".");
    EXPECT_EQ(readFile(path("keep.qvs")), "old");

    // The refusal is translated in the context of the reader's messages.
    QvxFileContextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The results are taken into locals while the translator is installed; it is removed before
    // the checks run, so it does not affect later tests.
    const bool saved = writer.save(path("keep.qvs"));
    const QString refusal = writer.errorString();
    QvxFile reader;
    reader.load(path("missing.qvs"));
    QCoreApplication::removeTranslator(&translator);
    EXPECT_FALSE(saved);
    EXPECT_EQ(refusal, "QvxFile: The description must not contain the text \"Encrypted data after this point ->\".");
    EXPECT_EQ(reader.errorString(), QString("QvxFile: Failed to open file '%1'!").arg(path("missing.qvs")));
}

TEST_F(QvxFileTest, SaveFailuresLeaveTheOldFileAndReportFalse) {
    QvxFileWriter writer;
    fillGoldenWriter(writer);
    EXPECT_FALSE(writer.save(m_dir.path()));  // a folder
    EXPECT_TRUE(QFileInfo(m_dir.path()).isDir());
    // The writer does not create missing folders.
    EXPECT_FALSE(writer.save(path("no/such/folder/x.qvs")));

    // A file the user may not write stays its owner's, though the folder
    // would let the rename replace it.
    ASSERT_TRUE(writeFile(path("readonly.qvs"), "old"));
    QFile::setPermissions(path("readonly.qvs"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QFile::Permissions before = QFileInfo(path("readonly.qvs")).permissions();
    // This is expected for root as well, unlike the folder case below, so the refusal cannot rest
    // on the system denying the write.
    EXPECT_FALSE(writer.save(path("readonly.qvs")));
    EXPECT_EQ(readFile(path("readonly.qvs")), "old");
    EXPECT_EQ(QFileInfo(path("readonly.qvs")).permissions(), before);

    // Root ignores folder permissions, so the save would succeed there and the check would say
    // nothing.
    if (geteuid() != 0) {
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("ro"));
        ASSERT_TRUE(writeFile(path("ro/x.qvs"), "old"));
        // Without write permission on the folder, no file can be created in it or renamed into it,
        // although the existing file itself is writable.
        QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(writer.save(path("ro/x.qvs")));
        EXPECT_EQ(readFile(path("ro/x.qvs")), "old");
        // Write permission is given back so that the temporary folder can be removed at the end.
        QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Tests the rule that adds commands for a switch to normal mode to certain packages. The packages
// are built in memory from data and script pairs and then loaded through the normal path, so the
// rule sees what a real load leaves.
class NormalModeRuleTest : public QvxFileTest {
protected:
    static QByteArray image(int size) { return QByteArray(size, '\x5A'); }

    bool loadVersion(const QByteArray& version, const QList<QPair<QByteArray, QByteArray>>& segments) {
        Content content;
        content.i32(segments.size());
        for (const auto& [data, script] : segments) {
            content.str(data).str(script);
            // Version 32 has a name and an original file name after each script; without them the
            // later fields would be read out of place.
            if (version == "32")
                content.str("n").str("o");
        }
        content.i32(0).str("");
        return loadBytes(packageFile(version, content.bytes()));
    }
};

// The text before the match is repeated before both inserted lines, which keeps the indentation.
// The match ignores case and looks inside words, so "noABORTS" gets "no" in front of each new
// line. A commented ";ABORT" leaves its script as it was, but the package still gets the extra
// segment.
TEST_F(NormalModeRuleTest, InsertsTheNormalModeLinesBeforeEachAbort) {
    const QByteArray l1 = "dtm write_ee -a 0 -d 0101 ;added by Pkgwizard\n";
    const QByteArray l2 = "dtm mode_change ;added by Pkgwizard\n";
    const struct {
        QByteArray script;
        QByteArray expected;
    } cases[] = {
        {"load fw\n  ABORT\n", "load fw\n  " + l1 + "  " + l2 + "  ABORT\n"},
        {"load fw\n  abort\n", "load fw\n  " + l1 + "  " + l2 + "  abort\n"},
        {"x ;ABORT\n", "x ;ABORT\n"},
        {"ABORT\nnoABORTS\n", l1 + l2 + "ABORT\n" + "no" + l1 + "no" + l2 + "noABORTS\n"},
    };
    for (const auto& c : cases) {
        // Loads afresh for every case, because adding the commands changes the loaded segments.
        ASSERT_TRUE(loadVersion("30", {{image(4128768), c.script}}));
        EXPECT_TRUE(m_loaded.needsNormalModeSwitch());
        EXPECT_TRUE(m_loaded.addNormalModeCommands());
        ASSERT_EQ(m_loaded.segments().size(), 2);
        EXPECT_EQ(m_loaded.segments()[0].script, c.expected);
        const DataSegment added = m_loaded.segments()[1];
        EXPECT_TRUE(added.data.isEmpty());
        EXPECT_EQ(added.script, l1 + l2);
        EXPECT_EQ(added.name, "Switch to normal mode");
        EXPECT_TRUE(added.originalFileName.isEmpty());
    }
}

// Each row breaks one condition of the rule: a script with can_tel, a second segment, version 32,
// or an image of 4128767 bytes instead of 4128768. The ABORT line is present in all of them, so it
// is not enough by itself.
TEST_F(NormalModeRuleTest, LeavesOtherPackagesUnchanged) {
    const QByteArray abort = "load fw\n  ABORT\n";
    const struct {
        const char* what;
        QByteArray version;
        QList<QPair<QByteArray, QByteArray>> segments;
    } cases[] = {
        {"can_tel", "30", {{image(4128768), "can_tel\n  ABORT\n"}}},
        {"second segment", "30", {{image(4128768), abort}, {"x", "y"}}},
        {"version 32", "32", {{image(4128768), abort}}},
        {"one byte short", "30", {{image(4128767), abort}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadVersion(c.version, c.segments)) << c.what;
        // Copied before the call as the state to compare with; Qt's implicit sharing detaches the
        // copy if the loaded list is changed.
        const QList<DataSegment> before = m_loaded.segments();
        EXPECT_FALSE(m_loaded.addNormalModeCommands()) << c.what;
        ASSERT_EQ(m_loaded.segments().size(), before.size()) << c.what;
        EXPECT_EQ(m_loaded.segments()[0].script, before[0].script) << c.what;
    }
}

}  // namespace
