// Finding Modbus RTU frames in overheard bytes: by silence where the timing
// is clean, by CRC and length where the bytes come in lumps.
#include <gtest/gtest.h>

#include <random>

#include "codec/codec.h"
#include "link/frame_finder.h"
#include "support/rtu_frame.h"

using namespace tq08link;

namespace
{

const ByteArray ReadReq = WithCrc({0x03, 0x03, 0x01, 0xA4, 0x00, 0x02});
const ByteArray ReadRep = WithCrc({0x03, 0x03, 0x04, 0x1F, 0x40, 0x00, 0x00});
const ByteArray WriteReq = WithCrc({0x03, 0x06, 0x01, 0xA5, 0x25, 0x80});
const ByteArray WriteRep = WriteReq; // the echo
const ByteArray ManyReq = WithCrc({0x02, 0x10, 0x01, 0xA4, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02});
const ByteArray ManyRep = WithCrc({0x02, 0x10, 0x01, 0xA4, 0x00, 0x02});
const ByteArray ExcRep = WithCrc({0x02, 0x83, 0x02});
const ByteArray CoilsReq = WithCrc({0x05, 0x01, 0x00, 0x00, 0x00, 0x0A});
const ByteArray CoilsRep = WithCrc({0x05, 0x01, 0x02, 0xFF, 0x03});

constexpr WireLine Line9600{9600, 0, 1};

struct Piece {
    ByteArray bytes;
    double pauseUsBefore = 0; // silence on the line before these bytes
};

struct Expect {
    ByteArray bytes;
    Verdict verdict;
};

// The line as a third device sees it with clean timing: one byte a
// character time after the other, each handed on as it comes.
std::vector<FoundFrame> FeedClean(FrameFinder &finder, const std::vector<Piece> &pieces,
                                  double charUs)
{
    std::vector<FoundFrame> out;
    double t = 0;
    for (const Piece &p : pieces) {
        t += p.pauseUsBefore;
        for (uint8_t b : p.bytes) {
            t += charUs;
            finder.Feed(&b, 1, t, out);
        }
    }
    finder.Idle(t + 1e6, out);
    return out;
}

// The same bytes as a USB adapter hands them on: lumps of `sizes` (cycled)
// each `delayUs` after the one before, whatever the line's pauses were.
std::vector<FoundFrame> FeedLumps(FrameFinder &finder, const ByteArray &all,
                                  const std::vector<size_t> &sizes, double delayUs)
{
    std::vector<FoundFrame> out;
    double t = 0;
    size_t at = 0, i = 0;
    while (at < all.size()) {
        const size_t n = std::min(sizes[i++ % sizes.size()], all.size() - at);
        t += delayUs;
        finder.Feed(all.data() + at, n, t, out);
        at += n;
    }
    finder.Idle(t + 1e6, out);
    return out;
}

ByteArray Join(const std::vector<ByteArray> &parts)
{
    ByteArray all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

void ExpectFrames(const std::vector<FoundFrame> &got, const std::vector<Expect> &want,
                  const std::string &what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(GetHEXString(got[i].bytes), GetHEXString(want[i].bytes)) << what << " #" << i;
        EXPECT_EQ(int(got[i].verdict), int(want[i].verdict)) << what << " #" << i;
    }
}

TEST(LineTiming, CharacterAndSilence)
{
    EXPECT_NEAR(CharacterUs({9600, 0, 1}), 1041.67, 0.01);
    EXPECT_NEAR(CharacterUs({9600, 2, 1}), 1145.83, 0.01);
    EXPECT_NEAR(CharacterUs({9600, 0, 2}), 1145.83, 0.01);
    EXPECT_NEAR(WatchSilenceUs({9600, 0, 1}), 3645.83, 0.5);
    EXPECT_NEAR(WatchSilenceUs({19200, 1, 2}), 3.5 * 12e6 / 19200, 0.5);
    EXPECT_DOUBLE_EQ(WatchSilenceUs({38400, 0, 1}), 1750);
    EXPECT_DOUBLE_EQ(WatchSilenceUs({115200, 2, 1}), 1750);
}

TEST(FrameFinder, LumpsGiveTheFramesTheLineCarried)
{
    const std::vector<Expect> traffic = {
        {ReadReq, Verdict::Request},  {ReadRep, Verdict::Reply},   {WriteReq, Verdict::Request},
        {WriteRep, Verdict::Reply},   {ManyReq, Verdict::Request}, {ManyRep, Verdict::Reply},
        {ManyReq, Verdict::Request},  {ExcRep, Verdict::Exception}, {CoilsReq, Verdict::Request},
        {CoilsRep, Verdict::Reply},
    };
    std::vector<ByteArray> parts;
    for (const auto &e : traffic)
        parts.push_back(e.bytes);
    const ByteArray all = Join(parts);
    struct Case {
        const char *name;
        std::vector<size_t> sizes;
        double delayUs;
    } cases[] = {
        {"all in one lump", {all.size()}, 100},
        {"one byte a chunk, 16 ms apart", {1}, 16000},
        {"lumps of 3, 5 and 64 with pauses", {3, 5, 64}, 9000},
        {"lumps of 7 back to back", {7}, 0},
    };
    for (const Case &c : cases) {
        FrameFinder finder(Line9600);
        ExpectFrames(FeedLumps(finder, all, c.sizes, c.delayUs), traffic, c.name);
        EXPECT_EQ(finder.PendingBytes(), 0u) << c.name;
    }
}

TEST(FrameFinder, NoiseAndCutFramesAreDamagedAndTheFramesAroundThemSurvive)
{
    const ByteArray noise = {0xFF, 0x00, 0x55};
    const ByteArray cut(ReadRep.begin(), ReadRep.begin() + 4);
    const ByteArray badCrc = [] {
        ByteArray b = WriteReq;
        b[7] ^= 0x01;
        return b;
    }();
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        std::vector<Expect> want;
    } cases[] = {
        {"noise between frames in one burst",
         {{ReadReq, 0}, {noise, 5000}, {ReadRep, 0}},
         {{ReadReq, Verdict::Request}, {noise, Verdict::Damaged}, {ReadRep, Verdict::Reply}}},
        {"a reply cut short, then silence",
         {{ReadReq, 0}, {cut, 5000}, {WriteReq, 10000}},
         {{ReadReq, Verdict::Request}, {cut, Verdict::Damaged}, {WriteReq, Verdict::Request}}},
        {"a bad CRC",
         {{badCrc, 0}, {WriteReq, 8000}, {WriteRep, 5000}},
         {{badCrc, Verdict::Damaged}, {WriteReq, Verdict::Request}, {WriteRep, Verdict::Reply}}},
    };
    for (const Case &c : cases) {
        FrameFinder finder(Line9600);
        ExpectFrames(FeedClean(finder, c.pieces, CharacterUs(Line9600)), c.want, c.name);
        // The same bytes in one lump: no pause to go by, CRC and length find
        // the same frames.
        std::vector<ByteArray> parts;
        for (const auto &p : c.pieces)
            parts.push_back(p.bytes);
        FrameFinder lumps(Line9600);
        ExpectFrames(FeedLumps(lumps, Join(parts), {1000}, 100), c.want,
                     std::string(c.name) + " in one lump");
    }
}

