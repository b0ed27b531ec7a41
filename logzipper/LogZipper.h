#pragma once

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "logzipper/ZipWriter.h"

namespace logzipper {

// Exit codes of a run.
inline constexpr int Done = 0;
inline constexpr int TempFolderFailed = -1;
inline constexpr int AddFailed = -2;
inline constexpr int ArchiveFailed = -3;
// The archive was made, but its lines could not be written.
inline constexpr int OutputFailed = -4;

// One whole run at the moment `now`: gathers the logs below the private
// temporary folder into "LOGS_<stamp>.zip" on the desktop, printing each
// step to `out`, and waits `wait` (ended sooner by an ending signal, and
// not at all when `out` failed) before it returns the exit code. When
// `out` failed, the run still goes to its end and says so on `err`.
int run(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out = std::cout,
        std::ostream& err = std::cerr);

// File paths and entry names are bytes, as the system keeps them: a name
// need not be UTF-8.

// A folder the walk could not read, with the errno that stopped it; ELOOP
// for a link met in the place of a log or folder, which is not followed.
struct UnreadFolder {
    QByteArray path;
    int error = 0;
};

// Appends the path of every regular file below the folder whose name is a
// log's ("*.log", "*.log.1" to "*.log.9", without case), in the order the
// folders list them, each subfolder where it is met; hidden entries are left
// out, links are neither collected nor followed, and a folder that is itself
// a link, or missing, yields nothing (a link, there or in the place of a
// log or folder, goes to `unread`). Each folder is read whole and closed
// before the walk goes down, so depth costs no descriptors. A folder that
// cannot be read goes to `unread`, the folder itself too when it is a real
// one (ENOENT: gone since its parent was listed).
void collectLogFiles(const QByteArray& folder, std::vector<QByteArray>& files, std::vector<UnreadFolder>& unread);

// The archive's entry name of the file at absolutePath: the path after the
// prefix, every separator turned into " # ".
QByteArray entryName(const QByteArray& absolutePath, const QByteArray& prefix);

// Deletes the folder with everything in it; true when it is gone (or was
// never there). Links are removed themselves, never followed. Each level
// prints "Failed to remove: " and the entry it could not remove.
bool removeFolderRecursively(const QByteArray& path, std::ostream& out);

// A name as the console shows it (platform::printable of its bytes).
std::string printable(const QByteArray& name);

}  // namespace logzipper
