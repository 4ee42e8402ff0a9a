#pragma once

#include <cstdint>

#include "link/line_timing.h"
#include "sim/module_model.h"

namespace sim
{

// What the other end of a pseudo-terminal set for its side of the line. A
// pseudo-terminal shows the baud rate and the stop-bit count; parity does not
// exist on it (it always carries 8 bits without parity).
struct ObservedLine {
    int32_t baudRate = 0;
    bool twoStopBits = false;
};

// Whether a frame sent with these settings reaches the module intact. A
// module at 1.5 stop bits takes frames sent with 2, the nearest a PC sends.
bool LineReaches(const LineSettings &module, const ObservedLine &line);

// The silence that ends a request frame on the module's line: 3.5 character
// times (start bit, 8 data bits, parity bit if any, stop bits), 1750 us
// above 19200 bit/s as Modbus RTU fixes it.
int64_t FrameGapUs(const LineSettings &line);

// How the module's line puts characters on the wire.
tq08link::Framing FramingOf(const LineSettings &line);

// Bits of one character on the line: start bit, 8 data bits, parity bit if
// any, and the stop bits (1, 1.5 or 2).
double CharBits(const LineSettings &line);
// One character's time on the line in microseconds at the line's rate.
double CharTimeUs(const LineSettings &line);

} // namespace sim
