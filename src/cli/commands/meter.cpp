/*
 * Opens the multimeter named on the command line, checks that it measures the wanted quantity, and
 * reads it until a point is judged or the time is up. OpenMeter comes first and calls SetMeterUnit
 * when it has a unit; MeasurePoint then takes the quantity as set, but still checks it on each
 * reading. OpenMeter and SetMeterUnit report an error through the session and return an exit
 * status, while MeasurePoint and TooFewReadings return a Failure for their caller to report. An
 * empty optional means there is nothing to report. The reads pass a callback that returns true to
 * go on and false to stop.
 */
#include "cli/commands/meter.h"

#include "cli/commands/commands.h"

#include <cmath>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "loopcheck/loopcheck.h"
#include "loopcheck/settling.h"
#include "meter/meter_address.h"
#include "cli/session.h"
#include "module/words_text.h"
#include "ports/ports.h"

// The meter: `tq08r meter` reads it to check the set-up; `loopcheck --meter`
// reads each point through it until the point has settled.
namespace tq08cli
{

namespace
{

// How long a meter may stay silent before it counts as no longer answering.
constexpr int MeterQuietMs = 5000;
// Readings `tq08r meter` shows.
constexpr int MeterShowReadings = 3;

// Each unit but Milliamps gives DC voltage, Raw too, so a caller with no real unit must not ask:
// Meter turns Raw into "no unit" first.
tq08meter::Quantity QuantityFor(tq08::Unit unit)
{
    return unit == tq08::Unit::Milliamps ? tq08meter::Quantity::DcCurrent
                                         : tq08meter::Quantity::DcVoltage;
}

QString QuantityText(tq08meter::Quantity q)
{
    return q == tq08meter::Quantity::DcCurrent ? QStringLiteral("DC current")
                                               : QStringLiteral("DC voltage");
}

// A reading in the check's unit: amps to milliamps, millivolts to volts.
double InUnit(const tq08meter::MeterReading &r, tq08::Unit unit)
{
    const QString u = r.unit;
    double v = r.value;
    // 0.012 A becomes 12 when the check runs in milliamps.
    if (u == QLatin1String("A") && unit == tq08::Unit::Milliamps)
        v *= 1000;
    return v;
}

QString ReadingText(double v)
{
    // Seven significant digits: 0.0123456789 shows as 0.01234568.
    return QString::number(v, 'g', 7);
}

} // namespace

Failure TooFewReadings(LoopPoint &p, const LoopMeter &rule, const QString &where, int count)
{
    // The point is marked here as well as in the returned Failure, so it carries its result even
    // if the caller stops at the failure.
    p.result = PointResult::TooFewReadings;
    const QString got = count == 0 ? QStringLiteral("no reading")
                        : count == 1 ? QStringLiteral("1 reading")
                                     : QStringLiteral("%1 readings").arg(count);
    // The settle time that would hold the readings the rule needs at the
    // pace this meter read, twice over (the first ones rarely agree).
    QString longer;
    // With no reading there is no pace to work from, and the division below would be by zero; the
    // hint then stays empty.
    if (count > 0) {
        const double perReading = rule.settleTimeoutS / count;
        // 2 readings in 10 s make 5 s each; a rule of 3 readings then suggests 2 * 3 * 5 = 30 s.
        // The text caps the suggestion at 3600 s.
        const double enough = std::ceil(2 * rule.settleReadings * perReading);
        longer = QStringLiteral(" (this meter gave one about every %1 s: %2 s or more)")
                     .arg(QString::number(perReading, 'f', 1))
                     .arg(std::min(enough, 3600.0));
    }
    return Failure{ExitNotJudged,
                   QStringLiteral("the meter gave %1 at %2 in the settle time of %3 s, and the "
                                  "settle rule needs %4 in a row: the point cannot be judged; give "
                                  "a longer --settle-timeout%5, fewer --settle-readings, or set "
                                  "the meter to read faster")
                       .arg(got, where)
                       .arg(rule.settleTimeoutS)
                       .arg(rule.settleReadings)
                       .arg(longer)};
}

std::optional<int> OpenMeter(Session &s, std::optional<tq08::Unit> unit, LoopMeter *info,
                             std::unique_ptr<tq08meter::Meter> &meter)
{
    const OwnOptions &own = s.Own();
    QString refusal;
    // The address is parsed before the library is loaded, so a mistyped one is a usage error even
    // where no meter support is installed.
    const auto address = ParseMeterAddress(own.Value(QStringLiteral("meter")), refusal);
    if (!address)
        return s.Usage(QStringLiteral("--meter \"%1\" refused: %2")
                           .arg(own.Value(QStringLiteral("meter")), refusal));
    QString why;
    tq08meter::MeterLibrary *library = LoadMeterModule(why);
    if (!library)
        return s.Fail({ExitPort, QStringLiteral("the meter support is not installed (%1): install "
                                                "the package libsigrok4 and tq08r's meter module")
                                     .arg(why)});
    // Checked before Open, so that an unknown driver is reported as a usage error and not as a
    // meter that failed to open.
    if (!library->Drivers().contains(address->driver))
        return s.Usage(
            QStringLiteral("--meter \"%1\" refused: libsigrok knows no multimeter driver "
                           "\"%2\" (sigrok-cli -L lists them)")
                .arg(address->text, address->driver));
    meter = library->Open(*address, why);
    if (!meter)
        return s.Fail(
            {ExitMeter, QStringLiteral("the meter %1 did not open: %2").arg(address->text, why)});
    const tq08meter::MeterIdentity id = meter->Identity();
    // A caller that needs no identity may pass null. The fields are filled before the quantity is
    // proved, so they are set even if that step fails.
    if (info) {
        info->address = address->text;
        info->vendor = id.vendor;
        info->model = id.model;
        info->version = id.version;
        info->serial = id.serial;
    }
    // Without a unit the meter stays at whatever quantity it is on, neither set nor proved.
    if (!unit)
        return std::nullopt;
    // SetMeterUnit uses only the address, for its messages, so a fresh LoopMeter will do even when
    // `info` is null.
    LoopMeter opened;
    opened.address = address->text;
    // If this fails, `meter` still holds the opened meter and the caller owns it.
    return SetMeterUnit(s, *meter, opened, *unit);
}

std::optional<int> SetMeterUnit(Session &s, tq08meter::Meter &meter, const LoopMeter &info,
                                tq08::Unit unit)
{
    // The quantity: set where the driver can, and in every case proved by a
    // first reading before the check starts.
    QString why;
    const tq08meter::Quantity want = QuantityFor(unit);
    const bool settable = meter.CanSetQuantity();
    // A driver that cannot set the quantity is no error yet: the dial may already be right, which
    // the first reading shows.
    if (settable && !meter.SetQuantity(want, why))
        return s.Fail({ExitMeter, QStringLiteral("the meter %1 was not set to %2: %3")
                                      .arg(info.address, QuantityText(want), why)});
    std::optional<tq08meter::MeterReading> first;
    // Waits at most 5 s of silence and 10 s in all for one reading.
    const tq08meter::ReadEnd end = meter.Read(
        [&first](const tq08meter::MeterReading &r) {
            first = r;
            // One reading is enough as proof, so the read ends here.
            return false;
        },
        MeterQuietMs, 2 * MeterQuietMs, why);
    // Tests the reading and not `end`: whatever ended the read, a reading that came can be judged.
    // `end` only picks the words, as a read that ran out of time is told as "none came" without
    // `why`.
    if (!first)
        return s.Fail({ExitMeter, QStringLiteral("the meter %1 gives no reading: %2")
                                      .arg(info.address, end == tq08meter::ReadEnd::TimeUp
                                                             ? QStringLiteral("none came")
                                                             : why)});
    if (first->quantity != want) {
        const QString unitName = UnitName(unit);
        // The advice differs: a meter the driver cannot set needs its dial turned, while one that
        // was set and still measures something else must be set by hand. Both are usage errors,
        // since the user has to act and start again.
        if (!settable)
            return s.Usage(QStringLiteral("the meter measures %1: turn its dial to %2 (%3) and "
                                          "start again")
                               .arg(first->quantityName, QuantityText(want), unitName));
        return s.Usage(QStringLiteral("the meter measures %1 though it was set to %2: set it to "
                                      "%2 (%3) at the meter and start again")
                           .arg(first->quantityName, QuantityText(want), unitName));
    }
    return std::nullopt;
}

// A Failure means that the meter could not give a verdict here. An empty result covers Pass, Fail
// and Unsettled, all written to `p`, but also an interruption, which leaves p.result untouched;
// the caller has to tell that case apart itself.
std::optional<Failure> MeasurePoint(Session &s, tq08meter::Meter &meter, LoopPoint &p,
                                    const LoopMeter &rule, const QString &where, tq08::Unit unit,
                                    double expected, double tolerance,
                                    const std::function<bool()> &interrupted)
{
    const tq08meter::Quantity want = QuantityFor(unit);
    Settling settling({rule.settleReadings, rule.settleBand, rule.settleTimeoutS});
    // The times stored with the readings count from this call.
    QElapsedTimer sinceSet;
    sinceSet.start();
    // These three record why the callback stopped the read. Each such stop ends the read just as a
    // settled point does, so without them a wrong quantity or an overload would be judged as a
    // measurement.
    QString wrong;
    bool overload = false;
    bool stopped = false;
    const auto each = [&](const tq08meter::MeterReading &r) {
        // Asked before the reading is looked at, so one that arrives after the interruption is not
        // stored.
        if (interrupted()) {
            stopped = true;
            return false;
        }
        // Checked on each reading, because the dial can be turned in the middle of a check; a
        // voltage must not enter a series of currents.
        if (r.quantity != want) {
            wrong = r.quantityName;
            return false;
        }
        const double v = InUnit(r, unit);
        // Beyond any reading: no number, or an overload the driver did not
        // name (SCPI's 9.9E+37).
        if (!PlausibleReading(v)) {
            // The overload is neither stored in p.readings nor given to the settle rule.
            overload = true;
            return false;
        }
        // Stored before the settle test, so the reading that settles the point is in the list too.
        // 2500 ms is stored as 2.5 s.
        p.readings.append({sinceSet.elapsed() / 1000.0, v});
        // Take says true once the point has settled, and the callback must then return false to
        // end the read.
        return !settling.Take(v);
    };
    QString why;
    // The settle time becomes the limit of the whole read, rounded to whole milliseconds: 2.5 s
    // gives 2500. Silence has its own limit of 5 s.
    const tq08meter::ReadEnd end = meter.Read(
        each, MeterQuietMs, static_cast<int>(std::lround(rule.settleTimeoutS * 1000)), why);
    // Asked once more because the callback runs only when a reading comes: with a silent meter an
    // interruption would otherwise be reported as a meter fault. This and the next two tests must
    // stay ahead of the switch.
    if (stopped || interrupted())
        return std::nullopt; // the caller ends the check
    if (!wrong.isEmpty())
        return Failure{ExitMeter, QStringLiteral("the meter measures %1 at %2, not %3: was its "
                                                 "dial turned?")
                                      .arg(wrong, where, QuantityText(want))};
    if (overload)
        return Failure{ExitMeter, QStringLiteral("the meter reads overload at %1 (OL, or no "
                                                 "reading): check its range and the wiring")
                                      .arg(where)};
    const QString unitName = UnitName(unit);
    switch (end) {
    // The callback's other stops have returned above, so here the point has settled.
    case tq08meter::ReadEnd::Stopped: {
        p.measured = settling.Last();
        const double dev = Deviation(*p.measured, expected);
        p.result = WithinTolerance(dev, tolerance) ? PointResult::Pass : PointResult::Fail;
        s.Err() << QStringLiteral("  measured %1 %2 after %3 readings (%4 s): deviation %5 %2: %6")
                       .arg(UnitText(*p.measured), unitName)
                       .arg(settling.Count())
                       .arg(QString::number(sinceSet.elapsed() / 1000.0, 'f', 1),
                            SignedUnitText(dev), PointResultName(p.result))
                << Qt::endl;
        return std::nullopt;
    }
    case tq08meter::ReadEnd::TimeUp:
        // With a rule of 3, 2 readings end in a Failure, as their spread proves nothing; 3 or more
        // that never agreed make the point Unsettled, which is a result and no Failure.
        if (settling.Count() < rule.settleReadings)
            return TooFewReadings(p, rule, where, settling.Count());
        p.result = PointResult::Unsettled;
        p.spread = settling.Spread();
        s.Err() << QStringLiteral("  unsettled after %1 s: the last %2 readings spread %3 %4, more "
                                  "than %5 %4")
                       .arg(rule.settleTimeoutS)
                       .arg(std::min(settling.Count(), rule.settleReadings))
                       .arg(UnitText(settling.Spread()), unitName, UnitText(rule.settleBand))
                << Qt::endl;
        return std::nullopt;
    case tq08meter::ReadEnd::Quiet:
        return Failure{ExitMeter,
                       QStringLiteral("the meter stopped answering at %1: %2").arg(where, why)};
    case tq08meter::ReadEnd::Dropped:
        return Failure{ExitMeter,
                       QStringLiteral("the meter's connection dropped at %1: %2").arg(where, why)};
    // Leaves the switch for the general failure below. There is no default case, so a compiler can
    // warn when ReadEnd gains a value that is not handled here.
    case tq08meter::ReadEnd::Failed: break;
    }
    return Failure{ExitMeter, QStringLiteral("the meter failed at %1: %2").arg(where, why)};
}

int Meter(Session &s, const QStringList &pos)
{
    const CommonOptions &opt = s.Options();
    const OwnOptions &own = s.Own();
    if (!pos.isEmpty())
        return s.Usage(QStringLiteral("meter takes no argument \"%1\": see tq08r help meter")
                           .arg(pos.join(QLatin1Char(' '))));
    if (opt.port)
        return s.Usage(QStringLiteral("meter talks to the meter only: leave out --port"));
    const bool scan = own.IsSet(QStringLiteral("scan"));
    const bool given = own.IsSet(QStringLiteral("meter"));
    // Equal means both or neither was given; exactly one is needed.
    if (scan == given)
        return s.Usage(
            QStringLiteral("meter needs --meter DRIVER:conn=... or --scan (one of them)"));
    if (scan) {
        QString why;
        tq08meter::MeterLibrary *library = LoadMeterModule(why);
        if (!library)
            return s.Fail({ExitPort, QStringLiteral("the meter support is not installed (%1): "
                                                    "install the package libsigrok4 and tq08r's "
                                                    "meter module")
                                         .arg(why)});
        const QList<tq08meter::FoundMeter> found = library->Scan(why);
        QJsonArray meters;
        QList<QStringList> rows;
        for (const tq08meter::FoundMeter &m : found) {
            meters.append(QJsonObject{{QStringLiteral("meter"), m.address},
                                      {QStringLiteral("vendor"), m.identity.vendor},
                                      {QStringLiteral("model"), m.identity.model},
                                      {QStringLiteral("serial"), m.identity.serial}});
            rows.append({m.address, m.identity.vendor + QLatin1Char(' ') + m.identity.model,
                         m.identity.serial});
        }
        s.PrintTable(
            QJsonObject{{QStringLiteral("meters"), meters}},
            {QStringLiteral("meter"), QStringLiteral("make and model"), QStringLiteral("serial")},
            rows);
        // With --json the empty "meters" list already says it. Finding no meter is still a
        // success.
        if (found.isEmpty() && !opt.json)
            s.Err() << "no meter found on USB or a serial cable (a meter on the network is never "
                       "scanned for: give it with --meter)"
                    << Qt::endl;
        return ExitOk;
    }
    // Raw names no quantity to prove, so OpenMeter then only opens the meter and the readings show
    // what it measures.
    std::optional<tq08::Unit> unit;
    if (opt.unit != tq08::Unit::Raw)
        unit = opt.unit;
    LoopMeter info;
    std::unique_ptr<tq08meter::Meter> opened;
    if (const auto status = OpenMeter(s, unit, &info, opened))
        return *status;
    QList<tq08meter::MeterReading> readings;
    QString why;
    // Allows 5 s of silence and 20 s for all three readings.
    const tq08meter::ReadEnd end = opened->Read(
        [&readings](const tq08meter::MeterReading &r) {
            readings.append(r);
            // The size is tested after the append: the third reading makes 3 < 3 false and ends
            // the read.
            return readings.size() < MeterShowReadings;
        },
        MeterQuietMs, 4 * MeterQuietMs, why);
    // The callback stops only at the full number, so a shorter list means that the read ended by
    // itself. The few readings that came are then not shown, only counted in the message.
    if (readings.size() < MeterShowReadings && end != tq08meter::ReadEnd::Stopped)
        return s.Fail(
            {ExitMeter, QStringLiteral("the meter %1 stopped giving readings after %2: %3")
                            .arg(info.address)
                            .arg(readings.size())
                            .arg(why.isEmpty() ? QStringLiteral("none came") : why)});
    QJsonArray list;
    QList<QStringList> rows;
    for (const tq08meter::MeterReading &r : readings) {
        // JSON has no number for infinity or NaN, so the value becomes null beside "overload":
        // true, and the table shows OL.
        const bool over = !std::isfinite(r.value);
        list.append(
            QJsonObject{{QStringLiteral("quantity"), r.quantityName},
                        {QStringLiteral("value"), over ? QJsonValue() : QJsonValue(r.value)},
                        {QStringLiteral("overload"), over},
                        {QStringLiteral("unit"), r.unit}});
        rows.append({r.quantityName, over ? QStringLiteral("OL") : ReadingText(r.value), r.unit});
    }
    // With --json the identity is in the document's "meter" object, and this line would break the
    // JSON.
    if (!opt.json) {
        s.Out() << QStringLiteral("meter  %1 %2, serial %3, version %4\n")
                       .arg(info.vendor, info.model,
                            info.serial.isEmpty() ? QStringLiteral("-") : info.serial,
                            info.version.isEmpty() ? QStringLiteral("-") : info.version);
    }
    QJsonObject meter = LoopMeterJson(info);
    // No settle rule is applied here, so its fields would only show values that played no part.
    meter.remove(QStringLiteral("settleReadings"));
    meter.remove(QStringLiteral("settleBand"));
    meter.remove(QStringLiteral("settleTimeout"));
    s.PrintTable(QJsonObject{{QStringLiteral("meter"), meter}, {QStringLiteral("readings"), list}},
                 {QStringLiteral("quantity"), QStringLiteral("value"), QStringLiteral("unit")},
                 rows);
    return ExitOk;
}

} // namespace tq08cli
