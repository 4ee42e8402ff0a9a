#include "link/link.h"

#include <algorithm>
#include <cmath>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "codec/mbap.h"
#include "module/requests.h"
#include "serial/cComm.h"
#include "serial/line_tables.h"
#include "serial/port.h"
#include "serial/serial_library.h"

namespace tq08link
{

using Modbus::AnswerLengthAt;
using Modbus::ExpectedReplyLength;

namespace
{
// Through a device server, a reply equal to one of this age or younger may
// be a repeat of it.
constexpr double RepeatWindowMs = 2000;
constexpr size_t RecentReplies = 32;
// How long such a reply is held back at the least, for the current reply to
// come if it was a repeat (four times the last reply's time, where longer).
constexpr double MinHoldMs = 200;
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

// A port of a numbered library, seen as a Port: the window's channel
// (cComm) opened it and sets its line; the link reads and writes through it.
class NumberedPort : public Port
{
public:
    NumberedPort(ISerialLibrary &lib, int number) : lib_(lib), number_(number) {}
    int Read(uint8_t *buf, int len) override { return lib_.sio_read(number_, buf, len); }
    int Write(const uint8_t *buf, int len) override { return lib_.sio_write(number_, buf, len); }
    int64_t RxIdle() override { return lib_.sio_rxidle(number_); }
    bool WaitForInput(int) override { return false; }
    int SetLine(int32_t rate, int mode) override
    {
        return lib_.sio_ioctl(number_, Global::LookupBaudCode(rate), mode);
    }
    int32_t Rate() const override { return lib_.sio_getbaud(number_); }
    int SetFlow(int mode) override { return lib_.sio_flowctrl(number_, mode); }
    int SetDtr(bool on) override { return lib_.sio_DTR(number_, on ? 1 : 0); }
    int SetRts(bool on) override { return lib_.sio_RTS(number_, on ? 1 : 0); }
    bool OnArrival(std::function<void()> notify) override
    {
        return lib_.sio_rxnotify(number_, std::move(notify));
    }
    bool IsOpen() const override { return true; }
    void Close() override { lib_.sio_close(number_); }

private:
    ISerialLibrary &lib_;
    int number_;
};

// Sets the line of `port` as the window's channel does (cComm::OpenComm):
// 0 set, 1 refused, 3 no code for the rate.
int SetLineAsTheChannel(Port &port, const LineSettings &line)
{
    Global::InitLineTables();
    const int code = Global::LookupBaudCode(line.baud);
    if (code == -1)
        return 3;
    const int parity = line.parity == 1 ? SioMode::P_ODD : line.parity == 2 ? SioMode::P_EVEN : SioMode::P_NONE;
    const int stop = line.stopBits == 2 ? SioMode::STOP_2 : SioMode::STOP_1;
    if (port.SetLine(Global::BaudRateOfCode(code), parity | SioMode::BIT_8 | stop) != 0 ||
        port.SetFlow(0) != 0 || port.SetDtr(true) != 0 || port.SetRts(true) != 0)
        return 1;
    const int32_t baud = port.Rate();
    if (baud <= 0)
        return 1;
    port.SetWriteTimeout(Global::OpenWriteTimeoutMs(baud));
    return 0;
}
} // namespace

Link::Link(ISerialLibrary &library, IClock &clock, Monitor monitor) : Link(clock, std::move(monitor))
{
    lib_ = &library;
}

Link::Link(IClock &clock, Monitor monitor) : clock_(clock), monitor_(std::move(monitor))
{
    since_.start();
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &deliver_})
        t->setSingleShot(true);
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_})
        t->setTimerType(Qt::PreciseTimer);
    QObject::connect(&gap_, &QTimer::timeout, [this] {
        if (waiting_ && !sent_)
            TrySend();
    });
    QObject::connect(&wait_, &QTimer::timeout, [this] {
        // The notice of bytes that came just now may still be queued.
        Arrived();
        if (!waiting_ || !sent_)
            return;
        if (held_)
            Finish((*held_)[1] & 0x80 ? ReplyStatus::Exception : ReplyStatus::Complete, *held_);
        else if (kind_ == Kind::ModbusTcp || in_.empty())
            Finish(ReplyStatus::None);
    });
    QObject::connect(&silence_, &QTimer::timeout, [this] {
        Arrived();
        if (!waiting_ || !sent_)
            return;
        if (held_)
            Finish((*held_)[1] & 0x80 ? ReplyStatus::Exception : ReplyStatus::Complete, *held_);
        else
            Finish(ReplyStatus::Damaged, in_);
    });
    QObject::connect(&limit_, &QTimer::timeout, [this] {
        if (waiting_ && sent_)
            Finish(kind_ == Kind::ModbusTcp ? ReplyStatus::None : ReplyStatus::Damaged, in_);
    });
    QObject::connect(&hold_, &QTimer::timeout, [this] {
        if (waiting_ && held_)
            Finish((*held_)[1] & 0x80 ? ReplyStatus::Exception : ReplyStatus::Complete, *held_);
    });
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

