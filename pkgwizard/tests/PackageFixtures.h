/*
 * Builds package files in memory for tests and moves bytes to and from disk. Content collects the
 * fields in order, packageFile() compresses and scrambles them, fileAroundPayload() adds the
 * header, key and length, and withChecksum() ends the file. The steps also work alone, so a test
 * can supply a payload of its own.
 */
#pragma once

#include "pkgwizard/QvxFile.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

#include <initializer_list>

namespace pkgtest {

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The 128 bytes all differ, so a key byte used at the wrong position changes the result.
inline QByteArray countingKey() {
    QByteArray key;
    for (int i = 0; i < 128; ++i)
        key.append(char(i));
    return key;
}

// Writes the content of a package field by field, as the reader expects it.
class Content {
public:
    Content() : m_out(&m_bytes, QIODevice::WriteOnly) {}
    Content& i32(qint32 v) { m_out << v; return *this; }
    Content& u32(quint32 v) { m_out << v; return *this; }
    Content& u16(quint16 v) { m_out << v; return *this; }
    // Writes a big-endian 32-bit length before the bytes, so "ab" takes six bytes; raw() writes no
    // length.
    Content& str(const QByteArray& s) { m_out << s; return *this; }
    Content& raw(const QByteArray& s) { m_out.writeRawData(s.constData(), int(s.size())); return *this; }
    QByteArray bytes() const { return m_bytes; }

private:
    // Declared before m_out, which is constructed with a pointer to it.
    QByteArray m_bytes;
    QDataStream m_out;
};

inline QByteArray withChecksum(QByteArray body) {
    const quint16 crc = QvxFile::checksum(body);
    // High byte first: a checksum of 0x1234 is appended as 12 34.
    body.append(char(crc >> 8));
    body.append(char(crc & 0xFF));
    return body;
}

// A whole file around a payload that is taken as it is.
inline QByteArray fileAroundPayload(const QByteArray& version, const QByteArray& description,
                                    const QByteArray& payload, const QByteArray& key = countingKey()) {
    QByteArray body = version + description + QvxFile::kMarker + key;
    QDataStream out(&body, QIODevice::Append);
    out << quint32(payload.size());
    body.append(payload);
    return withChecksum(body);
}

// A whole file with a correct checksum around the content.
inline QByteArray packageFile(const QByteArray& version, const QByteArray& content,
                              const QByteArray& description = "d") {
    const QByteArray key = countingKey();
    // qCompress() puts four bytes of uncompressed length before the zlib stream; mid(4) drops
    // them. The key that scrambles must also be the one written to the file.
    return fileAroundPayload(version, description, QvxFile::scramble(qCompress(content, 9).mid(4), key), key);
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives the same empty array as an empty one.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace pkgtest
