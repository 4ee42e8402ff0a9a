/*
 * Turns the text given to --port into a PortSpec, derives from it how the link frames and opens
 * the port, and words the failures. ParsePort comes first and stores the device; the later
 * functions reach it through DeviceOf, and whether it parses as a network address decides between
 * serial RTU and the two network kinds.
 */
#include "ports/ports.h"

#include "serial/line_tables.h"
#include "serial/port_devices.h"
#include "serial/port_library.h"
#include "serial/settings_store.h"

namespace tq08cli
{

bool PcCanOpen(int32_t rate)
{
    Global::InitLineTables();
    // Code 0 is a real code (50 bit/s), so only a negative answer means that the rate is missing.
    return Global::LookupBaudCode(rate) >= 0;
}

std::optional<PortSpec> ParsePort(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // This must come before the test for a slash: a malformed network address would otherwise pass
    // as a device path. A well-formed one does go on to that branch and gets number 0.
    if (IsNetworkDevice(t) && !ParseNetworkAddress(t))
        return std::nullopt;
    if (t.contains(QLatin1Char('/')))
        return PortSpec{PathPort, t, t};
    QString digits = t;
    if (digits.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        digits = digits.mid(3);
    bool ok = false;
    // "com5" arrives here as "5". "COM" alone leaves an empty text, which fails to convert, and
    // "COM101" is beyond the last port number.
    const int n = digits.toInt(&ok);
    if (!ok || n < FirstPortNumber || n > LastPortNumber)
        return std::nullopt;
    // The device is looked up here, once: the port opens on it.
    return PortSpec{n, PortDevice(n), QStringLiteral("COM%1").arg(n)};
}

std::optional<NetworkAddress> NetworkAddressOf(const PortSpec &port)
{
    return ParseNetworkAddress(DeviceOf(port));
}

QString DeviceOf(const PortSpec &port)
{
    // A PortSpec with only a number has its device looked up at each call.
    return port.device.isEmpty() ? PortDevice(port.number) : port.device;
}

Link::Kind LinkKindOf(const PortSpec &port)
{
    const auto network = NetworkAddressOf(port);
    if (!network)
        return Link::Kind::Rtu;
    return network->kind == NetworkAddress::Kind::ModbusTcp ? Link::Kind::ModbusTcp
                                                            : Link::Kind::RtuOverTcp;
}

PortOptions LinkPortOptions(const PortSpec &port)
{
    PortOptions options;
    // The link frames Modbus TCP itself: the connection carries its bytes
    // unchanged.
    options.stream = LinkKindOf(port) == Link::Kind::ModbusTcp;
    return options;
}

bool RanOutOfDescriptors(const QString &why)
{
    // The whole text is compared, so the opening's reason must be handed on without added words.
    return why == QLatin1String(OutOfDescriptors);
}

QString SerialOutOfDescriptorsText(const PortSpec &port)
{
    return QStringLiteral("port %1 (%2) does not open: %3")
        .arg(port.name, DeviceOf(port), OutOfDescriptorsText);
}

QString ConnectFailureText(const PortLibrary &ports, const QString &why,
                           const NetworkAddress &address)
{
    // Also when the network ports' module found no descriptor to load.
    if (RanOutOfDescriptors(why))
        return QStringLiteral("cannot connect to %1: %2").arg(address.HostAndPort(), OutOfDescriptorsText);
    // Checked before the connection text, because without the network module the address is not at
    // fault; `why` is left out here.
    if (!ports.NetworkUnavailable().isEmpty())
        return QStringLiteral("network ports are not available: %1")
            .arg(ports.NetworkUnavailable());
    return QStringLiteral("cannot connect to %1 (%2): check the device server's address and port")
        .arg(address.HostAndPort(), why.isEmpty() ? QStringLiteral("no connection") : why);
}

QString LineText(const LineSettings &line)
{
    return QStringLiteral("%1 bit/s %2 %3")
        .arg(line.baud)
        .arg(QLatin1String(line.parity == 0   ? "N"
                           : line.parity == 1 ? "O"
                                              : "E"))
        .arg(line.stopBits);
}

} // namespace tq08cli