int Link::Open(int port, const LineSettings &line, Kind kind)
{
    Close();
    if (!lib_)
        return 1;
    comm_ = std::make_unique<cComm>(*lib_, clock_);
    port_ = port;
    line_ = line;
    kind_ = kind;
    // The window's channel: stop bit 0 is one, 1 is two.
    const int result = comm_->OpenComm(port, line.baud, line.stopBits == 2 ? 1 : 0, line.parity);
    if (result != 0) {
        comm_.reset();
        return result;
    }
    wire_ = std::make_unique<NumberedPort>(*lib_, port);
    open_ = true;
    notices_ = wire_->OnArrival([this] { Arrived(); });
    return 0;
}

int Link::Open(std::unique_ptr<::Port> port, const LineSettings &line, Kind kind)
{
    Close();
    port_ = 0;
    line_ = line;
    kind_ = kind;
    if (!port)
        return 1;
    const int result = SetLineAsTheChannel(*port, line);
    if (result != 0) {
        port->Close();
        return result;
    }
    wire_ = std::move(port);
    open_ = true;
    notices_ = wire_->OnArrival([this] { Arrived(); });
    return 0;
}

void Link::Close()
{
    Cancel();
    if (comm_) {
        // The channel closes the numbered port.
        wire_.reset();
        comm_->CloseComm();
        comm_.reset();
    } else if (wire_) {
        wire_->OnArrival({});
        wire_->Close();
        wire_.reset();
    }
    open_ = false;
    notices_ = false;
    in_.clear();
    unanswered_.clear();
    awaiting_.clear();
    recent_.clear();
    held_.reset();
    unansweredTransaction_.reset();
    gatewayQueues_ = false;
    quietAtMs_ = 0;
}

bool Link::IsOpen() const
{
    return open_ && wire_ != nullptr;
}

void Link::Cancel()
{
    if (waiting_ && sent_ && kind_ == Kind::ModbusTcp) {
        unansweredTransaction_ = transaction_;
        holdUntilMs_ = NowMs() + waitMs_;
    }
    waiting_ = false;
    sent_ = false;
    done_ = nullptr;
    held_.reset();
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_, &deliver_})
        t->stop();
}

