/*
 * Builds the shared serial objects on first use; the port library reaches the network one through
 * a callback that hands out its address.
 */
#include "serial/linked_port_library.h"

#include "serial/network_library.h"
#include "serial/port_devices.h"
#include "serial/qt_serial_library.h"

ISerialLibrary &qtSerialLibrary()
{
    static QtSerialLibrary library(&PortDevice);
    return library;
}

PortLibrary &linkedPortLibrary()
{
    static NetworkLibrary network(&PortDevice);
    static PortLibrary library(qtSerialLibrary(), [](QString &) -> NetworkPorts * {
        return &network;
    });
    return library;
}
