/*
 * Turns typed text into numbers, and numbers into the short texts that are shown or sent.
 * ParseNumber checks the form by hand, copies the accepted characters into a plain buffer and
 * leaves only the value to std::from_chars. ParseInt32 passes that result to RoundToInt32, which,
 * like RoundToInt16, rounds through roundHalfEven before checking the range. A refusal travels up
 * as an empty optional, and no state is kept between calls.
 */
#include "module/number_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace
{

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

std::optional<double> ParseNumber(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;

    // Check the whole form first; the characters that pass are plain ASCII.
    std::string ascii;
    qsizetype i = begin;
    bool negative = false;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        // The sign stays out of the buffer because from_chars takes no leading '+'; it is applied
        // to the finished value instead.
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int digits = 0;
    bool point = false;
    // Decimal exponent of the first non-zero digit, to tell an overflow from
    // an underflow when the value does not fit a double.
    int64_t leadPosition = 0;
    bool nonZeroSeen = false;
    int64_t integerDigitsAfterLead = 0;
    int64_t zerosAfterPointBeforeLead = 0;
    for (; i < end; ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c)) {
            ++digits;
            if (c != QLatin1Char('0') && !nonZeroSeen)
                nonZeroSeen = true;
            if (nonZeroSeen && !point)
                ++integerDigitsAfterLead;
            if (!nonZeroSeen && point)
                ++zerosAfterPointBeforeLead;
            ascii.push_back(static_cast<char>(c.unicode()));
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            ascii.push_back('.');
        } else {
            break;
        }
    }
    if (digits == 0)
        return std::nullopt;
    int64_t exponent = 0;
    if (i < end && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        bool expNegative = false;
        if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
            expNegative = text.at(i) == QLatin1Char('-');
            ascii.push_back(expNegative ? '-' : '+');
            ++i;
        }
        int expDigits = 0;
        for (; i < end && isAsciiDigit(text.at(i)); ++i) {
            ++expDigits;
            ascii.push_back(static_cast<char>(text.at(i).unicode()));
            // Stops growing once it reaches 100000, so it ends at 999999 at most and a long
            // exponent cannot overflow it; from_chars still gets all the digits.
            if (exponent < 100000)
                exponent = exponent * 10 + (text.at(i).unicode() - '0');
        }
        if (expDigits == 0)
            return std::nullopt;
        if (expNegative)
            exponent = -exponent;
    }
    // A character that ended the digit loops early is caught here: "1,5" stops at the comma,
    // "1.2.3" at the second point.
    if (i != end)
        return std::nullopt;

    // Zero is settled before the conversion, so "0e999" gives 0 and the range branch below can
    // rely on a non-zero digit.
    if (!nonZeroSeen)
        return negative ? -0.0 : 0.0;

    double value = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Power of ten of the leading digit: 2 for "123", -3 for "0.001". With the exponent added,
        // "1e400" gives 400 and is refused, while "1e-400" gives -400 and becomes zero.
        leadPosition = integerDigitsAfterLead > 0 ? integerDigitsAfterLead - 1
                                                  : -(zerosAfterPointBeforeLead + 1);
        if (leadPosition + exponent > 0)
            return std::nullopt; // beyond the largest double
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

namespace
{

std::optional<double> roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1;
    // An exact half goes to the even neighbour: -2.5 has floor -3, whose remainder is -1, so the
    // result is -2. Comparing with 0 works for either sign of the remainder.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

} // namespace

std::optional<int32_t> RoundToInt32(double value)
{
    const auto r = roundHalfEven(value);
    if (!r || *r < -2147483648.0 || *r > 2147483647.0)
        return std::nullopt;
    return static_cast<int32_t>(*r);
}

std::optional<int16_t> RoundToInt16(double value)
{
    const auto r = roundHalfEven(value);
    // The range applies to the rounded value, before the cast, which would be undefined outside
    // it: -32768.5 rounds to -32768 and passes, 32767.5 rounds to 32768 and is refused.
    if (!r || *r < -32768.0 || *r > 32767.0)
        return std::nullopt;
    return static_cast<int16_t>(*r);
}

std::optional<int32_t> ParseInt32(const QString &text)
{
    const auto value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    return RoundToInt32(*value);
}

QString TwoDigit(int64_t value)
{
    const unsigned low = static_cast<unsigned>(static_cast<uint64_t>(value) & 0xFFu);
    return QStringLiteral("%1").arg(low, 2, 16, QLatin1Char('0')).toUpper();
}

QString FormatSingleShort(float value)
{
    if (value == 0.0f)
        return QStringLiteral("0");
    // Seven digits hide the noise of widening to double: 12.3f prints as "12.3".
    return QString::number(static_cast<double>(value), 'g', 7);
}

QString FormatFixed4(double value)
{
    QString text = QString::number(value, 'f', 4);
    if (text == QLatin1String("-0.0000"))
        text = QStringLiteral("0.0000");
    return text;
}
