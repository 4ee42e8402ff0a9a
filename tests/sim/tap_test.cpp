// The simulator's tap: what a third device on the line hears, paced as the
// line was, or in lumps as a USB adapter hands it on.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "sim/tap.h"

namespace
{

constexpr double CharUs = 1000; // a round character time

struct Taken {
    int64_t atUs;
    std::vector<uint8_t> bytes;
};

// Everything the tap holds, taken as it falls due, each take at the moment
// NextDueUs names. Each take must give a byte at least: a tap that gives
// nothing at the moment it names (or more takes than it had bytes) fails
// here instead of spinning.
std::vector<Taken> Drain(sim::Tap &tap)
{
    std::vector<Taken> takes;
    const size_t most = tap.Waiting();
    while (tap.Waiting() > 0) {
        if (takes.size() >= most) {
            ADD_FAILURE() << "more takes than the " << most << " bytes the tap held, "
                          << tap.Waiting() << " still waiting";
            break;
        }
        const int64_t at = tap.NextDueUs();
        takes.push_back({at, tap.Take(at)});
        if (takes.back().bytes.empty()) {
            ADD_FAILURE() << "nothing taken at " << at << ", the moment the tap named";
            break;
        }
    }
    return takes;
}

TEST(SimTap, RequestsAndRepliesComeOutInLineOrderOneCharacterApart)
{
    sim::Tap tap(CharUs, 3500, false, 1);
    const int64_t delay = sim::Tap::DelayChars * 1000;
    const uint8_t request[] = {1, 2, 3, 4};
    const uint8_t reply[] = {9, 8};
    tap.Heard(request, 4, 50000); // the last byte of the request came at 50 ms
    tap.Said(reply, 2, 55000);    // the reply starts 5 ms later
    EXPECT_EQ(tap.NextDueUs(), 47000 + delay);
    EXPECT_TRUE(tap.Take(47000 + delay - 1).empty());
    EXPECT_EQ(tap.Take(48000 + delay), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(tap.NextDueUs(), 49000 + delay);
    EXPECT_EQ(tap.Take(56000 + delay), (std::vector<uint8_t>{3, 4, 9}));
    EXPECT_EQ(tap.Take(INT64_MAX - 1), (std::vector<uint8_t>{8}));
    EXPECT_EQ(tap.NextDueUs(), INT64_MAX);
    // Two modules talking at once: their bytes interleave by time.
    const uint8_t a[] = {0xA1, 0xA2}, b[] = {0xB1, 0xB2};
    tap.Said(a, 2, 100000);
    tap.Said(b, 2, 100500);
    EXPECT_EQ(tap.Take(INT64_MAX - 1), (std::vector<uint8_t>{0xA1, 0xB1, 0xA2, 0xB2}));
}

// A master has its reply at once through a pseudo-terminal and may ask again
// before the reply would have left the wire; on the tap, the new request
// follows the reply after a frame's silence and does not run over its tail.
TEST(SimTap, ARequestMadeAfterTheMasterHadItsReplyFollowsThatReplyOnTheLine)
{
    sim::Tap tap(CharUs, 3500, false, 1);
    const int64_t delay = sim::Tap::DelayChars * 1000;
    const uint8_t reply[] = {0x11, 0x12, 0x13, 0x14};
    const uint8_t next[] = {0x21, 0x22, 0x23, 0x24};
    const uint8_t answer[] = {0x31, 0x32};
    tap.Said(reply, 4, 10000);  // on the line until 14 ms
    tap.Heard(next, 4, 12000);  // the master had it whole at 10 ms and asked again
    tap.Said(answer, 2, 12500); // and the module answered at once
    std::vector<uint8_t> got;
    std::vector<int64_t> at;
    for (const Taken &t : Drain(tap)) {
        at.push_back(t.atUs);
        got.insert(got.end(), t.bytes.begin(), t.bytes.end());
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32}));
    ASSERT_EQ(at.size(), 10u);
    EXPECT_EQ(at[3], 14000 + delay);
    EXPECT_EQ(at[4], 14000 + 3500 + 1000 + delay); // one frame's silence, then a character
    EXPECT_EQ(at[7], at[4] + 3000);
    EXPECT_GT(at[8], at[7]); // the answer after the request it answers
    // Once the line has been quiet, the tap's line catches up again.
    const uint8_t later[] = {0x41, 0x42};
    tap.Heard(later, 2, 200000);
    EXPECT_EQ(tap.NextDueUs(), 199000 + delay);
}

TEST(SimTap, LumpsAreOneTo64BytesUpTo16MsApartAndLoseNothing)
{
    sim::Tap tap(CharUs / 10, 350, true, 29);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 20000; ++i)
        sent.push_back(static_cast<uint8_t>(i * 7));
    tap.Said(sent.data(), sent.size(), 0);
    std::vector<uint8_t> got;
    std::set<size_t> sizes;
    int64_t last = -1, mostGap = 0;
    for (const Taken &t : Drain(tap)) {
        const int64_t at = t.atUs;
        const std::vector<uint8_t> &lump = t.bytes;
        ASSERT_LE(lump.size(), size_t(sim::Tap::MaxLump));
        sizes.insert(lump.size());
        if (last >= 0)
            mostGap = std::max(mostGap, at - last);
        last = at;
        got.insert(got.end(), lump.begin(), lump.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_GT(sizes.size(), 30u); // sizes drawn, not one fixed size
    EXPECT_LE(mostGap, sim::Tap::MaxLumpGapUs);
    EXPECT_GT(mostGap, sim::Tap::MaxLumpGapUs / 2);
}

} // namespace
