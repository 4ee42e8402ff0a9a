#include "serial/port_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "serial/process_platform.h"
#include "serial/qt_serial_library.h"

PortLibrary::PortLibrary(ISerialLibrary &serial, NetworkSource network)
    : serial_(serial), source_(std::move(network))
{
}

NetworkPorts *PortLibrary::network()
{
    if (!network_ && networkMissing_.isEmpty()) {
        QString why;
        network_ = source_ ? source_(why) : nullptr;
        if (!network_)
            networkMissing_ = why.isEmpty() ? QStringLiteral("no network library") : why;
    }
    return network_;
}

ISerialLibrary &PortLibrary::at(int port)
{
    if (holds(port))
        return *network_;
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
    if (holds(port))
        return network_->sio_open(port); // already open: refused there
    if (IsNetworkDevice(QtSerialLibrary::DeviceForPort(port))) {
        NetworkPorts *net = network();
        return net ? net->sio_open(port) : -2;
    }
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

QString PortLibrary::OpenError(int port) const
{
    if (network_)
        return network_->OpenError(port);
    return networkMissing_;
}

bool PortLibrary::WaitForInput(int port, int ms)
{
    if (holds(port))
        return network_->WaitForInput(port, ms);
    if (auto *qt = dynamic_cast<QtSerialLibrary *>(&serial_))
        return qt->WaitForInput(port, ms);
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return false;
}

NetworkPorts *LoadNetworkModule(QString &why)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList places{dir};
#ifdef TQ08R_MODULE_DIR
    // Installed: the module's folder as seen from the programs' folder.
    places << QDir::cleanPath(dir + QLatin1Char('/') + QStringLiteral(TQ08R_MODULE_DIR));
#endif
    const QString file = tq08platform::ModuleFileName("tq08r-network");
    QStringList tried;
    for (const QString &place : places) {
        const QString path = place + QLatin1Char('/') + file;
        QString error;
        const auto entry = reinterpret_cast<NetworkPortsEntry>(
            tq08platform::LoadModuleFunction(path, TQ08R_NETWORK_PORTS_ENTRY, error));
        if (!entry) {
            tried << error;
            continue;
        }
        if (NetworkPorts *ports = entry(TQ08R_NETWORK_PORTS_ABI, &QtSerialLibrary::DeviceForPort))
            return ports;
        tried << QStringLiteral("%1 is not the network module of this build")
                     .arg(QDir::toNativeSeparators(path));
    }
    why = QStringLiteral("the network module tq08r-network did not load: %1")
              .arg(tried.join(QStringLiteral("; ")));
    return nullptr;
}

PortLibrary &portLibrary()
{
    static PortLibrary library(qtSerialLibrary(), LoadNetworkModule);
    return library;
}
