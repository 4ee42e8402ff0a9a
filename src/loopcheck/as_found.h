#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "loopcheck/loopcheck.h"

// As found and as left: the result of an earlier loop check of the same
// module (its `--json` output) read back, and each of its points paired with
// the point of this check on the same channel at the same set value. The
// check itself runs as it would without it; the earlier result only goes on
// the sheet and into the JSON beside this one.
namespace tq08cli
{

// One point of the earlier check, as it judged it.
struct AsFoundPoint {
    double percent = 0;             // in % of its own span
    int32_t raw = 0;                // the DA value set: what pairs the points
    std::optional<double> measured; // in the unit
    QString result;                 // "pass", "fail", "seen", ... as written
};

struct AsFoundChannel {
    int ch = 0; // 0 for CH1
    QList<AsFoundPoint> points;
};

struct AsFoundCheck {
    QString path; // as --as-found names it
    int randomId = 0;
    tq08::Unit unit = tq08::Unit::Milliamps;
    LoopSpan span;
    double tolerance = 0; // in the unit
    double dwellSeconds = 0; // a sweep's hold time, 0 for none
    QDateTime when;
    QString verdict; // its verdict word, "pass", "fail", ..., borne out by its points
    QString summary; // its verdict line, made anew from its points and tolerance
    QList<AsFoundChannel> channels;

    const AsFoundChannel *Channel(int ch) const;
};

// Reads `path` as the `--json` result of an earlier `tq08r loopcheck` in
// `unit`. Only a plain file of at most InputFileLimit bytes is read.
// std::nullopt with the end of the refusing line in `refusal`.
std::optional<AsFoundCheck> ReadAsFound(const QString &path, tq08::Unit unit, QString &refusal);
// The same from a result already read (`json`), known as `path` (its file,
// or where else it was kept).
std::optional<AsFoundCheck> AsFoundOfJson(const QJsonObject &json, const QString &path,
                                          tq08::Unit unit, QString &refusal);

// The line that refuses an as-found result of another module.
QString OtherModuleText(const AsFoundCheck &found, std::optional<int> randomId);

// A row of the comparison: a point of this check and the earlier point on
// the same channel at the same set value, either of them missing where the
// other check had no such point. Points set to one value twice pair in
// their order.
struct PointPair {
    int asLeft = -1;  // index into LoopChannel::points, -1 when none
    int asFound = -1; // index into AsFoundChannel::points, -1 when none
};
// This check's points in their order, each with its partner; then the
// earlier points that found none, in their order.
QList<PointPair> PairPoints(const LoopChannel &asLeft, const AsFoundChannel *asFound);

// How many points of one channel stand alone: of this check, and of the
// earlier one.
struct Unpaired {
    int asLeft = 0;
    int asFound = 0;
};
Unpaired CountUnpaired(const QList<PointPair> &pairs);

// What is set on a channel's sheet section and in the JSON when the two
// checks do not line up: empty when every point has its partner.
QString UnpairedText(const LoopChannel &asLeft, const AsFoundChannel *asFound);

// The earlier check's channels that this one did not check ("CH1, CH3").
QStringList UncheckedChannels(const LoopReport &report, const AsFoundCheck &found);

// Where the earlier check was set up otherwise than this one (span,
// tolerance): one sentence, empty when alike.
QString SetUpDifference(const LoopReport &report, const AsFoundCheck &found);

// Adds the earlier result to this check's `--json` object `json`, whose
// "channels" follow report.channels in order: "asFound" at the top (its
// file, date, ID, span, tolerance, verdict and summary), "asFound" in each
// paired point and "asFoundOnly" in a channel whose earlier points found no
// partner.
void AddAsFound(QJsonObject &json, const LoopReport &report, const AsFoundCheck &found);

} // namespace tq08cli
