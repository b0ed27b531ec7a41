#pragma once

#include <string>

namespace traceplot {

// From the first call on, every file SQLite opens in this process is opened
// without waiting and kept only when it is a regular file (or a directory,
// which a writer opens to sync it): a FIFO, a socket or a device at a
// recording's path fails its open at once instead of holding the thread.
// The test is made on the descriptor SQLite goes on to use, so a name
// swapped afterwards reaches nothing. A database's journal, WAL or WAL
// index (its name plus "-journal", "-wal", "-shm") is kept only when it
// belongs to the database's owner and has no other name (a hard link), and
// is not made for another's database.
// The program installs it from main, before any connection; installing it
// again changes nothing. Throws std::runtime_error when the SQLite library
// offers no way to do so.
void guardSqliteOpens();

// How many opens the guard has refused on the calling thread so far.
unsigned refusedSqliteOpens();
// Why it refused the last of them ("not a regular file", or which file is
// not the recording owner's).
std::string lastRefusedSqliteOpen();

} // namespace traceplot
