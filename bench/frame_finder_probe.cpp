// tq08r-frame-finder-probe: how well the watch's frame finder finds the frames
// of a busy line handed on by a USB adapter, beside a finder that goes by
// silence alone; and the memory it holds over a long watch. A synthetic line:
// a master asking stations 1 to 5 (reads, writes of one and of several
// registers; a few exceptions and requests with no reply), at the line's
// timing, handed on in lumps of 1 to 64 bytes 0 to 16 ms apart as the
// simulator's tap does with --tap-lumps.
//   tq08r-frame-finder-probe [FRAMES [RATE]]    (default 100000 frames, 9600 bit/s)
//   tq08r-frame-finder-probe noise [MB]         how fast it goes through a line of
//                                               noise (default 4 MB at 115200 bit/s)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "link/frame_finder.h"

using namespace tq08link;

namespace
{

struct Expected {
    ByteArray bytes;
    Verdict verdict;
    double startUs; // its first byte on the wire
    bool matched = false;
};

ByteArray Framed(ByteArray body)
{
    uint8_t lo = 0, hi = 0;
    GetCRC(body, static_cast<int16_t>(body.size()), lo, hi);
    body.push_back(lo);
    body.push_back(hi);
    return body;
}

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The frames of `want` found exactly (bytes and verdict, about when they were
// on the wire) and the frames found that are none of them and not marked
// damaged.
void Score(const std::vector<FoundFrame> &got, std::vector<Expected> want, size_t &exact,
           size_t &invented)
{
    constexpr double SlackUs = 100000; // the adapter's lumps move bytes later
    exact = invented = 0;
    size_t j = 0;
    for (const FoundFrame &f : got) {
        while (j < want.size() && want[j].startUs < f.startUs - SlackUs)
            ++j;
        bool matched = false;
        for (size_t k = j; k < want.size() && want[k].startUs <= f.endUs + SlackUs; ++k) {
            if (!want[k].matched && want[k].bytes == f.bytes && want[k].verdict == f.verdict) {
                want[k].matched = true;
                ++exact;
                matched = true;
                break;
            }
        }
        if (!matched && f.verdict != Verdict::Damaged) {
            ++invented;
            if (std::getenv("PROBE_SHOW"))
                std::fprintf(stderr, "not on the line: %s (%d) at %.0f\n",
                             GetHEXString(f.bytes).toStdString().c_str(), int(f.verdict), f.startUs);
        }
    }
}

} // namespace

// Noise in lumps is the finder's hardest work: no byte begins a frame, and
// every lump may make frames begin anywhere in what it holds back.
int Noise(double megabytes)
{
    const WireLine line{115200, 0, 1};
    FrameFinder finder(line);
    std::mt19937 random(31);
    std::vector<FoundFrame> out;
    const size_t total = size_t(megabytes * 1e6);
    size_t fed = 0, most = 0, given = 0;
    double t = 0;
    ByteArray lump;
    const auto start = std::chrono::steady_clock::now();
    while (fed < total) {
        lump.resize(1 + random() % 64);
        for (uint8_t &b : lump)
            b = static_cast<uint8_t>(random());
        t += double(random() % 16001);
        finder.Feed(lump.data(), lump.size(), t, out);
        fed += lump.size();
        most = std::max(most, finder.PendingBytes());
        for (const FoundFrame &f : out)
            given += f.bytes.size();
        out.clear();
    }
    finder.Finish(out);
    for (const FoundFrame &f : out)
        given += f.bytes.size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("noise %zu bytes at 115200 bit/s, lumps of 1-64 bytes 0-16 ms apart\n", fed);
    std::printf("  %.2f MB/s (%.0f times what the line carries); all given out again: %s\n",
                fed / s / 1e6, fed / s / (115200.0 / 10), given == fed ? "yes" : "NO");
    std::printf("  most bytes held back %zu (bound %zu); peak resident memory %ld kB\n", most,
                FrameFinder::MaxPending, PeakRssKb());
    return given == fed ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "noise")
        return Noise(argc > 2 ? std::atof(argv[2]) : 4);
    const long frames = argc > 1 ? std::atol(argv[1]) : 100000;
    const int32_t rate = argc > 2 ? std::atoi(argv[2]) : 9600;
    const WireLine line{rate, 0, 1};
    const double charUs = CharacterUs(line);
    std::mt19937 random(29);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    FrameFinder structure(line), silence(line, FrameFinder::Mode::Silence);
    structure.SetReplyWindowUs(100000);
    silence.SetReplyWindowUs(100000);
    std::vector<FoundFrame> gotS, gotQ;
    std::vector<Expected> want;
    const bool keep = frames <= 1000000; // a long run counts memory only
    size_t most = 0;

