#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QDataStream;
struct stat;

// Which file a name held, and as it was: a save over a file another saved
// since it was read would drop that save.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileStamp& other) const {
        return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }

    // The file at path (links followed); none when nothing is there.
    static std::optional<FileStamp> of(const QString& path);
    static FileStamp of(const struct stat& status);
};

// The text of stored bytes, all of them: a NUL byte stays a character
// instead of ending the text.
inline QString latin1Text(const QByteArray& bytes) { return QString::fromLatin1(bytes.constData(), bytes.size()); }
inline QString utf8Text(const QByteArray& bytes) { return QString::fromUtf8(bytes.constData(), bytes.size()); }
// The first character of text that Latin-1 cannot hold, as "€ (U+20AC)";
// empty when there is none.
QString firstNonLatin1(const QString& text);

// One firmware image with its flash script.
struct DataSegment {
    QByteArray data;
    QByteArray script;  // Latin-1
    QByteArray name;    // UTF-8
    QByteArray originalFileName;  // UTF-8
};

struct MaskValidation {
    quint16 paramNumber = 0;
    QByteArray mask;  // Latin-1
};

struct TokenValidation {
    QByteArray tokenName;  // Latin-1
    quint32 kind = 1;
    QByteArray value;  // Latin-1
};

// A firmware package file in memory, and its reader. Files are read at any
// version up to 32; a failed read leaves the reason in errorString().
class QvxFile : public QObject {
    Q_OBJECT
public:
    explicit QvxFile(QObject* parent = nullptr);

    bool load(const QString& path);
    bool parsePayload(const QByteArray& content);
    bool readMaskValidation(QDataStream& in);
    bool readTokenValidation(QDataStream& in);

    // Scrambles and unscrambles alike; the key is not secret (it is stored
    // in the file), so this is no protection.
    static QByteArray scramble(const QByteArray& data, const QByteArray& key);
    // CRC-16/ARC: detects damage, not tampering.
    static quint16 checksum(const QByteArray& bytes);

    QString errorString() const { return m_errorString; }
    QList<DataSegment> segments() const { return m_segments; }
    QList<MaskValidation> maskValidations() const { return m_maskValidations; }
    QList<TokenValidation> tokenValidations() const { return m_tokenValidations; }
    QByteArray description() const { return m_description; }
    int version() const { return m_version; }
    // The file load() read, as it was read; none before a load.
    std::optional<FileStamp> stamp() const { return m_stamp; }

    bool isCurrentVersion() const;
    bool needsNormalModeSwitch() const;
    static bool segmentNeedsNormalModeSwitch(const DataSegment& segment);
    // Some line of the script is the command "load" (or "load moc"), which
    // writes the segment's image into the flash its script erased.
    static bool scriptLoadsImage(const QByteArray& script);
    bool addNormalModeCommands();

    static constexpr int kCurrentVersion = 32;
    static constexpr qint64 kMaxContentSize = qint64(512) * 1024 * 1024;
    // Why a file or content beyond kMaxContentSize is refused.
    static QString tooLargeMessage();
    static const char kMarker[];

signals:
    void addMessage(QString message);

protected:
    // Keeps the message as errorString(); false.
    bool fail(const QString& message);

    int m_version = -1;
    QString m_errorString;
    QList<DataSegment> m_segments;
    QList<MaskValidation> m_maskValidations;
    QList<TokenValidation> m_tokenValidations;
    QByteArray m_description;
    std::optional<FileStamp> m_stamp;

private:
    // Where a segment's data and script lie in the content while it is read.
    struct Span {
        qint64 at = 0;
        int size = 0;
    };
    struct SegmentSpans {
        Span data;
        Span script;
    };

    // Reads the content; with takeBuffer the largest data or script takes
    // over the content's own buffer instead of getting a copy.
    bool parseContent(QByteArray& content, bool takeBuffer);
    bool readContent(QDataStream& in, std::vector<SegmentSpans>& spans);
    void fillSegmentBytes(QByteArray& content, bool takeBuffer, int first, const std::vector<SegmentSpans>& spans);
    // readBytes for the large strings: checks the same, records where the
    // bytes lie and skips them.
    bool readSpan(QDataStream& in, Span& span, const QString& missingMessage);
    // Reads a length and takes that many bytes. A cut string or length fails
    // as a corrupted file; a string with no byte left fails with
    // missingMessage, or passes as empty when that is null.
    bool readBytes(QDataStream& in, QByteArray& out, const QString& missingMessage);
};

// Builds a package and writes it at the current version.
class QvxFileWriter : public QvxFile {
    Q_OBJECT
public:
    explicit QvxFileWriter(QObject* parent = nullptr);

    void setDescription(const QByteArray& description);
    bool addDataSegment(const QString& path, const QByteArray& script, const QString& name,
                        const QString& originalName);
    // The same with the name and original name as the package stores them.
    bool addDataSegmentBytes(const QString& path, const QByteArray& script, const QByteArray& name,
                             const QByteArray& originalName);
    void addMaskValidation(const MaskValidation& validation);
    void addTokenValidation(const TokenValidation& validation);

    // Replaces the file only after a complete, checked write; false on any
    // failure, and the old file stays as it was. A description holding the
    // marker text is refused with a message in errorString(); a file that
    // cannot be written leaves the line that says why in saveFailure().
    bool save(const QString& path);
    QString saveFailure() const { return m_saveFailure; }

    static QByteArray makeKey();
    QByteArray serializePayload() const;
    // The size serializePayload() gives, without building it.
    qint64 contentSize() const;
    QByteArray buildFileImage(const QByteArray& payload, const QByteArray& key) const;

private:
    QString m_saveFailure;
};
