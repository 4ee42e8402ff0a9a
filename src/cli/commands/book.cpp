// tq08r book: the commissioning book's commands, each in a file of its own
// (book_status.cpp, book_history.cpp, ...); here the options they share, the
// opening of the book and the choice of the sub-command.
#include "cli/commands/book_command.h"

#include "cli/commands/commands.h"
#include "cli/session.h"

namespace tq08cli
{

// Lists the options of the book commands, opens the book a session names and passes a command line
// on to one sub-command. BookCommand looks only at the first word; checking the remaining
// arguments is left to the sub-command, which calls OpenSessionBook once they hold. The recording
// options form a list of their own so that BookOptions can build on it.
QList<QCommandLineOption> BookRecordingOptions()
{
    return {
        {QStringLiteral("book"),
         QStringLiteral("The commissioning book, an SQLite file or a PostgreSQL database "
                        "postgresql://[USER@]HOST[:PORT]/DB[?sslmode=MODE], its password from "
                        "~/.pgpass or PGPASSWORD (default: [Book] Path of the settings file, "
                        "else tq08r-book.sqlite in the working folder)."),
         QStringLiteral("book")},
        {QStringLiteral("by"),
         QStringLiteral("Who made the check (default: [Book] Technician of the settings file, "
                        "else the login name)."),
         QStringLiteral("name")},
    };
}

// One list covers all the sub-commands, so the help text of each option names the one it belongs
// to. An option without a third string, such as --failed or --csv, is a switch and takes no value.
QList<QCommandLineOption> BookOptions()
{
    return BookRecordingOptions() + QList<QCommandLineOption>{
        {QStringLiteral("reason"), QStringLiteral("book exclude: why the entry is set aside."),
         QStringLiteral("text")},
        {QStringLiteral("due"),
         QStringLiteral("book status: only the tags due within this many days (and those never "
                        "checked)."),
         QStringLiteral("days")},
        {QStringLiteral("failed"),
         QStringLiteral("book status: only the tags whose last check did not pass.")},
        {QStringLiteral("junit"),
         QStringLiteral("book export: a JUnit XML file, one test case per tag."),
         QStringLiteral("file")},
        {QStringLiteral("html"),
         QStringLiteral("book export: a folder for the dossier (index, a page per tag)."),
         QStringLiteral("folder")},
        {QStringLiteral("csv"),
         QStringLiteral("book export --csv FILE: one row per entry.")},
        {QStringLiteral("listen"),
         QStringLiteral("book serve: the address and port of the board (default 127.0.0.1:8080)."),
         QStringLiteral("host:port")},
    };
}

// An empty result means that the caller's `book` is open; a number is the exit status the caller
// has to return at once.
std::optional<int> OpenSessionBook(Session &s, Book &book, bool create)
{
    // An empty --book reads the same as a missing one through Value(), so without this check it
    // would pass for a request for the default book.
    if (s.Own().IsSet(QStringLiteral("book")) && s.Own().Value(QStringLiteral("book")).isEmpty())
        return s.Usage(QStringLiteral("--book names no file"));
    const QString location = BookLocation(s.Own().Value(QStringLiteral("book")));
    QString error;
    if (!book.Open(location, error, create))
        return s.Usage(
            QStringLiteral("the book %1 cannot be opened: %2").arg(book.Location(), error));
    return std::nullopt;
}

int BookCommand(Session &s, const QStringList &pos)
{
    struct Sub {
        const char *name;
        int (*run)(Session &, const QStringList &);
    };
    // A new sub-command needs a row here and a mention in the usage text below. Names are written
    // in lower case, because the word typed is lowered before it is compared.
    static const Sub subs[] = {
        {"status", &BookStatus}, {"history", &BookHistory}, {"exclude", &BookExclude},
        {"verify", &BookVerify}, {"export", &BookExport},   {"import", &BookImport},
        {"merge", &BookMerge},
        {"serve", &BookServe},
    };
    // With no word at all the name stays empty, matches no row and falls through to the usage
    // text.
    const QString name = pos.isEmpty() ? QString() : pos.first().toLower();
    for (const Sub &sub : subs) {
        // The sub-command gets only what follows its own name: "book History PT-1" finds "history"
        // and hands it the single argument PT-1.
        if (name == QLatin1String(sub.name))
            return sub.run(s, pos.mid(1));
    }
    return s.Usage(
        (name.isEmpty() ? QStringLiteral("book needs what to do")
                        : QStringLiteral("unknown book command \"%1\"").arg(pos.first())) +
        QStringLiteral(": status, history TAG, exclude ID, verify, export, import FILE, merge "
                       "OTHER or serve (see tq08r help book)"));
}

} // namespace tq08cli
