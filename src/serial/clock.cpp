/*
 * Counts milliseconds with one process-wide timer that starts when systemClock() is first called.
 */
#include "serial/clock.h"

#include <QElapsedTimer>

namespace {
class MonotonicClock : public IClock
{
public:
    MonotonicClock() { timer_.start(); }
    int64_t nowMs() override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};
} // namespace

IClock &systemClock()
{
    static MonotonicClock clock;
    return clock;
}
