#pragma once

#include "serial/port.h"

// Opens serial ports on QSerialPort: a path (a symbolic link is followed)
// or a COM name. Each port owns its QSerialPort, and carries the bytes
// unchanged (the options ask nothing more of it).
class QtSerialPortFactory : public PortFactory
{
public:
    using PortFactory::Open;
    OpenedPort Open(const QString &device, const PortOptions &options) override;
};
