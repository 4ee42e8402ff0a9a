/*
 * Creates the process's serial library and port library on first call; the two factories are built
 * before the library, so they are destroyed after it.
 */
#include "serial/linked_port_library.h"

#include "serial/network_port.h"
#include "serial/port_devices.h"
#include "serial/qt_serial_library.h"
#include "serial/qt_serial_port.h"

ISerialLibrary &qtSerialLibrary()
{
    static QtSerialLibrary library(&PortDevice);
    return library;
}

PortLibrary &linkedPortLibrary()
{
    static QtSerialPortFactory serial;
    static NetworkPortFactory network;
    static PortLibrary library(serial, [](QString &) -> PortFactory * { return &network; });
    return library;
}
