/*
 * Turns plain lists of milliseconds into findings about a station's replies. FiguresOf condenses
 * the reply times, and Recommend and NearTimeout work from those figures, not from the list.
 * FindBeat and FindSteadyPauses each test a list of their own for one repeated length. Nothing is
 * kept between calls.
 */
#include "doctor/reply_stats.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "survey/station_scan.h"
#include "watch/witness.h"

namespace tq08cli
{

TimeFigures FiguresOf(const std::vector<double> &ms)
{
    TimeFigures t;
    t.count = static_cast<int>(ms.size());
    if (ms.empty())
        return t;
    t.medianMs = Quantile(ms, 0.5);
    t.p99Ms = Quantile(ms, 0.99);
    t.largestMs = *std::max_element(ms.begin(), ms.end());
    return t;
}

int TimeoutFloorMs(const tq08link::Framing &line, int requestBytes, int replyBytes)
{
    const double wire = tq08link::WireMs(requestBytes, line) + tq08link::WireMs(replyBytes, line);
    return std::max(MinRecommendedTimeoutMs,
                    static_cast<int>(std::ceil(2 * wire)) + DefaultTurnaroundMs);
}

Recommendation Recommend(const TimeFigures &times, int failures, int tries, int floorMs)
{
    Recommendation r;
    const double wanted = std::max({3 * times.p99Ms, 1.5 * times.largestMs, double(floorMs)});
    // A wanted 123 ms becomes 130; the tiny subtraction keeps a rounding error such as
    // 120.000000001 at 120.
    r.timeoutMs = static_cast<int>(std::ceil(wanted / 10 - 1e-9)) * 10;
    r.margin = times.largestMs > 0 ? r.timeoutMs / times.largestMs : 0;
    const double p = (failures + 1.0) / (std::max(tries, 0) + 2.0);
    r.retries = 1;
    // A read fails for good when the first try and each retry fail: p to the power retries + 1. No
    // failure in 20 tries gives p = 1/22; squared it is about 0.0021, cubed about 0.000094, so 2
    // retries.
    while (r.retries < MaxRecommendedRetries && std::pow(p, r.retries + 1) > RetryTarget)
        ++r.retries;
    return r;
}

bool NearTimeout(const TimeFigures &times, int timeoutMs)
{
    return times.count > 0 && times.largestMs > NearTimeoutShare * timeoutMs;
}

namespace
{
// How closely `gaps` keep to whole numbers of `period`: the length of the
// mean of their phases as unit vectors.
double Strength(const std::vector<double> &gaps, double period)
{
    // Gaps of 16 and 24 ms cancel at a period of 16 (phases half a turn apart) and give 1 at 8. An
    // empty list would divide by 0; FindBeat returns before that.
    std::complex<double> sum;
    for (const double g : gaps)
        sum += std::polar(1.0, 2 * std::numbers::pi * g / period);
    return std::abs(sum) / static_cast<double>(gaps.size());
}
} // namespace

Beat FindBeat(const std::vector<double> &gapsMs)
{
    Beat b;
    std::vector<double> gaps;
    for (const double gap : gapsMs) {
        if (gap > 0 && gap <= MaxBeatGapMs)
            gaps.push_back(gap);
    }
    b.samples = static_cast<int>(gaps.size());
    b.judged = b.samples >= MinBeatSamples;
    if (!b.judged)
        return b;
    // The longest period the gaps keep to: its divisors fit as well.
    constexpr double Step = 0.01;
    double bestAt = 0;
    for (double p = BeatSpreadMs; p >= MinBeatMs; p -= Step) {
        const double s = Strength(gaps, p);
        if (s > b.strength && !b.found) {
            b.strength = s;
            bestAt = p;
        }
        if (s >= BeatStrength && !b.found) {
            b.found = true;
            b.strength = s;
            bestAt = p;
        } else if (b.found) {
            // The peak of the beat found.
            if (s > b.strength) {
                b.strength = s;
                bestAt = p;
            } else if (s < BeatStrength) {
                // Stopping here keeps the scan from shorter periods: gaps of 16 and 32 ms score 1
                // at 8 ms too.
                break;
            }
        }
    }
    // Without a beat found this is the period of the strongest score seen, so read it together
    // with found.
    b.periodMs = bestAt;
    return b;
}

SteadyPauses FindSteadyPauses(const std::vector<double> &pausesMs)
{
    SteadyPauses p;
    p.count = static_cast<int>(pausesMs.size());
    if (p.count == 0)
        return p;
    p.medianMs = Quantile(pausesMs, 0.5);
    // Below a median of 10 ms the 1.5 ms rules; at 16 ms the tolerance is 2.4 ms.
    const double tolerance = std::max(SteadyTolerance * p.medianMs, 1.5);
    const auto steady = std::count_if(pausesMs.begin(), pausesMs.end(), [&](double ms) {
        return std::abs(ms - p.medianMs) <= tolerance;
    });
    p.found = p.count >= MinSteadyPauses && p.medianMs >= MinBeatMs &&
              static_cast<double>(steady) >= SteadyShare * p.count;
    return p;
}

} // namespace tq08cli
