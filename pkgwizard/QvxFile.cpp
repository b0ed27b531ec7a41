#include "pkgwizard/QvxFile.h"

#include "platform/AtomicFile.h"

#include "pkgwizard/RegularFile.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "platform/LargeBuffer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

const char QvxFile::kMarker[] = "Encrypted data after this point ->";

namespace {

constexpr int kMarkerSize = sizeof(QvxFile::kMarker) - 1;
constexpr int kKeySize = 128;
// Counts are bounded by the bytes that remain: a validation takes at least
// 6 bytes (a mask's number and length). A segment is counted by its first
// length alone, so a segment whose data is missing still gets its own
// message.
constexpr qint64 kSmallestValidation = 6;
constexpr qint64 kSmallestSegmentStart = 4;

const QByteArray kNormalModeLine1 = "dtm write_ee -a 0 -d 0101 ;added by Pkgwizard\n";
const QByteArray kNormalModeLine2 = "dtm mode_change ;added by Pkgwizard\n";

enum class Take { Ok, Missing, Cut };

// Takes the bytes of a byte string whose length was just read straight from
// the buffer. A length of zero or below gives an empty string; a length of
// which no byte is left is Missing, one of which only a part is left is Cut.
Take takeBytes(QDataStream& in, qint32 length, QByteArray& out) {
    out.clear();
    if (length <= 0)
        return Take::Ok;
    const qint64 available = in.device()->bytesAvailable();
    if (available <= 0)
        return Take::Missing;
    if (available < length)
        return Take::Cut;
    out = in.device()->read(length);
    return Take::Ok;
}

template <typename T>
bool readInteger(QDataStream& in, T& value) {
    in >> value;
    return in.status() == QDataStream::Ok;
}

bool countFits(QDataStream& in, qint32 count, qint64 smallestRecord) {
    return count <= 0 || count <= in.device()->bytesAvailable() / smallestRecord;
}

enum class Inflated { Ok, Damaged, TooLarge };

// Inflates a zlib stream whole, up to the content cap; a damaged or cut
// stream gives Damaged, one beyond the cap TooLarge, and bytes after the
// stream's end are not looked at. The stream stores no size: the first
// buffer is a guess from the stream's size, and a stream that outgrows it
// is inflated again into the cap plus one byte, of which only the pages
// written are ever backed.
Inflated inflateCapped(const char* compressed, qint64 compressedSize, QByteArray& out) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return Inflated::Damaged;
    const qint64 limit = QvxFile::kMaxContentSize + 1;
    qint64 capacity = std::clamp<qint64>(compressedSize * 16, 256 * 1024, limit);
    for (;;) {
        out = QByteArray();  // a guess that was too small goes first
        out = QByteArray(int(capacity), Qt::Uninitialized);
        platform::adviseLargeWrite(out.data(), std::size_t(capacity));
        std::size_t used = 0;
        std::size_t produced = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(decompressor.get(), compressed, std::size_t(compressedSize), out.data(),
                                          std::size_t(capacity), &used, &produced);
        if (result == LIBDEFLATE_SUCCESS && qint64(produced) <= QvxFile::kMaxContentSize) {
            out.resize(int(produced));
            return Inflated::Ok;
        }
        if (result == LIBDEFLATE_SUCCESS || (result == LIBDEFLATE_INSUFFICIENT_SPACE && capacity == limit)) {
            out = QByteArray();
            return Inflated::TooLarge;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE)
            break;
        capacity = limit;
    }
    out = QByteArray();
    return Inflated::Damaged;
}

QByteArray compressLevel9(const QByteArray& content) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(content.constData()),
                  static_cast<uLong>(content.size()), 9) != Z_OK)
        return QByteArray();
    out.resize(static_cast<int>(size));
    return out;
}

void appendBigEndian32(QByteArray& out, quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

QByteArray nonNull(const QByteArray& bytes) { return bytes.isNull() ? QByteArray("") : bytes; }

}  // namespace

