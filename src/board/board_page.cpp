/*
 * Builds the board's HTML pages, its progress chart and its stylesheet as plain values, without
 * reading the book or answering requests itself. MakeBoardSnapshot goes through the tag statuses
 * once and gathers verdicts, totals, groups and the progress curve; BoardIndexPage then only lays
 * out that snapshot, so its numbers agree with one another. BoardTagPage works from one tag's
 * entries and status instead. The pages share Head, which opens the document, and each page
 * function closes it. Text from the book passes through BoardEscape on its way into the markup,
 * and verdict class names tie the rows to the rules in BoardStylesheet.
 */
#include "board/board_page.h"

#include <algorithm>

#include <QHash>
#include <QUrl>

#include "book/book_export.h"
#include "loopcheck/loopcheck.h"

namespace tq08cli
{

namespace
{

QString Link(const QString &path, const QString &key, const QString &value)
{
    // Two encodings in this order: percent-encoding keeps a "&" or "=" in the value from splitting
    // the query, then BoardEscape makes the whole address fit for an HTML attribute. Callers put
    // the result in as it is; escaping it again would spoil it.
    return BoardEscape(path + QLatin1Char('?') + key + QLatin1Char('=') +
                       QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QString TagLink(const QString &tag)
{
    // Both values go into one arg call on purpose. The address may hold percent codes such as
    // "%20", which a second, chained arg would take for a place marker and overwrite.
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(Link(QStringLiteral("/tag"), QStringLiteral("name"), tag), BoardEscape(tag));
}

QString SheetLink(const QString &entry)
{
    return QStringLiteral("<a class=\"sheet\" href=\"%1\">sheet</a>")
        .arg(Link(QStringLiteral("/sheet"), QStringLiteral("entry"), entry));
}

QString Head(const QString &title, bool refresh)
{
    // Leaves body and html open, so every caller has to append the closing tags. The title is
    // escaped here and must be passed in raw.
    QString h = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                               "<meta name=\"viewport\" content=\"width=device-width\">\n");
    if (refresh)
        h += QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">\n").arg(BoardRefreshSeconds);
    h += QStringLiteral("<title>%1</title>\n<link rel=\"stylesheet\" href=\"/board.css\">\n"
                        "</head>\n<body>\n")
             .arg(BoardEscape(title));
    return h;
}

QString CountsText(const BoardCounts &c)
{
    return QStringLiteral("%1 tags: %2 passed, %3 failed, %4 due, %5 never checked")
        .arg(c.tags)
        .arg(c.passed)
        .arg(c.failed)
        .arg(c.due)
        .arg(c.never);
}

QString CountCells(const BoardCounts &c)
{
    // The five cells follow the order of the group table's header in BoardIndexPage: tags, passed,
    // failed, due, never checked. Change both together.
    return QStringLiteral("<td class=\"n\">%1</td><td class=\"n passed\">%2</td>"
                          "<td class=\"n failed\">%3</td><td class=\"n due\">%4</td>"
                          "<td class=\"n never\">%5</td>")
        .arg(c.tags)
        .arg(c.passed)
        .arg(c.failed)
        .arg(c.due)
        .arg(c.never);
}

QString DueText(const TagStatus &t, const QDate &today)
{
    if (!t.due)
        return QStringLiteral("-");
    QString text = t.due->toString(Qt::ISODate);
    // A check due today is not yet overdue; the mark appears from the day after.
    if (*t.due < today)
        text += QStringLiteral(" (overdue)");
    return text;
}

// The check's own verdict word where it says more than passed or failed
// (" (read-back differs)"); empty for "pass" and "fail".
QString VerdictWord(const TagStatus &t)
{
    if (!t.checked || t.verdict == QLatin1String("pass") || t.verdict == QLatin1String("fail"))
        return {};
    // The word is returned unescaped; TagRow escapes it together with the verdict name.
    return QStringLiteral(" (%1)").arg(t.verdict);
}

QString TagRow(const TagStatus &t, BoardVerdict v, const QDate &today)
{
    // The verdict is handed in rather than worked out again, so the row shows the same one that
    // was counted in the totals.
    const QString cls = BoardVerdictClass(v);
    // The row has eight cells, to match TagHeader and the colspan of the group headings. All ten
    // values are filled in by one arg call, so a "%1" inside a description stays as text instead
    // of being replaced by a later value.
    return QStringLiteral("<tr class=\"tag %1\" data-tag=\"%2\"><td>%3</td><td>%4</td>"
                          "<td class=\"verdict\">%5</td><td>%6</td><td>%7</td><td>%8</td>"
                          "<td class=\"n\">%9</td><td>%10</td></tr>\n")
        .arg(cls, BoardEscape(t.tag), TagLink(t.tag),
             BoardEscape(t.cells.value(QStringLiteral("description"))),
             BoardEscape(BoardVerdictName(v) + VerdictWord(t)),
             t.checked ? t.when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString(),
             BoardEscape(t.checked ? t.technician : QString()), BoardEscape(DueText(t, today)),
             t.worstPercent ? SignedPercentText(*t.worstPercent) : QString(),
             t.checked ? SheetLink(t.entryId) : QString());
}

const QString TagHeader = QStringLiteral(
    "<tr><th>tag</th><th>description</th><th>verdict</th><th>last check (UTC)</th><th>by</th>"
    "<th>due</th><th>worst % of span</th><th></th></tr>\n");

QString PageLink(const QString &group, int page, const QString &text)
{
    // The page number comes first and is always present, so the group can simply be added with
    // "&"; without a group the link covers all tags. The finished address is escaped as a whole
    // below, which turns that "&" into "&amp;". The link text is inserted as given, so a caller
    // passing a group name has to escape it first.
    QString href = QStringLiteral("/?page=%1").arg(page);
    if (!group.isEmpty())
        href += QStringLiteral("&group=") + QString::fromLatin1(QUrl::toPercentEncoding(group));
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(BoardEscape(href), text);
}

} // namespace

QString BoardVerdictName(BoardVerdict v)
{
    switch (v) {
    case BoardVerdict::Passed: return QStringLiteral("passed");
    case BoardVerdict::Failed: return QStringLiteral("failed");
    case BoardVerdict::Due: return QStringLiteral("due");
    case BoardVerdict::Never: return QStringLiteral("never checked");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new verdict is not handled.
    return {};
}

QString BoardVerdictClass(BoardVerdict v)
{
    // The name "never checked" would make two classes in an HTML attribute, so this verdict gets
    // the single word that the stylesheet uses. The other names are one word and serve as both.
    return v == BoardVerdict::Never ? QStringLiteral("never") : BoardVerdictName(v);
}

BoardVerdict BoardVerdictOf(const TagStatus &tag, const QDate &today)
{
    // The order of the tests sets the precedence. A tag without a check is Never whatever its due
    // date, and a failed one stays Failed even when it is overdue; only a passed tag can become
    // Due.
    if (!tag.checked)
        return BoardVerdict::Never;
    if (!tag.passed)
        return BoardVerdict::Failed;
    // The window includes its last day, and dates already past satisfy the same test, so overdue
    // tags are Due as well. A passed tag without a due date stays Passed.
    if (tag.due && *tag.due <= today.addDays(BoardDueWindowDays))
        return BoardVerdict::Due;
    return BoardVerdict::Passed;
}

void BoardCounts::Add(BoardVerdict v)
{
    // Each call raises the total and one of the four counters, so the four add up to the number of
    // tags.
    ++tags;
    switch (v) {
    case BoardVerdict::Passed: ++passed; break;
    case BoardVerdict::Failed: ++failed; break;
    case BoardVerdict::Due: ++due; break;
    case BoardVerdict::Never: ++never; break;
    }
}

BoardSnapshot MakeBoardSnapshot(QList<TagStatus> tags, const QDate &today, const QString &revision)
{
    BoardSnapshot s;
    s.revision = revision;
    s.today = today;
    // A single tag with a cabinet that is not blank switches the whole board to cabinets. Tags
    // without one are then gathered under "(no cabinet)" instead of being grouped by their port.
    const bool byCabinet = std::any_of(tags.cbegin(), tags.cend(), [](const TagStatus &t) {
        return !t.cells.value(QStringLiteral("cabinet")).trimmed().isEmpty();
    });
    s.groupedBy = byCabinet ? QStringLiteral("cabinet") : QStringLiteral("line");
    // The heading and the column differ for lines: the board says "line" but reads the cell named
    // "port".
    const QString column = byCabinet ? QStringLiteral("cabinet") : QStringLiteral("port");
    // The list is moved only after the scan above; from here on s.tags is the one to read. Its
    // order must not change afterwards, because verdicts runs parallel to it and the groups store
    // positions in it.
    s.tags = std::move(tags);
    s.verdicts.reserve(s.tags.size());
    QHash<QString, qsizetype> groupAt;
    QHash<QDate, int> passedOn;
    for (qsizetype i = 0; i < s.tags.size(); ++i) {
        const TagStatus &t = s.tags[i];
        const BoardVerdict v = BoardVerdictOf(t, today);
        s.verdicts.append(v);
        s.totals.Add(v);
        QString name = t.cells.value(column).trimmed();
        // A tag with no cells at all is told apart from one whose list merely leaves this column
        // blank.
        if (name.isEmpty())
            name = t.cells.isEmpty() ? QStringLiteral("(in no list)")
                                     : QStringLiteral("(no %1)").arg(s.groupedBy);
        // The hash keeps a position in s.groups, not a pointer, since appending a group may move
        // the list's storage. Groups therefore stand in the order in which their names first occur
        // among the tags.
        auto it = groupAt.find(name);
        if (it == groupAt.end()) {
            it = groupAt.insert(name, s.groups.size());
            s.groups.append(BoardGroup{name, {}, {}});
        }
        BoardGroup &g = s.groups[*it];
        g.counts.Add(v);
        g.tags.append(static_cast<int>(i));
        // Tests the check itself and not the verdict, so tags that are Due count as passed here
        // too. Each tag adds at most one, on the date of the check in its status.
        if (t.checked && t.passed)
            ++passedOn[t.when.date()];
    }
    // A hash gives its keys in no particular order, and both the running sum and the chart need
    // the days ascending.
    QList<QDate> days = passedOn.keys();
    std::sort(days.begin(), days.end());
    int sum = 0;
    for (const QDate &d : days) {
        // Turns daily counts into a running total: 3 tags on one day and 2 on a later one give the
        // points 3 and 5. Days without a passing check get no point.
        sum += passedOn.value(d);
        s.progress.append({d, sum});
    }
    return s;
}

QString BoardEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    // One pass over the source characters, so the "&" of an entity just written is never escaped
    // again. Both kinds of quote are covered because the result is also used inside attributes.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString BoardProgressSvg(const QList<QPair<QDate, int>> &progress, int total)
{
    // Size and margins in drawing units. The plot itself runs from x 56 to 704 and from y 16 to
    // 184; the margins hold the labels.
    constexpr int W = 720, H = 220, L = 56, R = 16, T = 16, B = 36;
    if (progress.isEmpty())
        return QStringLiteral("<p class=\"chart-none\">No tag has passed yet.</p>\n");
    const QDate first = progress.first().first;
    const QDate last = progress.last().first;
    // At least 1, because with a single day the span is 0 and x would divide by it. That day's
    // point then sits on the left edge.
    const qint64 days = std::max<qint64>(1, first.daysTo(last));
    // Keeps y from dividing by zero when the total is 0.
    const int top = std::max(1, total);
    // With 10 days between first and last, day 5 lands at 56 + 648 * 5 / 10 = 380.
    auto x = [&](const QDate &d) { return L + (W - L - R) * double(first.daysTo(d)) / days; };
    // SVG's y grows downwards, hence the 1.0 minus. With a total of 40, a count of 10 lands at 16
    // + 168 * 0.75 = 142.
    auto y = [&](int n) { return T + (H - T - B) * (1.0 - double(n) / top); };
    QString points;
    int before = 0;
    // From the second day on, two points are written: one at the new day with the old count, one
    // with the new count. Days with counts 3 and then 5 draw a flat line at 3 and an upright to 5.
    // The curve ends at the last passing day, not at today.
    for (const auto &[day, n] : progress) {
        // A step: the count holds until the day it grows.
        if (!points.isEmpty())
            points += QStringLiteral("%1,%2 ").arg(x(day), 0, 'f', 1).arg(y(before), 0, 'f', 1);
        points += QStringLiteral("%1,%2 ").arg(x(day), 0, 'f', 1).arg(y(n), 0, 'f', 1);
        before = n;
    }
    QString s = QStringLiteral(
                    "<svg class=\"progress\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                    "width=\"%1\" height=\"%2\" role=\"img\" aria-label=\"tags passed over the days\">\n")
                    .arg(W)
                    .arg(H);
    s += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#555\"/>\n")
             .arg(L).arg(H - B).arg(W - R);
    s += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#555\"/>\n")
             .arg(L).arg(T).arg(H - B);
    // The dashed line marks the full number of tags; y(top) is the upper edge of the plot, so the
    // curve touches it once every tag has passed.
    s += QStringLiteral("<line class=\"goal\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#999\" "
                        "stroke-dasharray=\"4 4\"/>\n")
             .arg(L).arg(y(top), 0, 'f', 1).arg(W - R);
    s += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"#1a7f37\" stroke-width=\"2\"/>\n")
             .arg(points.trimmed());
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"12\">%3</text>\n")
             .arg(L - 6).arg(y(top) + 4, 0, 'f', 1).arg(top);
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"12\">0</text>\n")
             .arg(L - 6).arg(H - B + 4);
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"12\">%3</text>\n")
             .arg(L).arg(H - 12).arg(first.toString(Qt::ISODate));
    // With only one day the label on the left says it all, and a second would repeat the same
    // date.
    if (last != first)
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"12\">%3</text>\n")
                 .arg(W - R).arg(H - 12).arg(last.toString(Qt::ISODate));
    // Sits 6 units above the end of the curve. It prints the real total, not top, which is raised
    // to 1 for the scale.
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"12\" "
                        "class=\"now\">%3 of %4</text>\n")
             .arg(W - R)
             .arg(y(progress.last().second) - 6, 0, 'f', 1)
             .arg(progress.last().second)
             .arg(total);
    s += QStringLiteral("</svg>\n");
    return s;
}

