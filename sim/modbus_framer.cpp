/*
 * Builds RTU frames by letting libmodbus write them into one end of a socket pair and reading them
 * back from the other end. open() has to succeed before frame() can produce anything. crcMatches()
 * rebuilds a received frame through frame() and compares the two, so both share the one context
 * and socket pair.
 */
#include "sim/modbus_framer.h"

#include <cerrno>
#include <cstring>
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim
{

ModbusFramer::~ModbusFramer()
{
    if (ctx_)
        modbus_free(ctx_); // leaves the socket to us
    for (int &s : sockets_) {
        if (s >= 0)
            ::close(s);
        s = -1;
    }
}

bool ModbusFramer::open(std::string &error)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // The device name is never opened: the context writes to the socket.
    ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (!ctx_ || modbus_set_socket(ctx_, sockets_[0]) != 0) {
        error = std::string("libmodbus: ") + modbus_strerror(errno);
        return false;
    }
    return true;
}

bool ModbusFramer::frame(uint8_t address, const std::vector<uint8_t> &pdu,
                         std::vector<uint8_t> &out)
{
    out.clear();
    if (!ctx_ || pdu.empty() || pdu.size() > MODBUS_MAX_PDU_LENGTH)
        return false;
    std::vector<uint8_t> raw;
    raw.reserve(pdu.size() + 1);
    raw.push_back(address);
    raw.insert(raw.end(), pdu.begin(), pdu.end());
    // The library appends the CRC, so the result counts two bytes more than raw: a 5-byte PDU
    // makes 6 raw bytes and 8 sent.
    const int sent = modbus_send_raw_request(ctx_, raw.data(), int(raw.size()));
    if (sent <= 0)
        return false;
    out.resize(size_t(sent));
    size_t got = 0;
    while (got < out.size()) {
        // The send has already finished, so a byte that is not there yet is a failure and nothing
        // to wait for.
        const ssize_t n = recv(sockets_[1], out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n <= 0) {
            out.clear();
            return false;
        }
        got += size_t(n);
    }
    return true;
}

bool ModbusFramer::crcMatches(const std::vector<uint8_t> &frame)
{
    // Address, function code and two CRC bytes make the shortest frame.
    if (frame.size() < 4)
        return false;
    const std::vector<uint8_t> pdu(frame.begin() + 1, frame.end() - 2);
    std::vector<uint8_t> rebuilt;
    // The qualified call bypasses an override of frame() in a derived class; the parameter also
    // hides the method's plain name.
    return ModbusFramer::frame(frame[0], pdu, rebuilt) && rebuilt == frame;
}

void ModbusFramer::spoilCheck(std::vector<uint8_t> &frame) const
{
    if (frame.size() < 2)
        return;
    frame[frame.size() - 2] ^= 0xFF;
    frame[frame.size() - 1] ^= 0xFF;
}

} // namespace sim