TEST(FrameFinder, AFrameThatFitsByChanceInsideGarbageIsNotInvented)
{
    // A good frame inside a burst with garbage on both sides, and silence
    // around the burst: one damaged frame, not a request.
    const ByteArray burst = Join({{0x11, 0x22, 0x33}, WriteReq, {0x44, 0x66}});
    FrameFinder finder(Line9600);
    const auto got = FeedClean(finder, {{burst, 0}, {ReadReq, 9000}}, CharacterUs(Line9600));
    ExpectFrames(got, {{burst, Verdict::Damaged}, {ReadReq, Verdict::Request}}, "garbage burst");
}

TEST(FrameFinder, SilenceAndStructureAgreeWhenTheTimingIsClean)
{
    std::mt19937 random(29);
    const ByteArray all[] = {ReadReq, ReadRep, WriteReq, WriteRep, ManyReq, ManyRep, ExcRep,
                             CoilsReq, CoilsRep, {0x01, 0x02, 0x03}};
    for (const WireLine line : {WireLine{9600, 0, 1}, WireLine{115200, 2, 1}}) {
        std::vector<Piece> pieces;
        for (int i = 0; i < 200; ++i)
            pieces.push_back({all[random() % std::size(all)],
                              WatchSilenceUs(line) + double(random() % 20000)});
        FrameFinder structure(line), silence(line, FrameFinder::Mode::Silence);
        const auto a = FeedClean(structure, pieces, CharacterUs(line));
        const auto b = FeedClean(silence, pieces, CharacterUs(line));
        ASSERT_EQ(a.size(), pieces.size());
        ASSERT_EQ(b.size(), pieces.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].bytes, pieces[i].bytes) << i;
            EXPECT_EQ(a[i].bytes, b[i].bytes) << i;
            EXPECT_EQ(int(a[i].verdict), int(b[i].verdict)) << i;
            EXPECT_DOUBLE_EQ(a[i].startUs, b[i].startUs) << i;
        }
    }
}

