#include "book/book.h"

#include <algorithm>
#include <cmath>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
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
constexpr int SchemaVersion = 1;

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

QString Sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString NewEntryId()
{
    return QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
}

QString UtcText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime UtcOf(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : t;
}

QString ProgramText()
{
    return QStringLiteral("tq08r %1").arg(QStringLiteral(TQ08R_VERSION));
}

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

QString SqlError(const QSqlQuery &q)
{
    // One line: a server's reason may run over several.
    const QString text = q.lastError().text().simplified();
    return text.isEmpty() ? QStringLiteral("the database gave no reason") : text;
}

} // namespace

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

QString CheckPhaseName(CheckPhase phase)
{
    switch (phase) {
    case CheckPhase::AsFound: return QStringLiteral("as found");
    case CheckPhase::AsLeft: return QStringLiteral("as left");
    case CheckPhase::AsFoundAndLeft: return QStringLiteral("as found and left");
    }
    return {};
}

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

struct Book::Data {
    QString location;
    QString connection;
    bool open = false;
    bool sqlite = false;
    // A transaction is open around what is done now (the making of a
    // PostgreSQL book under its lock): Begin and Commit leave it to its owner.
    bool held = false;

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
    // lock, the row of its head: a second writer waits there until the first
    // has committed, then reads the head the first left, so two writers never
    // take the same place in the chain, never fail halfway and never add an
    // apply record twice.
    bool Begin(QString &error) const
    {
        if (held)
            return true;
        if (sqlite)
            return Exec(QStringLiteral("BEGIN IMMEDIATE"), {}, error);
        QSqlDatabase db = Db();
        if (!db.transaction()) {
            error = OneLine(db.lastError().text());
            return false;
        }
        QSqlQuery q(db);
        const bool locked =
            Exec(q, QStringLiteral("SELECT value FROM book_meta WHERE name = 'head_seq' FOR UPDATE"),
                 {}, error);
        const bool head = locked && q.next();
        q.finish();
        if (!head) {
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

    std::optional<QString> Meta(const QString &name, QString &error) const;
    bool CreateOrUpgrade(QString &error) const;
    // On PostgreSQL: CreateOrUpgrade in one transaction under the book's
    // advisory lock.
    // An empty database is made a book only when `create` is true.
    bool CreateOrUpgradeLocked(bool create, QString &error);
    // Opens the connection to a PostgreSQL book; false with the reason.
    bool OpenPostgres(const PostgresBookLocation &at, QString &error);
    // Appends one entry of `content` (its seq and id filled in here) to the
    // chain, within a transaction already begun: its id.
    std::optional<QString> Append(QJsonObject content, const QString &sheet, QString &error) const;
    // Begins, appends, commits.
    std::optional<QString> AppendDurably(const QJsonObject &content, const QString &sheet,
                                         QString &error) const;
};

std::optional<QString> Book::Data::Meta(const QString &name, QString &error) const
{
    QSqlQuery q(Db());
    if (!Exec(q, QStringLiteral("SELECT value FROM book_meta WHERE name = ?"), {name}, error))
        return std::nullopt;
    if (!q.next())
        return QString();
    return q.value(0).toString();
}

bool Book::Data::CreateOrUpgrade(QString &error) const
{
    const QStringList tables = Db().tables();
    if (!tables.contains(QStringLiteral("book_meta"))) {
        if (!tables.isEmpty()) {
            error = QStringLiteral("it is a database of something else, no book (it has no "
                                   "book_meta table)");
            return false;
        }
        if (!Begin(error))
            return false;
        for (const char *statement : Schema1) {
            if (!Exec(QString::fromLatin1(statement), {}, error)) {
                Rollback();
                return false;
            }
        }
        const QList<QPair<QString, QString>> meta = {
            {QStringLiteral("schema"), QString::number(SchemaVersion)},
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
        return Commit(error);
    }
    const auto schema = Meta(QStringLiteral("schema"), error);
    if (!schema)
        return false;
    bool ok = false;
    const int version = schema->toInt(&ok);
    if (!ok || version < 1) {
        error = QStringLiteral("its schema version \"%1\" is none this program knows").arg(*schema);
        return false;
    }
    if (version > SchemaVersion) {
        error = QStringLiteral("it was made by a newer tq08r (book schema %1; this %2 knows up to "
                               "%3): use that tq08r or a newer one")
                    .arg(version)
                    .arg(ProgramText())
                    .arg(SchemaVersion);
        return false;
    }
    // Schema 1 is the first: the steps from an older book go here.
    return true;
}

bool Book::Data::CreateOrUpgradeLocked(bool create, QString &error)
{
    QSqlDatabase db = Db();
    if (!create && db.tables().isEmpty()) {
        error = QStringLiteral("there is no book there (the database is empty)");
        return false;
    }
    if (!db.transaction()) {
        error = OneLine(db.lastError().text());
        return false;
    }
    if (!Exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {SchemaLockKey}, error)) {
        db.rollback();
        return false;
    }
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

bool Book::Data::OpenPostgres(const PostgresBookLocation &at, QString &error)
{
    const QString driver = QStringLiteral("QPSQL");
    const QString missing = QStringLiteral("Qt SQL's PostgreSQL driver is not installed (Debian: "
                                           "libqt6sql6-psql)");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = missing;
        return false;
    }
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

std::optional<QString> Book::Data::Append(QJsonObject content, const QString &sheet,
                                          QString &error) const
{
    const auto headSeq = Meta(QStringLiteral("head_seq"), error);
    const auto headHash = headSeq ? Meta(QStringLiteral("head_hash"), error) : std::nullopt;
    if (!headHash)
        return std::nullopt;
    const qint64 seq = headSeq->toLongLong() + 1;
    const QString id = NewEntryId();
    content.insert(QStringLiteral("seq"), seq);
    content.insert(QStringLiteral("id"), id);
    content.insert(QStringLiteral("sheetSha256"),
                   sheet.isEmpty() ? QString() : Sha256Hex(sheet.toUtf8()));
    const QByteArray canonical = CanonicalContent(content);
    const QString hash = ChainHash(*headHash, canonical);
    const EntryColumns c = ColumnsOf(content);
    // Empty texts are texts: a null QString would be bound as NULL.
    auto text = [](const QString &t) { return t.isNull() ? QStringLiteral("") : t; };
    if (!Exec(QStringLiteral("INSERT INTO entries (seq, id, kind, tag, at, technician, phase, "
                             "verdict, passed, worst, target, list_version, record_key, content, "
                             "prev, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {seq, id, text(c.kind), text(c.tag), text(c.at), text(c.technician), text(c.phase),
               text(c.verdict), c.passed ? 1 : 0,
               c.worst ? QVariant(*c.worst) : QVariant(QMetaType(QMetaType::Double)),
               c.target.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(c.target),
               c.listVersion ? QVariant(*c.listVersion)
                             : QVariant(QMetaType(QMetaType::LongLong)),
               c.recordKey.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                     : QVariant(c.recordKey),
               QString::fromUtf8(canonical), *headHash, hash},
              error))
        return std::nullopt;
    if (!sheet.isEmpty() &&
        !Exec(QStringLiteral("INSERT INTO sheets (seq, html) VALUES (?, ?)"), {seq, sheet}, error))
        return std::nullopt;
    if (!Exec(QStringLiteral("UPDATE book_meta SET value = ? WHERE name = 'head_seq'"),
              {QString::number(seq)}, error) ||
        !Exec(QStringLiteral("UPDATE book_meta SET value = ? WHERE name = 'head_hash'"), {hash},
              error))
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

void Book::Close()
{
    if (d->connection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(d->connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(d->connection);
    d->connection.clear();
    d->open = false;
}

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
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = QStringLiteral("Qt SQL's SQLite driver is not installed (Debian: "
                               "libqt6sql6-sqlite)");
        return false;
    }
    d->connection = NewConnectionName();
    d->sqlite = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connection);
        db.setDatabaseName(location);
        // Another program recording into the same book is waited for.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            error = db.lastError().text();
            Close();
            return false;
        }
    }
    // The journal beside the file, and every commit synced to the disk:
    // a result recorded is there after a power cut.
    const bool wal = [this, &error] {
        QSqlQuery q(d->Db());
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
    if (!wal || !d->Exec(QStringLiteral("PRAGMA synchronous=FULL"), {}, error) ||
        !d->CreateOrUpgrade(error)) {
        Close();
        return false;
    }
    d->open = true;
    return true;
}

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
    QSqlQuery q(d->Db());
    if (!d->Exec(q, QStringLiteral("SELECT id FROM entries WHERE record_key = ?"), {key}, error)) {
        d->Rollback();
        return std::nullopt;
    }
    if (q.next()) {
        const QString id = q.value(0).toString();
        q.finish();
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
    if (added)
        *added = true;
    return id;
}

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
    if (!d->Exec(q,
                 QStringLiteral("SELECT id FROM entries WHERE kind = 'exclusion' AND target = ?"),
                 {id}, error))
        return fail();
    if (q.next()) {
        error = QStringLiteral("%1 is excluded already, by %2").arg(id, q.value(0).toString());
        return fail();
    }
    q.finish();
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
    const qint64 version = (q.next() ? q.value(0).toLongLong() : 0) + 1;
    q.finish();
    if (!d->Exec(QStringLiteral("INSERT INTO list_versions (version, sha256, name, imported, "
                                "content) VALUES (?, ?, ?, ?, ?)"),
                 {version, sha, name, UtcText(QDateTime::currentDateTimeUtc()),
                  QString::fromLatin1(content.toBase64())},
                 error))
        return fail();
    QSet<QString> tags;
    for (const ListRow &row : rows) {
        const QString tag = row.cells.value(QStringLiteral("tag")).trimmed();
        if (tag.isEmpty() || tags.contains(tag)) {
            error = QStringLiteral("line %1 of %2: %3")
                        .arg(row.line)
                        .arg(name, tag.isEmpty() ? QStringLiteral("the row has no tag")
                                                 : QStringLiteral("the tag %1 is given twice")
                                                       .arg(tag));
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

std::optional<bool> Book::TagPassed(const QString &tag, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    if (!d->Exec(q,
                 QStringLiteral("SELECT passed FROM entries e WHERE tag = ? AND kind = 'check' AND "
                                "NOT EXISTS (SELECT 1 FROM entries x WHERE x.kind = 'exclusion' "
                                "AND x.target = e.id) ORDER BY seq DESC LIMIT 1"),
                 {tag}, error))
        return std::nullopt;
    return q.next() && q.value(0).toInt() == 1;
}

namespace
{
// The last check of each tag that is not excluded (and, with
// `passedOnly`, that passed).
const QString LastChecks = QStringLiteral(
    "SELECT e.tag, e.id, e.at, e.technician, e.verdict, e.passed, e.worst FROM entries e "
    "JOIN (SELECT c.tag AS tag, MAX(c.seq) AS seq FROM entries c WHERE c.kind = 'check' %1 "
    "AND NOT EXISTS (SELECT 1 FROM entries x WHERE x.kind = 'exclusion' AND x.target = c.id) "
    "GROUP BY c.tag) last ON e.seq = last.seq");
} // namespace

std::optional<QSet<QString>> Book::PassedTags(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q, LastChecks.arg(QString()), {}, error))
        return std::nullopt;
    QSet<QString> passed;
    while (q.next()) {
        if (q.value(5).toInt() == 1)
            passed.insert(q.value(0).toString());
    }
    return passed;
}

std::optional<QList<TagStatus>> Book::Status(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    struct Listed {
        qint64 version = 0;
        int line = 0;
    };
    QHash<QString, TagStatus> tags;
    QHash<QString, Listed> listed;
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    // Each tag's row in the latest list version that holds it.
    if (!d->Exec(q,
                 QStringLiteral("SELECT r.tag, r.cells, r.interval_days, r.version, r.line FROM "
                                "list_rows r JOIN (SELECT tag, MAX(version) AS version FROM "
                                "list_rows GROUP BY tag) m ON r.tag = m.tag AND r.version = "
                                "m.version"),
                 {}, error))
        return std::nullopt;
    while (q.next()) {
        TagStatus t;
        t.tag = q.value(0).toString();
        const QJsonObject cells = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it)
            t.cells.insert(it.key(), it.value().toString());
        t.intervalDays = q.value(2).toInt();
        listed.insert(t.tag, {q.value(3).toLongLong(), q.value(4).toInt()});
        tags.insert(t.tag, t);
    }
    q.finish();
    if (!d->Exec(q, LastChecks.arg(QString()), {}, error))
        return std::nullopt;
    while (q.next()) {
        const QString tag = q.value(0).toString();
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
    }
    q.finish();
    if (!d->Exec(q, LastChecks.arg(QStringLiteral("AND c.passed = 1")), {}, error))
        return std::nullopt;
    while (q.next()) {
        const auto it = tags.find(q.value(0).toString());
        if (it == tags.end())
            continue;
        it->lastPassed = UtcOf(q.value(2).toString());
    }
    q.finish();
    QList<TagStatus> list;
    list.reserve(tags.size());
    for (TagStatus &t : tags) {
        if (t.lastPassed)
            t.due = DueDate(*t.lastPassed, t.intervalDays);
        list.append(std::move(t));
    }
    // The latest list's order, then older lists', then tags in no list by name.
    std::sort(list.begin(), list.end(), [&listed](const TagStatus &a, const TagStatus &b) {
        const auto la = listed.constFind(a.tag), lb = listed.constFind(b.tag);
        const bool ina = la != listed.constEnd(), inb = lb != listed.constEnd();
        if (ina != inb)
            return ina;
        if (ina && la->version != lb->version)
            return la->version > lb->version;
        if (ina && la->line != lb->line)
            return la->line < lb->line;
        return a.tag < b.tag;
    });
    return list;
}

std::optional<QList<BookEntry>> Book::Entries(const QString &tag, QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    const QString columns = QStringLiteral(
        "SELECT e.seq, e.content, s.html FROM entries e LEFT JOIN sheets s ON s.seq = e.seq ");
    const bool all = tag.isEmpty();
    if (!d->Exec(q,
                 columns + (all ? QStringLiteral("ORDER BY e.seq")
                                : QStringLiteral("WHERE e.tag = ? ORDER BY e.seq")),
                 all ? QVariantList{} : QVariantList{tag}, error))
        return std::nullopt;
    QList<BookEntry> entries;
    QHash<QString, qsizetype> byId;
    while (q.next()) {
        BookEntry e = EntryOf(QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object());
        e.seq = q.value(0).toLongLong();
        e.sheetHtml = q.value(2).toString();
        byId.insert(e.id, entries.size());
        entries.append(std::move(e));
    }
    for (const BookEntry &e : std::as_const(entries)) {
        if (e.kind != QLatin1String("exclusion"))
            continue;
        if (const auto it = byId.constFind(e.target); it != byId.constEnd())
            entries[*it].excludedBy = e.id;
    }
    return entries;
}

std::optional<BookVerdict> Book::Verify(QString &error)
{
    if (!d->open) {
        error = QStringLiteral("the book is not open");
        return std::nullopt;
    }
    BookVerdict v;
    auto broken = [&v](qint64 seq, const QString &id, const QString &why) {
        v.sound = false;
        v.brokenSeq = seq;
        v.brokenId = id;
        v.why = why;
        return v;
    };
    QSqlQuery q(d->Db());
    q.setForwardOnly(true);
    if (!d->Exec(q,
                 QStringLiteral("SELECT e.seq, e.id, e.kind, e.tag, e.at, e.technician, e.phase, "
                                "e.verdict, e.passed, e.worst, e.target, e.list_version, "
                                "e.record_key, e.content, s.html, e.prev, e.hash FROM entries e "
                                "LEFT JOIN sheets s ON s.seq = e.seq ORDER BY e.seq"),
                 {}, error))
        return std::nullopt;
    QString hash = NoHash;
    qint64 seq = 0;
    QSet<QString> ids;
    while (q.next()) {
        const qint64 at = q.value(0).toLongLong();
        const QString id = q.value(1).toString();
        if (at != seq + 1)
            return broken(at, id,
                          QStringLiteral("the entry before it is missing (none at place %1)")
                              .arg(seq + 1));
        seq = at;
        if (q.value(15).toString() != hash)
            return broken(seq, id,
                          QStringLiteral("it is not chained to the entry before it (an entry "
                                         "before it was changed or removed)"));
        const QByteArray canonical = q.value(13).toString().toUtf8();
        hash = ChainHash(hash, canonical);
        if (q.value(16).toString() != hash)
            return broken(seq, id, QStringLiteral("its content does not match its hash"));
        const QJsonObject content = QJsonDocument::fromJson(canonical).object();
        if (CanonicalContent(content) != canonical)
            return broken(seq, id, QStringLiteral("its content is no canonical entry"));
        const EntryColumns c = ColumnsOf(content);
        const bool columnsMatch =
            content.value(QLatin1String("seq")).toInteger() == seq &&
            content.value(QLatin1String("id")).toString() == id &&
            q.value(2).toString() == c.kind && q.value(3).toString() == c.tag &&
            q.value(4).toString() == c.at && q.value(5).toString() == c.technician &&
            q.value(6).toString() == c.phase && q.value(7).toString() == c.verdict &&
            q.value(8).toInt() == (c.passed ? 1 : 0) &&
            q.value(9).isNull() == !c.worst &&
            (!c.worst || q.value(9).toDouble() == *c.worst) &&
            q.value(10).toString() == c.target &&
            q.value(11).isNull() == !c.listVersion &&
            (!c.listVersion || q.value(11).toLongLong() == *c.listVersion) &&
            q.value(12).toString() == c.recordKey;
        if (!columnsMatch)
            return broken(seq, id,
                          QStringLiteral("its columns do not match its content (its tag, time, "
                                         "verdict or another field was changed)"));
        const QString sheet = q.value(14).toString();
        if ((sheet.isEmpty() ? QString() : Sha256Hex(sheet.toUtf8())) !=
            content.value(QLatin1String("sheetSha256")).toString())
            return broken(seq, id, QStringLiteral("its sheet was changed"));
        if (c.kind == QLatin1String("exclusion") && !ids.contains(c.target))
            return broken(seq, id,
                          QStringLiteral("it excludes %1, which is no entry before it")
                              .arg(c.target));
        ids.insert(id);
    }
    q.finish();
    v.entries = seq;
    const auto headSeq = d->Meta(QStringLiteral("head_seq"), error);
    const auto headHash = headSeq ? d->Meta(QStringLiteral("head_hash"), error) : std::nullopt;
    if (!headHash)
        return std::nullopt;
    if (headSeq->toLongLong() != seq || *headHash != hash)
        return broken(seq + 1, {},
                      QStringLiteral("the book's head says %1 entries and the chain ends at %2: "
                                     "entries at the end were removed, or the head was changed")
                          .arg(*headSeq)
                          .arg(seq));
    return v;
}

} // namespace tq08cli

namespace tq08cli
{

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
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = QStringLiteral("Qt SQL's SQLite driver is not installed (Debian: "
                               "libqt6sql6-sqlite)");
        return false;
    }
    d->connection = NewConnectionName();
    d->sqlite = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connection);
        db.setDatabaseName(location);
        // A writer holding the book for its commit is waited for; no
        // statement of this connection can write.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            error = db.lastError().text();
            Close();
            return false;
        }
    }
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
        if (!d->OpenPostgres(*at, error) ||
            !d->Exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), {},
                     error)) {
            Close();
            return false;
        }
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
