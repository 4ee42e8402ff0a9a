// tq08r book history TAG: every entry of a tag, each as-found check set
// against the as-left check before it: the drift per point.
#include "cli/commands/book_command.h"

#include <QJsonArray>
#include <QJsonObject>

#include "cli/session.h"
#include "loopcheck/loopcheck.h"

namespace tq08cli
{

namespace
{

// Shows the history of one tag twice over, as a JSON object and as a table, both built in a single
// pass over the steps from TagHistory. Each step carries an entry, its points with their drift,
// and the ID of the entry it was compared with. Percent and PercentCell turn an optional figure
// into JSON and table text. Both go through SignedPercentText, so the two outputs agree on the
// rounded number, and a missing figure becomes null in one and "-" in the other.
QJsonValue Percent(const std::optional<double> &v)
{
    return v ? QJsonValue(SignedPercentText(*v).toDouble()) : QJsonValue();
}

QString PercentCell(const std::optional<double> &v)
{
    return v ? SignedPercentText(*v) : QStringLiteral("-");
}

} // namespace

// Reads the entries of the tag, then fills `list` and `rows` side by side. A step gives one JSON
// object but may give several table rows.
int BookHistory(Session &s, const QStringList &pos)
{
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("book history takes one tag: tq08r book history TAG"));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, false))
        return *refused;
    QString error;
    const auto entries = book.Entries(pos[0], error);
    if (!entries)
        return s.Fail({ExitUsage, QStringLiteral("the book %1 cannot be read: %2")
                                      .arg(book.Location(), error)});
    // A tag without entries is refused as a usage error rather than shown as an empty table, so a
    // mistyped tag is noticed.
    if (entries->isEmpty())
        return s.Usage(QStringLiteral("the book %1 holds nothing of tag %2: tq08r book status "
                                      "lists its tags")
                           .arg(book.Location(), pos[0]));
    QJsonArray list;
    QList<QStringList> rows;
    for (const HistoryStep &step : TagHistory(*entries)) {
        const BookEntry &e = step.entry;
        // An exclusion is an entry in the same history, but it has a target and a reason where a
        // check has a phase, a verdict and points. The cases below part on this flag.
        const bool exclusion = e.kind == QLatin1String("exclusion");
        QJsonArray points;
        for (const PointDrift &p : step.points)
            points.append(QJsonObject{{QStringLiteral("channel"), p.channel},
                                      {QStringLiteral("point"), p.percent},
                                      {QStringLiteral("raw"), p.raw},
                                      {QStringLiteral("foundPercent"), Percent(p.foundPercent)},
                                      {QStringLiteral("leftBeforePercent"), Percent(p.leftPercent)},
                                      {QStringLiteral("drift"), Percent(p.drift)}});
        // The fields common to both kinds. An entry nobody excluded gets null for excludedBy, not
        // an empty string.
        QJsonObject o{{QStringLiteral("id"), e.id},
                      {QStringLiteral("seq"), e.seq},
                      {QStringLiteral("kind"), e.kind},
                      {QStringLiteral("time"), e.when.toString(Qt::ISODateWithMs)},
                      {QStringLiteral("technician"), e.technician},
                      {QStringLiteral("recordedIn"), e.originName},
                      {QStringLiteral("origin"), e.origin},
                      {QStringLiteral("place"), e.place},
                      {QStringLiteral("excludedBy"),
                       e.excludedBy.isEmpty() ? QJsonValue() : QJsonValue(e.excludedBy)}};
        if (exclusion) {
            o.insert(QStringLiteral("target"), e.target);
            o.insert(QStringLiteral("reason"), e.reason);
        } else {
            o.insert(QStringLiteral("phase"), e.phase);
            o.insert(QStringLiteral("verdict"), e.verdict);
            o.insert(QStringLiteral("passed"), e.passed);
            o.insert(QStringLiteral("worstPercent"), Percent(e.worstPercent));
            // Null when there was no earlier entry to compare with.
            o.insert(QStringLiteral("against"),
                     step.againstId.isEmpty() ? QJsonValue() : QJsonValue(step.againstId));
            o.insert(QStringLiteral("points"), points);
        }
        list.append(o);

        // The table shows the time to the minute, while the JSON keeps milliseconds.
        const QString when = e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QString verdict = exclusion ? QStringLiteral("excludes %1: %2").arg(e.target, e.reason)
                                    : e.verdict;
        // An excluded entry stays in the list and is only marked, so the history remains complete.
        if (!e.excludedBy.isEmpty())
            verdict += QStringLiteral(" (EXCLUDED by %1)").arg(e.excludedBy);
        // The five cells that describe the entry itself; an exclusion leaves the phase cell empty.
        const QStringList head = {e.id, when, e.technician, exclusion ? QString() : e.phase,
                                  verdict};
        // An entry without points still gets one row, with its worst error in the error column.
        // Five head cells and five more make the ten columns of the heading.
        if (step.points.isEmpty()) {
            rows.append(head + QStringList{QStringLiteral("-"), PercentCell(e.worstPercent),
                                           QStringLiteral("-"), QStringLiteral("-"), e.originName});
            continue;
        }
        bool first = true;
        for (const PointDrift &p : step.points) {
            // Only the first row of an entry carries the head and the place of recording. A check
            // of three points gives three rows, the last two starting with five empty cells to
            // keep the columns in line.
            const QStringList lead = first ? head : QStringList{QString(), QString(), QString(), QString(), QString()};
            // The last percent sign has no digit after it, so arg() leaves it as text. One cell
            // for the point, three figures and the origin again make five after the lead.
            rows.append(lead + QStringList{QStringLiteral("%1 %2 %").arg(p.channel, PercentText(p.percent)),
                                           PercentCell(p.foundPercent), PercentCell(p.leftPercent),
                                           PercentCell(p.drift), first ? e.originName : QString()});
            first = false;
        }
    }
    // The ten headings must stay in the order in which the cells were appended above; a new column
    // has to be added to both kinds of row.
    s.PrintTable(QJsonObject{{QStringLiteral("book"), book.Location()},
                             {QStringLiteral("tag"), pos[0]},
                             {QStringLiteral("entries"), list}},
                 {QStringLiteral("entry"), QStringLiteral("when (UTC)"), QStringLiteral("by"),
                  QStringLiteral("as"), QStringLiteral("verdict"), QStringLiteral("point"),
                  QStringLiteral("error %"), QStringLiteral("as left before %"),
                  QStringLiteral("drift %"), QStringLiteral("recorded in")},
                 rows);
    return ExitOk;
}

} // namespace tq08cli
