// tq08r book verify: the hash chain of the book, entry by entry.
#include "cli/commands/book_command.h"

#include <QJsonObject>
#include <QTextStream>

#include "cli/session.h"

namespace tq08cli
{

// Two different failures end here with different statuses: a book that cannot be read gives
// ExitUsage, one that was read and whose chain does not hold gives ExitBookBroken.
int BookVerify(Session &s, const QStringList &pos)
{
    if (!pos.isEmpty())
        return s.Usage(QStringLiteral("book verify takes no argument \"%1\"").arg(pos.join(' ')));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, false))
        return *refused;
    QString error;
    const auto v = book.Verify(error);
    if (!v)
        return s.Fail({ExitUsage, QStringLiteral("the book %1 cannot be read: %2")
                                      .arg(book.Location(), error)});
    // These keys are in both answers; the ones that say where and why the chain broke are added
    // only for a broken book.
    QJsonObject json{{QStringLiteral("book"), book.Location()},
                     {QStringLiteral("sound"), v->sound},
                     {QStringLiteral("entries"), v->entries}};
    if (v->sound) {
        s.Print(json, {{QStringLiteral("sound"),
                        QStringLiteral("%1 entries, each chained to the one before").arg(v->entries)}});
        return ExitOk;
    }
    json.insert(QStringLiteral("brokenAt"), v->brokenSeq);
    // The id may be empty, and then the JSON has null and the message names the place alone.
    json.insert(QStringLiteral("brokenEntry"), v->brokenId.isEmpty() ? QJsonValue() : QJsonValue(v->brokenId));
    json.insert(QStringLiteral("why"), v->why);
    json.insert(QStringLiteral("brokenIn"), v->brokenOrigin);
    // Under --json the details go out before the failure is reported. Without it the failure line
    // is the whole answer.
    if (s.Options().json)
        s.Print(json, {});
    const QString entry = v->brokenId.isEmpty()
                              ? QStringLiteral("place %1").arg(v->brokenSeq)
                              : QStringLiteral("entry %1 (place %2)").arg(v->brokenId).arg(v->brokenSeq);
    return s.Fail({ExitBookBroken, QStringLiteral("the book %1 is broken at %2: %3")
                                       .arg(book.Location(), entry, v->why)});
}

} // namespace tq08cli
