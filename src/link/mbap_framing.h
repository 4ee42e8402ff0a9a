#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "codec/mbap.h"
#include "link/port_framing.h"

// Modbus TCP through a gateway (modbus-tcp://). Each request carries a
// transaction id; only the frame with the current id, protocol 0, a length
// that fits and the request's unit is the reply. Frames joined in one
// segment or split over many are taken apart. Exceptions 10 and 11 are the
// gateway saying that no module answered: status None, with `gateway` set. A
// frame for a request still waiting for its answer is offered as that
// request's late answer (the link's onLateAnswer), the gateway's own
// exception too (it tells that the gateway is through with the request); a
// repeated or unknown frame, or one not taken, is dropped and counted. A gateway works through its requests
// one at a time: once it has been seen to answer an earlier request late, a
// request that got no answer holds the next one until the gateway answers the
// old one, at most one more wait, so that requests do not pile up behind it.
namespace tq08link
{

class MbapFraming : public PortFraming
{
public:
    void Reset() override;
    double SendDelayMs(const ByteArray &request, double nowMs) const override;
    bool MaySendAtOnce() const override { return !unansweredTransaction_; }
    std::optional<ByteArray> Wire(const ByteArray &request) override;
    Dropped Heard(const ByteArray &bytes, double nowMs, bool asking) override;
    bool HasBytes() const override { return !in_.empty(); }
    Reading Judge(const Asked &asked, double nowMs) override;
    Reading Stray(double nowMs) override;
    Reading Expired(Timeout timeout, const Asked &asked) override;
    ByteArray SoFar() const override { return {}; }
    void Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply, uint8_t gateway,
               bool sent, double nowMs) override;
    void Cancelled(const Asked &asked, bool inFlight, double nowMs) override;

private:
    // The next whole frame of the stream, taken off it; nothing while the
    // stream holds no whole frame, or was out of step (its bytes dropped).
    std::optional<Mbap::Unwrapped> NextFrame(Dropped &dropped);
    // A frame that is not the current reply: offered when it answers a
    // request still waiting for its answer, else dropped.
    Reading Elsewhere(const Mbap::Unwrapped &u, Dropped dropped);
    // An answer to an earlier request: this gateway answers every request
    // in turn, late ones too.
    void NoteLate(uint16_t transaction);
    // The request just sent got no answer: the next waits for it.
    void Unanswered(const Asked &asked, double nowMs);

    ByteArray in_; // the gateway's stream, not yet taken apart
    uint16_t transaction_ = 0;
    // The requests sent lately whose answer has not come, by transaction id
    // (the oldest first).
    std::deque<std::pair<uint16_t, ByteArray>> awaiting_;
    std::optional<uint16_t> unansweredTransaction_;
    double holdUntilMs_ = 0;
    bool gatewayQueues_ = false; // a late answer has been seen
};

} // namespace tq08link
