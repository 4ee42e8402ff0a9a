#include "link/device_server_framing.h"

#include <algorithm>
#include <cmath>

#include "codec/codec.h"

namespace tq08link
{

namespace
{
// A reply equal to one of this age or younger may be a repeat of it.
constexpr double RepeatWindowMs = 2000;
constexpr size_t RecentReplies = 32;
// How long such a reply is held back at the least, for the current reply to
// come if it was a repeat (four times the last reply's time, where longer).
constexpr double MinHoldMs = 200;
} // namespace

void DeviceServerFraming::Reset()
{
    RtuFraming::Reset();
    recent_.clear();
    held_.reset();
}

std::optional<ByteArray> DeviceServerFraming::Wire(const ByteArray &request)
{
    held_.reset();
    return RtuFraming::Wire(request);
}

void DeviceServerFraming::Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply,
                                uint8_t gateway, bool sent, double nowMs)
{
    RtuFraming::Ended(asked, status, reply, gateway, sent, nowMs);
    if (status == ReplyStatus::Complete || status == ReplyStatus::Exception) {
        recent_.push_back({reply, nowMs});
        if (recent_.size() > RecentReplies)
            recent_.pop_front();
    }
    held_.reset();
}

int DeviceServerFraming::SilenceMs(const Asked &asked) const
{
    return std::max(asked.gapMs, asked.waitMs);
}

bool DeviceServerFraming::RecentlySeen(const ByteArray &frame, double nowMs) const
{
    return std::any_of(recent_.begin(), recent_.end(), [&](const Seen &s) {
        return nowMs - s.atMs <= RepeatWindowMs && s.frame == frame;
    });
}

bool DeviceServerFraming::DropRepeatsAtHead(const Asked &asked, double nowMs, Dropped &dropped)
{
    // An earlier reply passed on again, of another shape than this request's
    // reply, at the head.
    bool any = false;
    while (!in_.empty()) {
        const auto seen = std::find_if(recent_.begin(), recent_.end(), [&](const Seen &s) {
            return nowMs - s.atMs <= RepeatWindowMs && in_.size() >= s.frame.size() &&
                   std::equal(s.frame.begin(), s.frame.end(), in_.begin()) &&
                   !ReplyFits(s.frame, asked.request);
        });
        if (seen == recent_.end())
            break;
        ++dropped.frames;
        any = true;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(seen->frame.size()));
    }
    return any;
}

std::optional<Reading> DeviceServerFraming::ReplyAndRepeat(const Asked &asked)
{
    const int expected = asked.expected;
    if (expected <= 0 || in_.size() <= static_cast<size_t>(expected))
        return std::nullopt;
    const auto end = in_.begin() + expected;
    const size_t rest = in_.size() - static_cast<size_t>(expected);
    if (!CheckCRC(in_, static_cast<int16_t>(expected)) || rest > static_cast<size_t>(expected) ||
        !std::equal(end, in_.end(), in_.begin()) ||
        !ReplyFits(ByteArray(in_.begin(), end), asked.request))
        return std::nullopt;
    in_.erase(end, in_.end());
    return Reading::Of(Reading::Step::Again, {1, 0});
}

Reading DeviceServerFraming::Whole(const Asked &asked, ReplyStatus status, double nowMs)
{
    const ByteArray frame = in_;
    const bool repeat = RecentlySeen(frame, nowMs);
    if (!ReplyFits(frame, asked.request)) {
        if (!repeat)
            return Reading::Ends(status, frame); // the caller tells what it is
        // An earlier reply passed on again.
        in_.clear();
        return Reading::Of(Reading::Step::WaitOn, {1, 0});
    }
    if (held_ && !repeat) {
        // A new fitting frame after the one held back: that one was a repeat
        // of an earlier reply.
        held_.reset();
        return Reading::Ends(status, frame, 0, {1, 0});
    }
    if (!repeat)
        return Reading::Ends(status, frame);
    Reading v = Reading::Of(Reading::Step::Hold);
    if (held_)
        ++v.dropped.frames; // two alike: one of them is a repeat
    held_ = frame;
    in_.clear();
    const double remaining = asked.deadlineMs - nowMs;
    v.holdMs = std::min(remaining, std::max({double(asked.gapMs), 4 * lastReplyMs_, MinHoldMs}));
    return v;
}

Reading DeviceServerFraming::OrHeld(Reading otherwise) const
{
    if (!held_)
        return otherwise;
    return Reading::Ends((*held_)[1] & 0x80 ? ReplyStatus::Exception : ReplyStatus::Complete, *held_);
}

} // namespace tq08link
