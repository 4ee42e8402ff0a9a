#pragma once

#include <QString>
#include <QtGlobal>

#include "serial/serial_library.h"

// What the port library asks of the serial library for network ports, beyond
// the serial library's own calls. The command line loads it from a module of
// its own (tq08r-network), so that a run on a serial port does not load the
// network libraries; the window links it in.
class NetworkPorts : public ISerialLibrary
{
public:
    // Why the last opening of `port` failed ("connection refused", ...);
    // empty after a successful one.
    virtual QString OpenError(int port) const = 0;
    // Waits up to `ms` milliseconds for input on an open port; true when
    // there is input to read.
    virtual bool WaitForInput(int port, int ms) = 0;
    // True when `port` is open here (connected or dropped since).
    virtual bool Holds(int port) const = 0;
};

// The network module's one exported function, by name and type:
//   NetworkPorts *tq08r_network_ports(const char *abi, QString (*deviceForPort)(int));
// It answers nothing when `abi` is not its own (a module of another build).
// deviceForPort gives the device a port number stands for, from the caller's
// own settings.
#define TQ08R_NETWORK_PORTS_ENTRY "tq08r_network_ports"
#define TQ08R_NETWORK_PORTS_ABI "tq08r-network 1, Qt " QT_VERSION_STR
using NetworkPortsEntry = NetworkPorts *(*)(const char *abi, QString (*deviceForPort)(int));
