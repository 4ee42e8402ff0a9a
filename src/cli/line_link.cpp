/*
 * Sends one request at a time over a serial link and gathers the reply, without blocking. Ask
 * waits until the line has been quiet long enough, Send writes and starts the timers, Arrived
 * collects bytes, and Finish hands the result to the callback. Bytes are looked for on the
 * library's notice or, without one, by polling. The timers decide when no reply, a broken one or
 * an endless one is given up; waiting_ tells whether an exchange is still open.
 */
#include "cli/line_link.h"

#include <cmath>

#include "module/requests.h"
#include "serial/serial_library.h"

namespace tq08cli
{

// Time on the wire in milliseconds, each byte with its start, parity and stop bits. 8 bytes at
// 9600 baud, no parity and 1 stop bit: 8 * 10 * 1000 / 9600 = 8.33. A rate of 0 or less gives 0.
double WireMs(int bytes, const LineSettings &line)
{
    if (line.baud <= 0)
        return 0;
    const int bits = 1 + 8 + (line.parity != 0 ? 1 : 0) + line.stopBits;
    return bytes * bits * 1000.0 / line.baud;
}

LineLink::LineLink(ISerialLibrary &library, IClock &clock,
                   std::function<void(const QString &)> monitor)
    : lib_(library), monitor_(std::move(monitor)), transport_(library, clock)
{
    since_.start();
    // poll_ is left out, as it has to repeat.
    for (QTimer *t : {&firstByte_, &silence_, &limit_, &gap_})
        t->setSingleShot(true);
    for (QTimer *t : {&firstByte_, &silence_, &limit_, &poll_, &gap_})
        t->setTimerType(Qt::PreciseTimer);
    QObject::connect(&gap_, &QTimer::timeout, [this] { Send(); });
    QObject::connect(&firstByte_, &QTimer::timeout, [this] {
        // The notice of bytes that came just now may still be queued.
        Arrived();
        // Arrived may have finished the exchange or found the first bytes; only a reply still
        // empty counts as none.
        if (waiting_ && ex_.reply.empty())
            Finish(ReplyStatus::None);
    });
    QObject::connect(&silence_, &QTimer::timeout, [this] {
        Arrived();
        if (waiting_)
            Finish(ReplyStatus::Damaged);
    });
    QObject::connect(&limit_, &QTimer::timeout, [this] {
        if (waiting_)
            Finish(ReplyStatus::Damaged);
    });
    poll_.setInterval(1);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Arrived(); });
}

LineLink::~LineLink()
{
    Close();
}

int LineLink::Open(int port, const LineSettings &line)
{
    Cancel();
    const int result = transport_.Open(port, line);
    // When the notice cannot be set up, Send falls back on poll_.
    notices_ = result == 0 && lib_.sio_rxnotify(port, [this] { Arrived(); });
    return result;
}

void LineLink::Close()
{
    Cancel();
    transport_.Close();
    notices_ = false;
}

bool LineLink::IsOpen() const
{
    return transport_.IsOpen();
}

void LineLink::Drain()
{
    uint8_t chunk[256];
    while (lib_.sio_read(transport_.Port(), chunk, sizeof chunk) > 0) {
    }
}

// Drops an exchange still waiting without calling its callback.
void LineLink::Cancel()
{
    waiting_ = false;
    done_ = nullptr;
    for (QTimer *t : {&firstByte_, &silence_, &limit_, &poll_, &gap_})
        t->stop();
}

void LineLink::Ask(const ByteArray &request, int firstByteMs, Done done, int gapMs)
{
    Cancel();
    ex_ = Exchange{};
    ex_.attempts = 1;
    done_ = std::move(done);
    waiting_ = true;
    request_ = request;
    firstByteMs_ = firstByteMs;
    // The caller can lengthen the gap but not go below the silence the baud rate calls for.
    gapMs_ = std::max(gapMs, SilenceMs(transport_.Line().baud));
    if (!IsOpen()) {
        // Queued, so that the callback does not run inside Ask.
        QTimer::singleShot(0, &limit_, [this] { Finish(ReplyStatus::PortLost); });
        return;
    }
    const double wait = quietAtMs_ - static_cast<double>(since_.nsecsElapsed()) / 1e6;
    // Rounded up, since the timer takes whole milliseconds: 1.2 becomes 2, where 1 would send too
    // early.
    if (wait > 0)
        gap_.start(static_cast<int>(std::ceil(wait)));
    else
        Send();
}

void LineLink::Send()
{
    const ByteArray &request = request_;
    const int firstByteMs = firstByteMs_;
    // Whatever a slow module said late belongs to the exchange before.
    Drain();
    if (monitor_)
        monitor_(tq08::SentRecord(request));
    const int written =
        lib_.sio_write(transport_.Port(), request.data(), static_cast<int>(request.size()));
    const LineSettings &line = transport_.Line();
    // The line counts as busy for the request's own wire time plus the silence; Arrived moves this
    // on as bytes come.
    quietAtMs_ = static_cast<double>(since_.nsecsElapsed()) / 1e6 +
                 WireMs(static_cast<int>(request.size()), line) + SilenceMs(line.baud);
    if (written != static_cast<int>(request.size())) {
        const ReplyStatus status = written < 0 ? ReplyStatus::PortLost : ReplyStatus::None;
        QTimer::singleShot(0, &limit_, [this, status] { Finish(status); });
        return;
    }
    expected_ = tq08::ExpectedReplyLength(request);
    firstByte_.start(std::max(1, firstByteMs));
    // Beginning late and babbling on is damage, not a reply without end.
    const double replyMs = WireMs(expected_ > 0 ? expected_ : 256, line);
    // With 200 ms for the first byte, a 5 ms gap and 13 bytes expected at 9600 baud (13.54 ms),
    // the limit is 200 + 28 + 20 = 248 ms.
    limit_.start(firstByteMs + static_cast<int>(std::ceil(2 * replyMs)) + 4 * gapMs_);
    if (!notices_)
        poll_.start();
}

void LineLink::Arrived()
{
    if (!waiting_)
        return; // read with the next exchange's drain
    uint8_t chunk[256];
    bool came = false;
    while (true) {
        const int n = lib_.sio_read(transport_.Port(), chunk, sizeof chunk);
        if (n < 0) {
            Finish(ReplyStatus::PortLost);
            return;
        }
        if (n == 0)
            break;
        ex_.reply.insert(ex_.reply.end(), chunk, chunk + n);
        came = true;
    }
    if (!came)
        return;
    quietAtMs_ = static_cast<double>(since_.nsecsElapsed()) / 1e6 + gapMs_;
    if (const auto status = ReplyCompletion(ex_.reply, expected_)) {
        Finish(*status);
        return;
    }
    // From the first byte on, the silence timer watches instead, restarted with each batch.
    firstByte_.stop();
    silence_.start(gapMs_);
}

void LineLink::Finish(ReplyStatus status)
{
    if (!waiting_)
        return;
    // Taken out before Cancel, which clears done_. The queued call holds its own copy of the
    // exchange, so the callback may Ask again, which resets ex_.
    Done done = std::move(done_);
    Cancel();
    ex_.status = status;
    if (!ex_.reply.empty() && monitor_)
        monitor_(tq08::ReceivedRecord(ex_.reply));
    // From a fresh turn of the event loop: the callback may close the port,
    // which must not happen inside the port's own notice.
    if (done)
        QTimer::singleShot(0, &limit_, [done = std::move(done), ex = ex_] { done(ex); });
}

} // namespace tq08cli
