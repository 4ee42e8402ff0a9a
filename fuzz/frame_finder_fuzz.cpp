// Fuzz target: the frame finder over arbitrary bytes handed on in arbitrary
// lumps at arbitrary moments.
//
// Input: byte 0 chooses the line (rate, parity, stop bits) and the mode
// (structure or silence); then chunks, each a length byte (0 to 63 bytes
// follow), a pause byte (the time since the chunk before, in quarter
// milliseconds) and the bytes.
//
// Checked beyond "no crash": every byte fed comes out exactly once, in order,
// across the frames; a frame that is not damaged is 4 to 256 bytes long and
// ends with the CRC of its other bytes; only such a frame may be marked
// uncertain; frames come in the order of their
// times; the bytes held back never pass the finder's bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/codec.h"
#include "link/frame_finder.h"

namespace
{

void Fail(const char *what)
{
    std::fprintf(stderr, "frame finder: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    using namespace tq08link;
    static const int32_t rates[] = {1200, 9600, 19200, 38400, 115200};
    const WireLine line{rates[data[0] % 5], (data[0] >> 3) % 3, 1 + ((data[0] >> 5) & 1)};
    FrameFinder finder(line, (data[0] & 0x80) ? FrameFinder::Mode::Silence
                                              : FrameFinder::Mode::Structure);
    std::vector<FoundFrame> out;
    std::vector<uint8_t> fed, given;
    double t = 0, lastStart = -1e300;
    auto take = [&] {
        for (const FoundFrame &f : out) {
            if (f.bytes.empty())
                Fail("an empty frame");
            if (f.verdict != Verdict::Damaged &&
                (f.bytes.size() < 4 || f.bytes.size() > FrameFinder::MaxFrame ||
                 !CheckCRC(f.bytes, static_cast<int16_t>(f.bytes.size()))))
                Fail("a frame without its CRC taken for good");
            if (f.uncertain && f.verdict == Verdict::Damaged)
                Fail("damaged bytes marked as an uncertain frame");
            if (f.startUs < lastStart || f.endUs < f.startUs)
                Fail("frames out of time order");
            lastStart = f.startUs;
            given.insert(given.end(), f.bytes.begin(), f.bytes.end());
        }
        out.clear();
    };
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(data[at] & 0x3F, size - at - 2);
        t += data[at + 1] * 250.0;
        const uint8_t *bytes = data + at + 2;
        at += 2 + n;
        if (n == 0) {
            finder.Idle(t, out);
        } else {
            // The chunk in its own allocation, so a read past its end is caught.
            const std::vector<uint8_t> chunk(bytes, bytes + n);
            finder.Feed(chunk.data(), chunk.size(), t, out);
            fed.insert(fed.end(), chunk.begin(), chunk.end());
        }
        if (finder.PendingBytes() > FrameFinder::MaxPending + 64)
            Fail("too many bytes held back");
        take();
    }
    finder.Finish(out);
    take();
    if (finder.PendingBytes() != 0)
        Fail("bytes held back after the end");
    if (given != fed)
        Fail("the frames are not the bytes fed, once each and in order");
    return 0;
}