    // The line: bytes with the moment each one's last bit is on the wire.
    std::vector<std::pair<double, uint8_t>> wire;
    double t = 0;
    auto put = [&](const ByteArray &frame, Verdict v) {
        const double start = t + charUs;
        for (uint8_t b : frame) {
            t += charUs;
            wire.emplace_back(t, b);
        }
        if (keep)
            want.push_back({frame, v, start});
    };
    // The adapter: lumps of up to 64 bytes that are on the wire, 0 to 16 ms apart.
    double nextLump = 0;
    size_t at = 0;
    auto deliver = [&](double until) {
        while (at < wire.size() && std::max(nextLump, wire[at].first) <= until) {
            const double when = std::max(nextLump, wire[at].first);
            const size_t most64 = size_t(uniform(1, 64));
            ByteArray lump;
            while (at < wire.size() && wire[at].first <= when && lump.size() < most64)
                lump.push_back(wire[at++].second);
            structure.Feed(lump.data(), lump.size(), when, gotS);
            silence.Feed(lump.data(), lump.size(), when, gotQ);
            nextLump = when + uniform(0, 16000);
            structure.Idle(when, gotS);
            silence.Idle(when, gotQ);
        }
        most = std::max(most, structure.PendingBytes());
        if (at == wire.size()) {
            wire.clear();
            at = 0;
        }
    };
    size_t foundS = 0, inventedS = 0, foundQ = 0, inventedQ = 0;
    long made = 0;
    while (made < frames) {
        const uint8_t station = static_cast<uint8_t>(uniform(1, 5));
        const int kind = uniform(0, 3);
        const uint16_t reg = static_cast<uint16_t>(0x01A4 + uniform(0, 3));
        const int n = uniform(1, 8);
        ByteArray request, reply;
        if (kind == 0 || kind == 1) { // read holding / input registers
            request = Framed({station, uint8_t(3 + kind), uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n)});
            ByteArray body{station, uint8_t(3 + kind), uint8_t(2 * n)};
            for (int i = 0; i < 2 * n; ++i)
                body.push_back(uint8_t(uniform(0, 255)));
            reply = Framed(body);
        } else if (kind == 2) { // write one register: the echo
            request = Framed({station, 6, uint8_t(reg >> 8), uint8_t(reg), uint8_t(uniform(0, 255)),
                              uint8_t(uniform(0, 255))});
            reply = request;
        } else { // write several
            ByteArray body{station, 16, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n), uint8_t(2 * n)};
            for (int i = 0; i < 2 * n; ++i)
                body.push_back(uint8_t(uniform(0, 255)));
            request = Framed(body);
            reply = Framed({station, 16, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n)});
        }
        const int fate = uniform(0, 99);
        put(request, Verdict::Request);
        ++made;
        t += uniform(2000, 10000); // the module's turnaround
        if (fate < 3) {
            t += 100000; // no reply: the master waits out its time-out
        } else {
            put(fate < 8 ? Framed({station, uint8_t(request[1] | 0x80), 2}) : reply,
                fate < 8 ? Verdict::Exception : Verdict::Reply);
            ++made;
        }
        t += uniform(5000, 30000); // until the master's next request
        deliver(t);
        if (!keep) {
            gotS.clear();
            gotQ.clear();
        }
    }
    deliver(1e300);
    structure.Finish(gotS);
    silence.Finish(gotQ);
    if (keep) {
        Score(gotS, want, foundS, inventedS);
        Score(gotQ, want, foundQ, inventedQ);
        std::printf("frames %zu at %d bit/s, lumps of 1-64 bytes 0-16 ms apart\n", want.size(), rate);
        std::printf("  found exactly: %.3f %% (%zu), invented %zu\n", 100.0 * foundS / want.size(),
                    foundS, inventedS);
        std::printf("  by silence alone: %.3f %% (%zu), invented %zu\n",
                    100.0 * foundQ / want.size(), foundQ, inventedQ);
    } else {
        std::printf("frames %ld at %d bit/s through the finder\n", made, rate);
    }
    std::printf("  most bytes held back %zu (bound %zu); peak resident memory %ld kB\n", most,
                FrameFinder::MaxPending, PeakRssKb());
    return 0;
}
