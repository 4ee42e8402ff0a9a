#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/bytearray.h"
#include "link/frame_finder.h"

// Random but known traffic on an RS-485 line, for tests of what a listener
// finds in it: a master asking several stations (reads of holding and input
// registers, writes of one and of several registers), their replies and
// exceptions, and now and then a request that gets no reply, at the line's
// rate with real gaps between frames (the module's turnaround, the master's
// pause before its next request, never less than three and a half
// characters); short noise bursts between frames, touching them or running
// into them (a frame that noise ran into is no longer a good frame, and a
// module does not answer a request it did not get whole); and the bytes as
// a USB adapter hands them on: in lumps of 1 to 64 bytes, 0 to 16 ms apart.
// Seeded: the same settings give the same traffic.
namespace line_traffic
{

struct Settings {
    tq08link::WireLine line{9600, 0, 1};
    uint32_t seed = 29;
    int exchanges = 1000;                  // requests the master makes
    std::vector<uint8_t> stations = {1, 2, 3, 4, 5};
    double noisyGaps = 0.1;                // share of the gaps between frames that hold a burst
    double noiseIntoFrames = 0.02;         // share of frames a burst runs into
    size_t longestBurst = 30;              // bytes
    bool lumps = true;                     // handed on in lumps, or each byte as it comes
};

// A good frame that was on the line: as it was sent, whole.
struct SentFrame {
    ByteArray bytes;
    tq08link::Verdict verdict = tq08link::Verdict::Request; // Request, Reply or Exception
    double startUs = 0; // its first byte on the line
};

// Bytes handed on at once, at `atUs` (when the last of them was there).
struct Lump {
    double atUs = 0;
    ByteArray bytes;
};

struct Traffic {
    std::vector<Lump> lumps;        // in the order they are handed on
    std::vector<SentFrame> frames;  // the good frames, in line order
    size_t noiseBytes = 0;          // bytes of noise put on the line
    size_t spoiledFrames = 0;       // frames a burst ran into
    double endUs = 0;               // the last byte handed on
};

Traffic Generate(const Settings &settings);

// What a listener reported: a frame with the verdict it gave.
struct Reported {
    ByteArray bytes;
    tq08link::Verdict verdict = tq08link::Verdict::Damaged;
    bool uncertain = false;
    double atUs = 0; // its first byte, on the listener's clock
};

struct Score {
    size_t sent = 0;     // good frames on the line
    size_t exact = 0;    // of them, reported with their bytes and their verdict
    size_t invented = 0; // reported as a frame (not damaged), sent as none, not marked uncertain
    size_t uncertainInvented = 0; // the same, marked uncertain (a CRC that fitted by chance)
    size_t uncertainSent = 0;     // frames that were sent, reported exactly but marked uncertain
    std::vector<std::string> notes; // the first few misses and inventions, for the failure message

    double ExactShare() const { return sent == 0 ? 1.0 : double(exact) / double(sent); }
};

// Pairs what was reported with what was sent, both in line order: a reported
// frame is the first not yet paired sent frame of the same bytes that began
// within `slackUs` of it. The listener's clock runs `offsetUs` ahead of the
// line's (NaN: found from the frames themselves, the median over the first
// ones that pair by their bytes alone).
Score Compare(const std::vector<SentFrame> &sent, const std::vector<Reported> &reported,
              double offsetUs = 0, double slackUs = 250000);

// The finder's own frames as reported.
std::vector<Reported> AsReported(const std::vector<tq08link::FoundFrame> &frames);

// The traffic through a frame finder as the watch drives it: each lump fed at
// the time it was handed on, and whatever waits decided at the moments the
// finder asks to be woken while the line is quiet; at the end, the line quiet
// for good.
std::vector<tq08link::FoundFrame> FindFrames(tq08link::FrameFinder &finder, const Traffic &traffic);

} // namespace line_traffic
