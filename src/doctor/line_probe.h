#pragma once

#include <functional>
#include <vector>

#include <QElapsedTimer>

#include "codec/bytearray.h"
#include "link/exchange.h"

class Port;

// The line check's own hands on a port: it listens, and it sends a request
// and takes in what comes back byte by byte with the moment each piece
// arrived, so that what tq08r's link would hide (an echo, stray bytes around
// a reply, the beat an adapter hands bytes on at) shows. On the event loop:
// each call runs it until its answer is in.
namespace tq08cli
{

// Bytes as the port handed them on: the moment (ms on the probe's clock) and
// what came.
struct Arrival {
    double atMs = 0;
    ByteArray bytes;
};

// What one request got.
struct Probe {
    enum class Outcome {
        Reply,    // a sound frame that answers the request (its reply or an exception)
        Damaged,  // bytes came, and no such frame among them before the line fell silent
        None,     // nothing but the echo, if any, within the wait
        PortLost, // the port went away
    };
    Outcome outcome = Outcome::None;
    ByteArray request;
    double sentMs = 0;
    // An exact copy of the request came back first: the line echoes. (A
    // copy of a read request is never its reply.)
    bool echo = false;
    // Bytes after the echo that came ahead of the reply, and right after it
    // (within two characters and a millisecond of its last byte): strays
    // around it. Bytes that came later, before the line fell silent: `later`.
    ByteArray before;
    ByteArray after;
    ByteArray later;
    // The reply frame (Reply), or the bytes after the echo (Damaged).
    ByteArray reply;
    bool exception = false;
    // A sound frame that answers the request sent before this one (which
    // got none in time) came ahead of the reply: that request's late reply,
    // and the moment it arrived.
    ByteArray late;
    double lateArrivedMs = -1;
    // From the request sent to the reply's first byte and to its last.
    double firstMs = -1;
    double lastMs = -1;
    // The moment the piece with the reply's first byte arrived.
    double replyArrivedMs = -1;
    // Pauses between the pieces the reply came in, each longer than the
    // wire explains (a character and a half, and 2 ms for the PC's own
    // hand-on), in ms.
    std::vector<double> pausesMs;
    // A pause in it was longer than the silence that ends a reply: tq08r's
    // link (and any master that frames by silence) takes the reply cut
    // there as damaged.
    bool cut = false;
};

// The length of a sound frame at `at` in `bytes` that answers `request`
// (its reply or an exception of its function), or 0.
size_t AnswerAt(const ByteArray &bytes, size_t at, const ByteArray &request);

class LineProbe
{
public:
    using Monitor = std::function<void(const QString &)>;
    // On an open port at `line` (its timing: the silence before a request
    // and after a reply). The probe takes the port's arrival notice while it
    // lives.
    LineProbe(::Port &port, const tq08link::LineSettings &line, Monitor monitor = {});
    ~LineProbe();
    LineProbe(const LineProbe &) = delete;
    LineProbe &operator=(const LineProbe &) = delete;

    double NowMs() const;
    bool Lost() const { return lost_; }
    // The silence that ends a reply and must come before a request.
    double GapMs() const { return gapMs_; }
    // How long the probe waits on for the rest of a reply that stopped short
    // (an adapter may hold its rest back for its latency timer), before it
    // counts as damaged.
    static constexpr double JoinMs = 40;

    // Everything that comes for `ms`.
    std::vector<Arrival> Listen(double ms);
    // Waits until the line has been quiet for GapMs() and then `extraMs`
    // more (a byte that comes starts it again): what came meanwhile.
    std::vector<Arrival> Quiet(double extraMs);
    // Sends `request` and takes in what comes: the reply (after the echo,
    // if the line echoes) whole, damage once the line falls silent, or
    // nothing within `waitMs` (a reply that stops short is waited for
    // JoinMs); then waits for the line to fall silent. A
    // reply to `previous` (the request before, when it got none) ahead of it
    // is told as its late reply.
    Probe Ask(const ByteArray &request, int waitMs, const ByteArray &previous = {});

private:
    void Take();
    // Runs the event loop until `done` holds (asked after each arrival) or
    // the clock reaches `until()` (asked again after each arrival).
    void RunUntil(const std::function<double()> &until, const std::function<bool()> &done);
    // Where the echo, a late reply and the reply lie in what came so far.
    struct Reading {
        size_t start = 0;  // after the echo
        size_t strays = 0; // after the echo and a late reply: strays from here to the reply
        size_t lateAt = 0, lateLength = 0;
        size_t replyAt = 0, replyLength = 0;
    };
    static Reading Judge(const ByteArray &request, const ByteArray &in, bool &echoKnown, bool &echo,
                         const ByteArray &previous);

    ::Port &port_;
    tq08link::LineSettings line_;
    Monitor monitor_;
    double gapMs_ = 0;
    QElapsedTimer clock_;
    std::vector<Arrival> in_; // taken, not yet handed out
    double lastByteMs_ = -1e9;
    bool lost_ = false;
    bool notices_ = false;
    std::function<void()> wake_;
};

} // namespace tq08cli
