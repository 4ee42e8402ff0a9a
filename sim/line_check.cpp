/*
 * Compares a module's line settings with what the master's side shows, and translates those
 * settings into the Framing that the link timing functions take. Gap, character bits and character
 * time all go through FramingOf, so they rest on one reading of the codes.
 */
#include "sim/line_check.h"

#include <cmath>

namespace sim
{

bool LineReaches(const LineSettings &module, const ObservedLine &line)
{
    if (line.baudRate != module.baudRate())
        return false;
    const bool moduleTwo = module.stopCode != 0;
    return line.twoStopBits == moduleTwo;
}

tq08link::Framing FramingOf(const LineSettings &line)
{
    static const double stopBits[] = {1.0, 1.5, 2.0};
    tq08link::Framing f;
    f.rate = line.baudRate();
    f.parity = line.parityCode != 0;
    // The code is an index into the table; one outside 0 to 2 counts as 1 stop bit instead of
    // reading past the array.
    f.stopBits = line.stopCode >= 0 && line.stopCode < 3 ? stopBits[line.stopCode] : 1.0;
    return f;
}

int64_t FrameGapUs(const LineSettings &line)
{
    return tq08link::SilenceUs(FramingOf(line));
}

double CharBits(const LineSettings &line)
{
    return tq08link::CharBits(FramingOf(line));
}

double CharTimeUs(const LineSettings &line)
{
    return tq08link::CharUs(FramingOf(line));
}

} // namespace sim
