#pragma once

// For the programs built on Qt alone: the platform library itself does not
// link Qt.

#include "platform/Utf.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <string_view>

namespace platform {

// A path Qt holds as a console or a log shows it: printable() of the bytes
// it names on disk.
inline std::string printablePath(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return printable(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace platform
