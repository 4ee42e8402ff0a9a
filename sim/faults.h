#pragma once

#include <deque>
#include <optional>
#include <string>

namespace sim
{

// Faults the simulated module can put into its answers on demand.
enum class FaultKind {
    Silent,    // no answer at all
    Late,      // the answer after a delay (ms)
    BadCrc,    // the answer with a corrupted CRC
    Split,     // the answer in two parts with a pause (ms) between them
    Exception, // an exception reply with the given code instead of the answer
    Noise,     // the given number of random bytes instead of the answer
    Drop,      // network only: the connection closed instead of the answer
    Stall,     // network only: no answer, and none on that connection again
    Forget,    // a write answered with its normal echo but not kept
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int value = 0;  // delay or pause in ms, exception code, or noise byte count
    int count = -1; // requests it applies to; -1: every request from then on
};

// Defaults when the text gives no value.
inline constexpr int kDefaultLateMs = 1000;
inline constexpr int kDefaultSplitPauseMs = 250;
inline constexpr int kDefaultExceptionCode = 4;
inline constexpr int kDefaultNoiseBytes = 5;

// KIND[=VALUE][:N], KIND one of silent, late, badcrc, split, exception, noise,
// drop, stall, forget.
bool ParseFault(const std::string &text, Fault &fault, std::string &error);
const char *FaultName(FaultKind kind);
// Whether a fault needs a connection to act on (drop, stall).
bool NeedsConnection(FaultKind kind);

// Faults in the order given; each one takes the next `count` requests that
// the module answers, one without a count takes all the rest. A forget takes
// only writes: a read answered while it is next passes it by untouched.
class FaultPlan
{
public:
    void add(const Fault &fault) { queue_.push_back(fault); }
    // The fault for the request being answered now, or none.
    std::optional<Fault> next(bool isWrite = false);
    bool empty() const { return queue_.empty(); }

private:
    std::deque<Fault> queue_;
};

} // namespace sim
