// tq08r loopcheck: an output driven through its test points, the readings at
// the far end of the loop judged, and the output put back.
#include "cli/commands/commands.h"
#include "cli/commands/loop_check_run.h"

#include <cmath>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "book/book.h"
#include "loopcheck/as_found.h"
#include "files/files.h"
#include "loopcheck/loop_json.h"
#include "loopcheck/loop_sheet.h"
#include "cli/commands/meter.h"
#include "loopcheck/loopcheck.h"
#include "loopcheck/settling.h"
#include "meter/meter_address.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

namespace tq08cli
{

namespace
{

// Outputs sit in consecutive registers from OutPresent on, so the channel number is simply added
// to that base. The DA value is first split into a high and a low field in the way the unit asks
// for, and both go out in one request, so the output never holds half of a new value between two
// writes.
ByteArray OutputRequest(int station, int ch, int32_t raw, tq08::Unit unit)
{
    const tq08::OutputFields fields = tq08::OutputWriteFields(raw, unit);
    return tq08::WriteFieldRequest(station, static_cast<uint16_t>(tq08::Reg::OutPresent + ch),
                                   fields.high, fields.low);
}

} // namespace

// The options are held as references into the session, so the session has to outlive this object.
// The station and unit members keep their defaults here; Begin copies the plan's into them, and
// the methods that talk to the module or print values depend on that.
LoopCheckRun::LoopCheckRun(Session &session)
    : s(session), opt(session.Options()), own(session.Own())
{
}

LoopCheckRun::~LoopCheckRun() = default;

QList<QPair<double, int32_t>> LoopPoints(const QList<double> &percents, const LoopSpan &span,
                                         tq08::Unit unit)
{
    // The points keep the order of the percents given, and a percent given twice gives two points.
    // On a span of 4 to 20 mA, 50 % stands for 12 mA, and the pair holds 50 and the DA value for
    // 12 mA.
    QList<QPair<double, int32_t>> points;
    for (const double p : percents)
        points.append({p, RawOfPercent(p, span, unit)});
    return points;
}

// The order is a ranking: a lost module hides a meter failure, which hides a read-back that
// differs. A check that was interrupted, that the user quit, or whose points merely failed gives
// nullopt, and Run settles the exit code for those itself.
std::optional<Failure> LoopFailure(const LoopReport &report, const LoopOutcome &o)
{
    if (o.lost)
        return o.lost;
    if (o.meterFailure)
        return o.meterFailure;
    if (report.end == LoopEnd::Differs)
        return Failure{ExitDiffers, o.differs};
    return std::nullopt;
}

// No failure here means only that both exchanges went through, not that the output took the value:
// the comparison of readBack with raw is left to the caller. CheckChannel treats a difference as
// the end of the check, PutBack as a failed restore. On a failure readBack is left as the caller
// set it.
std::optional<Failure> LoopCheckRun::SetOutputChecked(int ch, int32_t raw, int32_t &readBack)
{
    ByteArray reply;
    if (auto f = s.Ask(station_, OutputRequest(station_, ch, raw, unit_), reply))
        return f;
    if (auto f = s.Read(station_, static_cast<uint16_t>(tq08::Reg::OutPresent + ch), 1, reply))
        return f;
    readBack = tq08::ReplyWord(reply).value_or(0);
    return std::nullopt;
}

bool LoopCheckRun::PutBack(int ch, int32_t raw, QString &note)
{
    // Two tries, the port opened afresh before the second when it went away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A port that will not open uses up one of the two tries, so an adapter that stays away
        // ends the loop with the last reason in the note.
        if (!s.LinkOpen()) {
            if (auto f = s.OpenPort()) {
                note = f->line;
                continue;
            }
        }
        int32_t readBack = 0;
        if (auto f = SetOutputChecked(ch, raw, readBack)) {
            note = f->line;
            // Only a failure of the port itself closes the link, which makes the next pass open it
            // again. After any other failure, such as a missing reply, the link stays open and the
            // second try goes out over it at once.
            if (f->code == ExitPort)
                s.CloseLink();
            continue;
        }
        // A module that answers but holds another value is not tried again: the exchange worked,
        // so the note says what was read and the restore counts as failed.
        if (readBack == raw)
            return true;
        note = QStringLiteral("it read back %1 after %2 was written")
                   .arg(OutputText(readBack, unit_), OutputText(raw, unit_));
        return false;
    }
    return false;
}

