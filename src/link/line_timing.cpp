/*
 * Turns a line's settings into times, each built on the one before: bits to a character, the time
 * of a character, then frames, silences and waits. The functions keep no state.
 */
#include "link/line_timing.h"

#include <algorithm>
#include <cmath>

namespace tq08link
{

double CharBits(const Framing &f)
{
    return 1 + f.dataBits + (f.parity ? 1 : 0) + f.stopBits;
}

double CharUs(const Framing &f)
{
    // At 9600 bit/s with no parity and one stop bit, 10 bits take about 1041.67 µs.
    return f.rate > 0 ? CharBits(f) * 1e6 / f.rate : 0.0;
}

double WireUs(int bytes, const Framing &f)
{
    return bytes * CharUs(f);
}

double WireMs(int bytes, const Framing &f)
{
    return WireUs(bytes, f) / 1000.0;
}

int64_t SilenceUs(const Framing &f)
{
    if (f.rate <= 0 || f.rate > 19200)
        return FixedSilenceUs;
    return std::llround(3.5 * CharUs(f));
}

int ReplyGapMs(const Framing &f)
{
    if (f.rate <= 0)
        return UnknownRateGapMs;
    // Adding 999 rounds up to whole milliseconds: 3646 µs at 9600 bit/s gives 4, which the minimum
    // then raises to 5.
    const int ms = static_cast<int>((SilenceUs(f) + 999) / 1000);
    return std::max(ms, MinGapMs);
}

double LateReplyWindowMs(int waitMs, int replyBytes, const Framing &f)
{
    return 2.0 * waitMs + WireMs(replyBytes, f);
}

int StationBudgetMs(const Framing &f, int requestBytes, int turnaroundMs)
{
    return static_cast<int>(std::ceil(WireMs(requestBytes, f))) + turnaroundMs;
}

std::vector<int32_t> SearchRates()
{
    return {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
}

int32_t SearchProbeWaitMs(size_t probeBytes, int32_t rate)
{
    if (rate <= 0)
        return 100;
    // bytes x 10 / rate x 4.5 x 1000 = bytes x 45000 / rate, rounded exactly.
    const int64_t num = static_cast<int64_t>(probeBytes) * 45000;
    int64_t q = num / rate;
    // Twice the remainder against the rate finds a half without floating point. 8 bytes at 9600
    // give 37.5: q is 37, odd, so it becomes 38, and the floor makes it 100.
    const int64_t twiceRest = 2 * (num % rate);
    if (twiceRest > rate || (twiceRest == rate && (q & 1)))
        ++q;
    return static_cast<int32_t>(std::max<int64_t>(q, 100));
}

} // namespace tq08link
