#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

// Faults of the line between the module and the master, as adapters and
// device servers in the field have them: an adapter that echoes what the
// master sends, one that hands received bytes on in lumps at its latency
// timer, stray bytes on a line without bias or termination, a device server
// that passes a reply on in pieces. Plain C++: the options and their values;
// sim/handover.h holds bytes back on their way to the master.
namespace sim
{

// An FTDI chip hands received bytes on in USB packets of 64 bytes, 2 of them
// its status: 62 bytes of the line at most in one lump.
inline constexpr int kDefaultLumpBytes = 62;
inline constexpr int kMaxLatencyMs = 255; // an FTDI latency timer's range is 1 to 255 ms
inline constexpr int kDefaultStrayPeriodMs = 100;
inline constexpr int kDefaultStrayCount = 1;
inline constexpr int kDefaultPieceBytes = 1;

// --lumps MS[,SIZE]: bytes to the master held until SIZE of them are there,
// or MS ms after the first one held.
struct Lumps {
    int latencyMs = 16;
    int size = kDefaultLumpBytes;
};

// --stray-rest HH[,MS]: the byte 0xHH toward the master every MS ms while the
// line is at rest.
struct StrayRest {
    uint8_t value = 0;
    int periodMs = kDefaultStrayPeriodMs;
};

// --stray-around HH[,N]: N bytes 0xHH right before and right after each reply.
struct StrayAround {
    uint8_t value = 0;
    int count = kDefaultStrayCount;
};

// --pieces MS[,SIZE]: (behind tcp://) a reply passed on in pieces of SIZE
// bytes, MS ms apart.
struct Pieces {
    int gapMs = 0;
    int size = kDefaultPieceBytes;
};

struct LineFaults {
    bool echo = false; // --echo: every byte the master sends comes straight back to it
    std::optional<Lumps> lumps;
    std::optional<StrayRest> strayRest;
    std::optional<StrayAround> strayAround;
    std::optional<Pieces> pieces;

    bool any() const { return echo || lumps || strayRest || strayAround || pieces; }
    // For the log: "echo, lumps 16 ms or 62 bytes, ...".
    std::string describe() const;
};

// What the line carries around a moment, in monotonic microseconds, for
// --stray-rest.
struct LineMoments {
    bool hearing = false;          // request bytes heard and not yet ended by silence
    int64_t heardUs = INT64_MIN;   // the last byte a master sent
    int64_t saidUs = INT64_MIN;    // the last reply byte put toward the master
    int64_t nextDueUs = INT64_MAX; // the next reply bytes due
    int64_t gapUs = 0;             // 3.5 character times: the silence that parts frames
    int64_t charUs = 0;            // one character on the line
};
// Whether a stray byte may go toward the master at `nowUs`: never inside a
// request or a reply, nor within 3.5 character times of one (a reply due
// that soon would begin within them after the stray's own character).
bool AtRest(const LineMoments &line, int64_t nowUs);

// Whether `name` is one of the line faults that take a value (--lumps,
// --stray-rest, --stray-around, --pieces; --echo is a flag).
bool IsLineFaultOption(const std::string &name);
// Takes one of them; false with `error` when its value is refused.
bool ParseLineFaultOption(const std::string &name, const std::string &value, LineFaults &faults,
                          std::string &error);

} // namespace sim
