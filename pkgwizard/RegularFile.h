#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Reads a file the user chose (a package, an image, a script, an XML
// export) without waiting: a pipe, device or folder at the name is refused
// at once, and a file beyond the limit costs no memory.
namespace regularfile {

enum class Read { Ok, OpenFailed, NotRegular, TooLarge, ReadFailed };

// The whole file into out; status, when given, is the file's as it was
// read. out is empty unless the result is Ok.
Read read(const QString& path, qint64 limit, QByteArray& out, struct stat* status = nullptr);

}  // namespace regularfile
