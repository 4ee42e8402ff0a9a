// A tag's history: its checks in the order recorded, each check that stands
// as found set against the as-left check before it in time, point by point.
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
    // The checks that are not excluded, with their reports, to pair each
    // as-found check with the last as-left check before it in time: after
    // books are merged, the order recorded here is not the order checked.
    struct Checked {
        qsizetype step = 0;
        std::optional<LoopReport> report;
    };
    QList<Checked> checks;
    for (const BookEntry &e : entries) {
        HistoryStep step;
        step.entry = e;
        if (excludedBy.contains(e.id))
            step.entry.excludedBy = excludedBy.value(e.id);
        if (e.kind == QLatin1String("check") && step.entry.excludedBy.isEmpty()) {
            QString refusal;
            checks.append({steps.size(), LoopReportOfJson(
                                             e.content.value(QLatin1String("check")).toObject(),
                                             refusal)});
        }
        steps.append(step);
    }
    auto before = [&steps](const Checked &a, const Checked &b) {
        const BookEntry &x = steps[a.step].entry, &y = steps[b.step].entry;
        return x.when != y.when ? x.when < y.when : x.id < y.id;
    };
    for (const Checked &c : std::as_const(checks)) {
        HistoryStep &step = steps[c.step];
        if (!c.report || !StandsAsFound(step.entry.phase))
            continue;
        const Checked *left = nullptr;
        for (const Checked &l : std::as_const(checks)) {
            if (l.report && StandsAsLeft(steps[l.step].entry.phase) && before(l, c) &&
                (!left || before(*left, l)))
                left = &l;
        }
        step.againstId = left ? steps[left->step].entry.id : QString();
        step.points = Drift(*c.report, left ? &*left->report : nullptr);
    }
    return steps;
}

} // namespace tq08cli
