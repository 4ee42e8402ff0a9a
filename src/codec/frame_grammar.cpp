/*
 * Works out from the first bytes of a Modbus message how long the whole message is, and judges
 * finished frames by that length. FamilyOf sorts the function code, PduLengthAt turns family and
 * direction into a length, and LengthAt adds the station and CRC around it; the whole-frame
 * checks, the count check and the reply-length predictions build on these. Nothing is kept between
 * calls, and no CRC is checked here.
 */
#include "codec/frame_grammar.h"

namespace Modbus
{

namespace
{
FrameLength Known(size_t length)
{
    return {FrameLength::Status::Known, length, length};
}

// A length of `base` and the byte count found at `countAt`.
FrameLength Counted(const uint8_t *pdu, size_t avail, size_t countAt, size_t base)
{
    // The count byte must have arrived before it is read, so the need is its index plus one.
    if (avail <= countAt)
        return {FrameLength::Status::NeedMore, 0, countAt + 1};
    // A read reply has its count at index 1 and a base of 2, so a PDU starting 03 04 is 2 + 4 = 6
    // bytes long.
    return Known(base + pdu[countAt]);
}
} // namespace

Family FamilyOf(uint8_t function)
{
    // Tested before the switch, since a code such as 0x83 matches none of its cases and would come
    // out as Unknown.
    if (function & Fn::ExceptionBit)
        return Family::Exception;
    switch (function) {
    case Fn::ReadCoils:
    case Fn::ReadDiscreteInputs:
    case Fn::ReadHolding:
    case Fn::ReadInput: return Family::Read;
    case Fn::WriteCoil:
    case Fn::WriteOne: return Family::WriteOne;
    case Fn::WriteCoils:
    case Fn::WriteMany: return Family::WriteMany;
    default: return Family::Unknown;
    }
}

FrameLength PduLengthAt(const uint8_t *pdu, size_t avail, Direction direction)
{
    if (avail < 1)
        return {FrameLength::Status::NeedMore, 0, 1};
    const bool request = direction == Direction::Request;
    switch (FamilyOf(pdu[0])) {
    case Family::Read: return request ? Known(5) : Counted(pdu, avail, 1, 2);
    case Family::WriteOne: return Known(5);
    case Family::WriteMany: return request ? Counted(pdu, avail, 5, 6) : Known(5);
    case Family::Exception: return request ? FrameLength{} : Known(ExceptionLength - RtuOverhead);
    case Family::Unknown: break;
    }
    return {};
}

FrameLength LengthAt(const uint8_t *head, size_t avail, Direction direction)
{
    if (avail < 2)
        return {FrameLength::Status::NeedMore, 0, 2};
    FrameLength l = PduLengthAt(head + 1, avail - 1, direction);
    // The station before the PDU; the CRC after it.
    if (l.status == FrameLength::Status::Known)
        l.length += RtuOverhead;
    // The need is moved by one for the station byte ahead of the PDU. With only station and
    // function of a read reply there, the PDU needs 2 bytes and the frame 3.
    if (l.status != FrameLength::Status::NotAFrame)
        l.need = l.Known() ? l.length : l.need + 1;
    return l;
}

FrameLength LengthAt(const ByteArray &bytes, Direction direction)
{
    return LengthAt(bytes.data(), bytes.size(), direction);
}

bool WholeFrame(const ByteArray &bytes, Direction direction)
{
    const FrameLength l = LengthAt(bytes, direction);
    return l.Known() && l.length == bytes.size();
}

bool WholePdu(const uint8_t *pdu, size_t size, Direction direction)
{
    const FrameLength l = PduLengthAt(pdu, size, direction);
    return l.Known() && l.length == size;
}

bool CountsAgree(const uint8_t *f, size_t length, Direction direction)
{
    // The length test comes first because it guarantees that the bytes indexed below exist, such
    // as f[6] in a write-many request, which has at least 9 bytes.
    const FrameLength l = LengthAt(f, length, direction);
    if (!l.Known() || l.length != length)
        return false;
    const bool request = direction == Direction::Request;
    const bool registers = f[1] == Fn::ReadHolding || f[1] == Fn::ReadInput ||
                           f[1] == Fn::WriteOne || f[1] == Fn::WriteMany;
    auto word = [f](size_t at) { return f[at] * 256 + f[at + 1]; };
    switch (FamilyOf(f[1])) {
    case Family::Read:
        if (!request)
            return !registers || f[2] % 2 == 0;
        return word(4) >= 1 && word(4) <= (registers ? 125 : 2000);
    case Family::WriteOne:
        // A coil is written with FF00 (on) or 0000 (off).
        return registers || ((f[4] == 0xFF || f[4] == 0) && f[5] == 0);
    case Family::WriteMany: {
        const int quantity = word(4);
        if (quantity < 1 || quantity > (registers ? 123 : 1968))
            return false;
        // A register takes two bytes; bits are packed eight to a byte and rounded up, so 10 coils
        // need (10 + 7) / 8 = 2.
        return !request || f[6] == (registers ? 2 * quantity : (quantity + 7) / 8);
    }
    case Family::Exception:
        return (f[2] >= 1 && f[2] <= 6) || f[2] == 8 || f[2] == GatewayPathUnavailable ||
               f[2] == GatewayTargetFailed;
    case Family::Unknown: break;
    }
    return false;
}

int ExpectedReplyLength(const ByteArray &request)
{
    if (request.size() < 6)
        return 0;
    switch (request[1]) {
    case Fn::ReadHolding:
    case Fn::ReadInput: {
        // The reply's byte count: two for each register.
        const int count = request[4] * 256 + request[5];
        if (count < 1 || count > 125)
            return 0;
        // Builds the start of the reply so that LengthAt applies its own rule: 2 registers give a
        // count byte of 4 and a frame of 9. The limit of 125 keeps the doubled count within one
        // byte.
        const uint8_t head[] = {request[0], request[1], static_cast<uint8_t>(2 * count)};
        return static_cast<int>(LengthAt(head, sizeof head, Direction::Reply).length);
    }
    case Fn::WriteOne:
    case Fn::WriteMany:
        // A write reply has a fixed length, so the request's station and function code are enough
        // to find it.
        return static_cast<int>(LengthAt(request, Direction::Reply).length);
    default: return 0;
    }
}

int AnswerLengthAt(const ByteArray &bytes, const ByteArray &request)
{
    if (bytes.size() < 2)
        return 0;
    if (FamilyOf(bytes[1]) == Family::Exception)
        return static_cast<int>(ExceptionLength);
    return ExpectedReplyLength(request);
}

} // namespace Modbus
