#pragma once

#include <cstdint>
#include <vector>

#include "sim/module_model.h"

// The RS-485 pair at the level of bits, for replies that several modules put
// on it at once.
namespace sim
{

// One transmitter's characters on the line.
struct Transmission {
    double startUs = 0;   // the leading edge of its first start bit
    LineSettings framing; // its rate, parity and stop bits
    std::vector<uint8_t> bytes;

    double endUs() const; // the end of its last stop bit
};

// A character as a receiver's UART hands it on.
struct ReceivedByte {
    double atUs = 0; // the end of its character time at the receiver's framing
    uint8_t value = 0;
};

// What a UART with the receiver's framing reads while the transmissions drive
// the line together. Model: each transmitter sends start bit (space), 8 data
// bits from the lowest, the parity bit if its framing has one, and stop bits
// (mark); where two drivers disagree the space wins (the line idles at mark
// through its bias resistors); the UART waits for mark, takes a falling
// edge (seen in 1/16 of a bit) as a start bit, checks it in the middle of the
// bit and samples each data bit in its middle; a character whose stop bit
// reads space (framing error) is still handed on.
std::vector<ReceivedByte> ReadOverlaidLine(const std::vector<Transmission> &transmissions,
                                           const LineSettings &receiver);

} // namespace sim
