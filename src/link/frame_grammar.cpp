/*
 * Works out how long a Modbus RTU frame is from its first bytes. The function code picks a family,
 * and family and direction together give a fixed length, a byte count to read, or no length at
 * all. The lengths expected in answer to a request go through the same table, so both views agree.
 * No state is kept, and no CRC is looked at.
 */
#include "link/frame_grammar.h"

#include "module/registers.h"

namespace tq08link
{

namespace
{
FrameLength Known(size_t length)
{
    return {FrameLength::Status::Known, length, length};
}

// A length of `base` and the byte count found at `countAt`.
FrameLength Counted(const uint8_t *head, size_t avail, size_t countAt, size_t base)
{
    // `countAt` is an index, so one byte more than that must be there: with the count at 2, two
    // bytes give a `need` of 3.
    if (avail <= countAt)
        return {FrameLength::Status::NeedMore, 0, countAt + 1};
    return Known(base + head[countAt]);
}
} // namespace

Family FamilyOf(uint8_t function)
{
    // Tested before the switch, so 0x83 is an exception and not an unknown function.
    if (function & 0x80)
        return Family::Exception;
    switch (function) {
    case 0x01:
    case 0x02:
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput: return Family::Read;
    case 0x05:
    case tq08::Fn::WriteOne: return Family::WriteOne;
    case 0x0F:
    case tq08::Fn::WriteMany: return Family::WriteMany;
    default: return Family::Unknown;
    }
}

FrameLength LengthAt(const uint8_t *head, size_t avail, Direction direction)
{
    if (avail < 2)
        return {FrameLength::Status::NeedMore, 0, 2};
    const bool request = direction == Direction::Request;
    switch (FamilyOf(head[1])) {
    case Family::Read: return request ? Known(8) : Counted(head, avail, 2, 5);
    case Family::WriteOne: return Known(8);
    case Family::WriteMany: return request ? Counted(head, avail, 6, 9) : Known(8);
    case Family::Exception: return request ? FrameLength{} : Known(ExceptionLength);
    case Family::Unknown: break;
    }
    return {};
}

FrameLength LengthAt(const ByteArray &bytes, Direction direction)
{
    return LengthAt(bytes.data(), bytes.size(), direction);
}

bool WholeFrame(const ByteArray &bytes, Direction direction)
{
    const FrameLength l = LengthAt(bytes, direction);
    // Trailing bytes fail this just as missing ones do.
    return l.Known() && l.length == bytes.size();
}

int ExpectedReplyLength(const ByteArray &request)
{
    if (request.size() < 6)
        return 0;
    switch (request[1]) {
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput: {
        // The reply's byte count: two for each register.
        const int count = request[4] * 256 + request[5];
        // The upper bound also keeps 2 × count within one byte: 125 gives 250, while 128 would
        // wrap to 0.
        if (count < 1 || count > 125)
            return 0;
        // The head of a reply that has not come yet, made up so that LengthAt does the sum: 10
        // registers give a count of 20 and a length of 25.
        const uint8_t head[] = {request[0], request[1], static_cast<uint8_t>(2 * count)};
        return static_cast<int>(LengthAt(head, sizeof head, Direction::Reply).length);
    }
    case tq08::Fn::WriteOne:
    case tq08::Fn::WriteMany:
        // The request's bytes stand in for the reply's, since for writes the reply length hangs on
        // the function code alone.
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

} // namespace tq08link
