#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bytearray.h"

// How long a Modbus RTU frame is: station, PDU, CRC, by its function code,
// going one way (a master's request) or the other (a reply). The one place
// in this program that knows it; the link's matching, the watch's frame
// finder and what is told of another master's traffic all ask here.
namespace tq08link
{

enum class Direction { Request, Reply };

// The shapes function codes give their frames.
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

struct FrameLength {
    enum class Status {
        Known,     // `length` bytes, station to CRC
        NeedMore,  // the length shows once `need` bytes are there
        NotAFrame, // no frame of this function goes this way, or none with a known length
    };
    Status status = Status::NotAFrame;
    size_t length = 0;
    size_t need = 0;

    bool Known() const { return status == Status::Known; }
};

// The length of a frame going `direction` that begins with the `avail`
// bytes at `head`, as those bytes tell: the function code (second byte) and,
// where the function has one, the byte count.
FrameLength LengthAt(const uint8_t *head, size_t avail, Direction direction);
FrameLength LengthAt(const ByteArray &bytes, Direction direction);

// Whether `bytes` are exactly as long as the frame they begin says.
bool WholeFrame(const ByteArray &bytes, Direction direction);

// The length of the reply to `request` when it succeeds, for the functions
// the module serves: 5 + 2 × count for a read of 1 to 125 registers (03,
// 04), 8 for a write (06, 10); 0 for any other request, or one of fewer than
// 6 bytes.
int ExpectedReplyLength(const ByteArray &request);

// The length of the frame at the head of `bytes` if it answers `request`:
// an exception's (its function code tells) or the reply's that succeeds; 0
// before the function code is there or when no length is known.
int AnswerLengthAt(const ByteArray &bytes, const ByteArray &request);

} // namespace tq08link
