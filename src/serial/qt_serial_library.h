#pragma once

#include <functional>

#include <QString>

#include "serial/numbered_ports.h"
#include "serial/port_devices.h"
#include "serial/qt_serial_port.h"

// The numbered serial library on QSerialPort: a port number opens the device
// it was bound to (sio_bind), else the one deviceForPort gives for it
// (PortDevice by default), as a Qt serial Port.
class QtSerialLibrary : public NumberedPorts
{
public:
    QtSerialLibrary() : QtSerialLibrary(&PortDevice) {}
    explicit QtSerialLibrary(std::function<QString(int)> deviceForPort)
        : NumberedPorts(std::move(deviceForPort), [this](const QString &, QString &) -> PortFactory * {
              return &factory_;
          })
    {
    }
    ~QtSerialLibrary() override = default;

private:
    QtSerialPortFactory factory_;
};
