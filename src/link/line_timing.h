#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The timing of a serial line, in one place: how long a character and a frame
// take on the wire, the silence that separates frames, and how long a station
// may stay silent before it counts as absent. The command line's link, its
// scan and inventory, the window's search and the simulated module all take
// their figures from here.
namespace tq08link
{

// How characters go on the line: a start bit, the data bits, a parity bit if
// any, and one, one and a half or two stop bits.
struct Framing {
    int32_t rate = 9600; // bit/s
    bool parity = false;
    double stopBits = 1;
    int dataBits = 8;
};

// Bits of one character.
double CharBits(const Framing &f);
// One character's time in microseconds (0 for a rate that is not positive).
double CharUs(const Framing &f);
// The time `bytes` characters take on the wire, in microseconds.
double WireUs(int bytes, const Framing &f);
// The same in milliseconds.
double WireMs(int bytes, const Framing &f);

// The silence that ends a frame: three and a half characters, and 1750 us at
// any rate above 19200 bit/s, as Modbus RTU fixes it.
inline constexpr int64_t FixedSilenceUs = 1750;
int64_t SilenceUs(const Framing &f);

// The silence after which the PC takes a reply that stopped short as ended:
// the frame silence in whole milliseconds, but never less than MinGapMs. A
// USB adapter hands received bytes on in pieces, with pauses of a few
// milliseconds between them that are no silence on the line. A rate that is
// not positive gives UnknownRateGapMs.
inline constexpr int MinGapMs = 5;
inline constexpr int UnknownRateGapMs = 50;
int ReplyGapMs(const Framing &f);

// How long a station may stay silent before it counts as absent on a serial
// line: the request's time on the wire, in whole milliseconds, plus the time a
// module is given to begin its reply (its own delay and an adapter's latency).
int StationBudgetMs(const Framing &f, int requestBytes, int turnaroundMs);

// How long after a request went its reply may still come when it did not
// come within its wait: twice the wait and the reply's time on the wire
// (`replyBytes`). A try that got no answer keeps a later request whose
// reply would look the same from being answered until then.
double LateReplyWindowMs(int waitMs, int replyBytes, const Framing &f);

// The rates the window's search and the command line's scan try on a port,
// in this order.
std::vector<int32_t> SearchRates();

// The window's search waits this long for an answer to its probe at `rate`:
// four and a half times the probe's time on the wire counted with ten bits a
// character, rounded to the nearest millisecond (a half to even), and at
// least 100 ms.
int32_t SearchProbeWaitMs(size_t probeBytes, int32_t rate);

} // namespace tq08link
