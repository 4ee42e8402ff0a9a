#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bytearray.h"

// How long a Modbus frame is, by its function code, going one way (a
// master's request) or the other (a reply): an RTU frame (station, PDU, CRC)
// or the PDU alone (function code and data, as a Modbus TCP frame carries
// it). The one place in this program that knows it; the link's matching,
// the watch's frame finder, what is told of another master's traffic, the
// Modbus TCP framing and the simulated module all ask here.
namespace Modbus
{

// Function codes.
namespace Fn
{
inline constexpr uint8_t ReadCoils = 0x01;
inline constexpr uint8_t ReadDiscreteInputs = 0x02;
inline constexpr uint8_t ReadHolding = 0x03;
inline constexpr uint8_t ReadInput = 0x04;
inline constexpr uint8_t WriteCoil = 0x05;
inline constexpr uint8_t WriteOne = 0x06;
inline constexpr uint8_t WriteCoils = 0x0F;
inline constexpr uint8_t WriteMany = 0x10;
// Set in the function code of an exception answer.
inline constexpr uint8_t ExceptionBit = 0x80;
} // namespace Fn

// Exception codes with which a Modbus TCP gateway says that no module
// answered: it has no path to the station, or the station stayed silent.
inline constexpr uint8_t GatewayPathUnavailable = 0x0A;
inline constexpr uint8_t GatewayTargetFailed = 0x0B;

enum class Direction { Request, Reply };

// The shapes function codes give their frames (lengths of RTU frames).
enum class Family {
    Read,      // 01 to 04: a request of 8 bytes; a reply of 5 + its byte count (third byte)
    WriteOne,  // 05, 06: a request of 8 bytes; the reply repeats it
    WriteMany, // 0F, 10: a request of 9 + its byte count (seventh byte); a reply of 8 bytes
    Exception, // the function code with its high bit set: a reply of 5 bytes, never a request
    Unknown,   // any other function: no length known
};

Family FamilyOf(uint8_t function);

// An exception answer: station, function | 0x80, exception code, CRC.
inline constexpr size_t ExceptionLength = 5;
// What an RTU frame has around its PDU: the station before, the CRC after.
inline constexpr size_t RtuOverhead = 3;

struct FrameLength {
    enum class Status {
        Known,     // `length` bytes, station to CRC (a PDU: function code to its last byte)
        NeedMore,  // the length shows once `need` bytes are there
        NotAFrame, // no frame of this function goes this way, or none with a known length
    };
    Status status = Status::NotAFrame;
    size_t length = 0;
    size_t need = 0;

    bool Known() const { return status == Status::Known; }
};

// The length of an RTU frame going `direction` that begins with the `avail`
// bytes at `head`, as those bytes tell: the function code (second byte) and,
// where the function has one, the byte count.
FrameLength LengthAt(const uint8_t *head, size_t avail, Direction direction);
FrameLength LengthAt(const ByteArray &bytes, Direction direction);

// The same for a PDU that begins with the `avail` bytes at `pdu`: the
// function code is its first byte, and the lengths are the frame's without
// station and CRC.
FrameLength PduLengthAt(const uint8_t *pdu, size_t avail, Direction direction);

// Whether `bytes` are exactly as long as the RTU frame they begin says.
bool WholeFrame(const ByteArray &bytes, Direction direction);
// Whether the `size` bytes at `pdu` are exactly as long as the PDU they begin says.
bool WholePdu(const uint8_t *pdu, size_t size, Direction direction);

// Whether the counts inside a whole RTU frame of `length` bytes going
// `direction` are ones Modbus allows, beyond the length they give: a read of
// 1 to 125 registers (1 to 2000 bits), a reply of registers with an even byte
// count, a write of 1 to 123 registers (1 to 1968 bits) whose byte count
// fits its quantity, an exception with a code Modbus defines (1 to 6, 8, 10,
// 11). A frame that fits its length with a good CRC but not these may have
// fitted by chance. False for a function without known lengths.
bool CountsAgree(const uint8_t *frame, size_t length, Direction direction);

// The length of the reply to `request` when it succeeds, for the functions
// the module serves: 5 + 2 × count for a read of 1 to 125 registers (03,
// 04), 8 for a write (06, 10); 0 for any other request, or one of fewer than
// 6 bytes.
int ExpectedReplyLength(const ByteArray &request);

// The length of the frame at the head of `bytes` if it answers `request`:
// an exception's (its function code tells) or the reply's that succeeds; 0
// before the function code is there or when no length is known.
int AnswerLengthAt(const ByteArray &bytes, const ByteArray &request);

} // namespace Modbus
