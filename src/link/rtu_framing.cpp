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
} // namespace

void RtuFraming::Reset()
{
    in_.clear();
    unanswered_.clear();
    quietAtMs_ = 0;
}

std::optional<ByteArray> RtuFraming::Wire(const ByteArray &request)
{
    in_.clear();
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
        return {0, static_cast<int>(bytes.size())};
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    // A whole frame is followed by the line's silence.
    quietAtMs_ = nowMs + ReplyGapMs(line_);
    return {};
}

Reading RtuFraming::Judge(const Asked &asked, double nowMs)
{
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
    // The late reply to the request before, which got none in time, ahead of
    // this one's (a device server may pass both on in one piece).
    if (unanswered_.empty())
        return false;
    const size_t late = HeadFrameOf(in_, unanswered_);
    if (late == 0 || ReplyFits(ByteArray(in_.begin(), in_.begin() + late), asked.request))
        return false;
    ++dropped.frames;
    unanswered_.clear();
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(late));
    return true;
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
    switch (timeout) {
    case Timeout::Wait: return OrHeld(in_.empty() ? Reading::Ends(ReplyStatus::None) : Reading{});
    case Timeout::Silence: return OrHeld(Reading::Ends(ReplyStatus::Damaged, in_));
    case Timeout::Hold: return OrHeld(Reading{});
    case Timeout::Limit: break;
    }
    // Beginning late and babbling on is damage, not a reply without end.
    return Reading::Ends(ReplyStatus::Damaged, in_);
}

void RtuFraming::Ended(const Asked &asked, ReplyStatus status, const ByteArray &, uint8_t,
                       bool sent, double nowMs)
{
    if (status == ReplyStatus::Damaged)
        quietAtMs_ = std::max(quietAtMs_, nowMs + asked.gapMs);
    if (status == ReplyStatus::Complete || status == ReplyStatus::Exception) {
        lastReplyMs_ = nowMs - asked.sentAtMs;
        unanswered_.clear();
    } else if (sent && (status == ReplyStatus::None || status == ReplyStatus::Damaged)) {
        unanswered_ = asked.request;
    }
    in_.clear();
}

} // namespace tq08link
