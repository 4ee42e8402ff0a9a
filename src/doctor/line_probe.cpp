/*
 * Sends a request on a port and sorts what comes back into echo, late reply, strays and reply,
 * with an arrival time kept for each byte. Take() drains the port into in_ and stamps each piece;
 * RunUntil() spins an event loop around it until a condition holds or a movable deadline passes.
 * Listen() and Quiet() hand in_ out and empty it, while Ask() discards it, writes, then has
 * Judge() reread all the bytes gathered so far whenever more may have come.
 */
#include "doctor/line_probe.h"

#include <algorithm>
#include <cmath>

#include <QEventLoop>
#include <QTimer>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "link/line_timing.h"
#include "module/requests.h"
#include "serial/port.h"

namespace tq08cli
{

using tq08link::FramingOf;

size_t AnswerAt(const ByteArray &bytes, size_t at, const ByteArray &request)
{
    if (at >= bytes.size() || request.empty())
        return 0;
    const ByteArray rest(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    const int length = Modbus::AnswerLengthAt(rest, request);
    // A frame still short of its length gives 0, so the same position can succeed on a later call,
    // once more bytes are in.
    if (length <= 0 || rest.size() < static_cast<size_t>(length) ||
        !CheckCRC(rest, static_cast<int16_t>(length)))
        return 0;
    const ByteArray frame(rest.begin(), rest.begin() + length);
    return tq08link::ReplyFits(frame, request) ? static_cast<size_t>(length) : 0;
}

LineProbe::LineProbe(::Port &port, const tq08link::LineSettings &line, Monitor monitor)
    : port_(port), line_(line), monitor_(std::move(monitor)),
      gapMs_(tq08link::ReplyGapMs(FramingOf(line)))
{
    // The clock must run before the notice is set, since Take() stamps arrivals with it.
    clock_.start();
    notices_ = port_.OnArrival([this] {
        Take();
        // Called through a copy, so the callable outlives its own run even if wake_ is reassigned
        // meanwhile.
        if (const auto wake = wake_)
            wake();
    });
}

LineProbe::~LineProbe()
{
    // The notice captures this, so it must be gone before the probe is.
    port_.OnArrival({});
}

double LineProbe::NowMs() const
{
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

void LineProbe::Take()
{
    uint8_t chunk[512];
    while (!lost_) {
        const int n = port_.Read(chunk, sizeof chunk);
        if (n < 0)
            lost_ = true;
        if (n <= 0)
            break;
        const double now = NowMs();
        // One stamp covers the whole piece: bytes from one read count as having arrived together.
        in_.push_back({now, ByteArray(chunk, chunk + n)});
        lastByteMs_ = now;
    }
}

void LineProbe::RunUntil(const std::function<double()> &until, const std::function<bool()> &done)
{
    Take();
    if (lost_ || done() || NowMs() >= until())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QTimer poll; // where the port gives no notices
    poll.setInterval(1);
    // Rounded up so the timer doesn't fire just short of the deadline, and held at 0 for a
    // deadline already past.
    auto arm = [&] { timer.start(std::max(0, static_cast<int>(std::ceil(until() - NowMs())))); };
    // An arrival can move the deadline, so a timer that fires early for the new one is armed again
    // instead of ending the loop.
    auto check = [&] {
        Take();
        if (lost_ || done() || NowMs() >= until())
            loop.quit();
        else
            arm();
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, check);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    wake_ = check;
    arm();
    if (!notices_)
        poll.start();
    loop.exec();
    // check refers to locals of this call, so a notice after the return must not reach it.
    wake_ = nullptr;
}

std::vector<Arrival> LineProbe::Listen(double ms)
{
    const double end = NowMs() + ms;
    RunUntil([end] { return end; }, [] { return false; });
    Take();
    return std::exchange(in_, {});
}

std::vector<Arrival> LineProbe::Quiet(double extraMs)
{
    const double start = NowMs();
    // With start 100, last byte at 98, a gap of 4 and extraMs 10, the deadline is 112; a byte at
    // 105 moves it to 119.
    RunUntil([&] { return std::max(start, lastByteMs_ + gapMs_) + extraMs; }, [] { return false; });
    Take();
    return std::exchange(in_, {});
}

LineProbe::Reading LineProbe::Judge(const ByteArray &request, const ByteArray &in, bool &echoKnown,
                                    bool &echo, const ByteArray &previous)
{
    const size_t n = request.size();
    // The echo stays undecided while the bytes are a shorter match of the request's beginning: 3
    // matching bytes of 8 settle nothing, one differing byte rules it out. Once settled, it is not
    // judged again.
    if (!echoKnown) {
        if (in.size() >= n) {
            echoKnown = true;
            echo = std::equal(request.begin(), request.end(), in.begin());
        } else if (!std::equal(in.begin(), in.end(), request.begin())) {
            echoKnown = true;
        }
    }
    Reading r;
    r.start = echo ? n : 0;
    r.strays = r.start;
    for (size_t k = r.start; k < in.size(); ++k) {
        if (const size_t length = AnswerAt(in, k, request)) {
            r.replyAt = k;
            r.replyLength = length;
            return r;
        }
        // The late reply to the request before, while nothing else came
        // ahead of it.
        if (k == r.strays && r.lateLength == 0) {
            if (const size_t late = AnswerAt(in, k, previous)) {
                r.lateAt = k;
                r.lateLength = late;
                r.strays = k + late;
                // The loop's own increment adds the last step: a 7-byte late reply at 8 sets
                // strays to 15 and k to 14, so the search resumes at 15.
                k += late - 1;
            }
        }
    }
    return r;
}

Probe LineProbe::Ask(const ByteArray &request, int waitMs, const ByteArray &previous)
{
    Probe p;
    p.request = request;
    Take();
    in_.clear(); // what came before the request is the caller's Quiet()'s
    if (monitor_)
        monitor_(tq08::SentRecord(request));
    const int written = port_.Write(request.data(), static_cast<int>(request.size()));
    // Stamped after Write() returns, so the time spent in the monitor and in the write isn't
    // counted as the station's delay.
    p.sentMs = NowMs();
    if (written != static_cast<int>(request.size()) || lost_) {
        p.outcome = written < 0 || lost_ ? Probe::Outcome::PortLost : Probe::Outcome::None;
        return p;
    }
    const tq08link::Framing framing = FramingOf(line_);
    // Beginning late and babbling on is damage, not a reply without end.
    const double limit = p.sentMs + waitMs + 2 * tq08link::WireMs(2 * 256, framing) + 4 * gapMs_;
    ByteArray in;
    std::vector<double> times;
    bool echoKnown = false;
    Reading r;
    auto absorb = [&] {
        for (const Arrival &a : in_) {
            in.insert(in.end(), a.bytes.begin(), a.bytes.end());
            times.insert(times.end(), a.bytes.size(), a.atMs);
        }
        in_.clear();
    };
    // Bytes beyond the echo (or what may yet be it) begin the reply.
    auto begun = [&] { return in.size() > (p.echo || !echoKnown ? request.size() : 0); };
    // Until the reply begins, waitMs counts from the sending; afterwards each arrival extends the
    // wait, but never past limit.
    auto until = [&] {
        if (!begun())
            return p.sentMs + waitMs;
        return std::min(lastByteMs_ + std::max(gapMs_, JoinMs), limit);
    };
    auto whole = [&] {
        absorb();
        r = Judge(request, in, echoKnown, p.echo, previous);
        return r.replyLength > 0;
    };
    RunUntil(until, whole);
    if (!lost_ && r.replyLength > 0) {
        // The line falls silent: what comes until then follows the reply.
        RunUntil([&] { return std::min(lastByteMs_ + gapMs_, limit); }, [] { return false; });
    }
    // The silence wait leaves its bytes in in_, so they are absorbed and judged here before the
    // parts are cut out.
    whole();
    // A lost port outranks a reply that already came whole.
    if (lost_) {
        p.outcome = Probe::Outcome::PortLost;
        return p;
    }
    auto part = [&](size_t from, size_t to) {
        return ByteArray(in.begin() + static_cast<std::ptrdiff_t>(std::min(from, in.size())),
                         in.begin() + static_cast<std::ptrdiff_t>(std::min(to, in.size())));
    };
    if (r.lateLength > 0) {
        p.late = part(r.lateAt, r.lateAt + r.lateLength);
        p.lateArrivedMs = times[r.lateAt];
    }
    if (r.replyLength > 0) {
        p.outcome = Probe::Outcome::Reply;
        p.before = part(r.strays, r.replyAt);
        p.reply = part(r.replyAt, r.replyAt + r.replyLength);
        const size_t end = r.replyAt + r.replyLength;
        // With a 1 ms character, bytes up to 3 ms after the reply's last byte go to after, the
        // rest to later.
        const double adjacentMs = times[end - 1] + 2 * tq08link::CharUs(framing) / 1000 + 1;
        size_t split = end;
        while (split < in.size() && times[split] <= adjacentMs)
            ++split;
        p.after = part(end, split);
        p.later = part(split, in.size());
        p.exception = (p.reply[1] & Modbus::Fn::ExceptionBit) != 0;
        p.firstMs = times[r.replyAt] - p.sentMs;
        p.lastMs = times[r.replyAt + r.replyLength - 1] - p.sentMs;
        p.replyArrivedMs = times[r.replyAt];
        // The pieces the reply came in (runs of bytes that arrived
        // together): how long after the piece before each came, beyond the
        // time its own bytes take on the wire.
        const double slack = 1.5 * tq08link::CharUs(framing) / 1000 + 2;
        std::vector<size_t> starts{r.replyAt};
        for (size_t i = r.replyAt + 1; i < end; ++i)
            if (times[i] != times[i - 1])
                starts.push_back(i);
        for (size_t j = 1; j < starts.size(); ++j) {
            const size_t to = j + 1 < starts.size() ? starts[j + 1] : end;
            const double pause = times[starts[j]] - times[starts[j - 1]];
            // If a piece takes 8 ms on the wire and a character 1 ms, slack is 3.5 ms: a pause of
            // 16 ms is recorded, one of 11 ms is not.
            if (pause > tq08link::WireMs(static_cast<int>(to - starts[j]), framing) + slack)
                p.pausesMs.push_back(pause);
            p.cut = p.cut || pause > gapMs_;
        }
    } else {
        // An echo that broke off partway ends up here as Damaged, since it was never settled as an
        // echo and strays is still 0.
        p.reply = part(r.strays, in.size());
        p.outcome = p.reply.empty() ? Probe::Outcome::None : Probe::Outcome::Damaged;
        if (!p.reply.empty())
            p.firstMs = times[r.strays] - p.sentMs;
    }
    if (monitor_ && !p.reply.empty())
        monitor_(tq08::ReceivedRecord(p.reply));
    return p;
}

} // namespace tq08cli
