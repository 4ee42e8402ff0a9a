#include "support/line_traffic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "support/rtu_frame.h"

namespace line_traffic
{

using tq08link::Verdict;

namespace
{

// One byte on the line, at the moment its last bit is there.
struct WireByte {
    double atUs;
    uint8_t value;
};

class Line
{
public:
    explicit Line(const Settings &s)
        : s_(s), charUs_(tq08link::CharacterUs(s.line)), silenceUs_(tq08link::WatchSilenceUs(s.line)),
          random_(s.seed)
    {
    }

    Traffic Make()
    {
        t_ = 10 * silenceUs_;
        for (int i = 0; i < s_.exchanges; ++i)
            Exchange();
        Traffic traffic;
        traffic.frames = std::move(good_);
        traffic.noiseBytes = noiseBytes_;
        traffic.spoiledFrames = spoiled_;
        // What noise was left between the frames is on the line too.
        for (const WireByte &b : noise_)
            wire_.push_back(b);
        std::stable_sort(wire_.begin(), wire_.end(),
                         [](const WireByte &a, const WireByte &b) { return a.atUs < b.atUs; });
        Hand(traffic);
        return traffic;
    }

private:
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    bool Chance(double p) { return Uniform(0, 1) < p; }
    uint8_t Byte() { return static_cast<uint8_t>(Int(0, 255)); }

    // Noise bytes from `startUs` on, one character apart.
    void Burst(double startUs)
    {
        const int n = Int(1, static_cast<int>(s_.longestBurst));
        for (int i = 0; i < n; ++i)
            noise_.push_back({startUs + i * charUs_, Byte()});
        noiseBytes_ += static_cast<size_t>(n);
    }

    // Puts `frame` on the line with its first byte at `startUs`: noise that
    // falls on one of its characters garbles it. True when it stayed whole.
    bool Put(ByteArray frame, Verdict verdict, double startUs)
    {
        const size_t n = frame.size();
        const double firstUs = startUs + charUs_; // the first byte's last bit
        if (Chance(s_.noiseIntoFrames)) {
            // A burst that runs into the frame: it begins up to its own length
            // before the frame or anywhere inside it.
            const int slot = Int(-static_cast<int>(s_.longestBurst) + 1, static_cast<int>(n) - 1);
            Burst(std::max(lastUs_ + charUs_, firstUs + slot * charUs_));
        }
        bool whole = true;
        std::vector<WireByte> left;
        for (const WireByte &b : noise_) {
            const double at = (b.atUs - firstUs) / charUs_;
            const long slot = std::lround(at);
            if (slot >= 0 && slot < static_cast<long>(n) && std::fabs(at - slot) < 0.5) {
                frame[static_cast<size_t>(slot)] ^= static_cast<uint8_t>(Int(1, 255));
                whole = false;
            } else {
                left.push_back(b);
            }
        }
        const double endUs = firstUs + (n - 1) * charUs_;
        noise_.clear();
        for (const WireByte &b : left) {
            // Noise before this frame's end can no longer touch a later one.
            if (b.atUs < endUs)
                wire_.push_back(b);
            else
                noise_.push_back(b);
        }
        for (size_t i = 0; i < n; ++i)
            wire_.push_back({firstUs + i * charUs_, frame[i]});
        lastUs_ = std::max(lastUs_, endUs);
        if (whole)
            good_.push_back({frame, verdict, startUs});
        else
            ++spoiled_;
        return whole;
    }

    // The gap after a frame ending at t_, and maybe a burst in it (which may
    // run on into the next frame).
    void Gap(double lo, double hi)
    {
        const double gap = silenceUs_ + Uniform(lo, hi);
        if (Chance(s_.noisyGaps))
            Burst(t_ + Uniform(0.5 * charUs_, gap));
        t_ += gap;
    }

    void Exchange()
    {
        const uint8_t station = s_.stations[static_cast<size_t>(Int(0, int(s_.stations.size()) - 1))];
        const uint16_t reg = Chance(0.7) ? static_cast<uint16_t>(0x01A4 + Int(0, 7))
                                         : static_cast<uint16_t>(Int(0, 0xFFFF));
        const int n = Chance(0.9) ? Int(1, 8) : Int(9, 40);
        ByteArray request, reply;
        switch (Int(0, 3)) {
        case 0:
        case 1: { // read holding or input registers
            const uint8_t fn = Chance(0.5) ? 0x03 : 0x04;
            request = WithCrc({station, fn, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n)});
            ByteArray body{station, fn, uint8_t(2 * n)};
            for (int i = 0; i < 2 * n; ++i)
                body.push_back(Byte());
            reply = WithCrc(body);
            break;
        }
        case 2: // write one register: the reply repeats it
            request = WithCrc({station, 0x06, uint8_t(reg >> 8), uint8_t(reg), Byte(), Byte()});
            reply = request;
            break;
        default: { // write several registers
            ByteArray body{station, 0x10, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n), uint8_t(2 * n)};
            for (int i = 0; i < 2 * n; ++i)
                body.push_back(Byte());
            request = WithCrc(body);
            reply = WithCrc({station, 0x10, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(n)});
            break;
        }
        }
        const int fate = Int(0, 99);
        if (fate < 5)
            reply = WithCrc({station, uint8_t(request[1] | 0x80), uint8_t(Int(1, 4))});
        const double turnaroundUs = std::max(2000.0, 5 * charUs_);
        const double pauseUs = std::max(3000.0, 10 * charUs_);
        const bool heard = Put(request, Verdict::Request, t_);
        t_ += request.size() * charUs_;
        if (!heard || fate >= 97) {
            // No answer: the master waits out its time-out.
            Gap(20000, 60000);
            return;
        }
        Gap(0, turnaroundUs);
        Put(reply, fate < 5 ? Verdict::Exception : Verdict::Reply, t_);
        t_ += reply.size() * charUs_;
        Gap(0, pauseUs);
    }