// What the options and the argument ask for, checked before anything is
// sent (the meter, when one is given, is opened and proved here too).
std::optional<int> LoopCheckRun::PlanLoopCheck(const QStringList &pos, LoopPlan &plan)
{
    // The value returned is an exit code when the command must stop, and nullopt when the plan is
    // complete. The order of the blocks matters: the unit comes first, then the span, then the
    // points and the tolerance that are worked out from it, and last the meter, whose settle band
    // is derived from the tolerance.
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("loopcheck takes one channel argument: CH2, CH1-4 or all"));
    const auto channels = ParseChannels(pos[0]);
    if (!channels)
        return s.Usage(QStringLiteral("unknown channel \"%1\": give CH1 to CH4, a range such as "
                                      "CH1-4, or all")
                           .arg(pos[0]));
    plan.channels = *channels;
    // Span, tolerance and readings are all compared as volts or milliamps, so raw DA values are
    // turned down before anything is worked out in the unit.
    if (opt.unit == tq08::Unit::Raw)
        return s.Usage(QStringLiteral("loopcheck measures in volts or milliamps: give --unit V or "
                                      "--unit mA"));
    LoopReport &report = plan.report;
    report.unit = opt.unit;
    report.span = FullSpan(opt.unit);
    const QString unitName = UnitName(opt.unit);
    auto value = [this](const char *name) { return own.Value(QString::fromLatin1(name)); };
    auto given = [this](const char *name) { return own.IsSet(QString::fromLatin1(name)); };
    QString refusal;
    if (given("span")) {
        const auto span = ParseSpan(value("span"), opt.unit, refusal);
        if (!span)
            return s.Usage(QStringLiteral("--span \"%1\" refused: %2").arg(value("span"), refusal));
        report.span = *span;
    }
    if (given("points") && given("values"))
        return s.Usage(QStringLiteral("give the test points either in % (--points) or in %1 "
                                      "(--values), not both")
                           .arg(unitName));
    // Each point's share of the span and the DA value it sets: from the
    // percent, or straight from a value in the unit.
    QList<QPair<double, int32_t>> &points = plan.points;
    // The default points stand unless --points replaces them. They are turned into DA values only
    // after the span is settled, since the same percent means another value on another span.
    QList<double> percents = DefaultLoopPoints();
    if (given("points")) {
        const auto list = ParsePercentPoints(value("points"), refusal);
        if (!list)
            return s.Usage(QStringLiteral("--points refused: %1").arg(refusal));
        percents = *list;
    }
    points = LoopPoints(percents, report.span, opt.unit);
    if (given("values")) {
        const auto list = ParseValuePoints(value("values"), opt.unit, refusal);
        if (!list)
            return s.Usage(QStringLiteral("--values refused: %1").arg(refusal));
        // The points built from percents are dropped and built again from the values. The DA value
        // comes straight from the value typed, so no rounding through a percent creeps in; the
        // percent is worked out only to label the point. On a 4 to 20 mA span, 12 mA is labelled
        // 50 %.
        points.clear();
        for (const double v : *list)
            points.append(
                {PercentOfValue(v, report.span), tq08::RawOfValue(v, opt.unit).value_or(0)});
    }
    if (given("tolerance")) {
        const auto tol = ParseTolerance(value("tolerance"), opt.unit);
        if (!tol)
            return s.Usage(QStringLiteral("--tolerance \"%1\" refused: give a number, in % of the "
                                          "span (0.5%) or in %2 (0.05)")
                               .arg(value("tolerance"), unitName));
        // The limit is checked in the unit, so a percentage and an absolute figure meet the same
        // bound. With a 16 mA wide span, 0.5 % becomes 0.08 mA before the comparison.
        if (tol->InUnit(report.span) > WidestTolerance(opt.unit))
            return s.Usage(QStringLiteral("--tolerance \"%1\" refused: give at most the "
                                          "module's whole range (%2 %3)")
                               .arg(value("tolerance"))
                               .arg(WidestTolerance(opt.unit))
                               .arg(unitName));
        report.tolerance = *tol;
    }
    if (given("dwell")) {
        const auto n = ParseNumber(value("dwell"));
        // Zero has to be refused, not just negative numbers: further down, a dwell of 0 is what
        // tells that no dwell was asked for and that readings are to be typed.
        if (!n || *n <= 0 || *n > 3600)
            return s.Usage(QStringLiteral("--dwell \"%1\" refused: give the seconds to hold each "
                                          "point, more than 0 and at most 3600")
                               .arg(value("dwell")));
        report.dwellSeconds = *n;
    }
    plan.leave = given("leave");
    plan.sheetPath = value("sheet");
    const QString &sheetPath = plan.sheetPath;
    if (given("sheet")) {
        // The sheet takes the place of the file: never of one that is read.
        QList<ReadPath> read{s.SettingsFileRead()};
        if (given("as-found"))
            read.append({QStringLiteral("--as-found \"%1\"").arg(value("as-found")),
                         value("as-found")});
        // Both helpers answer with the text of a refusal, and an empty text means the path may be
        // used. Checking the sheet's path now spares the user a whole sweep that ends with nowhere
        // to put the result.
        if (const QString clash = WritesOverReadRefusal(QStringLiteral("--sheet"), sheetPath, read);
            !clash.isEmpty())
            return s.Usage(clash);
        if (const QString refusal = OutputPathRefusal(sheetPath); !refusal.isEmpty())
            return s.Usage(QStringLiteral("--sheet \"%1\" cannot be written (%2): name a file in a "
                                          "folder that can be written")
                               .arg(sheetPath, refusal));
    }
    // An earlier result to set beside this one: read whole before anything
    // is sent.
    if (given("as-found")) {
        // Only the file and its unit can be judged at this stage. Whether it belongs to the same
        // module has to wait until Begin has read the random ID, and Run compares the two before
        // any output is written.
        plan.asFound = ReadAsFound(value("as-found"), opt.unit, refusal);
        if (!plan.asFound)
            return s.Usage(
                QStringLiteral("--as-found \"%1\" refused: %2").arg(value("as-found"), refusal));
    }
    // A check recorded in the book: one channel is one tag's output; the
    // book opens (or is made) before anything is sent.
    if (given("tag") || given("book") || given("by")) {
        plan.tag = value("tag").trimmed();
        if (plan.tag.isEmpty())
            return s.Usage(QStringLiteral("give --tag TAG: the book records a check as a tag's "
                                          "(--book and --by go with it)"));
        if (plan.channels.size() != 1)
            return s.Usage(QStringLiteral("--tag %1 is one output: give one channel, not %2")
                               .arg(plan.tag, pos[0]));
        // An empty name given on purpose is an error, while a missing --book is fine: BookLocation
        // is then left to settle where the book is.
        if (given("book") && value("book").isEmpty())
            return s.Usage(QStringLiteral("--book names no file"));
        plan.book = std::make_unique<Book>();
        const QString location = BookLocation(value("book"));
        if (!plan.book->Open(location, refusal))
            return s.Usage(
                QStringLiteral("the book %1 cannot be opened: %2").arg(plan.book->Location(), refusal));
    }
    // With a meter nothing is typed: each point is read until it settles.
    if (given("meter")) {
        if (given("dwell"))
            return s.Usage(
                QStringLiteral("give --meter (a meter reads each point) or --dwell (each "
                               "point held), not both"));
        LoopMeter m;
        // Without --settle-band the readings must agree within a tenth of the tolerance, so that
        // the scatter left in a settled reading is small beside the limit it is judged by. A
        // tolerance of 0.08 mA gives a band of 0.008 mA.
        m.settleBand = report.tolerance.InUnit(report.span) / 10;
        if (given("settle-readings")) {
            const auto n = ParseSettleReadings(value("settle-readings"), refusal);
            if (!n)
                return s.Usage(refusal);
            m.settleReadings = *n;
        }
        if (given("settle-band")) {
            const auto band = ParseTolerance(value("settle-band"), opt.unit);
            // A band of zero would ask for readings that agree exactly, so it is refused along
            // with text that is no number.
            if (!band || band->number <= 0)
                return s.Usage(QStringLiteral("--settle-band \"%1\" refused: give how far the "
                                              "settle readings may lie apart, in %2 (0.002) or in "
                                              "% of the span (0.01%)")
                                   .arg(value("settle-band"), unitName));
            m.settleBand = band->InUnit(report.span);
        }
        if (given("settle-timeout")) {
            const auto t = ParseSettleTimeout(value("settle-timeout"), refusal);
            if (!t)
                return s.Usage(refusal);
            m.settleTimeoutS = *t;
        }
        // The meter is ready and measures the right quantity before the
        // module is written to.
        if (const auto status = OpenMeter(s, opt.unit, &m, meter_))
            return *status;
        report.meter = m;
    }
    // Exactly one of three ways of reading applies: a meter, a dwell, or the prompt when neither
    // was given. The terminal is demanded for the prompt alone, so sweeps with a dwell or a meter
    // can run from a script.
    plan.prompt = report.dwellSeconds == 0 && !report.meter;
    if (plan.prompt && !TerminalSession::StandardInputIsTerminal())
        return s.Usage(QStringLiteral("loopcheck asks for each reading at a terminal, and standard "
                                      "input is none: run it at a terminal, or give --dwell "
                                      "SECONDS for a sweep"));

    return std::nullopt;
}

