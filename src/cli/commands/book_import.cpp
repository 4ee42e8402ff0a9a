// tq08r book import RECORD.jsonl: the lines of apply's --record files into
// the book, each line once however often it is imported.
#include "cli/commands/book_command.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "cli/session.h"
#include "files/files.h"

namespace tq08cli
{

namespace
{
// The largest record file read: a line is a few hundred bytes.
constexpr qint64 RecordFileLimit = 256 * 1024 * 1024;
} // namespace

// The whole file is read into memory first, then each line that parses goes through RecordApply
// one by one. RecordApply tells through isNew whether the book took the entry or already had it.
// The argument and file checks come before the book is opened, so a refused path leaves the book
// untouched.
int BookImport(Session &s, const QStringList &pos)
{
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("book import takes one record file: tq08r book import "
                                      "RECORD.jsonl"));
    const QString path = pos[0];
    if (const QString why = InputPathRefusal(path); !why.isEmpty())
        return s.Usage(QStringLiteral("\"%1\" cannot be read: %2").arg(path, why));
    QByteArray text;
    QString why;
    if (!ReadLimitedFile(path, RecordFileLimit, text, why))
        return s.Usage(QStringLiteral("\"%1\" cannot be read: %2").arg(path, why));
    Book book;
    if (const auto refused = OpenSessionBook(s, book, true))
        return *refused;
    // Worked out once from --by, so every line of one import carries the same name.
    const QString technician = Technician(s.Own().Value(QStringLiteral("by")));
    int added = 0, there = 0, skipped = 0, number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        ++number;
        // Trimming drops the carriage return of a file with CRLF line ends. The piece after the
        // last newline is empty and passed over without being counted as left out.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        // A line cut short by a crash while it was written is no record.
        if (parse.error != QJsonParseError::NoError || !doc.isObject() ||
            !doc.object().contains(QLatin1String("time")) ||
            !doc.object().contains(QLatin1String("verdict"))) {
            s.Err() << QStringLiteral("tq08r: line %1 of %2 is no record of apply: left out")
                           .arg(number)
                           .arg(path)
                    << Qt::endl;
            ++skipped;
            continue;
        }
        QString error;
        bool isNew = false;
        // A line that is no record is only counted and passed over, but a failure of the book ends
        // the import. On the next run the lines already in come back with isNew false and count as
        // already there.
        if (!book.RecordApply(doc.object(), error, &isNew, technician))
            return s.Fail({ExitNotWritten,
                           QStringLiteral("line %1 of %2 could not be recorded in the book %3 "
                                          "(%4): the lines before it are in; import the file "
                                          "again to go on")
                               .arg(number)
                               .arg(path, book.Location(), error)});
        (isNew ? added : there) += 1;
    }
    // Lines left out do not change the exit status: a caller that must know of them reads leftOut.
    s.Print(QJsonObject{{QStringLiteral("book"), book.Location()},
                        {QStringLiteral("file"), path},
                        {QStringLiteral("added"), added},
                        {QStringLiteral("already"), there},
                        {QStringLiteral("leftOut"), skipped}},
            {{QStringLiteral("added"), QString::number(added)},
             {QStringLiteral("in the book before"), QString::number(there)},
             {QStringLiteral("left out"), QString::number(skipped)}});
    return ExitOk;
}

} // namespace tq08cli
