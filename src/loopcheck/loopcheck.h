#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include "module/outputs.h"

// The loop check of an analog output: the test points, what was set, read
// back and measured at the far end of the loop, and the judgement of each
// point against the tolerance. No talking here; the command drives it.
namespace tq08cli
{

// What 0 % and 100 % of the check stand for, in volts or milliamps.
struct LoopSpan {
    double low = 0;
    double high = 0;
    double Width() const { return high - low; }
};

// The unit's full range: 0 to 10 V or 0 to 20 mA.
LoopSpan FullSpan(tq08::Unit unit);

// "4-20" within the unit's full range, low below high; std::nullopt with
// the end of the refusing line in `refusal`.
std::optional<LoopSpan> ParseSpan(const QString &text, tq08::Unit unit, QString &refusal);

// The test points of a check that names none: 0, 25, 50, 75 and 100 %.
QList<double> DefaultLoopPoints();

// Test points in percent of the span, comma separated, each 0 to 100.
std::optional<QList<double>> ParsePercentPoints(const QString &text, QString &refusal);
// Test points as values in the unit, comma separated, each within the
// module's range (also outside the span, such as 3.8 mA on a 4-20 mA loop).
std::optional<QList<double>> ParseValuePoints(const QString &text, tq08::Unit unit,
                                              QString &refusal);

// How far a measured value may lie from the expected one: in percent of the
// span ("0.5%") or in the unit ("0.05", "0.05 mA").
struct LoopTolerance {
    double number = 0.5;
    bool percentOfSpan = true;
    double InUnit(const LoopSpan &span) const
    {
        return percentOfSpan ? number * span.Width() / 100 : number;
    }
    double InPercent(const LoopSpan &span) const
    {
        return percentOfSpan ? number : number * 100 / span.Width();
    }
};
std::optional<LoopTolerance> ParseTolerance(const QString &text, tq08::Unit unit);

// The raw value a point sets: low + percent × width in the unit, rounded to
// the module's DA value as every output value is.
int32_t RawOfPercent(double percent, const LoopSpan &span, tq08::Unit unit);

// Where a value lies in the span, in percent.
double PercentOfValue(double value, const LoopSpan &span);

// The value a raw DA value stands for, as the module's four-decimal text
// shows it.
double ValueOfRaw(int32_t raw, tq08::Unit unit);

enum class PointResult {
    NotDone, // the check ended before this point
    Pass,    // measured within the tolerance
    Fail,    // measured outside it
    Seen,    // accepted as seen, without a number
    Skipped, // skipped by the technician
    Held,    // held for the dwell time, nothing measured
    Differs, // the module read back another value than was set
    Unsettled, // the meter's readings did not settle in time (a failed point)
    TooFewReadings, // the meter gave fewer readings in the settle time than the
                    // settle rule needs: the point cannot be judged
};
QString PointResultName(PointResult r); // "pass", "fail", "seen", ...

// The most a measured value may lie from zero either way, in V or mA: beyond
// the range of any multimeter (10 A is 10000 mA; 1000 V). A number beyond it
// is a slip of the keyboard or no reading, and it would not fit the sheet.
inline constexpr double MeasuredLimit = 100000;
bool PlausibleReading(double value);

// The widest tolerance a check takes, in the unit: the module's whole range
// (10 V, 20 mA); beyond it every point would pass.
double WidestTolerance(tq08::Unit unit);

// Every result a point can have, in its order; and the result named `name`
// (PointResultName), if any.
QList<PointResult> PointResults();
std::optional<PointResult> PointResultNamed(const QString &name);

// Measured minus expected, and whether that passes: a deviation equal to
// the tolerance passes (both are compared at a millionth of the unit, so
// that 8.08 against 8 with 0.08 allowed is no failure of binary fractions).
double Deviation(double measured, double expected);
bool WithinTolerance(double deviation, double toleranceInUnit);

struct LoopPoint {
    double percent = 0;
    int32_t raw = 0;
    std::optional<int32_t> readBack;
    std::optional<double> measured;
    PointResult result = PointResult::NotDone;
    // With a meter: every reading taken at the point (seconds since the
    // output was set, value in the unit), and the spread of the last ones
    // of an unsettled point.
    QList<QPair<double, double>> readings;
    std::optional<double> spread;
};

struct LoopChannel {
    int ch = 0;                     // 0 for CH1
    std::optional<int32_t> before;  // the output's value before the check
    bool restored = false;          // written back and read back
    bool left = false;              // left at the last point (--leave)
    QString restoreNote;            // why it could not be restored
    QList<LoopPoint> points;
};

// How the check as a whole ended.
enum class LoopEnd {
    Done,        // every point was taken
    Quit,        // the technician ended it
    Interrupted, // a signal (Ctrl+C) ended it
    LineLost,    // the module stopped answering
    Differs,     // a read-back differed from the value set
    MeterFailed, // the meter stopped giving readings
    TooFewReadings, // the meter gave too few readings to judge a point by the settle rule
};

// The meter that took the readings, as its driver reports it, and the rule
// a point settled by.
struct LoopMeter {
    QString address; // --meter as given
    QString vendor;
    QString model;
    QString version;
    QString serial;
    int settleReadings = 3;
    double settleBand = 0; // in the unit
    double settleTimeoutS = 10;
};
// The meter and its rule as the JSON result gives them (loop_json.cpp).
QJsonObject LoopMeterJson(const LoopMeter &m);

struct LoopReport {
    QString port;   // as --port names it
    QString device; // the device it stands for
    int station = 0;
    std::optional<int> randomId;
    tq08::Unit unit = tq08::Unit::Milliamps;
    LoopSpan span;
    LoopTolerance tolerance;
    double dwellSeconds = 0; // 0: readings typed at the prompt
    QDateTime when;
    QList<LoopChannel> channels;
    LoopEnd end = LoopEnd::Done;
    std::optional<LoopMeter> meter; // --meter: the meter took the readings
};

// The whole check's verdict: a word for JSON ("pass", "fail", "incomplete",
// "interrupted", "lost", "meter failed", "not judged", "differs", "held") and
// one line for people.
struct LoopVerdict {
    QString word;
    QString line;
    bool anyFailed = false;
};
LoopVerdict Verdict(const LoopReport &report);
// How a check ended that gave the verdict word `word`: Done for "pass",
// "fail" and "held"; std::nullopt for a word no check gives.
std::optional<LoopEnd> EndOfVerdict(const QString &word);

// A value in the unit with four decimals ("12.0000"), a deviation with its
// sign ("+0.0200", "-0.0100"), a percentage with its sign and three
// decimals ("+0.125").
QString UnitText(double value);
QString SignedUnitText(double value);
QString SignedPercentText(double value);
// A point's percent without needless decimals ("25", "33.3").
QString PercentText(double percent);

} // namespace tq08cli

class QCommandLineOption;
class QCommandLineParser;

namespace tq08cli
{

// "CH2", "2", "CH1-4", "CH1-CH4", "1-4" or "all": the channels from 0.
std::optional<QList<int>> ParseChannels(const QString &text);

// The options of the loop check.
QList<QCommandLineOption> LoopCheckOptions();

} // namespace tq08cli
