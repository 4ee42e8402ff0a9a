/*
 * Reads the JSON of an earlier loop check into an AsFoundCheck, refusing whatever does not hold
 * together, and sets that check beside the present one. ReadAsFound parses a file and hands the
 * object to AsFoundOfJson, which runs the Take... steps in a fixed order: the unit comes before
 * the span, the tolerance before the points, and JudgeAgain last, on results and a verdict word
 * already tested. The first step that fails writes `refusal` and ends the reading. PairPoints then
 * matches points by raw DA value, and the note, the counts and the JSON that AddAsFound writes all
 * rest on its list.
 */
#include "loopcheck/as_found.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "files/files.h"
#include "files/json_keys.h"
#include "module/number_text.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// The most points a check takes (--points, --values).
constexpr int MostPoints = 21;

const QString NoResult = QStringLiteral("it is no result of tq08r loopcheck --json: ");

// A whole number that JSON holds as a number.
std::optional<int32_t> Whole(const QJsonValue &v)
{
    // isDouble() is true for JSON numbers alone, so a number written as a string ("5") is turned
    // away here.
    if (!v.isDouble())
        return std::nullopt;
    const auto n = RoundToInt32(v.toDouble());
    // Comparing the rounded number with the given one keeps fractions out: 2.4 rounds to 2, 2 is
    // not 2.4, and the field is refused instead of being bent to 2.
    if (!n || *n != v.toDouble())
        return std::nullopt;
    return n;
}

// Goes through the text and back so that the JSON number has the digits UnitText shows, without
// the tail of a binary fraction.
QJsonValue Value(double v)
{
    return UnitText(v).toDouble();
}

// A number as a refusal shows it: short, whatever its size.
QString Number(double v)
{
    // The 'g' format turns to an exponent for large numbers: 1e300 becomes "1e+300" and not a line
    // of 301 digits, while 12.3456789 becomes "12.3457".
    return QString::number(v, 'g', 6);
}

// Refuses the field `key` of the result for `what` is wrong with it.
bool Refuse(QString &refusal, const QString &key, const QString &what)
{
    // Both texts go in with one arg() call, because `what` may quote text from the file: chained
    // calls would take a "%1" inside it for a place to fill.
    refusal = NoResult + QStringLiteral("\"%1\" %2").arg(key, what);
    // False in every case, so that a caller can set the refusal and leave in one return statement.
    return false;
}

// The file at `path` as one JSON object, each key once.
std::optional<QJsonObject> ReadResultObject(const QString &path, QString &refusal)
{
    // A pipe or a device is refused before it is opened: opening a named
    // pipe waits for a writer that may never come.
    if (const QString why = InputPathRefusal(path); !why.isEmpty()) {
        // Passed on without NoResult in front: what is wrong here is the path, not the content of
        // a result.
        refusal = why;
        return std::nullopt;
    }
    QByteArray text;
    QString why;
    if (!ReadLimitedFile(path, InputFileLimit, text, why)) {
        // The hint hangs on the wording of ReadLimitedFile's refusal. If "larger than" is reworded
        // there, the hint drops out and the plain reason is shown.
        refusal = why.contains(QLatin1String("larger than"))
                      ? why + QStringLiteral(": the result of a loop check is a few kilobytes")
                      : why;
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Valid JSON that holds an array at the top parses without error, so the object test is needed
    // beside the error test; the message tells the two apart.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        refusal = NoResult + QStringLiteral("no JSON object (%1 at offset %2)")
                                 .arg(error.error != QJsonParseError::NoError
                                          ? error.errorString()
                                          : QStringLiteral("not an object"))
                                 .arg(error.offset);
        return std::nullopt;
    }
    // Qt would keep the last of two equal keys without a word.
    if (const auto repeated =
            FirstRepeatedKey(text, [](const QString &, const QString &key) { return key; })) {
        refusal = NoResult +
                  QStringLiteral("\"%1%2\" is given twice").arg(repeated->path, repeated->again);
        return std::nullopt;
    }
    return doc.object();
}

