/*
 * Keeps an append-only log of checks, applies and exclusions in a SQLite file or a PostgreSQL
 * database, where each entry's hash covers the hash before it in the chain of the book it was
 * recorded in. Writing goes through Begin, Append and Commit, and Append also stores the sheet,
 * moves the chain's head and refreshes the tag's summary row in the same transaction. Status,
 * TagPassed and PassedTags read that summary, Entries reads the log, and Verify recomputes both.
 * Merge copies in what another book has and this one lacks. Open or OpenReadOnly must succeed
 * first; until then the reading and recording methods return an error.
 */
#include "book/book.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "book/book_content.h"
#include "book/book_location.h"
#include "files/files.h"
#include "serial/settings_store.h"

namespace tq08cli
{

namespace
{

// The book's layout. Each change to it is a new number and a step in
// Upgrade; a book of a higher number than this program knows is refused.
constexpr int SchemaVersion = 2;

// The hash an entry before the first one has.
const QString NoHash = QString(64, QLatin1Char('0'));

// The statements that make schema 1. Plain SQL types only, so that another
// database can hold a book as well.
const char *const Schema1[] = {
    "CREATE TABLE book_meta (name VARCHAR(64) PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE entries ("
    " seq BIGINT PRIMARY KEY,"
    " id VARCHAR(32) NOT NULL UNIQUE,"
    " kind VARCHAR(16) NOT NULL,"
    " tag TEXT NOT NULL,"
    " at VARCHAR(32) NOT NULL,"
    " technician TEXT NOT NULL,"
    " phase VARCHAR(32) NOT NULL,"
    " verdict TEXT NOT NULL,"
    " passed INTEGER NOT NULL,"
    " worst DOUBLE PRECISION,"
    " target VARCHAR(32),"
    " list_version BIGINT,"
    " record_key VARCHAR(64) UNIQUE,"
    " content TEXT NOT NULL,"
    " prev VARCHAR(64) NOT NULL,"
    " hash VARCHAR(64) NOT NULL)",
    // What the status of every tag reads, without the entries themselves.
    "CREATE INDEX entries_by_tag ON entries (kind, tag, seq, passed, id)",
    "CREATE INDEX entries_by_target ON entries (target)",
    // The sheets, tens of kilobytes each, apart from the entries: an entry's
    // content holds its sheet's hash.
    "CREATE TABLE sheets (seq BIGINT PRIMARY KEY, html TEXT NOT NULL)",
    "CREATE TABLE list_versions ("
    " version BIGINT PRIMARY KEY,"
    " sha256 VARCHAR(64) NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " imported VARCHAR(32) NOT NULL,"
    " content TEXT NOT NULL)",
    "CREATE TABLE list_rows ("
    " version BIGINT NOT NULL,"
    " line INTEGER NOT NULL,"
    " tag TEXT NOT NULL,"
    " cells TEXT NOT NULL,"
    " interval_days INTEGER NOT NULL,"
    " PRIMARY KEY (version, tag))",
};

// Schema 2: a book has an identity (book_meta's book_id and book_name) and a
// table of the books whose entries it holds, each with the end of its chain
// (its head) as far as this book holds it. Each entry names its origin (the
// book it was recorded in) and its place in that book's chain: the chain is
// per writer. `seq` is the order recorded here. A book that is made now is
// made with these; a schema-1 book is brought to them by UpgradeTo2.
const char *const Books2 =
    "CREATE TABLE books ("
    " id VARCHAR(32) PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " head_place BIGINT NOT NULL,"
    " head_hash VARCHAR(64) NOT NULL)";
// %1: the table's name (the upgrade makes it beside the older one).
const char *const Entries2 =
    "CREATE TABLE %1 ("
    " seq BIGINT PRIMARY KEY,"
    " id VARCHAR(32) NOT NULL UNIQUE,"
    " origin VARCHAR(32) NOT NULL,"
    " place BIGINT NOT NULL,"
    " kind VARCHAR(16) NOT NULL,"
    " tag TEXT NOT NULL,"
    " at VARCHAR(32) NOT NULL,"
    " technician TEXT NOT NULL,"
    " phase VARCHAR(32) NOT NULL,"
    " verdict TEXT NOT NULL,"
    " passed INTEGER NOT NULL,"
    " worst DOUBLE PRECISION,"
    " target VARCHAR(32),"
    " list_version BIGINT,"
    " record_key VARCHAR(64),"
    " content TEXT NOT NULL,"
    " prev VARCHAR(64) NOT NULL,"
    " hash VARCHAR(64) NOT NULL,"
    " UNIQUE (origin, place))";
// These run after entries_v2 has been renamed to entries, because they name the final table. The
// schema 1 indexes of the same names are gone by then, dropped together with the old table.
const char *const EntryIndexes2[] = {
    // A tag's checks, latest first (the summary's source), and the history.
    "CREATE INDEX entries_by_tag ON entries (tag, kind, at, id)",
    "CREATE INDEX entries_by_target ON entries (target)",
    // Two laptops may each hold the same apply record: one entry each.
    "CREATE INDEX entries_by_record ON entries (record_key)",
};
// In tag_summary, worst is NULL when the check had no such figure, and last_passed is NULL when no
// check of the tag that still counts has passed.
const char *const Rest2[] = {
    "CREATE INDEX list_rows_by_tag ON list_rows (tag, version)",
    // Derived from the entries, written in the transaction that writes
    // them (UpdateSummary): each tag's last check that is not excluded, by
    // its time (then its id), and its last pass. Verify holds it against
    // the entries; RebuildSummary makes it afresh.
    "CREATE TABLE tag_summary ("
    " tag TEXT PRIMARY KEY,"
    " entry VARCHAR(32) NOT NULL,"
    " at VARCHAR(32) NOT NULL,"
    " technician TEXT NOT NULL,"
    " verdict TEXT NOT NULL,"
    " passed INTEGER NOT NULL,"
    " worst DOUBLE PRECISION,"
    " origin VARCHAR(32) NOT NULL,"
    " last_passed VARCHAR(32))",
};

// Gives 64 lowercase hex digits, the width of the hash columns and of NoHash.
QString Sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A random UUID written as 32 hex digits without hyphens, which fits the VARCHAR(32) id columns.
// Ids need no agreement between books, so entries from several books can be merged under the ids
// they have.
QString NewEntryId()
{
    return QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
}

// One fixed form, in UTC and with milliseconds, so that comparing texts compares times. Status
// sorts list versions by such texts and Merge compares them with <; a local time or a varying
// number of digits would break both.
QString UtcText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Text that does not parse gives an invalid date, handed back as it is for the caller to see.
QDateTime UtcOf(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : t;
}

QString ProgramText()
{
    return QStringLiteral("tq08r %1").arg(QStringLiteral(TQ08R_VERSION));
}

// Takes the first of these variables that is set and not empty, and "unknown" when none is, so an
// entry always gets some name.
QString LoginName()
{
    for (const char *name : {"USER", "LOGNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral("unknown");
}

// The connection's name: one per Book, never reused while it lives.
QString NewConnectionName()
{
    static int n = 0;
    return QStringLiteral("tq08r-book-%1").arg(++n);
}

// A book's name: where it was made. A file: the host and its absolute
// path; a server's book: its location without a password.
QString BookName(const QString &location)
{
    if (location.contains(QLatin1String("://")))
        return QUrl(location).toString(QUrl::RemovePassword);
    // On a host named bench, the file /data/a.db gives "bench:/data/a.db".
    return QStringLiteral("%1:%2").arg(QSysInfo::machineHostName(),
                                       QFileInfo(location).absoluteFilePath());
}

// A NULL that still has a type, for columns that may be empty. Read back with toString it gives an
// empty text, which is why Verify can compare such a column directly with an empty field of the
// content.
QVariant NullText()
{
    return QVariant(QMetaType(QMetaType::QString));
}

// A missing number becomes a typed NULL, so 0 stays a value of its own.
QVariant NullOr(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::LongLong));
}

// A worst figure of 0.0 is stored as 0.0; only a missing one becomes NULL. Verify relies on the
// difference.
QVariant NullOr(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double));
}

// Empty texts are texts: a null QString would be bound as NULL.
QString Text(const QString &t)
{
    return t.isNull() ? QStringLiteral("") : t;
}

QString SqlError(const QSqlQuery &q)
{
    // One line: a server's reason may run over several.
    const QString text = q.lastError().text().simplified();
    // Callers put this text straight into a message, so it is never left empty.
    return text.isEmpty() ? QStringLiteral("the database gave no reason") : text;
}

} // namespace

// The location given wins, then the setting Book/Path, then the default file. A setting of nothing
// but spaces counts as not set, while a location given is used exactly as it came.
QString BookLocation(const QString &given)
{
    if (!given.isEmpty())
        return given;
    if (const auto settings = OpenAppSettings()) {
        const QString path = settings->value(QStringLiteral("Book/Path")).toString().trimmed();
        if (!path.isEmpty())
            return path;
    }
    return QString::fromLatin1(DefaultBookFile);
}

// The name given wins, then the setting Book/Technician, then the login name. Calling it with an
// empty text, as the recording methods do, therefore goes straight to the setting.
QString Technician(const QString &by)
{
    if (!by.trimmed().isEmpty())
        return by.trimmed();
    if (const auto settings = OpenAppSettings()) {
        const QString name =
            settings->value(QStringLiteral("Book/Technician")).toString().trimmed();
        if (!name.isEmpty())
            return name;
    }
    return LoginName();
}

// ParseCheckPhase recognises a phase by these very texts. Changing one would make texts written
// with the old wording unreadable to it.
QString CheckPhaseName(CheckPhase phase)
{
    switch (phase) {
    case CheckPhase::AsFound: return QStringLiteral("as found");
    case CheckPhase::AsLeft: return QStringLiteral("as left");
    case CheckPhase::AsFoundAndLeft: return QStringLiteral("as found and left");
    }
    return {};
}

// Matches exactly, case included, and gives nothing for any other text. A phase added to the enum
// has to be added to this list too, or its name will not be read back.
std::optional<CheckPhase> ParseCheckPhase(const QString &name)
{
    for (const CheckPhase p : {CheckPhase::AsFound, CheckPhase::AsLeft, CheckPhase::AsFoundAndLeft}) {
        if (CheckPhaseName(p) == name)
            return p;
    }
    return std::nullopt;
}

// The key of the advisory lock a PostgreSQL book is made or upgraded under,
// so that two programs opening an empty database at once make it once.
constexpr qint64 SchemaLockKey = 0x7471303872626f6bLL; // "tq08rbok"

// A PostgreSQL server's reason as one line: libpq's text may run over lines.
QString OneLine(const QString &text)
{
    return text.simplified();
}

// The database side of Book. The connection is kept by name and fetched by Db() when needed, so no
// lasting QSqlDatabase handle stands in the way when Close removes it.
struct Book::Data {
    QString location;
    QString connection;
    bool open = false;
    bool sqlite = false;
    // A transaction is open around what is done now (the making of a
    // PostgreSQL book under its lock): Begin and Commit leave it to its owner.
    bool held = false;

    // The false keeps Qt from opening a closed connection by itself when it is only being looked
    // up.
    QSqlDatabase Db() const { return QSqlDatabase::database(connection, false); }

