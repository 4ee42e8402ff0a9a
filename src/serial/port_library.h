#pragma once

#include <functional>

#include <QString>

#include "serial/network_address.h"
#include "serial/network_ports.h"
#include "serial/serial_library.h"

// The serial library the window and the command line hold: a port whose
// device is a network address (tcp://, modbus-tcp://) goes to the network
// library, any other to the Qt serial library. The choice is made when the
// port opens, from its device at that moment.
//
// The network library comes from `network` the first time a network port is
// opened: the window's is linked in, the command line's is a module loaded
// then. When it cannot be had, network ports do not open and
// NetworkUnavailable tells why.
class PortLibrary : public ISerialLibrary
{
public:
    // Gives the network library, or nothing with the reason in `why`.
    using NetworkSource = std::function<NetworkPorts *(QString &why)>;

    PortLibrary(ISerialLibrary &serial, NetworkSource network);

    // Listing: a port mapped to a well-formed network address counts as
    // present without connecting (and without loading the network library);
    // any other opens and closes again.
    int sio_probe(int port) override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int32_t sio_getbaud(int port) override;
    int sio_read(int port, uint8_t *buf, int len) override;
    int64_t sio_rxidle(int port) override;
    int sio_write(int port, const uint8_t *buf, int len) override;
    int sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs) override;
    bool sio_rxnotify(int port, std::function<void()> notify) override;

    // Waits up to `ms` for input on an open port (either kind).
    bool WaitForInput(int port, int ms);
    // Why the last opening of a network port failed; empty otherwise.
    QString OpenError(int port) const;
    // Why network ports cannot be opened (the network library could not be
    // had); empty while they can, or before one was tried.
    QString NetworkUnavailable() const { return networkMissing_; }

private:
    ISerialLibrary &at(int port);
    NetworkPorts *network();
    bool holds(int port) const { return network_ && network_->Holds(port); }

    ISerialLibrary &serial_;
    NetworkSource source_;
    NetworkPorts *network_ = nullptr;
    QString networkMissing_;
};

// The process's port library for the command line: over qtSerialLibrary(),
// with the network library loaded from the tq08r-network module the first
// time a network port opens.
PortLibrary &portLibrary();

// Loads the network module: next to the program, then in the folder the
// programs install it to. Nothing, with the reason in `why`, when it is not
// there or does not fit this program.
NetworkPorts *LoadNetworkModule(QString &why);
