#include "serial/network_address.h"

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
    a.port = static_cast<quint16>(port);
    return a;
}
