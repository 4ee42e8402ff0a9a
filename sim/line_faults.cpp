/*
 * Turns the values of the line-fault options into checked settings, words them for the log and
 * decides when a stray byte may go out. ParseLineFaultOption splits a value at its first comma and
 * checks the parts into a local struct, whose defaults stand in for a second part left out. The
 * struct is stored only once both parts pass, so a refused value leaves the earlier settings as
 * they were, and a repeated option replaces the one before.
 */
#include "sim/line_faults.h"

#include <charconv>
#include <cstdio>

namespace sim
{

namespace
{

// The whole text must be the number: "16ms" stops short of the end and "+5" does not start, so
// both are refused. `out` may already be changed when this returns false.
bool ToInt(const std::string &text, int &out)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Exactly two hexadecimal digits.
bool ToByte(const std::string &text, uint8_t &out)
{
    if (text.size() != 2)
        return false;
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + 2, value, 16);
    // "4G" parses as 4 but stops after one digit, so the end position has to be checked too.
    if (ec != std::errc() || ptr != text.data() + 2)
        return false;
    out = uint8_t(value);
    return true;
}

// "FIRST[,SECOND]": the second one left out keeps `second`.
void Pair(const std::string &value, std::string &first, std::optional<std::string> &second)
{
    // Without a comma, npos makes substr take the whole text. "16," gives an empty second part,
    // which ToInt then refuses instead of falling back to the default.
    const size_t comma = value.find(',');
    first = value.substr(0, comma);
    if (comma != std::string::npos)
        second = value.substr(comma + 1);
}

bool InRange(const std::string &text, int min, int max, int &out)
{
    return ToInt(text, out) && out >= min && out <= max;
}

std::string Hex2(uint8_t value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", unsigned(value));
    return text;
}

} // namespace

std::string LineFaults::describe() const
{
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
    if (echo)
        add("echo");
    if (lumps)
        add("lumps every " + std::to_string(lumps->latencyMs) + " ms or " +
            std::to_string(lumps->size) + " bytes");
    if (strayRest)
        add("a stray " + Hex2(strayRest->value) + " every " + std::to_string(strayRest->periodMs) +
            " ms at rest");
    if (strayAround)
        add(std::to_string(strayAround->count) + " stray " + Hex2(strayAround->value) +
            " before and after each reply");
    if (pieces)
        add("replies in pieces of " + std::to_string(pieces->size) + " bytes " +
            std::to_string(pieces->gapMs) + " ms apart");
    return text;
}

bool AtRest(const LineMoments &line, int64_t nowUs)
{
    // INT64_MIN stands for "never"; subtracting it from nowUs would overflow, so it becomes the
    // longest possible silence.
    auto since = [nowUs](int64_t at) { return at == INT64_MIN ? INT64_MAX : nowUs - at; };
    // With gapUs 3600 and charUs 1000, a reply due in 4500 us holds the stray back and one due in
    // 4600 us lets it go. An overdue reply gives a negative difference and holds it back as well.
    return !line.hearing && since(line.heardUs) >= line.gapUs && since(line.saidUs) >= line.gapUs &&
           (line.nextDueUs == INT64_MAX || line.nextDueUs - nowUs >= line.gapUs + line.charUs);
}

// Keep these names in step with the branches of ParseLineFaultOption, which refuses a name it has
// no branch for.
bool IsLineFaultOption(const std::string &name)
{
    return name == "--lumps" || name == "--stray-rest" || name == "--stray-around" ||
           name == "--pieces";
}

bool ParseLineFaultOption(const std::string &name, const std::string &value, LineFaults &faults,
                          std::string &error)
{
    std::string first;
    std::optional<std::string> second;
    Pair(value, first, second);
    if (name == "--lumps") {
        Lumps lumps;
        if (!InRange(first, 1, kMaxLatencyMs, lumps.latencyMs) ||
            (second && !InRange(*second, 1, 4096, lumps.size))) {
            error = "--lumps: \"" + value + "\" is not MS[,SIZE] (MS 1 to " +
                    std::to_string(kMaxLatencyMs) + ", SIZE 1 to 4096)";
            return false;
        }
        faults.lumps = lumps;
        return true;
    }
    if (name == "--stray-rest") {
        StrayRest stray;
        if (!ToByte(first, stray.value) ||
            (second && !InRange(*second, 1, 60000, stray.periodMs))) {
            error = "--stray-rest: \"" + value +
                    "\" is not HH[,MS] (two hexadecimal digits, MS 1 to 60000)";
            return false;
        }
        faults.strayRest = stray;
        return true;
    }
    if (name == "--stray-around") {
        StrayAround stray;
        if (!ToByte(first, stray.value) || (second && !InRange(*second, 1, 64, stray.count))) {
            error = "--stray-around: \"" + value +
                    "\" is not HH[,N] (two hexadecimal digits, N 1 to 64)";
            return false;
        }
        faults.strayAround = stray;
        return true;
    }
    if (name == "--pieces") {
        Pieces pieces;
        // A gap of 0 is allowed here: the pieces stay separate chunks but need no wait between
        // them.
        if (!InRange(first, 0, 60000, pieces.gapMs) ||
            (second && !InRange(*second, 1, 4096, pieces.size))) {
            error = "--pieces: \"" + value + "\" is not MS[,SIZE] (MS 0 to 60000, SIZE 1 to 4096)";
            return false;
        }
        faults.pieces = pieces;
        return true;
    }
    error = "unknown option " + name;
    return false;
}

} // namespace sim
