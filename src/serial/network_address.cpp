#include "serial/network_address.h"

#include <algorithm>

#include <QStringList>
#include <QUrl>

QString NetworkAddress::HostAndPort() const
{
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                      : host;
    return h + QLatin1Char(':') + QString::number(port);
}

bool IsNetworkDevice(const QString &device)
{
    const qsizetype at = device.indexOf(QLatin1String("://"));
    return at > 0 && !device.left(at).contains(QLatin1Char('/'));
}

// A host whose last label is a number is an IPv4 address, or nothing: no
// name in the DNS ends in digits alone. It must then be four numbers, each 0
// to 255 ("256.1.1.1" is no address, and no name to look up), none written
// with a leading zero: "010" is 8 to the resolver (octal), 10 to a reader.
bool NumericHostIsAddress(const QString &host)
{
    const QStringList labels = host.split(QLatin1Char('.'));
    auto numeric = [](const QString &label) {
        return !label.isEmpty() &&
               std::all_of(label.begin(), label.end(), [](QChar c) { return c.isDigit(); });
    };
    if (labels.isEmpty() || !numeric(labels.last()))
        return true; // a name
    if (labels.size() != 4)
        return false;
    for (const QString &label : labels) {
        if (!numeric(label) || label.size() > 3 || label.toInt() > 255 ||
            (label.size() > 1 && label.startsWith(QLatin1Char('0'))))
            return false;
    }
    return true;
}

std::optional<NetworkAddress> ParseNetworkAddress(const QString &device)
{
    const QString text = device.trimmed();
    if (!IsNetworkDevice(text))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    NetworkAddress a;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("tcp"))
        a.kind = NetworkAddress::Kind::RtuOverTcp;
    else if (scheme == QLatin1String("modbus-tcp"))
        a.kind = NetworkAddress::Kind::ModbusTcp;
    else
        return std::nullopt;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return std::nullopt;
    a.host = url.host();
    const int port = url.port(-1);
    if (a.host.isEmpty() || port < 1 || port > 65535)
        return std::nullopt;
    // An IPv6 address is written in brackets; QUrl takes "tcp://::1:5" apart
    // otherwise, so a host with a colon must have come in brackets.
    if (a.host.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('[')))
        return std::nullopt;
    if (!a.host.contains(QLatin1Char(':'))) {
        // As written: the URL parser would make "192.0.2" an address.
        const QString authority = text.mid(text.indexOf(QLatin1String("://")) + 3);
        if (!NumericHostIsAddress(authority.left(authority.lastIndexOf(QLatin1Char(':')))))
            return std::nullopt;
    }
    a.port = static_cast<quint16>(port);
    return a;
}
