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

// What a whole frame from a gateway is to the request awaited.
enum class Answer {
    Reply,            // its reply
    Exception,        // the module's exception answer to it
    GatewayNoModule,  // the gateway's exception 10 or 11: no module answered it
    OtherTransaction, // not its transaction id: another request's, late or repeated, or none
    OtherProtocol,    // a protocol id other than 0
    LengthDoesNotFit, // a length that does not agree with what the PDU says of itself
    OtherUnit,        // from another unit than the one the request went to
};

// Whether the whole frame `u` answers the request that went out with
// `transaction` to `unit` (to any unit when there is none): its transaction
// id, protocol 0, a length that fits, the unit; and if so, how. The one
// rule by which the window's gateway port and the command line's link take
// a reply.
Answer Match(const Unwrapped &u, uint16_t transaction, std::optional<uint8_t> unit);
// Reply, Exception and GatewayNoModule: the frame is the request's answer.
bool Answers(Answer answer);
// The unit the reply to `request` (an RTU frame) comes from: its station;
// any unit for station 0 (a module answers it with its own address).
std::optional<uint8_t> ReplyUnit(const ByteArray &request);

// The replies of one gateway connection, as they come in pieces: the first
// whole frame that answers the last request (Match, from any unit) is handed
// up in its RTU form; every other frame is dropped. A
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