    // One statement with its values bound in order; false with the
    // database's reason in `error`.
    bool Exec(QSqlQuery &q, const QString &sql, const QVariantList &values, QString &error) const
    {
        // PostgreSQL prepares no statement that makes a table; one without
        // values goes as it is.
        if (!sqlite && values.isEmpty()) {
            if (!q.exec(sql)) {
                error = SqlError(q);
                return false;
            }
            return true;
        }
        if (!q.prepare(sql)) {
            error = SqlError(q);
            return false;
        }
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            error = SqlError(q);
            return false;
        }
        return true;
    }
    bool Exec(const QString &sql, const QVariantList &values, QString &error) const
    {
        QSqlQuery q(Db());
        return Exec(q, sql, values, error);
    }

    // A write transaction: on SQLite taken at once (BEGIN IMMEDIATE), so
    // that two programs recording into one book wait for each other instead
    // of one failing halfway; its commit is on the disk (synchronous=FULL).
    //
    // On PostgreSQL every write transaction first takes the book's write
    // lock, the row of its own head in its table of books: a second writer waits there until the first
    // has committed, then reads the head the first left, so two writers never
    // take the same place in the chain, never fail halfway and never add an
    // apply record twice.
    bool Begin(QString &error) const
    {
        // The owner of the open transaction, CreateOrUpgradeLocked, commits or rolls back for
        // everybody inside it.
        if (held)
            return true;
        // Sent as a statement because QSqlDatabase::transaction() sends a plain BEGIN, which on
        // SQLite takes the write lock only at the first write. Two writers could then both read
        // the same head before either was stopped.
        if (sqlite)
            return Exec(QStringLiteral("BEGIN IMMEDIATE"), {}, error);
        QSqlDatabase db = Db();
        if (!db.transaction()) {
            error = OneLine(db.lastError().text());
            return false;
        }
        QSqlQuery q(db);
        // Needs bookId, so the identity must have been loaded. The making of a book, when the
        // table of books does not exist yet, never gets here because held is set.
        const bool locked =
            Exec(q, QStringLiteral("SELECT head_place FROM books WHERE id = ? FOR UPDATE"),
                 {bookId}, error);
        const bool head = locked && q.next();
        q.finish();
        if (!head) {
            // When the statement itself failed, the error is set already; only a missing row needs
            // a reason of its own.
            if (locked)
                error = QStringLiteral("the book has no head");
            db.rollback();
            return false;
        }
        return true;
    }
    bool Commit(QString &error) const
    {
        if (held)
            return true;
        QSqlDatabase db = Db();
        if (!db.commit()) {
            error = OneLine(db.lastError().text());
            // A commit that fails is rolled back here, so the connection is ready for the next
            // transaction and callers must not roll back again.
            db.rollback();
            return false;
        }
        return true;
    }
    void Rollback() const
    {
        if (!held)
            Db().rollback();
    }

    // A read of several statements that sees the book as it was at its
    // first, whatever others commit meanwhile: on SQLite a deferred
    // transaction (in WAL a snapshot from its first read), on PostgreSQL a
    // repeatable-read one. Ended by EndRead, which changes nothing.
    bool BeginRead(QString &error) const
    {
        if (held)
            return true;
        QSqlDatabase db = Db();
        if (!db.transaction()) {
            error = OneLine(db.lastError().text());
            return false;
        }
        // PostgreSQL accepts the isolation level only before the transaction's first query, so
        // this has to be the first statement in it.
        if (!sqlite &&
            !Exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), {}, error)) {
            db.rollback();
            return false;
        }
        return true;
    }
    // Nothing was written between the two, so rolling back merely lets the snapshot go.
    void EndRead() const { Rollback(); }

    // The book's identity, read when it is opened.
    mutable QString bookId;
    // Both are mutable because LoadIdentity, which fills them, is const.
    mutable QString bookName;

    std::optional<QString> Meta(const QString &name, QString &error) const;
    bool CreateOrUpgrade(QString &error) const;
    // Schema 1 to 2, within a transaction already begun: the book's identity
    // `id`, its table of books, each entry's origin and place.
    bool UpgradeTo2(const QString &id, QString &error) const;
    bool LoadIdentity(QString &error) const;
    // The end of `origin`'s chain as this book holds it: its place and hash.
    std::optional<QPair<qint64, QString>> Head(const QString &origin, QString &error) const;
    std::optional<qint64> NextSeq(QString &error) const;
    // Inserts one entry (q is prepared here the first time).
    bool InsertEntry(QSqlQuery &q, qint64 seq, const QString &id, const QString &origin,
                     qint64 place, const EntryColumns &c, std::optional<qint64> listVersion,
                     const QByteArray &canonical, const QString &prev, const QString &hash,
                     QString &error) const;
    // Makes `tag`'s row of tag_summary afresh from its entries.
    bool UpdateSummary(const QString &tag, QString &error) const;
    bool RebuildSummaryWithin(QString &error) const;
    // On PostgreSQL: CreateOrUpgrade in one transaction under the book's
    // advisory lock.
    // An empty database is made a book only when `create` is true.
    bool CreateOrUpgradeLocked(bool create, QString &error);
    // Opens the connection to a PostgreSQL book; false with the reason.
    bool OpenPostgres(const PostgresBookLocation &at, QString &error);
    // Appends one entry of `content` (its origin, place and id filled in
    // here) to this book's own chain, within a transaction already begun:
    // its id.
    std::optional<QString> Append(QJsonObject content, const QString &sheet, QString &error) const;
    // Begins, appends, commits.
    std::optional<QString> AppendDurably(const QJsonObject &content, const QString &sheet,
                                         QString &error) const;
};

// Has three outcomes: nothing when the query failed, an empty text when there is no such name, and
// otherwise the value. Callers use the middle one: a missing "summary" mark reads as empty and
// leads to a rebuild.
std::optional<QString> Book::Data::Meta(const QString &name, QString &error) const
{
    QSqlQuery q(Db());
    if (!Exec(q, QStringLiteral("SELECT value FROM book_meta WHERE name = ?"), {name}, error))
        return std::nullopt;
    if (!q.next())
        return QString();
    return q.value(0).toString();
}

// Brings whatever is at the connection to the present schema: an empty database is made a book, a
// schema 1 book is upgraded, and a present one only has its identity read. A transaction it begins
// is ended here on every path.
bool Book::Data::CreateOrUpgrade(QString &error) const
{
    const QStringList tables = Db().tables();
    if (!tables.contains(QStringLiteral("book_meta"))) {
        // Tables without book_meta belong to some other program. Refusing here keeps the book's
        // tables from being made among them.
        if (!tables.isEmpty()) {
            error = QStringLiteral("it is a database of something else, no book (it has no "
                                   "book_meta table)");
            return false;
        }
        // A new book is made as the first program made it, and brought to
        // this schema by the same steps an older book takes.
        if (!Begin(error))
            return false;
        for (const char *statement : Schema1) {
            if (!Exec(QString::fromLatin1(statement), {}, error)) {
                Rollback();
                return false;
            }
        }
        // The head of an empty chain: place 0 and NoHash. UpgradeTo2 reads both head values, moves
        // them into the table of books and deletes them here.
        const QList<QPair<QString, QString>> meta = {
            {QStringLiteral("schema"), QStringLiteral("1")},
            {QStringLiteral("created"), UtcText(QDateTime::currentDateTimeUtc())},
            {QStringLiteral("created_by"), ProgramText()},
            {QStringLiteral("head_seq"), QStringLiteral("0")},
            {QStringLiteral("head_hash"), NoHash},
        };
        for (const auto &[name, value] : meta) {
            if (!Exec(QStringLiteral("INSERT INTO book_meta (name, value) VALUES (?, ?)"),
                      {name, value}, error)) {
                Rollback();
                return false;
            }
        }
        // Its identity: a random id.
        if (!UpgradeTo2(NewEntryId(), error)) {
            Rollback();
            return false;
        }
        // On PostgreSQL this Commit does nothing, as the lock's owner holds the transaction; the
        // identity is still found, because a transaction sees its own rows.
        return Commit(error) && LoadIdentity(error);
    }
    const auto schema = Meta(QStringLiteral("schema"), error);
    if (!schema)
        return false;
    bool ok = false;
    const int version = schema->toInt(&ok);
    // A missing schema row reads as an empty text, which is no number, so it is refused here as
    // well.
    if (!ok || version < 1) {
        error = QStringLiteral("its schema version \"%1\" is none this program knows").arg(*schema);
        return false;
    }
    // Refused before anything is touched, since a newer layout may hold things this program would
    // not keep up.
    if (version > SchemaVersion) {
        error = QStringLiteral("it was made by a newer tq08r (book schema %1; this %2 knows up to "
                               "%3): use that tq08r or a newer one")
                    .arg(version)
                    .arg(ProgramText())
                    .arg(SchemaVersion);
        return false;
    }
    if (version == 1) {
        if (!Begin(error))
            return false;
        // Taken again inside the transaction: another program may have
        // upgraded it meanwhile.
        const auto again = Meta(QStringLiteral("schema"), error);
        if (!again) {
            Rollback();
            return false;
        }
        if (*again == QLatin1String("1")) {
            // An older book's id comes from what it was made with, so that
            // two copies of it upgraded apart are one book (one chain) still.
            const auto created = Meta(QStringLiteral("created"), error);
            // A failure of either read leaves `by` without a value, so the one test below covers
            // both.
            const auto by = created ? Meta(QStringLiteral("created_by"), error) : std::nullopt;
            QSqlQuery q(Db());
            if (!by || !Exec(q, QStringLiteral("SELECT hash FROM entries WHERE seq = 1"), {}, error)) {
                Rollback();
                return false;
            }
            // The first entry's hash tells apart books whose creation texts are alike. A book
            // without entries has none, and its id then rests on the creation texts alone.
            const QString first = q.next() ? q.value(0).toString() : QString();
            // The upgrade drops this table, and SQLite refuses to drop a table while a query on it
            // is still open.
            q.finish();
            // The first 32 of the 64 hex digits, to fit the id columns. Nothing random goes in, so
            // the same three texts give the same id on any machine.
            const QString id =
                Sha256Hex(QStringLiteral("tq08r book\n%1\n%2\n%3").arg(*created, *by, first).toUtf8())
                    .left(32);
            if (!UpgradeTo2(id, error)) {
                Rollback();
                return false;
            }
        }
        // When another program did the upgrade first, the transaction has changed nothing and this
        // commit only ends it.
        if (!Commit(error))
            return false;
    }
    if (!LoadIdentity(error))
        return false;
    // The summary is made afresh when it is not marked as made (an upgrade
    // that was interrupted, or its mark removed on purpose).
    const auto mark = Meta(QStringLiteral("summary"), error);
    if (!mark)
        return false;
    // UpgradeTo2 ends by setting the mark, so a book just made or upgraded passes by here without
    // a second rebuild.
    if (mark->isEmpty()) {
        if (!Begin(error))
            return false;
        if (!RebuildSummaryWithin(error)) {
            Rollback();
            return false;
        }
        return Commit(error);
    }
    return true;
}

