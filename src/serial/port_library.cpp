#include "serial/port_library.h"

#include <QEventLoop>
#include <QTimer>

PortLibrary::PortLibrary(ISerialLibrary &serial, NetworkLibrary &network)
    : serial_(serial), network_(network)
{
}

ISerialLibrary &PortLibrary::at(int port)
{
    if (network_.Holds(port))
        return network_;
    return serial_;
}

int PortLibrary::sio_probe(int port)
{
    const QString device = QtSerialLibrary::DeviceForPort(port);
    if (IsNetworkDevice(device))
        return ParseNetworkAddress(device) ? 0 : -2;
    return serial_.sio_probe(port);
}

int PortLibrary::sio_open(int port)
{
    if (network_.Holds(port))
        return network_.sio_open(port); // already open: refused there
    if (IsNetworkDevice(QtSerialLibrary::DeviceForPort(port)))
        return network_.sio_open(port);
    return serial_.sio_open(port);
}

int PortLibrary::sio_close(int port)
{
    return at(port).sio_close(port);
}
int PortLibrary::sio_ioctl(int port, int baud, int mode)
{
    return at(port).sio_ioctl(port, baud, mode);
}
int PortLibrary::sio_flowctrl(int port, int mode)
{
    return at(port).sio_flowctrl(port, mode);
}
int PortLibrary::sio_DTR(int port, int mode)
{
    return at(port).sio_DTR(port, mode);
}
int PortLibrary::sio_RTS(int port, int mode)
{
    return at(port).sio_RTS(port, mode);
}
int32_t PortLibrary::sio_getbaud(int port)
{
    return at(port).sio_getbaud(port);
}
int PortLibrary::sio_read(int port, uint8_t *buf, int len)
{
    return at(port).sio_read(port, buf, len);
}
int64_t PortLibrary::sio_rxidle(int port)
{
    return at(port).sio_rxidle(port);
}
int PortLibrary::sio_write(int port, const uint8_t *buf, int len)
{
    return at(port).sio_write(port, buf, len);
}
int PortLibrary::sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs)
{
    return at(port).sio_SetWriteTimeouts(port, totalTimeoutMs);
}
int PortLibrary::sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs)
{
    return at(port).sio_GetWriteTimeouts(port, totalTimeoutMs);
}
bool PortLibrary::sio_rxnotify(int port, std::function<void()> notify)
{
    return at(port).sio_rxnotify(port, std::move(notify));
}

bool PortLibrary::WaitForInput(int port, int ms)
{
    if (network_.Holds(port))
        return network_.WaitForInput(port, ms);
    if (auto *qt = dynamic_cast<QtSerialLibrary *>(&serial_))
        return qt->WaitForInput(port, ms);
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return false;
}

PortLibrary &portLibrary()
{
    static NetworkLibrary network;
    static PortLibrary library(qtSerialLibrary(), network);
    return library;
}