    // The adapter: what is on the line handed on in lumps of 1 to 64 bytes,
    // 0 to 16 ms apart (sooner while bytes wait: a full packet goes at once).
    void Hand(Traffic &traffic)
    {
        size_t at = 0;
        double next = 0;
        while (at < wire_.size()) {
            Lump lump;
            if (!s_.lumps) {
                lump.atUs = wire_[at].atUs;
                lump.bytes.push_back(wire_[at++].value);
            } else {
                lump.atUs = std::max(next, wire_[at].atUs);
                const size_t most = static_cast<size_t>(Int(1, 64));
                while (at < wire_.size() && wire_[at].atUs <= lump.atUs && lump.bytes.size() < most)
                    lump.bytes.push_back(wire_[at++].value);
                const bool waiting = at < wire_.size() && wire_[at].atUs <= lump.atUs;
                next = lump.atUs + (waiting ? Uniform(0, 1000) : Uniform(0, 16000));
            }
            traffic.endUs = lump.atUs;
            traffic.lumps.push_back(std::move(lump));
        }
    }

    const Settings &s_;
    double charUs_, silenceUs_;
    std::mt19937 random_;
    double t_ = 0;
    double lastUs_ = -1e300; // the last frame byte on the line
    std::vector<WireByte> wire_, noise_;
    std::vector<SentFrame> good_;
    size_t noiseBytes_ = 0, spoiled_ = 0;
};

std::string Hex(const ByteArray &b)
{
    return GetHEXString(b).toStdString();
}

} // namespace

Traffic Generate(const Settings &settings)
{
    return Line(settings).Make();
}

Score Compare(const std::vector<SentFrame> &sent, const std::vector<Reported> &reported,
              double offsetUs, double slackUs)
{
    constexpr size_t NotesKept = 12;
    if (std::isnan(offsetUs)) {
        std::vector<double> offsets;
        for (const Reported &r : reported) {
            if (r.verdict == Verdict::Damaged)
                continue;
            for (size_t k = 0; k < sent.size() && k < 400; ++k)
                if (sent[k].bytes == r.bytes) {
                    offsets.push_back(r.atUs - sent[k].startUs);
                    break;
                }
            if (offsets.size() == 25)
                break;
        }
        std::sort(offsets.begin(), offsets.end());
        offsetUs = offsets.empty() ? 0 : offsets[offsets.size() / 2];
    }
    Score score;
    score.sent = sent.size();
    std::vector<bool> paired(sent.size(), false);
    size_t low = 0; // the first sent frame that may still be paired
    for (const Reported &r : reported) {
        if (r.verdict == Verdict::Damaged)
            continue;
        const double atUs = r.atUs - offsetUs;
        while (low < sent.size() && (paired[low] || sent[low].startUs < atUs - slackUs))
            ++low;
        size_t k = low;
        while (k < sent.size() && sent[k].startUs <= atUs + slackUs &&
               (paired[k] || sent[k].bytes != r.bytes))
            ++k;
        if (k < sent.size() && sent[k].startUs <= atUs + slackUs) {
            paired[k] = true;
            if (sent[k].verdict == r.verdict) {
                ++score.exact;
                if (r.uncertain)
                    ++score.uncertainSent;
            } else if (score.notes.size() < NotesKept) {
                score.notes.push_back("taken the wrong way: " + Hex(r.bytes));
            }
            continue;
        }
        if (r.uncertain) {
            ++score.uncertainInvented;
            continue;
        }
        ++score.invented;
        if (score.notes.size() < NotesKept)
            score.notes.push_back("not on the line: " + Hex(r.bytes) + " at " +
                                  std::to_string(std::llround(atUs)) + " us");
    }
    for (size_t k = 0; k < sent.size() && score.notes.size() < NotesKept; ++k)
        if (!paired[k])
            score.notes.push_back("missed at " + std::to_string(std::llround(sent[k].startUs)) +
                                  " us: " + Hex(sent[k].bytes));
    return score;
}

std::vector<Reported> AsReported(const std::vector<tq08link::FoundFrame> &frames)
{
    std::vector<Reported> out;
    out.reserve(frames.size());
    for (const tq08link::FoundFrame &f : frames)
        out.push_back({f.bytes, f.verdict, f.uncertain, f.startUs});
    return out;
}

std::vector<tq08link::FoundFrame> FindFrames(tq08link::FrameFinder &finder, const Traffic &traffic)
{
    std::vector<tq08link::FoundFrame> out;
    auto quiet = [&](double untilUs) {
        // Each wake-up decides what waits; a finder that keeps asking to be
        // woken without deciding anything fails the bound.
        for (int i = 0; i < 1000; ++i) {
            const double wake = finder.WakeUs();
            if (std::isinf(wake) || wake > untilUs)
                return;
            finder.Idle(wake, out);
        }
        ADD_FAILURE() << "the finder asks to be woken at " << finder.WakeUs()
                      << " us again and again, and decides nothing";
    };
    for (const Lump &lump : traffic.lumps) {
        quiet(lump.atUs);
        finder.Feed(lump.bytes.data(), lump.bytes.size(), lump.atUs, out);
    }
    quiet(std::numeric_limits<double>::infinity());
    finder.Finish(out);
    return out;
}

} // namespace line_traffic
