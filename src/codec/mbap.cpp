/*
 * Translates between RTU frames and the MBAP frames of a Modbus TCP gateway. Going out, a checked
 * RTU frame loses its CRC and gains a header; coming back, UnwrapReply cuts one frame from the
 * head of the stream and computes a CRC for it, and Match judges it against the awaited request.
 * ReplyStream joins the receiving steps for one connection: Expect has to precede Feed, and once a
 * reply is handed up nothing more follows until the next Expect.
 */
#include "codec/mbap.h"

#include <algorithm>

#include "codec/codec.h"
#include "codec/frame_grammar.h"

namespace Mbap
{

namespace
{
// Whether the `size` bytes of the PDU at `pdu` are as long as the PDU says
// of itself; a function without a known length is taken at its length.
bool PduLengthFits(const uint8_t *pdu, int size)
{
    using namespace Modbus;
    return FamilyOf(pdu[0]) == Family::Unknown ||
           WholePdu(pdu, static_cast<size_t>(size), Direction::Reply);
}
} // namespace

std::optional<ByteArray> WrapRequest(const ByteArray &rtu, uint16_t transactionId)
{
    // station, function code, CRC low, CRC high at the least
    if (rtu.size() < 4 || rtu.size() > static_cast<size_t>(1 + MaxPduSize + 2))
        return std::nullopt;
    // The size limit above, 256 bytes, keeps the cast to int16_t exact.
    if (!CheckCRC(rtu, static_cast<int16_t>(rtu.size())))
        return std::nullopt;
    const size_t pdu = rtu.size() - 3;
    // An 8-byte read request has a PDU of 5, so the length field is 6 and the MBAP frame 12 bytes.
    const size_t length = 1 + pdu;
    ByteArray out;
    out.reserve(6 + length);
    out.push_back(static_cast<uint8_t>(transactionId >> 8));
    out.push_back(static_cast<uint8_t>(transactionId & 0xFF));
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), rtu.begin(), rtu.end() - 2); // unit id and PDU
    return out;
}

Unwrapped UnwrapReply(const uint8_t *stream, int size)
{
    Unwrapped u;
    if (size < 6)
        return u;
    const int length = stream[4] * 256 + stream[5];
    // Checked before waiting for the rest, so a bad header is reported at once. The lower bound
    // also guarantees a function code for PduLengthFits to read.
    if (length < MinLengthField || length > MaxLengthField) {
        u.kind = Unwrapped::Kind::Bad;
        return u;
    }
    if (size < 6 + length)
        return u;
    u.kind = Unwrapped::Kind::Frame;
    u.consumed = 6 + length;
    u.transactionId = static_cast<uint16_t>(stream[0] * 256 + stream[1]);
    u.protocol = static_cast<uint16_t>(stream[2] * 256 + stream[3]);
    u.lengthFits = PduLengthFits(stream + 7, length - 1);
    u.rtu.assign(stream + 6, stream + 6 + length);
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(u.rtu, static_cast<int16_t>(u.rtu.size()), crcL, crcH);
    u.rtu.push_back(crcL);
    u.rtu.push_back(crcH);
    return u;
}

Answer Match(const Unwrapped &u, uint16_t transaction, std::optional<uint8_t> unit)
{
    // Tested first, so a late reply counts as another request's whatever else is wrong with it.
    if (u.transactionId != transaction)
        return Answer::OtherTransaction;
    if (u.protocol != 0)
        return Answer::OtherProtocol;
    // unit id, function code, CRC at the least
    if (u.kind != Unwrapped::Kind::Frame || !u.lengthFits || u.rtu.size() < 4)
        return Answer::LengthDoesNotFit;
    if (unit && u.rtu[0] != *unit)
        return Answer::OtherUnit;
    if (Modbus::FamilyOf(u.rtu[1]) != Modbus::Family::Exception)
        return Answer::Reply;
    const uint8_t code = u.rtu[2]; // an exception that fits has its code
    if (code == Modbus::GatewayPathUnavailable || code == Modbus::GatewayTargetFailed)
        return Answer::GatewayNoModule;
    return Answer::Exception;
}

bool Answers(Answer answer)
{
    return answer == Answer::Reply || answer == Answer::Exception ||
           answer == Answer::GatewayNoModule;
}

std::optional<uint8_t> ReplyUnit(const ByteArray &request)
{
    if (request.empty() || request[0] == 0)
        return std::nullopt;
    return request[0];
}

void ReplyStream::Expect(uint16_t transactionId)
{
    transaction_ = transactionId;
    awaiting_ = true;
    // Leaving the out-of-step state goes together with dropping the held bytes: framing starts
    // anew with the next byte fed.
    discarding_ = false;
    pending_.clear();
}

ByteArray ReplyStream::Feed(const uint8_t *data, int size)
{
    ByteArray out;
    while (size > 0 && !discarding_) {
        // Fills pending_ to at most one largest frame, 260 bytes. A full buffer holds a whole
        // frame or a bad header, so the inner loop makes room or stops the feed, and each pass
        // takes at least one byte.
        const int take = std::min(size, MaxFrameSize - int(pending_.size()));
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        while (!pending_.empty()) {
            Unwrapped u = UnwrapReply(pending_.data(), int(pending_.size()));
            if (u.kind == Unwrapped::Kind::NeedMore)
                break;
            if (u.kind == Unwrapped::Kind::Bad) {
                pending_.clear();
                discarding_ = true;
                break;
            }
            // Removed whether or not it answers, so that the next frame starts at the head; u.rtu
            // has its own copy of the bytes.
            pending_.erase(pending_.begin(), pending_.begin() + u.consumed);
            // A repeated reply with the same transaction id finds awaiting_ false and is dropped.
            if (awaiting_ && Answers(Match(u, transaction_, std::nullopt))) {
                awaiting_ = false;
                out.insert(out.end(), u.rtu.begin(), u.rtu.end());
            }
        }
    }
    return out;
}

} // namespace Mbap
