#pragma once

#include <functional>

#include <QString>

#include "serial/serial_ports.h"

// What the port library asks of the serial library for network ports, beyond
// the serial library's own calls.
class NetworkPorts : public SerialPorts
{
public:
    // Why the last opening of `port` failed ("connection refused", ...);
    // empty after a successful one.
    virtual QString OpenError(int port) const = 0;
    // True when `port` is open here (connected or dropped since).
    virtual bool Holds(int port) const = 0;
    // Connects `port` without waiting: `done` is called once from the event
    // loop, true when the connection stands (the next sio_open of the port
    // takes it at once), false when it failed (OpenError tells why). Name
    // lookups and connections both end within the connect time-out.
    virtual void Connect(int port, std::function<void(bool)> done) = 0;
};

// Why a connection could not be made when the process has no file
// descriptor left for it (OpenError).
inline constexpr char OutOfDescriptors[] = "out of file descriptors";

// The network module's exported function (see SerialPortsEntry).
#define TQ08R_NETWORK_PORTS_ENTRY "tq08r_network_ports"
using NetworkPortsEntry = NetworkPorts *(*)(const char *abi, QString (*deviceForPort)(int));