// Builds the new table beside the old one, copies the rows and then takes over its name. The
// caller must roll back when this returns false, because the steps done by then stay in the
// transaction.
bool Book::Data::UpgradeTo2(const QString &id, QString &error) const
{
    // Read first, because both rows are deleted from book_meta further down.
    const auto headSeq = Meta(QStringLiteral("head_seq"), error);
    const auto headHash = headSeq ? Meta(QStringLiteral("head_hash"), error) : std::nullopt;
    if (!headHash)
        return false;
    // The copy sets place to seq: a schema 1 book held one chain, numbered by seq, so its entry 7
    // takes place 7. The origin is left empty for the moment, as these steps run without bound
    // values. Content, prev and hash are copied untouched, which keeps the chain valid.
    QStringList steps = {
        QString::fromLatin1(Books2),
        QString::fromLatin1(Entries2).arg(QStringLiteral("entries_v2")),
        QStringLiteral("INSERT INTO entries_v2 (seq, id, origin, place, kind, tag, at, technician, "
                       "phase, verdict, passed, worst, target, list_version, record_key, content, "
                       "prev, hash) SELECT seq, id, '', seq, kind, tag, at, technician, phase, "
                       "verdict, passed, worst, target, list_version, record_key, content, prev, "
                       "hash FROM entries"),
        QStringLiteral("DROP TABLE entries"),
        QStringLiteral("ALTER TABLE entries_v2 RENAME TO entries"),
    };
    for (const char *statement : EntryIndexes2)
        steps << QString::fromLatin1(statement);
    for (const char *statement : Rest2)
        steps << QString::fromLatin1(statement);
    for (const QString &step : steps) {
        if (!Exec(step, {}, error))
            return false;
    }
    const QString name = BookName(location);
    // All old entries now belong to this book's own chain, and the old head becomes that chain's
    // row in the table of books. The schema number is raised in the same transaction, so no other
    // program sees version 2 with the tables half changed.
    if (!Exec(QStringLiteral("UPDATE entries SET origin = ?"), {id}, error) ||
        !Exec(QStringLiteral("INSERT INTO books (id, name, head_place, head_hash) VALUES (?, ?, ?, ?)"),
              {id, name, headSeq->toLongLong(), *headHash}, error) ||
        !Exec(QStringLiteral("DELETE FROM book_meta WHERE name = 'head_seq' OR name = 'head_hash'"),
              {}, error) ||
        !Exec(QStringLiteral("INSERT INTO book_meta (name, value) VALUES ('book_id', ?)"), {id},
              error) ||
        !Exec(QStringLiteral("INSERT INTO book_meta (name, value) VALUES ('book_name', ?)"), {name},
              error) ||
        !Exec(QStringLiteral("UPDATE book_meta SET value = '2' WHERE name = 'schema'"), {}, error))
        return false;
    // The summary table is new and empty at this point, so it is filled from the entries just
    // copied.
    return RebuildSummaryWithin(error);
}

// Sets bookId and bookName together, and only after both were read, so a failure never leaves half
// an identity. A book without an id is refused: new entries could not name their origin, and Begin
// could not find the head row to lock.
bool Book::Data::LoadIdentity(QString &error) const
{
    const auto id = Meta(QStringLiteral("book_id"), error);
    const auto name = id ? Meta(QStringLiteral("book_name"), error) : std::nullopt;
    if (!name)
        return false;
    if (id->isEmpty()) {
        error = QStringLiteral("it has no identity (book_meta has no book_id)");
        return false;
    }
    bookId = *id;
    bookName = *name;
    return true;
}

// An unknown origin gives place 0 and NoHash, the state before a first entry. Append then starts
// at place 1 chained to NoHash, and Merge sees any entry of that origin as further on.
std::optional<QPair<qint64, QString>> Book::Data::Head(const QString &origin, QString &error) const
{
    QSqlQuery q(Db());
    if (!Exec(q, QStringLiteral("SELECT head_place, head_hash FROM books WHERE id = ?"), {origin},
              error))
        return std::nullopt;
    if (!q.next())
        return QPair<qint64, QString>(0, NoHash);
    return QPair<qint64, QString>(q.value(0).toLongLong(), q.value(1).toString());
}

// One above the highest number in use: 41 gives 42. On an empty table MAX gives a row with NULL,
// which reads as 0, so the first entry is 1. Call it inside the write transaction, or two writers
// could be given the same number.
std::optional<qint64> Book::Data::NextSeq(QString &error) const
{
    QSqlQuery q(Db());
    if (!Exec(q, QStringLiteral("SELECT MAX(seq) FROM entries"), {}, error))
        return std::nullopt;
    return (q.next() ? q.value(0).toLongLong() : 0) + 1;
}

bool Book::Data::InsertEntry(QSqlQuery &q, qint64 seq, const QString &id, const QString &origin,
                             qint64 place, const EntryColumns &c,
                             std::optional<qint64> listVersion, const QByteArray &canonical,
                             const QString &prev, const QString &hash, QString &error) const
{
    // The statement is prepared at the first call only, told by the query having no text yet.
    // Merge hands the same query in for every entry, so the caller must keep it for this use
    // alone.
    if (q.lastQuery().isEmpty() &&
        !q.prepare(QStringLiteral("INSERT INTO entries (seq, id, origin, place, kind, tag, at, "
                                  "technician, phase, verdict, passed, worst, target, "
                                  "list_version, record_key, content, prev, hash) VALUES (?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
        error = SqlError(q);
        return false;
    }
    // The order has to follow the column list of the statement above, as the values are bound by
    // position.
    const QVariantList values = {
        seq, id, origin, place, Text(c.kind), Text(c.tag), Text(c.at), Text(c.technician),
        Text(c.phase), Text(c.verdict), c.passed ? 1 : 0, NullOr(c.worst),
        c.target.isEmpty() ? NullText() : QVariant(c.target), NullOr(listVersion),
        c.recordKey.isEmpty() ? NullText() : QVariant(c.recordKey), QString::fromUtf8(canonical),
        prev, hash};
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        error = SqlError(q);
        return false;
    }
    return true;
}

// Holds one transaction around all of CreateOrUpgrade, so a PostgreSQL book is made or upgraded
// whole or not at all.
bool Book::Data::CreateOrUpgradeLocked(bool create, QString &error)
{
    QSqlDatabase db = Db();
    // Tested before the lock is taken, so a mere look at an empty database makes nothing. A
    // database with foreign tables passes this test and is refused by CreateOrUpgrade.
    if (!create && db.tables().isEmpty()) {
        error = QStringLiteral("there is no book there (the database is empty)");
        return false;
    }
    if (!db.transaction()) {
        error = OneLine(db.lastError().text());
        return false;
    }
    // A lock of this kind lasts as long as the transaction, so commit and rollback both release it
    // and there is no unlock to forget.
    if (!Exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {SchemaLockKey}, error)) {
        db.rollback();
        return false;
    }
    // While this is set, Begin, Commit and Rollback inside CreateOrUpgrade do nothing. Without it,
    // Begin would start a second transaction and ask for a head in a table that may not exist yet.
    held = true;
    const bool made = CreateOrUpgrade(error);
    held = false;
    if (!made) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        error = OneLine(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

// The row is worked out again instead of adjusted, because an exclusion can bring an older check
// back. With a pass at 08:00 and a failure at 09:00, the row shows the failure with last_passed
// 08:00; once the 09:00 check is excluded, it shows the 08:00 pass. Call it after the new entry is
// inserted, in the same transaction.
bool Book::Data::UpdateSummary(const QString &tag, QString &error) const
{
    // The last check that is not excluded, by its time, then its id: the
    // same in every book that holds the same entries, whatever the order
    // they came in.
    const QString last = QStringLiteral(
        "SELECT e.id, e.at, e.technician, e.verdict, e.passed, e.worst, e.origin FROM entries e "
        "WHERE e.tag = ? AND e.kind = 'check' %1 AND NOT EXISTS (SELECT 1 FROM entries x WHERE "
        "x.kind = 'exclusion' AND x.target = e.id) ORDER BY e.at DESC, e.id DESC LIMIT 1");
    QSqlQuery q(Db());
    // With %1 empty the query takes any check that counts; further down the same text is narrowed
    // to those that passed.
    if (!Exec(q, last.arg(QString()), {tag}, error))
        return false;
    // No check that counts is left, so the row goes and the tag reads as never checked.
    if (!q.next()) {
        q.finish();
        return Exec(QStringLiteral("DELETE FROM tag_summary WHERE tag = ?"), {tag}, error);
    }
    // Copied out of the result now, because q is used again below for the last pass. The order
    // matches the columns of the INSERT.
    const QVariantList row = {tag,
                              q.value(0),
                              q.value(1),
                              q.value(2),
                              q.value(3),
                              q.value(4),
                              q.value(5).isNull() ? NullOr(std::optional<double>()) : q.value(5),
                              q.value(6)};
    const bool passed = q.value(4).toInt() == 1;
    const QVariant at = q.value(1);
    q.finish();
    // A last check that passed is also the last pass, which saves the second query.
    QVariant lastPassed = at;
    if (!passed) {
        if (!Exec(q, last.arg(QStringLiteral("AND e.passed = 1")), {tag}, error))
            return false;
        // No pass at all leaves this NULL, and Status then works out no due date for the tag.
        lastPassed = q.next() ? q.value(1) : NullText();
        q.finish();
    }
    // Delete and insert replace the row whether or not there was one, in plain SQL that SQLite and
    // PostgreSQL both take.
    return Exec(QStringLiteral("DELETE FROM tag_summary WHERE tag = ?"), {tag}, error) &&
           Exec(QStringLiteral("INSERT INTO tag_summary (tag, entry, at, technician, verdict, "
                               "passed, worst, origin, last_passed) VALUES (?, ?, ?, ?, ?, ?, ?, "
                               "?, ?)"),
                row + QVariantList{lastPassed}, error);
}

// Works inside the caller's transaction, so readers on other connections never see the table while
// it is empty.
bool Book::Data::RebuildSummaryWithin(QString &error) const
{
    if (!Exec(QStringLiteral("DELETE FROM tag_summary"), {}, error))
        return false;
    // The tags are collected and the query closed before any summary row is written, so that no
    // reading cursor stays open across the writes.
    QStringList tags;
    {
        QSqlQuery q(Db());
        q.setForwardOnly(true);
        if (!Exec(q, QStringLiteral("SELECT DISTINCT tag FROM entries WHERE kind = 'check'"), {},
                  error))
            return false;
        while (q.next())
            tags << q.value(0).toString();
    }
    for (const QString &tag : std::as_const(tags)) {
        if (!UpdateSummary(tag, error))
            return false;
    }
    // The mark is written last. If anything before it fails and the caller rolls back, the book is
    // not taken for one whose summary is complete.
    return Exec(QStringLiteral("DELETE FROM book_meta WHERE name = 'summary'"), {}, error) &&
           Exec(QStringLiteral("INSERT INTO book_meta (name, value) VALUES ('summary', ?)"),
                {UtcText(QDateTime::currentDateTimeUtc())}, error);
}

// Opens the connection only; whether there is a book behind it is for the caller to find out. On
// failure the caller closes the book, which removes the named connection again.
bool Book::Data::OpenPostgres(const PostgresBookLocation &at, QString &error)
{
    const QString driver = QStringLiteral("QPSQL");
    const QString missing = QStringLiteral("Qt SQL's PostgreSQL driver is not installed (Debian: "
                                           "libqt6sql6-psql)");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = missing;
        return false;
    }
    // Set before anything can fail on the connection, because Close finds the connection to remove
    // by this name.
    connection = NewConnectionName();
    sqlite = false;
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection);
    if (!db.isValid()) {
        error = missing;
        return false;
    }
    db.setHostName(at.host);
    db.setPort(at.port);
    db.setDatabaseName(at.database);
    // Without a user in the location the choice is left to libpq and its own defaults.
    if (!at.user.isEmpty())
        db.setUserName(at.user);
    // No password is set: libpq reads ~/.pgpass (PGPASSFILE) or PGPASSWORD
    // itself. A server that does not answer is given up after a while.
    QStringList options = {QStringLiteral("connect_timeout=15"),
                           QStringLiteral("application_name=tq08r")};
    if (!at.ConnectOptions().isEmpty())
        options << at.ConnectOptions();
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        const QSqlError e = db.lastError();
        // The server's own text is preferred, and the driver's is used when the server gave none.
        QString why = OneLine(e.databaseText().isEmpty() ? e.text() : e.databaseText());
        if (why.isEmpty())
            why = QStringLiteral("the server could not be reached");
        const bool password =
            why.contains(QLatin1String("password authentication failed")) ||
            why.contains(QLatin1String("no password supplied")) ||
            why.contains(QLatin1String("authentication failed"), Qt::CaseInsensitive);
        error = password ? why + QStringLiteral(" (the password comes from ~/.pgpass or "
                                                "PGPASSWORD)")
                         : why;
        return false;
    }
    return true;
}