// Every key of a result there; the module's random ID, and a unit that is
// this check's.
bool TakeModuleAndUnit(const QJsonObject &o, tq08::Unit unit, AsFoundCheck &found, QString &refusal)
{
    // Presence is tested by itself so that a missing key gets its own message; the values are
    // judged later. The optional "dwell" is left out of the list and handled in TakeSetUp.
    for (const char *key :
         {"id", "unit", "span", "tolerance", "date", "channels", "verdict", "summary"}) {
        if (!o.contains(QLatin1String(key)))
            return Refuse(refusal, QString::fromLatin1(key), QStringLiteral("is missing"));
    }
    const QJsonValue id = o.value(QLatin1String("id"));
    // LoopReportJson writes null for an ID that was not read. The key is then there but names no
    // module, so it gets a message of its own before Whole would refuse it as no number.
    if (id.isNull())
        return Refuse(refusal, QStringLiteral("id"),
                      QStringLiteral("is empty: that check did not read the module's random ID"));
    const auto randomId = Whole(id);
    if (!randomId || *randomId < 0 || *randomId > 65535)
        return Refuse(refusal, QStringLiteral("id"),
                      QStringLiteral("is no random ID from 0 to 65535"));
    found.randomId = *randomId;

    // A unit that is no string arrives as empty text. Raw is refused although ParseUnit knows it,
    // because span, tolerance and measured values are in V or mA.
    const auto foundUnit = ParseUnit(o.value(QLatin1String("unit")).toString());
    if (!foundUnit || *foundUnit == tq08::Unit::Raw)
        return Refuse(refusal, QStringLiteral("unit"), QStringLiteral("is neither V nor mA"));
    // The two checks are compared number by number with no conversion between V and mA, so a
    // result in the other unit cannot be used.
    if (*foundUnit != unit) {
        refusal = QStringLiteral("it is a check in %1, and this one is in %2: give --unit %1")
                      .arg(UnitName(*foundUnit), UnitName(unit));
        return false;
    }
    // Set before TakeSetUp runs, which takes the limits for span and tolerance from it.
    found.unit = unit;
    return true;
}

// The span and tolerance the check was set up with, in its unit.
bool TakeSetUp(const QJsonObject &o, AsFoundCheck &found, QString &refusal)
{
    // toArray() gives an empty array for anything that is no array, so the size test below covers
    // a missing or misshapen span too.
    const QJsonArray span = o.value(QLatin1String("span")).toArray();
    const LoopSpan full = FullSpan(found.unit);
    // Low must lie strictly below high: with equal ends the span has no width, and a percentage of
    // it, as TakePoint works out, would have no meaning.
    if (span.size() != 2 || !span[0].isDouble() || !span[1].isDouble() ||
        span[0].toDouble() < full.low || span[1].toDouble() > full.high ||
        span[0].toDouble() >= span[1].toDouble())
        return Refuse(refusal, QStringLiteral("span"),
                      QStringLiteral("is no [low, high] within %1 to %2 %3")
                          .arg(full.low)
                          .arg(full.high)
                          .arg(UnitName(found.unit)));
    found.span = {span[0].toDouble(), span[1].toDouble()};

    const QJsonValue tolerance = o.value(QLatin1String("tolerance"));
    if (!tolerance.isDouble() || tolerance.toDouble() < 0 || !std::isfinite(tolerance.toDouble()))
        return Refuse(refusal, QStringLiteral("tolerance"),
                      QStringLiteral("is no number of 0 or more"));
    // A refusal apart from the one above, so that the user sees the number given. Number keeps it
    // short, as it may be of any size up to the largest double.
    if (tolerance.toDouble() > WidestTolerance(found.unit))
        return Refuse(refusal, QStringLiteral("tolerance"),
                      QStringLiteral("is %1 %2, wider than the module's whole range (%3 %2)")
                          .arg(Number(tolerance.toDouble()), UnitName(found.unit))
                          .arg(WidestTolerance(found.unit)));
    found.tolerance = tolerance.toDouble();
    // A sweep's hold time: on its verdict line.
    if (o.contains(QLatin1String("dwell"))) {
        // LoopReportJson writes "dwell" only when it is above 0, so a 0 in the file is refused.
        // Without the key, dwellSeconds keeps its default of 0, which means no hold time.
        const QJsonValue dwell = o.value(QLatin1String("dwell"));
        if (!dwell.isDouble() || !(dwell.toDouble() > 0) || dwell.toDouble() > 3600)
            return Refuse(refusal, QStringLiteral("dwell"),
                          QStringLiteral("is no number of seconds, more than 0 and at most 3600"));
        found.dwellSeconds = dwell.toDouble();
    }
    return true;
}

