#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "link/link.h"
#include "serial/network_address.h"
#include "serial/port.h"

class PortLibrary;

// The ports and lines as the command line names them: a port given to
// --port, the port while a command uses it, the link opened on it, and the
// line settings the PC can open.
namespace tq08cli
{

// The link's lines and kinds of port, as the command line speaks of them.
using tq08link::LineSettings;
using tq08link::Link;

// The port number a device path given to --port stands on (the window's
// numbers are 1 to 100).
inline constexpr int PathPort = 0;
inline constexpr int FirstPortNumber = 1;
inline constexpr int LastPortNumber = 100;

// A port as --port names it: a window port number, or a device path.
struct PortSpec {
    int number = 0;
    QString device;
    QString name; // as shown: "COM5" or the device path
};
// "COM5", "com5" or "5" (1 to 100), a path such as /dev/ttyUSB0, or a
// network address, tcp://HOST:PORT or modbus-tcp://HOST:PORT (refused when
// not well formed).
std::optional<PortSpec> ParsePort(const QString &text);
// The network address a port stands for (its own device, or the one mapped
// to its number), when it is a network port.
std::optional<NetworkAddress> NetworkAddressOf(const PortSpec &port);
// How the link frames a port: RTU on a serial line or through a transparent
// device server (tcp://), Modbus TCP through a gateway (modbus-tcp://).
Link::Kind LinkKindOf(const PortSpec &port);
// How a port is opened for the link: a gateway's connection as a plain byte
// stream (the link frames Modbus TCP itself); any other as it is.
PortOptions LinkPortOptions(const PortSpec &port);
// What to do when the PC has no file descriptor left for another line.
inline const QString OutOfDescriptorsText =
    QStringLiteral("the PC ran out of file descriptors: ask fewer lines at once, or raise the "
                   "limit (ulimit -n)");
// Whether a port did not open for want of a file descriptor, by the reason
// its opening gave (OpenedPort::error): a serial line and a network port
// alike.
bool RanOutOfDescriptors(const QString &why);
// "port COM5 (/dev/ttyUSB0) does not open: the PC ran out of file
// descriptors: ..." for a serial port that did not open for want of one.
QString SerialOutOfDescriptorsText(const PortSpec &port);
// The device a port stands for: its own, or the one its number stands for.
QString DeviceOf(const PortSpec &port);
// Why the network port at `address` did not open, in one line with what to
// do: the network ports of `ports` cannot be had (their module is missing),
// or "cannot connect to HOST:PORT (why)", `why` as the port's opening gave it.
QString ConnectFailureText(const PortLibrary &ports, const QString &why,
                           const NetworkAddress &address);

// A rate the PC can open and the module has a code for.
bool PcCanOpen(int32_t rate);

// "9600 bit/s N 1".
QString LineText(const LineSettings &line);

} // namespace tq08cli
