#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "book/book.h"

// The book as other programs and people read it: a CSV of its entries, a
// JUnit file of its tags (as CI servers and test managers read it), and a
// dossier of HTML pages to print (an index, and a page per tag with its
// loop sheet and the drift of its checks).
namespace tq08cli
{

// One row per entry, a header row first: id, tag, time (UTC), technician,
// kind, as found or as left, verdict, worst error (% of span), excluded by.
QByteArray EntriesCsv(const QList<BookEntry> &entries);

// The largest error of a check entry, with where it was: "CH2 50 %: +0.900 %
// of span"; empty when it measured nothing.
QString WorstPointText(const BookEntry &check);

// One test case per tag: a failure for a tag whose last check did not pass
// (its verdict and worst point), skipped for a tag never checked. `last`
// holds the last check of each tag by its entry id.
QByteArray TagsJUnit(const QString &suite, const QList<TagStatus> &tags,
                     const QHash<QString, BookEntry> &last, const QDateTime &now);

// A file of the dossier: its name within the folder and its bytes.
struct DossierFile {
    QString name;
    QByteArray bytes;
};

// The dossier of `tags` with each tag's entries (Book::Entries) in
// `entries`: index.html (every tag with its verdict and due date, a link to
// its page), one page per tag (tags/NAME.html: the last check's loop sheet,
// as found and as left, and the drift chart of its history), and
// dossier.html, the index and every page in one document to print, each
// tag on an A4 page of its own.
QList<DossierFile> Dossier(const QString &title, const QList<TagStatus> &tags,
                           const QHash<QString, QList<BookEntry>> &entries, const QDateTime &now);

// The SVG chart of a tag's drift: the as-found error of each point of
// each check, in % of span, over the checks, within the tolerance band.
QString DriftChartSvg(const QList<HistoryStep> &history);

} // namespace tq08cli
