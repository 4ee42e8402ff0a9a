// The serial module (tq08r-serial): the factory of Qt serial ports on its
// own, for a program that loads it only when a port is a serial port.
#include <QtGlobal>

#include "serial/qt_serial_port.h"
#include "serial/serial_ports.h"

extern "C" Q_DECL_EXPORT PortFactory *tq08r_serial_ports(const char *abi)
{
    return ModuleFactory<QtSerialPortFactory>(abi);
}
