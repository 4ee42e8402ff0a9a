/*
 * Turns the text of a fault into a Fault and hands queued faults out one request at a time. A
 * single table holds the name, default and range of each kind, so parsing and naming read the same
 * rows. ParseFault cuts the text from its end, count first and value second, until the bare kind
 * name is left to look up. FaultPlan::next then spends the counts from the front of the queue.
 */
#include "sim/faults.h"

#include <charconv>

namespace sim
{

namespace
{

struct KindInfo {
    const char *name;
    FaultKind kind;
    int defaultValue;
    int minValue;
    // 0 marks a kind that takes no value: ParseFault then rejects even an explicit "=0".
    int maxValue;
};

constexpr KindInfo kKinds[] = {
    {"silent", FaultKind::Silent, 0, 0, 0},
    {"late", FaultKind::Late, kDefaultLateMs, 1, 60000},
    {"badcrc", FaultKind::BadCrc, 0, 0, 0},
    {"split", FaultKind::Split, kDefaultSplitPauseMs, 1, 60000},
    {"exception", FaultKind::Exception, kDefaultExceptionCode, 1, 255},
    {"noise", FaultKind::Noise, kDefaultNoiseBytes, 1, 256},
    {"drop", FaultKind::Drop, 0, 0, 0},
    {"stall", FaultKind::Stall, 0, 0, 0},
    {"forget", FaultKind::Forget, 0, 0, 0},
};

bool ToInt(const std::string &text, int &out)
{
    // The number must fill the whole text: "5x", " 5" and "+5" fail, as does a value too big for
    // int. "5x" still leaves 5 in `out`, so use `out` only after true.
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

} // namespace

const char *FaultName(FaultKind kind)
{
    for (const KindInfo &k : kKinds) {
        if (k.kind == kind)
            return k.name;
    }
    return "?";
}

bool NeedsConnection(FaultKind kind)
{
    return kind == FaultKind::Drop || kind == FaultKind::Stall;
}

bool ParseFault(const std::string &text, Fault &fault, std::string &error)
{
    std::string rest = text;
    Fault f;
    if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        if (!ToInt(rest.substr(colon + 1), f.count) || f.count < 1) {
            error = "fault \"" + text + "\": the count after ':' must be a whole number above 0";
            return false;
        }
        // With "late=500:3" the count is 3 and "late=500" remains for the value step.
        rest.resize(colon);
    }
    std::string valueText;
    bool hasValue = false;
    if (const size_t eq = rest.find('='); eq != std::string::npos) {
        valueText = rest.substr(eq + 1);
        // Kept apart from the text so that "late=" is an error while "late" takes the default.
        hasValue = true;
        rest.resize(eq);
    }
    for (const KindInfo &k : kKinds) {
        if (rest != k.name)
            continue;
        f.kind = k.kind;
        f.value = k.defaultValue;
        if (hasValue) {
            if (k.maxValue == 0) {
                error = "fault \"" + text + "\": " + k.name + " takes no value";
                return false;
            }
            if (!ToInt(valueText, f.value) || f.value < k.minValue || f.value > k.maxValue) {
                error = "fault \"" + text + "\": the value must be " + std::to_string(k.minValue) +
                        " to " + std::to_string(k.maxValue);
                return false;
            }
        }
        fault = f;
        return true;
    }
    error = "fault \"" + text + "\": unknown kind (silent, late, badcrc, split, exception, noise, drop, stall, forget)";
    return false;
}

std::optional<Fault> FaultPlan::next(bool isWrite)
{
    if (queue_.empty())
        return std::nullopt;
    // The forget stays at the front with its count unspent, and faults queued behind it wait too.
    if (queue_.front().kind == FaultKind::Forget && !isWrite)
        return std::nullopt;
    Fault current = queue_.front();
    // A count of 2 drops to 1, then to 0 and leaves the queue; -1 is never decremented, so that
    // fault stays in front for good.
    if (current.count > 0 && --queue_.front().count == 0)
        queue_.pop_front();
    return current;
}

} // namespace sim
