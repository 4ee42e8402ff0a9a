/*
 * Turns the loop check's command-line texts into spans, points, tolerances and channels, and
 * judges a finished report. The parsers return nullopt for text they refuse, most with the reason
 * in `refusal`. RawOfPercent and ValueOfRaw lead from a percentage to the raw number and back to
 * the value it stands for. Deviation and WithinTolerance compare on a grid of millionths, so that
 * floating-point residue doesn't decide a point. Verdict counts the points' results and combines
 * them with how the check ended. The names of results and verdicts are also looked up in reverse
 * here, so the two directions must stay in step.
 */
#include "loopcheck/loopcheck.h"

#include <algorithm>
#include <cmath>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "module/number_text.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// Points in one check: more do not fit a printed sheet.
constexpr int MaxPoints = 21;

// Compared at a millionth of the unit.
double Micro(double value)
{
    return std::round(value * 1e6);
}

// The range in words, for refusals. It is written out by hand, so it has to change together with
// the full scale that FullSpan uses.
QString RangeText(tq08::Unit unit)
{
    return unit == tq08::Unit::Volts ? QStringLiteral("0 to 10 V") : QStringLiteral("0 to 20 mA");
}

} // namespace

LoopSpan FullSpan(tq08::Unit unit)
{
    // Any unit other than volts is treated as milliamps, here and in RangeText.
    return {0, unit == tq08::Unit::Volts ? tq08::FullScaleVolts : tq08::FullScaleMilliamps};
}

std::optional<LoopSpan> ParseSpan(const QString &text, tq08::Unit unit, QString &refusal)
{
    // The minus sign is the separator, so a negative end can't be given: \"-2-10\" splits into
    // three pieces and is refused.
    const QStringList ends = text.split(QLatin1Char('-'));
    const LoopSpan full = FullSpan(unit);
    // The reason is set before any test, so each early return below already carries it. Only
    // success clears it.
    refusal = QStringLiteral("give LOW-HIGH in %1 within %2, e.g. %3")
                  .arg(UnitName(unit), RangeText(unit),
                       unit == tq08::Unit::Volts ? QStringLiteral("2-10") : QStringLiteral("4-20"));
    if (ends.size() != 2)
        return std::nullopt;
    const auto low = ParseNumber(ends[0]);
    const auto high = ParseNumber(ends[1]);
    // Equal ends are refused along with reversed ones. A span therefore has a width above zero,
    // which PercentOfValue relies on when it divides by it.
    if (!low || !high || *low < full.low || *high > full.high || *low >= *high)
        return std::nullopt;
    refusal.clear();
    return LoopSpan{*low, *high};
}

QList<double> DefaultLoopPoints()
{
    // The help text of --points in LoopCheckOptions repeats this list and has to change with it.
    return {0, 25, 50, 75, 100};
}

std::optional<QList<double>> ParsePercentPoints(const QString &text, QString &refusal)
{
    QList<double> points;
    // Order and repeats are kept as typed, so 0,50,100,50,0 checks up and down again. The first
    // bad piece ends the parsing and is the one named in the refusal.
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const auto n = ParseNumber(piece);
        if (!n || *n < 0 || *n > 100) {
            refusal = QStringLiteral("\"%1\" is no point from 0 to 100 (%)").arg(piece.trimmed());
            return std::nullopt;
        }
        points.append(*n);
    }
    // Counted after all pieces are parsed, so a bad piece is reported before an excess of points.
    // Exactly 21 are still accepted.
    if (points.size() > MaxPoints) {
        refusal = QStringLiteral("%1 points are more than a sheet holds: give at most %2")
                      .arg(points.size())
                      .arg(MaxPoints);
        return std::nullopt;
    }
    return points;
}

std::optional<QList<double>> ParseValuePoints(const QString &text, tq08::Unit unit,
                                              QString &refusal)
{
    QList<double> points;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const auto n = ParseNumber(piece);
        QString outOfRange;
        // OutputRaw serves only as the range test here. The points stay values in the unit, and
        // the refusal below is worded for the whole list instead of passing on what OutputRaw
        // writes.
        if (!n || !OutputRaw(*n, unit, outOfRange)) {
            refusal = QStringLiteral("\"%1\" is no value within %2")
                          .arg(piece.trimmed(), RangeText(unit));
            return std::nullopt;
        }
        points.append(*n);
    }
    if (points.size() > MaxPoints) {
        refusal = QStringLiteral("%1 points are more than a sheet holds: give at most %2")
                      .arg(points.size())
                      .arg(MaxPoints);
        return std::nullopt;
    }
    return points;
}

