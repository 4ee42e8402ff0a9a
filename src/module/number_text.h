#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// The one rule of the console for numbers typed into its text boxes, and the
// conversions and formats the register commands share.
//
// A numeric text is, in this order: optional ASCII spaces, an optional sign
// ('+' or '-'), decimal digits with at most one decimal point and at least one
// digit ("12", "12.", ".5", "-0.25"), an optional exponent ('e' or 'E',
// optional sign, one or more digits), optional ASCII spaces. Only the ASCII
// digits 0-9 count. Everything else is not a number: the empty text, spaces
// alone, "0x10", "&H10", "1,5", "1 000", full-width digits, tabs, line breaks,
// NUL or other control characters, "inf", "nan", letters. A value too large
// for a double is not a number either; one too small for a double is zero.
std::optional<double> ParseNumber(const QString &text);

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2). nullopt when the rounded value lies outside the
// type's range, or for NaN and infinities.
std::optional<int32_t> RoundToInt32(double value);
std::optional<int16_t> RoundToInt16(double value);

// ParseNumber followed by RoundToInt32: the whole number a text box holds.
std::optional<int32_t> ParseInt32(const QString &text);

// The two-digit form of a number in a request text: the low byte of its two's
// complement as two upper-case hexadecimal digits (1 -> "01", 300 -> "2C",
// -1 -> "FF").
QString TwoDigit(int64_t value);

// A single-precision value as short decimal text: at most seven significant
// digits, no trailing zeros, no point for whole values, a zero before the
// point below 1 ("12.3", "12", "-0.5", "-3276.8", "0").
QString FormatSingleShort(float value);

// A value with the pattern "0.0000": at least one digit before the point and
// exactly four after it ("20.0000", "0.0100").
QString FormatFixed4(double value);
