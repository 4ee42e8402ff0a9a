#pragma once

#include <QString>

#include "serial/network_library.h"
#include "serial/qt_serial_library.h"
#include "serial/serial_library.h"

// The serial library the window and the command line hold: a port whose
// device is a network address (tcp://, modbus-tcp://) goes to the network
// library, any other to the Qt serial library. The choice is made when the
// port opens, from its device at that moment.
class PortLibrary : public ISerialLibrary
{
public:
    PortLibrary(ISerialLibrary &serial, NetworkLibrary &network);

    // Listing: a port mapped to a well-formed network address counts as
    // present without connecting; any other opens and closes again.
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
    QString OpenError(int port) const { return network_.OpenError(port); }
    NetworkLibrary &Network() { return network_; }

private:
    ISerialLibrary &at(int port);
    ISerialLibrary &serial_;
    NetworkLibrary &network_;
};

// The process's one port library, over qtSerialLibrary() and a network library.
PortLibrary &portLibrary();
