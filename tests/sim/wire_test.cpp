// The line at the level of bits: what a receiver reads while one or several
// transmitters drive it.
#include <gtest/gtest.h>

#include "sim/wire.h"

namespace
{

sim::LineSettings Framing(int baudCode, int parityCode = 0, int stopCode = 0)
{
    sim::LineSettings line;
    line.baudCode = baudCode;
    line.parityCode = parityCode;
    line.stopCode = stopCode;
    return line;
}

constexpr int k9600 = 5;
constexpr int k19200 = 6;

std::vector<uint8_t> Values(const std::vector<sim::ReceivedByte> &bytes)
{
    std::vector<uint8_t> v;
    for (const auto &b : bytes)
        v.push_back(b.value);
    return v;
}

TEST(Wire, OneTransmitterIsReadAsSentAtItsCharacterTimes)
{
    struct Case {
        const char *name;
        sim::LineSettings framing;
        double charUs; // start + 8 data + parity + stop bits at the rate
    };
    const Case cases[] = {
        {"9600 8N1", Framing(k9600), 10 * 1e6 / 9600},
        {"9600 8E1", Framing(k9600, 2), 11 * 1e6 / 9600},
        {"9600 8O2", Framing(k9600, 1, 2), 12 * 1e6 / 9600},
        {"19200 8N2", Framing(k19200, 0, 2), 11 * 1e6 / 19200},
    };
    const std::vector<uint8_t> bytes = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47, 0xFF, 0x80};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = sim::ReadOverlaidLine({{1000.0, c.framing, bytes}}, c.framing);
        EXPECT_EQ(Values(read), bytes);
        ASSERT_EQ(read.size(), bytes.size());
        // The receiver sees an edge within 1/16 of a bit (of at most 1/10 of
        // a character here).
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_NEAR(read[i].atUs, 1000.0 + double(i + 1) * c.charUs, c.charUs / 160 + 0.5) << i;
    }
}

TEST(Wire, OverlappingTransmittersGarbleWhereTheyOverlapOnly)
{
    const sim::LineSettings line = Framing(k9600);
    const double bitUs = 1e6 / 9600;
    const double charUs = 10 * bitUs;
    // In step the space wins bit for bit: the AND of the bytes.
    EXPECT_EQ(Values(sim::ReadOverlaidLine(
                  {{0, line, {0x0F, 0x3C, 0xFF}}, {0, line, {0xF0, 0x0F, 0x81}}}, line)),
              (std::vector<uint8_t>{0x00, 0x0C, 0x81}));
    // Equal replies in step would read clean; 1.5 bit times apart they do not.
    const std::vector<uint8_t> reply = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
    EXPECT_EQ(Values(sim::ReadOverlaidLine({{0, line, reply}, {0, line, reply}}, line)), reply);
    EXPECT_NE(Values(sim::ReadOverlaidLine({{0, line, reply}, {1.5 * bitUs, line, reply}}, line)),
              reply);
    // Apart in time, both read clean, one after the other.
    std::vector<uint8_t> both = reply;
    both.insert(both.end(), {0x02, 0x83, 0x02});
    EXPECT_EQ(Values(sim::ReadOverlaidLine(
                  {{0, line, reply}, {charUs * 7 + 50 * bitUs, line, {0x02, 0x83, 0x02}}}, line)),
              both);
    // A receiver at another rate reads something, but not the bytes sent.
    EXPECT_NE(Values(sim::ReadOverlaidLine({{0, line, reply}}, Framing(k19200))), reply);
}

} // namespace
