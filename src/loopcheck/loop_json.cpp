/*
 * Writes a loop check's report and verdict as JSON and builds a report from such JSON again.
 * LoopReportJson stores the raw values together with figures worked out from them, such as set
 * values and deviations; LoopReportOfJson takes back the raw values and lets the derived ones be,
 * as they can be worked out anew. The two share their key names as plain strings, so a key changed
 * in one must be changed in the other. Reading stops at the first field that is refused, with the
 * reason in `refusal`.
 */
#include "loopcheck/loop_json.h"

#include <cmath>

#include <QJsonArray>

#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// Rounds by way of the displayed text, so that the JSON and the printed figures agree to the last
// digit.
QJsonValue Value(double v)
{
    return UnitText(v).toDouble();
}

// Returns false for the bool readers above LoopReportOfJson to pass on; LoopReportOfJson itself
// drops that value.
bool Refuse(QString &refusal, const QString &what)
{
    refusal = what;
    return false;
}

std::optional<int32_t> Whole(const QJsonValue &v)
{
    // The bound is tested before the cast, which is undefined for a double outside the range of
    // int32_t. It is the same both ways, so -2147483648 is refused too. 7.0 passes, 7.5 does not.
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) ||
        std::abs(v.toDouble()) > 2147483647.0)
        return std::nullopt;
    return static_cast<int32_t>(v.toDouble());
}

// Demands "point", "raw" and "result". The rest is optional: absent fields leave the members of
// `p` as they were, but a readBackRaw or measured value that is there and has the wrong type is
// refused.
bool TakePoint(const QJsonObject &o, const QString &at, LoopPoint &p, QString &refusal)
{
    if (!o.value(QLatin1String("point")).isDouble())
        return Refuse(refusal, at + QStringLiteral("point is no number"));
    p.percent = o.value(QLatin1String("point")).toDouble();
    const auto raw = Whole(o.value(QLatin1String("raw")));
    if (!raw)
        return Refuse(refusal, at + QStringLiteral("raw is no whole number"));
    p.raw = *raw;
    const auto result = ParsePointResult(o.value(QLatin1String("result")).toString());
    if (!result)
        return Refuse(refusal, at + QStringLiteral("result is no point result"));
    p.result = *result;
    // The raw number is read and not the "readBack" beside it, which is rounded for display and
    // can be worked out from the raw one.
    if (o.contains(QLatin1String("readBackRaw"))) {
        const auto back = Whole(o.value(QLatin1String("readBackRaw")));
        if (!back)
            return Refuse(refusal, at + QStringLiteral("readBackRaw is no whole number"));
        p.readBack = *back;
    }
    if (o.contains(QLatin1String("measured"))) {
        if (!o.value(QLatin1String("measured")).isDouble())
            return Refuse(refusal, at + QStringLiteral("measured is no number"));
        p.measured = o.value(QLatin1String("measured")).toDouble();
    }
    // A missing list reads as empty, which is how a check without a meter is written. Within a
    // reading, a missing time or value becomes 0 and is not refused.
    for (const QJsonValue &r : o.value(QLatin1String("readings")).toArray()) {
        const QJsonObject reading = r.toObject();
        p.readings.append({reading.value(QLatin1String("t")).toDouble(),
                           reading.value(QLatin1String("value")).toDouble()});
    }
    if (o.value(QLatin1String("spread")).isDouble())
        p.spread = o.value(QLatin1String("spread")).toDouble();
    return true;
}

// `at` is the place in the file, such as "channels[1].", and goes in front of the messages, those
// from the points included.
bool TakeChannel(const QJsonObject &o, const QString &at, LoopChannel &c, QString &refusal)
{
    const auto ch = ParseChannel(o.value(QLatin1String("channel")).toString());
    if (!ch)
        return Refuse(refusal, at + QStringLiteral("channel is none of CH1 to CH4"));
    c.ch = *ch;
    // An absent beforeRaw leaves `before` unset, which LoopReportJson shows by leaving out the
    // key, so the state survives being written and read.
    if (o.contains(QLatin1String("beforeRaw"))) {
        const auto before = Whole(o.value(QLatin1String("beforeRaw")));
        if (!before)
            return Refuse(refusal, at + QStringLiteral("beforeRaw is no whole number"));
        c.before = *before;
    }
    // A flag that is missing or no boolean reads as false, and a missing note as empty text.
    c.restored = o.value(QLatin1String("restored")).toBool();
    c.left = o.value(QLatin1String("left")).toBool();
    c.restoreNote = o.value(QLatin1String("restoreNote")).toString();
    const QJsonArray points = o.value(QLatin1String("points")).toArray();
    for (qsizetype j = 0; j < points.size(); ++j) {
        LoopPoint p;
        if (!TakePoint(points[j].toObject(), at + QStringLiteral("points[%1].").arg(j), p, refusal))
            return false;
        c.points.append(p);
    }
    return true;
}

} // namespace

