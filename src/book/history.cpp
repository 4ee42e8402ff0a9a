// A tag's history: its checks in the order recorded, each check that stands
// as found set against the as-left check before it, point by point.
#include "book/book.h"

#include <QHash>
#include <QJsonArray>

#include "loopcheck/as_found.h"
#include "loopcheck/loop_json.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

bool StandsAsFound(const QString &phase)
{
    return phase == CheckPhaseName(CheckPhase::AsFound) ||
           phase == CheckPhaseName(CheckPhase::AsFoundAndLeft);
}

bool StandsAsLeft(const QString &phase)
{
    return phase == CheckPhaseName(CheckPhase::AsLeft) ||
           phase == CheckPhaseName(CheckPhase::AsFoundAndLeft);
}

std::optional<double> ErrorPercent(const LoopReport &r, const std::optional<double> &measured,
                                   int32_t raw)
{
    if (!measured)
        return std::nullopt;
    return SignedPercentText(Deviation(*measured, ValueOfRaw(raw, r.unit)) * 100 / r.span.Width())
        .toDouble();
}

// The points of an earlier check's channel as the pairing takes them.
AsFoundChannel EarlierChannel(const LoopChannel &c)
{
    AsFoundChannel f;
    f.ch = c.ch;
    for (const LoopPoint &p : c.points)
        f.points.append({p.percent, p.raw, p.measured, PointResultName(p.result)});
    return f;
}

const LoopChannel *ChannelOf(const LoopReport &r, int ch)
{
    for (const LoopChannel &c : r.channels) {
        if (c.ch == ch)
            return &c;
    }
    return nullptr;
}

// Each point of `found`, with the point of `left` on the same channel at
// the same value set.
QList<PointDrift> Drift(const LoopReport &found, const LoopReport *left)
{
    QList<PointDrift> drift;
    for (const LoopChannel &c : found.channels) {
        const LoopChannel *before = left ? ChannelOf(*left, c.ch) : nullptr;
        const AsFoundChannel earlier = before ? EarlierChannel(*before) : AsFoundChannel{};
        for (const PointPair &pair : PairPoints(c, before ? &earlier : nullptr)) {
            if (pair.asLeft < 0)
                continue; // a point of the earlier check alone
            const LoopPoint &p = c.points[pair.asLeft];
            PointDrift d;
            d.channel = ChannelName(c.ch);
            d.percent = p.percent;
            d.raw = p.raw;
            d.foundPercent = ErrorPercent(found, p.measured, p.raw);
            if (pair.asFound >= 0)
                d.leftPercent = ErrorPercent(*left, before->points[pair.asFound].measured, p.raw);
            if (d.foundPercent && d.leftPercent)
                d.drift = *d.foundPercent - *d.leftPercent;
            drift.append(d);
        }
    }
    return drift;
}

} // namespace

QList<HistoryStep> TagHistory(const QList<BookEntry> &entries)
{
    QHash<QString, QString> excludedBy;
    for (const BookEntry &e : entries) {
        if (e.kind == QLatin1String("exclusion"))
            excludedBy.insert(e.target, e.id);
    }
    QList<HistoryStep> steps;
    std::optional<LoopReport> lastLeft;
    QString lastLeftId;
    for (const BookEntry &e : entries) {
        HistoryStep step;
        step.entry = e;
        if (excludedBy.contains(e.id))
            step.entry.excludedBy = excludedBy.value(e.id);
        if (e.kind != QLatin1String("check") || !step.entry.excludedBy.isEmpty()) {
            steps.append(step);
            continue;
        }
        QString refusal;
        const auto report =
            LoopReportOfJson(e.content.value(QLatin1String("check")).toObject(), refusal);
        if (report && StandsAsFound(e.phase)) {
            step.againstId = lastLeft ? lastLeftId : QString();
            step.points = Drift(*report, lastLeft ? &*lastLeft : nullptr);
        }
        if (report && StandsAsLeft(e.phase)) {
            lastLeft = report;
            lastLeftId = e.id;
        }
        steps.append(step);
    }
    return steps;
}

} // namespace tq08cli
