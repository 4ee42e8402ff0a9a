/*
 * Turns whole frames into single bytes with due times and hands them out as the clock reaches
 * them. Heard and Said both feed one queue through Put; Take empties it from the front. The shift
 * in behindUs_, worked out when a request starts, also applies to the replies that follow.
 */
#include "sim/tap.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace sim
{

Tap::Tap(double charUs, int64_t gapUs, bool lumps, uint32_t seed)
    : charUs_(charUs), gapUs_(gapUs), delayUs_(std::llround(DelayChars * charUs)), lumps_(lumps), random_(seed)
{
}

void Tap::Put(uint8_t value, int64_t lineUs)
{
    // Bytes with equal due times keep the order in which they were put.
    const int64_t due = lineUs + delayUs_;
    // Two talkers at once: their bytes interleave where their times do.
    auto at = std::upper_bound(queue_.begin(), queue_.end(), due,
                               [](int64_t d, const Byte &b) { return d < b.dueUs; });
    queue_.insert(at, Byte{due, value});
}

void Tap::Heard(const uint8_t *bytes, size_t n, int64_t lastUs)
{
    if (n == 0)
        return;
    // Where the request's first byte ends: a frame's length before its last,
    // and not before the last reply and the silence after it.
    const int64_t firstEnd = lastUs - std::llround(double(n - 1) * charUs_);
    // More bytes within the gap continue the frame and keep its shift, so a request is not torn
    // apart.
    const bool sameFrame = heardUs_ != INT64_MIN && lastUs - heardUs_ < gapUs_;
    heardUs_ = lastUs;
    if (!sameFrame) {
        const int64_t earliest = saidEndUs_ == INT64_MIN
                                     ? INT64_MIN
                                     : saidEndUs_ + gapUs_ + std::llround(charUs_);
        // With 1000 us a character, a gap of 2000, a reply ending at 9000 and three bytes heard at
        // 10000, firstEnd is 8000 and earliest 12000. The shift is 4000, and the bytes go at
        // 12000, 13000 and 14000 plus the fixed delay.
        behindUs_ = earliest == INT64_MIN ? 0 : std::max<int64_t>(0, earliest - firstEnd);
    }
    for (size_t i = 0; i < n; ++i)
        Put(bytes[i], behindUs_ + lastUs - std::llround(double(n - 1 - i) * charUs_));
}

void Tap::Said(const uint8_t *bytes, size_t n, int64_t firstUs)
{
    // A byte counts as heard when its last bit is over, hence i + 1.
    for (size_t i = 0; i < n; ++i)
        Put(bytes[i], behindUs_ + firstUs + std::llround(double(i + 1) * charUs_));
    if (n > 0)
        saidEndUs_ = std::max<int64_t>(saidEndUs_, behindUs_ + firstUs + std::llround(double(n) * charUs_));
}

int64_t Tap::NextDueUs() const
{
    if (queue_.empty())
        return INT64_MAX;
    return lumps_ ? std::max(queue_.front().dueUs, nextLumpUs_) : queue_.front().dueUs;
}

std::vector<uint8_t> Tap::Take(int64_t nowUs)
{
    std::vector<uint8_t> out;
    if (queue_.empty() || NextDueUs() > nowUs)
        return out;
    size_t most = queue_.size();
    if (lumps_) {
        // Draws a size and a pause for each lump; bytes over the size stay queued until
        // nextLumpUs_.
        most = std::uniform_int_distribution<size_t>(1, MaxLump)(random_);
        nextLumpUs_ = nowUs + std::uniform_int_distribution<int64_t>(0, MaxLumpGapUs)(random_);
    }
    while (!queue_.empty() && queue_.front().dueUs <= nowUs && out.size() < most) {
        out.push_back(queue_.front().value);
        queue_.pop_front();
    }
    return out;
}

} // namespace sim