// When the check was made, and what it judged.
bool TakeOutcome(const QJsonObject &o, AsFoundCheck &found, QString &refusal)
{
    // The same ISO format that LoopReportJson writes. Text that does not fit it gives an invalid
    // QDateTime, caught on the next line.
    found.when = QDateTime::fromString(o.value(QLatin1String("date")).toString(), Qt::ISODate);
    if (!found.when.isValid())
        return Refuse(refusal, QStringLiteral("date"), QStringLiteral("is no date and time"));

    found.verdict = o.value(QLatin1String("verdict")).toString();
    // Kept for the moment and tested just for being there; JudgeAgain puts a newly made line in
    // its place.
    found.summary = o.value(QLatin1String("summary")).toString();
    if (found.verdict.isEmpty())
        return Refuse(refusal, QStringLiteral("verdict"), QStringLiteral("is no word"));
    // JudgeAgain dereferences EndOfVerdict of this word without a test of its own, so an unknown
    // word has to stop here.
    if (!EndOfVerdict(found.verdict))
        return Refuse(refusal, QStringLiteral("verdict"),
                      QStringLiteral("is \"%1\", which no check gives").arg(found.verdict));
    if (found.summary.isEmpty())
        return Refuse(refusal, QStringLiteral("summary"), QStringLiteral("is no line"));
    return true;
}

