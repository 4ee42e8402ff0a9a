#pragma once

#include "serial/clock.h"

// A clock that moves only when the test says so.
class FakeClock : public IClock
{
public:
    int64_t nowMs() override { return now; }
    void advance(int64_t ms) { now += ms; }
    int64_t now = 1000;
};
