#pragma once

#include <QDateTime>
#include <QDir>
#include <QFileInfoList>
#include <QString>

#include <chrono>
#include <iostream>
#include <ostream>

#include "logzipper/ZipWriter.h"

namespace logzipper {

// Exit codes of a run.
inline constexpr int Done = 0;
inline constexpr int TempFolderFailed = -1;
inline constexpr int AddFailed = -2;
inline constexpr int ArchiveFailed = -3;

// One whole run at the moment `now`: gathers the logs below the private
// temporary folder into "LOGS_<stamp>.zip" on the desktop, printing each
// step to `out`, and waits `wait` before it returns the exit code.
int run(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out = std::cout);

// Appends every regular file below the folder whose name passes its name
// filters; links are neither collected nor followed, and a folder that is
// itself a link yields nothing.
void collectLogFiles(QDir dir, QFileInfoList& files);

// The archive's entry name of the file at absolutePath: the path after the
// prefix, every separator turned into " # ".
QString entryName(const QString& absolutePath, const QString& prefix);

// Deletes the folder with everything in it; true when it is gone (or was
// never there). Links are removed themselves, never followed. Each level
// prints "Failed to remove: " and the entry it could not remove.
bool removeFolderRecursively(const QString& path, std::ostream& out);

}  // namespace logzipper
