#pragma once

#include <vector>

#include "link/line_timing.h"

// What a station's reply times say: their figures, the --timeout and
// --retries they call for, whether they come near the timeout in force, and
// whether the replies arrive on a beat (an adapter that hands bytes on only
// every few milliseconds). Plain figures: no port, no clock.
namespace tq08cli
{

// The reply times: from the request sent to the reply's first byte (what
// --timeout waits for), in ms. The 99th percentile is by the nearest rank, as
// the watch's: below 100 replies it is the largest.
struct TimeFigures {
    int count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double largestMs = 0;
};
TimeFigures FiguresOf(const std::vector<double> &ms);

// The smallest --timeout recommended on a line: twice a read's request and
// reply on the wire, plus the time a module is given to begin its reply
// (DefaultTurnaroundMs), and never below 100 ms (a loaded PC or a USB adapter
// holds bytes back by tens of ms now and then).
inline constexpr int MinRecommendedTimeoutMs = 100;
int TimeoutFloorMs(const tq08link::Framing &line, int requestBytes, int replyBytes);

// The --timeout and --retries recommended for a station: the timeout three
// times the 99th percentile, or half as much again as the largest reply,
// whichever is longer, never below `floorMs`, rounded up to 10 ms; the
// retries enough that a read fails for good in fewer than one in 10000
// (RetryTarget), from the share of tries that got no good reply counted as
// (failures + 1) / (tries + 2), at least 1 and at most MaxRecommendedRetries.
struct Recommendation {
    int timeoutMs = 0;
    int retries = 0;
    // The timeout over the largest reply: how much slower a reply may come.
    double margin = 0;
};
inline constexpr double RetryTarget = 1e-4;
inline constexpr int MaxRecommendedRetries = 10;
Recommendation Recommend(const TimeFigures &times, int failures, int tries, int floorMs);

// Replies come near the timeout when the largest is above this share of it.
inline constexpr double NearTimeoutShare = 0.6;
bool NearTimeout(const TimeFigures &times, int timeoutMs);

// Replies that arrive on a beat: the gaps between the moments successive
// replies began to arrive (in ms) are all whole numbers of one period. The
// requests go out at moments spread over BeatSpreadMs, so that replies that
// follow their requests at once fall on no beat; an adapter that hands bytes
// on only every P ms puts them on one whatever the moment they were sent.
// Only gaps that end at a request sent at a spread moment tell. Periods from
// MinBeatMs to BeatSpreadMs are looked for (a longer one shows as its half);
// at least MinBeatSamples gaps are needed to tell.
inline constexpr double MinBeatMs = 3;
inline constexpr double BeatSpreadMs = 20;
inline constexpr int MinBeatSamples = 20;
// Gaps longer than this are left out: the beat is judged between replies
// close in time.
inline constexpr double MaxBeatGapMs = 250;
// How closely the moments keep to the beat (1: exactly; random moments give
// about 1 / sqrt(count)) for a beat to count.
inline constexpr double BeatStrength = 0.85;
struct Beat {
    bool judged = false; // enough moments to tell
    bool found = false;
    double periodMs = 0;
    double strength = 0; // of the beat found, or the strongest seen
    int samples = 0;     // the gaps judged
};
Beat FindBeat(const std::vector<double> &gapsMs);

// Replies that come in pieces with pauses of one length between them: an
// adapter that holds the rest of a reply back for its latency timer. The
// pauses (those longer than the wire explains, in ms) keep to one length
// when at least MinSteadyPauses of them are there and SteadyShare of them
// lie within SteadyTolerance of their median (or 1.5 ms, whichever is more).
inline constexpr int MinSteadyPauses = 3;
inline constexpr double SteadyShare = 0.8;
inline constexpr double SteadyTolerance = 0.15;
struct SteadyPauses {
    bool found = false;
    double medianMs = 0;
    int count = 0;
};
SteadyPauses FindSteadyPauses(const std::vector<double> &pausesMs);

} // namespace tq08cli