// One point of a channel (`at`: its place in the file, "channels[i].points[j].").
bool TakePoint(const QJsonObject &p, const QString &at, const AsFoundCheck &found,
               AsFoundPoint &point, QString &refusal)
{
    const tq08::Unit unit = found.unit;
    const QJsonValue percent = p.value(QLatin1String("point"));
    if (!percent.isDouble())
        return Refuse(refusal, at + QStringLiteral("point"), QStringLiteral("is no number"));
    // A point lies where a value the module can set lies on the span: 0 to
    // 100 %, or beyond for a value outside the span (--values).
    const LoopSpan full = FullSpan(unit);
    // The limits move with the check's own span. With a full range of 0 to 20 and a span of 4 to
    // 20, value 0 lies at -4 / 16 = -25 % and value 20 at 100 %.
    const double lowest = PercentOfValue(full.low, found.span);
    const double highest = PercentOfValue(full.high, found.span);
    // The 1e-6 leaves room for floating-point rounding at the two ends. Written as a negated
    // "within", the test would turn away a NaN as well.
    if (!(percent.toDouble() >= lowest - 1e-6 && percent.toDouble() <= highest + 1e-6))
        return Refuse(refusal, at + QStringLiteral("point"),
                      QStringLiteral("is %1 %, where no value of the module lies on the span "
                                     "(%2 % to %3 %)")
                          .arg(Number(percent.toDouble()), Number(lowest), Number(highest)));
    point.percent = percent.toDouble();
    // The raw value is the anchor of a point: the expected value is worked out from it, here and
    // in AddAsFound, and PairPoints matches by it. Hence the range test before it is used.
    const auto raw = Whole(p.value(QLatin1String("raw")));
    if (!raw || *raw < tq08::OutputMin || *raw > tq08::OutputMax)
        return Refuse(refusal, at + QStringLiteral("raw"),
                      QStringLiteral("is no DA value from 0 to 16000"));
    point.raw = *raw;
    // The value set is the one its DA value stands for.
    const QJsonValue set = p.value(QLatin1String("set"));
    // "set" is tested against the raw value and then dropped; AsFoundPoint has no field for it.
    // Deviation must come out as exactly 0, so a file whose "set" and "raw" were edited apart is
    // refused.
    if (!set.isDouble() || Deviation(set.toDouble(), ValueOfRaw(point.raw, unit)) != 0)
        return Refuse(refusal, at + QStringLiteral("set"),
                      QStringLiteral("is not the value of raw %1 (%2 %3)")
                          .arg(point.raw)
                          .arg(tq08::OutputValueText(point.raw, unit), UnitName(unit)));
    point.result = p.value(QLatin1String("result")).toString();
    if (point.result.isEmpty())
        return Refuse(refusal, at + QStringLiteral("result"), QStringLiteral("is no word"));
    // The word itself is stored, yet it must be one PointResultNamed knows, because JudgeAgain
    // dereferences that lookup for each point.
    const auto result = PointResultNamed(point.result);
    if (!result)
        return Refuse(refusal, at + QStringLiteral("result"),
                      QStringLiteral("is \"%1\", which no point of a check gets").arg(point.result));
    // Pass and fail are the two results that rest on a measured value. The others may come without
    // one, and are not judged again here.
    const bool judged = *result == PointResult::Pass || *result == PointResult::Fail;
    if (p.contains(QLatin1String("measured"))) {
        const QJsonValue m = p.value(QLatin1String("measured"));
        if (!m.isDouble() || !std::isfinite(m.toDouble()))
            return Refuse(refusal, at + QStringLiteral("measured"), QStringLiteral("is no number"));
        // A finite number can still be absurd, such as 1e200. It is stopped here, before a
        // deviation is worked out from it.
        if (!PlausibleReading(m.toDouble()))
            return Refuse(refusal, at + QStringLiteral("measured"),
                          QStringLiteral("is %1, beyond any reading (at most %2 %3 either way)")
                              .arg(Number(m.toDouble()), Number(MeasuredLimit), UnitName(unit)));
        point.measured = m.toDouble();
    } else if (judged) {
        // From here on a judged point has a measured value, which the dereference below relies on.
        return Refuse(refusal, at + QStringLiteral("measured"),
                      QStringLiteral("is missing from a point judged %1").arg(point.result));
    }
    // The point is judged again by its measured value and the check's
    // tolerance: a result the numbers do not bear out is refused.
    if (judged) {
        // Example: set 12.00, measured 12.08 and tolerance 0.05 give a deviation of 0.08, which is
        // outside, so Fail is due; a file that says "pass" for this point is refused. The
        // tolerance must therefore have been read before the points.
        const double expected = ValueOfRaw(point.raw, unit);
        const double dev = Deviation(*point.measured, expected);
        const PointResult due =
            WithinTolerance(dev, found.tolerance) ? PointResult::Pass : PointResult::Fail;
        if (due != *result)
            return Refuse(refusal, at + QStringLiteral("result"),
                          QStringLiteral("is \"%1\", and its measured %2 %3 lies %4 %3 from the "
                                         "set %5 %3, %6 the tolerance ±%7 %3")
                              .arg(point.result, UnitText(*point.measured), UnitName(unit),
                                   SignedUnitText(dev), UnitText(expected),
                                   due == PointResult::Pass ? QStringLiteral("within")
                                                            : QStringLiteral("outside"),
                                   UnitText(found.tolerance)));
    }
    return true;
}

