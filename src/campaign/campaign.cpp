/*
 * Decides which tags of a list a run takes and turns what became of them into text and a JUnit
 * suite. The names typed become indexes into list.tags, TagsToCheck thins these out, and
 * CampaignJUnit later looks each outcome's tag up by the same kind of index, so the list must keep
 * its order for the whole run. FindWorstPoint picks the one point that WorstPointText words for a
 * failure's message, while PointLines gives all points for its details. The functions share no
 * state: what they need comes in as arguments.
 */
#include "campaign/campaign.h"

#include <cmath>

#include <QFileInfo>
#include <QSysInfo>

#include "module/words_text.h"

namespace tq08cli
{

// Splits at commas and drops pieces that are blank once trimmed, so " FT-101,, FT-102," gives two
// names. A name given twice stays twice; CampaignScope merges such doubles.
QStringList ParseTagNames(const QString &text)
{
    QStringList names;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// An empty `only` stands for the whole list. The first unknown name ends the search, so `refusal`
// names one tag even when several are wrong.
std::optional<QList<int>> CampaignScope(const IoList &list, const QStringList &only,
                                        QString &refusal)
{
    QList<int> scope;
    if (only.isEmpty()) {
        for (int i = 0; i < list.tags.size(); ++i)
            scope << i;
        return scope;
    }
    // Names go into a set in lower case, and the list is then walked in its own order: neither the
    // order typed nor a name given twice changes the scope.
    QSet<QString> wanted;
    for (const QString &name : only) {
        if (!list.Find(name)) {
            refusal = QStringLiteral("\"%1\" is no tag of %2").arg(name, list.path);
            return std::nullopt;
        }
        wanted.insert(name.toLower());
    }
    for (int i = 0; i < list.tags.size(); ++i) {
        if (wanted.contains(list.tags[i].tag.toLower()))
            scope << i;
    }
    return scope;
}

// `passed` is searched by the exact spelling the list gives, unlike the names in CampaignScope, so
// its entries must be spelled as in list.tags. The order of `scope` is kept.
QList<int> TagsToCheck(const IoList &list, const QList<int> &scope, const QSet<QString> &passed,
                       bool again)
{
    QList<int> check;
    for (const int i : scope) {
        if (again || !passed.contains(list.tags[i].tag))
            check << i;
    }
    return check;
}

// Takes the mean time per finished tag times the tags still to do. With 120000 ms for 3 of 9 tags,
// each took 40 s and 6 remain: 240 s, shown as "about 4 min left". The first test also keeps
// `done` from being a zero divisor.
QString TimeLeftText(qint64 elapsedMs, int done, int total)
{
    if (done <= 0 || done >= total)
        return {};
    const double left = double(elapsedMs) / done * (total - done) / 1000;
    // Held to at least 1, so that a fraction of a second does not read as "about 0 s left".
    if (left < 90)
        return QStringLiteral("about %1 s left").arg(std::max(1, int(std::lround(left))));
    if (left < 90 * 60)
        return QStringLiteral("about %1 min left").arg(std::lround(left / 60));
    // Whole hours are cut off, not rounded, and the rest goes into minutes: 6000 s gives 1 h and
    // 2400 s, thus 40 min.
    return QStringLiteral("about %1 h %2 min left")
        .arg(int(left / 3600))
        .arg(std::lround(std::fmod(left, 3600) / 60));
}

QString ProgressText(int done, int total, int passed, int failed, qint64 elapsedMs)
{
    QString text = QStringLiteral("%1 of %2 tags done: %3 passed, %4 failed")
                       .arg(done)
                       .arg(total)
                       .arg(passed)
                       .arg(failed);
    const QString left = TimeLeftText(elapsedMs, done, total);
    return left.isEmpty() ? text : text + QStringLiteral(", ") + left;
}

// Keeps two candidates in one pass: the worst measured point and the first unsettled one. The
// choice between them waits until the end, since a failed point may still come in a later channel.
// Empty when no point was measured or unsettled.
std::optional<WorstPoint> FindWorstPoint(const LoopReport &report)
{
    std::optional<WorstPoint> worst;
    std::optional<WorstPoint> unsettled;
    const double width = report.span.Width();
    for (const LoopChannel &c : report.channels) {
        for (const LoopPoint &p : c.points) {
            WorstPoint w;
            w.ch = c.ch;
            w.percent = p.percent;
            w.expected = ValueOfRaw(p.raw, report.unit);
            w.result = p.result;
            if (p.result == PointResult::Unsettled && !unsettled)
                unsettled = w;
            // A point without a reading has no deviation to rank by. Skipping it here means that
            // `worst` has its deviation set whenever the comparison below reads it.
            if (!p.measured)
                continue;
            w.measured = p.measured;
            w.deviationPercent = Deviation(*p.measured, w.expected) * 100 / width;
            const bool failed = p.result == PointResult::Fail;
            const bool worstFailed = worst && worst->result == PointResult::Fail;
            // A failed point displaces one that did not fail whatever their deviations; between
            // two of the same standing the larger absolute deviation wins. On a tie the earlier
            // point stays.
            if (!worst || (failed && !worstFailed) ||
                (failed == worstFailed &&
                 std::abs(*w.deviationPercent) > std::abs(*worst->deviationPercent)))
                worst = w;
        }
    }
    // An unsettled point outranks measured ones that did not fail, but gives way to a failed one,
    // whose message can show numbers.
    if (unsettled && (!worst || worst->result != PointResult::Fail))
        return unsettled;
    return worst;
}

// A `worst` with a measured value must also have its deviation, which is read unchecked below;
// FindWorstPoint sets the two together.
QString WorstPointText(const LoopReport &report, const WorstPoint &worst)
{
    const QString unit = UnitName(report.unit);
    const QString where =
        QStringLiteral("%1 at %2 %").arg(ChannelName(worst.ch), PercentText(worst.percent));
    if (!worst.measured)
        return QStringLiteral("%1: %2").arg(where, worst.result == PointResult::Unsettled
                                                       ? QStringLiteral("did not settle")
                                                       : PointResultName(worst.result));
    // The unit fills %3 in both places. The tolerance is converted to % of the span so that it can
    // be compared with the deviation beside it.
    return QStringLiteral("%1: %2 %3 measured for %4 %3, %5 % of span (±%6 % allowed)")
        .arg(where, UnitText(*worst.measured), unit, UnitText(worst.expected),
             SignedPercentText(*worst.deviationPercent),
             QString::number(report.tolerance.InPercent(report.span), 'g', 6));
}

QString TagStateName(TagOutcome::State state)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a state is added.
    switch (state) {
    case TagOutcome::State::PassedBefore: return QStringLiteral("passed before");
    case TagOutcome::State::Checked: return QStringLiteral("checked");
    case TagOutcome::State::NotReached: return QStringLiteral("not reached");
    case TagOutcome::State::Skipped: return QStringLiteral("skipped");
    case TagOutcome::State::NotDone: return QStringLiteral("not done");
    }
    return {};
}

namespace
{

// Each point of a check, one line each, for a failure's details.
QString PointLines(const LoopReport &report)
{
    const QString unit = UnitName(report.unit);
    QStringList lines;
    for (const LoopChannel &c : report.channels) {
        for (const LoopPoint &p : c.points) {
            const double expected = ValueOfRaw(p.raw, report.unit);
            QString line = QStringLiteral("%1 %2 %: set %3 %4")
                               .arg(ChannelName(c.ch), PercentText(p.percent), UnitText(expected),
                                    unit);
            // A point without a reading keeps its line, with the value set and the result alone.
            if (p.measured)
                line += QStringLiteral(", measured %1 %2, %3 % of span")
                            .arg(UnitText(*p.measured), unit,
                                 SignedPercentText(Deviation(*p.measured, expected) * 100 /
                                                   report.span.Width()));
            lines << line + QStringLiteral(": ") + PointResultName(p.result);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Each outcome's index must lie within list.tags, and a checked outcome with a status other than 0
// must have its report: neither is tested here.
JUnitSuite CampaignJUnit(const IoList &list, const QList<TagOutcome> &outcomes,
                         const QDateTime &began, const QString &bookLocation,
                         std::optional<qint64> listVersion)
{
    JUnitSuite suite;
    // The file name without its folder and last suffix: "area1.csv" gives "area1". It names the
    // suite and is each case's class name as well.
    const QString name = QFileInfo(list.path).completeBaseName();
    suite.name = QStringLiteral("campaign %1").arg(name);
    suite.timestamp = began;
    suite.hostname = QSysInfo::machineHostName();
    suite.properties = {{QStringLiteral("list"), list.path},
                        {QStringLiteral("book"), bookLocation}};
    if (listVersion)
        suite.properties.append({QStringLiteral("listVersion"), QString::number(*listVersion)});
    for (const TagOutcome &o : outcomes) {
        const IoTag &tag = list.tags[o.index];
        JUnitCase c;
        c.name = tag.tag;
        c.className = name;
        c.seconds = o.seconds;
        // Port and unit go in with one call at the end, so a "%1" within a port's name is not
        // taken for a place to fill.
        QStringList out = {QStringLiteral("%1 of station %2 on %3, %4")
                               .arg(ChannelName(tag.channel))
                               .arg(tag.station)
                               .arg(tag.port.name, UnitName(tag.unit))};
        if (const QString place = IoTagPlace(tag); !place.isEmpty())
            out << place;
        switch (o.state) {
        case TagOutcome::State::PassedBefore:
            c.outcome = JUnitCase::Outcome::Skipped;
            c.message = QStringLiteral("passed before: not checked again (--again checks it)");
            break;
        case TagOutcome::State::Skipped:
            c.outcome = JUnitCase::Outcome::Skipped;
            c.message = QStringLiteral("skipped at the terminal");
            break;
        case TagOutcome::State::NotDone:
            c.outcome = JUnitCase::Outcome::Skipped;
            c.message = QStringLiteral("not checked: the campaign ended before this tag");
            break;
        // An error and not a failure: the tag gave no measurement that could be out of tolerance.
        case TagOutcome::State::NotReached:
            c.outcome = JUnitCase::Outcome::Error;
            c.type = QStringLiteral("not reached");
            c.message = o.failure;
            break;
        case TagOutcome::State::Checked:
            out << o.verdict.line;
            // A tag that passed keeps the outcome a new JUnitCase starts with and gets its verdict
            // line in the output only.
            if (o.status == 0)
                break;
            // Only the verdict "fail" counts as a failure of the loop. Any other word with a
            // status other than 0 means a check that came to no such verdict, reported as an error
            // with the line that ended it, if there is one.
            if (o.verdict.word == QLatin1String("fail")) {
                c.outcome = JUnitCase::Outcome::Failed;
                c.type = o.verdict.word;
                const auto worst = FindWorstPoint(*o.report);
                c.message = worst ? WorstPointText(*o.report, *worst) : o.verdict.line;
            } else {
                c.outcome = JUnitCase::Outcome::Error;
                c.type = o.verdict.word;
                c.message = o.failure.isEmpty() ? o.verdict.line : o.failure;
            }
            // Set for failures and errors alike, so the points reached before a check broke off
            // can be read too.
            c.text = PointLines(*o.report);
            break;
        }
        c.systemOut = out.join(QLatin1Char('\n'));
        suite.cases.append(c);
    }
    return suite;
}

} // namespace tq08cli
