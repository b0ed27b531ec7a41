#pragma once

// For every program that links QtCore, the console ones too: a header
// alone, so that using it takes no more of Qt than QtCore.

#include "platform/Utf.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <string_view>

namespace qtsupport {

// A path Qt holds as a console or a log shows it: printable() of the bytes
// it names on disk.
inline std::string printablePath(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return platform::printable(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The same for a line Qt shows or writes.
inline QString printablePathQString(const QString& path) { return QString::fromStdString(printablePath(path)); }

}  // namespace qtsupport
