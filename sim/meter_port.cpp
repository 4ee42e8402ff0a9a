/*
 * Serves the simulated meter to one TCP client at a time, driven by the caller's poll loop. After
 * open(), addPollFds() and nextDueUs() give what to wait for and until when; serve() then reads
 * lines, passes them to Take() and queues the answers in due_. The queue goes out strictly from
 * the front, so an answer behind a pending reading waits for it.
 */
#include "sim/meter_port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim
{

MeterPort::MeterPort(const MeterOptions &options, SimMeter::Source source, uint32_t seed,
                     Note note)
    : options_(options), meter_(options, std::move(source), seed), note_(std::move(note))
{
}

// Closes the sockets directly rather than through closeClient(), so no note is sent during
// destruction.
MeterPort::~MeterPort()
{
    if (client_ >= 0)
        ::close(client_);
    if (listener_ >= 0)
        ::close(listener_);
}

// options_.listen must hold a URL, as it is dereferenced unchecked. Call this before url(), which
// needs the port found here.
bool MeterPort::open(std::string &error)
{
    const ListenUrl &url = *options_.listen;
    addrinfo hints{};
    hints.ai_family = url.ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric address and port only: a host name fails here instead of starting a name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = getaddrinfo(url.address.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "meter: listen on " + url.withPort(url.port) + ": " + gai_strerror(rc);
        return false;
    }
    listener_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    // The chain stops at the first call that fails. SO_REUSEADDR lets a restart bind while old
    // connections linger in TIME_WAIT, and IPV6_V6ONLY keeps an IPv6 listener off IPv4.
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
        error = "meter: listen on " + url.withPort(url.port) + ": " + std::strerror(errno);
        return false;
    }
    // Asked back from the socket because port 0 lets the system choose one; url() then shows the
    // real number.
    port_ = ntohs(bound.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                      : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    return true;
}

std::string MeterPort::url() const
{
    return options_.listen->withPort(port_);
}

void MeterPort::addPollFds(std::vector<pollfd> &fds) const
{
    // The listener is polled even with a client connected, so that a second one is accepted and
    // closed at once rather than left waiting.
    fds.push_back({listener_, POLLIN, 0});
    if (client_ >= 0)
        fds.push_back({client_, POLLIN, 0});
}

// INT64_MAX means nothing is queued. The front alone counts, since nothing behind it can go out
// earlier.
int64_t MeterPort::nextDueUs() const
{
    return due_.empty() ? INT64_MAX : due_.front().dueUs;
}

// Half a line and unsent answers go with the client, so the next one cannot receive them. Does
// nothing without a client.
void MeterPort::closeClient(const std::string &why)
{
    if (client_ < 0)
        return;
    ::close(client_);
    client_ = -1;
    rx_.clear();
    due_.clear();
    note_("meter: " + why);
}

void MeterPort::serve(const std::vector<pollfd> &fds, int64_t nowUs)
{
    meter_.Update(nowUs);
    // The client comes before the listener: if it has hung up, its place is free for a connection
    // waiting in the same round.
    for (const pollfd &p : fds) {
        if (!p.revents || p.fd != client_ || client_ < 0)
            continue;
        char buf[512];
        for (;;) {
            const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                rx_.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closeClient("the client closed the connection");
                break;
            }
            break;
        }
        // Only whole lines are taken: "READ?\nFET" passes on "READ?" and keeps "FET" for the next
        // receive. A '\r' before the line end stays, and Take() trims it.
        for (size_t end; client_ >= 0 && (end = rx_.find('\n')) != std::string::npos;) {
            const std::string line = rx_.substr(0, end);
            rx_.erase(0, end + 1);
            note_("meter rx " + line);
            for (SimMeter::Answer &a : meter_.Take(line, nowUs))
                due_.push_back(std::move(a));
        }
    }
    for (const pollfd &p : fds) {
        if (!p.revents || p.fd != listener_)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        if (client_ >= 0) {
            ::close(fd); // one client at a time
            continue;
        }
        const int on = 1;
        // Answers are short, so they should leave at once and not be held back to be joined with
        // later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = fd;
        meter_.NewConnection();
        note_("meter: a client connected");
    }
    // Runs without socket events too, since a reading can fall due while the client is quiet.
    sendDue(nowUs);
}

void MeterPort::sendDue(int64_t nowUs)
{
    while (!due_.empty() && due_.front().dueUs <= nowUs && client_ >= 0) {
        // Copied before the erase, which destroys the queued entry.
        SimMeter::Answer a = due_.front();
        due_.erase(due_.begin());
        if (a.drop) {
            closeClient("dropped the connection instead of the reading");
            return;
        }
        const std::string text = (a.reading ? meter_.Reading(nowUs) : a.text) + "\n";
        note_("meter tx " + text.substr(0, text.size() - 1));
        // One piece: a SCPI client over raw TCP takes what one read gives.
        if (::send(client_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            closeClient(std::string("the answer did not go out: ") + std::strerror(errno));
    }
}

} // namespace sim
