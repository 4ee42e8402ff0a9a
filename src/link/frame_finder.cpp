#include "link/frame_finder.h"

#include <algorithm>
#include <array>

#include <cmath>
#include <limits>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "module/registers.h"

namespace tq08link
{

using Modbus::Direction;
using Modbus::Family;
using Modbus::FamilyOf;
using Modbus::FrameLength;
using Modbus::LengthAt;

namespace
{
constexpr double Never = std::numeric_limits<double>::infinity();

// The functions the module serves (an exception answer carries one with its
// high bit set).
bool Spoken(uint8_t function)
{
    switch (function & 0x7F) {
    case tq08::Fn::ReadHolding:
    case tq08::Fn::ReadInput:
    case tq08::Fn::WriteOne:
    case tq08::Fn::WriteMany: return true;
    default: return false;
    }
}
} // namespace

double CharacterUs(const WireLine &line)
{
    return CharUs(FramingOf(line));
}

double WatchSilenceUs(const WireLine &line)
{
    return static_cast<double>(SilenceUs(FramingOf(line)));
}

FrameFinder::FrameFinder(const WireLine &line, Mode mode)
    : line_(line), mode_(mode), charUs_(CharacterUs(line)), silenceUs_(WatchSilenceUs(line)),
      // An FTDI adapter's latency timer is 16 ms by default.
      joinWindowUs_(20000 + WatchSilenceUs(line))
{
}

bool FrameFinder::Fitting(size_t pos, size_t length) const
{
    if (length < 4 || pos + length > buf_.size())
        return false;
    // Many positions are tried, so the copy reuses one buffer's storage.
    thread_local ByteArray scratch;
    scratch.assign(buf_.begin() + static_cast<std::ptrdiff_t>(pos),
                   buf_.begin() + static_cast<std::ptrdiff_t>(pos + length));
    return CheckCRC(scratch, static_cast<int16_t>(length));
}

bool FrameFinder::Uncertain(size_t pos, size_t length, Direction direction) const
{
    const uint8_t *frame = buf_.data() + pos;
    return !Spoken(frame[1]) || !Modbus::CountsAgree(frame, length, direction);
}

bool FrameFinder::ReplyDue(uint8_t station, uint8_t function, double atUs) const
{
    // The age is taken from the end of the request to the time of the candidate's first byte, not
    // to the present.
    if (!due_ || atUs - dueAtUs_ > replyWindowUs_)
        return false;
    // The module answers station 0 with its own address.
    return (dueStation_ == station || dueStation_ == 0) && dueFunction_ == (function & 0x7F);
}

bool FrameFinder::IsMark(size_t pos) const
{
    // The search needs marks_ in ascending order: Feed appends the growing buffer size, and Emit
    // subtracts the same amount from each mark it keeps.
    return std::binary_search(marks_.begin(), marks_.end(), pos);
}

size_t FrameFinder::NextMark(size_t after) const
{
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), after);
    // One more than the buffer size stands for "no mark", which callers detect with `mark <=
    // buf_.size()`.
    return it == marks_.end() ? buf_.size() + 1 : *it;
}

FrameFinder::Try FrameFinder::TryAt(size_t pos, bool closed) const
{
    // What more bytes cannot change, the line's end cannot change either.
    Try &known = tried_[pos];
    if (known.fit != Fit::NeedMore)
        return known;
    bool lasting = true;
    const Try t = Judge(pos, closed, lasting);
    // At the line's end a reading may fit that more bytes would have
    // overtaken; everything is decided then anyway.
    if (lasting && !closed)
        known = t;
    return t;
}

// Needed once a request, reply or exception has been emitted: the remembered readings were made
// under the previous request state, which decides the order of candidates and some verdicts.
void FrameFinder::Forget()
{
    std::fill(tried_.begin(), tried_.end(), Try{Fit::NeedMore});
}

