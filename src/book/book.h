#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include "link/exchange.h"
#include "loopcheck/loopcheck.h"

// The commissioning book: every result of a loop check (and of apply) as an
// entry that is never changed, the versions of the I/O lists that were
// checked, and what follows from them: each tag's last verdict, its due date
// and the drift of its outputs. A book is a database named by its location:
// a file path is an SQLite file (Qt SQL's SQLite driver, WAL, every commit
// synced to the disk), postgresql://[USER@]HOST[:PORT]/DB a PostgreSQL
// database (Qt SQL's PostgreSQL driver; book_location.h); the location
// chooses the driver.
//
// Each entry holds the SHA-256 of its own canonical content and of the entry
// before it: an entry changed or removed behind the program's back breaks the
// chain, and Verify names the first one that does. A wrong result is never
// edited: an exclusion entry, with its reason, sets it aside.
namespace tq08cli
{

// The book's file when neither --book nor [Book] Path names one, in the
// working folder.
inline constexpr const char *DefaultBookFile = "tq08r-book.sqlite";

// Where the book is: `given` (--book) when not empty, else the settings
// file's [Book] Path, else DefaultBookFile.
QString BookLocation(const QString &given);

// Who made a check: `by` (--by) when not empty, else the settings file's
// [Book] Technician, else the login name.
QString Technician(const QString &by);

// The days from a passed check until a tag is due again, unless its row of
// the I/O list says otherwise ("interval").
inline constexpr int DefaultIntervalDays = 365;

// Which side of an adjustment a check stands on. A check with no adjustment
// after it is both: what was found is what was left.
enum class CheckPhase {
    AsFound,
    AsLeft,
    AsFoundAndLeft,
};
QString CheckPhaseName(CheckPhase phase); // "as found", "as left", "as found and left"
std::optional<CheckPhase> ParseCheckPhase(const QString &name);

// One loop-check result to record. The report is the loop check's own (its
// points, the port, station, the module's random ID, the meter or none);
// its verdict is worked out from it (Verdict).
struct CheckRecord {
    QString tag;
    QString technician; // empty: Technician({})
    LoopReport report;
    tq08link::LineSettings line; // the line the check talked at
    CheckPhase phase = CheckPhase::AsFoundAndLeft;
    QString sheetHtml;  // the loop sheet (LoopSheetHtml), may be empty
    std::optional<qint64> listVersion; // the I/O list version a campaign ran
};

// One row of an I/O list as imported: its line in the file and its cells by
// column name (lower case), "tag" among them.
struct ListRow {
    int line = 0;
    QMap<QString, QString> cells;
};

// A tag as the book sees it: its row in the latest list version that holds
// it (if any) and its last check that is not excluded.
struct TagStatus {
    QString tag;
    QMap<QString, QString> cells; // its row of the I/O list; empty when in none
    int intervalDays = DefaultIntervalDays;
    bool checked = false;         // false: never checked (or every check excluded)
    QString entryId;              // the last check's entry
    QString verdict;              // its verdict word: "pass", "fail", ...
    bool passed = false;
    QDateTime when;               // UTC
    QString technician;
    std::optional<double> worstPercent; // its largest error, in % of span
    std::optional<QDateTime> lastPassed; // UTC
    std::optional<QDate> due;     // the last passed check + the interval; none before one
    QString origin;               // the book the last check was recorded in: its id
    QString originName;           // and its name
};

// One entry as Verify and the lists of entries see it.
struct BookEntry {
    qint64 seq = 0;       // its place in the order recorded here, from 1
    QString origin;       // the book it was recorded in: its id
    QString originName;   // and its name
    qint64 place = 0;     // its place in that book's chain, from 1
    QString id;           // 32 hex digits
    QString kind;         // "check", "exclusion" or "apply"
    QString tag;          // empty for an apply
    QDateTime when;       // UTC
    QString technician;
    QString phase;        // a check's CheckPhaseName
    QString verdict;      // a check's verdict word, an apply's ("ok", "differs", "failed: ...")
    bool passed = false;
    std::optional<double> worstPercent;
    QString target;       // an exclusion's: the entry it excludes
    QString reason;       // an exclusion's
    QString excludedBy;   // the exclusion entry that excludes this one, if any
    std::optional<qint64> listVersion;
    QJsonObject content;  // the whole entry as it was recorded
    QString sheetHtml;
};

// What Verify found: all sound, or the first entry that breaks the chain.
struct BookVerdict {
    bool sound = true;
    qint64 entries = 0;
    qint64 brokenSeq = 0; // its place in the order recorded here
    QString brokenId;     // its id, when it has one
    QString why;          // what is wrong with it, in a few words
    QString brokenOrigin; // the name of the book whose chain it breaks
};

// A book as another book knows it: the books whose entries it holds, itself
// among them, each with the end of its chain as far as this book holds it.
struct KnownBook {
    QString id;        // 32 hex digits, made at the book's creation
    QString name;      // where it was made: host:path, or a server book's location
    qint64 headPlace = 0;
    QString headHash;
};

// What a merge added.
struct MergeOutcome {
    qint64 entries = 0;      // entries added
    qint64 listVersions = 0; // I/O list versions added
    qint64 books = 0;        // books added to the table of books
};

// Why a merge was refused: the other book is broken, the two books hold
// different entries at one place of a chain, or it is the book itself.
enum class MergeRefusal {
    None,
    Broken,   // the other book does not verify
    Forked,   // a book copied and both copies written
    Itself,   // the same book
    Failed,   // it could not be read or written
};

class Book
{
public:
    Book();
    ~Book();
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    // Opens the book at `location` (a path: SQLite; postgresql://...: a
    // PostgreSQL database), making it when it is not there yet (unless
    // `create` is false) and upgrading an older one.
    // False with the end of one line in `error` ("... is no book", a book of
    // a newer program, ...).
    bool Open(const QString &location, QString &error, bool create = true);
    // Opens the book at `location` for reading only: never made, never
    // upgraded, and read-only at the database's own level (SQLite: a
    // read-only connection; PostgreSQL: a read-only session), so that
    // nothing through this Book can change it. A book of another schema than
    // this program's is refused.
    bool OpenReadOnly(const QString &location, QString &error);
    bool IsOpen() const;
    QString Location() const;
    void Close();

