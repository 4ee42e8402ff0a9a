// Finding Modbus RTU frames in overheard bytes: by silence where the timing
// is clean, by CRC and length where the bytes come in lumps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "link/frame_finder.h"
#include "support/line_traffic.h"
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

// A byte that, as a function code, gives no length.
bool FamilyOfUnknown(uint8_t b)
{
    return Modbus::FamilyOf(b) == Modbus::Family::Unknown;
}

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
        EXPECT_EQ(GetHEXString(got[i].bytes).toStdString(), GetHEXString(want[i].bytes).toStdString())
            << what << " #" << i;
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

TEST(FrameFinder, AWholeFrameInsideGarbageIsFoundAndTheGarbageAroundItIsDamaged)
{
    // A request with garbage right before and after it, no pause between:
    // noise that touched the frame without running into it. Paced, in one
    // lump, and in lumps whose pauses fall anywhere.
    const ByteArray before = {0x11, 0x22, 0x33}, after = {0x44, 0x66};
    const std::vector<Expect> want = {{before, Verdict::Damaged},
                                      {WriteReq, Verdict::Request},
                                      {after, Verdict::Damaged},
                                      {ReadReq, Verdict::Request}};
    FrameFinder paced(Line9600);
    ExpectFrames(FeedClean(paced, {{Join({before, WriteReq, after}), 0}, {ReadReq, 9000}},
                           CharacterUs(Line9600)),
                 want, "paced");
    const ByteArray all = Join({before, WriteReq, after, ReadReq});
    for (const std::vector<size_t> &sizes :
         std::vector<std::vector<size_t>>{{all.size()}, {3, 5}, {4}, {9, 6, 3}}) {
        FrameFinder lumps(Line9600);
        ExpectFrames(FeedLumps(lumps, all, sizes, 9000), want,
                     "lumps of " + std::to_string(sizes[0]) + "...");
    }
}

TEST(FrameFinder, RequestsAmongCollisionsInLumpsAreFound)
{
    // What two modules answering at once leave on the line (their replies'
    // bytes interleaved), between requests, all in lumps that cut anywhere:
    // every request is found, each collision is one damaged frame.
    const ByteArray requests[] = {WithCrc({0x02, 0x03, 0x00, 0x1F, 0x00, 0x01}),
                                  WithCrc({0x02, 0x06, 0x01, 0xA5, 0x25, 0x80}),
                                  WithCrc({0x02, 0x03, 0x01, 0xA4, 0x00, 0x04}),
                                  WithCrc({0x02, 0x10, 0x01, 0xA4, 0x00, 0x01, 0x02, 0x1F, 0x40})};
    std::mt19937 random(11);
    for (int round = 0; round < 50; ++round) {
        std::vector<Expect> want;
        ByteArray all;
        for (const ByteArray &r : requests) {
            ByteArray garbled;
            for (int i = 0; i < 14; ++i)
                garbled.push_back(static_cast<uint8_t>(random()));
            // Not the beginning of a frame by the grammar: the station byte
            // of a collision is garbled too.
            garbled[1] = 0x77;
            for (const ByteArray &part : {r, garbled})
                all.insert(all.end(), part.begin(), part.end());
            want.push_back({r, Verdict::Request});
            want.push_back({garbled, Verdict::Damaged});
        }
        std::vector<size_t> sizes;
        for (int i = 0; i < 8; ++i)
            sizes.push_back(1 + random() % 64);
        FrameFinder finder(Line9600);
        ExpectFrames(FeedLumps(finder, all, sizes, random() % 16000), want,
                     "round " + std::to_string(round));
    }
}

