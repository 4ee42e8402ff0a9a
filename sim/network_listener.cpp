#include "sim/network_listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim
{

namespace
{

// "127.0.0.1:40123" or "[::1]:40123" of a socket's other end.
std::string PeerName(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return "?";
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

uint16_t Word(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

} // namespace

NetworkListener::NetworkListener(Note note) : note_(std::move(note)) {}

NetworkListener::~NetworkListener()
{
    if (client_ >= 0)
        ::close(client_);
    if (listener_ >= 0)
        ::close(listener_);
    if (scratch_)
        modbus_mapping_free(scratch_);
    if (ctx_)
        modbus_free(ctx_); // the sockets it was lent are closed here, not by it
    for (int &s : capture_) {
        if (s >= 0)
            ::close(s);
        s = -1;
    }
}

bool NetworkListener::open(const ListenUrl &url, std::string &error)
{
    url_ = url;
    // The listening socket is opened here rather than by modbus_tcp_pi_listen:
    // that asks getaddrinfo with AI_ADDRCONFIG, which leaves out ::1 on a host
    // whose only IPv6 address is the loopback. Numeric lookups only, so that
    // no name ever goes to a name server.
    addrinfo hints{};
    hints.ai_family = url.ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = getaddrinfo(url.address.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "listen on " + url.withPort(url.port) + ": " + gai_strerror(rc);
        return false;
    }
    listener_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    bool ok = listener_ >= 0 &&
              setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              (!url.ipv6 || setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
              ::bind(listener_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listener_, 4) == 0;
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (ok)
        ok = getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &len) == 0;
    if (!ok) {
        error = "listen on " + url.withPort(url.port) + ": " + std::strerror(errno);
        return false;
    }
    port_ = ntohs(bound.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                      : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);

    if (modbusTcp()) {
        // A server context that never listens or connects itself: it is lent
        // the client's socket to read requests and the capture socket to
        // frame answers, which the simulator then sends as a fault allows.
        ctx_ = modbus_new_tcp_pi(url.address.c_str(), port.c_str());
        scratch_ = modbus_mapping_new(0, 0, 0x10000, 0x10000);
        if (!ctx_ || !scratch_ ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, capture_) != 0) {
            error = std::string("libmodbus: ") + modbus_strerror(errno);
            return false;
        }
        modbus_set_indication_timeout(ctx_, 0, 0); // read only when poll says so
        modbus_set_byte_timeout(ctx_, 0, 500000);  // then a whole request within 0.5 s a byte
    }
    return true;
}

std::string NetworkListener::url() const
{
    return url_.withPort(port_);
}

void NetworkListener::addPollFds(std::vector<pollfd> &fds) const
{
    fds.push_back({listener_, POLLIN, 0});
    if (client_ >= 0)
        fds.push_back({client_, POLLIN, 0});
}

void NetworkListener::serve(const std::vector<pollfd> &fds, std::vector<uint8_t> &bytes,
                            std::vector<std::vector<uint8_t>> &requests)
{
    // The client first: one that has just closed makes room for the next.
    for (const pollfd &p : fds) {
        if (p.revents && p.fd == client_ && p.fd != listener_)
            readClient(bytes, requests);
    }
    for (const pollfd &p : fds) {
        if (p.revents && p.fd == listener_)
            accept(bytes, requests);
    }
}

void NetworkListener::readClient(std::vector<uint8_t> &bytes,
                                 std::vector<std::vector<uint8_t>> &requests)
{
    if (stalled_)
        discard();
    else if (modbusTcp())
        readModbusTcp(requests);
    else
        readRtu(bytes);
}

void NetworkListener::accept(std::vector<uint8_t> &bytes,
                             std::vector<std::vector<uint8_t>> &requests)
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return; // gone before it was taken; poll reports the next one
    // A client that has closed its end but whose last bytes are still to be
    // read leaves now, not after the newcomer has been turned away.
    for (pollfd p{client_, POLLRDHUP, 0}; client_ >= 0 && ::poll(&p, 1, 0) > 0 &&
                                          (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
         p = {client_, POLLRDHUP, 0})
        readClient(bytes, requests);
    if (client_ >= 0) {
        note_("turned away " + PeerName(fd) + ": one client at a time, " + PeerName(client_) +
              " is served");
        ::close(fd);
        return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a split answer leaves in parts
    client_ = fd;
    ++connection_;
    stalled_ = false;
    note_("client " + PeerName(fd) + " connected");
}

void NetworkListener::closeClient(const std::string &why)
{
    if (client_ < 0)
        return;
    note_(why);
    ::close(client_);
    client_ = -1;
    stalled_ = false;
}

void NetworkListener::stall()
{
    stalled_ = client_ >= 0;
}

void NetworkListener::readRtu(std::vector<uint8_t> &bytes)
{
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeClient(n == 0 ? "client left" : std::string("client lost: ") + std::strerror(errno));
        return;
    }
}

void NetworkListener::discard()
{
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n > 0) {
            note_("stalled: " + std::to_string(n) + " bytes not answered");
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeClient(n == 0 ? "client left" : std::string("client lost: ") + std::strerror(errno));
        return;
    }
}

void NetworkListener::readModbusTcp(std::vector<std::vector<uint8_t>> &requests)
{
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(ctx_, client_);
    int n = modbus_receive(ctx_, req);
    if (n < 0) {
        const int e = errno;
        if (e == ECONNRESET)
            closeClient("client left");
        else if (e == ETIMEDOUT)
            closeClient("an unfinished request (no byte for 0.5 s): connection closed");
        else
            closeClient(std::string("not a Modbus TCP request (") + modbus_strerror(e) +
                        "): connection closed");
        return;
    }
    if (n == 0)
        return;
    std::vector<uint8_t> adu(req, req + n);
    // libmodbus reads as far as the function code tells, and no further for
    // a function it does not know: the rest of the request, as far as the
    // header's length says, is read here and answered by the module
    // (exception 01), as a gateway passes every request on.
    const size_t whole = n >= 8 ? 6 + size_t(Word(adu, 4)) : 0;
    if (Word(adu, 2) == 0 && whole > adu.size() && whole <= MODBUS_TCP_MAX_ADU_LENGTH) {
        while (adu.size() < whole) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) {
                closeClient("an unfinished request (no byte for 0.5 s): connection closed");
                return;
            }
            uint8_t buf[MODBUS_TCP_MAX_ADU_LENGTH];
            const ssize_t got = ::recv(client_, buf, whole - adu.size(), 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                closeClient("client left");
                return;
            }
            if (got > 0)
                adu.insert(adu.end(), buf, buf + got);
        }
        n = int(adu.size());
    }
    // libmodbus reads as far as the function code tells; a stream whose
    // header does not agree is not Modbus TCP, and not in step any more.
    if (n < 8 || Word(adu, 2) != 0 || Word(adu, 4) != n - 6) {
        closeClient("not a Modbus TCP request (protocol " + std::to_string(Word(adu, 2)) +
                    ", length " + std::to_string(Word(adu, 4)) + " for " +
                    std::to_string(n - 6) + " bytes): connection closed");
        return;
    }
    requests.push_back(adu);
}

