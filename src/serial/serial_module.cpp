// The serial module (tq08r-serial): the serial library on QSerialPort on its
// own, for a program that loads it only when a port is a serial port.
#include <QtGlobal>

#include "serial/qt_serial_library.h"

extern "C" Q_DECL_EXPORT SerialPorts *tq08r_serial_ports(const char *abi,
                                                         QString (*deviceForPort)(int))
{
    if (!abi || qstrcmp(abi, TQ08R_PORTS_MODULE_ABI) != 0 || !deviceForPort)
        return nullptr;
    // One per process, for the rest of its life, as the linked-in library.
    static QtSerialLibrary library(deviceForPort);
    return &library;
}
