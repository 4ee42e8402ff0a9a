#pragma once

#include <QStringList>

class PortLibrary;
class QTextStream;

namespace tq08cli
{
struct MachineFacts;
}

// The command line tq08r: commissioning and checking a TQ08-R module from a
// shell or a script, on the module core and the window's serial layer.
namespace tq08cli
{

// Exit status of the program.
enum Exit {
    ExitOk = 0,
    ExitUsage = 2,    // bad arguments, refused before anything is sent
    ExitPort = 3,     // the port does not open
    ExitNoReply = 4,  // no reply from the module
    ExitBadReply = 5, // a damaged reply or an exception answer
    ExitDiffers = 6,  // a read-back differs from what was written
    ExitPointFailed = 7, // loopcheck: a measured point lies outside the tolerance
    ExitNotWritten = 8, // a file the command writes (the record, the sheet, a capture) could not be written
    ExitResources = 9,  // the PC ran out of file descriptors or memory
    ExitMeter = 10,     // the meter failed: no answer, overload, a dropped connection
    ExitNotJudged = 11, // loopcheck --meter: too few readings came to judge a point by the settle rule
    ExitLineWarnings = 12,  // doctor: the line works, with warnings
    ExitLineNotUsable = 13, // doctor: the line is not usable
    ExitBookBroken = 14, // book verify: an entry was changed or removed behind the program's back
    ExitSignalBase = 128,  // ended by a signal: 128 + its number
    ExitInterrupted = 130, // Ctrl+C (SIGINT)
};

// Runs one command line (`args` without the program's name): the results go
// to `out`, every error as one line to `err`, and with --verbose every frame
// to `err` as well; the ports open by their devices through `ports`.
// Returns the exit status.
int Run(const QStringList &args, PortLibrary &ports, QTextStream &out,
        QTextStream &err);
// The same on a machine of the caller's: where doctor reads the adapter
// (the device tree) and the UART's counters. Run uses this machine's own.
int Run(const QStringList &args, PortLibrary &ports, QTextStream &out, QTextStream &err,
        const MachineFacts &machine);

} // namespace tq08cli
