#pragma once

#include <optional>

#include <QString>

#include "serial/port.h"

// What the serial layer needs to know about a device path from the operating
// system. On Unix this looks at the device node itself; elsewhere (Windows
// names its ports COMn) every name counts as a serial port and is left to
// QSerialPort.
namespace PosixTty
{

enum class DeviceKind {
    Missing,        // nothing at that path (or a link to nothing)
    NotCharDevice,  // a regular file, directory, fifo, socket ...
    CharDevice,     // a character device that is not a pseudo-terminal
    PseudoTerminal, // the slave side of a pseudo-terminal
};

struct DeviceInfo {
    DeviceKind kind = DeviceKind::Missing;
    // The path with every symbolic link resolved; the name to open, so that
    // two names of one device share one lock.
    QString resolvedPath;
};

DeviceInfo InspectDevice(const QString &path);

// True when an open device handle has bytes to read right now, or a condition a read would
// report (hang-up, error); also true where the system cannot tell, so that the caller asks
// the device itself. Does not wait.
bool InputReady(qintptr handle);

// The UART's error counts of an open serial device (Linux: TIOCGICOUNT);
// nothing where the system or the driver gives none (a pseudo-terminal, a
// system other than Linux).
std::optional<LineCounters> ReadCounters(qintptr handle);

} // namespace PosixTty
