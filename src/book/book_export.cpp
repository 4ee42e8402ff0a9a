/*
 * Renders a book's entries and tag states for readers outside the program: CSV bytes, JUnit XML,
 * an SVG drift chart and a set of HTML pages. Dossier drives the HTML: it settles file names and
 * anchors first, because the index links to them, then builds a tag's body once and uses it both
 * in the tag's own file and in the joint document. A tag's body joins its I/O cells, the loop
 * sheet of its last check and the chart drawn from its history. Nothing is kept between calls, and
 * output follows the order of the lists passed in.
 */
#include "book/book_export.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include "files/junit.h"
#include "loopcheck/as_found.h"
#include "loopcheck/loop_json.h"
#include "loopcheck/loop_sheet.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// Double quotes are escaped along with the angle brackets and the ampersand, so the result fits
// inside a double-quoted attribute as well as between tags.
QString Esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// QString::number ignores the user's locale, so the decimal mark is a point, as SVG coordinates
// need: 283 gives "283.0".
QString Num(double v)
{
    return QString::number(v, 'f', 1);
}

QString CsvCell(const QString &text)
{
    // A cell needs quoting when it holds a quote, comma or line break, or has white space at
    // either end, which some readers would trim. Other cells, empty ones included, go out bare.
    static const QRegularExpression special(QStringLiteral("[\",\\r\\n]|^\\s|\\s$"));
    if (!text.contains(special))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair goes on, else the outer pair would be doubled
    // too: 2" pipe becomes "2"" pipe".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Taken in UTC, so the same check shows the same day whatever the time zone of the machine that
// makes the page.
QString DayText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

QString TimeText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// A file name for a tag: its letters, digits, dots, dashes and underscores,
// the rest as underscores; unique among `taken`.
QString FileNameOf(const QString &tag, QSet<QString> &taken)
{
    QString name;
    // A dot is kept only after another character, so a name can't begin with one: "../x" becomes
    // "_._x". Letters outside ASCII are kept as they are.
    for (const QChar c : tag)
        name += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                        (c == QLatin1Char('.') && !name.isEmpty())
                    ? c
                    : QLatin1Char('_');
    if (name.isEmpty())
        name = QStringLiteral("tag");
    // `taken` holds lower-case names, because on a file system that ignores case PT-1.html and
    // pt-1.html are one file. The tags "PT-1" and "pt-1" give "PT-1" and "pt-1-2". The suffixed
    // name is tested as well, so it can't land on a tag that is itself called "pt-1-2".
    QString unique = name;
    for (int n = 2; taken.contains(unique.toLower()); ++n)
        unique = QStringLiteral("%1-%2").arg(name).arg(n);
    taken.insert(unique.toLower());
    return unique + QStringLiteral(".html");
}

// The result is a CSS class that DossierStyle colours for both td and span, so a new value needs
// its rule there. `passed` is read only once the tag is known to be checked.
QString VerdictClass(const TagStatus &t)
{
    if (!t.checked)
        return QStringLiteral("never");
    return t.passed ? QStringLiteral("pass") : QStringLiteral("fail");
}

QString VerdictText(const TagStatus &t)
{
    return t.checked ? t.verdict : QStringLiteral("never checked");
}

// The cells of the I/O list a page shows, in this order, then the others.
const QStringList Known = {QStringLiteral("description"), QStringLiteral("port"),
                           QStringLiteral("station"),     QStringLiteral("channel"),
                           QStringLiteral("unit"),        QStringLiteral("tolerance"),
                           QStringLiteral("points"),      QStringLiteral("interval")};

// Class names here must match those the page builders write. Document puts this text after
// LoopSheetStyle, so at equal specificity these rules win. The break after .page starts a new
// sheet per section; the last-child rule takes it off the final one, which would otherwise leave a
// blank sheet.
const char *const DossierStyle = R"(
.dossier-tag { display: flex; justify-content: space-between; align-items: baseline;
               border-bottom: 0.6mm solid #000; margin: 0 0 2mm; padding-bottom: 1mm; }
.dossier-tag .name { font-size: 14pt; font-weight: 700; }
.dossier-tag .state { font-size: 9pt; }
.dossier-cells { font-size: 7.5pt; margin: 0 0 2mm; }
.dossier-cells td { padding: 0.2mm 3mm 0.2mm 0; }
.dossier-cells td:nth-child(odd) { color: #444; }
section.drift { margin-top: 2.5mm; padding-top: 1.5mm; border-top: 0.4mm solid #000;
                break-inside: avoid; }
svg.drift { width: 186mm; height: 52mm; }
table.index { width: 100%; border-collapse: collapse; font-size: 7.5pt; }
table.index th, table.index td { border: 0.2mm solid #888; padding: 0.4mm 1mm; text-align: left; }
table.index th { background: #eee; }
table.index tr { break-inside: avoid; }
td.pass, span.pass { color: #0a6b1f; font-weight: 600; }
td.fail, span.fail { color: #b00000; font-weight: 600; }
td.never, span.never { color: #666; }
td.overdue { color: #b00000; font-weight: 600; }
.page { break-after: page; }
.page:last-child { break-after: auto; }
.never-checked { margin: 6mm 0; font-size: 11pt; }
)";

// Taken in turn by the chart's series, modulo the length: the ninth series gets the first colour
// again.
const QStringList SeriesColours = {
    QStringLiteral("#1f4fbf"), QStringLiteral("#e07800"), QStringLiteral("#0a8a3a"),
    QStringLiteral("#b0006a"), QStringLiteral("#6a3fb5"), QStringLiteral("#00838f"),
    QStringLiteral("#8d6e00"), QStringLiteral("#c62828"),
};

bool IsCheck(const BookEntry &e)
{
    return e.kind == QLatin1String("check");
}

// The pointer returned points into `entries`, so it holds only as long as that list lives
// unchanged. Null when no entry has the id.
const BookEntry *EntryById(const QList<BookEntry> &entries, const QString &id)
{
    for (const BookEntry &e : entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

// The as-found check a last check that stands as left was made after: the
// last check before it in time that is not excluded, when it stands as found
// (after books are merged the order recorded here is not the order checked).
const BookEntry *AsFoundBefore(const QList<BookEntry> &entries, const BookEntry &left)
{
    const BookEntry *found = nullptr;
    // Exclusions are gathered in a pass of their own, since an exclusion may stand anywhere in the
    // list, also after the check it targets.
    QSet<QString> excluded;
    for (const BookEntry &e : entries) {
        if (e.kind == QLatin1String("exclusion"))
            excluded.insert(e.target);
    }
    // Entries of equal time are ordered by id, so the choice doesn't depend on their place in the
    // list, and `left` never counts as before itself.
    auto before = [](const BookEntry &a, const BookEntry &b) {
        return a.when != b.when ? a.when < b.when : a.id < b.id;
    };
    for (const BookEntry &e : entries) {
        if (IsCheck(e) && !excluded.contains(e.id) && before(e, left) &&
            (!found || before(*found, e)))
            found = &e;
    }
    // The phase is tested on the one check found, not in the loop, so the search doesn't reach
    // back past another check as left. With found at 08:00, left at 09:00 and left at 10:00, the
    // last one gets null, not the check of 08:00.
    return found && found->phase != CheckPhaseName(CheckPhase::AsLeft) ? found : nullptr;
}

QString CellsTable(const TagStatus &t)
{
    // The description and the tag are left out because the page's heading already shows them.
    QStringList keys;
    for (const QString &k : Known) {
        if (t.cells.contains(k) && k != QLatin1String("description"))
            keys << k;
    }
    for (auto it = t.cells.constBegin(); it != t.cells.constEnd(); ++it) {
        if (!Known.contains(it.key()) && it.key() != QLatin1String("tag"))
            keys << it.key();
    }
    QString s = QStringLiteral("<table class=\"dossier-cells\"><tr>");
    int n = 0;
    for (const QString &k : keys) {
        // A new row starts before the fifth, ninth and so on, giving four pairs to a row. The due
        // date follows the last pair without being counted, so the table has a cell even when
        // there are no keys.
        if (n > 0 && n % 4 == 0)
            s += QStringLiteral("</tr><tr>");
        // Both texts go in with one arg call, which doesn't look for markers in what it inserts: a
        // cell that reads "%2" stays as it is.
        s += QStringLiteral("<td>%1</td><td>%2</td>").arg(Esc(k), Esc(t.cells.value(k)));
        ++n;
    }
    s += QStringLiteral("<td>due</td><td>%1</td></tr></table>\n")
             .arg(t.due ? t.due->toString(Qt::ISODate) : QStringLiteral("-"));
    return s;
}

// One tag's page, its body only.
QString TagPageBody(const TagStatus &t, const QList<BookEntry> &entries, const QString &anchor)
{
    QString s = QStringLiteral("<section class=\"page tag-page\" id=\"%1\" data-tag=\"%2\">\n")
                    .arg(anchor, Esc(t.tag));
    const QString description = t.cells.value(QStringLiteral("description"));
    s += QStringLiteral("<div class=\"dossier-tag\"><span class=\"name\">%1</span>"
                        "<span class=\"desc\">%2</span><span class=\"state\">last verdict: "
                        "<span class=\"%3\">%4</span></span></div>\n")
             .arg(Esc(t.tag), Esc(description), VerdictClass(t), Esc(VerdictText(t)));
    s += CellsTable(t);
    // The chart is made before the last check is looked at, since both ways out of this function
    // use it.
    const QList<HistoryStep> history = TagHistory(entries);
    const QString drift = QStringLiteral("<section class=\"drift\"><h2>Drift: the as-found error "
                                         "of each check, % of span</h2>\n%1</section>\n")
                              .arg(DriftChartSvg(history));
    const BookEntry *last = t.checked ? EntryById(entries, t.entryId) : nullptr;
    QString refusal;
    const auto report =
        last ? LoopReportOfJson(last->content.value(QLatin1String("check")).toObject(), refusal)
             : std::nullopt;
    // This way out skips the tail below, so it has to close the page's section itself.
    if (!report) {
        s += QStringLiteral("<p class=\"never-checked\">Never checked.</p>\n") + drift;
        s += QStringLiteral("</section>\n");
        return s;
    }
    std::optional<AsFoundCheck> asFound;
    // Only a last check as left is paired with an earlier one. A last check as found is itself the
    // found state, and its sheet gets a null pointer.
    if (last->phase == CheckPhaseName(CheckPhase::AsLeft)) {
        if (const BookEntry *found = AsFoundBefore(entries, *last))
            asFound = AsFoundOfJson(found->content.value(QLatin1String("check")).toObject(),
                                    QStringLiteral("book entry %1").arg(found->id), report->unit,
                                    refusal);
    }
    // The chart is handed over as finished markup for the sheet to include; it isn't appended
    // here. The pointer to `asFound` refers to a local, which lives through this call.
    s += LoopSheetBody(*report, asFound ? &*asFound : nullptr, drift);
    s += QStringLiteral("<p class=\"note entry\">Book entry %1, %2 by %3, %4.</p>\n")
             .arg(Esc(last->id), Esc(TimeText(last->when)), Esc(last->technician),
                  Esc(last->phase));
    s += QStringLiteral("</section>\n");
    return s;
}

// Where a tag is: its row of the I/O list, else what its last check says.
QString WhereCell(const TagStatus &t, const QList<BookEntry> &entries, const char *what)
{
    const QString key = QString::fromLatin1(what);
    // Being present decides, not being filled: an empty cell in the I/O list still wins over what
    // the last check says.
    if (t.cells.contains(key))
        return t.cells.value(key);
    const BookEntry *last = t.checked ? EntryById(entries, t.entryId) : nullptr;
    if (!last)
        return {};
    // Only the first channel of the check is named. Qt's JSON getters give empty values for what
    // is absent, so a check without channels ends as an empty text, not as an error.
    if (key == QLatin1String("channel"))
        return last->content.value(QLatin1String("check"))
            .toObject()
            .value(QLatin1String("channels"))
            .toArray()
            .at(0)
            .toObject()
            .value(QLatin1String("channel"))
            .toString();
    const QJsonValue v = last->content.value(key);
    // toString on a JSON number gives an empty text, so numbers are turned into text separately: a
    // station stored as 3 shows as "3".
    return v.isDouble() ? QString::number(v.toInt()) : v.toString();
}

// links[i] belongs to tags[i], so `links` must be at least as long as `tags`. The caller chooses
// whether they lead to files or to anchors in the same document.
QString IndexBody(const QString &title, const QList<TagStatus> &tags,
                  const QHash<QString, QList<BookEntry>> &entries, const QStringList &links,
                  const QDateTime &now)
{
    int passed = 0, failed = 0, never = 0, overdue = 0;
    for (const TagStatus &t : tags) {
        // A bool adds 0 or 1. Passed, failed and never add up to the number of tags, while overdue
        // is counted beside them and overlaps: 10 tags may be 6, 1 and 3 with 4 overdue.
        passed += t.checked && t.passed;
        failed += t.checked && !t.passed;
        never += !t.checked;
        overdue += t.due && *t.due < now.toUTC().date();
    }
    QString s = QStringLiteral("<section class=\"page index\">\n<h1>%1</h1>\n").arg(Esc(title));
    s += QStringLiteral("<p class=\"totals\">%1 tags: %2 passed, %3 failed, %4 never checked, %5 "
                        "overdue. Made %6.</p>\n")
             .arg(tags.size())
             .arg(passed)
             .arg(failed)
             .arg(never)
             .arg(overdue)
             .arg(Esc(TimeText(now)));
    s += QStringLiteral("<table class=\"index\">\n<tr><th>Tag</th><th>Description</th>"
                        "<th>Port</th><th>Station</th><th>Channel</th><th>Last verdict</th>"
                        "<th>When</th><th>By</th><th>Due</th></tr>\n");
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const TagStatus &t = tags[i];
        // The same test as for the overdue total, so the marked rows match that number. A tag due
        // today is not late yet; it becomes so when the UTC date moves on.
        const bool late = t.due && *t.due < now.toUTC().date();
        s += QStringLiteral("<tr class=\"tag\" data-tag=\"%1\"><td><a href=\"%2\">%1</a></td>"
                            "<td>%3</td><td>%4</td><td>%5</td><td>%6</td>"
                            "<td class=\"%7\">%8</td><td>%9</td><td>%10</td>"
                            "<td class=\"due%11\">%12</td></tr>\n")
                 .arg(Esc(t.tag), Esc(links[i]), Esc(t.cells.value(QStringLiteral("description"))),
                      Esc(WhereCell(t, entries.value(t.tag), "port")),
                      Esc(WhereCell(t, entries.value(t.tag), "station")),
                      Esc(WhereCell(t, entries.value(t.tag), "channel")), VerdictClass(t),
                      Esc(VerdictText(t)), t.checked ? Esc(TimeText(t.when)) : QString())
                 .arg(Esc(t.technician), late ? QStringLiteral(" overdue") : QString(),
                      t.due ? t.due->toString(Qt::ISODate) : QStringLiteral("-"));
    }
    s += QStringLiteral("</table>\n</section>\n");
    return s;
}

// `body` is inserted as markup, so its texts must be escaped already; only the title is escaped
// here. The single arg call also leaves per cent signs in the styles and the body alone.
QString Document(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                          "<title>%1</title>\n<style>%2%3</style>\n</head>\n<body>\n%4</body>\n"
                          "</html>\n")
        .arg(Esc(title), LoopSheetStyle(), QString::fromLatin1(DossierStyle), body);
}

} // namespace

QByteArray EntriesCsv(const QList<BookEntry> &entries)
{
    QString s = QStringLiteral("id,tag,time,technician,kind,phase,verdict,worst_error_percent,"
                               "excluded_by\r\n");
    // Maps a target's id to the id of the entry that excludes it, filled beforehand because the
    // exclusion may come later in the list. If two exclusions name one target, the later in the
    // list is shown.
    QHash<QString, QString> excludedBy;
    for (const BookEntry &e : entries) {
        if (e.kind == QLatin1String("exclusion"))
            excludedBy.insert(e.target, e.id);
    }
    for (const BookEntry &e : entries) {
        // The cells must keep the order of the header row above. An exclusion has its reason in
        // the verdict column, and an entry without a worst error gets an empty cell, not a zero.
        const QStringList row = {e.id,
                                 e.tag,
                                 e.when.toUTC().toString(Qt::ISODateWithMs),
                                 e.technician,
                                 e.kind,
                                 e.phase,
                                 e.kind == QLatin1String("exclusion") ? e.reason : e.verdict,
                                 e.worstPercent ? SignedPercentText(*e.worstPercent) : QString(),
                                 excludedBy.value(e.id)};
        QStringList cells;
        for (const QString &c : row)
            cells << CsvCell(c);
        // Rows end in CR LF, as RFC 4180 has it for CSV, the last row included.
        s += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return s.toUtf8();
}

QString WorstPointText(const BookEntry &check)
{
    std::optional<double> worst;
    QString where;
    const QJsonObject json = check.content.value(QLatin1String("check")).toObject();
    for (const QJsonValue &c : json.value(QLatin1String("channels")).toArray()) {
        const QJsonObject channel = c.toObject();
        for (const QJsonValue &p : channel.value(QLatin1String("points")).toArray()) {
            const QJsonObject point = p.toObject();
            const QJsonValue dev = point.value(QLatin1String("deviationPercent"));
            // Size is compared without the sign but kept with it, and a tie stays with the point
            // seen first: 0.2, -0.9, 0.9 gives -0.9. A point whose deviation is missing or no
            // number is passed over.
            if (!dev.isDouble() || (worst && std::abs(dev.toDouble()) <= std::abs(*worst)))
                continue;
            worst = dev.toDouble();
            where = QStringLiteral("%1 %2 %").arg(channel.value(QLatin1String("channel")).toString(),
                                                  PercentText(point.value(QLatin1String("point")).toDouble()));
        }
    }
    if (!worst)
        return {};
    return QStringLiteral("%1: %2 % of span").arg(where, SignedPercentText(*worst));
}

QByteArray TagsJUnit(const QString &suite, const QList<TagStatus> &tags,
                     const QHash<QString, BookEntry> &last, const QDateTime &now)
{
    JUnitSuite s;
    s.name = suite;
    s.timestamp = now;
    for (const TagStatus &t : tags) {
        JUnitCase c;
        c.name = t.tag;
        c.className = suite;
        // `last` is keyed by entry id, not by tag. The entry may be absent, so each use below
        // tests for it; a failed tag without its entry is still reported, with the verdict alone.
        const auto entry = last.constFind(t.entryId);
        if (!t.checked) {
            c.outcome = JUnitCase::Outcome::Skipped;
            c.message = QStringLiteral("never checked");
        } else if (!t.passed) {
            // A tag that passed goes through neither branch and keeps the outcome a new JUnitCase
            // starts with, so that default has to mean passed.
            const QString worst = entry != last.constEnd() ? WorstPointText(*entry) : QString();
            c.outcome = JUnitCase::Outcome::Failed;
            c.type = t.verdict;
            c.message = worst.isEmpty() ? t.verdict
                                        : QStringLiteral("%1, worst %2").arg(t.verdict, worst);
            if (entry != last.constEnd())
                c.text = entry->content.value(QLatin1String("check"))
                             .toObject()
                             .value(QLatin1String("summary"))
                             .toString();
        }
        if (entry != last.constEnd())
            c.systemOut = QStringLiteral("book entry %1, %2 by %3")
                              .arg(entry->id, TimeText(entry->when), entry->technician);
        s.cases.append(c);
    }
    return JUnitXml({s});
}

QString DriftChartSvg(const QList<HistoryStep> &history)
{
    // The checks that stand as found, not excluded, oldest first.
    QList<const HistoryStep *> checks;
    // The list holds pointers into `history`, and nothing is sorted here: the steps must already
    // come oldest first, since the last one sets the tolerance and the index sets the place on the
    // x axis.
    for (const HistoryStep &s : history) {
        if (s.entry.kind == QLatin1String("check") && s.entry.excludedBy.isEmpty() &&
            !s.points.isEmpty())
            checks.append(&s);
    }
    // The plot frame runs from L to R and T to B within W by H. The 46 units on the left hold the
    // scale, the 140 on the right the legend, and the 25 below the dates and the caption.
    constexpr double W = 660, H = 185, L = 46, R = 520, T = 10, B = 160;
    QString s = QStringLiteral("<svg class=\"drift\" xmlns=\"http://www.w3.org/2000/svg\" "
                               "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"drift\">\n")
                    .arg(W)
                    .arg(H);
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(L), Num(T), Num(R - L), Num(B - T));
    // Returning here also guards what follows: checks.last() needs at least one check.
    if (checks.isEmpty()) {
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"12\" text-anchor=\"middle\">"
                            "no check yet</text>\n</svg>\n")
                 .arg(Num((L + R) / 2), Num((T + B) / 2));
        return s;
    }
    // The newest check's tolerance draws the band for the whole chart, older checks included.
    const double tol =
        checks.last()->entry.content.value(QLatin1String("check")).toObject().value(QLatin1String("tolerancePercent")).toDouble();
    // The series: one per channel and point, in the order first seen.
    QStringList keys;
    // Labels are looked up by key; `keys` alone holds the order of colours and legend, because a
    // QMap sorts. A label is the one from the first check in which the point appears.
    QMap<QString, QString> labels;
    // Starting at twice the tolerance keeps the band to half the height at most, and the floor of
    // 0.1 keeps y() from dividing by zero when the tolerance is 0.
    double reach = std::max(2 * tol, 0.1);
    for (const HistoryStep *c : checks) {
        for (const PointDrift &p : c->points) {
            const QString key = QStringLiteral("%1/%2").arg(p.channel).arg(p.raw);
            if (!keys.contains(key)) {
                keys << key;
                labels.insert(key, QStringLiteral("%1 %2 %").arg(p.channel, PercentText(p.percent)));
            }
            if (p.foundPercent)
                reach = std::max(reach, std::abs(*p.foundPercent) * 1.15);
        }
    }
    // Rounded up, so no point is cut off: with a tolerance of 0.25 and a largest error of 0.9,
    // reach goes from 0.5 to 1.035 and then to 1.1.
    reach = std::ceil(reach * 10) / 10; // a round reach: tenths of a per cent
    const int n = static_cast<int>(checks.size());
    // Checks are spaced evenly by index, not by the time between them: three stand at 66, 283 and
    // 500. A single check goes in the middle, which also avoids dividing by n - 1 = 0.
    auto x = [&](int i) { return n == 1 ? (L + R) / 2 : L + 20 + i * (R - L - 40) / (n - 1); };
    // SVG's y grows downwards, hence the minus: zero is at 85, +reach at the top edge 10 and
    // -reach at the bottom edge 160.
    auto y = [&](double v) { return (T + B) / 2 - v / reach * (B - T) / 2; };
    // The band, zero and the scale.
    s += QStringLiteral("<rect class=\"band\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                        "fill=\"#bfe3c6\" fill-opacity=\"0.6\"/>\n")
             .arg(Num(L), Num(y(tol)), Num(R - L), Num(y(-tol) - y(tol)));
    s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#000\" "
                        "stroke-width=\"0.5\" stroke-dasharray=\"3 2\"/>\n")
             .arg(Num(L), Num(y(0)), Num(R));
    for (const double v : {reach, tol, -tol, -reach}) {
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"9\" text-anchor=\"end\">%3</text>\n")
                 .arg(Num(L - 3), Num(y(v) + 3), SignedPercentText(v));
    }
    for (int i = 0; i < n; ++i) {
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"9\" text-anchor=\"middle\">%3"
                            "</text>\n")
                 .arg(Num(x(i)), Num(B + 11), DayText(checks[i]->entry.when));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"9\" text-anchor=\"middle\">checks as "
                        "found, by date (UTC); band: the tolerance</text>\n")
             .arg(Num((L + R) / 2), Num(H - 3));
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QString colour = SeriesColours[k % SeriesColours.size()];
        QStringList line;
        QString marks;
        for (int i = 0; i < n; ++i) {
            for (const PointDrift &p : checks[i]->points) {
                // The key must be built exactly as in the loop that filled `keys`. A check without
                // a found value for this point adds nothing, and the line then joins its
                // neighbours straight across the gap.
                if (QStringLiteral("%1/%2").arg(p.channel).arg(p.raw) != keys[k] || !p.foundPercent)
                    continue;
                line << QStringLiteral("%1,%2").arg(Num(x(i)), Num(y(*p.foundPercent)));
                marks += QStringLiteral("<circle class=\"found\" cx=\"%1\" cy=\"%2\" r=\"2.6\" "
                                        "fill=\"%3\" data-point=\"%4\" data-entry=\"%5\" "
                                        "data-error=\"%6\"%7/>\n")
                             .arg(Num(x(i)), Num(y(*p.foundPercent)), colour, Esc(labels[keys[k]]),
                                  checks[i]->entry.id, SignedPercentText(*p.foundPercent),
                                  p.drift ? QStringLiteral(" data-drift=\"%1\"")
                                                .arg(SignedPercentText(*p.drift))
                                          : QString());
            }
        }
        // A line needs two points; a series with one shows only its circle.
        if (line.size() > 1)
            s += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" "
                                "stroke-width=\"1\"/>\n")
                     .arg(line.join(QLatin1Char(' ')), colour);
        // Later elements are painted over earlier ones, so the circles come after the line.
        s += marks;
        // Legend rows are 12 units apart, at 18, 30, 42 and so on, in the order of the series.
        const double ly = T + 8 + k * 12;
        s += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"3\" fill=\"%3\"/><text x=\"%4\" "
                            "y=\"%5\" font-size=\"9\">%6</text>\n")
                 .arg(Num(R + 14), Num(ly), colour, Num(R + 22), Num(ly + 3),
                      Esc(labels[keys[k]]));
    }
    s += QStringLiteral("</svg>\n");
    return s;
}

