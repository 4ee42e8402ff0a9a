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

int64_t FrameGapUs(const LineSettings &line)
{
    const int32_t rate = line.baudRate();
    if (rate <= 0 || rate > 19200)
        return 1750;
    return std::llround(3.5 * CharBits(line) * 1e6 / rate);
}

double CharBits(const LineSettings &line)
{
    static const double stopBits[] = {1.0, 1.5, 2.0};
    const double stop = line.stopCode >= 0 && line.stopCode < 3 ? stopBits[line.stopCode] : 1.0;
    return 1 + 8 + (line.parityCode != 0 ? 1 : 0) + stop;
}

double CharTimeUs(const LineSettings &line)
{
    const int32_t rate = line.baudRate();
    return rate > 0 ? CharBits(line) * 1e6 / rate : 0.0;
}

} // namespace sim