TEST(FrameFinder, SilenceAloneMiscutsLumps)
{
    // What a silence-only sniffer makes of one lump holding a request and its
    // reply: one damaged frame; the finder sees both.
    FrameFinder silence(Line9600, FrameFinder::Mode::Silence);
    const auto got = FeedLumps(silence, Join({ReadReq, ReadRep}), {64}, 100);
    ExpectFrames(got, {{Join({ReadReq, ReadRep}), Verdict::Damaged}}, "silence only");
}

TEST(FrameFinder, AWriteSeenAgainAfterNoReplyIsARequest)
{
    // The echo of a write is the write itself: it counts as the reply only
    // while the request waits for one.
    FrameFinder finder(Line9600);
    finder.SetReplyWindowUs(50000);
    const auto got = FeedClean(finder, {{WriteReq, 0}, {WriteReq, 200000}, {WriteReq, 5000}},
                               CharacterUs(Line9600));
    ExpectFrames(got,
                 {{WriteReq, Verdict::Request}, {WriteReq, Verdict::Request},
                  {WriteReq, Verdict::Reply}},
                 "write, no reply, write, echo");
    EXPECT_NEAR(got[1].startUs, 8 * CharacterUs(Line9600) + 200000 + CharacterUs(Line9600), 1);
}

TEST(FrameFinder, MemoryStaysBoundedOnALineOfNoise)
{
    std::mt19937 random(7);
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    size_t most = 0, bytes = 0;
    double t = 0;
    for (int i = 0; i < 20000; ++i) {
        uint8_t chunk[16];
        for (uint8_t &b : chunk)
            b = static_cast<uint8_t>(random());
        t += 500;
        finder.Feed(chunk, sizeof chunk, t, out);
        most = std::max(most, finder.PendingBytes());
        for (const auto &f : out)
            bytes += f.bytes.size();
        out.clear();
    }
    finder.Finish(out);
    for (const auto &f : out)
        bytes += f.bytes.size();
    EXPECT_LE(most, FrameFinder::MaxPending);
    EXPECT_EQ(bytes, 20000u * 16u); // every byte given out once
    EXPECT_EQ(finder.PendingBytes(), 0u);
}

} // namespace

