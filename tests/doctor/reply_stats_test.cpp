// The line check's figures: the reply times, the --timeout and --retries
// they call for, replies near the timeout, and lumps told by a beat or by
// pauses of one length.

#include <gtest/gtest.h>

#include <random>

#include "doctor/reply_stats.h"

using namespace tq08cli;

TEST(DoctorFigures, MedianNearestRankPercentileAndLargest)
{
    std::vector<double> ms;
    for (int i = 100; i >= 1; --i)
        ms.push_back(i);
    const TimeFigures t = FiguresOf(ms);
    EXPECT_EQ(t.count, 100);
    EXPECT_EQ(t.medianMs, 50);
    EXPECT_EQ(t.p99Ms, 99);
    EXPECT_EQ(t.largestMs, 100);
    // Below 100 replies the 99th percentile is the largest.
    EXPECT_EQ(FiguresOf({3, 9, 4}).p99Ms, 9);
    EXPECT_EQ(FiguresOf({}).count, 0);
}

TEST(DoctorFigures, RecommendedTimeoutAndRetries)
{
    struct Case {
        double median, p99, largest;
        int failures, tries, floor;
        int timeout, retries;
    } cases[] = {
        // Fast replies: the floor.
        {5, 6, 6, 0, 30, 100, 100, 2},
        // Three times the 99th percentile, rounded up to 10 ms.
        {300, 310, 312, 0, 30, 100, 930, 2},
        {30, 33.4, 34, 0, 30, 50, 110, 2},
        // One reply far above the rest: half as much again as the largest.
        {10, 100, 400, 0, 30, 100, 600, 2},
        // The median does not rule: a slow tail does.
        {10, 200, 200, 0, 30, 100, 600, 2},
        // Failures call for more retries: (3 + 1) / 32 = 1/8; 1/8^5 < 1e-4.
        {5, 6, 6, 3, 30, 100, 100, 4},
        // Few reads, none failed: still more than the bare minimum.
        {5, 6, 6, 0, 5, 100, 100, 4},
        // Nothing good: as many as are recommended at all.
        {5, 6, 6, 30, 30, 100, 100, MaxRecommendedRetries},
        // A floor above everything.
        {5, 6, 6, 0, 30, 290, 290, 2},
    };
    for (const Case &c : cases) {
        TimeFigures t;
        t.count = 30;
        t.medianMs = c.median;
        t.p99Ms = c.p99;
        t.largestMs = c.largest;
        const Recommendation r = Recommend(t, c.failures, c.tries, c.floor);
        EXPECT_EQ(r.timeoutMs, c.timeout) << c.p99 << " " << c.largest << " " << c.floor;
        EXPECT_EQ(r.retries, c.retries) << c.failures << " of " << c.tries;
        EXPECT_DOUBLE_EQ(r.margin, c.timeout / c.largest);
    }
}

TEST(DoctorFigures, TimeoutFloorFromTheLineAndNeverBelow100Ms)
{
    tq08link::Framing fast;
    fast.rate = 115200;
    EXPECT_EQ(TimeoutFloorMs(fast, 8, 7), MinRecommendedTimeoutMs);
    tq08link::Framing slow;
    slow.rate = 1200;
    // 15 characters of 10 bits at 1200 bit/s: 125 ms, twice, and 20 ms.
    EXPECT_EQ(TimeoutFloorMs(slow, 8, 7), 270);
}

TEST(DoctorFigures, NearTheTimeoutAboveSixtyPercentOfIt)
{
    TimeFigures t;
    t.count = 1;
    t.largestMs = 301;
    EXPECT_TRUE(NearTimeout(t, 500));
    t.largestMs = 300;
    EXPECT_FALSE(NearTimeout(t, 500));
    EXPECT_FALSE(NearTimeout(TimeFigures{}, 500));
}

namespace
{
// Gaps between replies that follow their requests, sent at moments spread
// over the spread; and gaps of whole numbers of `period`, with jitter.
std::vector<double> Spread(int n, std::minstd_rand &rng)
{
    std::uniform_real_distribution<double> u(0, BeatSpreadMs);
    std::vector<double> gaps;
    for (int i = 0; i < n; ++i)
        gaps.push_back(12 + u(rng));
    return gaps;
}
std::vector<double> OnBeat(int n, double period, double jitter, std::minstd_rand &rng)
{
    std::uniform_int_distribution<int> k(1, 3);
    std::uniform_real_distribution<double> j(-jitter, jitter);
    std::vector<double> gaps;
    for (int i = 0; i < n; ++i)
        gaps.push_back(k(rng) * period + j(rng));
    return gaps;
}
} // namespace

TEST(DoctorLumps, ABeatIsFoundWithItsPeriodAndNoneWhereRepliesFollowTheirRequests)
{
    std::minstd_rand rng(7);
    for (int round = 0; round < 20; ++round) {
        const Beat none = FindBeat(Spread(29, rng));
        EXPECT_TRUE(none.judged);
        EXPECT_FALSE(none.found) << none.periodMs << " " << none.strength;
        for (const double period : {16.0, 10.0, 8.0, 4.0}) {
            const Beat b = FindBeat(OnBeat(29, period, 0.3, rng));
            ASSERT_TRUE(b.found) << period;
            // The period itself, not one of its divisors.
            EXPECT_NEAR(b.periodMs, period, 0.15) << period;
        }
    }
    // Too few gaps to tell; long gaps are left out.
    EXPECT_FALSE(FindBeat(OnBeat(MinBeatSamples - 1, 16, 0.1, rng)).judged);
    std::vector<double> far(40, 1000 + 16);
    EXPECT_FALSE(FindBeat(far).judged);
}

TEST(DoctorLumps, PausesOfOneLengthAreAnAdaptersTimer)
{
    struct Case {
        std::vector<double> pauses;
        bool found;
        double median;
    } cases[] = {
        {{16.1, 16.0, 16.2, 15.9, 16.0}, true, 16.0},
        {{17.2, 17.0, 17.3, 4.0, 17.1}, true, 17.1}, // one in five elsewhere
        {{4.2, 16.0, 17.0, 30.0, 9.0}, false, 0},    // pauses of every length: a busy PC
        {{16.0, 16.0}, false, 0},                    // too few
        {{2.5, 2.4, 2.6, 2.5}, false, 0},            // too short to be a timer
    };
    for (const Case &c : cases) {
        const SteadyPauses p = FindSteadyPauses(c.pauses);
        EXPECT_EQ(p.found, c.found) << c.pauses.size() << " " << p.medianMs;
        if (c.found)
            EXPECT_NEAR(p.medianMs, c.median, 0.05);
    }
}
