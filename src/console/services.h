#pragma once

class ISerialLibrary;
class IClock;
class IMessageBox;

// The outside world of the main window, behind seams: the serial library,
// the millisecond clock and the message boxes. The program uses the real
// ones; tests hand in fakes.
struct ConsoleServices
{
    ISerialLibrary *serial = nullptr;
    IClock *clock = nullptr;
    IMessageBox *messages = nullptr;

    static ConsoleServices defaults();
};
