#include "serial/linked_port_library.h"

#include "serial/network_library.h"
#include "serial/qt_serial_library.h"

PortLibrary &linkedPortLibrary()
{
    static NetworkLibrary network(&QtSerialLibrary::DeviceForPort);
    static PortLibrary library(qtSerialLibrary(), [](QString &) -> NetworkPorts * {
        return &network;
    });
    return library;
}
