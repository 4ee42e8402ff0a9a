#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "loopcheck/loopcheck.h"

// The loop check's result as JSON: what `loopcheck --json` prints, and what
// the commissioning book keeps of each check and reads back.
namespace tq08cli
{

// The check as `--json` prints it: the port, station, the module's random
// ID, unit, span, tolerance, date, each channel with its points (set, read
// back, readings, measured, deviation), the meter, the verdict and summary.
QJsonObject LoopReportJson(const LoopReport &report, const LoopVerdict &verdict);

// The report that `json` (LoopReportJson's) was made of; std::nullopt with
// the reason in `refusal` when it is not such a result.
std::optional<LoopReport> LoopReportOfJson(const QJsonObject &json, QString &refusal);

// The point result that PointResultName gives `name`.
std::optional<PointResult> ParsePointResult(const QString &name);

} // namespace tq08cli
