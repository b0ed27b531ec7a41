#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class QDataStream;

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

    bool isCurrentVersion() const;
    bool needsNormalModeSwitch() const;
    static bool segmentNeedsNormalModeSwitch(const DataSegment& segment);
    // Some line of the script is the command "load" (or "load moc"), which
    // writes the segment's image into the flash its script erased.
    static bool scriptLoadsImage(const QByteArray& script);
    bool addNormalModeCommands();

    static constexpr int kCurrentVersion = 32;
    static constexpr qint64 kMaxContentSize = qint64(512) * 1024 * 1024;
    static const char kMarker[];

signals:
    void addMessage(QString message);

protected:
    int m_version = -1;
    QString m_errorString;
    QList<DataSegment> m_segments;
    QList<MaskValidation> m_maskValidations;
    QList<TokenValidation> m_tokenValidations;
    QByteArray m_description;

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

    bool fail(const QString& message);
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
    QByteArray buildFileImage(const QByteArray& payload, const QByteArray& key) const;

private:
    QString m_saveFailure;
};