// The one way a new entry gets into this book's own chain. It reads the head, completes the
// content, hashes it, inserts the entry and its sheet, moves the head and refreshes the summary.
// Reading and moving the head must lie in one write transaction, or two writers could take the
// same place. On failure the caller rolls back.
std::optional<QString> Book::Data::Append(QJsonObject content, const QString &sheet,
                                          QString &error) const
{
    const auto head = Head(bookId, error);
    const auto seq = head ? NextSeq(error) : std::nullopt;
    if (!seq)
        return std::nullopt;
    // The place counts in this book's own chain, seq over all entries held here. A book with 3
    // entries of its own and 5 merged ones gives the next entry place 4 and seq 9.
    const qint64 place = head->first + 1;
    const QString id = NewEntryId();
    // Put into the content, not just into columns, so that the hash covers them and Verify can
    // notice a column that was changed.
    content.insert(QStringLiteral("origin"), bookId);
    content.insert(QStringLiteral("place"), place);
    content.insert(QStringLiteral("id"), id);
    // The sheet is stored apart but its hash is part of the hashed content, which ties it to the
    // chain. No sheet gives an empty value here and no row in sheets.
    content.insert(QStringLiteral("sheetSha256"),
                   sheet.isEmpty() ? QString() : Sha256Hex(sheet.toUtf8()));
    // The list a check ran is named by its content: the same in every book
    // that holds it, whatever number it has there.
    std::optional<qint64> listVersion;
    if (content.contains(QLatin1String("listVersion"))) {
        // The number is taken out of the content because it means something in this book only; the
        // column keeps it for use here, and the content gets the list's hash instead.
        listVersion = content.take(QLatin1String("listVersion")).toInteger();
        QSqlQuery q(Db());
        if (!Exec(q, QStringLiteral("SELECT sha256 FROM list_versions WHERE version = ?"),
                  {*listVersion}, error))
            return std::nullopt;
        if (!q.next()) {
            error = QStringLiteral("the book holds no I/O list version %1").arg(*listVersion);
            return std::nullopt;
        }
        content.insert(QStringLiteral("listSha256"), q.value(0).toString());
    }
    // The content has to be complete by now: these bytes are what is stored and hashed, and a
    // field added later would not be covered.
    const QByteArray canonical = CanonicalContent(content);
    // Taking in the previous hash is what makes a chain: changing an old entry changes its hash,
    // and the next entry's prev no longer fits.
    const QString hash = ChainHash(head->second, canonical);
    // The columns are derived from the finished content, so the two agree when written. Verify
    // derives them the same way to compare.
    const EntryColumns c = ColumnsOf(content);
    QSqlQuery insert(Db());
    if (!InsertEntry(insert, *seq, id, bookId, place, c, listVersion, canonical, head->second, hash,
                     error))
        return std::nullopt;
    if (!sheet.isEmpty() &&
        !Exec(QStringLiteral("INSERT INTO sheets (seq, html) VALUES (?, ?)"), {*seq, sheet}, error))
        return std::nullopt;
    // Moved in the same transaction as the insert. Verify compares it with the end of the chain,
    // which is how entries missing from the end are noticed.
    if (!Exec(QStringLiteral("UPDATE books SET head_place = ?, head_hash = ? WHERE id = ?"),
              {place, hash, bookId}, error))
        return std::nullopt;
    // These two kinds alone can change a tag's last check; an apply record leaves the summary as
    // it is.
    if ((c.kind == QLatin1String("check") || c.kind == QLatin1String("exclusion")) &&
        !UpdateSummary(c.tag, error))
        return std::nullopt;
    return id;
}

std::optional<QString> Book::Data::AppendDurably(const QJsonObject &content, const QString &sheet,
                                                 QString &error) const
{
    if (!Begin(error))
        return std::nullopt;
    const auto id = Append(content, sheet, error);
    if (!id) {
        Rollback();
        return std::nullopt;
    }
    // Commit has rolled back by itself when it fails, and no id is handed out for an entry that
    // was not kept.
    if (!Commit(error))
        return std::nullopt;
    return id;
}

Book::Book() : d(std::make_unique<Data>()) {}

Book::~Book()
{
    Close();
}

bool Book::IsOpen() const
{
    return d->open;
}

QString Book::Location() const
{
    return d->location;
}

// May be called at any time and more than once: without a connection name there is nothing to do.
// Open and OpenReadOnly call it first, so a Book can be used for one location after another.
void Book::Close()
{
    if (d->connection.isEmpty())
        return;
    {
        // The handle lives in its own block because Qt warns about a connection still in use when
        // removeDatabase is called while a copy of it exists.
        QSqlDatabase db = QSqlDatabase::database(d->connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(d->connection);
    d->connection.clear();
    d->open = false;
}

// Makes and opens the connection with the options given, which is where the writing and the
// read-only way differ. On failure it has cleaned up already.
bool Book::ConnectSqlite(const QString &location, const QString &options, QString &error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = QStringLiteral("Qt SQL's SQLite driver is not installed (Debian: "
                               "libqt6sql6-sqlite)");
        return false;
    }
    d->connection = NewConnectionName();
    d->sqlite = true;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connection);
    db.setDatabaseName(location);
    db.setConnectOptions(options);
    if (!db.open()) {
        error = db.lastError().text();
        // The local handle is let go first, so that Close can remove the connection without a copy
        // of it left.
        db = QSqlDatabase();
        Close();
        return false;
    }
    return true;
}