QString firstNonLatin1(const QString& text) {
    for (const uint c : text.toUcs4()) {
        if (c > 0xFF)
            return QStringLiteral("\"%1\" (U+%2)")
                .arg(QString::fromUcs4(&c, 1), QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return QString();
}

QvxFile::QvxFile(QObject* parent) : QObject(parent) {}

QString QvxFile::tooLargeMessage() {
    return tr("The package holds more than %1 MiB of images and scripts, the most a package may hold.")
        .arg(kMaxContentSize / (1024 * 1024));
}

bool QvxFile::fail(const QString& message) {
    m_errorString = message;
    return false;
}

namespace {

// CRC-16/ARC eight bytes at a time: table k holds what a byte does to the
// register when k more bytes follow it, so the eight lookups of a block
// are independent of each other.
struct CrcTables {
    quint16 t[8][256];
};

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (int b = 0; b < 256; ++b) {
        quint16 r = quint16(b);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? quint16((r >> 1) ^ 0xA001) : quint16(r >> 1);
        tables.t[0][b] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b) {
            const quint16 r = tables.t[k - 1][b];
            tables.t[k][b] = quint16((r >> 8) ^ tables.t[0][r & 0xFF]);
        }
    return tables;
}

constexpr CrcTables kCrc = makeCrcTables();

quint16 crc16Arc(const unsigned char* p, std::size_t n) {
    const auto& t = kCrc.t;
    unsigned crc = 0;
    for (; n >= 8; n -= 8, p += 8)
        crc = t[7][(p[0] ^ crc) & 0xFF] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    for (; n > 0; --n, ++p)
        crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return quint16(crc);
}

}  // namespace

quint16 QvxFile::checksum(const QByteArray& bytes) {
    return crc16Arc(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
}

namespace {

// The key walks backwards from its start index, so byte j meets
// key[(start - j) mod K]: one pass over the key in that order gives a
// pattern that repeats every K bytes, which the compiler can vectorise.
void scrambleInto(const char* in, char* out, qint64 size, const QByteArray& key) {
    const int k = key.size();
    int i = (k - QvxFile::checksum(key) % k) % k;
    QByteArray pattern(k, Qt::Uninitialized);
    for (int t = 0; t < k; ++t) {
        pattern[t] = key[i];
        if (--i < 0)
            i = k - 1;
    }
    const char* p = pattern.constData();
    qint64 j = 0;
    for (; j + k <= size; j += k)
        for (int t = 0; t < k; ++t)
            out[j + t] = char(in[j + t] ^ p[t]);
    for (int t = 0; j < size; ++j, ++t)
        out[j] = char(in[j] ^ p[t]);
}

}  // namespace

QByteArray QvxFile::scramble(const QByteArray& data, const QByteArray& key) {
    if (key.isEmpty())
        return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    scrambleInto(data.constData(), out.data(), data.size(), key);
    return out;
}

std::optional<FileStamp> FileStamp::of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp::of(st);
}

FileStamp FileStamp::of(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool QvxFile::load(const QString& path) {
    m_errorString.clear();
    m_segments.clear();
    m_maskValidations.clear();
    m_tokenValidations.clear();
    m_stamp.reset();

    // A file shorter than its version digits and checksum holds no package;
    // one larger than the content cap could not be one of ours.
    QByteArray whole;
    struct stat st {};
    switch (regularfile::read(path, kMaxContentSize, whole, &st)) {
    case regularfile::Read::Ok: break;
    case regularfile::Read::OpenFailed: return fail(tr("Failed to open file '%1'!").arg(path));
    case regularfile::Read::NotRegular:
        return fail(tr("'%1' is no regular file (a folder, pipe or device). Choose a package file.").arg(path));
    case regularfile::Read::TooLarge:
        return fail(tr("The file is larger than %1 MiB, more than any package holds.")
                        .arg(kMaxContentSize / (1024 * 1024)));
    case regularfile::Read::ReadFailed: return fail(tr("Couldn't read data from file"));
    }
    if (whole.size() < 4)
        return fail(tr("Couldn't read data from file"));
    m_stamp = FileStamp::of(st);
    const QByteArray stored = whole.right(2);
    whole.chop(2);
    QByteArray body = std::move(whole);
    const quint16 storedCrc = quint16((quint8(stored[0]) << 8) | quint8(stored[1]));
    if (storedCrc != checksum(body))
        return fail(tr("Invalid checksum (probably a corrupt file)"));

    m_version = (quint8(body[0]) - 48) * 10 + (quint8(body[1]) - 48);
    if (m_version > kCurrentVersion)
        return fail(tr("QVS file version %1 is not supported").arg(m_version));

    const int p = body.indexOf(kMarker);
    if (p < 2)
        return fail(tr("Description end marker not found!"));
    m_description = body.mid(2, p - 2);

    const int keyAt = p + kMarkerSize;
    const QByteArray key = body.mid(keyAt, kKeySize);
    if (key.isEmpty())
        return fail(tr("Couldn't load crypto key"));

    const int lengthAt = keyAt + key.size();
    qint32 length = 0;
    if (body.size() - lengthAt >= 4)
        length = qint32((quint32(quint8(body[lengthAt])) << 24) | (quint32(quint8(body[lengthAt + 1])) << 16) |
                        (quint32(quint8(body[lengthAt + 2])) << 8) | quint32(quint8(body[lengthAt + 3])));
    const int payloadAt = lengthAt + 4;
    const int payloadSize = length > 0 ? int(std::min<qint64>(length, body.size() - payloadAt)) : 0;
    if (payloadSize <= 0)
        return fail(tr("Couldn't read datastream of length %1").arg(length));

    // Unscrambled in place: the body is ours and read no further.
    char* payload = body.data() + payloadAt;
    scrambleInto(payload, payload, payloadSize, key);
    QByteArray content;
    const Inflated inflated = inflateCapped(payload, payloadSize, content);
    body = QByteArray();
    if (inflated == Inflated::TooLarge)
        return fail(tooLargeMessage());
    if (inflated != Inflated::Ok)
        return fail(tr("Couldn't uncompress data!"));
    return parseContent(content, true);
}

bool QvxFile::readBytes(QDataStream& in, QByteArray& out, const QString& missingMessage) {
    qint32 length = 0;
    if (!readInteger(in, length))
        return fail(tr("Invalid or corrupted file!"));
    switch (takeBytes(in, length, out)) {
    case Take::Cut: return fail(tr("Invalid or corrupted file!"));
    case Take::Missing: return missingMessage.isNull() || fail(missingMessage);
    case Take::Ok: break;
    }
    return true;
}

bool QvxFile::readSpan(QDataStream& in, Span& span, const QString& missingMessage) {
    qint32 length = 0;
    if (!readInteger(in, length))
        return fail(tr("Invalid or corrupted file!"));
    span = Span();
    if (length <= 0)
        return true;
    QIODevice* device = in.device();
    const qint64 available = device->bytesAvailable();
    if (available <= 0)
        return fail(missingMessage);
    if (available < length)
        return fail(tr("Invalid or corrupted file!"));
    span = Span{device->pos(), length};
    return device->seek(span.at + length) || fail(tr("Invalid or corrupted file!"));
}

bool QvxFile::parsePayload(const QByteArray& content) {
    QByteArray shared = content;
    return parseContent(shared, false);
}

bool QvxFile::parseContent(QByteArray& content, bool takeBuffer) {
    const int first = m_segments.size();
    std::vector<SegmentSpans> spans;
    bool ok = false;
    {
        QDataStream in(content);
        ok = readContent(in, spans);
    }
    // Segments read before a failure get their bytes too.
    fillSegmentBytes(content, takeBuffer, first, spans);
    return ok;
}

void QvxFile::fillSegmentBytes(QByteArray& content, bool takeBuffer, int first,
                               const std::vector<SegmentSpans>& spans) {
    // The largest string takes over the content's buffer: its bytes move to
    // the front, where they are already backed by memory, and the rest is
    // cut off. Every other string is copied out before that.
    QByteArray* largest = nullptr;
    Span largestSpan;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        DataSegment& segment = m_segments[first + int(i)];
        for (auto [span, target] :
             {std::pair(spans[i].data, &segment.data), std::pair(spans[i].script, &segment.script)}) {
            if (span.size == 0)
                continue;
            if (takeBuffer && span.size > largestSpan.size) {
                if (largest != nullptr)
                    *largest = QByteArray(content.constData() + largestSpan.at, largestSpan.size);
                largest = target;
                largestSpan = span;
            } else {
                *target = QByteArray(content.constData() + span.at, span.size);
            }
        }
    }
    if (largest == nullptr)
        return;
    char* bytes = content.data();
    std::memmove(bytes, bytes + largestSpan.at, std::size_t(largestSpan.size));
    content.resize(largestSpan.size);
    content.squeeze();
    *largest = std::move(content);
    content = QByteArray();
}

bool QvxFile::readContent(QDataStream& in, std::vector<SegmentSpans>& spans) {
    const QString corrupted = tr("Invalid or corrupted file!");

    qint32 segmentCount = 0;
    if (!readInteger(in, segmentCount) || !countFits(in, segmentCount, kSmallestSegmentStart))
        return fail(corrupted);
    for (qint32 s = 0; s < segmentCount; ++s) {
        DataSegment segment;
        SegmentSpans span;
        if (!readSpan(in, span.data, tr("Failed to load data segment!")) ||
            !readSpan(in, span.script, tr("Failed to load data segment's script!")))
            return false;
        if (m_version >= kCurrentVersion) {
            if (!readBytes(in, segment.name, QString()) || !readBytes(in, segment.originalFileName, QString()))
                return false;
        } else if (span.script.size == 0 && span.data.size > 0) {
            std::swap(span.script, span.data);
        }
        m_segments.append(segment);
        spans.push_back(span);
    }

    qint32 validationCount = 0;
    if (!readInteger(in, validationCount) || !countFits(in, validationCount, kSmallestValidation))
        return fail(corrupted);
    for (qint32 v = 0; v < validationCount; ++v) {
        quint32 type = 1;
        if (m_version > 30 && !readInteger(in, type))
            return fail(corrupted);
        if (type == 1) {
            if (!readMaskValidation(in))
                return false;
        } else if (type == 2) {
            if (!readTokenValidation(in))
                return false;
        } else {
            return fail(tr("Invalid validation command type %1").arg(type));
        }
    }

    QByteArray targetDrive;
    return readBytes(in, targetDrive, tr("Failed to load target drive string!"));
}

bool QvxFile::readMaskValidation(QDataStream& in) {
    MaskValidation validation;
    if (!readInteger(in, validation.paramNumber))
        return fail(tr("Invalid or corrupted file!"));
    if (!readBytes(in, validation.mask, tr("Failed to load param validation mask!")))
        return false;
    if (validation.mask.isEmpty())
        return fail(tr("Failed to load param validation mask!"));
    m_maskValidations.append(validation);
    return true;
}

bool QvxFile::readTokenValidation(QDataStream& in) {
    TokenValidation validation;
    // A length that is not there is a cut file; bytes that are not there
    // leave a null string, which is no valid token.
    auto readString = [&in](QByteArray& out) {
        if (in.device()->bytesAvailable() < 4)
            return false;
        in >> out;
        return true;
    };
    const QString corrupted = tr("Invalid or corrupted file!");
    if (!readString(validation.tokenName))
        return fail(corrupted);
    if (validation.tokenName.isNull())
        return fail(tr("Invalid validation data"));
    if (!readInteger(in, validation.kind) || !readString(validation.value))
        return fail(corrupted);
    if (validation.value.isNull() || validation.kind == 0)
        return fail(tr("Invalid validation data"));
    m_tokenValidations.append(validation);
    return true;
}

bool QvxFile::isCurrentVersion() const { return m_version >= kCurrentVersion; }

bool QvxFile::segmentNeedsNormalModeSwitch(const DataSegment& segment) {
    return segment.data.size() == 0x3F0000 && !segment.script.contains("can_tel");
}

bool QvxFile::scriptLoadsImage(const QByteArray& script) {
    // As the editor reads a command: at the start of a line, blanks before it.
    static const QRegularExpression load(QStringLiteral("^\\s*load\\b"), QRegularExpression::MultilineOption);
    return load.match(latin1Text(script)).hasMatch();
}

bool QvxFile::needsNormalModeSwitch() const {
    return std::any_of(m_segments.cbegin(), m_segments.cend(), segmentNeedsNormalModeSwitch);
}

bool QvxFile::addNormalModeCommands() {
    if (m_version >= kCurrentVersion || m_segments.size() != 1 || !needsNormalModeSwitch())
        return false;
    QByteArray& script = m_segments.first().script;
    int pos = 0;
    for (;;) {
        const int f = script.toUpper().indexOf("ABORT", pos);
        if (f < 0)
            break;
        const int ls = script.lastIndexOf('\n', f) + 1;
        const QByteArray prefix = script.mid(ls, f - ls);
        if (prefix.contains(';')) {
            pos = f + 5;
            continue;
        }
        const QByteArray inserted = prefix + kNormalModeLine1 + prefix + kNormalModeLine2;
        script.insert(ls, inserted);
        pos = f + 5 + inserted.size();
    }
    DataSegment normalMode;
    normalMode.script = kNormalModeLine1 + kNormalModeLine2;
    normalMode.name = "Switch to normal mode";
    normalMode.originalFileName = "";
    m_segments.append(normalMode);
    return true;
}

QvxFileWriter::QvxFileWriter(QObject* parent) : QvxFile(parent) {}

void QvxFileWriter::setDescription(const QByteArray& description) { m_description = description; }

bool QvxFileWriter::addDataSegment(const QString& path, const QByteArray& script, const QString& name,
                                   const QString& originalName) {
    return addDataSegmentBytes(path, script, name.toUtf8(), originalName.toUtf8());
}

bool QvxFileWriter::addDataSegmentBytes(const QString& path, const QByteArray& script, const QByteArray& name,
                                        const QByteArray& originalName) {
    m_errorString.clear();
    DataSegment segment;
    segment.script = script;
    segment.name = name;
    segment.originalFileName = originalName.isEmpty() ? path.toUtf8() : originalName;
    if (!path.isEmpty()) {
        // Opened without waiting, as every file the user names.
        switch (regularfile::read(path, kMaxContentSize, segment.data)) {
        case regularfile::Read::Ok: break;
        case regularfile::Read::NotRegular:
            return fail(tr("It is no regular file (a folder, pipe or device)."));
        case regularfile::Read::TooLarge: return fail(tooLargeMessage());
        default: return false;
        }
        if (segment.data.isEmpty())
            return false;
    }
    m_segments.append(segment);
    return true;
}

void QvxFileWriter::addMaskValidation(const MaskValidation& validation) { m_maskValidations.append(validation); }

void QvxFileWriter::addTokenValidation(const TokenValidation& validation) { m_tokenValidations.append(validation); }

QByteArray QvxFileWriter::makeKey() {
    QByteArray key(kKeySize, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::global();
    for (char& byte : key)
        byte = char(random->generate() & 0xFF);
    return key;
}

namespace {
// A byte string in the content: its length, then its bytes (none for a
// null one, whose length is all ones).
qint64 stringSize(const QByteArray& bytes) { return 4 + bytes.size(); }
}  // namespace

qint64 QvxFileWriter::contentSize() const {
    qint64 size = 4;
    for (const DataSegment& segment : m_segments)
        size += stringSize(segment.data) + stringSize(segment.script) + stringSize(segment.name) +
                stringSize(segment.originalFileName);
    size += 4;
    for (const MaskValidation& mask : m_maskValidations)
        size += 4 + 2 + stringSize(mask.mask);
    for (const TokenValidation& token : m_tokenValidations)
        size += 4 + stringSize(token.tokenName) + 4 + stringSize(token.value);
    return size + stringSize("");
}

QByteArray QvxFileWriter::serializePayload() const {
    qint64 size = 64;
    for (const DataSegment& segment : m_segments)
        size += 16 + segment.data.size() + segment.script.size() + segment.name.size() +
                segment.originalFileName.size();
    QByteArray content;
    content.reserve(int(std::min<qint64>(size, INT_MAX)));
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    out << qint32(m_segments.size());
    for (const DataSegment& segment : m_segments)
        out << nonNull(segment.data) << nonNull(segment.script) << segment.name << segment.originalFileName;
    out << qint32(m_maskValidations.size() + m_tokenValidations.size());
    for (const MaskValidation& mask : m_maskValidations)
        out << quint32(1) << mask.paramNumber << nonNull(mask.mask);
    for (const TokenValidation& token : m_tokenValidations)
        out << quint32(2) << nonNull(token.tokenName) << token.kind << nonNull(token.value);
    out << QByteArray("");
    return content;
}

QByteArray QvxFileWriter::buildFileImage(const QByteArray& payload, const QByteArray& key) const {
    QByteArray image;
    image.reserve(2 + m_description.size() + kMarkerSize + key.size() + 4 + payload.size() + 2);
    image.append("32", 2);
    image.append(m_description);
    image.append(kMarker, kMarkerSize);
    image.append(key);
    appendBigEndian32(image, quint32(payload.size()));
    image.append(payload);
    const quint16 crc = checksum(image);
    image.append(char(crc >> 8));
    image.append(char(crc & 0xFF));
    return image;
}

bool QvxFileWriter::save(const QString& path) {
    m_errorString.clear();
    m_saveFailure.clear();
    // Such a description would end the description early when read back.
    if (m_description.contains(kMarker)) {
        // Translated with the reader's messages, in the package file's context.
        m_errorString =
            QvxFile::tr("The description must not contain the text \"Encrypted data after this point ->\".");
        return false;
    }
    // Refused before anything is built: the reader takes no more.
    if (contentSize() > kMaxContentSize) {
        m_errorString = tooLargeMessage() + QLatin1Char('\n') +
                        tr("Leave out an image or use smaller ones, then save again.");
        return false;
    }
    QByteArray payload = compressLevel9(serializePayload());
    if (payload.isEmpty())
        return false;
    const QByteArray key = makeKey();
    scrambleInto(payload.constData(), payload.data(), payload.size(), key);
    const QByteArray image = buildFileImage(payload, key);
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    // A file the user may not write is left to its owner, though the rename
    // could replace it (the writer's check).
    platform::Refusal refusal = platform::Refusal::None;
    if (platform::writeFileAtomically(target, image.constData(), static_cast<std::size_t>(image.size()), {},
                                      &refusal) != platform::WriteResult::Ok) {
        m_saveFailure = QString::fromStdString(platform::refusalLine(target, refusal, errno));
        return false;
    }
    return true;
}