// One channel of the result (`at`: "channels[i]."), none named twice
// (`seen`: those named before).
bool TakeChannel(const QJsonObject &c, const QString &at, const AsFoundCheck &found,
                 QSet<int> &seen, AsFoundChannel &channel, QString &refusal)
{
    const QString name = c.value(QLatin1String("channel")).toString();
    // The "CH" prefix is demanded before ParseChannel is asked, so that no other spelling it may
    // take gets through: the result names its channels in this form.
    const auto ch = name.startsWith(QLatin1String("CH")) ? ParseChannel(name) : std::nullopt;
    if (!ch)
        return Refuse(refusal, at + QStringLiteral("channel"),
                      QStringLiteral("is none of CH1 to CH4"));
    // AsFoundCheck::Channel returns the first match, so the points of a second entry for the same
    // channel would go unseen.
    if (seen.contains(*ch))
        return Refuse(refusal, at + QStringLiteral("channel"),
                      QStringLiteral("names %1 a second time").arg(name));
    seen.insert(*ch);
    const QJsonValue points = c.value(QLatin1String("points"));
    // An empty list is refused as well as one that is too long: a channel stands in the result
    // because points were set on it.
    if (!points.isArray() || points.toArray().isEmpty() || points.toArray().size() > MostPoints)
        return Refuse(refusal, at + QStringLiteral("points"),
                      QStringLiteral("is no list of 1 to %1 points").arg(MostPoints));
    channel.ch = *ch;
    for (qsizetype j = 0; j < points.toArray().size(); ++j) {
        AsFoundPoint point;
        // toObject() gives an empty object for an entry that is none, and TakePoint then refuses
        // its "point". The prefix builds up on the way down, so the message names the place, as in
        // "channels[0].points[2].raw".
        if (!TakePoint(points.toArray()[j].toObject(), at + QStringLiteral("points[%1].").arg(j),
                       found, point, refusal))
            return false;
        channel.points.append(point);
    }
    return true;
}

// The channels checked, 1 to 4 of them.
bool TakeChannels(const QJsonValue &channels, AsFoundCheck &found, QString &refusal)
{
    if (!channels.isArray() || channels.toArray().isEmpty() || channels.toArray().size() > 4)
        return Refuse(refusal, QStringLiteral("channels"),
                      QStringLiteral("is no list of 1 to 4 channels"));
    // Shared by the calls below, as a repeated channel shows only across the entries.
    QSet<int> seen;
    for (qsizetype i = 0; i < channels.toArray().size(); ++i) {
        AsFoundChannel channel;
        if (!TakeChannel(channels.toArray()[i].toObject(), QStringLiteral("channels[%1].").arg(i),
                         found, seen, channel, refusal))
            return false;
        found.channels.append(channel);
    }
    return true;
}

// The verdict judged again from the points and the tolerance, as the check
// judged it: a verdict its points do not bear out is refused, and the line
// shown for it is made anew (the file's own line is not believed).
bool JudgeAgain(AsFoundCheck &found, QString &refusal)
{
    // A report rebuilt with what the file gave, so that the verdict comes from the same Verdict
    // function as a live check's. Port, date, meter and the points' values stay at their defaults;
    // the point results were already held against the numbers in TakePoint.
    LoopReport report;
    report.unit = found.unit;
    report.span = found.span;
    // The false says that the number is in the unit and not in % of span; LoopReportOfJson passes
    // true for its percentage.
    report.tolerance = {found.tolerance, false};
    report.dwellSeconds = found.dwellSeconds;
    // How the check ended cannot be told from the points, so it is taken from the verdict word;
    // TakeOutcome has made sure that the word has an end.
    report.end = *EndOfVerdict(found.verdict);
    QString notTaken; // the first point's result that a check running its course never gives
    for (const AsFoundChannel &c : found.channels) {
        LoopChannel channel;
        channel.ch = c.ch;
        for (const AsFoundPoint &p : c.points) {
            LoopPoint point;
            point.result = *PointResultNamed(p.result);
            // Only the first such result is kept, as the refusal below quotes one.
            if (notTaken.isEmpty() && (point.result == PointResult::NotDone ||
                                       point.result == PointResult::Differs ||
                                       point.result == PointResult::TooFewReadings))
                notTaken = p.result;
            channel.points.append(point);
        }
        report.channels.append(channel);
    }
    const LoopVerdict due = Verdict(report);
    // The word alone is compared. A summary line that differs is no ground for refusal, since it
    // is replaced below.
    if (due.word != found.verdict)
        return Refuse(refusal, QStringLiteral("verdict"),
                      QStringLiteral("is \"%1\", and its points and tolerance give \"%2\" (%3)")
                          .arg(found.verdict, due.word, due.line));
    // A check that passed, or held every point, took every point.
    if ((found.verdict == QLatin1String("pass") || found.verdict == QLatin1String("held")) &&
        !notTaken.isEmpty())
        return Refuse(refusal, QStringLiteral("verdict"),
                      QStringLiteral("is \"%1\", and a point of it is \"%2\": a check that ran "
                                     "its course took every point")
                          .arg(found.verdict, notTaken));
    // Comes after both refusals, so the new line belongs to a verdict that has held.
    found.summary = due.line;
    return true;
}

} // namespace