// Opens for writing, and makes or upgrades the book where needed. With `create` false a missing
// file or an empty database is an error, but an older book that exists is still upgraded.
bool Book::Open(const QString &location, QString &error, bool create)
{
    Close();
    d->location = location;
    if (location.isEmpty()) {
        error = QStringLiteral("no book named");
        return false;
    }
    if (IsServerBookLocation(location)) {
        d->location = ShownBookLocation(location);
        const auto at = ParsePostgresBookLocation(location, error);
        if (!at)
            return false;
        if (!d->OpenPostgres(*at, error) || !d->CreateOrUpgradeLocked(create, error)) {
            Close();
            return false;
        }
        d->open = true;
        return true;
    }
    // A file: SQLite. A device, a pipe or a folder is no book.
    const QFileInfo file(location);
    // A link whose target is missing does not count as existing. Asking for the link as well sends
    // it to the check for existing paths instead of treating it as a free name for a new file.
    if (file.exists() || file.isSymLink()) {
        if (const QString why = InputPathRefusal(location); !why.isEmpty()) {
            error = why;
            return false;
        }
    } else if (!create) {
        error = QStringLiteral("there is no book there");
        return false;
    } else if (const QString why = OutputPathRefusal(location); !why.isEmpty()) {
        error = why;
        return false;
    }
    // Another program recording into the same book is waited for.
    if (!ConnectSqlite(location, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"), error))
        return false;
    // The journal beside the file, and every commit synced to the disk:
    // a result recorded is there after a power cut.
    const bool wal = [this, &error] {
        QSqlQuery q(d->Db());
        // SQLite reads the file only when a statement needs it, so a file that is no database
        // passes db.open() and is found out here.
        if (!d->Exec(q, QStringLiteral("PRAGMA journal_mode=WAL"), {}, error)) {
            error = error.contains(QLatin1String("not a database"), Qt::CaseInsensitive)
                        ? QStringLiteral("it is no book (%1)").arg(error)
                        : error;
            return false;
        }
        if (!q.next() || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive)) {
            error = QStringLiteral("its journal cannot be put in WAL mode");
            return false;
        }
        return true;
    }();
    // Both settings stand before CreateOrUpgrade, so the making or the upgrade of the tables is
    // committed under them too.
    if (!wal || !d->Exec(QStringLiteral("PRAGMA synchronous=FULL"), {}, error) ||
        !d->CreateOrUpgrade(error)) {
        Close();
        return false;
    }
    // Set last, since the other methods take it as the sign that tables and identity are in place.
    d->open = true;
    return true;
}

// Records one check in a transaction of its own and returns its id once it is committed. A tag of
// nothing but spaces is refused before the database is touched.
std::optional<QString> Book::RecordCheck(const CheckRecord &check, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    if (check.tag.trimmed().isEmpty()) {
        error = QStringLiteral("a check is recorded for a tag, and none was given");
        return std::nullopt;
    }
    const QString technician = check.technician.isEmpty() ? Technician({}) : check.technician;
    return d->AppendDurably(CheckContent(check, technician, ProgramText()), check.sheetHtml,
                            error);
}

// Records all the checks or none: the tags are looked at first, and a failure in the middle rolls
// back those already appended. The ids come in the order of the checks, and an empty list gives an
// empty list.
std::optional<QStringList> Book::RecordChecks(const QList<CheckRecord> &checks, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    for (const CheckRecord &c : checks) {
        if (c.tag.trimmed().isEmpty()) {
            error = QStringLiteral("a check is recorded for a tag, and one has none");
            return std::nullopt;
        }
    }
    if (!d->Begin(error))
        return std::nullopt;
    QStringList ids;
    for (const CheckRecord &c : checks) {
        const QString technician = c.technician.isEmpty() ? Technician({}) : c.technician;
        // Each Append reads the head the one before it moved, so the checks chain one after the
        // other within the transaction.
        const auto id = d->Append(CheckContent(c, technician, ProgramText()), c.sheetHtml, error);
        if (!id) {
            d->Rollback();
            return std::nullopt;
        }
        ids << *id;
    }
    if (!d->Commit(error))
        return std::nullopt;
    return ids;
}

// Can be repeated with the same record: its key finds the entry made the first time, whose id is
// returned with `added` false. A caller that wants to know whether something was written must look
// at `added`, not at the id.
std::optional<QString> Book::RecordApply(const QJsonObject &record, QString &error, bool *added,
                                         const QString &technician)
{
    if (added)
        *added = false;
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    const QString key = RecordKey(record);
    if (!d->Begin(error))
        return std::nullopt;
    // Looked up after Begin, so that no other writer can add the same record between this look and
    // the insert.
    QSqlQuery q(d->Db());
    if (!d->Exec(q, QStringLiteral("SELECT id FROM entries WHERE record_key = ?"), {key}, error)) {
        d->Rollback();
        return std::nullopt;
    }
    if (q.next()) {
        const QString id = q.value(0).toString();
        q.finish();
        // Nothing was written; this only ends the transaction and frees the lock.
        d->Rollback();
        return id;
    }
    q.finish();
    const auto id = d->Append(
        ApplyContent(record, key, technician.isEmpty() ? Technician({}) : technician, ProgramText()),
        {}, error);
    if (!id) {
        d->Rollback();
        return std::nullopt;
    }
    if (!d->Commit(error))
        return std::nullopt;
    // Set after the commit, so a true value means the entry is kept.
    if (added)
        *added = true;
    return id;
}

// Leaves the excluded entry as it is and appends a new one that names it, so the chain stays
// whole. The tag's summary is worked out without the excluded check in the same transaction.
std::optional<QString> Book::Exclude(const QString &id, const QString &reason,
                                     const QString &technician, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    if (reason.trimmed().isEmpty()) {
        error = QStringLiteral("an exclusion needs its reason");
        return std::nullopt;
    }
    if (!d->Begin(error))
        return std::nullopt;
    auto fail = [this](std::optional<QString> none = std::nullopt) {
        d->Rollback();
        return none;
    };
    QSqlQuery q(d->Db());
    if (!d->Exec(q, QStringLiteral("SELECT kind, tag FROM entries WHERE id = ?"), {id}, error))
        return fail();
    if (!q.next()) {
        error = QStringLiteral("the book holds no entry %1").arg(id);
        return fail();
    }
    const QString kind = q.value(0).toString();
    const QString tag = q.value(1).toString();
    q.finish();
    if (kind == QLatin1String("exclusion")) {
        error = QStringLiteral("%1 is an exclusion itself: an exclusion stands for good").arg(id);
        return fail();
    }
    // One exclusion per entry. As this is asked under the write lock, two programs excluding the
    // same entry cannot both find it free.
    if (!d->Exec(q,
                 QStringLiteral("SELECT id FROM entries WHERE kind = 'exclusion' AND target = ?"),
                 {id}, error))
        return fail();
    if (q.next()) {
        error = QStringLiteral("%1 is excluded already, by %2").arg(id, q.value(0).toString());
        return fail();
    }
    q.finish();
    // The new entry carries the tag of the entry it excludes. Append refreshes the summary by that
    // tag, so a different one would leave the excluded check standing as the last.
    const auto added =
        d->Append(ExclusionContent(id, tag, reason.trimmed(),
                                   technician.isEmpty() ? Technician({}) : technician,
                                   ProgramText()),
                  {}, error);
    if (!added)
        return fail();
    if (!d->Commit(error))
        return std::nullopt;
    return added;
}

// Stores the list under the next version number, with its rows. A list is known by the hash of its
// bytes: the same bytes give back the version they already have, whatever the name, and `rows` is
// not looked at then.
std::optional<qint64> Book::ImportList(const QString &name, const QByteArray &content,
                                       const QList<ListRow> &rows, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    const QString sha = Sha256Hex(content);
    if (!d->Begin(error))
        return std::nullopt;
    auto fail = [this]() -> std::optional<qint64> {
        d->Rollback();
        return std::nullopt;
    };
    QSqlQuery q(d->Db());
    if (!d->Exec(q, QStringLiteral("SELECT version FROM list_versions WHERE sha256 = ?"), {sha},
                 error))
        return fail();
    if (q.next()) {
        const qint64 version = q.value(0).toLongLong();
        q.finish();
        d->Rollback();
        return version;
    }
    q.finish();
    if (!d->Exec(q, QStringLiteral("SELECT MAX(version) FROM list_versions"), {}, error))
        return fail();
    // The first list becomes version 1, as MAX on an empty table gives NULL, which reads as 0.
    const qint64 version = (q.next() ? q.value(0).toLongLong() : 0) + 1;
    q.finish();
    // The bytes are kept as base64, so a file in any encoding goes into a text column and comes
    // out unchanged.
    if (!d->Exec(QStringLiteral("INSERT INTO list_versions (version, sha256, name, imported, "
                                "content) VALUES (?, ?, ?, ?, ?)"),
                 {version, sha, name, UtcText(QDateTime::currentDateTimeUtc()),
                  QString::fromLatin1(content.toBase64())},
                 error))
        return fail();
    QSet<QString> tags;
    for (const ListRow &row : rows) {
        // Compared and stored without spaces around it, so "P1" and " P1 " count as the same tag
        // given twice. The cells below keep the text as it was in the row.
        const QString tag = row.cells.value(QStringLiteral("tag")).trimmed();
        if (tag.isEmpty() || tags.contains(tag)) {
            error = QStringLiteral("line %1 of %2: %3")
                        .arg(row.line)
                        .arg(name, tag.isEmpty() ? QStringLiteral("the row has no tag")
                                                 : QStringLiteral("the tag %1 is given twice")
                                                       .arg(tag));
            // The version row was inserted already; rolling back removes it with the rows, so a
            // list with one bad line leaves nothing behind.
            return fail();
        }
        tags.insert(tag);
        QJsonObject cells;
        for (auto it = row.cells.constBegin(); it != row.cells.constEnd(); ++it)
            cells.insert(it.key(), it.value());
        if (!d->Exec(QStringLiteral("INSERT INTO list_rows (version, line, tag, cells, "
                                    "interval_days) VALUES (?, ?, ?, ?, ?)"),
                     {version, row.line, tag,
                      QString::fromUtf8(QJsonDocument(cells).toJson(QJsonDocument::Compact)),
                      IntervalDaysOf(row.cells)},
                     error))
            return fail();
    }
    if (!d->Commit(error))
        return std::nullopt;
    return version;
}

// False covers a failed last check and a tag without a row alike. Only a closed book or a failed
// query gives no value, so test for that before reading the answer.
std::optional<bool> Book::TagPassed(const QString &tag, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    if (!d->Exec(q, QStringLiteral("SELECT passed FROM tag_summary WHERE tag = ?"), {tag}, error))
        return std::nullopt;
    return q.next() && q.value(0).toInt() == 1;
}

// Reads the same column as TagPassed, so the two agree on a tag.
std::optional<QSet<QString>> Book::PassedTags(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q, QStringLiteral("SELECT tag FROM tag_summary WHERE passed = 1"), {}, error))
        return std::nullopt;
    QSet<QString> passed;
    while (q.next())
        passed.insert(q.value(0).toString());
    return passed;
}

namespace
{
// Each book's name by its id.
std::optional<QHash<QString, QString>> BookNames(const std::optional<QList<KnownBook>> &books)
{
    if (!books)
        return std::nullopt;
    QHash<QString, QString> names;
    for (const KnownBook &b : *books)
        names.insert(b.id, b.name);
    return names;
}
} // namespace

// Puts together two sources: the rows of the I/O lists, which give a tag its cells, interval and
// order, and the summary, which gives its last check. A tag found in either is returned, so listed
// tags never checked and checked tags in no list both appear.
std::optional<QList<TagStatus>> Book::Status(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    const auto names = BookNames(KnownBooks(error));
    if (!names)
        return std::nullopt;
    // The list versions in the order they came: by when each was first
    // imported (into any book: a merge keeps the earliest), so that books
    // merged in either order agree on which is the latest; two imported in
    // one millisecond by their number here.
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT version FROM list_versions ORDER BY imported, version"), {},
                 error))
        return std::nullopt;
    // A version's rank is its position in that order. If version 2 was imported before version 1,
    // version 2 has rank 0 and version 1 has rank 1, so a higher rank means later.
    QHash<qint64, int> rank;
    while (q.next())
        rank.insert(q.value(0).toLongLong(), static_cast<int>(rank.size()));
    q.finish();
    struct Listed {
        int rank = -1;
        int line = 0;
        int intervalDays = DefaultIntervalDays;
        QString cells;
    };
    QHash<QString, TagStatus> tags;
    QHash<QString, Listed> listed;
    // Each tag's row in the latest list version that holds it.
    if (!d->Exec(q,
                 QStringLiteral("SELECT tag, version, line, cells, interval_days FROM list_rows"),
                 {}, error))
        return std::nullopt;
    while (q.next()) {
        // The rows may come in any order: one is taken only when its list ranks above the one held
        // so far. The starting rank -1 lets the first row of a known version in.
        const int r = rank.value(q.value(1).toLongLong(), -1);
        Listed &l = listed[q.value(0).toString()];
        if (r <= l.rank)
            continue;
        l = {r, q.value(2).toInt(), q.value(4).toInt(), q.value(3).toString()};
    }
    q.finish();
    tags.reserve(listed.size());
    for (auto it = listed.constBegin(); it != listed.constEnd(); ++it) {
        TagStatus t;
        t.tag = it.key();
        // The cells are parsed here, once per tag, and not in the loop above, where rows of older
        // lists are read only to be passed over.
        const QJsonObject cells = QJsonDocument::fromJson(it->cells.toUtf8()).object();
        for (auto c = cells.constBegin(); c != cells.constEnd(); ++c)
            t.cells.insert(c.key(), c.value().toString());
        t.intervalDays = it->intervalDays;
        tags.insert(t.tag, t);
    }
    if (!d->Exec(q,
                 QStringLiteral("SELECT tag, entry, at, technician, verdict, passed, worst, origin, "
                                "last_passed FROM tag_summary"),
                 {}, error))
        return std::nullopt;
    while (q.next()) {
        const QString tag = q.value(0).toString();
        // Finds the tag the lists gave, with its cells, or makes a new one for a tag that is in no
        // list.
        TagStatus &t = tags[tag];
        t.tag = tag;
        t.checked = true;
        t.entryId = q.value(1).toString();
        t.when = UtcOf(q.value(2).toString());
        t.technician = q.value(3).toString();
        t.verdict = q.value(4).toString();
        t.passed = q.value(5).toInt() == 1;
        if (!q.value(6).isNull())
            t.worstPercent = q.value(6).toDouble();
        t.origin = q.value(7).toString();
        t.originName = names->value(t.origin);
        if (!q.value(8).isNull())
            t.lastPassed = UtcOf(q.value(8).toString());
    }
    q.finish();
    // The latest list's order, then older lists', then tags in no list by
    // name: each tag's key worked out once.
    struct Placed {
        int rank;
        int line;
        TagStatus status;
    };
    std::vector<Placed> placed;
    placed.reserve(tags.size());
    for (TagStatus &t : tags) {
        // Counted from the last pass even when a later check failed. A tag that never passed has
        // no due date.
        if (t.lastPassed)
            t.due = DueDate(*t.lastPassed, t.intervalDays);
        // Looked up before t is moved into the vector, as the tag is needed for the search.
        const auto l = listed.constFind(t.tag);
        placed.push_back({l == listed.constEnd() ? -1 : l->rank,
                          l == listed.constEnd() ? 0 : l->line, std::move(t)});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        if (a.line != b.line)
            return a.line < b.line;
        return a.status.tag < b.status.tag;
    });
    QList<TagStatus> list;
    list.reserve(static_cast<qsizetype>(placed.size()));
    for (Placed &p : placed)
        list.append(std::move(p.status));
    return list;
}