// `lasting` is cleared when what is found may change as more bytes come.
FrameFinder::Try FrameFinder::Judge(size_t pos, bool closed, bool &lasting) const
{
    const size_t avail = buf_.size() - pos;
    if (avail < 2)
        return {Fit::NeedMore};
    const uint8_t station = buf_[pos];
    const uint8_t f = buf_[pos + 1];
    const bool replyDue = ReplyDue(station, f, times_[pos]);

    struct Candidate {
        size_t length; // 0: unknown until more bytes are there
        Verdict verdict;
        Direction direction;
    };
    std::array<Candidate, 2> candidates{};
    size_t count = 2;
    const uint8_t *head = buf_.data() + pos;
    auto reading = [&](Direction direction, Verdict verdict) -> Candidate {
        const FrameLength l = LengthAt(head, avail, direction);
        return {l.Known() ? l.length : 0, verdict, direction};
    };
    const Family family = FamilyOf(f);
    if (family == Family::Exception) {
        candidates[0] = reading(Direction::Reply, Verdict::Exception);
        count = 1;
    } else if (family == Family::Read || family == Family::WriteMany) {
        const Candidate reply = reading(Direction::Reply, Verdict::Reply);
        const Candidate request = reading(Direction::Request, Verdict::Request);
        if (replyDue)
            candidates = {reply, request};
        else
            candidates = {request, reply};
    } else if (family == Family::WriteOne) {
        // The answer to a write of one register repeats the request.
        const size_t length = LengthAt(head, avail, Direction::Request).length;
        bool echo = replyDue && avail >= length && dueRequest_.size() == length &&
                    std::equal(dueRequest_.begin(), dueRequest_.end(),
                               buf_.begin() + static_cast<std::ptrdiff_t>(pos));
        candidates[0] = {length, echo ? Verdict::Reply : Verdict::Request, Direction::Request};
        count = 1;
    } else {
        // A function this finder has no lengths for: a frame only from a
        // frame's end or a pause to the next pause, and never certain. What
        // is found here changes as pauses come and frames are given out.
        lasting = false;
        const bool boundary = pos == 0 ? boundary_ || mode_ == Mode::Silence : IsMark(pos);
        if (!boundary)
            return {Fit::Fails};
        const size_t mark = NextMark(pos);
        size_t end = mark <= buf_.size() ? mark : (closed ? buf_.size() : 0);
        if (end == 0) {
            // A pause may yet come where a frame of this length ends.
            return {avail >= MaxFrame ? Fit::Fails : Fit::NeedMore};
        }
        const size_t length = end - pos;
        if (length <= MaxFrame && Fitting(pos, length))
            return {Fit::Fits, length, replyDue ? Verdict::Reply : Verdict::Request, true};
        return {Fit::Fails};
    }
    bool needMore = false;
    for (size_t i = 0; i < count; ++i) {
        const Candidate &c = candidates[i];
        if (c.length == 0 || c.length > avail) {
            // The likelier reading gets the first chance: a shorter one
            // may fit by chance inside it.
            if (c.length <= MaxFrame && !closed)
                return {Fit::NeedMore};
            needMore = needMore || c.length <= MaxFrame;
            continue;
        }
        if (c.length <= MaxFrame && Fitting(pos, c.length))
            return {Fit::Fits, c.length, c.verdict, Uncertain(pos, c.length, c.direction)};
    }
    return {needMore ? Fit::NeedMore : Fit::Fails};
}

// Whether a frame that is not uncertain begins inside the uncertain frame `t`
// found at `pos`: then that one is taken and `t` is not (a CRC that fitted by
// chance must not swallow a frame).
FrameFinder::Shade FrameFinder::ShadeOf(size_t pos, const Try &t, bool closed) const
{
    if (!t.uncertain)
        return Shade::Clear;
    for (size_t q = pos + 1; q < pos + t.length; ++q) {
        const Try inner = TryAt(q, closed);
        if (inner.fit == Fit::Fits && !inner.uncertain)
            return Shade::Shadowed;
        if (inner.fit == Fit::NeedMore && !closed)
            return Shade::Undecided;
    }
    return Shade::Clear;
}

void FrameFinder::Emit(size_t length, Verdict verdict, bool uncertain,
                       std::vector<FoundFrame> &out)
{
    FoundFrame frame;
    frame.startUs = times_[0];
    frame.endUs = times_[length - 1];
    frame.bytes.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(length));
    frame.verdict = verdict;
    frame.uncertain = uncertain && verdict != Verdict::Damaged;
    // What follows begins after a frame, or after damage where the line paused.
    boundary_ = verdict != Verdict::Damaged || IsMark(length);
    if (verdict == Verdict::Request) {
        due_ = true;
        dueStation_ = frame.bytes[0];
        dueFunction_ = frame.bytes[1];
        dueRequest_ = frame.bytes;
        dueAtUs_ = frame.endUs;
    } else if (verdict == Verdict::Reply || verdict == Verdict::Exception) {
        due_ = false;
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(length));
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(length));
    tried_.erase(tried_.begin(), tried_.begin() + static_cast<std::ptrdiff_t>(length));
    if (verdict != Verdict::Damaged)
        Forget();
    for (std::vector<size_t> *list : {&marks_, &hardMarks_}) {
        std::vector<size_t> marks;
        for (size_t m : *list)
            if (m > length)
                marks.push_back(m - length);
        *list = std::move(marks);
    }
    out.push_back(std::move(frame));
}

