/*
 * Converts output values between typed numbers, raw DA values, display text and the two fields of
 * a write. Typed input may be fractional and goes through double, while display text uses integer
 * arithmetic only, so its rounding is exact.
 */
#include "module/outputs.h"

#include <cstdlib>

#include "module/number_text.h"

namespace tq08
{

std::optional<int32_t> RawOfValue(double number, Unit unit)
{
    switch (unit) {
    case Unit::Raw: return RoundToInt32(number);
    case Unit::Volts: return RoundToInt32(number * FullScaleRaw / FullScaleVolts);
    case Unit::Milliamps: return RoundToInt32(number * FullScaleRaw / FullScaleMilliamps);
    }
    return std::nullopt;
}

QString OutputValueText(int32_t raw, Unit unit)
{
    if (unit == Unit::Raw)
        return QString::number(raw);
    // In ten-thousandths: raw × 10 / 16000 × 10000 = raw × 25 / 4 volts,
    // raw × 20 / 16000 × 10000 = raw × 25 / 2 milliamps.
    const int64_t numerator = std::llabs(static_cast<int64_t>(raw) * 25);
    const int64_t denominator = unit == Unit::Volts ? 4 : 2;
    // Adding half the denominator rounds halves up: raw 3 in milliamps is 75 / 2, so q = 152 / 4 =
    // 38, shown as "0.0038".
    const int64_t q = (2 * numerator + denominator) / (2 * denominator);
    const bool negative = raw < 0 && q != 0;
    return (negative ? QStringLiteral("-") : QString()) + QString::number(q / 10000) +
           QLatin1Char('.') + QStringLiteral("%1").arg(q % 10000, 4, 10, QLatin1Char('0'));
}

OutputFields OutputWriteFields(int32_t raw, Unit unit)
{
    OutputFields f;
    if (unit == Unit::Raw) {
        f.high = raw / 256;
        f.low = raw % 256;
    } else {
        f.low = raw & 0xFF;
        // Taking off the low byte first makes the division exact for negatives: -300 gives low 212
        // and high -2, sent as FE D4.
        f.high = static_cast<int32_t>((static_cast<int64_t>(raw) - f.low) / 256);
    }
    return f;
}

} // namespace tq08