// Gives the entries in the order recorded here, exclusions among them. An empty tag means the
// whole book.
std::optional<QList<BookEntry>> Book::Entries(const QString &tag, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    const auto names = BookNames(KnownBooks(error));
    if (!names)
        return std::nullopt;
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    const QString columns =
        QStringLiteral("SELECT e.seq, e.content, s.html, e.origin, e.place, e.list_version FROM "
                       "entries e LEFT JOIN sheets s ON s.seq = e.seq ");
    const bool all = tag.isEmpty();
    if (!d->Exec(q,
                 columns + (all ? QStringLiteral("ORDER BY e.seq")
                                : QStringLiteral("WHERE e.tag = ? ORDER BY e.seq")),
                 all ? QVariantList{} : QVariantList{tag}, error))
        return std::nullopt;
    QList<BookEntry> entries;
    QHash<QString, qsizetype> byId;
    while (q.next()) {
        // Most of an entry comes from its content. What is set below are things that belong to
        // this book's copy: the order here, the sheet, the origin with its name, the place and the
        // list's number.
        BookEntry e = EntryOf(QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object());
        e.seq = q.value(0).toLongLong();
        e.sheetHtml = q.value(2).toString();
        e.origin = q.value(3).toString();
        e.originName = names->value(e.origin);
        e.place = q.value(4).toLongLong();
        e.listVersion = q.value(5).isNull() ? std::nullopt
                                            : std::optional<qint64>(q.value(5).toLongLong());
        byId.insert(e.id, entries.size());
        entries.append(std::move(e));
    }
    // excludedBy is stored nowhere but follows from the exclusions. A second pass fills it in,
    // once every entry's position is known by its id.
    for (const BookEntry &e : std::as_const(entries)) {
        if (e.kind != QLatin1String("exclusion"))
            continue;
        if (const auto it = byId.constFind(e.target); it != byId.constEnd())
            entries[*it].excludedBy = e.id;
    }
    return entries;
}

// Gives no value when the book could not be read, and otherwise a verdict, which may say that the
// book is broken. It follows each chain and compares it with its head, then looks at heads without
// entries, at exclusions and at last at the summary.
std::optional<BookVerdict> Book::Verify(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    // The whole book as it stands at one moment: a writer recording
    // meanwhile is not taken for entries removed.
    if (!d->BeginRead(error))
        return std::nullopt;
    // Ends the read transaction however the method is left; there are many early returns below.
    struct ReadEnd {
        const Data *d;
        ~ReadEnd() { d->EndRead(); }
    } readEnd{d.get()};
    const auto known = KnownBooks(error);
    if (!known)
        return std::nullopt;
    QHash<QString, KnownBook> books;
    for (const KnownBook &b : *known)
        books.insert(b.id, b);
    QHash<qint64, QString> listSha;
    {
        QSqlQuery l(d->Db());
        if (!d->Exec(l, QStringLiteral("SELECT version, sha256 FROM list_versions"), {}, error))
            return std::nullopt;
        while (l.next())
            listSha.insert(l.value(0).toLongLong(), l.value(1).toString());
    }
    // What the summary of each tag must say, worked out from the entries
    // as they are followed: its last check that is not excluded (by time,
    // then id) and its last pass.
    QSet<QString> excluded;
    {
        QSqlQuery x(d->Db());
        x.setForwardOnly(true);
        if (!d->Exec(x, QStringLiteral("SELECT target FROM entries WHERE kind = 'exclusion'"), {},
                     error))
            return std::nullopt;
        // Collected before the walk, because an exclusion may be met after the check it excludes.
        while (x.next())
            excluded.insert(x.value(0).toString());
    }
    struct LastCheck {
        qint64 seq = 0;
        QString id, at, technician, verdict, origin, lastPassed;
        bool passed = false;
        std::optional<double> worst;
    };
    QHash<QString, LastCheck> lastChecks;
    // Each chain is followed on its own; of what breaks them, the entry
    // first in the order recorded here is named.
    BookVerdict v;
    auto broken = [&v](qint64 seq, const QString &id, const QString &why, const QString &origin) {
        // Keeps the break with the lowest seq. Chains are walked by origin, so a break found later
        // may stand earlier here: one at seq 40 gives way to one at seq 12.
        if (!v.sound && v.brokenSeq <= seq)
            return;
        v.sound = false;
        v.brokenSeq = seq;
        v.brokenId = id;
        v.why = why;
        v.brokenOrigin = origin;
    };
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT e.seq, e.id, e.kind, e.tag, e.at, e.technician, e.phase, "
                                "e.verdict, e.passed, e.worst, e.target, e.list_version, "
                                "e.record_key, e.content, s.html, e.prev, e.hash, e.origin, "
                                "e.place FROM entries e LEFT JOIN sheets s ON s.seq = e.seq "
                                "ORDER BY e.origin, e.place"),
                 {}, error))
        return std::nullopt;
    QString origin;      // the chain being followed
    QString originName;
    // After a break the rest of that chain is passed over, since every later hash depends on the
    // entry that failed. The other chains are still followed.
    bool chainBroken = false;
    QString hash = NoHash;
    qint64 place = 0;
    qint64 lastSeq = 0;  // the last entry of that chain, here
    qint64 maxSeq = 0;
    QSet<QString> followed;
    // Compares the place and hash the walk arrived at with the stored head. If the head says 5 and
    // the chain ends at 3, the break is reported one past the last entry seen. A chain already
    // broken is not reported twice.
    auto endOfChain = [&] {
        if (origin.isNull() || chainBroken)
            return;
        const KnownBook b = books.value(origin);
        if (b.headPlace != place || b.headHash != hash)
            broken(lastSeq + 1, {},
                   QStringLiteral("the book's head says %1 entries of %2 and its chain ends at %3: "
                                  "entries at the end were removed, or the head was changed")
                       .arg(b.headPlace)
                       .arg(originName)
                       .arg(place),
                   originName);
    };
    while (q.next()) {
        const qint64 seq = q.value(0).toLongLong();
        const QString id = q.value(1).toString();
        const QString entryOrigin = q.value(17).toString();
        const qint64 at = q.value(18).toLongLong();
        // Taken before any entry is passed over, so it covers the whole book; a head without any
        // entries is later reported just after it.
        maxSeq = std::max(maxSeq, seq);
        ++v.entries;
        // The rows come sorted by origin, so a new origin means the former chain is finished. Its
        // end is checked, and the walk starts again from place 0 and NoHash.
        if (entryOrigin != origin) {
            endOfChain();
            origin = entryOrigin;
            originName = books.value(origin).name;
            followed.insert(origin);
            chainBroken = false;
            hash = NoHash;
            place = 0;
            if (!books.contains(origin)) {
                broken(seq, id,
                       QStringLiteral("it names a book this one does not know (%1)").arg(origin),
                       origin);
                chainBroken = true;
            }
        }
        if (chainBroken)
            continue;
        auto breaks = [&](const QString &why) {
            broken(seq, id, why, originName);
            chainBroken = true;
        };
        lastSeq = seq;
        // Places have to run without a gap: after place 3 an entry at place 5 shows that the one
        // at 4 is gone.
        if (at != place + 1) {
            breaks(QStringLiteral("the entry before it is missing (none at place %1 of %2's "
                                  "chain)")
                       .arg(place + 1)
                       .arg(originName));
            continue;
        }
        place = at;
        // Compared with the hash worked out during the walk, not with the previous row's hash
        // column, so rewriting both columns to match each other does not get past this.
        if (q.value(15).toString() != hash) {
            breaks(QStringLiteral("it is not chained to the entry before it (an entry before it "
                                  "was changed or removed)"));
            continue;
        }
        const QByteArray canonical = q.value(13).toString().toUtf8();
        hash = ChainHash(hash, canonical);
        if (q.value(16).toString() != hash) {
            breaks(QStringLiteral("its content does not match its hash"));
            continue;
        }
        const QJsonObject content = QJsonDocument::fromJson(canonical).object();
        // The bytes must be exactly what writing their parsed content gives. Otherwise the hash
        // could fit a text that reads differently from what it looks like.
        if (CanonicalContent(content) != canonical) {
            breaks(QStringLiteral("its content is no canonical entry"));
            continue;
        }
        const EntryColumns c = ColumnsOf(content);
        const QVariant listColumn = q.value(11);
        // An entry names its list by content; an older one by its number in
        // the book it was recorded in, which is this book's number only
        // when it was recorded here.
        const bool listMatches =
            !c.listSha256.isEmpty()
                ? !listColumn.isNull() && listSha.value(listColumn.toLongLong()) == c.listSha256
                : listColumn.isNull() == !c.listVersion &&
                      (!c.listVersion || origin != d->bookId ||
                       listColumn.toLongLong() == *c.listVersion);
        // Queries read the columns, not the content, so a changed column would show something the
        // hash does not cover. The origin may be missing from the content, because the upgrade to
        // schema 2 set the column and left the content as it was.
        const bool columnsMatch =
            (c.origin.isEmpty() || c.origin == origin) && c.place == at &&
            content.value(QLatin1String("id")).toString() == id &&
            q.value(2).toString() == c.kind && q.value(3).toString() == c.tag &&
            q.value(4).toString() == c.at && q.value(5).toString() == c.technician &&
            q.value(6).toString() == c.phase && q.value(7).toString() == c.verdict &&
            q.value(8).toInt() == (c.passed ? 1 : 0) &&
            q.value(9).isNull() == !c.worst &&
            (!c.worst || q.value(9).toDouble() == *c.worst) &&
            q.value(10).toString() == c.target && listMatches &&
            q.value(12).toString() == c.recordKey;
        if (!columnsMatch) {
            breaks(QStringLiteral("its columns do not match its content (its tag, time, verdict, "
                                  "origin or another field was changed)"));
            continue;
        }
        const QString sheet = q.value(14).toString();
        // The sheet lies outside the hashed text, so it is hashed here and compared with what the
        // entry says. A missing sheet has to go with an empty value.
        if ((sheet.isEmpty() ? QString() : Sha256Hex(sheet.toUtf8())) !=
            content.value(QLatin1String("sheetSha256")).toString()) {
            breaks(QStringLiteral("its sheet was changed"));
            continue;
        }
        // Follows the rule of UpdateSummary: excluded checks do not count, the later time wins,
        // and the higher id decides between equal times. A change to one has to be made in both.
        if (c.kind == QLatin1String("check") && !excluded.contains(id)) {
            LastCheck &last = lastChecks[c.tag];
            auto later = [](const QString &at1, const QString &id1, const QString &at2,
                            const QString &id2) {
                return at1 > at2 || (at1 == at2 && id1 > id2);
            };
            if (last.id.isEmpty() || later(c.at, id, last.at, last.id)) {
                // The last pass is kept aside because the whole record is replaced. A failure at
                // 09:00 after a pass at 08:00 becomes the last check while 08:00 stays the last
                // pass.
                const QString lastPassed = last.lastPassed;
                last = {seq, id, c.at, c.technician, c.verdict, entryOrigin, lastPassed,
                        c.passed, c.worst};
            }
            // The latest passing time is sought on its own, because chains are walked one by one
            // and checks do not arrive in order of time.
            if (c.passed && (last.lastPassed.isEmpty() || c.at > last.lastPassed))
                last.lastPassed = c.at;
        }
    }
    // The last chain has no following origin to trigger this, so it is closed here.
    endOfChain();
    q.finish();
    // A book whose head says it has entries here, and none is.
    for (const KnownBook &b : *known) {
        // A head at place 0 with NoHash is a book that has recorded nothing, and needs no entries.
        if (!followed.contains(b.id) && (b.headPlace != 0 || b.headHash != NoHash))
            broken(maxSeq + 1, {},
                   QStringLiteral("the book's head says %1 entries of %2 and none is here: they "
                                  "were removed, or the head was changed")
                       .arg(b.headPlace)
                       .arg(b.name),
                   b.name);
    }
    // An exclusion stands after the entry it excludes.
    if (!d->Exec(q,
                 QStringLiteral("SELECT x.seq, x.id, x.target, x.origin FROM entries x WHERE "
                                "x.kind = 'exclusion' AND NOT EXISTS (SELECT 1 FROM entries t "
                                "WHERE t.id = x.target AND t.seq < x.seq) ORDER BY x.seq"),
                 {}, error))
        return std::nullopt;
    // One row is enough: they are sorted by seq, and the earliest break is the one to name.
    if (q.next())
        broken(q.value(0).toLongLong(), q.value(1).toString(),
               QStringLiteral("it excludes %1, which is no entry before it")
                   .arg(q.value(2).toString()),
               books.value(q.value(3).toString()).name);
    q.finish();
    // After a break the rest of a chain was not read, so lastChecks may lack checks and the
    // summary cannot be judged by it.
    if (!v.sound)
        return v;
    // The summary status and the board read, against the entries: changed
    // behind the program's back, it would show a tag passed that is not.
    if (!d->Exec(q,
                 QStringLiteral("SELECT tag, entry, at, technician, verdict, passed, worst, "
                                "origin, last_passed FROM tag_summary ORDER BY tag"),
                 {}, error))
        return std::nullopt;
    QSet<QString> summarised;
    while (q.next() && v.sound) {
        const QString tag = q.value(0).toString();
        summarised.insert(tag);
        const auto it = lastChecks.constFind(tag);
        const bool matches =
            it != lastChecks.constEnd() && q.value(1).toString() == it->id &&
            q.value(2).toString() == it->at && q.value(3).toString() == it->technician &&
            q.value(4).toString() == it->verdict && q.value(5).toInt() == (it->passed ? 1 : 0) &&
            q.value(6).isNull() == !it->worst &&
            (!it->worst || q.value(6).toDouble() == *it->worst) &&
            q.value(7).toString() == it->origin && q.value(8).toString() == it->lastPassed;
        // A row for a tag without any check that counts has no entry to point to, so it is
        // reported at 0 without an id.
        if (!matches)
            broken(it == lastChecks.constEnd() ? 0 : it->seq,
                   it == lastChecks.constEnd() ? QString() : it->id,
                   QStringLiteral("the summary of tag %1 (its last check %2, \"%3\") is not what "
                                  "its entries say: it was changed behind the program's back")
                       .arg(tag, q.value(1).toString(), q.value(4).toString()),
                   {});
    }
    q.finish();
    // The other direction: a tag that has checks and no summary row would read as never checked.
    // The loop above cannot find this, as it only visits rows that exist.
    for (auto it = lastChecks.constBegin(); v.sound && it != lastChecks.constEnd(); ++it) {
        if (!summarised.contains(it.key()))
            broken(it->seq, it->id,
                   QStringLiteral("it is the last check of tag %1, which the summary lacks: it was "
                                  "removed behind the program's back")
                       .arg(it.key()),
                   {});
    }
    return v;
}

