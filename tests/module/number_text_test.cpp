/*
 * Fixes how typed text becomes a number, how a number is rounded into an integer type, and how
 * numbers are written back as text. Reading and rounding are separate steps: ParseNumber accepts
 * values too large for an integer, and the rounding functions refuse them. For the texts tried
 * here, ParseInt32 gives what the two steps give in a row. Refusals are empty optionals, while the
 * formatters return a text for each value in their tables.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "module/number_text.h"

namespace
{

TEST(ParseNumber, AcceptedForms)
{
    // A value too small for a double counts as zero, so 1e-400 is accepted, while 1e400 in the
    // refused list has no finite value. 2147483648 passes because the integer range isn't checked
    // at this stage.
    struct Case {
        QString text;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"5", 5.0},
        {"16000", 16000.0},
        {"-1", -1.0},
        {"+7", 7.0},
        {"12.5", 12.5},
        {"12.", 12.0},
        {".5", 0.5},
        {"-.25", -0.25},
        {"1e3", 1000.0},
        {"1E3", 1000.0},
        {"2.5e-1", 0.25},
        {"-4E+2", -400.0},
        {"  300  ", 300.0},
        {" -3276 ", -3276.0},
        {"007", 7.0},
        {"0.000", 0.0},
        {"1e-400", 0.0},
        {"2147483648", 2147483648.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const auto &c : cases) {
        const auto got = ParseNumber(c.text);
        ASSERT_TRUE(got.has_value()) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(*got, c.value) << c.text.toStdString();
    }
}

TEST(ParseNumber, RefusedForms)
{
    // Only plain spaces at the ends are forgiven; tabs, line ends and no-break spaces are not. The
    // rows with QChar(0) work because a QString carries its length, so text after a zero character
    // still counts.
    const QString cases[] = {
        "",
        " ",
        "   ",
        "-",
        "+",
        ".",
        "-.",
        "e5",
        "1e",
        "1e+",
        "1.2.3",
        "1..2",
        "--1",
        "+-1",
        "- 1",
        "1 000",
        "1,5",
        "0x10",
        "&H10",
        "12abc",
        "abc",
        "inf",
        "-inf",
        "Infinity",
        "nan",
        "NaN",
        "1e400",
        "-1e400",
        QString::fromUtf8("１２"),  // full-width digits
        QString::fromUtf8("١٢"),    // Arabic-Indic digits
        QString::fromUtf8("12．5"), // full-width point
        QStringLiteral("\t12"),
        QStringLiteral("12\r\n"),
        QStringLiteral("1\n2"),
        QString(QChar(0)) + "12",
        QStringLiteral("12") + QChar(0),
        QStringLiteral("1") + QChar(0) + QStringLiteral("2"),
        QString::fromUtf8("12\u00A0"), // no-break space
        "1d2",
        "12%",
        "$12",
    };
    for (const auto &text : cases)
        EXPECT_FALSE(ParseNumber(text).has_value()) << text.toStdString();
}

TEST(ParseNumber, NegativeZeroStaysZero)
{
    const auto got = ParseNumber("-0");
    ASSERT_TRUE(got.has_value());
    // Floating-point zeros compare equal whatever their sign, so this holds for 0.0 and -0.0
    // alike.
    EXPECT_EQ(*got, 0.0);
}

TEST(RoundToInt32, HalvesToEvenAndRange)
{
    // The range applies to the rounded result. 2147483647.5 goes to the even 2147483648, which
    // doesn't fit, while -2147483648.5 goes to the even -2147483648, which does. NaN and the
    // infinities have no integer and give an empty optional.
    struct Case {
        double value;
        std::optional<int32_t> expected;
    } cases[] = {
        {0.0, 0},
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {12.5, 12},
        {13.5, 14},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4999, 2},
        {2.5001, 3},
        {-2.5001, -3},
        {8000.0, 8000},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {2147483647.5, std::nullopt},
        {2147483648.0, std::nullopt},
        {-2147483648.0, std::numeric_limits<int32_t>::min()},
        {-2147483648.5, std::numeric_limits<int32_t>::min()},
        {-2147483648.6, std::nullopt},
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundToInt32(c.value), c.expected) << c.value;
}

TEST(RoundToInt16, HalvesToEvenAndRange)
{
    // The ends behave as in the 32-bit table: 32767.5 becomes 32768 and is refused, -32768.5
    // becomes -32768 and fits, and -32768.6 becomes -32769 and doesn't.
    struct Case {
        double value;
        std::optional<int16_t> expected;
    } cases[] = {
        {12.3, 12},
        {12.5, 12},
        {13.5, 14},
        {-3276.0, -3276},
        {32767.0, 32767},
        {32767.5, std::nullopt},
        {-32768.0, -32768},
        {-32768.5, -32768},
        {-32768.6, std::nullopt},
        {40000.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundToInt16(c.value), c.expected) << c.value;
}

TEST(ParseInt32, TextToWholeNumber)
{
    EXPECT_EQ(ParseInt32("300"), 300);
    EXPECT_EQ(ParseInt32(" 12.5 "), 12);
    EXPECT_EQ(ParseInt32("-1"), -1);
    EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
    EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInt32("abc"), std::nullopt);
    EXPECT_EQ(ParseInt32(""), std::nullopt);
}

TEST(TwoDigit, LowByteOfTwosComplement)
{
    // Higher bits are dropped without complaint: 300 is 0x12C and gives 2C, and -257 ends in the
    // byte FF just as -1 does. Different values can therefore share one text.
    struct Case {
        int64_t value;
        const char *text;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {15, "0F"},
        {16, "10"},
        {254, "FE"},
        {255, "FF"},
        {256, "00"},
        {300, "2C"},
        {-1, "FF"},
        {-2, "FE"},
        {-256, "00"},
        {-257, "FF"},
        {0xA5, "A5"},
        {65536, "00"},
        {-2147483648LL, "00"},
        {std::numeric_limits<int64_t>::min(), "00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TwoDigit(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(FormatSingleShort, ShortDecimalText)
{
    // The quotients are floats, and 12.3 as a float is about 12.3000002 when widened to double.
    // The text must show the short form instead. Whole values lose the decimal point, negative
    // zero loses its sign, and 1234567 is written without an exponent.
    struct Case {
        float value;
        const char *text;
    } cases[] = {
        {123.0f / 10.0f, "12.3"},
        {120.0f / 10.0f, "12"},
        {-5.0f / 10.0f, "-0.5"},
        {5.0f / 10.0f, "0.5"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {-32768.0f / 10.0f, "-3276.8"},
        {32767.0f / 10.0f, "3276.7"},
        {-2048.0f / 10.0f, "-204.8"},
        {-2047.0f / 10.0f, "-204.7"},
        {-10.0f / 10.0f, "-1"},
        {1.0f / 10.0f, "0.1"},
        {12345.0f / 10.0f, "1234.5"},
        {1234567.0f, "1234567"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatSingleShort(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(FormatFixed4, FourPlaces)
{
    // Worked row: 65535 × 10 / 16000 = 40.959375, which gives 40.9594. Trailing zeros stay, and
    // negative zero is written without a sign.
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {16000.0 * 20 / 16000, "20.0000"},
        {16000.0 * 10 / 16000, "10.0000"},
        {3200.0 * 20 / 16000, "4.0000"},
        {8000.0 * 10 / 16000, "5.0000"},
        {16.0 * 10 / 16000, "0.0100"},
        {0.0, "0.0000"},
        {-0.0, "0.0000"},
        {65535.0 * 10 / 16000, "40.9594"},
        {1.0 * 10 / 16000, "0.0006"},
        {0.12345678, "0.1235"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatFixed4(c.value), QString::fromLatin1(c.text)) << c.value;
}

} // namespace