void FrameFinder::Process(bool closed, std::vector<FoundFrame> &out)
{
    while (!buf_.empty()) {
        const Try first = TryAt(0, closed);
        if (first.fit == Fit::Fits) {
            const Shade shade = ShadeOf(0, first, closed);
            if (shade == Shade::Undecided)
                break;
            if (shade == Shade::Clear) {
                Emit(first.length, first.verdict, first.uncertain, out);
                continue;
            }
        } else if (first.fit == Fit::NeedMore && !closed) {
            break;
        }
        // No frame begins here: the damage runs up to where a frame with a
        // good CRC begins, sought at every later byte; at the latest up to a
        // pause that can be trusted (one after bytes that came one or two at
        // a time: a pause after a lump ends nothing, an adapter pauses inside
        // what it hands on), and never beyond what noise can be.
        const auto hard = std::upper_bound(hardMarks_.begin(), hardMarks_.end(), size_t(0));
        size_t limit = std::min(buf_.size(), MaxDamage);
        bool ends = closed || limit == MaxDamage;
        if (hard != hardMarks_.end() && *hard <= limit) {
            limit = *hard;
            ends = true;
        }
        bool undecided = false;
        size_t end = 0;
        for (size_t q = 1; q < limit && end == 0 && !undecided; ++q) {
            const Try t = TryAt(q, closed);
            if (t.fit == Fit::Fits) {
                const Shade shade = ShadeOf(q, t, closed);
                if (shade == Shade::Clear)
                    end = q;
                undecided = shade == Shade::Undecided;
            } else if (t.fit == Fit::NeedMore && !closed) {
                undecided = true;
            }
        }
        if (end == 0 && !undecided && ends)
            end = limit;
        if (end == 0)
            break;
        Emit(end, Verdict::Damaged, false, out);
    }
    if (buf_.size() > MaxPending)
        Emit(buf_.size() - MaxFrame, Verdict::Damaged, false, out);
}

void FrameFinder::ProcessSilence(bool closed, std::vector<FoundFrame> &out)
{
    while (!buf_.empty()) {
        const size_t mark = NextMark(0);
        size_t end = mark <= buf_.size() ? mark : (closed ? buf_.size() : 0);
        if (end == 0) {
            if (buf_.size() > MaxPending)
                end = buf_.size();
            else
                break;
        }
        Verdict verdict = Verdict::Damaged;
        bool uncertain = false;
        // The bytes between two pauses are one frame, or damage.
        const std::vector<size_t> savedMarks = marks_, savedHard = hardMarks_;
        ByteArray rest(buf_.begin() + static_cast<std::ptrdiff_t>(end), buf_.end());
        buf_.resize(end);
        marks_.clear();
        hardMarks_.clear();
        bool lasting = true;
        const Try t = Judge(0, true, lasting);
        if (t.fit == Fit::Fits && t.length == end) {
            verdict = t.verdict;
            uncertain = t.uncertain;
        }
        buf_.insert(buf_.end(), rest.begin(), rest.end());
        marks_ = savedMarks;
        hardMarks_ = savedHard;
        Emit(end, verdict, uncertain, out);
    }
}

void FrameFinder::Feed(const uint8_t *data, size_t n, double arrivedUs,
                       std::vector<FoundFrame> &out)
{
    if (n == 0)
        return;
    const double firstUs = arrivedUs - static_cast<double>(n - 1) * charUs_;
    if (firstUs - charUs_ - lastUs_ >= silenceUs_) {
        if (buf_.empty()) {
            // The line was quiet: what comes begins afresh.
            boundary_ = true;
        } else {
            marks_.push_back(buf_.size());
            if (lastChunk_ <= 2)
                hardMarks_.push_back(buf_.size());
        }
    }
    lastChunk_ = n;
    for (size_t i = 0; i < n; ++i) {
        const double at = std::max(lastUs_, firstUs + static_cast<double>(i) * charUs_);
        buf_.push_back(data[i]);
        times_.push_back(at);
        tried_.push_back({Fit::NeedMore});
        lastUs_ = at;
    }
    lastUs_ = std::max(lastUs_, arrivedUs);
    if (mode_ == Mode::Silence)
        ProcessSilence(false, out);
    else
        Process(false, out);
}

double FrameFinder::WakeUs() const
{
    if (buf_.empty())
        return Never;
    return lastUs_ + (mode_ == Mode::Silence ? silenceUs_ : joinWindowUs_);
}

double FrameFinder::HeldSinceUs() const
{
    return times_.empty() ? Never : times_.front();
}

void FrameFinder::Idle(double nowUs, std::vector<FoundFrame> &out)
{
    if (buf_.empty() || nowUs < WakeUs())
        return;
    if (mode_ == Mode::Silence)
        ProcessSilence(true, out);
    else
        Process(true, out);
}

// Closes the buffer however recent its last byte is, so a frame still incomplete comes out as
// damage.
void FrameFinder::Finish(std::vector<FoundFrame> &out)
{
    if (mode_ == Mode::Silence)
        ProcessSilence(true, out);
    else
        Process(true, out);
}

} // namespace tq08link
