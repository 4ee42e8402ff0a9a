// tq08r book status: each tag's last verdict, when and by whom, its due date
// or that it was never checked; the totals.
#include "cli/commands/book_command.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "cli/session.h"
#include "loopcheck/loopcheck.h"
#include "module/number_text.h"

namespace tq08cli
{

namespace
{

// One tag of the --json answer. Every key is there for every tag, with null where there is no
// value, so a reader need not test for missing keys. A tag never checked has null for verdict,
// entry, time, technician, recordedIn and origin.
QJsonObject TagJson(const TagStatus &t)
{
    QJsonObject cells;
    for (auto it = t.cells.constBegin(); it != t.cells.constEnd(); ++it)
        cells.insert(it.key(), it.value());
    // A pass is mostly the last check too: its time written once (a
    // refinery's book has tens of thousands of tags).
    const QString when = t.checked ? t.when.toString(Qt::ISODateWithMs) : QString();
    QJsonObject o{{QStringLiteral("tag"), t.tag},
                  {QStringLiteral("checked"), t.checked},
                  {QStringLiteral("passed"), t.passed},
                  {QStringLiteral("verdict"), t.checked ? QJsonValue(t.verdict) : QJsonValue()},
                  {QStringLiteral("entry"), t.checked ? QJsonValue(t.entryId) : QJsonValue()},
                  {QStringLiteral("time"), t.checked ? QJsonValue(when) : QJsonValue()},
                  {QStringLiteral("technician"), t.checked ? QJsonValue(t.technician) : QJsonValue()},
                  {QStringLiteral("worstPercent"),
                   t.worstPercent ? QJsonValue(*t.worstPercent) : QJsonValue()},
                  {QStringLiteral("lastPassed"),
                   t.lastPassed ? QJsonValue(*t.lastPassed == t.when
                                                 ? when
                                                 : t.lastPassed->toString(Qt::ISODateWithMs))
                                : QJsonValue()},
                  {QStringLiteral("due"),
                   t.due ? QJsonValue(t.due->toString(Qt::ISODate)) : QJsonValue()},
                  {QStringLiteral("intervalDays"), t.intervalDays},
                  {QStringLiteral("recordedIn"), t.checked ? QJsonValue(t.originName) : QJsonValue()},
                  {QStringLiteral("origin"), t.checked ? QJsonValue(t.origin) : QJsonValue()},
                  {QStringLiteral("cells"), cells}};
    return o;
}

} // namespace

// One pass over the tags does two things: it counts the totals over the whole book and collects
// the tags that the filters let through, as JSON or as table rows. The options are checked before
// the book is opened, and the book is opened for reading here.
int BookStatus(Session &s, const QStringList &pos)
{
    const OwnOptions &own = s.Own();
    if (!pos.isEmpty())
        return s.Usage(QStringLiteral("book status takes no argument \"%1\"").arg(pos.join(' ')));
    // Empty means no --due filter, which is not the same as 0: with 0 the tags due today or
    // earlier are shown, together with those that have no due date.
    std::optional<int> dueDays;
    if (own.IsSet(QStringLiteral("due"))) {
        // The text is parsed to an optional, so a word in place of a number is refused and not
        // taken as 0.
        const auto n = ParseInt32(own.Value(QStringLiteral("due")));
        if (!n || *n < 0 || *n > 36500)
            return s.Usage(QStringLiteral("--due \"%1\" refused: give the days ahead, 0 to 36500")
                               .arg(own.Value(QStringLiteral("due"))));
        dueDays = *n;
    }
    const bool failedOnly = own.IsSet(QStringLiteral("failed"));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, false))
        return *refused;
    QString error;
    const auto status = book.Status(error);
    if (!status)
        return s.Fail({ExitUsage, QStringLiteral("the book %1 cannot be read: %2")
                                      .arg(book.Location(), error)});
    // The day is the UTC one, as is the time column of the table, so a tag turns overdue at
    // midnight UTC and not at local midnight. It is taken once, so all tags are held against the
    // same day.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    int passed = 0, failed = 0, never = 0, overdue = 0;
    // What is shown is made only for the form shown: a refinery's book
    // has tens of thousands of tags.
    const bool json = s.Options().json;
    qsizetype shown = 0;
    QJsonArray tags;
    QList<QStringList> rows;
    for (const TagStatus &t : *status) {
        // The totals are counted before the filters below, so they speak of the whole book
        // whatever is shown. Each tag adds to just one of passed, failed and never; overdue is
        // counted besides and may overlap them.
        passed += t.checked && t.passed;
        failed += t.checked && !t.passed;
        never += !t.checked;
        // A tag due today is not overdue yet: with today 10 March, a due date of 9 March counts
        // and 10 March does not.
        overdue += t.due && *t.due < today;
        // A tag never checked is due now.
        if (dueDays && t.due && *t.due > today.addDays(*dueDays))
            continue;
        // Given together, --due and --failed both have to let a tag through. A tag never checked
        // has not failed, so --failed leaves it out.
        if (failedOnly && (!t.checked || t.passed))
            continue;
        // Counted by hand, since only one of tags and rows is filled and neither size serves both
        // forms.
        ++shown;
        if (json) {
            tags.append(TagJson(t));
            continue;
        }
        // The cells must stand in the order of the headings given to PrintTable below: tag, last
        // verdict, when, by, due, worst, recorded in.
        rows.append({t.tag, t.checked ? t.verdict : QStringLiteral("never checked"),
                     t.checked ? t.when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString(),
                     t.technician,
                     t.due ? t.due->toString(Qt::ISODate) + (*t.due < today ? QStringLiteral(" (overdue)") : QString())
                           : QStringLiteral("-"),
                     t.worstPercent ? SignedPercentText(*t.worstPercent) : QString(),
                     t.checked ? t.originName : QString()});
    }
    // Here tags is the number of tags in the book and shown the number after the filters: of 500
    // tags with 12 failed, --failed gives tags 500 and shown 12.
    const QJsonObject totals{{QStringLiteral("tags"), status->size()},
                             {QStringLiteral("passed"), passed},
                             {QStringLiteral("failed"), failed},
                             {QStringLiteral("never"), never},
                             {QStringLiteral("overdue"), overdue},
                             {QStringLiteral("shown"), shown}};
    s.PrintTable(QJsonObject{{QStringLiteral("book"), book.Location()},
                             {QStringLiteral("tags"), tags},
                             {QStringLiteral("totals"), totals}},
                 {QStringLiteral("tag"), QStringLiteral("last verdict"), QStringLiteral("when (UTC)"),
                  QStringLiteral("by"), QStringLiteral("due"), QStringLiteral("worst % of span"),
                  QStringLiteral("recorded in")},
                 rows);
    // The closing sentence is for people only; under --json the output must stay one JSON
    // document, which already holds the same totals.
    if (!s.Options().json) {
        s.Out() << QStringLiteral("%1 tags: %2 passed, %3 failed, %4 never checked, %5 overdue")
                       .arg(status->size())
                       .arg(passed)
                       .arg(failed)
                       .arg(never)
                       .arg(overdue);
        // Said only when a filter left something out; otherwise it would repeat the first number.
        if (shown != status->size())
            s.Out() << QStringLiteral("; %1 shown").arg(shown);
        s.Out() << '\n';
        s.Out().flush();
    }
    return ExitOk;
}

} // namespace tq08cli
