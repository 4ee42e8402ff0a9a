#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include "book/book.h"

// The board's pages, made from what the book says: plain HTML with an SVG
// chart, no script, one stylesheet (BoardStylesheet) served beside them.
// Every text of the book (tags, descriptions, technicians, reasons: they
// come from CSV files and from users) is escaped where it is set in.
namespace tq08cli
{

// A tag passed whose due date is reached or lies within this many days
// shows as due.
inline constexpr int BoardDueWindowDays = 30;
// The pages of the progress reload themselves after this many seconds
// (meta refresh).
inline constexpr int BoardRefreshSeconds = 5;
// The tags a page lists at most; the rest are on the pages after it.
inline constexpr int BoardTagsPerPage = 500;

enum class BoardVerdict {
    Passed, // its last check passed and it is not due within the window
    Failed, // its last check did not pass
    Due,    // its last check passed and its due date is reached or near
    Never,  // never checked (or every check excluded)
};
QString BoardVerdictName(BoardVerdict v); // "passed", "failed", "due", "never checked"
QString BoardVerdictClass(BoardVerdict v); // "passed", "failed", "due", "never"
BoardVerdict BoardVerdictOf(const TagStatus &tag, const QDate &today);

struct BoardCounts {
    int tags = 0;
    int passed = 0;
    int failed = 0;
    int due = 0;
    int never = 0;
    void Add(BoardVerdict v);
};

struct BoardGroup {
    QString name;       // the cabinet, the line, or "(in no list)"
    BoardCounts counts;
    QList<int> tags;    // indexes into BoardSnapshot::tags, in the list's order
};

// What the board made of the book at one revision: each tag with its
// verdict, the tags by cabinet (the I/O list's column "cabinet" when it has
// one) or else by line (its column "port"), the totals, and the progress.
struct BoardSnapshot {
    QString revision;   // Book::Revision it was made at
    QDate today;        // UTC
    QString groupedBy;  // "cabinet" or "line"
    QList<TagStatus> tags;
    QList<BoardVerdict> verdicts;
    QList<BoardGroup> groups; // in the order their first tags come in the list
    BoardCounts totals;
    // Per day, the tags whose last check passed on that day, cumulative: the
    // tags that stand passed now and when they were passed (UTC days).
    QList<QPair<QDate, int>> progress;
};
BoardSnapshot MakeBoardSnapshot(QList<TagStatus> tags, const QDate &today,
                                const QString &revision = {});

// HTML text of `text`, for an element's content or a quoted attribute.
QString BoardEscape(const QString &text);

// The index page: the totals, the progress chart, the groups with their
// counts and links, and page `page` (from 1) of the tags of group `group`
// (every group when empty), BoardTagsPerPage at most, each a row with its
// verdict, its last check and its due date, linked to its history and its
// sheet. `book` is the book's name as shown.
QByteArray BoardIndexPage(const BoardSnapshot &s, const QString &book, const QString &group,
                          int page);

// A tag's page: its status and every entry (Book::Entries) as `book
// history` shows them: checks with their drift against the as-left check
// before, exclusions with their reason, the drift chart; each check linked
// to its sheet.
QByteArray BoardTagPage(const QString &tag, const QList<BookEntry> &entries,
                        const std::optional<TagStatus> &status, const QDate &today,
                        const QString &book);

// A short page that says what went wrong (not found, refused).
QByteArray BoardMessagePage(const QString &title, const QString &text);

// The stylesheet of every page (/board.css).
QByteArray BoardStylesheet();

// The SVG chart of the progress: the tags passed, cumulative, over the days.
QString BoardProgressSvg(const QList<QPair<QDate, int>> &progress, int total);

} // namespace tq08cli
