#include "link/rtu_framing.h"

#include <algorithm>

#include "codec/codec.h"
#include "codec/frame_grammar.h"

namespace tq08link
{

using Modbus::AnswerLengthAt;

namespace
{
// The length of a whole frame with a good CRC at the head of `bytes` that
// answers `request` (its reply or an exception of its function), or 0.
size_t HeadFrameOf(const ByteArray &bytes, const ByteArray &request)
{
    const int length = AnswerLengthAt(bytes, request);
    if (length <= 0 || bytes.size() < static_cast<size_t>(length) ||
        !CheckCRC(bytes, static_cast<int16_t>(length)))
        return 0;
    const ByteArray head(bytes.begin(), bytes.begin() + length);
    return ReplyFits(head, request) ? static_cast<size_t>(length) : 0;
}

// A request whose reply is a copy of it (a write of one register).
bool AnsweredByItsCopy(const ByteArray &request)
{
    return request.size() >= 8 && ReplyFits(request, request);
}
} // namespace

void RtuFraming::Reset()
{
    in_.clear();
    unanswered_.clear();
    lastSent_.clear();
    between_.clear();
    lateCame_ = false;
    quietAtMs_ = 0;
    echo_.clear();
    // Another port may open next: what is known of this line goes.
    SetEcho(echoMode_);
}

void RtuFraming::SetEcho(EchoMode mode)
{
    echoMode_ = mode;
    switch (mode) {
    case EchoMode::On: echoes_ = true; break;
    case EchoMode::Off: echoes_ = false; break;
    case EchoMode::Auto: echoes_.reset(); break;
    }
}

void RtuFraming::ForgetPast(double nowMs)
{
    std::erase_if(unanswered_, [&](const Unanswered &u) { return u.untilMs <= nowMs; });
}

double RtuFraming::SendDelayMs(const ByteArray &request, double nowMs) const
{
    double until = quietAtMs_;
    for (const Unanswered &u : unanswered_) {
        // The same request straight after its try: its late answer answers
        // the same question.
        if (u.request == request && request == lastSent_)
            continue;
        if (u.holds && RepliesAlike(u.request, request))
            until = std::max(until, u.untilMs);
    }
    return until - nowMs;
}

std::optional<ByteArray> RtuFraming::Wire(const ByteArray &request)
{
    in_.clear();
    between_.clear();
    lateCame_ = false;
    echoTaken_ = false;
    heardAny_ = false;
    echo_ = echoes_ == false ? ByteArray{} : request;
    lastSent_ = request;
    return request;
}

void RtuFraming::Sent(double atMs, int bytes)
{
    quietAtMs_ = atMs + WireMs(bytes, line_) + ReplyGapMs(line_);
}

Dropped RtuFraming::Heard(const ByteArray &bytes, double nowMs, bool asking)
{
    if (!asking) {
        // Whatever a slow module said late: the line is not quiet yet.
        quietAtMs_ = std::max(quietAtMs_, nowMs + ReplyGapMs(line_));
        ForgetPast(nowMs);
        if (!unanswered_.empty())
            between_.insert(between_.end(), bytes.begin(), bytes.end());
        return {0, static_cast<int>(bytes.size())};
    }
    heardAny_ = heardAny_ || !bytes.empty();
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    // A whole frame is followed by the line's silence.
    quietAtMs_ = nowMs + ReplyGapMs(line_);
    return {};
}

Reading RtuFraming::Stray(double nowMs)
{
    // A late answer that came between exchanges, wherever it is in what came.
    ForgetPast(nowMs);
    for (size_t at = 0; at < between_.size(); ++at) {
        const ByteArray rest(between_.begin() + static_cast<std::ptrdiff_t>(at), between_.end());
        for (auto u = unanswered_.begin(); u != unanswered_.end(); ++u) {
            const size_t length = HeadFrameOf(rest, u->request);
            if (length == 0)
                continue;
            unanswered_.erase(u);
            between_.erase(between_.begin(),
                           between_.begin() + static_cast<std::ptrdiff_t>(at + length));
            lateCame_ = true;
            // Its bytes were counted as loose ones when they came.
            return Reading::Of(Reading::Step::Again, {1, -static_cast<int>(length)});
        }
    }
    if (unanswered_.empty())
        between_.clear();
    return {};
}

std::optional<Reading> RtuFraming::TakeOffEcho(const Asked &asked, double nowMs)
{
    if (echo_.empty() || in_.empty())
        return std::nullopt;
    const size_t n = std::min(in_.size(), echo_.size());
    if (!std::equal(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n), echo_.begin())) {
        echo_.clear();
        if (echoes_ != true)
            return std::nullopt; // no echo: what came is looked at as a reply
        Reading v = Reading::Ends(ReplyStatus::Damaged, in_);
        v.echoDiffers = true;
        return v;
    }
    if (n < echo_.size())
        return Reading::Of(Reading::Step::NeedMore);
    // A whole copy of the request. Where its reply would be the same bytes
    // and the line is not known to echo, it is the echo only when it came
    // before the module could have answered.
    const double answerableAtMs = asked.sentAtMs +
                                  WireMs(static_cast<int>(echo_.size()), line_) +
                                  static_cast<double>(SilenceUs(line_)) / 1000;
    const bool echo = echoes_ == true || !AnsweredByItsCopy(asked.request) || nowMs < answerableAtMs;
    echo_.clear();
    if (!echo)
        return std::nullopt;
    echoes_ = true;
    echoTaken_ = true;
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return Reading::Of(in_.empty() ? Reading::Step::WaitOn : Reading::Step::Again);
}