// Gives the id and name only; the head is left at 0 and empty. KnownBooks gives the heads.
KnownBook Book::Identity() const
{
    return {d->bookId, d->bookName, 0, {}};
}

// Lists every book whose chain is held here, this one included, each with the end of its chain as
// far as it is held.
std::optional<QList<KnownBook>> Book::KnownBooks(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT id, name, head_place, head_hash FROM books ORDER BY name, "
                                "id"),
                 {}, error))
        return std::nullopt;
    QList<KnownBook> books;
    while (q.next())
        books.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(),
                      q.value(3).toString()});
    return books;
}

// Makes the summary afresh in a transaction of its own; the entries are not touched.
bool Book::RebuildSummary(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return false;
    }
    if (!d->Begin(error))
        return false;
    if (!d->RebuildSummaryWithin(error)) {
        d->Rollback();
        return false;
    }
    return d->Commit(error);
}

namespace
{
// Whether two locations are one book: the same file, or the same server
// location.
bool SameLocation(const QString &a, const QString &b)
{
    // A file and a server are never the same book. Two server locations are compared without their
    // passwords, so the same database given with and without one is recognised.
    const bool serverA = a.contains(QLatin1String("://")), serverB = b.contains(QLatin1String("://"));
    if (serverA || serverB)
        return serverA == serverB && QUrl(a).adjusted(QUrl::RemovePassword) ==
                                         QUrl(b).adjusted(QUrl::RemovePassword);
    // The canonical path follows links, so a link to the book is the book. It is empty for a file
    // that does not exist, and two missing files must not count as one.
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}
} // namespace

