/*
 * Judges by length, function code and CRC what the bytes received after a request amount to.
 * ReplyCompletion tells when a reply is whole, ReplyFits whether a whole frame answers the
 * request, and ForeignFrameAt uses ReplyFits to tell another master's frame from that answer. None
 * of them keeps state between calls.
 */
#include "link/exchange.h"

#include <algorithm>
#include <vector>

#include "codec/codec.h"
#include "module/registers.h"
#include "module/requests.h"

namespace tq08link
{

namespace
{
bool IsExceptionFrame(const ByteArray &bytes)
{
    return bytes.size() >= static_cast<size_t>(tq08::ExceptionReplyLength) &&
           (bytes[1] & 0x80) != 0 && CheckCRC(bytes, tq08::ExceptionReplyLength);
}
} // namespace

std::optional<ReplyStatus> ReplyCompletion(const ByteArray &bytes, int expected)
{
    if (bytes.size() < 2)
        return std::nullopt;
    // An exception is five bytes whatever length was expected, so this test must come before the
    // one on `expected`.
    if ((bytes[1] & 0x80) != 0) {
        if (bytes.size() < static_cast<size_t>(tq08::ExceptionReplyLength))
            return std::nullopt;
        return IsExceptionFrame(bytes) ? std::optional(ReplyStatus::Exception)
                                       : std::optional(ReplyStatus::Damaged);
    }
    // Bytes beyond the expected length make the reply damaged even when its first part has a good
    // CRC. With `expected` 0 only an exception can complete here.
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
        return reply.size() == static_cast<size_t>(tq08::ExceptionReplyLength);
    switch (fn) {
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput: {
        if (request.size() < 6)
            return false;
        // High byte first: 0x00 0x03 asks for 3 registers, so the reply's byte count must be 6 and
        // its length 11.
        const int count = (request[4] << 8) | request[5];
        return reply[2] == 2 * count && reply.size() == static_cast<size_t>(5 + 2 * count);
    }
    case tq08::Fn::WriteOne:
    case tq08::Fn::WriteMany:
        // Register and value (one register), register and count (several).
        return request.size() >= 6 && reply.size() == 8 &&
               std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2);
    default: return true;
    }
}

int ForeignFrameAt(const ByteArray &bytes, const ByteArray &request)
{
    if (bytes.size() < 2)
        return bytes.empty() ? 0 : -1;
    const uint8_t f = bytes[1];
    std::vector<int> lengths;
    if (f & 0x80) {
        lengths = {tq08::ExceptionReplyLength};
    } else if (f >= 1 && f <= 4) {
        if (bytes.size() < 3)
            return -1;
        // Request and reply share the function code, so both lengths are tried: byte count 4 gives
        // a reply of 9 bytes, a request has 8.
        lengths = {5 + bytes[2], 8};
    } else if (f == 5 || f == 6) {
        lengths = {8};
    } else if (f == 15 || f == 16) {
        if (bytes.size() < 7)
            return -1;
        lengths = {8, 9 + bytes[6]};
    } else {
        return 0;
    }
    bool more = false;
    for (const int length : lengths) {
        if (static_cast<size_t>(length) > bytes.size()) {
            more = true;
            continue;
        }
        const ByteArray head(bytes.begin(), bytes.begin() + length);
        if (CheckCRC(head, static_cast<int16_t>(length)))
            return ReplyFits(head, request) ? 0 : length;
    }
    // A longer reading that lacks bytes does not keep a shorter one from matching; it only turns
    // "none" into "wait".
    return more ? -1 : 0;
}

} // namespace tq08link