void Link::Ask(const ByteArray &request, int waitMs, Done done, int retries, int gapMs)
{
    Cancel();
    ex_ = Exchange{};
    done_ = std::move(done);
    waiting_ = true;
    request_ = request;
    waitMs_ = std::max(1, waitMs);
    retriesLeft_ = std::max(0, retries);
    gapMs_ = std::max(gapMs, ReplyGapMs(FramingOf(line_)));
    if (!IsOpen()) {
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
    if (kind_ != Kind::ModbusTcp) {
        // Whatever a slow module said late: the line is not quiet yet.
        dropped_.bytes += static_cast<int>(bytes.size());
        quietAtMs_ = std::max(quietAtMs_, NowMs() + ReplyGapMs(FramingOf(line_)));
        return;
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    while (const auto u = NextMbapFrame()) {
        if (!OfferLate(*u))
            ++dropped_.frames;
        NoteLate(u->transactionId);
        if (unansweredTransaction_ && u->transactionId == *unansweredTransaction_)
            unansweredTransaction_.reset(); // the gateway is through with it
    }
}

void Link::TrySend()
{
    DropPending();
    double wait = 0;
    if (kind_ == Kind::ModbusTcp) {
        // A gateway works through its requests one at a time: one sent now
        // would wait behind the one it still works on.
        if (unansweredTransaction_ && gatewayQueues_)
            wait = holdUntilMs_ - NowMs();
    } else {
        wait = quietAtMs_ - NowMs();
    }
    if (wait > 0) {
        gap_.start(static_cast<int>(std::ceil(wait)));
        if (!notices_)
            poll_.start();
        return;
    }
    unansweredTransaction_.reset();
    Send();
}

void Link::Send()
{
    poll_.stop();
    ByteArray wire = request_;
    if (kind_ == Kind::ModbusTcp) {
        const auto framed = Mbap::WrapRequest(request_, ++transaction_);
        if (!framed) {
            Finish(ReplyStatus::Damaged);
            return;
        }
        wire = *framed;
        awaiting_.emplace_back(transaction_, request_);
        // Answers to requests further back are not waited for.
        constexpr size_t kAwaitedAtMost = 16;
        while (awaiting_.size() > kAwaitedAtMost)
            awaiting_.pop_front();
    } else {
        in_.clear();
    }
    held_.reset();
    if (monitor_)
        monitor_(tq08::SentRecord(request_));
    const int written = wire_->Write(wire.data(), static_cast<int>(wire.size()));
    sent_ = true;
    ++ex_.attempts;
    sentAtMs_ = NowMs();
    const Framing framing = FramingOf(line_);
    if (kind_ != Kind::ModbusTcp)
        quietAtMs_ = sentAtMs_ + WireMs(static_cast<int>(wire.size()), framing) + ReplyGapMs(framing);
    if (written != static_cast<int>(wire.size())) {
        Finish(written < 0 ? ReplyStatus::PortLost : ReplyStatus::None);
        return;
    }
    expected_ = ExpectedReplyLength(request_);
    deadlineMs_ = sentAtMs_ + waitMs_;
    wait_.start(waitMs_);
    // Beginning late and babbling on is damage, not a reply without end.
    const double replyMs = WireMs(expected_ > 0 ? expected_ : 256, framing);
    limit_.start(waitMs_ + static_cast<int>(std::ceil(2 * replyMs)) + 4 * gapMs_);
    if (!notices_)
        poll_.start();
    // A reply already in (a fast device server, a test's loopback).
    if (kind_ == Kind::ModbusTcp && !in_.empty())
        TakeMbap();
}

void Link::Arrived()
{
    if (!waiting_ || !sent_) {
        DropPending();
        // The gateway answered the request it held: the next may go now.
        if (waiting_ && !sent_ && kind_ == Kind::ModbusTcp && !unansweredTransaction_ &&
            gap_.isActive())
            gap_.start(0);
        return;
    }
    ByteArray bytes;
    const bool ok = ReadIn(bytes);
    if (!bytes.empty()) {
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        if (kind_ == Kind::ModbusTcp) {
            TakeMbap();
        } else {
            // A whole frame is followed by the line's silence.
            quietAtMs_ = NowMs() + ReplyGapMs(FramingOf(line_));
            TakeRtu();
        }
    }
    if (!ok && waiting_ && sent_)
        Finish(ReplyStatus::PortLost, kind_ == Kind::ModbusTcp ? ByteArray{} : in_);
}

void Link::RestartWait()
{
    const double remaining = deadlineMs_ - NowMs();
    wait_.start(std::max(1, static_cast<int>(std::ceil(remaining))));
}

bool Link::RecentlySeen(const ByteArray &frame) const
{
    const double now = NowMs();
    return std::any_of(recent_.begin(), recent_.end(), [&](const Seen &s) {
        return now - s.atMs <= RepeatWindowMs && s.frame == frame;
    });
}

void Link::TakeRtu()
{
    // The late reply to the request before, which got none in time, ahead of
    // this one's (a device server may pass both on in one piece).
    while (!unanswered_.empty()) {
        const size_t late = HeadFrameOf(in_, unanswered_);
        if (late == 0 || ReplyFits(ByteArray(in_.begin(), in_.begin() + late), request_))
            break;
        ++dropped_.frames;
        unanswered_.clear();
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(late));
        if (in_.empty()) {
            silence_.stop();
            RestartWait();
            return;
        }
    }
    // Through a device server: an earlier reply passed on again, of another
    // shape than this request's reply, at the head.
    while (kind_ == Kind::RtuOverTcp && !in_.empty()) {
        const double now = NowMs();
        const auto seen = std::find_if(recent_.begin(), recent_.end(), [&](const Seen &s) {
            return now - s.atMs <= RepeatWindowMs && in_.size() >= s.frame.size() &&
                   std::equal(s.frame.begin(), s.frame.end(), in_.begin()) &&
                   !ReplyFits(s.frame, request_);
        });
        if (seen == recent_.end())
            break;
        ++dropped_.frames;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(seen->frame.size()));
        if (in_.empty()) {
            silence_.stop();
            RestartWait();
            return;
        }
    }
    const auto status = ReplyCompletion(in_, expected_);
    if (!status) {
        wait_.stop();
        silence_.start(gapMs_);
        return;
    }
    if (*status == ReplyStatus::Damaged && kind_ == Kind::RtuOverTcp && expected_ > 0 &&
        in_.size() > static_cast<size_t>(expected_)) {
        // Through a device server: the reply and its repeat in one piece.
        const auto end = in_.begin() + expected_;
        const size_t rest = in_.size() - static_cast<size_t>(expected_);
        if (CheckCRC(in_, static_cast<int16_t>(expected_)) && rest <= static_cast<size_t>(expected_) &&
            std::equal(end, in_.end(), in_.begin()) &&
            ReplyFits(ByteArray(in_.begin(), end), request_)) {
            ++dropped_.frames;
            in_.erase(end, in_.end());
            TakeRtu();
            return;
        }
    }
    if (*status == ReplyStatus::Damaged) {
        // A frame of another shape than this request's reply, whole and
        // sound, is another master's on a shared line: dropped and counted.
        const int foreign = ForeignFrameAt(in_, request_);
        if (foreign < 0) {
            wait_.stop();
            silence_.start(gapMs_);
            return;
        }
        if (foreign > 0) {
            ++dropped_.frames;
            in_.erase(in_.begin(), in_.begin() + foreign);
            if (in_.empty()) {
                silence_.stop();
                RestartWait();
            } else {
                TakeRtu();
            }
            return;
        }
    }
    silence_.stop();
    if (*status == ReplyStatus::Damaged) {
        if (held_)
            Finish((*held_)[1] & 0x80 ? ReplyStatus::Exception : ReplyStatus::Complete, *held_);
        else
            Finish(ReplyStatus::Damaged, in_);
        return;
    }
    const ByteArray frame = in_;
    const bool repeat = kind_ == Kind::RtuOverTcp && RecentlySeen(frame);
    if (!ReplyFits(frame, request_)) {
        if (repeat) {
            // A device server passing an earlier reply on again.
            ++dropped_.frames;
            in_.clear();
            RestartWait();
            return;
        }
        Finish(*status, frame); // the caller tells what it is
        return;
    }
    if (kind_ == Kind::RtuOverTcp) {
        if (held_ && !repeat) {
            // A new fitting frame after the one held back: that one was a
            // repeat of an earlier reply.
            ++dropped_.frames;
            held_.reset();
            hold_.stop();
        } else if (repeat) {
            if (held_)
                ++dropped_.frames; // two alike: one of them is a repeat
            held_ = frame;
            in_.clear();
            wait_.stop();
            const double remaining = deadlineMs_ - NowMs();
            const double holdMs =
                std::min(remaining, std::max({double(gapMs_), 4 * lastReplyMs_, MinHoldMs}));
            hold_.start(std::max(1, static_cast<int>(std::ceil(holdMs))));
            return;
        }
    }
    Finish(*status, frame);
}

