#include "link/exchange.h"

#include <algorithm>
#include <vector>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "module/registers.h"

namespace tq08link
{

using Modbus::Direction;
using Modbus::ExceptionLength;
using Modbus::Family;
using Modbus::FamilyOf;
using Modbus::FrameLength;
using Modbus::LengthAt;
using Modbus::WholeFrame;

namespace
{
bool IsExceptionFrame(const ByteArray &bytes)
{
    return bytes.size() >= ExceptionLength && (bytes[1] & 0x80) != 0 &&
           CheckCRC(bytes, static_cast<int16_t>(ExceptionLength));
}
} // namespace

std::optional<ReplyStatus> ReplyCompletion(const ByteArray &bytes, int expected)
{
    if (bytes.size() < 2)
        return std::nullopt;
    if ((bytes[1] & 0x80) != 0) {
        if (bytes.size() < ExceptionLength)
            return std::nullopt;
        return IsExceptionFrame(bytes) ? std::optional(ReplyStatus::Exception)
                                       : std::optional(ReplyStatus::Damaged);
    }
    if (expected > 0 && bytes.size() >= static_cast<size_t>(expected)) {
        if (CheckCRC(bytes, static_cast<int16_t>(expected)))
            return bytes.size() == static_cast<size_t>(expected) ? ReplyStatus::Complete
                                                                 : ReplyStatus::Damaged;
        return ReplyStatus::Damaged;
    }
    return std::nullopt;
}

bool ReplyFits(const ByteArray &reply, const ByteArray &request)
{
    if (reply.size() < 4 || request.size() < 4)
        return false;
    if (request[0] != 0 && reply[0] != request[0])
        return false;
    const uint8_t fn = request[1];
    if ((reply[1] & 0x7F) != fn)
        return false;
    if ((reply[1] & 0x80) != 0)
        return WholeFrame(reply, Direction::Reply);
    switch (fn) {
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput: {
        if (request.size() < 6)
            return false;
        const int count = (request[4] << 8) | request[5];
        return reply[2] == 2 * count && WholeFrame(reply, Direction::Reply);
    }
    case tq08::Fn::WriteOne:
    case tq08::Fn::WriteMany:
        // Register and value (one register), register and count (several).
        return request.size() >= 6 && WholeFrame(reply, Direction::Reply) &&
               std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2);
    default: return true;
    }
}

bool RepliesAlike(const ByteArray &a, const ByteArray &b)
{
    if (a.size() < 6 || b.size() < 6)
        return a == b;
    if (a[0] != 0 && b[0] != 0 && a[0] != b[0])
        return false;
    if (a[1] != b[1])
        return false;
    switch (a[1]) {
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput: return a[4] == b[4] && a[5] == b[5];
    case tq08::Fn::WriteOne:
    case tq08::Fn::WriteMany: return std::equal(a.begin() + 2, a.begin() + 6, b.begin() + 2);
    default: return a == b;
    }
}

int ForeignFrameAt(const ByteArray &bytes, const ByteArray &request)
{
    if (bytes.size() < 2)
        return bytes.empty() ? 0 : -1;
    // The frames its function allows: a reply, and a request where that has
    // a length of its own (the reply to a write of one register repeats it).
    const Family family = FamilyOf(bytes[1]);
    if (family == Family::Unknown)
        return 0;
    std::vector<FrameLength> readings{LengthAt(bytes, Direction::Reply)};
    if (family == Family::Read || family == Family::WriteMany)
        readings.push_back(LengthAt(bytes, Direction::Request));
    for (const FrameLength &r : readings) {
        if (r.status == FrameLength::Status::NeedMore)
            return -1;
    }
    bool more = false;
    for (const FrameLength &r : readings) {
        if (r.length > bytes.size()) {
            more = true;
            continue;
        }
        const ByteArray head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(r.length));
        if (CheckCRC(head, static_cast<int16_t>(r.length)))
            return ReplyFits(head, request) ? 0 : static_cast<int>(r.length);
    }
    return more ? -1 : 0;
}

} // namespace tq08link
