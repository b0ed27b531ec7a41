#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

// Two readers that share no code with the writer: Python's zipfile and
// unzip.
namespace archive_check {

struct Entry {
    QString name;
    QByteArray rawName;  // as the archive holds it
    int method = -1;
    int flags = 0;
    std::vector<int> date;
    qint64 size = 0;
    QByteArray sha256;
};

inline QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The entries as Python's zipfile reads them; nullopt when it refuses the
// archive or finds a damaged entry.
inline std::optional<std::vector<Entry>> readWithPython(const QString& archive) {
    testing_support::Command read({"/usr/bin/python3", LOGZIPPER_READ_ZIP, archive.toStdString()});
    read.err = testing_support::Sink::inherit();
    const testing_support::Exit exit = testing_support::run(read);
    if (exit.code != 0) {
        return std::nullopt;
    }
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(exit.out)).object();
    if (!root.value(QStringLiteral("bad")).isNull()) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (const QJsonValue& v : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.name = o.value(QStringLiteral("name")).toString();
        e.rawName = QByteArray::fromHex(o.value(QStringLiteral("rawName")).toString().toLatin1());
        e.method = o.value(QStringLiteral("method")).toInt();
        e.flags = o.value(QStringLiteral("flags")).toInt();
        for (const QJsonValue& d : o.value(QStringLiteral("date")).toArray()) {
            e.date.push_back(d.toInt());
        }
        e.size = o.value(QStringLiteral("size")).toVariant().toLongLong();
        e.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
        entries.push_back(e);
    }
    return entries;
}

// The number of entries Python's zipfile finds, every entry's CRC checked;
// nullopt when it refuses the archive or finds a damaged entry. Lighter
// than readWithPython, for archives of many entries.
inline std::optional<std::size_t> countWithPython(const QString& archive) {
    testing_support::Command read({"/usr/bin/python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                   "    print(len(z.infolist()) if z.testzip() is None else -1)\n",
                                   archive.toStdString()});
    read.err = testing_support::Sink::inherit();
    const testing_support::Exit exit = testing_support::run(read);
    const long long count = exit.code == 0 ? std::stoll("0" + exit.out) : -1;
    if (count < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

// `unzip -t`: every entry's CRC checked; true when it reports no error.
inline bool unzipTestPasses(const QString& archive) {
    testing_support::Command test({"unzip", "-tqq", archive.toStdString()});
    test.out = testing_support::Sink::null();
    test.err = testing_support::Sink::null();
    return testing_support::run(test).code == 0;
}

}  // namespace archive_check
