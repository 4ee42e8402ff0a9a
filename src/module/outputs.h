#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "module/registers.h"

// The analog outputs' values: a raw DA value (0 to 16000 for the full
// scale), a voltage (16000 = 10 V) or a current (16000 = 20 mA).
namespace tq08
{

enum class Unit { Raw, Volts, Milliamps };

inline constexpr double FullScaleVolts = 10;
inline constexpr double FullScaleMilliamps = 20;

// The module's own range of an output value.
inline constexpr int32_t OutputMin = 0;
inline constexpr int32_t OutputMax = FullScaleRaw;

// The DA value a typed number stands for: a raw number as it is, volts and
// milliamps scaled to 16000 first; rounded to a whole number, halves to the
// even neighbour. std::nullopt when that lies outside the 32-bit range (or
// for NaN and infinities).
std::optional<int32_t> RawOfValue(double number, Unit unit);

// The value a raw DA value shows: a raw value as a whole number ("16000");
// volts and milliamps with exactly four decimals ("20.0000", "0.0038"),
// rounded from the exact decimal value (raw × 10 / 16000 or raw × 20 / 16000)
// with halves away from zero. Zero never carries a sign.
QString OutputValueText(int32_t raw, Unit unit);

// The two fields (high, low) of an output-value write, each sent as its
// two-digit form. Volts and milliamps send the value's 16-bit two's
// complement; a raw value is split by truncated division, so the low field
// keeps the value's sign (-1 -> 00 FF).
struct OutputFields {
    int32_t high = 0;
    int32_t low = 0;
};
OutputFields OutputWriteFields(int32_t raw, Unit unit);

} // namespace tq08
