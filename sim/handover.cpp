/*
 * Queues bytes bound for the master and lets them out in chunks. In both classes Take removes
 * chunks from the front for as long as NextDueUs is not after nowUs, so one rule sets both the
 * wake-up time and what leaves. LatencyTimer stamps each byte, while PiecePacer keeps only the
 * time of the last Put and the earliest time for the next piece.
 */
#include "sim/handover.h"

#include <algorithm>

namespace sim
{

LatencyTimer::LatencyTimer(int64_t latencyUs, size_t size)
    : latencyUs_(latencyUs), size_(std::max<size_t>(1, size))
{
}

void LatencyTimer::Put(const uint8_t *bytes, size_t n, int64_t nowUs)
{
    for (size_t i = 0; i < n; ++i)
        held_.push_back({nowUs, bytes[i]});
}

int64_t LatencyTimer::NextDueUs() const
{
    if (held_.empty())
        return INT64_MAX;
    // A full lump goes at once (it was due when its last byte came).
    if (held_.size() >= size_)
        return held_[size_ - 1].heldUs;
    // The wait runs from the oldest byte still held: with 16 ms and size 62, 70 bytes put at 0
    // leave as 62 at once and 8 at 16000 us.
    return held_.front().heldUs + latencyUs_;
}

std::vector<std::vector<uint8_t>> LatencyTimer::Take(int64_t nowUs)
{
    std::vector<std::vector<uint8_t>> lumps;
    while (!held_.empty() && NextDueUs() <= nowUs) {
        const size_t n = std::min(size_, held_.size());
        std::vector<uint8_t> lump;
        for (size_t i = 0; i < n; ++i)
            lump.push_back(held_[i].value);
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(n));
        lumps.push_back(std::move(lump));
    }
    return lumps;
}

PiecePacer::PiecePacer(int64_t gapUs, size_t size, int64_t quietUs)
    : gapUs_(gapUs), size_(std::max<size_t>(1, size)), quietUs_(quietUs)
{
}

void PiecePacer::Put(const uint8_t *bytes, size_t n, int64_t nowUs)
{
    waiting_.insert(waiting_.end(), bytes, bytes + n);
    lastPutUs_ = nowUs;
}

int64_t PiecePacer::NextDueUs() const
{
    if (waiting_.empty())
        return INT64_MAX;
    if (waiting_.size() >= size_)
        return nextUs_;
    // A short rest waits for both limits: last Put at 5000, quietUs_ 4000 and nextUs_ 12000 make
    // it due at 12000, not 9000.
    return std::max(nextUs_, lastPutUs_ + quietUs_);
}

std::vector<std::vector<uint8_t>> PiecePacer::Take(int64_t nowUs)
{
    std::vector<std::vector<uint8_t>> pieces;
    while (!waiting_.empty() && NextDueUs() <= nowUs) {
        const size_t n = std::min(size_, waiting_.size());
        pieces.emplace_back(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(n));
        waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(n));
        // The next piece no sooner than the gap after this one left, also
        // when this one left late.
        nextUs_ = nowUs + gapUs_;
    }
    return pieces;
}

} // namespace sim
