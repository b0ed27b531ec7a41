#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable values in the test messages of GoogleTest.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.left(200).toPercentEncoding(" /.:;-_()*#'").toStdString() << (bytes.size() > 200 ? "\"..." : "\"");
}

namespace qtsupport {

// The folder the test main gave QSettings for the user scope: fresh for each
// run of a test binary and removed when it ends.
QString testSettingsDirectory();

}  // namespace qtsupport
