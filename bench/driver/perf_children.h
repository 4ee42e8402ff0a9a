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
    bool census = false;    // also list what woke the process while idle
    bool withText = false;  // the bare window shows a line of Chinese in the console's face
    bool closePort = false; // the console closes its port again before the idle period
    int extraMiB = 0;       // the bare window also holds this much touched memory
};

// The console started as the program starts it (splash screen, main window), then COM1
// opened on the simulated module, then idle: prints start-up memory and idle CPU time.
int RunConsoleIdleChild(const ChildOptions &opt);
// A bare Qt window with a 50 ms timer doing nothing: the same figures.
int RunBareIdleChild(const ChildOptions &opt);
// The first main window of a fresh process on a machine without serial ports: the time of
// its Form_Load.
int RunStartupChild(const ChildOptions &opt);

} // namespace perf