std::optional<Mbap::Unwrapped> Link::NextMbapFrame()
{
    const auto u = Mbap::UnwrapReply(in_.data(), static_cast<int>(in_.size()));
    if (u.kind == Mbap::Unwrapped::Kind::NeedMore)
        return std::nullopt;
    if (u.kind == Mbap::Unwrapped::Kind::Bad) {
        // Out of step: nothing after such a header can be placed.
        dropped_.bytes += static_cast<int>(in_.size());
        in_.clear();
        return std::nullopt;
    }
    in_.erase(in_.begin(), in_.begin() + u.consumed);
    return u;
}

void Link::TakeMbap()
{
    while (waiting_ && sent_) {
        const auto next = NextMbapFrame();
        if (!next)
            return;
        const Mbap::Unwrapped &u = *next;
        const Mbap::Answer answer = Mbap::Match(u, transaction_, Mbap::ReplyUnit(request_));
        if (!Mbap::Answers(answer)) {
            if (!OfferLate(u))
                ++dropped_.frames;
            NoteLate(u.transactionId);
            continue;
        }
        // Answered: a repeat of this answer is no late answer.
        std::erase_if(awaiting_, [&](const auto &a) { return a.first == u.transactionId; });
        if (answer == Mbap::Answer::Reply)
            Finish(ReplyStatus::Complete, u.rtu);
        else if (answer == Mbap::Answer::GatewayNoModule)
            Finish(ReplyStatus::None, u.rtu, u.rtu[2]);
        else
            Finish(ReplyStatus::Exception, u.rtu);
        return;
    }
}

