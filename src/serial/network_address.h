#pragma once

#include <optional>

#include <QString>

// A port whose device is a network address, "tcp://HOST:PORT" or
// "modbus-tcp://HOST:PORT" (HOST an IPv4 address, an IPv6 address in
// brackets, or a host name).
struct NetworkAddress {
    enum class Kind {
        RtuOverTcp, // tcp://: the RTU bytes pass unchanged through the connection
        ModbusTcp,  // modbus-tcp://: a gateway taking and giving MBAP frames
    };
    Kind kind = Kind::RtuOverTcp;
    QString host;      // without brackets
    quint16 port = 0;  // 1..65535

    // "192.168.1.50:4001", "[::1]:502".
    QString HostAndPort() const;
};

// True when a device names a network address (it has a scheme, "NAME://").
bool IsNetworkDevice(const QString &device);
// The address a device names; nothing when it is no network address or not a
// well-formed one (unknown scheme, no host, no port, port outside 1..65535,
// a path, a query or user information).
std::optional<NetworkAddress> ParseNetworkAddress(const QString &device);

// Whether `host` as written can be reached as meant: a name, or an IPv4
// address of four numbers 0 to 255 without a leading zero ("127.0.0.010"
// would reach 127.0.0.8).
bool NumericHostIsAddress(const QString &host);