// The pointer leads into this object's own list: it holds as long as the AsFoundCheck lives and
// `channels` is not changed. Null means the earlier check did not cover the channel, and
// PairPoints and UnpairedText take that null as it is.
const AsFoundChannel *AsFoundCheck::Channel(int ch) const
{
    for (const AsFoundChannel &c : channels) {
        if (c.ch == ch)
            return &c;
    }
    return nullptr;
}

// `refusal` is meant for use when nothing comes back. The object is checked in AsFoundOfJson, so a
// result kept elsewhere than in a file meets the same tests.
std::optional<AsFoundCheck> ReadAsFound(const QString &path, tq08::Unit unit, QString &refusal)
{
    const auto o = ReadResultObject(path, refusal);
    if (!o)
        return std::nullopt;
    return AsFoundOfJson(*o, path, unit, refusal);
}

std::optional<AsFoundCheck> AsFoundOfJson(const QJsonObject &o, const QString &path,
                                          tq08::Unit unit, QString &refusal)
{
    AsFoundCheck found;
    found.path = path;
    // The || stops at the first step that refuses, which keeps its message from being overwritten
    // and keeps later steps from working with fields not yet filled. A half-filled `found` is
    // dropped.
    if (!TakeModuleAndUnit(o, unit, found, refusal) || !TakeSetUp(o, found, refusal) ||
        !TakeOutcome(o, found, refusal) ||
        !TakeChannels(o.value(QLatin1String("channels")), found, refusal) ||
        !JudgeAgain(found, refusal))
        return std::nullopt;
    return found;
}

// Just words the refusal. AsFoundOfJson does not compare the IDs, as it is not given this
// module's; that is left to the caller. An ID that could not be read shows as "unknown".
QString OtherModuleText(const AsFoundCheck &found, std::optional<int> randomId)
{
    return QStringLiteral("--as-found \"%1\" is the result of the module with random ID %2, and "
                          "this module's is %3: give an earlier result of this module (its "
                          "random ID is drawn anew at each power-up)")
        .arg(found.path)
        .arg(found.randomId)
        .arg(randomId ? QString::number(*randomId) : QStringLiteral("unknown"));
}

// Takes, for each point of this check, the first earlier point with the same raw value that is
// still free. Raw values 0, 8000, 0 against earlier 0, 16000, 0 give the pairs (0,0), (1,-1),
// (2,2) and last (-1,1).
QList<PointPair> PairPoints(const LoopChannel &asLeft, const AsFoundChannel *asFound)
{
    QList<PointPair> pairs;
    // Empty for a null `asFound`, so neither loop over it runs, the pointer is not touched, and
    // all points come out without a partner.
    QList<bool> taken(asFound ? asFound->points.size() : 0, false);
    for (int i = 0; i < asLeft.points.size(); ++i) {
        PointPair pair{i, -1};
        for (int j = 0; j < taken.size(); ++j) {
            if (!taken[j] && asFound->points[j].raw == asLeft.points[i].raw) {
                // Marking the earlier point as used is what makes two points at one value pair in
                // order; without it both would get the first.
                taken[j] = true;
                pair.asFound = j;
                break;
            }
        }
        pairs.append(pair);
    }
    for (int j = 0; j < taken.size(); ++j) {
        if (!taken[j])
            pairs.append({-1, j});
    }
    return pairs;
}

