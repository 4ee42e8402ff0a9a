#pragma once

#include <optional>
#include <vector>

#include "link/port_framing.h"

// RTU on a serial line. A reply is whole at the length its request calls
// for with a good CRC, or as an exception; it is damaged when the line falls
// silent before. Before each request the line is left quiet for three and a
// half characters.
//
// A line that echoes hands the request back ahead of the reply: those bytes
// are taken off, exactly as they were sent, and the reply is waited for
// after them; what comes back different is a collision or a line fault.
// Whether a line echoes is said (EchoMode On, Off) or found out (Auto): a
// copy of a read or of a write of several registers is never their reply,
// nor is a copy that is whole before the module could have answered (the
// request's own time on the wire and three and a half characters); a sound
// reply with no copy ahead of it, or a wait in which nothing came, says the
// line does not echo. A copy of a write of one register that comes once the
// module could have answered, on a line not known to echo, is its reply: an
// adapter that hands its echo on later than that (a latency timer at 16 ms)
// cannot be told by its timing; `tq08r doctor` names it, and --echo on
// takes its echo off.
//
// A try that got no answer may still be answered late. A late answer that
// fits an earlier request but not the current one is dropped and counted,
// and the wait goes on. A later request whose reply would look the same is
// held back until the late answer can no longer come (LateReplyWindowMs) or
// has come and been dropped; only the same request asked again straight
// after takes it (it answers the same question). Another master's whole,
// sound frame of another shape than the reply waited for is dropped and
// counted.
namespace tq08link
{

class RtuFraming : public PortFraming
{
public:
    void SetLine(const Framing &line) override { line_ = line; }
    void Reset() override;
    double SendDelayMs(const ByteArray &request, double nowMs) const override;
    bool MaySendAtOnce() const override { return lateCame_; }
    std::optional<ByteArray> Wire(const ByteArray &request) override;
    void Sent(double atMs, int bytes) override;
    Dropped Heard(const ByteArray &bytes, double nowMs, bool asking) override;
    bool HasBytes() const override { return !in_.empty(); }
    Reading Judge(const Asked &asked, double nowMs) override;
    Reading Stray(double nowMs) override;
    Reading Expired(Timeout timeout, const Asked &asked) override;
    ByteArray SoFar() const override { return in_; }
    void Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply, uint8_t gateway,
               bool sent, double nowMs) override;
    void SetEcho(EchoMode mode) override;
    std::optional<bool> Echoes() const override { return echoes_; }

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
    // A try that got no answer, until its late answer can no longer come.
    struct Unanswered {
        ByteArray request;
        double untilMs = 0;
        bool holds = false; // it heard nothing: alike requests wait for it
    };

    // The echo of the request at the head of what came: taken off, or
    // still coming; std::nullopt when there is none to look at.
    std::optional<Reading> TakeOffEcho(const Asked &asked, double nowMs);
    // The late answer to an earlier try, at the head of what came; true
    // when it was dropped.
    bool DropLateReply(const Asked &asked, Dropped &dropped);
    // Another master's frame at the head of a damaged reply.
    Reading Damaged(const Asked &asked);
    void ForgetPast(double nowMs);

    Framing line_;
    std::vector<Unanswered> unanswered_;
    ByteArray lastSent_; // the request that went last
    ByteArray between_;  // what came between exchanges while a late answer may come
    bool lateCame_ = false; // a late answer came between exchanges and was dropped
    // The moment from which the line counts as quiet.
    double quietAtMs_ = 0;

    EchoMode echoMode_ = EchoMode::Auto;
    std::optional<bool> echoes_; // what is known of the line
    ByteArray echo_;             // the request on its way back, on a line that may echo
    bool echoTaken_ = false;     // this exchange's echo came and was taken off
    bool heardAny_ = false;      // anything came since the request went
};

} // namespace tq08link
