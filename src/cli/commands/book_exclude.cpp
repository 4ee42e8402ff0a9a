// tq08r book exclude ID --reason TEXT: a wrong result set aside by a new
// entry; the result itself stays as it was recorded.
#include "cli/commands/book_command.h"

#include <QJsonObject>

#include "cli/session.h"

namespace tq08cli
{

// Sets one entry aside by asking the book to record an exclusion with its reason and technician.
// The ID and the reason are checked before the book is opened, and a book that does not exist is
// not made.
int BookExclude(Session &s, const QStringList &pos)
{
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("book exclude takes one entry: tq08r book exclude ID "
                                      "--reason TEXT"));
    // Trimmed before the test, so a reason of blanks alone counts as none.
    const QString reason = s.Own().Value(QStringLiteral("reason")).trimmed();
    if (reason.isEmpty())
        return s.Usage(QStringLiteral("book exclude needs --reason TEXT: why the entry is set "
                                      "aside"));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, false))
        return *refused;
    QString error;
    // The ID is trimmed and lowered, so it may be typed in capitals. What comes back is the ID of
    // the new exclusion entry, not of the entry set aside.
    const auto id =
        book.Exclude(pos[0].trimmed().toLower(), reason,
                     Technician(s.Own().Value(QStringLiteral("by"))), error);
    if (!id)
        return s.Usage(QStringLiteral("%1 cannot be excluded: %2").arg(pos[0], error));
    s.Print(QJsonObject{{QStringLiteral("book"), book.Location()},
                        {QStringLiteral("excluded"), pos[0].trimmed().toLower()},
                        {QStringLiteral("entry"), *id},
                        {QStringLiteral("reason"), reason}},
            {{QStringLiteral("excluded"), pos[0].trimmed().toLower()},
             {QStringLiteral("by entry"), *id},
             {QStringLiteral("reason"), reason}});
    return ExitOk;
}

} // namespace tq08cli