// The keys here are those LoopReportOfJson reads back under "meter". The settle band is rounded
// through UnitText, so it comes back with the digits shown.
QJsonObject LoopMeterJson(const LoopMeter &m)
{
    return {{QStringLiteral("address"), m.address},
            {QStringLiteral("vendor"), m.vendor},
            {QStringLiteral("model"), m.model},
            {QStringLiteral("version"), m.version},
            {QStringLiteral("serial"), m.serial},
            {QStringLiteral("settleReadings"), m.settleReadings},
            {QStringLiteral("settleBand"), UnitText(m.settleBand).toDouble()},
            {QStringLiteral("settleTimeout"), m.settleTimeoutS}};
}

// Compares with the names PointResultName gives, the ones LoopReportJson writes, so the spelling
// lives in one place. The match is exact, case included; an unknown name gives std::nullopt.
std::optional<PointResult> ParsePointResult(const QString &name)
{
    for (const PointResult r :
         {PointResult::NotDone, PointResult::Pass, PointResult::Fail, PointResult::Seen,
          PointResult::Skipped, PointResult::Held, PointResult::Differs, PointResult::Unsettled}) {
        if (PointResultName(r) == name)
            return r;
    }
    return std::nullopt;
}

QJsonObject LoopReportJson(const LoopReport &report, const LoopVerdict &verdict)
{
    const double width = report.span.Width();
    QJsonArray chans;
    for (const LoopChannel &c : report.channels) {
        QJsonArray points;
        for (const LoopPoint &p : c.points) {
            // Worked out from the value that was set, not from the one read back, so "deviation"
            // measures the output against what was asked for.
            const double expected = ValueOfRaw(p.raw, report.unit);
            QJsonObject o{{QStringLiteral("point"), p.percent},
                          {QStringLiteral("set"), Value(expected)},
                          {QStringLiteral("raw"), p.raw},
                          {QStringLiteral("result"), PointResultName(p.result)}};
            if (p.readBack) {
                o.insert(QStringLiteral("readBack"), Value(ValueOfRaw(*p.readBack, report.unit)));
                o.insert(QStringLiteral("readBackRaw"), *p.readBack);
            }
            // With a meter the list is written even when it is empty; without one the key is
            // missing. Times are rounded to the millisecond, 1.23456 s to 1.235, while the values
            // stay as read.
            if (report.meter) {
                QJsonArray readings;
                for (const auto &[seconds, v] : p.readings)
                    readings.append(
                        QJsonObject{{QStringLiteral("t"), std::round(seconds * 1000) / 1000},
                                    {QStringLiteral("value"), v}});
                o.insert(QStringLiteral("readings"), readings);
                if (p.spread)
                    o.insert(QStringLiteral("spread"), Value(*p.spread));
            }
            if (p.measured) {
                // The deviation is taken from the unrounded measured value and rounded once, on
                // output. On a span 16 wide, a deviation of 0.08 is written as 0.5 %.
                const double dev = Deviation(*p.measured, expected);
                o.insert(QStringLiteral("measured"), *p.measured);
                o.insert(QStringLiteral("deviation"), Value(dev));
                o.insert(QStringLiteral("deviationPercent"),
                         SignedPercentText(dev * 100 / width).toDouble());
            }
            points.append(o);
        }
        QJsonObject o{{QStringLiteral("channel"), ChannelName(c.ch)},
                      {QStringLiteral("points"), points},
                      {QStringLiteral("restored"), c.restored},
                      {QStringLiteral("left"), c.left}};
        if (c.before) {
            o.insert(QStringLiteral("before"), Value(ValueOfRaw(*c.before, report.unit)));
            o.insert(QStringLiteral("beforeRaw"), *c.before);
        }
        if (!c.restoreNote.isEmpty())
            o.insert(QStringLiteral("restoreNote"), c.restoreNote);
        chans.append(o);
    }
    // An ID that was not read is written as null, so the key is there either way;
    // TakeModuleAndUnit counts on that to tell "not read" from "missing". The tolerance stands in
    // the unit, rounded, and in percent, unrounded.
    QJsonObject json{
        {QStringLiteral("port"), report.port},
        {QStringLiteral("device"), report.device},
        {QStringLiteral("station"), report.station},
        {QStringLiteral("id"), report.randomId ? QJsonValue(*report.randomId) : QJsonValue()},
        {QStringLiteral("unit"), UnitName(report.unit)},
        {QStringLiteral("span"), QJsonArray{report.span.low, report.span.high}},
        {QStringLiteral("tolerance"), Value(report.tolerance.InUnit(report.span))},
        {QStringLiteral("tolerancePercent"), report.tolerance.InPercent(report.span)},
        {QStringLiteral("date"), report.when.toString(Qt::ISODate)},
        {QStringLiteral("channels"), chans},
        {QStringLiteral("verdict"), verdict.word},
        {QStringLiteral("summary"), verdict.line},
        {QStringLiteral("interrupted"), report.end == LoopEnd::Interrupted}};
    // Left out for a check without a hold time: TakeSetUp would refuse a "dwell" of 0.
    if (report.dwellSeconds > 0)
        json.insert(QStringLiteral("dwell"), report.dwellSeconds);
    if (report.meter)
        json.insert(QStringLiteral("meter"), LoopMeterJson(*report.meter));
    return json;
}

