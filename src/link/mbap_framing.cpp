#include "link/mbap_framing.h"

#include <algorithm>

namespace tq08link
{

bool AnswersRequest(const Mbap::Unwrapped &u, uint16_t transaction, const ByteArray &request,
                    bool current)
{
    const bool unit = u.rtu.size() >= 1 && (u.rtu[0] == request[0] || (current && request[0] == 0));
    return u.transactionId == transaction && u.protocol == 0 && u.lengthFits && u.rtu.size() >= 4 &&
           unit;
}

void MbapFraming::Reset()
{
    in_.clear();
    awaiting_.clear();
    unansweredTransaction_.reset();
    gatewayQueues_ = false;
}

double MbapFraming::SendDelayMs(double nowMs) const
{
    // A gateway works through its requests one at a time: one sent now
    // would wait behind the one it still works on.
    return unansweredTransaction_ && gatewayQueues_ ? holdUntilMs_ - nowMs : 0;
}

std::optional<ByteArray> MbapFraming::Wire(const ByteArray &request)
{
    unansweredTransaction_.reset();
    const auto framed = Mbap::WrapRequest(request, ++transaction_);
    if (!framed)
        return std::nullopt;
    awaiting_.emplace_back(transaction_, request);
    // Answers to requests further back are not waited for.
    constexpr size_t kAwaitedAtMost = 16;
    while (awaiting_.size() > kAwaitedAtMost)
        awaiting_.pop_front();
    return framed;
}

Dropped MbapFraming::Heard(const ByteArray &bytes, double, bool)
{
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    return {};
}

std::optional<Mbap::Unwrapped> MbapFraming::NextFrame(Dropped &dropped)
{
    const auto u = Mbap::UnwrapReply(in_.data(), static_cast<int>(in_.size()));
    if (u.kind == Mbap::Unwrapped::Kind::NeedMore)
        return std::nullopt;
    if (u.kind == Mbap::Unwrapped::Kind::Bad) {
        // Out of step: nothing after such a header can be placed.
        dropped.bytes += static_cast<int>(in_.size());
        in_.clear();
        return std::nullopt;
    }
    in_.erase(in_.begin(), in_.begin() + u.consumed);
    return u;
}

Reading MbapFraming::Judge(const Asked &asked, double)
{
    Dropped dropped;
    const auto next = NextFrame(dropped);
    if (!next)
        return Reading::Of(Reading::Step::Pending, dropped);
    const Mbap::Unwrapped &u = *next;
    if (!AnswersRequest(u, transaction_, asked.request, true))
        return Elsewhere(u, dropped);
    // Answered: a repeat of this answer is no late answer.
    std::erase_if(awaiting_, [&](const auto &a) { return a.first == u.transactionId; });
    if ((u.rtu[1] & 0x80) == 0)
        return Reading::Ends(ReplyStatus::Complete, u.rtu);
    const uint8_t code = u.rtu[2];
    if (code == GatewayPathUnavailable || code == GatewayTargetFailed)
        return Reading::Ends(ReplyStatus::None, u.rtu, code);
    return Reading::Ends(ReplyStatus::Exception, u.rtu);
}

Reading MbapFraming::Stray(double)
{
    Dropped dropped;
    const auto next = NextFrame(dropped);
    if (!next)
        return Reading::Of(Reading::Step::Pending, dropped);
    Reading v = Elsewhere(*next, dropped);
    if (unansweredTransaction_ && next->transactionId == *unansweredTransaction_)
        unansweredTransaction_.reset(); // the gateway is through with it
    return v;
}

Reading MbapFraming::Elsewhere(const Mbap::Unwrapped &u, Dropped dropped)
{
    NoteLate(u.transactionId);
    Reading drop = Reading::Of(Reading::Step::Again, dropped);
    ++drop.dropped.frames;
    const auto it = std::find_if(awaiting_.begin(), awaiting_.end(),
                                 [&](const auto &a) { return a.first == u.transactionId; });
    if (it == awaiting_.end() || !AnswersRequest(u, it->first, it->second, false))
        return drop;
    const ByteArray request = it->second;
    // Whatever it says, the gateway is through with that request.
    awaiting_.erase(it);
    const bool gatewaySaysNone = (u.rtu[1] & 0x80) != 0 &&
                                 (u.rtu[2] == GatewayPathUnavailable || u.rtu[2] == GatewayTargetFailed);
    if (gatewaySaysNone)
        return drop;
    Reading offer = Reading::Of(Reading::Step::Offer, dropped);
    offer.request = request;
    offer.reply = u.rtu;
    return offer;
}

void MbapFraming::NoteLate(uint16_t transaction)
{
    const uint16_t age = static_cast<uint16_t>(transaction_ - transaction);
    if (age >= 1 && age < 0x8000)
        gatewayQueues_ = true;
}

Reading MbapFraming::Expired(Timeout timeout, const Asked &)
{
    switch (timeout) {
    case Timeout::Wait: return Reading::Ends(ReplyStatus::None);
    case Timeout::Silence: return Reading::Ends(ReplyStatus::Damaged, in_);
    case Timeout::Hold: return Reading{};
    case Timeout::Limit: break;
    }
    return Reading::Ends(ReplyStatus::None, in_);
}

void MbapFraming::Unanswered(const Asked &asked, double nowMs)
{
    unansweredTransaction_ = transaction_;
    holdUntilMs_ = nowMs + asked.waitMs;
}

void MbapFraming::Ended(const Asked &asked, ReplyStatus status, const ByteArray &, uint8_t gateway,
                        bool sent, double nowMs)
{
    if (sent && status == ReplyStatus::None && gateway == 0)
        Unanswered(asked, nowMs);
}

void MbapFraming::Cancelled(const Asked &asked, bool inFlight, double nowMs)
{
    if (inFlight)
        Unanswered(asked, nowMs);
}

} // namespace tq08link
