#pragma once

#include <QStringList>

#include <optional>

class QIODevice;

namespace traceplot {

// A list file is read in blocks of this size.
constexpr qint64 ListFileBlock = 64 * 1024;
// The largest list file taken: the paths of some 60000 recordings, far
// more than a window plots, far less than a recording or a log may hold.
constexpr qint64 MaxListFileSize = 16 * 1024 * 1024;

// The recording paths of a list file read from the device: UTF-8 text, one
// path a line, empty lines skipped. Content that is no text (a recording
// itself, or anything with a NUL byte or bytes that are no UTF-8) or larger
// than MaxListFileSize is no list: nullopt, as soon as a block shows it, so
// such a file is not read whole.
std::optional<QStringList> channelListPaths(QIODevice &list);

// How long a list that is no regular file (a FIFO, or the pipe of a shell's
// `<(...)`) is waited for: its writer has this long to write it and close.
constexpr int ListWaitMs = 5000;

// A list file read from its path.
struct ListFileRead {
    enum Outcome { Read, Unreadable, NotAList };
    Outcome outcome = Unreadable;
    QStringList paths; // Read
    QString why;       // Unreadable: the system's text, or what was waited for
};

// Opens the list without waiting (a FIFO nobody writes would hold the
// caller for ever) and reads it: a regular file at once, anything else as
// far as its writer gets within waitMs.
ListFileRead readListFile(const QString &path, int waitMs = ListWaitMs);

} // namespace traceplot