// Copies what the other book has and this one lacks, in one transaction on this book: its lists,
// entries, sheets and chain heads. Nothing stays when any step fails. `refusal` tells why, and is
// None only after the commit.
std::optional<MergeOutcome> Book::Merge(const QString &otherLocation, MergeRefusal &refusal,
                                        QString &error)
{
    // Set at the start, so each early return that names no other reason already carries this one.
    refusal = MergeRefusal::Failed;
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    if (SameLocation(d->location, otherLocation)) {
        refusal = MergeRefusal::Itself;
        error = QStringLiteral("it is this book itself: merge another book into it");
        return std::nullopt;
    }
    Book other;
    // Opened for writing, not read-only, so an older book is upgraded by this before it is read.
    // The false keeps a mistyped name from making a new one.
    if (!other.Open(otherLocation, error, false)) {
        error = QStringLiteral("it cannot be opened: %1").arg(error);
        return std::nullopt;
    }
    // The entries are copied with their stored hashes and are not hashed again, so a broken chain
    // has to be stopped before anything is copied.
    const auto verdict = other.Verify(error);
    if (!verdict) {
        error = QStringLiteral("it cannot be read: %1").arg(error);
        return std::nullopt;
    }
    if (!verdict->sound) {
        refusal = MergeRefusal::Broken;
        error = QStringLiteral("it is broken at %2: %3 (tq08r book verify --book %1 names it; "
                               "nothing was merged)")
                    .arg(otherLocation,
                         verdict->brokenId.isEmpty()
                             ? QStringLiteral("place %1").arg(verdict->brokenSeq)
                             : QStringLiteral("entry %1 (place %2)")
                                   .arg(verdict->brokenId)
                                   .arg(verdict->brokenSeq),
                         verdict->why);
        return std::nullopt;
    }
    const auto otherBooks = other.KnownBooks(error);
    if (!otherBooks)
        return std::nullopt;
    QHash<QString, QString> otherNames;
    for (const KnownBook &b : *otherBooks)
        otherNames.insert(b.id, b.name);
    if (!d->Begin(error))
        return std::nullopt;
    // The one way out after Begin: sets the reason and rolls back, which also undoes lists and
    // entries copied before the problem was met.
    auto fail = [this](MergeRefusal &r, MergeRefusal why) -> std::optional<MergeOutcome> {
        r = why;
        d->Rollback();
        return std::nullopt;
    };
    MergeOutcome outcome;
    // Declared after `other`, so this handle and the queries made on it are gone before the other
    // book closes its connection.
    const QSqlDatabase from = other.d->Db();

    // The list versions, by their content; the other's numbers mapped to
    // this book's.
    QHash<qint64, qint64> versionHere;
    {
        QSqlQuery lists(from);
        lists.setForwardOnly(true);
        if (!other.d->Exec(lists,
                           QStringLiteral("SELECT version, sha256, name, imported, content FROM "
                                          "list_versions ORDER BY version"),
                           {}, error))
            return fail(refusal, MergeRefusal::Failed);
        while (lists.next()) {
            // Version numbers belong to each book. If the other's version 1 has the content of
            // version 3 here, 1 is mapped to 3 and its entries are stored with 3.
            const qint64 theirs = lists.value(0).toLongLong();
            const QString sha = lists.value(1).toString();
            const QString imported = lists.value(3).toString();
            QSqlQuery q(d->Db());
            if (!d->Exec(q,
                         QStringLiteral("SELECT version, imported FROM list_versions WHERE "
                                        "sha256 = ?"),
                         {sha}, error))
                return fail(refusal, MergeRefusal::Failed);
            if (q.next()) {
                const qint64 ours = q.value(0).toLongLong();
                const QString ourImported = q.value(1).toString();
                q.finish();
                versionHere.insert(theirs, ours);
                // A list is as old as its first import, in whichever book.
                if (imported < ourImported &&
                    !d->Exec(QStringLiteral("UPDATE list_versions SET imported = ? WHERE version = ?"),
                             {imported, ours}, error))
                    return fail(refusal, MergeRefusal::Failed);
                continue;
            }
            q.finish();
            if (!d->Exec(q, QStringLiteral("SELECT MAX(version) FROM list_versions"), {}, error))
                return fail(refusal, MergeRefusal::Failed);
            // A list new to this book takes the next free number here and keeps the time it was
            // first imported, on which the order of lists depends.
            const qint64 ours = (q.next() ? q.value(0).toLongLong() : 0) + 1;
            q.finish();
            if (!d->Exec(QStringLiteral("INSERT INTO list_versions (version, sha256, name, "
                                        "imported, content) VALUES (?, ?, ?, ?, ?)"),
                         {ours, sha, lists.value(2), imported, lists.value(4)}, error))
                return fail(refusal, MergeRefusal::Failed);
            QSqlQuery rows(from);
            rows.setForwardOnly(true);
            if (!other.d->Exec(rows,
                               QStringLiteral("SELECT line, tag, cells, interval_days FROM "
                                              "list_rows WHERE version = ?"),
                               {theirs}, error))
                return fail(refusal, MergeRefusal::Failed);
            QSqlQuery insertRow(d->Db());
            if (!insertRow.prepare(QStringLiteral("INSERT INTO list_rows (version, line, tag, "
                                                  "cells, interval_days) VALUES (?, ?, ?, ?, ?)"))) {
                error = SqlError(insertRow);
                return fail(refusal, MergeRefusal::Failed);
            }
            // The rows are copied as they are stored, under this book's number; nothing is parsed
            // or worked out again.
            while (rows.next()) {
                const QVariantList values = {ours, rows.value(0), rows.value(1), rows.value(2),
                                             rows.value(3)};
                for (int i = 0; i < values.size(); ++i)
                    insertRow.bindValue(i, values[i]);
                if (!insertRow.exec()) {
                    error = SqlError(insertRow);
                    return fail(refusal, MergeRefusal::Failed);
                }
            }
            versionHere.insert(theirs, ours);
            ++outcome.listVersions;
        }
    }

    // The entries this book lacks, in the order the other recorded them
    // (an exclusion after what it excludes).
    const auto first = d->NextSeq(error);
    if (!first)
        return fail(refusal, MergeRefusal::Failed);
    // seq is given anew, since it is the order of recording in this book: the other's entry 12 may
    // become 40 here. Place, prev and hash stay as they were, so its chain still fits.
    qint64 seq = *first;
    QSqlQuery entries(from);
    entries.setForwardOnly(true);
    if (!other.d->Exec(entries,
                       QStringLiteral("SELECT e.id, e.origin, e.place, e.list_version, e.content, "
                                      "e.prev, e.hash, s.html FROM entries e LEFT JOIN sheets s "
                                      "ON s.seq = e.seq ORDER BY e.seq"),
                       {}, error))
        return fail(refusal, MergeRefusal::Failed);
    QSqlQuery byId(d->Db()), byPlace(d->Db()), insert(d->Db()), insertSheet(d->Db());
    if (!byId.prepare(QStringLiteral("SELECT origin, place, hash FROM entries WHERE id = ?")) ||
        !byPlace.prepare(QStringLiteral("SELECT id FROM entries WHERE origin = ? AND place = ?")) ||
        !insertSheet.prepare(QStringLiteral("INSERT INTO sheets (seq, html) VALUES (?, ?)"))) {
        error = SqlError(byId);
        return fail(refusal, MergeRefusal::Failed);
    }
    // Tags whose last check may have changed. They are refreshed once each at the end, not after
    // every entry.
    QSet<QString> touched;
    while (entries.next()) {
        const QString id = entries.value(0).toString();
        const QString origin = entries.value(1).toString();
        const qint64 place = entries.value(2).toLongLong();
        const QString hash = entries.value(6).toString();
        const QString originName = otherNames.value(origin, origin);
        // First question: is the entry here already? The same origin, place and hash mean it is,
        // and it is skipped, so merging the same book again adds no entries. The same id with
        // anything else differing is refused.
        byId.bindValue(0, id);
        if (!byId.exec()) {
            error = SqlError(byId);
            return fail(refusal, MergeRefusal::Failed);
        }
        if (byId.next()) {
            const bool same = byId.value(0).toString() == origin &&
                              byId.value(1).toLongLong() == place && byId.value(2).toString() == hash;
            byId.finish();
            if (same)
                continue;
            error = QStringLiteral("entry %1 is not the same in both books (in %2's chain at "
                                   "place %3 there): nothing was merged")
                        .arg(id, originName)
                        .arg(place);
            return fail(refusal, MergeRefusal::Forked);
        }
        byId.finish();
        // Second question: is its place still free? If a book with 10 entries is copied and both
        // copies record an eleventh, the two entries have different ids and claim place 11 of one
        // chain. Such a chain cannot be joined, so the merge stops.
        byPlace.bindValue(0, origin);
        byPlace.bindValue(1, place);
        if (!byPlace.exec()) {
            error = SqlError(byPlace);
            return fail(refusal, MergeRefusal::Failed);
        }
        if (byPlace.next()) {
            error = QStringLiteral("two different entries, %1 here and %2 there, claim place %3 of "
                                   "the chain of the book %4: a copy of that book was written in "
                                   "both copies; nothing was merged")
                        .arg(byPlace.value(0).toString(), id)
                        .arg(place)
                        .arg(originName);
            byPlace.finish();
            return fail(refusal, MergeRefusal::Forked);
        }
        byPlace.finish();
        std::optional<qint64> listVersion;
        if (!entries.value(3).isNull()) {
            // The lists were copied first, so that each number an entry uses can be found in the
            // map.
            const auto it = versionHere.constFind(entries.value(3).toLongLong());
            if (it == versionHere.constEnd()) {
                error = QStringLiteral("entry %1 names a list version %2 has not").arg(id, otherLocation);
                return fail(refusal, MergeRefusal::Failed);
            }
            listVersion = *it;
        }
        // The stored text is taken over byte for byte, as its hash covers just these bytes. The
        // columns are derived from it and not copied from the other book's columns.
        const QByteArray canonical = entries.value(4).toString().toUtf8();
        const EntryColumns c = ColumnsOf(QJsonDocument::fromJson(canonical).object());
        if (!d->InsertEntry(insert, seq, id, origin, place, c, listVersion, canonical,
                            entries.value(5).toString(), hash, error))
            return fail(refusal, MergeRefusal::Failed);
        const QString sheet = entries.value(7).toString();
        if (!sheet.isEmpty()) {
            insertSheet.bindValue(0, seq);
            insertSheet.bindValue(1, sheet);
            if (!insertSheet.exec()) {
                error = SqlError(insertSheet);
                return fail(refusal, MergeRefusal::Failed);
            }
        }
        if (c.kind == QLatin1String("check") || c.kind == QLatin1String("exclusion"))
            touched.insert(c.tag);
        ++seq;
        ++outcome.entries;
    }
    entries.finish();

    // The books the other knows, and how far their chains reach now.
    for (const KnownBook &b : *otherBooks) {
        // Read before any change to the row, to tell whether the other book is further along this
        // chain.
        const auto head = d->Head(b.id, error);
        if (!head)
            return fail(refusal, MergeRefusal::Failed);
        QSqlQuery q(d->Db());
        if (!d->Exec(q, QStringLiteral("SELECT 1 FROM books WHERE id = ?"), {b.id}, error))
            return fail(refusal, MergeRefusal::Failed);
        const bool known = q.next();
        q.finish();
        // A book unknown here is added with its head even when it has no entries, so that its name
        // is known.
        if (!known) {
            if (!d->Exec(QStringLiteral("INSERT INTO books (id, name, head_place, head_hash) "
                                        "VALUES (?, ?, ?, ?)"),
                         {b.id, b.name, b.headPlace, b.headHash}, error))
                return fail(refusal, MergeRefusal::Failed);
            ++outcome.books;
        } else if (b.headPlace > head->first &&
                   !d->Exec(QStringLiteral("UPDATE books SET head_place = ?, head_hash = ? "
                                           "WHERE id = ?"),
                            {b.headPlace, b.headHash, b.id}, error)) {
            return fail(refusal, MergeRefusal::Failed);
        }
    }
    // Done after all entries are in, so an exclusion is taken into account together with the check
    // it excludes.
    for (const QString &tag : std::as_const(touched)) {
        if (!d->UpdateSummary(tag, error))
            return fail(refusal, MergeRefusal::Failed);
    }
    // A failed commit has rolled back already, and `refusal` still says Failed.
    if (!d->Commit(error))
        return std::nullopt;
    refusal = MergeRefusal::None;
    return outcome;
}

} // namespace tq08cli

namespace tq08cli
{

// Makes nothing and changes nothing, not even the journal mode, so a book that is missing is an
// error here.
bool Book::OpenSqliteReadOnly(const QString &location, QString &error)
{
    const QFileInfo file(location);
    if (!file.exists() && !file.isSymLink()) {
        error = QStringLiteral("there is no book there");
        return false;
    }
    if (const QString why = InputPathRefusal(location); !why.isEmpty()) {
        error = why;
        return false;
    }
    // A writer holding the book for its commit is waited for; no statement
    // of this connection can write.
    if (!ConnectSqlite(location, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"),
                       error))
        return false;
    // The list of tables is empty for a file that is no database as well as for an empty one. The
    // probe tells them apart: it fails on a file SQLite cannot read and succeeds on a database
    // without the table.
    if (!d->Db().tables().contains(QStringLiteral("book_meta"))) {
        QSqlQuery probe(d->Db());
        const bool readable = probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        error = readable ? QStringLiteral("it is a database of something else, no book (it has no "
                                          "book_meta table)")
                         : QStringLiteral("it is no book (%1)").arg(SqlError(probe));
        Close();
        return false;
    }
    return true;
}

// Opens a book for reading alone, without making or upgrading it. That is why the schema has to be
// exactly the present one: an older book is refused with the hint to open it once for recording.
bool Book::OpenReadOnly(const QString &location, QString &error)
{
    Close();
    d->location = location;
    if (location.isEmpty()) {
        error = QStringLiteral("no book named");
        return false;
    }
    if (IsServerBookLocation(location)) {
        // A server's book: a session whose transactions cannot write.
        d->location = ShownBookLocation(location);
        const auto at = ParsePostgresBookLocation(location, error);
        if (!at)
            return false;
        // Joined by ||, so the session is set to read-only right after connecting and before
        // anything is read from the book.
        if (!d->OpenPostgres(*at, error) ||
            !d->Exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), {},
                     error)) {
            Close();
            return false;
        }
        // CreateOrUpgrade, which tells an empty database from a foreign one, does not run here, so
        // both are told apart at this point.
        const QStringList tables = d->Db().tables();
        if (!tables.contains(QStringLiteral("book_meta"))) {
            error = tables.isEmpty()
                        ? QStringLiteral("there is no book there (the database is empty)")
                        : QStringLiteral("it is a database of something else, no book (it has "
                                         "no book_meta table)");
            Close();
            return false;
        }
    } else if (!OpenSqliteReadOnly(location, error)) {
        return false;
    }
    const auto schema = d->Meta(QStringLiteral("schema"), error);
    if (!schema) {
        Close();
        return false;
    }
    if (schema->toInt() != SchemaVersion) {
        error = schema->toInt() > SchemaVersion
                    ? QStringLiteral("it was made by a newer tq08r (book schema %1; this %2 knows "
                                     "up to %3): use that tq08r or a newer one")
                          .arg(*schema, ProgramText())
                          .arg(SchemaVersion)
                    : QStringLiteral("its schema %1 is older than this program's (%2): open it "
                                     "once with a command that records, which upgrades it")
                          .arg(*schema)
                          .arg(SchemaVersion);
        Close();
        return false;
    }
    d->open = true;
    return true;
}

// A short text that changes when an entry or a list version is added: the highest seq and the
// highest version, so 12 entries and 3 lists give "12/3" and an empty book gives "0/0". One small
// query, so a reader can ask it often to learn whether what it holds is out of date.
std::optional<QString> Book::Revision(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT (SELECT COALESCE(MAX(seq), 0) FROM entries), (SELECT "
                                "COALESCE(MAX(version), 0) FROM list_versions)"),
                 {}, error))
        return std::nullopt;
    if (!q.next()) {
        error = QStringLiteral("the database gave no answer");
        return std::nullopt;
    }
    return QStringLiteral("%1/%2").arg(q.value(0).toLongLong()).arg(q.value(1).toLongLong());
}

// Tells two cases apart: an id the book does not hold gives no value and a reason, while an entry
// without a sheet gives an empty text. The LEFT JOIN makes this possible, as it returns a row for
// the entry either way.
std::optional<QString> Book::SheetOf(const QString &id, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT s.html FROM entries e LEFT JOIN sheets s ON s.seq = e.seq "
                                "WHERE e.id = ?"),
                 {id}, error))
        return std::nullopt;
    if (!q.next()) {
        error = QStringLiteral("the book holds no entry %1").arg(id);
        return std::nullopt;
    }
    return q.value(0).isNull() ? QString() : q.value(0).toString();
}

} // namespace tq08cli
