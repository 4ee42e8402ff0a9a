/*
 * Splits a listen URL into scheme, host and port and settles the numeric address to bind, without
 * a name lookup. The parts are gathered in a local copy that reaches the caller only when all of
 * them pass, so a failed parse leaves `url` as it was. The host as written is kept beside the
 * address, and withPort builds its text from it.
 */
#include "sim/listen_url.h"

#include <arpa/inet.h>
#include <charconv>
#include <strings.h>

namespace sim
{

std::string ListenUrl::withPort(int realPort) const
{
    return schemeName + "://" + host + ":" + std::to_string(realPort);
}

bool ParseListenUrl(const std::string &text, ListenUrl &url, std::string &error)
{
    ListenUrl u;
    const size_t sep = text.find("://");
    if (sep == std::string::npos) {
        error = "--listen \"" + text + "\": expected tcp://HOST:PORT or modbus-tcp://HOST:PORT";
        return false;
    }
    u.schemeName = text.substr(0, sep);
    if (u.schemeName == "tcp")
        u.scheme = ListenScheme::RtuOverTcp;
    else if (u.schemeName == "modbus-tcp")
        u.scheme = ListenScheme::ModbusTcp;
    else {
        error = "--listen \"" + text + "\": the scheme must be tcp (RTU over TCP) or modbus-tcp";
        return false;
    }
    const std::string rest = text.substr(sep + 3);
    const size_t colon = rest.rfind(':');
    const size_t bracket = rest.rfind(']');
    // The last colon must come after the bracket: in "[::1]" it lies inside the address, so the
    // port is missing, while "[::1]:502" splits into "[::1]" and "502".
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        error = "--listen \"" + text + "\": the port is missing (write :0 for any free port)";
        return false;
    }
    u.host = rest.substr(0, colon);
    const std::string portText = rest.substr(colon + 1);
    const char *end = portText.data() + portText.size();
    const auto [ptr, ec] = std::from_chars(portText.data(), end, u.port);
    if (portText.empty() || ec != std::errc() || ptr != end || u.port < 0 || u.port > 65535) {
        error = "--listen \"" + text + "\": the port must be a whole number from 0 to 65535";
        return false;
    }

    in_addr v4{};
    in6_addr v6{};
    if (u.host.empty()) {
        // The host is filled in as well, so that withPort yields a complete URL.
        u.host = u.address = "127.0.0.1";
    } else if (strcasecmp(u.host.c_str(), "localhost") == 0) {
        u.address = "127.0.0.1";
    } else if (u.host.size() > 2 && u.host.front() == '[' && u.host.back() == ']' &&
               inet_pton(AF_INET6, u.host.substr(1, u.host.size() - 2).c_str(), &v6) == 1) {
        // The address loses its brackets, which inet_pton does not accept, while the host keeps
        // them for the URL.
        u.address = u.host.substr(1, u.host.size() - 2);
        u.ipv6 = true;
    } else if (inet_pton(AF_INET, u.host.c_str(), &v4) == 1) {
        u.address = u.host;
    } else {
        error = "--listen \"" + text +
                "\": HOST must be a numeric IPv4 address, an IPv6 address in brackets "
                "([::1]) or localhost; the simulator looks no names up";
        return false;
    }
    url = u;
    return true;
}

} // namespace sim