Unpaired CountUnpaired(const QList<PointPair> &pairs)
{
    Unpaired n;
    for (const PointPair &p : pairs) {
        // The indexes cross over: a row without an as-found index is a point of this check
        // standing alone, and the other way round.
        n.asLeft += p.asFound < 0 ? 1 : 0;
        n.asFound += p.asLeft < 0 ? 1 : 0;
    }
    return n;
}

QString UnpairedText(const LoopChannel &asLeft, const AsFoundChannel *asFound)
{
    // Null means the whole channel is missing from the earlier check; one sentence says so, in
    // place of a count that would list all its points.
    if (!asFound)
        return QStringLiteral("The as-found check did not check %1.").arg(ChannelName(asLeft.ch));
    // For the counts 1 and 1 the text reads "The points differ: 1 point of this check had ...; 1
    // as-found point had ...", and a count of 0 leaves its part out.
    const Unpaired n = CountUnpaired(PairPoints(asLeft, asFound));
    QStringList parts;
    if (n.asLeft)
        parts << QStringLiteral("%1 point%2 of this check had no as-found point at the same "
                                "value")
                     .arg(n.asLeft)
                     .arg(n.asLeft == 1 ? "" : "s");
    if (n.asFound)
        parts << QStringLiteral("%1 as-found point%2 had no point of this check at the same "
                                "value (listed last)")
                     .arg(n.asFound)
                     .arg(n.asFound == 1 ? "" : "s");
    return parts.isEmpty()
               ? QString()
               : QStringLiteral("The points differ: %1.").arg(parts.join(QStringLiteral("; ")));
}

// Looks from the earlier check's side. A channel that this check has and the earlier one lacks is
// reported by UnpairedText instead.
QStringList UncheckedChannels(const LoopReport &report, const AsFoundCheck &found)
{
    QStringList names;
    for (const AsFoundChannel &c : found.channels) {
        bool checked = false;
        for (const LoopChannel &l : report.channels)
            checked = checked || l.ch == c.ch;
        if (!checked)
            names << ChannelName(c.ch);
    }
    return names;
}

QString SetUpDifference(const LoopReport &report, const AsFoundCheck &found)
{
    const QString unit = UnitName(report.unit);
    QStringList parts;
    if (Deviation(found.span.low, report.span.low) != 0 ||
        Deviation(found.span.high, report.span.high) != 0)
        parts << QStringLiteral("its span was %1 to %2 %3")
                     .arg(QString::number(found.span.low, 'g', 6),
                          QString::number(found.span.high, 'g', 6), unit);
    // This check's tolerance may have been given in % of span, so it is brought into the unit
    // first: 0.5 % of a span 16 wide is 0.08, which equals an earlier 0.08 and is not reported.
    if (Deviation(found.tolerance, report.tolerance.InUnit(report.span)) != 0)
        parts << QStringLiteral("its tolerance ±%1 %2").arg(UnitText(found.tolerance), unit);
    if (parts.isEmpty())
        return {};
    return QStringLiteral("The as-found check was set up otherwise (%1): its results are as it "
                          "judged them; % of span and the band are this check's.")
        .arg(parts.join(QStringLiteral(", ")));
}

