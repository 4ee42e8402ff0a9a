#include "serial/port_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "serial/process_platform.h"
#include "serial/port_devices.h"

namespace
{
// Answers every call with "no such port": what a library that could not be
// had stands in for.
class NoPorts : public ISerialLibrary
{
public:
    int sio_probe(int) override { return -2; }
    int sio_open(int) override { return -2; }
    int sio_close(int) override { return -1; }
    int sio_ioctl(int, int, int) override { return -1; }
    int sio_flowctrl(int, int) override { return -1; }
    int sio_DTR(int, int) override { return -1; }
    int sio_RTS(int, int) override { return -1; }
    int32_t sio_getbaud(int) override { return -1; }
    int sio_read(int, uint8_t *, int) override { return -1; }
    int64_t sio_rxidle(int) override { return -1; }
    int sio_write(int, const uint8_t *, int) override { return -1; }
    int sio_SetWriteTimeouts(int, int32_t) override { return -1; }
    int sio_GetWriteTimeouts(int, int32_t &) override { return -1; }
};
NoPorts noPorts;
} // namespace

PortLibrary::PortLibrary(SerialSource serial, NetworkSource network)
    : serialSource_(std::move(serial)), networkSource_(std::move(network)), devices_(&PortDevice)
{
}

PortLibrary::PortLibrary(ISerialLibrary &serial, NetworkSource network)
    : serial_(&serial), networkSource_(std::move(network)), devices_(&PortDevice)
{
}

namespace
{
// Fetches a library from its source once: later calls give what the first
// one got, the library or (held in `missing`) why there is none.
template <typename Library, typename Source>
Library *FetchOnce(Library *&held, QString &missing, const Source &source, const char *what)
{
    if (!held && missing.isEmpty()) {
        QString why;
        held = source ? source(why) : nullptr;
        if (!held)
            missing = why.isEmpty() ? QStringLiteral("no %1 library").arg(QLatin1String(what)) : why;
    }
    return held;
}
} // namespace

ISerialLibrary *PortLibrary::serial()
{
    return FetchOnce(serial_, serialMissing_, serialSource_, "serial");
}

NetworkPorts *PortLibrary::network()
{
    return FetchOnce(network_, networkMissing_, networkSource_, "network");
}

ISerialLibrary &PortLibrary::at(int port)
{
    if (holds(port))
        return *network_;
    // A serial port that is open was opened through serial(), which fetched
    // the library; before that no serial port is open, and a call for one
    // (closing a network port again, say) does not fetch it.
    return serial_ ? *serial_ : noPorts;
}

ISerialLibrary *PortLibrary::libraryFor(int port)
{
    ISerialLibrary *lib = nullptr;
    if (IsNetworkDevice(DeviceOf(port)))
        lib = network();
    else
        lib = serial();
    // A port with a device of its own opens that device, or not at all.
    if (lib && devices_.Bound(port) && !lib->sio_bind(port, DeviceOf(port)))
        return nullptr;
    return lib;
}

int PortLibrary::sio_probe(int port)
{
    const QString device = DeviceOf(port);
    if (IsNetworkDevice(device))
        return ParseNetworkAddress(device) ? 0 : -2;
    ISerialLibrary *s = libraryFor(port);
    return s ? s->sio_probe(port) : -2;
}

int PortLibrary::sio_open(int port)
{
    if (holds(port))
        return network_->sio_open(port); // already open: refused there
    ISerialLibrary *lib = libraryFor(port);
    return lib ? lib->sio_open(port) : -2;
}

void PortLibrary::sio_prepare(int port, std::function<void(bool)> done)
{
    NetworkPorts *net = nullptr;
    if (IsNetworkDevice(DeviceOf(port)) && libraryFor(port))
        net = network_;
    if (net) {
        net->Connect(port, std::move(done));
        return;
    }
    // Nothing to wait for (a serial port opens at once), or nothing to
    // connect with (the open says why).
    QTimer::singleShot(0, [done = std::move(done)] { done(true); });
}

bool PortLibrary::sio_bind(int port, const QString &device)
{
    devices_.Bind(port, device);
    // A port given up: the libraries forget its device too. A new device is
    // told to the library of its kind when the port is next used.
    if (device.isEmpty()) {
        if (serial_)
            serial_->sio_bind(port, device);
        if (network_)
            network_->sio_bind(port, device);
    }
    return true;
}

int PortLibrary::Attach(const QString &device)
{
    if (device.isEmpty())
        return 0;
    const int port = nextAttached_++;
    sio_bind(port, device);
    return port;
}

void PortLibrary::Release(int port)
{
    if (!devices_.Bound(port))
        return;
    at(port).sio_close(port);
    sio_bind(port, QString());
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
    if (auto *ports = dynamic_cast<SerialPorts *>(serial_))
        return ports->WaitForInput(port, ms);
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return false;
}

namespace
{
// The function `entry` of the module NAME of this program, or nothing with
// the reason in `why`.
void *LoadModuleEntry(const char *name, const char *entry, QString &why)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList places{dir};
#ifdef TQ08R_MODULE_DIR
    // Installed: the modules' folder as seen from the programs' folder.
    places << QDir::cleanPath(dir + QLatin1Char('/') + QStringLiteral(TQ08R_MODULE_DIR));
#endif
    const QString file = tq08platform::ModuleFileName(name);
    QStringList tried;
    for (const QString &place : places) {
        const QString path = place + QLatin1Char('/') + file;
        QString error;
        if (void *f = tq08platform::LoadModuleFunction(path, entry, error))
            return f;
        tried << error;
    }
    why = QStringLiteral("the module %1 did not load: %2")
              .arg(QLatin1String(name), tried.join(QStringLiteral("; ")));
    return nullptr;
}

template <typename Ports, typename Entry>
Ports *FromModule(const char *name, const char *entryName, QString &why)
{
    const auto entry = reinterpret_cast<Entry>(LoadModuleEntry(name, entryName, why));
    if (!entry)
        return nullptr;
    if (Ports *ports = entry(TQ08R_PORTS_MODULE_ABI, &PortDevice))
        return ports;
    why = QStringLiteral("the module %1 is not the one of this build").arg(QLatin1String(name));
    return nullptr;
}
} // namespace

void *LoadProgramModule(const char *name, const char *entry, QString &why)
{
    return LoadModuleEntry(name, entry, why);
}

SerialPorts *LoadSerialModule(QString &why)
{
    return FromModule<SerialPorts, SerialPortsEntry>("tq08r-serial", TQ08R_SERIAL_PORTS_ENTRY, why);
}

NetworkPorts *LoadNetworkModule(QString &why)
{
    return FromModule<NetworkPorts, NetworkPortsEntry>("tq08r-network", TQ08R_NETWORK_PORTS_ENTRY,
                                                       why);
}

PortLibrary &portLibrary()
{
    static PortLibrary library(LoadSerialModule, LoadNetworkModule);
    return library;
}
