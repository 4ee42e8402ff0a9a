#include "sim/wire.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/line_check.h"

namespace sim
{

namespace
{

double BitUs(const LineSettings &line)
{
    return 1e6 / double(line.baudRate());
}

// The level one transmitter drives at time t: true is mark (1).
bool LevelOf(const Transmission &tx, double t)
{
    const double bitUs = BitUs(tx.framing);
    const double charUs = CharBits(tx.framing) * bitUs;
    const double rel = t - tx.startUs;
    if (rel < 0)
        return true;
    const auto index = size_t(rel / charUs);
    if (index >= tx.bytes.size())
        return true;
    const double bit = (rel - double(index) * charUs) / bitUs;
    const uint8_t byte = tx.bytes[index];
    if (bit < 1)
        return false; // start bit
    if (bit < 9)
        return (byte >> int(bit - 1)) & 1;
    if (tx.framing.parityCode != 0 && bit < 10) {
        int ones = 0;
        for (int b = 0; b < 8; ++b)
            ones += (byte >> b) & 1;
        // Even parity: the parity bit makes the count of ones even; odd: odd.
        return tx.framing.parityCode == 2 ? (ones % 2) != 0 : (ones % 2) == 0;
    }
    return true; // stop bits
}

bool LineLevel(const std::vector<Transmission> &txs, double t)
{
    for (const Transmission &tx : txs) {
        if (!LevelOf(tx, t))
            return false;
    }
    return true;
}

} // namespace

double Transmission::endUs() const
{
    return startUs + double(bytes.size()) * CharBits(framing) * BitUs(framing);
}

std::vector<ReceivedByte> ReadOverlaidLine(const std::vector<Transmission> &transmissions,
                                           const LineSettings &receiver)
{
    std::vector<Transmission> txs;
    for (const Transmission &tx : transmissions) {
        if (!tx.bytes.empty() && tx.framing.baudRate() > 0)
            txs.push_back(tx);
    }
    std::vector<ReceivedByte> received;
    if (txs.empty() || receiver.baudRate() <= 0)
        return received;
    const double bitUs = BitUs(receiver);
    const double stepUs = bitUs / 16;
    const int dataEnd = receiver.parityCode != 0 ? 10 : 9; // bits before the stop bit
    double lastEnd = 0;
    double t = std::numeric_limits<double>::max();
    for (const Transmission &tx : txs) {
        t = std::min(t, tx.startUs);
        lastEnd = std::max(lastEnd, tx.endUs());
    }
    // Where the next transmission starts after time t (or +infinity).
    auto nextStart = [&](double after) {
        double next = std::numeric_limits<double>::infinity();
        for (const Transmission &tx : txs) {
            if (tx.startUs > after)
                next = std::min(next, tx.startUs);
        }
        return next;
    };
    auto anyActive = [&](double at) {
        for (const Transmission &tx : txs) {
            if (at >= tx.startUs && at < tx.endUs())
                return true;
        }
        return false;
    };

    bool armed = true; // the line was at mark since the last character
    while (t < lastEnd + bitUs) {
        if (LineLevel(txs, t)) {
            armed = true;
            if (!anyActive(t)) {
                // Nobody drives the line: on to the next transmitter's start.
                const double next = nextStart(t);
                if (!std::isfinite(next))
                    break;
                t = std::max(next, t + stepUs);
                continue;
            }
            t += stepUs;
            continue;
        }
        if (!armed) {
            t += stepUs;
            continue;
        }
        // A falling edge: a start bit if it still reads space in its middle.
        const double edge = t;
        if (LineLevel(txs, edge + bitUs / 2)) {
            t = edge + bitUs / 2;
            continue;
        }
        uint8_t value = 0;
        for (int b = 0; b < 8; ++b) {
            if (LineLevel(txs, edge + bitUs * (1.5 + b)))
                value |= uint8_t(1u << b);
        }
        const double stopAt = edge + bitUs * (dataEnd + 0.5);
        received.push_back({edge + CharBits(receiver) * bitUs, value});
        armed = LineLevel(txs, stopAt);
        t = stopAt + stepUs;
    }
    return received;
}

} // namespace sim
