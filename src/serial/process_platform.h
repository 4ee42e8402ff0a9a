#pragma once

#include <functional>

class QFile;

// What the command line needs of the operating system beyond Qt: whether
// standard error is a terminal, a file's data on the disk itself, and Ctrl+C
// as an event of the event loop. The system calls stay in this one file.
namespace tq08platform
{

// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();

// Writes what the system holds of an open file's data to the disk (after
// QFile::flush); false when the system reports a failure.
bool SyncToDisk(QFile &file);

// From now on, Ctrl+C (SIGINT; on Windows the console's Ctrl+C and Ctrl+Break)
// calls `onInterrupt` from the event loop of the main thread instead of ending
// the process. A second Ctrl+C while the first is still being handled ends the
// process as usual. Call once, from the main thread, with a running
// QCoreApplication.
void CatchInterrupt(std::function<void()> onInterrupt);

} // namespace tq08platform
