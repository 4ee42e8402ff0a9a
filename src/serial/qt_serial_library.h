#pragma once

#include <map>
#include <memory>

#include <QString>

#include "serial/serial_library.h"

class QSerialPort;

// The serial library on QSerialPort, used by the program.
//
// Port number n is COMn on Windows. On Linux a port number maps to a device:
// COM1-COM32 to /dev/ttyS0-31, COM33-COM64 to /dev/ttyUSB0-31, COM65-COM96 to
// /dev/ttyACM0-31, COM97-COM100 to /dev/ttyAMA0-3, unless the settings store
// names another device in section "Ports", key COM<n>.
class QtSerialLibrary : public ISerialLibrary
{
public:
    QtSerialLibrary();
    ~QtSerialLibrary() override;

    // The device behind a port number (settings override first).
    static QString DeviceForPort(int port);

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

private:
    struct Port;
    Port *find(int port);
    std::map<int, std::unique_ptr<Port>> ports_;

public:
    // Waits up to `ms` milliseconds for input on an open port (returns at
    // once when bytes wait or arrive); true when there is input to read.
    bool WaitForInput(int port, int ms);
};

// The process's one Qt serial library.
ISerialLibrary &qtSerialLibrary();
