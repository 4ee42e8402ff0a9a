/*
 * Translates between what the user types and the module's codes and raw values, in both directions
 * and without keeping state. The parsing functions answer std::nullopt for a text they do not
 * accept, so a caller can tell a refusal from code 0 or channel 0. Output values pass through
 * tq08::RawOfValue on the way in and tq08::OutputValueText on the way out.
 */
#include "module/words_text.h"

#include "module/line_codes.h"
#include "module/number_text.h"

namespace tq08cli
{

QString UnitName(tq08::Unit unit)
{
    switch (unit) {
    case tq08::Unit::Raw: return QStringLiteral("raw");
    case tq08::Unit::Volts: return QStringLiteral("V");
    case tq08::Unit::Milliamps: return QStringLiteral("mA");
    }
    return {};
}

std::optional<tq08::Unit> ParseUnit(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("raw"))
        return tq08::Unit::Raw;
    if (t == QLatin1String("v"))
        return tq08::Unit::Volts;
    if (t == QLatin1String("ma"))
        return tq08::Unit::Milliamps;
    return std::nullopt;
}

std::optional<int> ParseParity(const QString &text)
{
    // The typed text is lowered but the table is not, so a name in tq08::ParityNames must be lower
    // case to match.
    const std::string t = text.trimmed().toLower().toStdString();
    for (int code = 0; code < tq08::ParityCodeCount; ++code) {
        if (t == tq08::ParityNames[code])
            return code;
    }
    return std::nullopt;
}

QString ParityName(int code)
{
    // A code outside the table is shown by its number, such as "code -1", and does not index the
    // table.
    if (code < 0 || code >= tq08::ParityCodeCount)
        return QStringLiteral("code %1").arg(code);
    return QString::fromLatin1(tq08::ParityNames[code].data(),
                               static_cast<int>(tq08::ParityNames[code].size()));
}

QString StopName(int code)
{
    if (code < 0 || code >= tq08::StopCodeCount)
        return QStringLiteral("code %1").arg(code);
    return QString::fromLatin1(tq08::StopBitsNames[code].data(),
                               static_cast<int>(tq08::StopBitsNames[code].size()));
}

std::optional<int> ParseStopBits(const QString &text)
{
    const auto n = ParseNumber(text);
    if (!n)
        return std::nullopt;
    if (*n == 1)
        return 1;
    if (*n == 2)
        return 2;
    return std::nullopt;
}

int StopCodeOfBits(int bits)
{
    // The code is not the number of bits: 1 bit is code 0 and 2 bits are code 2. Other counts also
    // give 0.
    return bits == 2 ? 2 : 0;
}

std::optional<int> ParseChannel(const QString &text)
{
    QString t = text.trimmed().toUpper();
    // The upper-casing above lets "ch2" lose its prefix too; the 2 that remains becomes channel 1,
    // counted from 0.
    if (t.startsWith(QLatin1String("CH")))
        t = t.mid(2);
    bool ok = false;
    const int n = t.toInt(&ok);
    if (!ok || n < 1 || n > tq08::OutputChannels)
        return std::nullopt;
    return n - 1;
}

QString ChannelName(int ch)
{
    return QStringLiteral("CH%1").arg(ch + 1);
}

std::optional<int32_t> OutputRaw(double number, tq08::Unit unit, QString &refusal)
{
    // The number itself within the range, not what it rounds to: 16000.4
    // raw or 10.0003 V is no value the module can take.
    const double full = unit == tq08::Unit::Raw     ? tq08::FullScaleRaw
                        : unit == tq08::Unit::Volts ? tq08::FullScaleVolts
                                                    : tq08::FullScaleMilliamps;
    const auto raw = tq08::RawOfValue(number, unit);
    // `raw` is tested before it is read. The range is written as a negation so that NaN, which
    // fails both comparisons, is refused as well.
    if (!raw || !(number >= 0 && number <= full) || *raw < tq08::OutputMin ||
        *raw > tq08::OutputMax) {
        refusal = QStringLiteral("is out of range: give 0 to %1")
                      .arg(unit == tq08::Unit::Raw     ? QStringLiteral("16000 (raw)")
                           : unit == tq08::Unit::Volts ? QStringLiteral("10 V")
                                                       : QStringLiteral("20 mA"));
        return std::nullopt;
    }
    return raw;
}

QJsonValue OutputJson(int32_t raw, tq08::Unit unit)
{
    if (unit == tq08::Unit::Raw)
        return raw;
    // The number is read back from the displayed text, so JSON and the text table agree on the
    // digits.
    return tq08::OutputValueText(raw, unit).toDouble();
}

QString OutputText(int32_t raw, tq08::Unit unit)
{
    const QString text = tq08::OutputValueText(raw, unit);
    return unit == tq08::Unit::Raw ? text : text + QLatin1Char(' ') + UnitName(unit);
}

} // namespace tq08cli