namespace
{

TEST(FrameFinder, APauseInsideALumpedDamageEndsNothing)
{
    // Colliding replies as an adapter hands them on: four bytes, its pause,
    // the fifth; then the next request. One damaged frame, then the request.
    const ByteArray garbage = {0x00, 0x00, 0x01, 0x30, 0xFF};
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    finder.Feed(garbage.data(), 4, 10000, out);
    finder.Feed(garbage.data() + 4, 1, 26000, out);
    finder.Feed(ReadReq.data(), ReadReq.size(), 90000, out);
    finder.Idle(1e6, out);
    ExpectFrames(out, {{garbage, Verdict::Damaged}, {ReadReq, Verdict::Request}}, "lumped damage");

    // Bytes that come one by one: the pause is the line's, two damaged frames.
    FrameFinder paced(Line9600);
    const ByteArray a = {0x00, 0x00, 0x01}, b = {0x30, 0xFF};
    const auto got = FeedClean(paced, {{a, 0}, {b, 9000}, {ReadReq, 9000}}, CharacterUs(Line9600));
    ExpectFrames(got, {{a, Verdict::Damaged}, {b, Verdict::Damaged}, {ReadReq, Verdict::Request}},
                 "paced damage");
}

} // namespace

namespace
{

TEST(FrameFinder, AReplyDueIsNotCutShortByARequestThatFitsInsideIt)
{
    // A reply to a read of two registers (9 bytes) whose first 8 bytes happen
    // to end with their own CRC: a request's length. While the reply is due
    // it is read as the reply, even when its last byte comes later.
    const ByteArray request = WithCrc({0x02, 0x03, 0x01, 0xA4, 0x00, 0x02});
    std::mt19937 random(5);
    ByteArray reply;
    for (;;) {
        reply = WithCrc({0x02, 0x03, 0x04, uint8_t(random()), uint8_t(random()), uint8_t(random()),
                        uint8_t(random())});
        if (CheckCRC(reply, 8))
            break;
    }
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    ByteArray lump = request;
    lump.insert(lump.end(), reply.begin(), reply.begin() + 8);
    finder.Feed(lump.data(), lump.size(), 30000, out);
    finder.Feed(reply.data() + 8, 1, 40000, out);
    finder.Idle(1e6, out);
    ExpectFrames(out, {{request, Verdict::Request}, {reply, Verdict::Reply}}, "reply due");
}

} // namespace

namespace
{

TEST(FrameFinder, WhatAFrameIsFollowsTheRequestThatWaitsWhenItComes)
{
    // A write and its echo behind damage, in one lump, and the rest of the
    // line later: the echo is read before the write has been given out, so
    // as a request; once the write waits for its reply, it is the reply.
    const ByteArray damage = {0x07, 0x83, 0x01, 0x02, 0x03};
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    const ByteArray lump = Join({damage, WriteReq, WriteRep});
    finder.Feed(lump.data(), lump.size(), 30000, out);
    finder.Feed(ReadReq.data(), ReadReq.size(), 90000, out);
    finder.Idle(1e6, out);
    ExpectFrames(out,
                 {{damage, Verdict::Damaged},
                  {WriteReq, Verdict::Request},
                  {WriteRep, Verdict::Reply},
                  {ReadReq, Verdict::Request}},
                 "echo behind damage");
}

TEST(FrameFinder, AFrameOfUnknownLengthEndsAtThePauseThatFollowsIt)
{
    // A function without known lengths (17, report server ID) fits only from
    // one pause to the next. The longest frame there is, whole in one lump:
    // no pause yet, so not yet a frame; the pause before the next request
    // makes it one.
    std::vector<uint8_t> body = {0x01, 0x11};
    for (int i = 0; body.size() < FrameFinder::MaxFrame - 2; ++i)
        body.push_back(static_cast<uint8_t>(i * 7));
    const ByteArray longest = WithCrc(body);
    ASSERT_EQ(longest.size(), FrameFinder::MaxFrame);
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    finder.Feed(longest.data(), longest.size(), 300000, out);
    EXPECT_TRUE(out.empty());
    finder.Feed(ReadReq.data(), ReadReq.size(), 400000, out);
    finder.Idle(1e6, out);
    ExpectFrames(out, {{longest, Verdict::Request}, {ReadReq, Verdict::Request}}, "longest");
}

} // namespace
