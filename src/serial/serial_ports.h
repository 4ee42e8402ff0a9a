#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "serial/port.h"
#include "serial/serial_library.h"

// A serial library that can also wait on an open port for input.
class SerialPorts : public ISerialLibrary
{
public:
    // Waits up to `ms` milliseconds for input on an open port; true when
    // there is input to read.
    virtual bool WaitForInput(int port, int ms) = 0;
};

// The port numbers of the window (1 to 100) that `library` lists as there
// (sio_probe answers 0), in order: what the window's port list and the
// command line's `ports` show.
inline constexpr int FirstListedPort = 1;
inline constexpr int LastListedPort = 100;
inline std::vector<int32_t> ListedPorts(ISerialLibrary &library)
{
    std::vector<int32_t> listed;
    for (int32_t number = FirstListedPort; number <= LastListedPort; ++number) {
        if (library.sio_probe(number) == 0)
            listed.push_back(number);
    }
    return listed;
}

// The devices a library's ports stand for: the one a port was bound to
// (sio_bind), else the one its number stands for.
class PortBindings
{
public:
    explicit PortBindings(std::function<QString(int)> deviceForNumber)
        : deviceForNumber_(std::move(deviceForNumber))
    {
    }
    void Bind(int port, const QString &device)
    {
        if (device.isEmpty())
            bound_.erase(port);
        else
            bound_[port] = device;
    }
    bool Bound(int port) const { return bound_.count(port) != 0; }
    QString DeviceOf(int port) const
    {
        if (const auto it = bound_.find(port); it != bound_.end())
            return it->second;
        return deviceForNumber_ ? deviceForNumber_(port) : QString();
    }

private:
    std::function<QString(int)> deviceForNumber_;
    std::map<int, QString> bound_;
};

// The command line loads its port factories from modules of its own, each
// with one exported function of this type (by name: tq08r_serial_ports in
// tq08r-serial, tq08r_network_ports in tq08r-network). It answers nothing
// when `abi` is not its own (a module of another build).
#define TQ08R_PORTS_MODULE_ABI "tq08r ports module 5, Qt " QT_VERSION_STR
#define TQ08R_SERIAL_PORTS_ENTRY "tq08r_serial_ports"
using PortsEntry = PortFactory *(*)(const char *abi);
using SerialPortsEntry = PortsEntry;

// What a module's entry gives: the one factory of its kind in the process;
// nothing for a caller of another build.
template <typename Factory> PortFactory *ModuleFactory(const char *abi)
{
    if (!abi || std::strcmp(abi, TQ08R_PORTS_MODULE_ABI) != 0)
        return nullptr;
    static Factory factory;
    return &factory;
}