std::optional<LoopTolerance> ParseTolerance(const QString &text, tq08::Unit unit)
{
    QString t = text.trimmed();
    LoopTolerance tol;
    // The suffix decides the meaning: \"0.5%\" is half a percent of the span, while \"0.05\" and
    // \"0.05mA\" are both in the unit, in upper or lower case. The suffix has to come off before
    // the number is parsed.
    tol.percentOfSpan = t.endsWith(QLatin1Char('%'));
    if (tol.percentOfSpan)
        t.chop(1);
    else if (t.endsWith(UnitName(unit), Qt::CaseInsensitive))
        t.chop(UnitName(unit).size());
    const auto n = ParseNumber(t);
    // Zero is accepted. A point then passes only if its deviation rounds to zero millionths.
    if (!n || *n < 0)
        return std::nullopt;
    tol.number = *n;
    return tol;
}

int32_t RawOfPercent(double percent, const LoopSpan &span, tq08::Unit unit)
{
    // 25 % of 4 to 20 mA is 4 + 25 * 16 / 100 = 8 mA, which is then turned into the raw number. A
    // value RawOfValue has no raw number for becomes raw 0 without notice, so percentage and span
    // must have been checked before.
    return tq08::RawOfValue(span.low + percent * span.Width() / 100, unit).value_or(0);
}

double PercentOfValue(double value, const LoopSpan &span)
{
    // The way back from RawOfPercent's value: 8 mA in 4 to 20 mA is (8 - 4) * 100 / 16 = 25. The
    // span must not be of zero width.
    return (value - span.low) * 100 / span.Width();
}

double ValueOfRaw(int32_t raw, tq08::Unit unit)
{
    // Goes through the text form, so the expected value is exactly the number that text shows,
    // rounding included. Deviations are then taken from the value a reader sees.
    return tq08::OutputValueText(raw, unit).toDouble();
}

// These names are more than display text: PointResultNamed finds a result by them, and the sheet
// compares as-found results with them. Changing one makes results stored under the old name
// unreadable.
QString PointResultName(PointResult r)
{
    switch (r) {
    case PointResult::NotDone: return QStringLiteral("not done");
    case PointResult::Pass: return QStringLiteral("pass");
    case PointResult::Fail: return QStringLiteral("fail");
    case PointResult::Seen: return QStringLiteral("seen");
    case PointResult::Skipped: return QStringLiteral("skipped");
    case PointResult::Held: return QStringLiteral("held");
    case PointResult::Differs: return QStringLiteral("differs");
    case PointResult::Unsettled: return QStringLiteral("unsettled");
    case PointResult::TooFewReadings: return QStringLiteral("too few readings");
    }
    return {};
}

bool PlausibleReading(double value)
{
    // The limit itself still counts as plausible, with either sign. Infinity and NaN are refused.
    return std::isfinite(value) && std::abs(value) <= MeasuredLimit;
}

double WidestTolerance(tq08::Unit unit)
{
    return FullSpan(unit).Width();
}

QList<PointResult> PointResults()
{
    // PointResultNamed searches this list, so a result added to the enum must be added here too,
    // or its name won't be found.
    return {PointResult::NotDone, PointResult::Pass,      PointResult::Fail,
            PointResult::Seen,    PointResult::Skipped,   PointResult::Held,
            PointResult::Differs, PointResult::Unsettled, PointResult::TooFewReadings};
}

std::optional<PointResult> PointResultNamed(const QString &name)
{
    for (const PointResult r : PointResults()) {
        if (PointResultName(r) == name)
            return r;
    }
    return std::nullopt;
}

std::optional<LoopEnd> EndOfVerdict(const QString &word)
{
    // The reverse of the words Verdict gives. It can't tell everything back: Verdict also says
    // \"fail\" when a check with failed points was ended at the prompt, and that word comes back
    // as Done.
    static const QList<QPair<QString, LoopEnd>> ends = {
        {QStringLiteral("pass"), LoopEnd::Done},
        {QStringLiteral("fail"), LoopEnd::Done},
        {QStringLiteral("held"), LoopEnd::Done},
        {QStringLiteral("incomplete"), LoopEnd::Quit},
        {QStringLiteral("interrupted"), LoopEnd::Interrupted},
        {QStringLiteral("lost"), LoopEnd::LineLost},
        {QStringLiteral("meter failed"), LoopEnd::MeterFailed},
        {QStringLiteral("not judged"), LoopEnd::TooFewReadings},
        {QStringLiteral("differs"), LoopEnd::Differs},
    };
    for (const auto &[w, end] : ends) {
        if (w == word)
            return end;
    }
    return std::nullopt;
}

double Deviation(double measured, double expected)
{
    // Rounding to six decimals removes the residue of subtracting doubles, so 10.05 - 10 gives
    // 0.05 and not a trace more.
    return Micro(measured - expected) / 1e6;
}

