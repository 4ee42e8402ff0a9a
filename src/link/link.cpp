/*
 * Runs one request at a time over a port, driven by timers and arrival notices on the event loop.
 * Ask leads through TrySend, which waits as long as the framing demands, to Send; bytes that come
 * go through Arrived to the framing, whose verdict Act carries out. Finish either starts another
 * try or has Deliver call back from a fresh turn of the loop. `waiting_` and `sent_` hold the
 * state: waiting without sent means a request held back, and bytes that come while no request is
 * out are treated as strays.
 */
#include "link/link.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "codec/frame_grammar.h"
#include "link/device_server_framing.h"
#include "link/mbap_framing.h"
#include "link/rtu_framing.h"
#include "module/requests.h"
#include "serial/channel_line.h"
#include "serial/port.h"

namespace tq08link
{

using Modbus::ExpectedReplyLength;

namespace
{
// Sets the line of `port` as the window's channel does: 0 set, 1 refused,
// 3 no code for the rate.
int SetLineAsTheChannel(Port &port, const LineSettings &line)
{
    const auto set = ChannelLineFor(line.baud, line.parity, line.stopBits);
    if (!set)
        return 3;
    return SetChannelLine(port, *set) ? 0 : 1;
}
} // namespace

std::unique_ptr<PortFraming> Link::FramingFor(Kind kind)
{
    switch (kind) {
    case Kind::RtuOverTcp: return std::make_unique<DeviceServerFraming>();
    case Kind::ModbusTcp: return std::make_unique<MbapFraming>();
    case Kind::Rtu: break;
    }
    return std::make_unique<RtuFraming>();
}

// `framing_` is made from `kind_`, so `kind_` must stay declared before it in the class.
Link::Link(Monitor monitor) : monitor_(std::move(monitor)), framing_(FramingFor(kind_))
{
    framing_->SetLine(FramingOf(line_));
    since_.start();
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &deliver_})
        t->setSingleShot(true);
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_})
        t->setTimerType(Qt::PreciseTimer);
    QObject::connect(&gap_, &QTimer::timeout, [this] {
        if (waiting_ && !sent_)
            TrySend();
    });
    QObject::connect(&wait_, &QTimer::timeout, [this] { Expire(Timeout::Wait); });
    QObject::connect(&silence_, &QTimer::timeout, [this] { Expire(Timeout::Silence); });
    QObject::connect(&limit_, &QTimer::timeout, [this] { Expire(Timeout::Limit); });
    QObject::connect(&hold_, &QTimer::timeout, [this] { Expire(Timeout::Hold); });
    QObject::connect(&deliver_, &QTimer::timeout, [this] { Deliver(); });
    poll_.setInterval(1);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Arrived(); });
}

Link::~Link()
{
    Close();
}

double Link::NowMs() const
{
    return static_cast<double>(since_.nsecsElapsed()) / 1e6;
}

int Link::Open(std::unique_ptr<::Port> port, const LineSettings &line, Kind kind)
{
    // The port held before is closed first, while its own framing is still in place to be told of
    // the cancelled exchange.
    Close();
    UseLine(line, kind);
    if (!port)
        return 1;
    const int result = SetLineAsTheChannel(*port, line);
    if (result != 0) {
        port->Close();
        return result;
    }
    wire_ = std::move(port);
    open_ = true;
    // A port that gives no notices is polled every millisecond instead, while a request is held
    // back or out.
    notices_ = wire_->OnArrival([this] { Arrived(); });
    return 0;
}

void Link::UseLine(const LineSettings &line, Kind kind)
{
    line_ = line;
    // The same kind keeps its framing object; a new one knows nothing of the echo setting and has
    // to be given it.
    if (kind != kind_) {
        framing_ = FramingFor(kind);
        framing_->SetEcho(echo_);
    }
    kind_ = kind;
    framing_->SetLine(FramingOf(line));
}

void Link::Close()
{
    Cancel();
    if (wire_) {
        // The callback captures this link, so it is taken back before the port is closed and
        // released.
        wire_->OnArrival({});
        wire_->Close();
        wire_.reset();
    }
    open_ = false;
    notices_ = false;
    framing_->Reset();
}

bool Link::IsOpen() const
{
    return open_ && wire_ != nullptr;
}