// Asks for the reading of point `p` until the answer is a reading, Enter
// (seen), s (skip) or q (quit); a signal or the end of the input ends the
// check (report.end).
void LoopCheckRun::PromptPoint(LoopPoint &p, const QString &set, LoopReport &report,
                               TerminalSession &terminal)
{
    const QString unitName = UnitName(unit_);
    auto say = [this](const QString &line) { s.Err() << line << Qt::endl; };
    // Leaving the loop takes one of two forms. An answer about this point sets p.result and leaves
    // report.end at Done, so the caller goes on to the next point; a signal, the end of the input
    // or q sets report.end and leaves the point NotDone.
    for (;;) {
        s.Err()
            << set
            << QStringLiteral(". Measured %1 (Enter: as seen, s: skip, q: quit): ").arg(unitName);
        s.Err().flush();
        QString line;
        const TerminalSession::Read got = terminal.ReadLine(line);
        if (got == TerminalSession::Read::Signal) {
            s.Err() << Qt::endl;
            report.end = LoopEnd::Interrupted;
            return;
        }
        if (got == TerminalSession::Read::End) {
            say(QStringLiteral("\nthe input ended: the check ends here"));
            report.end = LoopEnd::Quit;
            return;
        }
        QString t = line.trimmed();
        if (t.isEmpty()) {
            p.result = PointResult::Seen;
            return;
        }
        if (t.compare(QLatin1String("s"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("skip"), Qt::CaseInsensitive) == 0) {
            p.result = PointResult::Skipped;
            return;
        }
        if (t.compare(QLatin1String("q"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("quit"), Qt::CaseInsensitive) == 0) {
            report.end = LoopEnd::Quit;
            return;
        }
        // The unit may be typed after the number: with mA as the unit, "12.03mA" is cut to "12.03"
        // before it is parsed. The error texts quote the line as typed, not the shortened one.
        if (t.endsWith(unitName, Qt::CaseInsensitive))
            t.chop(unitName.size());
        const auto measured = ParseNumber(t);
        if (!measured) {
            say(QStringLiteral("\"%1\" is no reading: type the value in %2, or Enter, s "
                               "or q")
                    .arg(line.trimmed(), unitName));
            continue;
        }
        // A number beyond the limit is taken for a typing slip and asked for again, so that a lost
        // decimal point does not become a failed point in the report.
        if (!PlausibleReading(*measured)) {
            say(QStringLiteral("\"%1\" is no reading: type the value in %2 (at most %3 either "
                               "way), or Enter, s or q")
                    .arg(line.trimmed(), unitName)
                    .arg(MeasuredLimit, 0, 'f', 0));
            continue;
        }
        p.measured = *measured;
        // The reading is judged against the value the DA setting stands for, not against the
        // percent asked for, so the rounding to a DA step is not counted as an error of the loop.
        const double dev = Deviation(*measured, ValueOfRaw(p.raw, unit_));
        const bool pass = WithinTolerance(dev, report.tolerance.InUnit(report.span));
        p.result = pass ? PointResult::Pass : PointResult::Fail;
        say(QStringLiteral("  deviation %1 %2 (%3 % of span): %4")
                .arg(SignedUnitText(dev), unitName,
                     SignedPercentText(dev * 100 / report.span.Width()),
                     PointResultName(p.result)));
        return;
    }
}

// One channel: the value before, each point set, read back and measured,
// and the output put back (or left, with --leave). What ends the check is
// said in plan.report.end and `o`.
void LoopCheckRun::CheckChannel(LoopChannel &c, LoopPlan &plan, TerminalSession &terminal,
                                LoopOutcome &o)
{
    LoopReport &report = plan.report;
    const QString unitName = UnitName(unit_);
    auto say = [this](const QString &line) { s.Err() << line << Qt::endl; };
    ByteArray reply;
    const QString name = ChannelName(c.ch);
    // Without the value before the check there would be nothing to put back, so a failed read ends
    // the check while the output is still untouched.
    if (auto f =
            s.Read(station_, static_cast<uint16_t>(tq08::Reg::OutPresent + c.ch), 1, reply)) {
        o.lost = f;
        report.end = LoopEnd::LineLost;
        return;
    }
    c.before = tq08::ReplyWord(reply).value_or(0);
    say(QStringLiteral("%1: %2 before the check; %3 points, %4 %5 to %6 %5")
            .arg(name, OutputText(*c.before, unit_))
            .arg(c.points.size())
            .arg(QString::number(report.span.low, 'g', 6), unitName,
                 QString::number(report.span.high, 'g', 6)));
    bool touched = false;
    for (LoopPoint &p : c.points) {
        const QString where = QStringLiteral("%1 %2 %").arg(name, PercentText(p.percent));
        int32_t readBack = 0;
        // Set before the write, not after it: a request whose reply got lost may still have moved
        // the output, and the restore below must then run as well.
        touched = true;
        if (auto f = SetOutputChecked(c.ch, p.raw, readBack)) {
            o.lost = f;
            report.end = LoopEnd::LineLost;
            break;
        }
        p.readBack = readBack;
        // Raw DA values are compared, so the match has to be exact and no tolerance applies. The
        // read-back is stored first, so the table can show the value that differed.
        if (readBack != p.raw) {
            p.result = PointResult::Differs;
            report.end = LoopEnd::Differs;
            o.differs =
                QStringLiteral("%1: %2 was set and the module read back %3")
                    .arg(where, OutputText(p.raw, unit_), OutputText(readBack, unit_));
            break;
        }
        // A signal that came during the exchange is caught here, before a wait or a prompt starts.
        // The point keeps its read-back but stays NotDone.
        if (terminal.Signal()) {
            report.end = LoopEnd::Interrupted;
            break;
        }
        const QString set =
            QStringLiteral("%1: set %2, read back %3")
                .arg(where, OutputText(p.raw, unit_), OutputText(readBack, unit_));
        if (report.meter) {
            say(set);
            const auto f =
                MeasurePoint(s, MeterInUse(), p, *report.meter, where, unit_, ValueOfRaw(p.raw, unit_),
                             report.tolerance.InUnit(report.span),
                             [&terminal] { return terminal.Signal() != 0; });
            // A signal during a read (it may also have cut a wait for
            // the meter short) ends the check as any signal does.
            if (terminal.Signal()) {
                report.end = LoopEnd::Interrupted;
                break;
            }
            if (f) {
                o.meterFailure = f;
                // Too few readings to judge by gets its own ending, apart from a meter that failed
                // outright. Both keep their failure in o.meterFailure, and both end the check,
                // since later points would be read through the same meter.
                report.end = f->code == ExitNotJudged ? LoopEnd::TooFewReadings
                                                      : LoopEnd::MeterFailed;
                break;
            }
            continue;
        }
        if (!plan.prompt) {
            say(QStringLiteral("%1; holding %2 s").arg(set).arg(report.dwellSeconds));
            // The wait takes whole milliseconds, so a dwell of 2.5 s becomes 2500; the upper limit
            // of 3600 s gives 3,600,000, which fits an int. A false return means the wait was cut
            // short, and the point is then not marked as held.
            if (!terminal.Wait(static_cast<int>(std::lround(report.dwellSeconds * 1000)))) {
                report.end = LoopEnd::Interrupted;
                break;
            }
            p.result = PointResult::Held;
            continue;
        }
        PromptPoint(p, set, report, terminal);
        if (report.end != LoopEnd::Done)
            break;
    }
    // The output goes back to where it was, unless the technician asked
    // to leave it at the last point of a check that ran its course.
    if (!touched)
        return;
    // Quitting at the prompt counts as a chosen end and honours --leave. After a signal, a lost
    // line, a meter failure or a read-back that differs, the output is put back even though
    // --leave was given.
    if (plan.leave && (report.end == LoopEnd::Done || report.end == LoopEnd::Quit)) {
        c.left = true;
        say(QStringLiteral("%1 left at the last point, as --leave asks").arg(name));
        return;
    }
    QString note;
    // This is tried even after the line was lost, since PutBack can open the port again. c.before
    // is certain to hold a value here: touched is set only after the first read went through.
    c.restored = PutBack(c.ch, *c.before, note);
    if (c.restored) {
        say(QStringLiteral("%1 put back to %2").arg(name, OutputText(*c.before, unit_)));
    } else {
        c.restoreNote = note;
        say(QStringLiteral("tq08r: %1 could NOT be put back to %2 (%3): it may still be at "
                           "the last point; set it with tq08r set output %1 %4 --unit %5")
                .arg(name, OutputText(*c.before, unit_), note,
                     tq08::OutputValueText(*c.before, unit_), unitName));
        // An earlier loss is kept, as it is the cause and this only follows from it. Otherwise the
        // failed restore takes the place of the loss, which LoopFailure ranks above a meter
        // failure or a difference, so an output left at a test point decides the exit code.
        if (!o.lost)
            o.lost = Failure{ExitNoReply, note};
    }
}

// The check as JSON (--json), an earlier one beside it with --as-found.
QJsonObject LoopCheckRun::LoopCheckJson(const LoopPlan &plan, const LoopVerdict &verdict) const
{
    QJsonObject json = LoopReportJson(plan.report, verdict);
    if (plan.asFound)
        AddAsFound(json, plan.report, *plan.asFound);
    return json;
}

// The check as a table for people, and its verdict (both verdicts with
// --as-found).
void LoopCheckRun::PrintLoopCheck(const LoopPlan &plan, const LoopVerdict &verdict)
{
    const LoopReport &report = plan.report;
    const QString unitName = UnitName(unit_);
    const double width = report.span.Width();
    const QStringList header = {QStringLiteral("channel"),         QStringLiteral("point %"),
                                QStringLiteral("set ") + unitName, QStringLiteral("read back"),
                                QStringLiteral("measured"),        QStringLiteral("deviation"),
                                QStringLiteral("% of span"),       QStringLiteral("result")};
    QList<QStringList> rows;
    for (const LoopChannel &c : report.channels) {
        for (const LoopPoint &p : c.points) {
            // The deviation is worked out again from the reading and the DA value in the same way
            // as at the prompt. A reading of 12.04 mA where 12.00 was set gives 0.04 mA, or 0.25 %
            // of a 16 mA span. Points without a reading or a read-back show a dash, so every row
            // has all eight cells.
            const double expected = ValueOfRaw(p.raw, unit_);
            QStringList row = {ChannelName(c.ch), PercentText(p.percent), UnitText(expected),
                               p.readBack ? UnitText(ValueOfRaw(*p.readBack, unit_))
                                          : QStringLiteral("-")};
            if (p.measured) {
                const double dev = Deviation(*p.measured, expected);
                row << UnitText(*p.measured) << SignedUnitText(dev)
                    << SignedPercentText(dev * 100 / width);
            } else {
                row << QStringLiteral("-") << QStringLiteral("-") << QStringLiteral("-");
            }
            row << PointResultName(p.result);
            rows.append(row);
        }
    }
    s.PrintTable({}, header, rows);
    if (plan.asFound)
        s.Out() << QStringLiteral("as found %1: %2\nas left: ")
                       .arg(plan.asFound->when.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                            plan.asFound->summary);
    s.Out() << verdict.line << '\n';
    s.Out().flush();
}

int LoopCheckRun::Run(const QStringList &pos)
{
    // The plan lives to the end of Run because it owns the open book, which gets its record only
    // after the outputs have been dealt with.
    LoopPlan plan;
    if (const auto refused = PlanLoopCheck(pos, plan))
        return *refused;
    LoopReport &report = plan.report;
    auto say = [this](const QString &line) { s.Err() << line << Qt::endl; };

    // From here on Ctrl+C puts the output back before the program ends.
    TerminalSession terminal;
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    // Begin takes station and unit from the report, so both must be there before the call; the
    // unit was set while planning. The port has to be open as well, since Begin reads its name and
    // device through the session.
    report.station = opt.station;
    if (auto f = Begin(plan))
        return s.Fail(*f);
    // Another module's result is refused before anything is written.
    if (plan.asFound && report.randomId != plan.asFound->randomId)
        return s.Usage(OtherModuleText(*plan.asFound, report.randomId));

    LoopOutcome o;
    CheckChannels(plan, terminal, o);

    // The results.
    const LoopVerdict verdict = Verdict(report);
    if (opt.json)
        s.PrintTable(LoopCheckJson(plan, verdict), {}, {});
    else
        PrintLoopCheck(plan, verdict);
    // The sheet is there whole, or a sheet there before is as it was.
    bool sheetLost = false;
    // The page is built once when either the file or the book needs it, so both get the same
    // sheet.
    const QString sheet =
        !plan.sheetPath.isEmpty() || plan.book
            ? LoopSheetHtml(report, plan.asFound ? &*plan.asFound : nullptr)
            : QString();
    if (!plan.sheetPath.isEmpty()) {
        QString why;
        const QByteArray html = sheet.toUtf8();
        sheetLost = !WriteWholeFile(plan.sheetPath, html, why);
        if (sheetLost)
            say(QStringLiteral("tq08r: the sheet %1 could not be written (%2): a file there "
                               "before is as it was")
                    .arg(plan.sheetPath, why));
        else
            say(QStringLiteral("loop-check sheet: %1").arg(plan.sheetPath));
    }

    // The result in the book, on the disk before the program goes on.
    bool bookLost = false;
    if (plan.book) {
        CheckRecord record;
        record.tag = plan.tag;
        record.technician = Technician(own.Value(QStringLiteral("by")));
        record.report = report;
        record.line = opt.line;
        // With an earlier result beside it, this check is the as-left half of a pair. Alone, it
        // stands for both the as-found and the as-left state.
        record.phase = plan.asFound ? CheckPhase::AsLeft : CheckPhase::AsFoundAndLeft;
        record.sheetHtml = sheet;
        QString why;
        const auto id = plan.book->RecordCheck(record, why);
        bookLost = !id;
        if (id)
            say(QStringLiteral("recorded in the book %1: tag %2, entry %3")
                    .arg(plan.book->Location(), plan.tag, *id));
        else
            say(QStringLiteral("tq08r: the check could NOT be recorded in the book %1 (%2)")
                    .arg(plan.book->Location(), why));
    }

    // The exit code goes to the most serious cause: a signal first, then a failure that ended the
    // check, then a sheet or book entry that could not be written, and only then points out of
    // tolerance. A lost record therefore hides a failed point in the code, though the printed
    // verdict still shows it.
    if (report.end == LoopEnd::Interrupted)
        return s.Fail({ExitSignalBase + terminal.Signal(),
                       QStringLiteral("interrupted by %1: the points checked so far are printed")
                           .arg(SignalName(terminal.Signal()))});
    if (const auto f = LoopFailure(report, o))
        return s.Fail(*f);
    if (sheetLost || bookLost)
        return ExitNotWritten;
    return verdict.anyFailed ? ExitPointFailed : ExitOk;
}

std::optional<Failure> LoopCheckRun::Begin(LoopPlan &plan)
{
    LoopReport &report = plan.report;
    station_ = report.station;
    unit_ = report.unit;
    report.port = s.Port()->name;
    report.device = DeviceOf(*s.Port());
    report.when = QDateTime::currentDateTime();
    ByteArray reply;
    // This read is also the first proof that the module answers at this station, and it comes
    // before the channels are laid out, so a failure leaves the report without rows.
    if (auto f = s.Read(station_, tq08::Reg::RandomId, 1, reply))
        return f;
    report.randomId = tq08::ReplyWord(reply);
    // Each channel gets its own copy of the points, in the plan's order and marked NotDone, a mark
    // that stays on points the check does not reach. Channels are appended to the report, so a
    // plan should pass through Begin only once.
    for (const int ch : plan.channels) {
        LoopChannel c;
        c.ch = ch;
        for (const auto &[percent, raw] : plan.points)
            c.points.append({percent, raw, {}, {}, PointResult::NotDone, {}, {}});
        report.channels.append(c);
    }
    return std::nullopt;
}

void LoopCheckRun::CheckChannels(LoopPlan &plan, TerminalSession &terminal, LoopOutcome &o)
{
    LoopReport &report = plan.report;
    for (LoopChannel &c : report.channels) {
        // Channels run one after the other, and CheckChannel deals with putting one back before
        // the next is driven. Any ending other than Done stops the loop, so the outputs of the
        // remaining channels are never written; their rows stay in the report as not done.
        if (report.end != LoopEnd::Done)
            break;
        if (terminal.Signal()) {
            report.end = LoopEnd::Interrupted;
            break;
        }
        CheckChannel(c, plan, terminal, o);
    }
}

int LoopCheck(Session &s, const QStringList &pos)
{
    return LoopCheckRun(s).Run(pos);
}

} // namespace tq08cli
