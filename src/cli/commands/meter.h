#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "cli/session.h"
#include "meter/meter.h"
#include "module/outputs.h"

// The meter of --meter, for the meter command and loopcheck --meter.
namespace tq08cli
{

struct LoopMeter;
struct LoopPoint;

// Opens the meter of --meter into `meter`, set to the unit's quantity and
// proved by a reading (no unit: only opened); `info` gets its make, model and
// serial number. An exit status when it is refused or fails.
std::optional<int> OpenMeter(Session &s, std::optional<tq08::Unit> unit, LoopMeter *info,
                             std::unique_ptr<tq08meter::Meter> &meter);
// Sets the meter of --meter (`info`'s) to the quantity of `unit` where its
// driver can, and proves it by a reading: for a campaign whose tags change
// from milliamps to volts. An exit status when it fails or measures another.
std::optional<int> SetMeterUnit(Session &s, tq08meter::Meter &meter, const LoopMeter &info,
                                tq08::Unit unit);
// Reads point `p`, in `unit`, until it settles by `rule`. `interrupted` is
// asked at each reading: true ends the read at once, the point not done.
std::optional<Failure> MeasurePoint(Session &s, tq08meter::Meter &meter, LoopPoint &p,
                                    const LoopMeter &rule, const QString &where, tq08::Unit unit,
                                    double expected, double tolerance,
                                    const std::function<bool()> &interrupted);

// A point whose settle time passed with only `count` readings, fewer than
// the settle rule needs: a slow meter, or a settle time too short for it. No
// spread of so few readings says whether the point settled: the point is not
// judged (`p` is marked so), and the failure's line says what to change.
Failure TooFewReadings(LoopPoint &p, const LoopMeter &rule, const QString &where, int count);

} // namespace tq08cli
