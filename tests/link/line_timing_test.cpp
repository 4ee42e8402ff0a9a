#include <gtest/gtest.h>

#include "link/line_timing.h"

using namespace tq08link;

namespace
{
Framing F(int32_t rate, bool parity = false, double stop = 1)
{
    Framing f;
    f.rate = rate;
    f.parity = parity;
    f.stopBits = stop;
    return f;
}
} // namespace

// Every figure follows the framing: a parity bit or a second stop bit makes
// each character, each silence and each wait longer.
TEST(LineTiming, FiguresFollowRateParityAndStopBits)
{
    struct Case {
        Framing f;
        double bits;
        int64_t silenceUs;
        int gapMs;
        int budgetMs; // an 8-byte request, 20 ms turnaround
    } cases[] = {
        {F(9600), 10, 3646, 5, 29},
        {F(9600, true), 11, 4010, 5, 30},
        {F(9600, true, 2), 12, 4375, 5, 30},
        {F(9600, false, 1.5), 10.5, 3828, 5, 29},
        {F(1200), 10, 29167, 30, 87},
        {F(1200, true, 2), 12, 35000, 35, 100},
        {F(2400, true), 11, 16042, 17, 57},
        {F(19200), 10, 1823, 5, 25},
        // Above 19200 bit/s the silence is fixed.
        {F(38400), 10, 1750, 5, 23},
        {F(115200, true, 2), 12, 1750, 5, 21},
        {F(921600), 10, 1750, 5, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.f.rate << " parity " << c.f.parity << " stop "
                                        << c.f.stopBits);
        EXPECT_DOUBLE_EQ(CharBits(c.f), c.bits);
        EXPECT_EQ(SilenceUs(c.f), c.silenceUs);
        EXPECT_EQ(ReplyGapMs(c.f), c.gapMs);
        EXPECT_EQ(StationBudgetMs(c.f, 8, 20), c.budgetMs);
    }
}

TEST(LineTiming, WireTimeOfAFrame)
{
    // Eight bytes of eleven bits at 9600 bit/s: 9.1666 ms.
    EXPECT_NEAR(WireMs(8, F(9600, true)), 88.0 / 9.6, 1e-9);
    EXPECT_NEAR(WireUs(256, F(115200)), 2560e6 / 115200, 1e-6);
}

TEST(LineTiming, ARateThatIsNotPositiveGivesSafeFigures)
{
    EXPECT_EQ(CharUs(F(0)), 0.0);
    EXPECT_EQ(SilenceUs(F(0)), FixedSilenceUs);
    EXPECT_EQ(ReplyGapMs(F(0)), UnknownRateGapMs);
    EXPECT_EQ(ReplyGapMs(F(-9600)), UnknownRateGapMs);
    EXPECT_EQ(SearchProbeWaitMs(8, 0), 100);
}

// The window's search and `tq08r scan` without --rates try these rates on a
// port, slowest first, the fastest last.
TEST(LineTiming, TheSearchRatesAreTheWindowsListSlowestFirst)
{
    EXPECT_EQ(SearchRates(), (std::vector<int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
                                                   56000, 57600, 115200}));
}