    // Records one loop-check result as a new entry, in a transaction of its
    // own that is on the disk when this returns: the entry's id, or
    // std::nullopt with the reason in `error` (nothing recorded then).
    std::optional<QString> RecordCheck(const CheckRecord &check, QString &error);
    // Several results in one transaction: all of them, or none. Their ids.
    std::optional<QStringList> RecordChecks(const QList<CheckRecord> &checks, QString &error);

    // Records one apply result, the object `--record` writes as a line, once:
    // an object recorded or imported before is not recorded again (its id is
    // returned, `added` false). `technician` empty: Technician({}).
    std::optional<QString> RecordApply(const QJsonObject &record, QString &error,
                                       bool *added = nullptr, const QString &technician = {});

    // Sets entry `id` aside with `reason`, as a new exclusion entry: its id.
    // The excluded entry stays as it was.
    std::optional<QString> Exclude(const QString &id, const QString &reason,
                                   const QString &technician, QString &error);

    // Imports a version of an I/O list: its name (the file's), its content
    // (the file's bytes) and its rows. The same content twice is the same
    // version. The version's number, or std::nullopt with the reason.
    std::optional<qint64> ImportList(const QString &name, const QByteArray &content,
                                     const QList<ListRow> &rows, QString &error);

    // Whether the last check of `tag` that is not excluded passed (false when
    // it was never checked). std::nullopt with the reason when the book could
    // not be read.
    std::optional<bool> TagPassed(const QString &tag, QString &error);
    // Every tag whose last check that is not excluded passed.
    std::optional<QSet<QString>> PassedTags(QString &error);

    // Every tag of the book's lists and of its checks, in the order of the
    // latest list (then by name), each with its status.
    std::optional<QList<TagStatus>> Status(QString &error);

    // Every entry of `tag` in the order recorded (its checks and the
    // exclusions of them); every entry of the book when `tag` is empty.
    std::optional<QList<BookEntry>> Entries(const QString &tag, QString &error);

    // The hash chain of every book whose entries this one holds, entry by
    // entry; the first entry (in the order recorded here) that breaks one.
    std::optional<BookVerdict> Verify(QString &error);

    // This book's identity, and every book whose entries it holds.
    KnownBook Identity() const;
    std::optional<QList<KnownBook>> KnownBooks(QString &error);

    // Adds every entry of the book at `otherLocation` that this one lacks
    // (by its id), with its own id, time, technician, origin, place and hash,
    // and its sheet; the books and the I/O list versions it knows. In one
    // transaction: all of it or nothing. `refusal` says why it was refused.
    std::optional<MergeOutcome> Merge(const QString &otherLocation, MergeRefusal &refusal,
                                      QString &error);

    // Each tag's last check and last pass, kept beside the entries in the
    // transaction that writes them (Status reads it): made afresh from the
    // entries.
    bool RebuildSummary(QString &error);

    // A mark that changes whenever an entry or an I/O list version is added:
    // cheap to read, for a reader that keeps what it made of the book until
    // the book changes.
    std::optional<QString> Revision(QString &error);
    // The stored loop sheet of entry `id`: empty when it has none;
    // std::nullopt with the reason when the book holds no such entry or
    // cannot be read.
    std::optional<QString> SheetOf(const QString &id, QString &error);

private:
    bool OpenSqliteReadOnly(const QString &location, QString &error);
    // The SQLite connection to `location` with Qt's connect `options`.
    bool ConnectSqlite(const QString &location, const QString &options, QString &error);

    struct Data;
    std::unique_ptr<Data> d;
};

// The drift of one point: the as-found error of a check against the as-left
// error of the check before it, on the same channel at the same set value.
struct PointDrift {
    QString channel;      // "CH2"
    double percent = 0;   // the point, in % of the span
    int32_t raw = 0;      // the DA value set
    std::optional<double> foundPercent; // this check's error, in % of span
    std::optional<double> leftPercent;  // the one before's
    std::optional<double> drift;        // found - left
};

// A check of a tag's history, with the as-left check it is compared with.
struct HistoryStep {
    BookEntry entry;
    QString againstId;        // the as-left check before it, empty when none
    QList<PointDrift> points; // for an as-found check: each of its points
};

// The history of a tag from its entries (Book::Entries), oldest first:
// exclusions are marked on the entries they exclude, and each check that
// stands as found is compared with the last check before it that stands as
// left and is not excluded.
QList<HistoryStep> TagHistory(const QList<BookEntry> &entries);

} // namespace tq08cli