TEST(FrameFinder, AFrameWhoseCrcMayHaveFittedByChanceIsUncertain)
{
    // A function the module does not speak, counts Modbus does not allow, a
    // function without known lengths (between two pauses): each found with
    // its verdict, and marked. The module's own frames are not.
    std::vector<uint8_t> eleven = {0x01, 0x11};
    for (int i = 0; eleven.size() < 108; ++i)
        eleven.push_back(static_cast<uint8_t>(i * 13 + 5));
    const struct {
        ByteArray frame;
        Verdict verdict;
        bool uncertain;
        const char *why;
    } cases[] = {
        {ReadReq, Verdict::Request, false, "a read of two registers"},
        {ManyReq, Verdict::Request, false, "a write of two registers"},
        {WriteReq, Verdict::Request, false, "a write of one register"},
        {CoilsReq, Verdict::Request, true, "a read of coils"},
        {WithCrc(eleven), Verdict::Request, true, "110 bytes of function 11"},
        {WithCrc({0x03, 0x03, 0x01, 0xA4, 0x00, 0x00}), Verdict::Request, true, "a read of no register"},
        {WithCrc({0x03, 0x10, 0x01, 0xA4, 0x00, 0x02, 0x03, 0x00, 0x01, 0x00}), Verdict::Request, true,
         "a byte count that does not fit the quantity"},
        {WithCrc({0x02, 0x83, 0x37}), Verdict::Exception, true, "exception 0x37"},
        {WithCrc({0x02, 0x8B, 0x02}), Verdict::Exception, true, "an exception to function 11"},
        {ExcRep, Verdict::Exception, false, "exception 2 to a read"},
    };
    for (const auto &c : cases) {
        FrameFinder finder(Line9600);
        const auto got = FeedClean(finder, {{c.frame, 0}, {ReadReq, 9000}}, CharacterUs(Line9600));
        ASSERT_EQ(got.size(), 2u) << c.why;
        EXPECT_EQ(got[0].bytes, c.frame) << c.why;
        EXPECT_EQ(int(got[0].verdict), int(c.verdict)) << c.why;
        EXPECT_EQ(got[0].uncertain, c.uncertain) << c.why;
        EXPECT_FALSE(got[1].uncertain) << c.why;
    }
}

TEST(FrameFinder, AnUncertainFrameNeverSwallowsAFrameThatIsNot)
{
    // Bytes of a function without known lengths from one pause to the next
    // whose last two happen to be their CRC, with a whole request inside:
    // the request is found, the bytes around it are damaged.
    const ByteArray head = {0x01, 0x11, 0x05, 0x06};
    ByteArray tail = {0x07, 0x08};
    ByteArray all = Join({head, ReadReq, tail});
    all = WithCrc(all);
    tail.insert(tail.end(), all.end() - 2, all.end());
    FrameFinder finder(Line9600);
    const auto got = FeedClean(finder, {{all, 0}, {WriteReq, 9000}}, CharacterUs(Line9600));
    ExpectFrames(got,
                 {{head, Verdict::Damaged},
                  {ReadReq, Verdict::Request},
                  {tail, Verdict::Damaged},
                  {WriteReq, Verdict::Request}},
                 "function 11 around a request");
}

TEST(FrameFinder, AFrameOfUnknownLengthBeginsOnlyWhereAFrameEndedOrTheLinePaused)
{
    // Bytes of function 11 from one pause to the next whose last two are
    // their CRC: a frame (uncertain) after a pause or right after a frame;
    // right after noise there is no telling where it would begin: damage.
    std::vector<uint8_t> body = {0x01, 0x11};
    for (int i = 0; i < 20; ++i)
        body.push_back(static_cast<uint8_t>(i * 29 + 3));
    const ByteArray eleven = WithCrc(body);
    const ByteArray noise = {0x42, 0x43};
    const double c = CharacterUs(Line9600);
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        std::vector<Expect> want;
    } cases[] = {
        {"after a pause", {{eleven, 0}, {ReadReq, 9000}},
         {{eleven, Verdict::Request}, {ReadReq, Verdict::Request}}},
        {"right after a frame", {{Join({WriteReq, eleven}), 0}, {ReadReq, 9000}},
         {{WriteReq, Verdict::Request}, {eleven, Verdict::Request}, {ReadReq, Verdict::Request}}},
        {"right after noise", {{Join({noise, eleven}), 0}, {ReadReq, 9000}},
         {{Join({noise, eleven}), Verdict::Damaged}, {ReadReq, Verdict::Request}}},
        {"after noise and a pause", {{noise, 0}, {eleven, 9000}, {ReadReq, 9000}},
         {{noise, Verdict::Damaged}, {eleven, Verdict::Request}, {ReadReq, Verdict::Request}}},
    };
    for (const Case &k : cases) {
        FrameFinder finder(Line9600);
        const auto got = FeedClean(finder, k.pieces, c);
        ExpectFrames(got, k.want, k.name);
        for (const FoundFrame &f : got)
            EXPECT_EQ(f.uncertain, f.bytes == eleven) << k.name;
    }
    // Noise given out once the line was quiet long enough, then the frame.
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> got;
    finder.Feed(noise.data(), noise.size(), 10000, got);
    finder.Idle(finder.WakeUs(), got);
    finder.Feed(eleven.data(), eleven.size(), 200000, got);
    finder.Feed(ReadReq.data(), ReadReq.size(), 300000, got);
    finder.Idle(1e6, got);
    ExpectFrames(got, {{noise, Verdict::Damaged}, {eleven, Verdict::Request}, {ReadReq, Verdict::Request}},
                 "noise given out, a quiet line, the frame");
}