void Link::Cancel()
{
    // Comes before the flags are cleared, since they tell the framing whether a request was really
    // out.
    framing_->Cancelled(asked_, waiting_ && sent_, NowMs());
    waiting_ = false;
    sent_ = false;
    done_ = nullptr;
    // Stopping `deliver_` as well drops a result that was finished but not yet handed on.
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_, &deliver_})
        t->stop();
}

void Link::SetEcho(EchoMode mode)
{
    echo_ = mode;
    framing_->SetEcho(mode);
}

void Link::Ask(const ByteArray &request, int waitMs, Done done, int retries, int gapMs)
{
    Cancel();
    ex_ = Exchange{};
    done_ = std::move(done);
    waiting_ = true;
    asked_.request = request;
    asked_.waitMs = std::max(1, waitMs);
    retriesLeft_ = std::max(0, retries);
    asked_.gapMs = std::max(gapMs, ReplyGapMs(FramingOf(line_)));
    if (!IsOpen()) {
        // The callback still comes later through `deliver_`, so the caller sees no call from
        // within Ask even here.
        Finish(ReplyStatus::PortLost);
        return;
    }
    TrySend();
}

bool Link::ReadIn(ByteArray &into)
{
    uint8_t chunk[256];
    while (true) {
        const int n = wire_->Read(chunk, sizeof chunk);
        // Bytes read before the failure stay in `into`, and Arrived judges them before it reports
        // the port lost.
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        into.insert(into.end(), chunk, chunk + n);
    }
}

void Link::DropPending()
{
    if (!IsOpen())
        return;
    ByteArray bytes;
    ReadIn(bytes); // a port that failed shows when the request is written
    if (bytes.empty())
        return;
    dropped_ += framing_->Heard(bytes, NowMs(), false);
    while (Act(framing_->Stray(NowMs()))) {
    }
}

void Link::TrySend()
{
    DropPending();
    const double wait = framing_->SendDelayMs(asked_.request, NowMs());
    if (wait > 0) {
        // Rounded up so that the timer does not end before the delay is over. When it fires,
        // TrySend asks the framing again, as bytes that came meanwhile may have changed the
        // answer.
        gap_.start(static_cast<int>(std::ceil(wait)));
        if (!notices_)
            poll_.start();
        return;
    }
    Send();
}

void Link::Send()
{
    poll_.stop();
    const auto framed = framing_->Wire(asked_.request);
    if (!framed) {
        Finish(ReplyStatus::Damaged);
        return;
    }
    const ByteArray &wire = *framed;
    if (monitor_)
        monitor_(tq08::SentRecord(asked_.request));
    // A notice that comes from within Write is only noted down by Arrived, so no bytes are judged
    // before `sent_` and the send time are set.
    writing_ = true;
    const int written = wire_->Write(wire.data(), static_cast<int>(wire.size()));
    writing_ = false;
    sent_ = true;
    ++ex_.attempts;
    ex_.echoDiffers = false;
    asked_.sentAtMs = NowMs();
    framing_->Sent(asked_.sentAtMs, static_cast<int>(wire.size()));
    // A negative count means the port is lost and ends the exchange; a short write counts as no
    // reply and may be tried again. The noted arrival is cleared so that it does not leak into the
    // next try.
    if (written != static_cast<int>(wire.size())) {
        arrivedWhileWriting_ = false;
        Finish(written < 0 ? ReplyStatus::PortLost : ReplyStatus::None);
        return;
    }
    asked_.expected = ExpectedReplyLength(asked_.request);
    asked_.deadlineMs = asked_.sentAtMs + asked_.waitMs;
    wait_.start(asked_.waitMs);
    // Beginning late and babbling on is damage, not a reply without end.
    const double replyMs = WireMs(asked_.expected > 0 ? asked_.expected : 256, FramingOf(line_));
    // With a wait of 200 ms and 25 bytes expected at 9600 bit/s without parity, the reply takes
    // about 26.04 ms, so the limit is 200 + 53 ms and four silences.
    limit_.start(asked_.waitMs + static_cast<int>(std::ceil(2 * replyMs)) +
                 4 * framing_->SilenceMs(asked_));
    if (!notices_)
        poll_.start();
    // A reply already in (a fast device server, a test's loopback), or
    // bytes noticed while the request was being written (an echo).
    if (framing_->HasBytes())
        Judge();
    // Judge may already have ended the exchange; Arrived then takes what is left as strays.
    if (std::exchange(arrivedWhileWriting_, false))
        Arrived();
}

