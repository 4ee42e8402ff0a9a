#pragma once

#include <functional>

#include <QString>

#include "serial/network_address.h"
#include "serial/network_ports.h"
#include "serial/numbered_ports.h"
#include "serial/port.h"

// The ports the window and the command line open: a device that is a
// network address (tcp://, modbus-tcp://) opens through the network factory,
// any other through the Qt serial factory.
//
// Each factory is fetched from its source the first time a port of its kind
// is needed: the window's are linked in, the command line's come from
// modules loaded then (a command on a serial port loads no network module,
// and one on a network port no serial module). When one cannot be had,
// ports of its kind do not open and SerialUnavailable / NetworkUnavailable
// tell why.
//
// Ports are opened by their devices with Open, and held by the caller. The
// numbered serial library (the window's sio_* calls, port numbers standing
// for devices) is the same ports, held here under their numbers.
class PortLibrary : public NumberedPorts
{
public:
    // Each gives its factory, or nothing with the reason in `why`.
    using SerialSource = std::function<PortFactory *(QString &why)>;
    using NetworkSource = std::function<PortFactory *(QString &why)>;

    PortLibrary(SerialSource serial, NetworkSource network);
    PortLibrary(PortFactory &serial, NetworkSource network);

    // Opens `device` (a path, a COM name, a network address) now: a network
    // port's connection is waited for, within its bound, the event loop
    // running (user input waits). The port, or why there is none (the
    // device's own reason, or why ports of its kind cannot be had). The
    // caller holds the port.
    OpenedPort Open(const QString &device, const PortOptions &options = {});
    // The same without waiting: `done` is called once from the event loop.
    void Open(const QString &device, PortFactory::Done done);
    void Open(const QString &device, const PortOptions &options, PortFactory::Done done);

    // Listing: a port mapped to a well-formed network address counts as
    // present without connecting (and without fetching the network factory);
    // any other opens and closes again.
    int sio_probe(int port) override;

    // Why serial (network) ports cannot be opened: the factory could not be
    // had. Empty while it can, or before it was needed.
    QString SerialUnavailable() const { return serialMissing_; }
    QString NetworkUnavailable() const { return networkMissing_; }

private:
    PortFactory *serial(QString &why);
    PortFactory *network(QString &why);
    // The factory for `device`; nothing, with why, when it cannot be had.
    PortFactory *factoryFor(const QString &device, QString &why);

    SerialSource serialSource_;
    PortFactory *serial_ = nullptr;
    QString serialMissing_;
    NetworkSource networkSource_;
    PortFactory *network_ = nullptr;
    QString networkMissing_;
};

// The process's port library for the command line: the serial and the
// network factories come from the tq08r-serial and tq08r-network modules,
// each loaded the first time a port of its kind is needed.
PortLibrary &portLibrary();

// Load the modules: next to the program, then in the folder the programs
// install them to. Nothing, with the reason in `why`, when a module is not
// there or does not fit this program.
PortFactory *LoadSerialModule(QString &why);
PortFactory *LoadNetworkModule(QString &why);
// The function `entry` of the program's module `name`, looked for in the
// same places; nothing, with the reason in `why`.
void *LoadProgramModule(const char *name, const char *entry, QString &why);
