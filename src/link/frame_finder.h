#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bytearray.h"
#include "codec/frame_grammar.h"
#include "link/exchange.h"

// Finding Modbus RTU frames in bytes overheard on a line: plain C++ on bytes
// and the times they arrived, no port and no event loop. The watch feeds it
// what the port delivers and wakes it when it asks (WakeUs); tests and the
// fuzz target feed it by hand.
//
// Frames on the line are kept apart by three and a half characters of
// silence, but a USB adapter hands bytes on in lumps: a lump may hold several
// frames, and a frame may come in pieces with pauses between them that look
// like silence. So a pause only marks where a frame may end; what decides is
// what Modbus RTU allows: a CRC that fits at a length the function code
// permits (src/codec/frame_grammar.h). Bytes that fit nothing (noise, a
// collision, a frame cut short) are given out as one damaged frame, up to the
// next place where a frame with a good CRC begins (it is looked for at every
// later byte), a pause after bytes that came one or two at a time (a pause
// after a lump may be the adapter's own), or MaxDamage bytes, whichever comes
// first.
//
// A CRC of 16 bits fits by chance once in 65536 tries. A frame the module
// would not send or answer (a function it does not speak) or whose counts
// Modbus does not allow is taken as uncertain: it is given out marked so, and
// never where it would swallow the beginning of a frame that is not.
namespace tq08link
{

// The line the bytes come from.
using WireLine = LineSettings;

// Microseconds one character takes: a start bit, eight data bits, the parity
// bit if any and the stop bits.
double CharacterUs(const WireLine &line);
// The silence between two frames: three and a half characters, and a fixed
// 1750 µs above 19200 bit/s.
double WatchSilenceUs(const WireLine &line);

enum class Verdict {
    Request,   // a master's request with a good CRC
    Reply,     // a reply to the request before it
    Exception, // an exception answer (function code with its high bit set)
    Damaged,   // bytes that are no frame: a bad CRC or an impossible length
};

struct FoundFrame {
    double startUs = 0; // when its first byte arrived
    double endUs = 0;   // when its last byte arrived
    ByteArray bytes;
    Verdict verdict = Verdict::Damaged;
    // A frame whose CRC may have fitted by chance: a function the module does
    // not speak, a function without known lengths, or counts the grammar does
    // not allow. Never set on damaged bytes.
    bool uncertain = false;
};

class FrameFinder
{
public:
    enum class Mode {
        Structure, // pauses as hints, CRC and length decide (the watch)
        Silence,   // every pause ends a frame (what simple sniffers do)
    };

    // The longest Modbus RTU frame.
    static constexpr size_t MaxFrame = 256;
    // The longest damaged frame: noise and collisions beyond it are given out
    // in pieces of this length, the search for where frames begin again goes
    // on after it.
    static constexpr size_t MaxDamage = MaxFrame;
    // Bytes held while undecided; beyond that the oldest are given out as
    // damaged, so that a long watch of a noisy line stays in bounded memory.
    static constexpr size_t MaxPending = 4 * MaxFrame;

    explicit FrameFinder(const WireLine &line, Mode mode = Mode::Structure);

    // A request is taken to wait for its reply this long: a frame that could
    // be either is a reply while a request to its station waits.
    void SetReplyWindowUs(double us)
    {
        replyWindowUs_ = us;
        Forget();
    }
    // How long a pause may last inside a frame that came in pieces (an
    // adapter's latency); a line quiet for longer has ended what it carried.
    void SetJoinWindowUs(double us) { joinWindowUs_ = us; }
    double JoinWindowUs() const { return joinWindowUs_; }

    // `n` bytes handed on at `arrivedUs` (the moment of the last one; the
    // others are taken to have come one character time apart before it).
    // Frames that are decided are appended to `out`.
    void Feed(const uint8_t *data, size_t n, double arrivedUs, std::vector<FoundFrame> &out);
    // Nothing came up to `nowUs`: once the line has been quiet long enough
    // (from WakeUs on), whatever waits is decided.
    void Idle(double nowUs, std::vector<FoundFrame> &out);
    // When Idle would decide what waits, if nothing more comes: the last
    // byte's time and the join window (in silence mode, a frame's silence);
    // infinity when nothing waits. The moment to be woken, and the only one.
    double WakeUs() const;
    // The time of the oldest byte not yet given out in a frame (infinity when
    // none): nothing before it is still to come.
    double HeldSinceUs() const;
    // The end of the watch: everything that waits is decided now.
    void Finish(std::vector<FoundFrame> &out);

    size_t PendingBytes() const { return buf_.size(); }

private:
    enum class Fit { Fits, Fails, NeedMore };
    struct Try {
        Fit fit = Fit::Fails;
        size_t length = 0;
        Verdict verdict = Verdict::Damaged;
        bool uncertain = false;
    };
    enum class Shade { Clear, Shadowed, Undecided };

    Try TryAt(size_t pos, bool closed) const;
    Try Judge(size_t pos, bool closed, bool &lasting) const;
    bool Uncertain(size_t pos, size_t length, Modbus::Direction direction) const;
    void Forget();
    Shade ShadeOf(size_t pos, const Try &t, bool closed) const;
    bool IsMark(size_t pos) const;
    size_t NextMark(size_t after) const;
    bool Fitting(size_t pos, size_t length) const;
    bool ReplyDue(uint8_t station, uint8_t function, double atUs) const;
    void Process(bool closed, std::vector<FoundFrame> &out);
    void ProcessSilence(bool closed, std::vector<FoundFrame> &out);
    void Emit(size_t length, Verdict verdict, bool uncertain, std::vector<FoundFrame> &out);

    WireLine line_;
    Mode mode_;
    double charUs_;
    double silenceUs_;
    double replyWindowUs_ = 1e6;
    double joinWindowUs_;
    ByteArray buf_;
    std::vector<double> times_;
    // What each undecided byte was found to begin while the line was open,
    // once more bytes cannot change it: a frame that fits, or none. Kept so
    // that each byte is judged once, not again with every lump; forgotten
    // when the request that waits changes, since that decides between
    // readings. NeedMore: not known yet.
    mutable std::vector<Try> tried_;
    std::vector<size_t> marks_; // positions in buf_ that follow a pause
    // The pauses after bytes that came one or two at a time, which a lump
    // did not make.
    std::vector<size_t> hardMarks_;
    size_t lastChunk_ = 0;
    double lastUs_ = -1e300;
    // Whether the first byte held follows a frame's end or a pause (a frame
    // of a function without known lengths may begin only there).
    bool boundary_ = true;

    // The request that waits for its reply.
    bool due_ = false;
    uint8_t dueStation_ = 0;
    uint8_t dueFunction_ = 0;
    ByteArray dueRequest_;
    double dueAtUs_ = 0;
};

} // namespace tq08link