QList<DossierFile> Dossier(const QString &title, const QList<TagStatus> &tags,
                           const QHash<QString, QList<BookEntry>> &entries, const QDateTime &now)
{
    // Names depend on the order of `tags`: of two tags that clash, the first keeps the plain name
    // and the next gets the number.
    QSet<QString> taken;
    QStringList files;
    for (const TagStatus &t : tags)
        files << FileNameOf(t.tag, taken);
    QStringList pageLinks, anchors;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        // The same text is the file's name in the result and the link in index.html, so it is
        // relative and uses a forward slash.
        pageLinks << QStringLiteral("tags/") + files[i];
        // Anchors count positions from 1 and leave the tag's text out, so they are unique and
        // valid as ids whatever characters a tag has.
        anchors << QStringLiteral("tag-%1").arg(i + 1);
    }
    QList<DossierFile> out;
    // The joint document holds the pages itself, so its index links to "#tag-1" and so on, not to
    // files.
    QString all = IndexBody(title, tags, entries, [&] {
        QStringList links;
        for (const QString &a : anchors)
            links << QLatin1Char('#') + a;
        return links;
    }(), now);
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const QString body = TagPageBody(tags[i], entries.value(tags[i].tag), anchors[i]);
        out.append({pageLinks[i],
                    Document(QStringLiteral("%1: %2").arg(title, tags[i].tag), body).toUtf8()});
        all += body;
    }
    // Prepended in reverse: index.html goes in last and so comes first, then dossier.html, then
    // the pages in tag order.
    out.prepend({QStringLiteral("dossier.html"), Document(title, all).toUtf8()});
    out.prepend({QStringLiteral("index.html"),
                 Document(title, IndexBody(title, tags, entries, pageLinks, now)).toUtf8()});
    return out;
}

} // namespace tq08cli
