#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// How the bytes on their way to the master are handed on by what stands
// between the line and it: a USB adapter's latency timer (--lumps) or a
// device server passing a reply on in pieces (--pieces). Plain C++ on the
// simulator's clock (monotonic microseconds): the simulator puts in what goes
// toward the master and writes each chunk that comes out as one write.
namespace sim
{

class Handover
{
public:
    virtual ~Handover() = default;
    // Bytes toward the master at `nowUs`.
    virtual void Put(const uint8_t *bytes, size_t n, int64_t nowUs) = 0;
    // When the next chunk is due (INT64_MAX: nothing waits).
    virtual int64_t NextDueUs() const = 0;
    // The chunks due at `nowUs`, in order, each to be written on its own.
    virtual std::vector<std::vector<uint8_t>> Take(int64_t nowUs) = 0;
    // Forgets what waits (the connection it was for has gone).
    virtual void Clear() = 0;
};

// An adapter with a latency timer (an FTDI chip's is 16 ms by default):
// received bytes are held, and handed on in a lump whenever `size` of them
// are held, or when `latencyUs` has passed since the first byte held.
class LatencyTimer : public Handover
{
public:
    LatencyTimer(int64_t latencyUs, size_t size);
    void Put(const uint8_t *bytes, size_t n, int64_t nowUs) override;
    int64_t NextDueUs() const override;
    std::vector<std::vector<uint8_t>> Take(int64_t nowUs) override;
    void Clear() override { held_.clear(); }

private:
    struct Byte {
        int64_t heldUs;
        uint8_t value;
    };
    int64_t latencyUs_;
    size_t size_;
    std::deque<Byte> held_;
};

// A device server that passes what it received on in pieces of `size` bytes,
// `gapUs` apart (network jitter): the first piece as soon as it is there
// (unless the one before left less than `gapUs` ago), each further one
// `gapUs` after the one before. A piece shorter than `size` (the end of a
// reply) goes once nothing more has come for `quietUs` (the silence that
// ends a frame on the serial side).
class PiecePacer : public Handover
{
public:
    PiecePacer(int64_t gapUs, size_t size, int64_t quietUs);
    void Put(const uint8_t *bytes, size_t n, int64_t nowUs) override;
    int64_t NextDueUs() const override;
    std::vector<std::vector<uint8_t>> Take(int64_t nowUs) override;
    void Clear() override { waiting_.clear(); }

private:
    int64_t gapUs_;
    size_t size_;
    int64_t quietUs_;
    std::deque<uint8_t> waiting_;
    int64_t lastPutUs_ = 0;
    int64_t nextUs_ = 0; // no piece before then
};

} // namespace sim