Reading RtuFraming::Judge(const Asked &asked, double nowMs)
{
    if (auto echo = TakeOffEcho(asked, nowMs))
        return *echo;
    Dropped dropped;
    if (DropLateReply(asked, dropped) && in_.empty())
        return Reading::Of(Reading::Step::WaitOn, dropped);
    if (DropRepeatsAtHead(asked, nowMs, dropped) && in_.empty())
        return Reading::Of(Reading::Step::WaitOn, dropped);
    const auto status = ReplyCompletion(in_, asked.expected);
    Reading v = !status                          ? Reading::Of(Reading::Step::NeedMore)
                : *status == ReplyStatus::Damaged ? Damaged(asked)
                                                  : Whole(asked, *status, nowMs);
    v.dropped += dropped;
    return v;
}

bool RtuFraming::DropLateReply(const Asked &asked, Dropped &dropped)
{
    // The late answer to an earlier try that got none in time, ahead of this
    // one's (a device server may pass both on in one piece).
    for (auto u = unanswered_.begin(); u != unanswered_.end(); ++u) {
        const size_t late = HeadFrameOf(in_, u->request);
        if (late == 0 || ReplyFits(ByteArray(in_.begin(), in_.begin() + late), asked.request))
            continue;
        ++dropped.frames;
        unanswered_.erase(u);
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(late));
        return true;
    }
    return false;
}

Reading RtuFraming::Damaged(const Asked &asked)
{
    if (auto v = ReplyAndRepeat(asked))
        return *v;
    // A frame of another shape than this request's reply, whole and sound,
    // is another master's on a shared line: dropped and counted.
    const int foreign = ForeignFrameAt(in_, asked.request);
    if (foreign < 0)
        return Reading::Of(Reading::Step::NeedMore);
    if (foreign > 0)
        return DropHead(static_cast<size_t>(foreign));
    return OrHeld(Reading::Ends(ReplyStatus::Damaged, in_));
}

Reading RtuFraming::Whole(const Asked &, ReplyStatus status, double)
{
    // A frame that does not fit the request: the caller tells what it is.
    return Reading::Ends(status, in_);
}

Reading RtuFraming::DropHead(size_t length)
{
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    return Reading::Of(in_.empty() ? Reading::Step::WaitOn : Reading::Step::Again, {1, 0});
}

Reading RtuFraming::Expired(Timeout timeout, const Asked &)
{
    // An echo cut short on a line that echoes: what came back is not the
    // request.
    const bool echoCut = echoes_ == true && !echo_.empty() && !in_.empty();
    auto damaged = [&] {
        Reading v = Reading::Ends(ReplyStatus::Damaged, in_);
        v.echoDiffers = echoCut;
        return v;
    };
    switch (timeout) {
    case Timeout::Wait: return OrHeld(in_.empty() ? Reading::Ends(ReplyStatus::None) : Reading{});
    case Timeout::Silence: return echoCut ? damaged() : OrHeld(damaged());
    case Timeout::Hold: return OrHeld(Reading{});
    case Timeout::Limit: break;
    }
    // Beginning late and babbling on is damage, not a reply without end.
    return damaged();
}

void RtuFraming::Ended(const Asked &asked, ReplyStatus status, const ByteArray &, uint8_t,
                       bool sent, double nowMs)
{
    if (status == ReplyStatus::Damaged)
        quietAtMs_ = std::max(quietAtMs_, nowMs + asked.gapMs);
    const bool answered = status == ReplyStatus::Complete || status == ReplyStatus::Exception;
    if (answered)
        lastReplyMs_ = nowMs - asked.sentAtMs;
    if (sent && echoMode_ == EchoMode::Auto && !echoes_) {
        // A sound answer with no copy ahead of it, or a whole wait in which
        // nothing came: the line gives the PC's bytes back to it no more than
        // a module does.
        if ((answered && !echoTaken_) || (status == ReplyStatus::None && !heardAny_))
            echoes_ = false;
    }
    ForgetPast(nowMs);
    if (sent && (status == ReplyStatus::None || status == ReplyStatus::Damaged)) {
        const int replyBytes = asked.expected > 0 ? asked.expected : 256;
        // A damaged try's late answer is dropped where it does not fit the
        // next request; only a try that heard nothing holds back a request
        // whose reply would look the same.
        const bool holds = status == ReplyStatus::None;
        const double until =
            holds ? asked.sentAtMs + LateReplyWindowMs(asked.waitMs, replyBytes, line_)
                  : nowMs + asked.waitMs;
        unanswered_.push_back({asked.request, until, holds});
    }
    in_.clear();
    echo_.clear();
}

} // namespace tq08link