bool NetworkListener::frameReply(const std::vector<uint8_t> &request,
                                 const std::vector<uint8_t> &pdu, std::vector<uint8_t> &out)
{
    out.clear();
    if (!ctx_ || pdu.empty() || request.size() < 8)
        return false;
    int code = -1;
    modbus_set_socket(ctx_, capture_[0]);
    int sent = -1;
    if (pdu[0] & 0x80) {
        code = pdu.size() > 1 ? pdu[1] : 0;
        // libmodbus frames the codes it knows; another one takes the place
        // of code 1 and is put in after.
        sent = modbus_reply_exception(ctx_, request.data(),
                                      code < MODBUS_EXCEPTION_MAX ? unsigned(code) : 1u);
    } else {
        // libmodbus answers from a register map: the module's answer is put
        // there first (a write lands there as well, harmlessly).
        if ((pdu[0] == MODBUS_FC_READ_HOLDING_REGISTERS ||
             pdu[0] == MODBUS_FC_READ_INPUT_REGISTERS) &&
            pdu.size() >= 2 && request.size() >= 12) {
            uint16_t *table = pdu[0] == MODBUS_FC_READ_HOLDING_REGISTERS
                                  ? scratch_->tab_registers
                                  : scratch_->tab_input_registers;
            const uint32_t first = Word(request, 8);
            for (uint32_t i = 0; 2 + 2 * i + 1 < pdu.size() && first + i < 0x10000; ++i)
                table[first + i] = Word(pdu, 2 + 2 * i);
        }
        sent = modbus_reply(ctx_, request.data(), int(request.size()), scratch_);
    }
    modbus_set_socket(ctx_, client_);
    if (sent <= 0)
        return false;
    out.resize(size_t(sent));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = recv(capture_[1], out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n <= 0) {
            out.clear();
            return false;
        }
        got += size_t(n);
    }
    if (code >= MODBUS_EXCEPTION_MAX)
        out.back() = uint8_t(code);
    // What libmodbus framed must be the module's answer.
    return out.size() == 7 + pdu.size() && std::equal(pdu.begin(), pdu.end(), out.begin() + 7);
}

std::vector<uint8_t> ModbusTcpFramer::asFrame() const
{
    std::vector<uint8_t> frame(adu_.begin() + 6, adu_.end());
    frame.resize(frame.size() + 2);
    return frame;
}

bool ModbusTcpFramer::frame(uint8_t, const std::vector<uint8_t> &pdu, std::vector<uint8_t> &out)
{
    return net_.frameReply(adu_, pdu, out);
}

void ModbusTcpFramer::spoilCheck(std::vector<uint8_t> &frame) const
{
    if (frame.size() < 4)
        return;
    frame[2] ^= 0xFF;
    frame[3] ^= 0xFF;
}

} // namespace sim
