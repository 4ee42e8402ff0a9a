#pragma once

#include <cstdint>

// Millisecond clock behind a seam so that tests can drive time.
class IClock
{
public:
    virtual ~IClock() = default;
    // Monotonic milliseconds since an arbitrary start; never goes back.
    virtual int64_t nowMs() = 0;
};

// The process's monotonic clock.
IClock &systemClock();
