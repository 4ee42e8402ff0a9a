#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QString>

#include "serial/port_devices.h"
#include "serial/serial_ports.h"

class QSerialPort;

// The serial library on QSerialPort, used by the program: a port number
// opens the device it was bound to (sio_bind), else the one deviceForPort
// gives for it (PortDevice by default).
class QtSerialLibrary : public SerialPorts
{
public:
    QtSerialLibrary() : QtSerialLibrary(&PortDevice) {}
    explicit QtSerialLibrary(std::function<QString(int)> deviceForPort);
    ~QtSerialLibrary() override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int32_t sio_getbaud(int port) override;
    int sio_read(int port, uint8_t *buf, int len) override;
    int64_t sio_rxidle(int port) override;
    int sio_write(int port, const uint8_t *buf, int len) override;
    int sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs) override;
    // Notices come from QSerialPort's readyRead (and its failure), in the event loop.
    bool sio_rxnotify(int port, std::function<void()> notify) override;
    bool sio_bind(int port, const QString &device) override;

private:
    struct Port;
    Port *find(int port);
    std::map<int, std::unique_ptr<Port>> ports_;
    PortBindings devices_;

public:
    // Returns at once when bytes wait or arrive.
    bool WaitForInput(int port, int ms) override;
};
