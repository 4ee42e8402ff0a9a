// tq08r book export: the book as CSV (one row per entry), as JUnit (one test
// case per tag) and as a dossier of HTML pages to print. Each file is
// written whole or not at all.
#include "cli/commands/book_command.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "book/book_export.h"
#include "book/book_location.h"
#include "cli/session.h"
#include "files/files.h"

namespace tq08cli
{

// Writes the book in up to three forms in one run. Arguments and output paths are checked first,
// then the book is read, the files are put together in memory, and only then are they written one
// after the other. The CSV needs the entries alone; the JUnit file and the dossier also need the
// status of the tags. What was written is reported on the error stream.
int BookExport(Session &s, const QStringList &pos)
{
    const OwnOptions &own = s.Own();
    // --csv is a switch of the command line (inventory's): its file is the
    // argument after it.
    const bool csv = own.IsSet(QStringLiteral("csv"));
    QString csvPath;
    if (csv) {
        // With --csv exactly one argument is allowed, the file; without it none is.
        if (pos.size() != 1)
            return s.Usage(QStringLiteral("book export --csv needs its file: tq08r book export "
                                          "--csv FILE"));
        csvPath = pos[0];
    } else if (!pos.isEmpty()) {
        return s.Usage(QStringLiteral("book export takes no argument \"%1\": give --csv FILE, "
                                      "--junit FILE or --html FOLDER")
                           .arg(pos.join(' ')));
    }
    const QString junitPath = own.Value(QStringLiteral("junit"));
    const QString htmlPath = own.Value(QStringLiteral("html"));
    if (!csv && junitPath.isEmpty() && htmlPath.isEmpty())
        return s.Usage(QStringLiteral("book export needs what to write: --csv FILE, --junit FILE "
                                      "or --html FOLDER"));
    // Paths are tested before the book is opened, so a bad one ends the run before anything is
    // read. An empty path means that form was not asked for.
    for (const QString &path : {csvPath, junitPath}) {
        if (path.isEmpty())
            continue;
        if (const QString why = OutputPathRefusal(path); !why.isEmpty())
            return s.Usage(QStringLiteral("\"%1\" cannot be written (%2)").arg(path, why));
    }
    if (!htmlPath.isEmpty()) {
        // A folder that is not there yet is fine, as it is made further down; only something else
        // of that name is refused.
        const QFileInfo folder(htmlPath);
        if (folder.exists() && !folder.isDir())
            return s.Usage(QStringLiteral("--html \"%1\" is no folder").arg(htmlPath));
    }
    Book book;
    if (const auto refused = OpenSessionBook(s, book, false))
        return *refused;
    QString error;
    // Captures `error` by reference, so the message carries the text of whichever read failed
    // last.
    auto unread = [&]() {
        return s.Fail({ExitUsage, QStringLiteral("the book %1 cannot be read: %2")
                                      .arg(book.Location(), error)});
    };
    const auto entries = book.Entries({}, error);
    if (!entries)
        return unread();
    // Taken once, so the JUnit file and the dossier bear the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString title =
        QStringLiteral("Commissioning book %1").arg(BookShortName(book.Location()));
    // Path and content of each file wait here until all reads are done: a status that cannot be
    // read leaves no CSV behind.
    QList<QPair<QString, QByteArray>> files;
    if (csv)
        files.append({csvPath, EntriesCsv(*entries)});
    if (!junitPath.isEmpty() || !htmlPath.isEmpty()) {
        const auto status = book.Status(error);
        if (!status)
            return unread();
        // Two views of the same entries: by ID for the JUnit file, by tag for the dossier pages.
        // An entry without a tag is found by ID only; within a tag the order of Entries is kept.
        QHash<QString, BookEntry> byId;
        QHash<QString, QList<BookEntry>> byTag;
        for (const BookEntry &e : *entries) {
            byId.insert(e.id, e);
            if (!e.tag.isEmpty())
                byTag[e.tag].append(e);
        }
        if (!junitPath.isEmpty())
            files.append({junitPath, TagsJUnit(QFileInfo(book.Location()).completeBaseName(),
                                               *status, byId, now)});
        if (!htmlPath.isEmpty()) {
            // Makes the folder, its "tags" subfolder and missing parents, and also succeeds when
            // they exist. It has to come before the writing loop, which puts files there.
            if (!QDir().mkpath(htmlPath + QStringLiteral("/tags")))
                return s.Fail({ExitNotWritten,
                               QStringLiteral("the folder %1 cannot be made").arg(htmlPath)});
            for (const DossierFile &f : Dossier(title, *status, byTag, now))
                files.append({QDir(htmlPath).filePath(f.name), f.bytes});
        }
    }
    // The first failure ends the run. Each file is whole or untouched, but those written before
    // the failure stay.
    int written = 0;
    for (const auto &[path, bytes] : files) {
        QString why;
        if (!WriteWholeFile(path, bytes, why))
            return s.Fail({ExitNotWritten,
                           QStringLiteral("%1 could not be written (%2): a file there before is "
                                          "as it was")
                               .arg(path, why)});
        ++written;
    }
    s.Err() << QStringLiteral("%1 entries of %2: ").arg(entries->size()).arg(book.Location());
    QStringList what;
    if (csv)
        what << csvPath;
    if (!junitPath.isEmpty())
        what << junitPath;
    // The dossier's share is the total less the single files: with CSV, JUnit and 4 dossier files,
    // 6 were written and 6 - 1 - 1 = 4 is shown.
    if (!htmlPath.isEmpty())
        what << QStringLiteral("%1 (%2 files)").arg(htmlPath).arg(written - (csv ? 1 : 0) - (junitPath.isEmpty() ? 0 : 1));
    s.Err() << what.join(QStringLiteral(", ")) << Qt::endl;
    return ExitOk;
}

} // namespace tq08cli
