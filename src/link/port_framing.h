#pragma once

#include <cstdint>
#include <optional>

#include "codec/bytearray.h"
#include "link/exchange.h"
#include "link/line_timing.h"

// How replies are told from everything else on one kind of port. The link
// (src/link/link.h) runs the exchange: one at a time, its timers, its
// retries, the counts of what was dropped, the monitor's records. A port
// framing says what the link cannot know by itself: what goes on the wire
// for a request, how long a request must wait before it goes, what the
// bytes that came mean, and what to remember when an exchange ends.
//
// The framings: RtuFraming (a serial line), DeviceServerFraming (RTU through
// a transparent device server, tcp://) and MbapFraming (a Modbus TCP
// gateway, modbus-tcp://).
namespace tq08link
{

// What came that answered no request: whole frames (late or repeated
// replies) and loose bytes.
struct Dropped {
    int frames = 0;
    int bytes = 0;

    Dropped &operator+=(const Dropped &d)
    {
        frames += d.frames;
        bytes += d.bytes;
        return *this;
    }
};

// Whether a line hands the PC's own bytes back (a 2-wire RS-485 adapter that
// keeps its receiver on while it sends): found out by the link (Auto), or
// said (On, Off).
enum class EchoMode { Auto, On, Off };

// The exchange in flight, as the link tells it to its framing.
struct Asked {
    ByteArray request; // the RTU frame asked
    int waitMs = 0;    // the wait for a reply to begin
    int gapMs = 0;     // the silence that ends a reply cut short
    int expected = 0;  // the length of the reply that succeeds (0: any)
    double sentAtMs = 0;
    double deadlineMs = 0; // the end of the wait
};

// The framing's reading of the bytes heard so far, one step at a time: the
// link does what the step says and, after Again and Offer, asks for the next.
struct Reading {
    enum class Step {
        Again,    // something was dropped; there is more to look at
        Offer,    // `reply` answers `request`, asked earlier: offered as a late answer
        Pending,  // nothing more to tell: the timers run on as they are
        NeedMore, // a reply has begun: the line's silence ends it
        WaitOn,   // all that came was dropped: the wait goes on to its end
        Hold,     // a reply held back for `holdMs`, as a possible repeat
        Reply,    // the exchange is over: `status`, `reply`, `gateway`
    };
    Step step = Step::Pending;
    Dropped dropped; // dropped on the way to this step, counted by the link
    ReplyStatus status = ReplyStatus::None;
    ByteArray reply;
    uint8_t gateway = 0;
    ByteArray request; // Offer only
    double holdMs = 0; // Hold only
    bool echoDiffers = false; // Reply (Damaged) only: what came back of the request was not it

    static Reading Of(Step step, Dropped dropped = {});
    static Reading Ends(ReplyStatus status, ByteArray reply = {}, uint8_t gateway = 0,
                        Dropped dropped = {});
};

// The link's timers that end a wait, as the framing is told of them.
enum class Timeout {
    Wait,    // no reply began in time (or the wait after a drop is over)
    Silence, // the line fell silent within a reply
    Hold,    // a reply held back as a possible repeat was not followed
    Limit,   // the line never fell silent
};

class PortFraming
{
public:
    virtual ~PortFraming() = default;

    // The line's character timing (RTU framings wait on it).
    virtual void SetLine(const Framing &) {}
    // The port closed: what was heard and remembered goes, except what
    // numbers the requests.
    virtual void Reset() = 0;

    // How long `request` must wait before it goes, from `nowMs` (nothing to
    // wait for: 0 or less).
    virtual double SendDelayMs(const ByteArray &request, double nowMs) const = 0;
    // Whether what came between exchanges ended that wait at once.
    virtual bool MaySendAtOnce() const { return false; }
    // What goes on the wire for `request`; nothing when it cannot go (the
    // exchange ends as damaged).
    virtual std::optional<ByteArray> Wire(const ByteArray &request) = 0;
    // The request went at `atMs`, `bytes` long.
    virtual void Sent(double /*atMs*/, int /*bytes*/) {}

    // Bytes that came, while a request waits for its reply (`asking`) or
    // between exchanges; what is dropped as it comes.
    virtual Dropped Heard(const ByteArray &bytes, double nowMs, bool asking) = 0;
    // Whether bytes are there that the next step of Judge looks at.
    virtual bool HasBytes() const = 0;
    // The next step of telling what was heard, for the request in flight.
    virtual Reading Judge(const Asked &asked, double nowMs) = 0;
    // The next step between exchanges: Again, Offer or Pending.
    virtual Reading Stray(double /*nowMs*/) { return {}; }
    // One of the link's timers is out.
    virtual Reading Expired(Timeout timeout, const Asked &asked) = 0;
    // How long a reply that has begun may pause before it counts as cut short.
    virtual int SilenceMs(const Asked &asked) const { return asked.gapMs; }
    // What of a reply came, when the port is lost during an exchange.
    virtual ByteArray SoFar() const = 0;

    // The exchange ended so (`sent`: its request went).
    virtual void Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply,
                       uint8_t gateway, bool sent, double nowMs) = 0;
    // Whether the line echoes: said, or found out by the framing.
    virtual void SetEcho(EchoMode) {}
    // True or false once known; std::nullopt while not.
    virtual std::optional<bool> Echoes() const { return false; }

    // The exchange was dropped (`inFlight`: its request went, no reply yet).
    virtual void Cancelled(const Asked & /*asked*/, bool /*inFlight*/, double /*nowMs*/) {}
};

} // namespace tq08link
