#pragma once

#include <QString>

namespace perf
{

struct ChildOptions {
    QString device;     // the simulated module's pseudo-terminal (console child)
    QString missingDir; // where the device paths that do not exist lie
    int baud = 9600;
    int idleSeconds = 60;
    int settleMs = 1000;
    // After the port opens, how long an idle child sits before it says READY: the watched
    // period measures a program at rest, after its start-up has finished with its leftovers
    // (the worker threads with which Qt drew the console's splash screen end 30 s after their
    // last work, and the first polls of a fresh window die down).
    int quietMs = 35000;
    bool census = false;    // also list what woke the process while idle
    bool withText = false;  // the floor window shows a line of Chinese in the console's face
    bool plainTick = false; // the console's serial layer gives no arrival notices
};

// Idle children print "READY" on standard output once they sit idle with their port open;
// from then on the driver may watch them from outside (/proc) while they measure themselves.

// The console started as the program starts it (splash screen, main window), then COM1
// opened on the simulated module with the focus on a button, then idle: prints start-up
// memory and idle CPU time. With plainTick the channel polls every 50 ms as it did before
// its timer could rest: the serial layer it is given cannot tell of arrivals.
int RunConsoleIdleChild(const ChildOptions &opt);
// The floor of any Qt program with a serial port open: a plain window of the console's size
// and a QSerialPort on the device with a readyRead handler that takes what comes, nothing
// else; with withText it also shows one line of Chinese in the console's face.
int RunFloorIdleChild(const ChildOptions &opt);
// The first main window of a fresh process on a machine without serial ports: the time of
// its Form_Load.
int RunStartupChild(const ChildOptions &opt);

} // namespace perf