TEST(FrameFinder, ADamagedRunIsNoLongerThanNoiseCanBe)
{
    // A long stretch of noise in which no frame begins: given out in pieces
    // of at most MaxDamage bytes, every byte once; and the frame after it.
    std::mt19937 random(3);
    ByteArray noise;
    while (noise.size() < 700) {
        const uint8_t b = static_cast<uint8_t>(random());
        // Bytes that begin no frame of any known length.
        noise.push_back(FamilyOfUnknown(b) ? b : 0x42);
    }
    // Given out as it comes, not held until the line falls quiet.
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> got;
    const ByteArray all = Join({noise, ReadReq});
    double t = 0;
    for (size_t at = 0; at < all.size(); at += 64) {
        t += 500;
        finder.Feed(all.data() + at, std::min<size_t>(64, all.size() - at), t, got);
        EXPECT_LE(finder.PendingBytes(), FrameFinder::MaxDamage + 64) << at;
    }
    EXPECT_GE(got.size(), 2u) << "damage given out while bytes still come";
    finder.Idle(t + 1e6, got);
    ASSERT_GE(got.size(), 4u);
    size_t bytes = 0;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(int(got[i].verdict), int(Verdict::Damaged)) << i;
        EXPECT_LE(got[i].bytes.size(), FrameFinder::MaxDamage) << i;
        bytes += got[i].bytes.size();
    }
    EXPECT_EQ(bytes, noise.size());
    EXPECT_EQ(got.back().bytes, ReadReq);
    EXPECT_EQ(int(got.back().verdict), int(Verdict::Request));
}