bool WithinTolerance(double deviation, double toleranceInUnit)
{
    // A deviation equal to the tolerance passes. Both sides are rounded to whole millionths first:
    // 0.05 against 0.05 compares 50000 with 50000, where a stray last bit could otherwise fail a
    // point on the limit.
    return std::abs(Micro(deviation)) <= Micro(toleranceInUnit);
}

LoopVerdict Verdict(const LoopReport &report)
{
    int measured = 0, failed = 0, seen = 0, skipped = 0, held = 0, notDone = 0, total = 0;
    int unsettled = 0, tooFew = 0;
    for (const LoopChannel &c : report.channels) {
        for (const LoopPoint &p : c.points) {
            ++total;
            // An unsettled point counts as failed but not as measured. One that read back another
            // value is counted as not done, since it has no judged measurement. Each point adds to
            // the total whatever its result.
            switch (p.result) {
            case PointResult::Pass: ++measured; break;
            case PointResult::Fail:
                ++measured;
                ++failed;
                break;
            case PointResult::Unsettled:
                ++failed;
                ++unsettled;
                break;
            case PointResult::TooFewReadings: ++tooFew; break;
            case PointResult::Seen: ++seen; break;
            case PointResult::Skipped: ++skipped; break;
            case PointResult::Held: ++held; break;
            case PointResult::NotDone:
            case PointResult::Differs: ++notDone; break;
            }
        }
    }
    const double tol = report.tolerance.InUnit(report.span);
    QString within = QStringLiteral("±%1 %2").arg(UnitText(tol), UnitName(report.unit));
    QStringList parts;
    parts << QStringLiteral("%1 of %2 points measured").arg(measured).arg(total);
    if (seen)
        parts << QStringLiteral("%1 seen").arg(seen);
    if (skipped)
        parts << QStringLiteral("%1 skipped").arg(skipped);
    if (held)
        parts << QStringLiteral("%1 held").arg(held);
    if (unsettled)
        parts << QStringLiteral("%1 unsettled").arg(unsettled);
    if (tooFew)
        parts << QStringLiteral("%1 with too few readings").arg(tooFew);
    if (notDone)
        parts << QStringLiteral("%1 not done").arg(notDone);
    const QString counts = parts.join(QStringLiteral(", "));

    LoopVerdict v;
    // Kept apart from the word: an interrupted check with one point outside has the word
    // \"interrupted\", yet anyFailed is true.
    v.anyFailed = failed > 0;
    // What is left are the points measured outside the tolerance. With 2 failed of which 1 is
    // unsettled, the text speaks of 1 point outside, and the unsettled one shows in the counts.
    const int outside = failed - unsettled;
    QString failText =
        QStringLiteral("%1 measured point%2 outside %3").arg(outside).arg(outside == 1 ? "" : "s",
                                                                           within);
    if (outside == 0 && unsettled)
        failText = QStringLiteral("%1 point%2 did not settle").arg(unsettled).arg(unsettled == 1 ? "" : "s");
    // An end that cut the check short decides the word before any failed point does. Failures
    // count for the word only where the check was done or ended at the prompt.
    switch (report.end) {
    case LoopEnd::Interrupted:
        v.word = QStringLiteral("interrupted");
        v.line = QStringLiteral("INTERRUPTED: %1").arg(counts);
        break;
    case LoopEnd::LineLost:
        v.word = QStringLiteral("lost");
        v.line = QStringLiteral("NOT FINISHED, the module stopped answering: %1").arg(counts);
        break;
    case LoopEnd::MeterFailed:
        v.word = QStringLiteral("meter failed");
        v.line = QStringLiteral("NOT FINISHED, the meter stopped giving readings: %1").arg(counts);
        break;
    case LoopEnd::TooFewReadings:
        v.word = QStringLiteral("not judged");
        v.line = QStringLiteral("NOT JUDGED, the meter gave too few readings for the settle rule: "
                                "%1")
                     .arg(counts);
        break;
    case LoopEnd::Differs:
        v.word = QStringLiteral("differs");
        v.line = QStringLiteral("FAIL, the module read back another value than was set: %1")
                     .arg(counts);
        break;
    case LoopEnd::Quit:
    case LoopEnd::Done:
        // Tested before the prompt's end, so that quitting after a bad point still gives a fail
        // and not merely an incomplete check.
        if (failed) {
            v.word = QStringLiteral("fail");
            v.line = QStringLiteral("FAIL: %1; %2").arg(failText, counts);
        } else if (report.end == LoopEnd::Quit) {
            v.word = QStringLiteral("incomplete");
            v.line = QStringLiteral("INCOMPLETE, ended at the prompt: %1, none outside %2")
                         .arg(counts, within);
        } else if (held == total) {
            // Reached only if every point was held, as in a sweep. One point with any other result
            // leads to the branch below.
            v.word = QStringLiteral("held");
            v.line = QStringLiteral("SWEEP DONE: %1 points held %2 s each, nothing measured")
                         .arg(total)
                         .arg(report.dwellSeconds);
        } else {
            // Skipped or merely seen points don't prevent a pass. The counts in the line name
            // them, so a reader can tell it from a check with all points measured.
            v.word = QStringLiteral("pass");
            v.line = QStringLiteral("PASS: %1, all within %2").arg(counts, within);
        }
        break;
    }
    return v;
}

