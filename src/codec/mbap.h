#pragma once

#include <cstdint>
#include <optional>

#include "codec/bytearray.h"

// Modbus TCP framing for a port behind a Modbus TCP gateway: the program
// speaks RTU frames (station, PDU, CRC); the gateway takes and gives MBAP
// frames (transaction id, protocol 0, length, unit id, PDU; no CRC).
namespace Mbap
{

inline constexpr int HeaderSize = 7;   // transaction id, protocol, length, unit id
inline constexpr int MaxPduSize = 253; // function code and data
// The length field counts the unit id and the PDU.
inline constexpr int MinLengthField = 2;
inline constexpr int MaxLengthField = 1 + MaxPduSize;
inline constexpr int MaxFrameSize = 6 + MaxLengthField;

// The MBAP frame of an RTU request: unit id = its station byte, the PDU
// without the CRC. Nothing when the frame is too short to hold a function
// code, longer than Modbus allows, or its CRC does not fit (such a frame
// would not be taken by a module on the line either).
std::optional<ByteArray> WrapRequest(const ByteArray &rtu, uint16_t transactionId);

// What the head of a byte stream from a gateway holds.
struct Unwrapped {
    enum class Kind {
        NeedMore, // not a whole frame yet
        Frame,    // a whole MBAP frame of `consumed` bytes, its RTU form in `rtu`
        Bad,      // the header cannot start a frame; the stream is out of step
    };
    Kind kind = Kind::NeedMore;
    int consumed = 0;          // bytes of the stream the frame takes (Frame only)
    uint16_t transactionId = 0;
    uint16_t protocol = 0;
    ByteArray rtu;             // unit id, PDU, CRC computed here (Frame only)
    // Whether the length agrees with what the PDU says of itself: an
    // exception is 2 bytes, a read of bits or registers 2 + its byte count,
    // an answer to a write 5; other functions are taken at their length.
    bool lengthFits = false;
};

// Looks at the start of `stream` (bytes received from a gateway, oldest
// first). A header whose length field is outside 2..254 is Bad: nothing
// after it can be placed.
Unwrapped UnwrapReply(const uint8_t *stream, int size);

// The replies of one gateway connection, as they come in pieces: the first
// whole frame whose transaction id (the last request's), protocol (0) and
// length fit is handed up in its RTU form; every other frame is dropped. A
// header whose length cannot be placed drops everything up to the next
// request (the stream is out of step). Holds at most one frame's bytes.
class ReplyStream
{
public:
    // A request with this transaction id went out: its reply is awaited.
    void Expect(uint16_t transactionId);
    // Takes `size` bytes that came in; answers the RTU bytes to hand up
    // (empty, or one whole frame with its CRC).
    ByteArray Feed(const uint8_t *data, int size);
    bool Awaiting() const { return awaiting_; }
    bool Discarding() const { return discarding_; }
    int Held() const { return int(pending_.size()); }

private:
    ByteArray pending_;
    uint16_t transaction_ = 0;
    bool awaiting_ = false;
    bool discarding_ = false;
};

} // namespace Mbap
