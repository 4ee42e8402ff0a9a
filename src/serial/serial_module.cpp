// The serial module (tq08r-serial): the serial library on QSerialPort on its
// own, for a program that loads it only when a port is a serial port.
#include <QtGlobal>

#include "serial/qt_serial_library.h"

extern "C" Q_DECL_EXPORT SerialPorts *tq08r_serial_ports(const char *abi,
                                                         QString (*deviceForPort)(int))
{
    return ModuleLibrary<QtSerialLibrary>(abi, deviceForPort);
}
