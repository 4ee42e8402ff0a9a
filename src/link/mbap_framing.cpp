#include "link/mbap_framing.h"

#include <algorithm>

namespace tq08link
{

void MbapFraming::Reset()
{
    in_.clear();
    awaiting_.clear();
    unansweredTransaction_.reset();
    gatewayQueues_ = false;
}

double MbapFraming::SendDelayMs(const ByteArray &, double nowMs) const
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
    const Mbap::Answer answer = Mbap::Match(u, transaction_, Mbap::ReplyUnit(asked.request));
    if (!Mbap::Answers(answer))
        return Elsewhere(u, dropped);
    // Answered: a repeat of this answer is no late answer.
    std::erase_if(awaiting_, [&](const auto &a) { return a.first == u.transactionId; });
    if (answer == Mbap::Answer::Reply)
        return Reading::Ends(ReplyStatus::Complete, u.rtu);
    if (answer == Mbap::Answer::GatewayNoModule)
        return Reading::Ends(ReplyStatus::None, u.rtu, u.rtu[2]);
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
    if (it == awaiting_.end())
        return drop;
    // From the very station it went to: a late answer to station 0, which a
    // module gives with its own address, is not offered.
    const Mbap::Answer answer = Mbap::Match(u, it->first, it->second[0]);
    if (!Mbap::Answers(answer))
        return drop;
    const ByteArray request = it->second;
    // Whatever it says, the gateway is through with that request; what it
    // says (a module's answer, or its own exception 10 or 11) is offered.
    awaiting_.erase(it);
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