void AddAsFound(QJsonObject &json, const LoopReport &report, const AsFoundCheck &found)
{
    // The width of this check's span, also for the earlier deviations, so that both percentages in
    // a row are on one scale. A deviation of 0.08 on a width of 16 gives 0.5 %.
    const double width = report.span.Width();
    // `withSet` is false for a paired point, which sits inside a point that already has its set
    // and raw values. An earlier point standing alone has to bring its own; its "point" is in % of
    // the earlier span.
    auto pointJson = [&](const AsFoundPoint &p, bool withSet) {
        const double expected = ValueOfRaw(p.raw, report.unit);
        QJsonObject o{{QStringLiteral("result"), p.result}};
        if (withSet) {
            o.insert(QStringLiteral("point"), p.percent);
            o.insert(QStringLiteral("set"), Value(expected));
            o.insert(QStringLiteral("raw"), p.raw);
        }
        // No measured value, no deviation: the keys are left out and not written as 0, which would
        // read as a perfect point.
        if (p.measured) {
            const double dev = Deviation(*p.measured, expected);
            o.insert(QStringLiteral("measured"), *p.measured);
            o.insert(QStringLiteral("deviation"), Value(dev));
            o.insert(QStringLiteral("deviationPercent"),
                     SignedPercentText(dev * 100 / width).toDouble());
        }
        return o;
    };
    QJsonArray channels = json.value(QLatin1String("channels")).toArray();
    // The entry at i in the JSON is taken for report.channels[i], so `json` must come from the
    // same report, in the same order. The double bound stops at the shorter of the two.
    for (qsizetype i = 0; i < channels.size() && i < report.channels.size(); ++i) {
        const LoopChannel &c = report.channels[i];
        const AsFoundChannel *f = found.Channel(c.ch);
        QJsonObject channel = channels[i].toObject();
        QJsonArray points = channel.value(QLatin1String("points")).toArray();
        QJsonArray only;
        for (const PointPair &pair : PairPoints(c, f)) {
            if (pair.asLeft < 0) {
                // `f` cannot be null here or below: PairPoints gives an as-found index only when
                // there was a channel to take it from.
                only.append(pointJson(f->points[pair.asFound], true));
            } else if (pair.asFound >= 0 && pair.asLeft < points.size()) {
                // Qt's JSON values are copies, so a change has to be put back level by level: the
                // point into `points`, that into `channel`, that into `channels`, and at the end
                // into `json`. Leave one out and the additions below it are lost.
                QJsonObject p = points[pair.asLeft].toObject();
                p.insert(QStringLiteral("asFound"), pointJson(f->points[pair.asFound], false));
                points[pair.asLeft] = p;
            }
        }
        channel.insert(QStringLiteral("points"), points);
        if (!only.isEmpty())
            channel.insert(QStringLiteral("asFoundOnly"), only);
        // Asked for with a null `f` too: a channel the earlier check left out gets its note,
        // though none of its points gains an "asFound".
        const QString note = UnpairedText(c, f);
        if (!note.isEmpty())
            channel.insert(QStringLiteral("asFoundNote"), note);
        channels[i] = channel;
    }
    json.insert(QStringLiteral("channels"), channels);
    // The summary is the line JudgeAgain made, not the one in the file.
    QJsonObject top{{QStringLiteral("file"), found.path},
                    {QStringLiteral("date"), found.when.toString(Qt::ISODate)},
                    {QStringLiteral("id"), found.randomId},
                    {QStringLiteral("span"), QJsonArray{found.span.low, found.span.high}},
                    {QStringLiteral("tolerance"), Value(found.tolerance)},
                    {QStringLiteral("verdict"), found.verdict},
                    {QStringLiteral("summary"), found.summary}};
    // The key appears only when there is something to list, so a reader has to take its absence as
    // "none".
    const QStringList unchecked = UncheckedChannels(report, found);
    if (!unchecked.isEmpty())
        top.insert(QStringLiteral("unchecked"), QJsonArray::fromStringList(unchecked));
    json.insert(QStringLiteral("asFound"), top);
}

} // namespace tq08cli
