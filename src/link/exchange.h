#pragma once

#include <cstdint>
#include <optional>

#include "codec/bytearray.h"
#include "codec/frame_grammar.h"
#include "link/line_timing.h"

// What one request to a module comes back as, in the terms of an RTU frame
// (station, PDU, CRC) whatever the kind of port: the link turns a Modbus TCP
// answer into the RTU frame the module sent.
namespace tq08link
{

// The PC's side of a serial line.
struct LineSettings {
    int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2
};

// How the PC's side of the line puts characters on the wire.
inline Framing FramingOf(const LineSettings &line)
{
    Framing f;
    f.rate = line.baud;
    f.parity = line.parity != 0;
    f.stopBits = line.stopBits == 2 ? 2 : 1;
    return f;
}

enum class ReplyStatus {
    Complete,  // the expected length with a good CRC
    Exception, // a 5-byte exception answer with a good CRC
    Damaged,   // bytes came, then the line fell silent, and they are no good frame
    None,      // nothing came within the wait (or a gateway said no module answered)
    PortLost,  // the device went away
};

// Exception codes with which a Modbus TCP gateway says that no module
// answered: it has no path to the station, or the station stayed silent.
inline constexpr uint8_t GatewayPathUnavailable = Modbus::GatewayPathUnavailable;
inline constexpr uint8_t GatewayTargetFailed = Modbus::GatewayTargetFailed;

struct Exchange {
    ReplyStatus status = ReplyStatus::None;
    ByteArray reply;
    int attempts = 0;
    // GatewayPathUnavailable or GatewayTargetFailed when a gateway answered
    // so (status None, its exception frame in `reply`); else 0.
    uint8_t gateway = 0;
    // Damaged: what came back of the request on a line that echoes was not
    // the request (a collision with another master, or a line fault).
    bool echoDiffers = false;
};

// How a reply in `bytes` stands, to a request that expects `expected` bytes
// (0: any length): Complete or Exception once a whole frame is there, else
// std::nullopt (more may come).
std::optional<ReplyStatus> ReplyCompletion(const ByteArray &bytes, int expected);

// Whether a whole frame (good CRC) can be the answer to `request`: the same
// station (any station for a request to station 0) and function; a read's
// byte count twice the registers asked for; a write's echo of its register
// and value (one register) or its register and count (several); an
// exception of that function.
bool ReplyFits(const ByteArray &reply, const ByteArray &request);

// Whether one whole frame could be the reply to both requests: the same
// station (or station 0 in either), function and, for a read, count; for a
// write, the same register and value (one register) or register and count
// (several). An exception of the function is left out: it is never taken
// as a value.
bool RepliesAlike(const ByteArray &a, const ByteArray &b);

// Another master's traffic at the head of `bytes` on a shared line: a whole
// frame with a good CRC at a length its function code allows (a reply by its
// byte count, a request, an echo) that is not a reply to `request`. Its
// length; -1 while such a frame may still be coming; 0 when there is none.
int ForeignFrameAt(const ByteArray &bytes, const ByteArray &request);

} // namespace tq08link
