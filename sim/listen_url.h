#pragma once

#include <string>

namespace sim
{

// Where the simulator listens on the network instead of a serial line.
enum class ListenScheme {
    RtuOverTcp, // tcp://: the RTU frames, CRC included, as bytes on a TCP connection
    ModbusTcp,  // modbus-tcp://: Modbus TCP (MBAP header, no CRC)
};

struct ListenUrl {
    ListenScheme scheme = ListenScheme::RtuOverTcp;
    std::string schemeName; // "tcp" or "modbus-tcp"
    std::string host;       // as written ("127.0.0.1", "[::1]", "localhost")
    std::string address;    // the numeric address bound ("127.0.0.1", "::1")
    bool ipv6 = false;
    int port = 0; // 0: any free port

    // scheme://host:port, with the given port in place of the one written.
    std::string withPort(int realPort) const;
};

// SCHEME://HOST:PORT with SCHEME tcp or modbus-tcp. HOST is a numeric IPv4
// address, an IPv6 address in brackets, or localhost (taken as 127.0.0.1 at
// once: no name is ever looked up); left out (SCHEME://:PORT) it is the
// loopback address 127.0.0.1. PORT 0 to 65535, 0 meaning any free port.
bool ParseListenUrl(const std::string &text, ListenUrl &url, std::string &error);

} // namespace sim