QByteArray BoardIndexPage(const BoardSnapshot &s, const QString &book, const QString &group,
                          int page)
{
    // The rows in the groups' order, each with its group.
    QList<int> shown;
    // Runs parallel to shown: entry i is the group of row i. The pointers lead into s.groups,
    // which stays unchanged while the page is built.
    QList<const BoardGroup *> rowGroup;
    const BoardGroup *only = nullptr;
    for (const BoardGroup &g : s.groups) {
        // An empty name means no filter. A name that matches no group leaves shown empty and only
        // null, which is how the page later knows to say that the book has no such group.
        if (!group.isEmpty() && g.name != group)
            continue;
        if (!group.isEmpty())
            only = &g;
        shown += g.tags;
        for (qsizetype i = 0; i < g.tags.size(); ++i)
            rowGroup.append(&g);
    }
    // Rounds up, so one row beyond a full page opens another. No rows still make one page, which
    // gives the clamp below a valid range.
    const int pages = std::max<int>(1, (shown.size() + BoardTagsPerPage - 1) / BoardTagsPerPage);
    // A page number from outside the range shows the nearest existing page instead of an error.
    page = std::clamp(page, 1, pages);

    // The counts are part of the title, so a browser tab shows them without the page being opened.
    QString h = Head(QStringLiteral("tq08r board: ") + CountsText(s.totals), true);
    h += QStringLiteral("<header><h1>Commissioning board</h1><p class=\"book\">%1 &middot; %2 "
                        "&middot; reloads every %3 s</p></header>\n")
             .arg(BoardEscape(book), s.today.toString(Qt::ISODate))
             .arg(BoardRefreshSeconds);
    h += QStringLiteral("<section class=\"totals\">\n<p class=\"all\">%1 tags</p>\n"
                        "<p class=\"passed\"><b>%2</b> passed</p>\n<p class=\"failed\"><b>%3</b> "
                        "failed</p>\n<p class=\"due\"><b>%4</b> due</p>\n<p class=\"never\"><b>%5</b> "
                        "never checked</p>\n</section>\n")
             .arg(s.totals.tags)
             .arg(s.totals.passed)
             .arg(s.totals.failed)
             .arg(s.totals.due)
             .arg(s.totals.never);
    h += QStringLiteral("<section class=\"chart\"><h2>Tags passed (and due), over the days "
                        "of their passing check</h2>\n");
    h += BoardProgressSvg(s.progress, s.totals.tags);
    h += QStringLiteral("</section>\n");

    h += QStringLiteral("<section class=\"groups\"><h2>By %1</h2>\n<table class=\"groups\">\n"
                        "<tr><th>%1</th><th>tags</th><th>passed</th><th>failed</th><th>due</th>"
                        "<th>never checked</th></tr>\n")
             .arg(s.groupedBy);
    // Lists every group even when one is chosen, so the reader can switch directly; totals and
    // chart also stay those of the whole book.
    for (const BoardGroup &g : s.groups) {
        // Group links lead to page 1, since the current page number means nothing in another
        // group. Comparing addresses is enough, as only points into this same list.
        h += QStringLiteral("<tr class=\"group%1\"><td>%2</td>%3</tr>\n")
                 .arg(only == &g ? QStringLiteral(" chosen") : QString(),
                      PageLink(g.name, 1, BoardEscape(g.name)), CountCells(g.counts));
    }
    h += QStringLiteral("</table>\n");
    if (only)
        h += QStringLiteral("<p><a href=\"/\">every %1</a></p>\n").arg(s.groupedBy);
    h += QStringLiteral("</section>\n");

    h += QStringLiteral("<section class=\"tags\"><h2>%1</h2>\n")
             .arg(only ? BoardEscape(QStringLiteral("%1 %2").arg(s.groupedBy, only->name))
                       : QStringLiteral("Tags"));
    if (!group.isEmpty() && !only)
        h += QStringLiteral("<p>The book has no %1 %2.</p>\n").arg(s.groupedBy, BoardEscape(group));
    QString nav;
    // Built once and put both above and below the table; with a single page it stays empty and
    // adds nothing.
    if (pages > 1) {
        nav = QStringLiteral("<p class=\"pages\">page %1 of %2 (%3 tags a page):").arg(page).arg(pages)
                  .arg(BoardTagsPerPage);
        // The current page is bold text and not a link. The others carry the group along, so
        // paging keeps the filter.
        for (int p = 1; p <= pages; ++p)
            nav += QLatin1Char(' ') + (p == page ? QStringLiteral("<b>%1</b>").arg(p)
                                                 : PageLink(group, p, QString::number(p)));
        nav += QStringLiteral("</p>\n");
    }
    h += nav;
    h += QStringLiteral("<table class=\"tags\">\n");
    // The clamped page keeps from within the list. Without rows both bounds are 0 and the loop
    // does not run.
    const int from = (page - 1) * BoardTagsPerPage;
    const int to = std::min<int>(shown.size(), from + BoardTagsPerPage);
    for (int i = from; i < to; ++i) {
        // i counts rows in display order, while k is the tag's position in the snapshot, valid for
        // both tags and verdicts.
        const int k = shown[i];
        // Each group's rows under its name.
        if (i == from || rowGroup[i] != rowGroup[i - 1]) {
            // The heading comes at each change of group and also at the top of every page, so a
            // group that runs over a page break is named again. With a chosen group the section
            // title already names it, and just the column header is written.
            if (!only)
                h += QStringLiteral("<tr class=\"heading\"><th colspan=\"8\">%1 %2</th></tr>\n")
                         .arg(s.groupedBy, BoardEscape(rowGroup[i]->name));
            h += TagHeader;
        }
        h += TagRow(s.tags[k], s.verdicts[k], s.today);
    }
    h += QStringLiteral("</table>\n");
    h += nav;
    h += QStringLiteral("</section>\n");
    h += QStringLiteral("<footer>passed: its last check passed; due: passed, and due again "
                        "within %1 days or overdue; failed: its last check did not pass; never "
                        "checked: no check in the book (or every one excluded).</footer>\n")
             .arg(BoardDueWindowDays);
    h += QStringLiteral("</body>\n</html>\n");
    return h.toUtf8();
}

