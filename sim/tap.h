#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

// What a third device on the simulated RS-485 pair hears: the master's
// requests and every module's replies, one character time per byte, in the
// order and at the pace they were on the line. Plain C++: the simulator
// feeds it and writes what is due to the tap's pseudo-terminal.
//
// A request reaches the simulator whole (a pseudo-terminal does not pace
// bytes); on the wire its last byte was just now, its first one a frame's
// length of character times before. So the tap runs a fixed delay behind the
// line (DelayChars character times, the longest frame and a little more), in
// which each byte can be put at its own time.
//
// A reply also reaches the master whole, at once, while on the wire it takes
// a frame's length; a master that asks again right after it has its reply
// would seem to talk over the reply's tail. No master can: it had the reply
// only once its last byte was on the line. So a request heard after a reply
// was handed to the master goes on the tap no sooner than a frame's silence
// after that reply, and the line's time on the tap runs that much behind
// from then on (until the line has been quiet long enough to catch up).
// Requests heard while a reply is still due are put where they came: those
// are a second master's, or a collision.
namespace sim
{

class Tap
{
public:
    static constexpr int DelayChars = 260;
    static constexpr int MaxLump = 64;       // bytes an adapter hands on at once
    static constexpr int64_t MaxLumpGapUs = 16000; // an FTDI adapter's latency timer

    // `charUs`: one character's time on the line; `gapUs`: the silence
    // between frames; with `lumps`, bytes are handed on in lumps of 1 to
    // MaxLump bytes, 0 to MaxLumpGapUs apart.
    Tap(double charUs, int64_t gapUs, bool lumps, uint32_t seed);

    // Bytes the master sent, whose last one came at `lastUs`.
    void Heard(const uint8_t *bytes, size_t n, int64_t lastUs);
    // Bytes a module put on the line, the first one at `firstUs`.
    void Said(const uint8_t *bytes, size_t n, int64_t firstUs);

    // When the next bytes are due on the tap (INT64_MAX: none wait).
    int64_t NextDueUs() const;
    // The bytes due at `nowUs`, in line order.
    std::vector<uint8_t> Take(int64_t nowUs);

    size_t Waiting() const { return queue_.size(); }

private:
    struct Byte {
        int64_t dueUs;
        uint8_t value;
    };
    void Put(uint8_t value, int64_t lineUs);

    double charUs_;
    int64_t gapUs_;
    int64_t delayUs_;
    int64_t behindUs_ = 0;     // how far the tap's line runs behind the simulator's clock
    int64_t saidEndUs_ = INT64_MIN; // the end of the last reply, on the tap's line
    int64_t heardUs_ = INT64_MIN;   // when the last request bytes came (simulator's clock)
    bool lumps_;
    std::mt19937 random_;
    std::deque<Byte> queue_; // by due time
    int64_t nextLumpUs_ = 0;
};

} // namespace sim
