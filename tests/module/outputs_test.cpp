// The output values a technician reads: four decimals rounded from the exact
// decimal value of the conversion, halves away from zero.
#include <cstdlib>

#include <gtest/gtest.h>

#include "module/outputs.h"

using namespace tq08;

namespace
{

TEST(OutputValueText, EdgeValues)
{
    struct Case {
        int32_t raw;
        Unit unit;
        const char *text;
    } cases[] = {
        // raw × 20 / 16000 mA
        {0, Unit::Milliamps, "0.0000"},
        {1, Unit::Milliamps, "0.0013"}, // 0.00125
        {3, Unit::Milliamps, "0.0038"}, // 0.00375, a binary double rounds it down
        {5, Unit::Milliamps, "0.0063"}, // 0.00625
        {-3, Unit::Milliamps, "-0.0038"},
        {15999, Unit::Milliamps, "19.9988"}, // 19.99875
        {16000, Unit::Milliamps, "20.0000"},
        {7, Unit::Milliamps, "0.0088"},      // 0.00875
        {65535, Unit::Milliamps, "81.9188"}, // 81.91875
        // raw × 10 / 16000 V
        {1, Unit::Volts, "0.0006"}, // 0.000625
        {2, Unit::Volts, "0.0013"}, // 0.00125
        {3, Unit::Volts, "0.0019"}, // 0.001875
        {5, Unit::Volts, "0.0031"}, // 0.003125
        {6, Unit::Volts, "0.0038"}, // 0.00375
        {-3, Unit::Volts, "-0.0019"},
        {-1, Unit::Volts, "-0.0006"},
        {15999, Unit::Volts, "9.9994"}, // 9.999375
        {16000, Unit::Volts, "10.0000"},
        {-16000, Unit::Volts, "-10.0000"},
        {8000, Unit::Volts, "5.0000"},
        // a raw value as it is
        {16000, Unit::Raw, "16000"},
        {65535, Unit::Raw, "65535"},
        {-5, Unit::Raw, "-5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OutputValueText(c.raw, c.unit), QString::fromLatin1(c.text))
            << c.raw << " unit " << int(c.unit);
}

// The same rounding reached another way: the exact decimal digits of raw / 800
// (raw × 125 in units of 0.00001 mA) and raw / 1600 (raw × 625 in units of
// 0.000001 V), cut to four decimals and rounded up on a first dropped digit of
// 5 or more.
QString ExactText(int32_t raw, Unit unit)
{
    const int64_t magnitude = std::llabs(static_cast<int64_t>(raw));
    const int64_t digits = magnitude * (unit == Unit::Milliamps ? 125 : 625);
    const int64_t dropped = unit == Unit::Milliamps ? 10 : 100;
    int64_t q = digits / dropped;
    if (digits % dropped * 2 >= dropped)
        ++q;
    QString text =
        QString::number(q / 10000) + '.' + QString::number(q % 10000).rightJustified(4, '0');
    if (raw < 0 && q != 0)
        text.prepend('-');
    return text;
}

TEST(OutputValueText, AgreesWithExactArithmeticOverTheWholeWord)
{
    int differences = 0;
    for (int32_t raw = -70000; raw <= 70000 && differences < 5; ++raw) {
        for (const Unit unit : {Unit::Volts, Unit::Milliamps}) {
            const QString got = OutputValueText(raw, unit);
            const QString want = ExactText(raw, unit);
            if (got != want) {
                ++differences;
                ADD_FAILURE() << raw << " unit " << int(unit) << ": " << got.toStdString()
                              << " instead of " << want.toStdString();
            }
        }
    }
}

TEST(RawOfValue, ScalesAndRoundsHalvesToEven)
{
    EXPECT_EQ(RawOfValue(5, Unit::Volts), 8000);
    EXPECT_EQ(RawOfValue(20, Unit::Milliamps), 16000);
    EXPECT_EQ(RawOfValue(0.0078125, Unit::Volts), 12); // 12.5 steps
    EXPECT_EQ(RawOfValue(12.5, Unit::Raw), 12);
    EXPECT_EQ(RawOfValue(13.5, Unit::Raw), 14);
    EXPECT_FALSE(RawOfValue(3e9, Unit::Raw).has_value());
    EXPECT_FALSE(RawOfValue(2e6, Unit::Volts).has_value());
}

} // namespace