QByteArray BoardTagPage(const QString &tag, const QList<BookEntry> &entries,
                        const std::optional<TagStatus> &status, const QDate &today,
                        const QString &book)
{
    QString h = Head(QStringLiteral("tq08r board: ") + tag, true);
    h += QStringLiteral("<header><h1>%1</h1><p class=\"book\">%2 &middot; <a href=\"/\">the "
                        "board</a></p></header>\n")
             .arg(BoardEscape(tag), BoardEscape(book));
    // Without a status this block is left out and the page goes straight to the entries.
    if (status) {
        // Uses the same rule as the index page, so for the same status and day both pages show the
        // same verdict.
        const BoardVerdict v = BoardVerdictOf(*status, today);
        // The sentence is put together raw and escaped once as a whole, since it contains the
        // technician's name and the verdict.
        h += QStringLiteral("<p class=\"status %1\">%2</p>\n")
                 .arg(BoardVerdictClass(v),
                      BoardEscape(BoardVerdictName(v) +
                                  (status->checked
                                       ? QStringLiteral(": last check %1 by %2")
                                             .arg(status->when.toString(
                                                      QStringLiteral("yyyy-MM-dd HH:mm")),
                                                  status->technician)
                                       : QString()) +
                                  (status->due ? QStringLiteral(", due %1").arg(DueText(*status, today))
                                               : QString())));
        if (!status->cells.isEmpty()) {
            h += QStringLiteral("<table class=\"cells\">\n");
            for (auto it = status->cells.constBegin(); it != status->cells.constEnd(); ++it)
                h += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n")
                         .arg(BoardEscape(it.key()), BoardEscape(it.value()));
            h += QStringLiteral("</table>\n");
        }
    }
    const QList<HistoryStep> history = TagHistory(entries);
    h += QStringLiteral("<h2>Its entries</h2>\n<table class=\"history\">\n<tr><th>entry</th>"
                        "<th>when (UTC)</th><th>by</th><th>as</th><th>verdict</th><th>point</th>"
                        "<th>error %</th><th>as left before %</th><th>drift %</th><th></th></tr>\n");
    // A missing figure is shown as "-", which keeps it apart from a measured zero.
    auto percent = [](const std::optional<double> &v) {
        return v ? SignedPercentText(*v) : QStringLiteral("-");
    };
    for (const HistoryStep &step : history) {
        const BookEntry &e = step.entry;
        const bool exclusion = e.kind == QLatin1String("exclusion");
        // An exclusion has no verdict of its own, so the column tells which entry it takes out and
        // why.
        QString verdict = exclusion ? QStringLiteral("excludes %1: %2").arg(e.target, e.reason)
                                    : e.verdict;
        if (!e.excludedBy.isEmpty())
            verdict += QStringLiteral(" (EXCLUDED by %1)").arg(e.excludedBy);
        // The order matters: an excluded check gets its own class before passed is looked at, so a
        // passing result that no longer counts is not shown in green.
        const QString cls = exclusion ? QStringLiteral("exclusion")
                            : !e.excludedBy.isEmpty() ? QStringLiteral("excluded")
                            : e.passed               ? QStringLiteral("passed")
                                                     : QStringLiteral("failed");
        // The first five of the table's ten columns. They are the same for each point of an entry,
        // so they are built once, ahead of the loop.
        const QString head =
            QStringLiteral("<td class=\"id\">%1</td><td>%2</td><td>%3</td><td>%4</td>"
                           "<td class=\"verdict\">%5</td>")
                .arg(BoardEscape(e.id), e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                     BoardEscape(e.technician), BoardEscape(exclusion ? QString() : e.phase),
                     BoardEscape(verdict));
        // Linked only for a check that has a stored sheet; exclusions never get a link.
        const QString sheet = !exclusion && !e.sheetHtml.isEmpty() ? SheetLink(e.id) : QString();
        // Needs as many cells as head, or the point columns of the following rows would shift.
        const QString blank = QStringLiteral("<td></td><td></td><td></td><td></td><td></td>");
        // An entry without points, such as an exclusion, still gets one row, with its worst error
        // in the error column if it has one.
        if (step.points.isEmpty()) {
            h += QStringLiteral("<tr class=\"entry %1\">%2<td>-</td><td class=\"n\">%3</td><td>-</td>"
                                "<td>-</td><td>%4</td></tr>\n")
                     .arg(cls, head, BoardEscape(percent(e.worstPercent)), sheet);
            continue;
        }
        bool first = true;
        for (const PointDrift &p : step.points) {
            // One row for each point. Only the first carries the entry's details and the sheet
            // link, so an entry with 5 points reads as one block of 5 rows.
            h += QStringLiteral("<tr class=\"entry %1\">%2<td>%3</td><td class=\"n\">%4</td>"
                                "<td class=\"n\">%5</td><td class=\"n\">%6</td><td>%7</td></tr>\n")
                     .arg(cls, first ? head : blank,
                          BoardEscape(QStringLiteral("%1 %2 %").arg(p.channel, PercentText(p.percent))),
                          BoardEscape(percent(p.foundPercent)), BoardEscape(percent(p.leftPercent)),
                          BoardEscape(percent(p.drift)), first ? sheet : QString());
            first = false;
        }
    }
    h += QStringLiteral("</table>\n");
    // Without entries there is nothing to plot, so the heading is left out together with the
    // chart.
    if (!history.isEmpty())
        h += QStringLiteral("<h2>Drift</h2>\n") + DriftChartSvg(history);
    h += QStringLiteral("</body>\n</html>\n");
    return h.toUtf8();
}