// Known traffic, compared frame by frame with what the finder found: a busy
// line with noise bursts between and into frames, at 9600 and 115200 bit/s,
// paced and in lumps as a USB adapter hands it on.
TEST(FrameFinder, FindsTheGoodFramesOfKnownTrafficWithNoiseAndLumps)
{
    const struct {
        int32_t rate;
        bool lumps;
        uint32_t seed;
    } cases[] = {
        {9600, true, 29}, {9600, true, 30}, {115200, true, 29}, {115200, true, 30},
        {9600, false, 31}, {115200, false, 31}, {19200, true, 32},
    };
    for (const auto &c : cases) {
        line_traffic::Settings settings;
        settings.line = {c.rate, 0, 1};
        settings.seed = c.seed;
        settings.lumps = c.lumps;
        settings.exchanges = 20000;
        const line_traffic::Traffic traffic = line_traffic::Generate(settings);
        const std::string what = std::to_string(c.rate) + (c.lumps ? " in lumps" : " paced") +
                                 ", seed " + std::to_string(c.seed);
        // The traffic is what it says: noise enough, frames it ran into.
        ASSERT_GT(traffic.frames.size(), 30000u) << what;
        ASSERT_GT(traffic.noiseBytes, 20000u) << what;
        ASSERT_GT(traffic.spoiledFrames, 500u) << what;
        FrameFinder finder(settings.line);
        finder.SetReplyWindowUs(1e6);
        const auto found = line_traffic::FindFrames(finder, traffic);
        const line_traffic::Score score =
            line_traffic::Compare(traffic.frames, line_traffic::AsReported(found));
        std::string notes;
        for (const std::string &n : score.notes)
            notes += "\n  " + n;
        EXPECT_GE(score.ExactShare(), 0.999)
            << what << ": " << score.exact << " of " << score.sent << notes;
        EXPECT_EQ(score.invented, 0u) << what << notes;
        EXPECT_EQ(score.uncertainSent, 0u) << what;
        std::printf("%s: %zu of %zu good frames found exactly (%.3f %%), %zu uncertain not sent, "
                    "%zu noise bytes, %zu frames noise ran into\n",
                    what.c_str(), score.exact, score.sent, 100 * score.ExactShare(),
                    score.uncertainInvented, traffic.noiseBytes, traffic.spoiledFrames);
    }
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

    // Damage handed on a few bytes at a time, back to back, then a pause and
    // more damage: after bytes that came one or two at a time the pause is
    // the line's (an adapter hands on what it has when the line pauses);
    // after a lump of three or more it may be the adapter's own.
    const ByteArray first = {0x00, 0x00, 0x01, 0x30, 0x00, 0x01, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01};
    const ByteArray second = {0x30, 0xFF, 0x00};
    for (size_t chunk = 1; chunk <= 4; ++chunk) {
        FrameFinder finder(Line9600);
        std::vector<FoundFrame> out;
        double t = 10000;
        for (size_t at = 0; at < first.size(); at += chunk) {
            const size_t n = std::min(chunk, first.size() - at);
            t += n * CharacterUs(Line9600);
            finder.Feed(first.data() + at, n, t, out);
        }
        finder.Feed(second.data(), second.size(), t + 12000, out);
        finder.Feed(ReadReq.data(), ReadReq.size(), t + 90000, out);
        finder.Idle(1e6, out);
        const std::string what = "damage " + std::to_string(chunk) + " bytes at a time, a pause";
        if (chunk <= 2)
            ExpectFrames(out,
                         {{first, Verdict::Damaged}, {second, Verdict::Damaged},
                          {ReadReq, Verdict::Request}},
                         what);
        else
            ExpectFrames(out, {{Join({first, second}), Verdict::Damaged}, {ReadReq, Verdict::Request}},
                         what);
    }
}

TEST(FrameFinder, AsksToBeWokenOnlyWhileBytesWait)
{
    // Nothing held: no moment to be woken at. A frame cut short: once the
    // line has been quiet for the join window after its last byte, and at
    // that moment it is given out.
    FrameFinder finder(Line9600);
    std::vector<FoundFrame> out;
    EXPECT_TRUE(std::isinf(finder.WakeUs()));
    EXPECT_TRUE(std::isinf(finder.HeldSinceUs()));
    finder.Feed(ReadReq.data(), ReadReq.size(), 50000, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::isinf(finder.WakeUs())) << "a whole frame leaves nothing to wait for";
    finder.Feed(ReadRep.data(), 4, 70000, out);
    EXPECT_DOUBLE_EQ(finder.WakeUs(), 70000 + finder.JoinWindowUs());
    EXPECT_DOUBLE_EQ(finder.HeldSinceUs(), 70000 - 3 * CharacterUs(Line9600));
    finder.Idle(finder.WakeUs() - 1, out);
    EXPECT_EQ(out.size(), 1u);
    finder.Idle(finder.WakeUs(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(int(out[1].verdict), int(Verdict::Damaged));
    EXPECT_TRUE(std::isinf(finder.WakeUs()));
    // In silence mode a frame's silence is enough.
    FrameFinder silence(Line9600, FrameFinder::Mode::Silence);
    silence.Feed(ReadReq.data(), ReadReq.size(), 50000, out);
    EXPECT_DOUBLE_EQ(silence.WakeUs(), 50000 + WatchSilenceUs(Line9600));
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