// Gives back the report without its verdict line, point deviations or "interrupted" flag, which
// are not read; a caller that needs the verdict has to judge the report again.
std::optional<LoopReport> LoopReportOfJson(const QJsonObject &json, QString &refusal)
{
    LoopReport r;
    r.port = json.value(QLatin1String("port")).toString();
    r.device = json.value(QLatin1String("device")).toString();
    const auto station = Whole(json.value(QLatin1String("station")));
    // The comma runs Refuse for its message, drops its false and returns std::nullopt.
    if (!station)
        return Refuse(refusal, QStringLiteral("station is no whole number")), std::nullopt;
    r.station = *station;
    // Null, as written for an ID that was not read, leaves randomId unset and is no reason to
    // refuse the report.
    if (const auto id = Whole(json.value(QLatin1String("id"))))
        r.randomId = *id;
    const auto unit = ParseUnit(json.value(QLatin1String("unit")).toString());
    if (!unit || *unit == tq08::Unit::Raw)
        return Refuse(refusal, QStringLiteral("unit is neither V nor mA")), std::nullopt;
    r.unit = *unit;
    const QJsonArray span = json.value(QLatin1String("span")).toArray();
    // The ends must differ and be in order, since the width between them is a divisor in
    // LoopReportJson.
    if (span.size() != 2 || !span[0].isDouble() || !span[1].isDouble() ||
        span[0].toDouble() >= span[1].toDouble())
        return Refuse(refusal, QStringLiteral("span is no [low, high]")), std::nullopt;
    r.span = {span[0].toDouble(), span[1].toDouble()};
    if (!json.value(QLatin1String("tolerancePercent")).isDouble())
        return Refuse(refusal, QStringLiteral("tolerancePercent is no number")), std::nullopt;
    // Taken from the percentage because that one is written in full, while "tolerance" was rounded
    // to the digits shown. The true marks it as % of span.
    r.tolerance = {json.value(QLatin1String("tolerancePercent")).toDouble(), true};
    // Gives 0 when the key is missing, which is the value for no hold time.
    r.dwellSeconds = json.value(QLatin1String("dwell")).toDouble();
    r.when = QDateTime::fromString(json.value(QLatin1String("date")).toString(), Qt::ISODate);
    if (!r.when.isValid())
        return Refuse(refusal, QStringLiteral("date is no date and time")), std::nullopt;
    // The end of the check is regained from its verdict word; a word that EndOfVerdict does not
    // know counts as a check that was done.
    r.end = EndOfVerdict(json.value(QLatin1String("verdict")).toString()).value_or(LoopEnd::Done);
    const QJsonArray channels = json.value(QLatin1String("channels")).toArray();
    for (qsizetype i = 0; i < channels.size(); ++i) {
        LoopChannel c;
        if (!TakeChannel(channels[i].toObject(), QStringLiteral("channels[%1].").arg(i), c,
                         refusal))
            return std::nullopt;
        r.channels.append(c);
    }
    // Without this object r.meter stays empty, and LoopReportJson would then write no readings for
    // the points.
    if (json.value(QLatin1String("meter")).isObject()) {
        const QJsonObject m = json.value(QLatin1String("meter")).toObject();
        LoopMeter meter;
        meter.address = m.value(QLatin1String("address")).toString();
        meter.vendor = m.value(QLatin1String("vendor")).toString();
        meter.model = m.value(QLatin1String("model")).toString();
        meter.version = m.value(QLatin1String("version")).toString();
        meter.serial = m.value(QLatin1String("serial")).toString();
        // The 3 here and the 10 for the timeout below step in when the key is missing or is no
        // fitting number; the settle band falls back to 0.
        meter.settleReadings = m.value(QLatin1String("settleReadings")).toInt(3);
        meter.settleBand = m.value(QLatin1String("settleBand")).toDouble();
        meter.settleTimeoutS = m.value(QLatin1String("settleTimeout")).toDouble(10);
        r.meter = meter;
    }
    return r;
}

} // namespace tq08cli