QByteArray BoardMessagePage(const QString &title, const QString &text)
{
    // No refresh here: a message would only be loaded again and again. The title goes to Head raw,
    // because Head escapes it itself, while the heading needs its own escaping.
    return (Head(title, false) +
            QStringLiteral("<h1>%1</h1>\n<p>%2</p>\n</body>\n</html>\n")
                .arg(BoardEscape(title), BoardEscape(text)))
        .toUtf8();
}

QByteArray BoardStylesheet()
{
    // The class names are those written by the functions above, so renaming one there means
    // changing it here. Rows of tags and rows of entries share the verdict colours through
    // tr.passed and tr.failed; the coloured left border needs tr.tag as well and so appears only
    // on the index page.
    return QByteArrayLiteral(
        "body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fff}\n"
        "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.15em;margin:1.2em 0 .4em}\n"
        "header .book{color:#555;margin:0}\n"
        "a{color:#0b4f9c}\n"
        ".totals{display:flex;gap:1em;flex-wrap:wrap}\n"
        ".totals p{margin:0;padding:.5em 1em;border-radius:4px;background:#eee;font-size:1.1em}\n"
        ".totals b{font-size:1.4em}\n"
        ".totals .passed{background:#d5f0dc}.totals .failed{background:#f9d3d0}\n"
        ".totals .due{background:#fbe9b7}.totals .never{background:#e4e4e4}\n"
        "table{border-collapse:collapse;margin:.3em 0}\n"
        "th,td{padding:.2em .6em;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}\n"
        "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
        "tr.heading th{background:#f3f3f3;border-top:2px solid #999;padding-top:.5em}\n"
        "tr.passed td.verdict,td.n.passed{color:#1a7f37;font-weight:bold}\n"
        "tr.failed td.verdict,td.n.failed{color:#c62828;font-weight:bold}\n"
        "tr.due td.verdict,td.n.due{color:#9a6700;font-weight:bold}\n"
        "tr.never td.verdict,td.n.never{color:#666}\n"
        "tr.tag.passed td:first-child{border-left:6px solid #2da44e}\n"
        "tr.tag.failed td:first-child{border-left:6px solid #d32f2f}\n"
        "tr.tag.due td:first-child{border-left:6px solid #e3a008}\n"
        "tr.tag.never td:first-child{border-left:6px solid #bbb}\n"
        "tr.entry.excluded td{color:#888;text-decoration:line-through}\n"
        "tr.entry.exclusion td{color:#555;font-style:italic}\n"
        "tr.group.chosen td{background:#eef4fb}\n"
        "p.status{font-weight:bold}p.status.passed{color:#1a7f37}p.status.failed{color:#c62828}\n"
        "p.status.due{color:#9a6700}p.status.never{color:#666}\n"
        "td.id{font-family:monospace;font-size:.85em}\n"
        "svg{max-width:100%;height:auto}\n"
        "footer{margin-top:2em;color:#666;font-size:.9em}\n");
}

} // namespace tq08cli