bool Link::OfferLate(const Mbap::Unwrapped &u)
{
    const auto it = std::find_if(awaiting_.begin(), awaiting_.end(),
                                 [&](const auto &a) { return a.first == u.transactionId; });
    if (it == awaiting_.end())
        return false;
    const ByteArray request = it->second;
    // From the very station it went to: a late answer to station 0, which a
    // module gives with its own address, is not offered.
    const Mbap::Answer answer = Mbap::Match(u, it->first, request[0]);
    if (!Mbap::Answers(answer))
        return false;
    // Whatever it says, the gateway is through with that request.
    awaiting_.erase(it);
    if (answer == Mbap::Answer::GatewayNoModule || !onLateAnswer)
        return false;
    const bool taken = onLateAnswer(request, u.rtu);
    if (taken && monitor_)
        monitor_(tq08::ReceivedRecord(u.rtu));
    return taken;
}

void Link::NoteLate(uint16_t transaction)
{
    // An answer to an earlier request: this gateway answers every request in
    // turn, late ones too.
    const uint16_t age = static_cast<uint16_t>(transaction_ - transaction);
    if (age >= 1 && age < 0x8000)
        gatewayQueues_ = true;
}

void Link::Finish(ReplyStatus status, ByteArray reply, uint8_t gateway)
{
    if (!waiting_)
        return;
    for (QTimer *t : {&gap_, &wait_, &silence_, &limit_, &hold_, &poll_})
        t->stop();
    if (!reply.empty() && monitor_)
        monitor_(tq08::ReceivedRecord(reply));
    const bool answered = status == ReplyStatus::Complete || status == ReplyStatus::Exception;
    if (kind_ == Kind::ModbusTcp) {
        if (sent_ && status == ReplyStatus::None && gateway == 0) {
            unansweredTransaction_ = transaction_;
            holdUntilMs_ = NowMs() + waitMs_;
        }
    } else {
        if (status == ReplyStatus::Damaged)
            quietAtMs_ = std::max(quietAtMs_, NowMs() + gapMs_);
        if (answered) {
            lastReplyMs_ = NowMs() - sentAtMs_;
            unanswered_.clear();
            if (kind_ == Kind::RtuOverTcp) {
                recent_.push_back({reply, NowMs()});
                if (recent_.size() > RecentReplies)
                    recent_.pop_front();
            }
        } else if (sent_ && (status == ReplyStatus::None || status == ReplyStatus::Damaged)) {
            unanswered_ = request_;
        }
        held_.reset();
        in_.clear();
    }
    ex_.status = status;
    ex_.reply = std::move(reply);
    ex_.gateway = gateway;
    sent_ = false;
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
    Done done = std::move(done_);
    done_ = nullptr;
    const Exchange ex = ex_;
    if (done)
        done(ex);
}

} // namespace tq08link
