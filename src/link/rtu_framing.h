#pragma once

#include <optional>

#include "link/port_framing.h"

// RTU on a serial line. A reply is whole at the length its request calls
// for with a good CRC, or as an exception; it is damaged when the line falls
// silent before. Before each request the line is left quiet for three and a
// half characters. A reply that fits the request before, after that one got
// none, is its late reply: dropped and counted, and the wait goes on (a late
// reply of the very same shape cannot be told from the current one).
// Another master's whole, sound frame of another shape than the reply waited
// for is dropped and counted.
namespace tq08link
{

class RtuFraming : public PortFraming
{
public:
    void SetLine(const Framing &line) override { line_ = line; }
    void Reset() override;
    double SendDelayMs(double nowMs) const override { return quietAtMs_ - nowMs; }
    std::optional<ByteArray> Wire(const ByteArray &request) override;
    void Sent(double atMs, int bytes) override;
    Dropped Heard(const ByteArray &bytes, double nowMs, bool asking) override;
    bool HasBytes() const override { return !in_.empty(); }
    Reading Judge(const Asked &asked, double nowMs) override;
    Reading Expired(Timeout timeout, const Asked &asked) override;
    ByteArray SoFar() const override { return in_; }
    void Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply, uint8_t gateway,
               bool sent, double nowMs) override;

protected:
    // The rules a device server adds (DeviceServerFraming); on a serial line
    // there are none.
    // Drops repeats of earlier replies at the head of what came; true when
    // something was dropped.
    virtual bool DropRepeatsAtHead(const Asked &, double, Dropped &) { return false; }
    // A reply and its repeat in one piece: the repeat dropped.
    virtual std::optional<Reading> ReplyAndRepeat(const Asked &) { return std::nullopt; }
    // What a whole frame of `status` (Complete or Exception) means.
    virtual Reading Whole(const Asked &asked, ReplyStatus status, double nowMs);
    // `otherwise`, or the reply held back where there is one.
    virtual Reading OrHeld(Reading otherwise) const { return otherwise; }

    // Drops the first `length` bytes of what came, a whole frame: the wait
    // goes on when nothing is left, else the rest is looked at.
    Reading DropHead(size_t length);

    ByteArray in_; // the bytes of the reply so far
    double lastReplyMs_ = 0; // from the send to a whole reply, the last time

private:
    // The late reply to the request before, at the head of what came;
    // true when it was dropped.
    bool DropLateReply(const Asked &asked, Dropped &dropped);
    // Another master's frame at the head of a damaged reply.
    Reading Damaged(const Asked &asked);

    Framing line_;
    // The request before, when it got no answer.
    ByteArray unanswered_;
    // The moment from which the line counts as quiet.
    double quietAtMs_ = 0;
};

} // namespace tq08link
