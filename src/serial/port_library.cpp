#include "serial/port_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "serial/port_devices.h"
#include "serial/process_platform.h"

PortLibrary::PortLibrary(SerialSource serial, NetworkSource network)
    : NumberedPorts(&PortDevice,
                    [this](const QString &device, QString &why) { return factoryFor(device, why); }),
      serialSource_(std::move(serial)), networkSource_(std::move(network))
{
}

PortLibrary::PortLibrary(PortFactory &serial, NetworkSource network)
    : NumberedPorts(&PortDevice,
                    [this](const QString &device, QString &why) { return factoryFor(device, why); }),
      serial_(&serial), networkSource_(std::move(network))
{
}

namespace
{
// Fetches a factory from its source once: later calls give what the first
// one got, the factory or (held in `missing`) why there is none.
PortFactory *FetchOnce(PortFactory *&held, QString &missing,
                       const std::function<PortFactory *(QString &)> &source, const char *what,
                       QString &why)
{
    if (!held && missing.isEmpty()) {
        QString reason;
        held = source ? source(reason) : nullptr;
        if (!held)
            missing = reason.isEmpty() ? QStringLiteral("no %1 library").arg(QLatin1String(what))
                                       : reason;
    }
    if (!held)
        why = missing;
    return held;
}
} // namespace

PortFactory *PortLibrary::serial(QString &why)
{
    return FetchOnce(serial_, serialMissing_, serialSource_, "serial", why);
}

PortFactory *PortLibrary::network(QString &why)
{
    return FetchOnce(network_, networkMissing_, networkSource_, "network", why);
}

PortFactory *PortLibrary::factoryFor(const QString &device, QString &why)
{
    return IsNetworkDevice(device) ? network(why) : serial(why);
}

int PortLibrary::sio_probe(int port)
{
    // A port mapped to a network address counts as present when the address
    // is well formed, without connecting (and without fetching the factory).
    const QString device = DeviceOf(port);
    if (IsNetworkDevice(device))
        return ParseNetworkAddress(device) ? 0 : PortResult::OpenFail;
    return NumberedPorts::sio_probe(port);
}

OpenedPort PortLibrary::Open(const QString &device, const PortOptions &options)
{
    QString why;
    PortFactory *factory = device.isEmpty() ? nullptr : factoryFor(device, why);
    if (!factory)
        return {nullptr, device.isEmpty() ? QStringLiteral("no device") : why};
    return factory->Open(device, options);
}

void PortLibrary::Open(const QString &device, PortFactory::Done done)
{
    Open(device, PortOptions{}, std::move(done));
}

void PortLibrary::Open(const QString &device, const PortOptions &options, PortFactory::Done done)
{
    QString why;
    PortFactory *factory = device.isEmpty() ? nullptr : factoryFor(device, why);
    if (factory) {
        factory->Open(device, options, std::move(done));
        return;
    }
    if (device.isEmpty())
        why = QStringLiteral("no device");
    QTimer::singleShot(0, [why, done = std::move(done)] { done(OpenedPort{nullptr, why}); });
}

namespace
{
// The function `entry` of the module NAME of this program, or nothing with
// the reason in `why`, and `outOfDescriptors` set when its file found no
// descriptor left for it.
void *LoadModuleEntry(const char *name, const char *entry, QString &why,
                      bool *outOfDescriptors = nullptr)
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
        bool starved = false;
        if (void *f = tq08platform::LoadModuleFunction(path, entry, error, &starved))
            return f;
        if (starved && outOfDescriptors)
            *outOfDescriptors = true;
        tried << error;
    }
    why = QStringLiteral("the module %1 did not load: %2")
              .arg(QLatin1String(name), tried.join(QStringLiteral("; ")));
    return nullptr;
}

template <typename Ports, typename Entry>
Ports *FromModule(const char *name, const char *entryName, QString &why)
{
    bool starved = false;
    const auto entry = reinterpret_cast<Entry>(LoadModuleEntry(name, entryName, why, &starved));
    // No descriptor left to load it: its ports cannot be had for the same
    // reason as a port that finds none, and are told of alike.
    if (!entry && starved)
        why = QString::fromLatin1(OutOfDescriptors);
    if (!entry)
        return nullptr;
    if (Ports *ports = entry(TQ08R_PORTS_MODULE_ABI))
        return ports;
    why = QStringLiteral("the module %1 is not the one of this build").arg(QLatin1String(name));
    return nullptr;
}
} // namespace

void *LoadProgramModule(const char *name, const char *entry, QString &why)
{
    return LoadModuleEntry(name, entry, why);
}

PortFactory *LoadSerialModule(QString &why)
{
    return FromModule<PortFactory, PortsEntry>("tq08r-serial", TQ08R_SERIAL_PORTS_ENTRY, why);
}

PortFactory *LoadNetworkModule(QString &why)
{
    return FromModule<PortFactory, PortsEntry>("tq08r-network", TQ08R_NETWORK_PORTS_ENTRY,
                                                       why);
}

PortLibrary &portLibrary()
{
    static PortLibrary library(LoadSerialModule, LoadNetworkModule);
    return library;
}
