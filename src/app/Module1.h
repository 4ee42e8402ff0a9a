#pragma once

#include "app/frmSplash.h"

struct ConsoleServices;

// The start-up module: the program's entry and the state the splash screen
// shares with it.
namespace Module1
{

// True from the start until the splash screen's 15th tick; each activation of
// the splash screen copies it into the enabled state of the splash timer.
extern bool SplashEnabled;

// The program's entry: shows the splash screen (not modal) and returns; the
// program runs on as long as a window is open.
void Main();

// The same with a main window and an address opener of the caller's choosing.
// Returns the splash screen shown; it deletes itself when it closes.
frmSplash *Main(frmSplash::MainWindowFactory showMainWindow,
                ShellOpener opener = ModOpenFile::ShellOpen);

// Makes the console's main window with the given services, loads and shows it;
// closing it deletes it.
frmSplash::MainWindowFactory MainWindowWith(const ConsoleServices &services);

} // namespace Module1
