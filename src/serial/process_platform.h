#pragma once

class QFile;

// What the command line needs of the operating system beyond Qt: whether
// standard error is a terminal, and a file's data on the disk itself. The
// system calls stay in this one file.
namespace tq08platform
{

// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();

// Writes what the system holds of an open file's data to the disk (after
// QFile::flush); false when the system reports a failure. A special file (a
// terminal, a pipe), which has no disk to go to, counts as written.
bool SyncToDisk(QFile &file);

} // namespace tq08platform
