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
// Each library is fetched from its source the first time a port of its kind
// is needed: the window's are linked in, the command line's are modules
// loaded then (a command on a serial port loads no network library, and one
// on a network port no serial library). When one cannot be had, ports of its
// kind do not open and SerialUnavailable / NetworkUnavailable tell why.
class PortLibrary : public SerialPorts
{
public:
    // Each gives its library, or nothing with the reason in `why`.
    using SerialSource = std::function<ISerialLibrary *(QString &why)>;
    using NetworkSource = std::function<NetworkPorts *(QString &why)>;

    PortLibrary(SerialSource serial, NetworkSource network);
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

    // Binds a port to a device of its own (see ISerialLibrary); the library
    // of the device's kind opens it.
    bool sio_bind(int port, const QString &device) override;
    // A port for `device` as given (a path, a COM name, a network address):
    // the number every other call takes for it from now on, issued here from
    // FirstAttachedPort up (above every port number the window knows), until
    // Release closes the port and gives the number back.
    int Attach(const QString &device);
    void Release(int port);
    static constexpr int FirstAttachedPort = 1001;
    // The device a port stands for: the one it was attached or bound to,
    // else the one its number stands for (PortDevice).
    QString DeviceOf(int port) const { return devices_.DeviceOf(port); }

    // Gets a network port's connection ready without waiting (the next open
    // takes it at once); `done` is called from the event loop, true when the
    // port may be opened now. Any other port is ready at once.
    void sio_prepare(int port, std::function<void(bool)> done) override;
    // Waits up to `ms` for input on an open port (either kind).
    bool WaitForInput(int port, int ms) override;
    // Why the last opening of a network port failed; empty otherwise.
    QString OpenError(int port) const;
    // Why serial (network) ports cannot be opened: the library could not be
    // had. Empty while it can, or before it was needed.
    QString SerialUnavailable() const { return serialMissing_; }
    QString NetworkUnavailable() const { return networkMissing_; }

private:
    ISerialLibrary &at(int port);
    ISerialLibrary *serial();
    NetworkPorts *network();
    // The library a port's device goes to, told of the port's own device
    // when it has one; nothing when that library cannot be had.
    ISerialLibrary *libraryFor(int port);
    bool holds(int port) const { return network_ && network_->Holds(port); }

    SerialSource serialSource_;
    ISerialLibrary *serial_ = nullptr;
    QString serialMissing_;
    NetworkSource networkSource_;
    NetworkPorts *network_ = nullptr;
    QString networkMissing_;
    PortBindings devices_;
    int nextAttached_ = FirstAttachedPort;
};

// The process's port library for the command line: the serial library and
// the network library come from the tq08r-serial and tq08r-network modules,
// each loaded the first time a port of its kind is needed.
PortLibrary &portLibrary();

// Load the modules: next to the program, then in the folder the programs
// install them to. Nothing, with the reason in `why`, when a module is not
// there or does not fit this program.
SerialPorts *LoadSerialModule(QString &why);
// The function `entry` of the program's module `name`, looked for in the
// same places; nothing, with the reason in `why`.
void *LoadProgramModule(const char *name, const char *entry, QString &why);
NetworkPorts *LoadNetworkModule(QString &why);