QString UnitText(double value)
{
    return FormatFixed4(value);
}

namespace
{
// A fixed-point text with its sign written out; zero carries none.
QString WithSign(const QString &text)
{
    // A tiny negative value can round to \"-0.0000\". The minus is taken off first, so that the
    // test for zero sees only digits and such a value prints as \"0.0000\".
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString digits = negative ? text.mid(1) : text;
    // Zero in every digit: no sign (a plain look at the digits; a status of
    // tens of thousands of tags writes as many).
    if (std::none_of(digits.cbegin(), digits.cend(),
                     [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); }))
        return digits;
    return QLatin1Char(negative ? '-' : '+') + digits;
}
} // namespace

QString SignedUnitText(double value)
{
    // Four decimals, so a deviation of 0.02 prints as +0.0200. The sign is added after rounding,
    // which lets WithSign judge zero by what is printed.
    return WithSign(QString::number(value, 'f', 4));
}

QString SignedPercentText(double value)
{
    return WithSign(QString::number(value, 'f', 3));
}

QString PercentText(double percent)
{
    // Up to six significant digits without trailing zeros: 50 prints as \"50\" and 12.5 as
    // \"12.5\".
    return QString::number(percent, 'g', 6);
}

std::optional<QList<int>> ParseChannels(const QString &text)
{
    const QString t = text.trimmed();
    // Channels are numbered from 0 inside the program, so all four are 0 to 3.
    if (t.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QList<int>{0, 1, 2, 3};
    const QStringList ends = t.split(QLatin1Char('-'));
    if (ends.size() == 1) {
        const auto ch = ParseChannel(t);
        return ch ? std::optional<QList<int>>(QList<int>{*ch}) : std::nullopt;
    }
    if (ends.size() != 2)
        return std::nullopt;
    const auto first = ParseChannel(ends[0]);
    const auto last = ParseChannel(ends[1]);
    // A range must rise, but both ends may be the same channel, which gives a list of one.
    if (!first || !last || *first > *last)
        return std::nullopt;
    QList<int> list;
    for (int ch = *first; ch <= *last; ++ch)
        list.append(ch);
    return list;
}

QList<QCommandLineOption> LoopCheckOptions()
{
    // An option with a value name takes a value, and --leave without one is a plain switch. The
    // defaults stand only in the help texts and aren't given to Qt, so an option left out yields
    // an empty value and the code that reads it has to supply the default.
    return {
        {QStringLiteral("points"),
         QStringLiteral("loopcheck: test points in % of the span, comma separated (default "
                        "0,25,50,75,100)."),
         QStringLiteral("list")},
        {QStringLiteral("values"),
         QStringLiteral("loopcheck: test points as values in the unit, comma separated."),
         QStringLiteral("list")},
        {QStringLiteral("span"),
         QStringLiteral("loopcheck: what 0 % and 100 % stand for, in the unit (default the full "
                        "range; 4-20 for a live-zero current loop)."),
         QStringLiteral("lo-hi")},
        {QStringLiteral("tolerance"),
         QStringLiteral("loopcheck: the deviation a point may have, in % of the span (0.5%, the "
                        "default) or in the unit (0.05)."),
         QStringLiteral("t")},
        {QStringLiteral("dwell"),
         QStringLiteral("loopcheck: hold each point this many seconds instead of asking for "
                        "readings (a sweep)."),
         QStringLiteral("seconds")},
        {QStringLiteral("leave"),
         QStringLiteral("loopcheck: leave the output at the last point instead of putting the "
                        "value from before the check back.")},
        {QStringLiteral("sheet"),
         QStringLiteral("loopcheck: write a printable loop-check sheet (HTML) to this file."),
         QStringLiteral("file")},
        {QStringLiteral("as-found"),
         QStringLiteral("loopcheck: the --json result of an earlier check of this module, set "
                        "beside this one (as found, as left)."),
         QStringLiteral("file")},
    };
}

} // namespace tq08cli
