#pragma once

#include <cstring>

#include <QString>
#include <QtGlobal>

#include "serial/serial_library.h"

// A serial library that can also wait on an open port for input.
class SerialPorts : public ISerialLibrary
{
public:
    // Waits up to `ms` milliseconds for input on an open port; true when
    // there is input to read.
    virtual bool WaitForInput(int port, int ms) = 0;
};

// The command line loads its port libraries from modules of its own, each
// with one exported function of this type (by name: tq08r_serial_ports in
// tq08r-serial, tq08r_network_ports in tq08r-network). It answers nothing
// when `abi` is not its own (a module of another build); deviceForPort gives
// the device a port number stands for, from the caller's own settings.
#define TQ08R_PORTS_MODULE_ABI "tq08r ports module 2, Qt " QT_VERSION_STR
#define TQ08R_SERIAL_PORTS_ENTRY "tq08r_serial_ports"
using SerialPortsEntry = SerialPorts *(*)(const char *abi, QString (*deviceForPort)(int));

// What a module's entry gives: the one library of its kind in the process,
// made with the caller's device lookup; nothing for a caller of another build.
template <typename Library> Library *ModuleLibrary(const char *abi, QString (*deviceForPort)(int))
{
    if (!abi || std::strcmp(abi, TQ08R_PORTS_MODULE_ABI) != 0 || !deviceForPort)
        return nullptr;
    static Library library(deviceForPort);
    return &library;
}
