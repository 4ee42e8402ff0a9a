// tq08r book merge OTHER: every entry of another book that this one lacks,
// with the list versions and the books it knows, in one transaction.
#include "cli/commands/book_command.h"

#include <QJsonObject>

#include "cli/session.h"

namespace tq08cli
{

int BookMerge(Session &s, const QStringList &pos)
{
    if (pos.size() != 1 || pos[0].isEmpty())
        return s.Usage(QStringLiteral("book merge takes the other book: tq08r book merge OTHER "
                                      "--book BOOK"));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, true))
        return *refused;
    MergeRefusal refusal = MergeRefusal::None;
    QString error;
    const auto merged = book.Merge(pos[0], refusal, error);
    if (!merged) {
        // A broken book, or two copies of one book both written: a history
        // that does not hold together, as verify's 14. Anything else is
        // refused before anything is done.
        const bool broken = refusal == MergeRefusal::Broken || refusal == MergeRefusal::Forked;
        return s.Fail({broken ? ExitBookBroken : ExitUsage,
                       QStringLiteral("%1 cannot be merged into the book %2: %3")
                           .arg(pos[0], book.Location(), error)});
    }
    s.Print(QJsonObject{{QStringLiteral("book"), book.Location()},
                        {QStringLiteral("other"), pos[0]},
                        {QStringLiteral("entries"), merged->entries},
                        {QStringLiteral("listVersions"), merged->listVersions},
                        {QStringLiteral("books"), merged->books}},
            {{QStringLiteral("merged"),
              QStringLiteral("%1 into %2: %3 entries and %4 list versions added")
                  .arg(pos[0], book.Location())
                  .arg(merged->entries)
                  .arg(merged->listVersions)}});
    return ExitOk;
}

} // namespace tq08cli
