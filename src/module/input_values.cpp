/*
 * Turns raw input words and type codes into captions and list positions, and typed numbers into
 * 16-bit words. A raw word goes through the formula of its layout and analog type to an exact
 * fraction, which captionOf rounds and prints with its unit; integers all the way keep
 * floating-point error out of the last decimal. The list conversions rest on the order of two
 * tables, which must match the lists. The entry functions return either a word or a message.
 */
#include "module/input_values.h"

#include <QCoreApplication>
#include <array>

#include "module/number_text.h"

namespace
{

// Codes of the sensor type list, in list order: PT100, PT1000, K, J, R, S, T, E, B, N.
constexpr std::array<uint8_t, 10> SensorTypeCodes = {0x00, 0x01, 0x10, 0x11, 0x12,
                                                     0x13, 0x14, 0x15, 0x16, 0x17};

// Codes of the analog type list, in list order: 0~5V, 1~5V, 0~10V, 2~10V, 0~20mA, 4~20mA.
constexpr std::array<uint8_t, 6> AnalogTypeCodes = {0x2A, 0x2C, 0x2D, 0x2F, 0x40, 0x42};

// Raw values with a meaning of their own in the KESTRA layout (types 1~5V,
// 2~10V and 4~20mA only).
constexpr uint16_t KestraOpenMark = 0x7FF0;
constexpr uint16_t KestraOverMark = 0x7FFF;

// A physical value as the exact fraction num / den (den > 0) with its unit.
struct Fraction {
    // 64 bits are needed: the top word of 4~20mA has the numerator 1310700, and captionOf
    // multiplies it by 2000, beyond a signed 32-bit integer.
    int64_t num;
    int64_t den;
    const char *unit;
};

// Three decimals, rounded from the exact fraction with halves away from zero.
QString captionOf(const Fraction &f)
{
    const bool negative = f.num < 0;
    const int64_t magnitude = negative ? -f.num : f.num;
    // Adding half the divisor rounds to the nearest: 163840 / 65535 V becomes 327745535 / 131070 =
    // 2500, shown as 2.500V.
    const int64_t thousandths = (2 * magnitude * 1000 + f.den) / (2 * f.den);
    QString text = QString::number(thousandths / 1000) + QLatin1Char('.') +
                   QString::number(thousandths % 1000).rightJustified(3, QLatin1Char('0')) +
                   QLatin1String(f.unit);
    // A negative value that rounds to zero loses its sign: -5 / 32768 V is shown as 0.000V.
    if (negative && thousandths != 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

// Types 0, 2 and 4 are signed around 32767: for type 0, the words 0, 32767 and 65535 give -5.000V,
// 0.000V and 5.000V. Types 1, 3 and 5 spread their span over 0 to 65535.
std::optional<Fraction> protocol1Value(int type, int64_t x)
{
    switch (type) {
    case 0: return Fraction{(x - 32767) * 5, 32768, "V"};
    case 1: return Fraction{x * 4 + 65535, 65535, "V"};
    case 2: return Fraction{(x - 32767) * 10, 32768, "V"};
    case 3: return Fraction{x * 8 + 2 * 65535, 65535, "V"};
    case 4: return Fraction{(x - 32767) * 20, 32768, "mA"};
    case 5: return Fraction{x * 16 + 4 * 65535, 65535, "mA"};
    default: return std::nullopt;
    }
}

// Types 0, 2 and 4 start at zero here: the word 32767 with type 0 is 2.500V, where protocol1Value
// gives 0.000V.
std::optional<Fraction> protocol2Value(int type, int64_t x)
{
    switch (type) {
    case 0: return Fraction{x * 5, 65535, "V"};
    case 1: return Fraction{x * 4 + 65535, 65535, "V"};
    case 2: return Fraction{x * 10, 65535, "V"};
    case 3: return Fraction{x * 8 + 2 * 65535, 65535, "V"};
    case 4: return Fraction{x * 20, 65535, "mA"};
    case 5: return Fraction{x * 16 + 4 * 65535, 65535, "mA"};
    default: return std::nullopt;
    }
}

// Types 0, 2 and 4 count in decimal steps of 0.1 mV, 1 mV and 1 µA. The others add an offset: type
// 5 with 10000 gives 240000 / 20000 = 12.000mA.
std::optional<Fraction> kestraValue(int type, int64_t x)
{
    switch (type) {
    case 0: return Fraction{x, 10000, "V"};
    case 1: return Fraction{x * 4 + 50000, 50000, "V"};
    case 2: return Fraction{x, 1000, "V"};
    case 3: return Fraction{x * 8 + 2 * 10000, 10000, "V"};
    case 4: return Fraction{x, 1000, "mA"};
    case 5: return Fraction{x * 16 + 4 * 20000, 20000, "mA"};
    default: return std::nullopt;
    }
}

} // namespace

// An index past the list leaves outData as the caller set it.
void ListIndex_to_type(uint8_t intype, uint8_t &outData)
{
    if (intype < SensorTypeCodes.size())
        outData = SensorTypeCodes[intype];
}

// An unknown code leaves outData as it was, so only a value set beforehand can tell it from a
// match.
void type_to_ListIndex(uint8_t intype, uint8_t &outData)
{
    for (size_t i = 0; i < SensorTypeCodes.size(); ++i) {
        if (SensorTypeCodes[i] == intype) {
            outData = static_cast<uint8_t>(i);
            return;
        }
    }
}

void Analog_ListIndex_to_type(uint8_t intype, uint8_t &outData)
{
    if (intype < AnalogTypeCodes.size())
        outData = AnalogTypeCodes[intype];
}

// An unknown code gives -1, hence the signed result.
void Analog_type_to_ListIndex(uint8_t intype, int16_t &outData)
{
    for (size_t i = 0; i < AnalogTypeCodes.size(); ++i) {
        if (AnalogTypeCodes[i] == intype) {
            outData = static_cast<int16_t>(i);
            return;
        }
    }
    outData = -1;
}

std::optional<QString> PhysicalValueCaption(RawLayout layout, int analogType, uint16_t x)
{
    std::optional<Fraction> value;
    switch (layout) {
    case RawLayout::Protocol1: value = protocol1Value(analogType, x); break;
    case RawLayout::Protocol2: value = protocol2Value(analogType, x); break;
    case RawLayout::Kestra:
        // The marks are tested before the formula, which would turn them into numbers. For the
        // other types the same words are plain values: 0x7FF0 with type 0 is 3.275V.
        if (analogType == 1 || analogType == 3 || analogType == 5) {
            if (x == KestraOpenMark)
                return QCoreApplication::translate("tq08", "开路");
            if (x == KestraOverMark)
                return analogType == 5 ? QCoreApplication::translate("tq08", "短路")
                                       : QCoreApplication::translate("tq08", "超限");
        }
        value = kestraValue(analogType, x);
        break;
    }
    if (!value)
        return std::nullopt;
    return captionOf(*value);
}

EntryWord LimitEntryWord(const QString &text)
{
    const auto number = ParseNumber(text);
    if (!number)
        return {std::nullopt,
                QCoreApplication::translate("tq08", "请先输入数值") + QStringLiteral("\r\n")};
    const auto whole = RoundToInt16(*number);
    // Ten times the whole number must stay within 16 bits.
    if (!whole || *whole < -3276 || *whole > 3276)
        return {std::nullopt, QCoreApplication::translate("tq08", "数值超出范围（-3276~3276）")};
    // The word carries tenths in two's complement: -5 becomes -50, or 0xFFCE.
    return {static_cast<uint16_t>(static_cast<int16_t>(*whole * 10)), QString()};
}

EntryWord CalibrationEntryWord(const QString &text)
{
    const auto number = ParseNumber(text);
    if (!number)
        return {std::nullopt,
                QCoreApplication::translate("tq08", "请先输入数值") + QStringLiteral("\r\n")};
    const auto whole = RoundToInt16(*number);
    if (!whole)
        return {std::nullopt, QCoreApplication::translate("tq08", "数值超出范围（-32768~32767）")};
    // Unlike a limit, the number is not scaled: -1 becomes 0xFFFF.
    return {static_cast<uint16_t>(*whole), QString()};
}