void Link::Arrived()
{
    if (writing_) {
        arrivedWhileWriting_ = true; // looked at once the request has gone
        return;
    }
    if (!waiting_ || !sent_) {
        DropPending();
        // What came lets the request held back go now (a gateway answered
        // the request it held).
        if (waiting_ && !sent_ && framing_->MaySendAtOnce() && gap_.isActive())
            gap_.start(0);
        return;
    }
    ByteArray bytes;
    const bool ok = ReadIn(bytes);
    if (!bytes.empty()) {
        dropped_ += framing_->Heard(bytes, NowMs(), true);
        Judge();
    }
    // The flags are read again because Judge may have finished the exchange: a whole reply that
    // came just before the port failed still counts.
    if (!ok && waiting_ && sent_)
        Finish(ReplyStatus::PortLost, framing_->SoFar());
}

void Link::RestartWait()
{
    // Only what is left of the first deadline, so stray bytes cannot stretch the wait.
    const double remaining = asked_.deadlineMs - NowMs();
    wait_.start(std::max(1, static_cast<int>(std::ceil(remaining))));
}

void Link::Judge()
{
    // Goes on only after Again or Offer. The flags are checked on each turn, as the late-answer
    // callback may cancel the exchange.
    while (waiting_ && sent_ && Act(framing_->Judge(asked_, NowMs()))) {
    }
}

bool Link::Act(Reading v)
{
    dropped_ += v.dropped;
    switch (v.step) {
    case Reading::Step::Again: return true;
    case Reading::Step::Offer:
        if (!OfferLate(v.request, v.reply))
            ++dropped_.frames;
        return true;
    case Reading::Step::Pending: return false;
    case Reading::Step::NeedMore:
        // From here on silence ends the reply, not the wait. Each further piece starts the silence
        // anew, while `limit_` keeps running and bounds the whole.
        wait_.stop();
        silence_.start(framing_->SilenceMs(asked_));
        return false;
    case Reading::Step::WaitOn:
        silence_.stop();
        RestartWait();
        return false;
    case Reading::Step::Hold:
        silence_.stop();
        wait_.stop();
        hold_.start(std::max(1, static_cast<int>(std::ceil(v.holdMs))));
        return false;
    case Reading::Step::Reply:
        silence_.stop();
        ex_.echoDiffers = v.echoDiffers;
        Finish(v.status, std::move(v.reply), v.gateway);
        return false;
    }
    return false;
}

bool Link::OfferLate(const ByteArray &request, const ByteArray &reply)
{
    if (!onLateAnswer)
        return false;
    const bool taken = onLateAnswer(request, reply);
    if (taken && monitor_)
        monitor_(tq08::ReceivedRecord(reply));
    return taken;
}

void Link::Expire(Timeout timeout)
{
    if (timeout == Timeout::Wait || timeout == Timeout::Silence)
        Arrived(); // the notice of bytes that came just now may still be queued
    // Worked out after Arrived, which may have finished the exchange; the timeout then has nothing
    // to act on.
    const bool asking = timeout == Timeout::Hold ? waiting_ : waiting_ && sent_;
    if (asking)
        Act(framing_->Expired(timeout, asked_));
}

void Link::Finish(ReplyStatus status, ByteArray reply, uint8_t gateway)
{
    // The first result stands: a second Finish for the same exchange does nothing.
    if (!waiting_)
        return;
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_})
        t->stop();
    if (!reply.empty() && monitor_)
        monitor_(tq08::ReceivedRecord(reply));
    // Must come before `reply` is moved away and `sent_` is cleared, since the framing is given
    // both.
    framing_->Ended(asked_, status, reply, gateway, sent_, NowMs());
    ex_.status = status;
    ex_.reply = std::move(reply);
    ex_.gateway = gateway;
    sent_ = false;
    // A lost port is not tried again. With `retries` at 2 a station is asked up to three times,
    // and `ex_.attempts` counts on, since only Ask resets `ex_`.
    if ((status == ReplyStatus::None || status == ReplyStatus::Damaged) && retriesLeft_ > 0 &&
        IsOpen()) {
        --retriesLeft_;
        gap_.start(0); // sent again once the line is quiet
        return;
    }
    waiting_ = false;
    deliver_.start(0);
}

void Link::Deliver()
{
    // Callback and result are taken out of the members first, because the callback may call Ask,
    // which overwrites both.
    Done done = std::move(done_);
    done_ = nullptr;
    const Exchange ex = ex_;
    if (done)
        done(ex);
}

} // namespace tq08link
