#pragma once

#include <memory>
#include <ostream>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL 15 server of the test program's own, from Debian's
// /usr/lib/postgresql/15/bin (initdb, pg_ctl, psql): its cluster in a
// temporary folder (owned by the `postgres` user, as whom it runs when the
// tests run as root), listening on 127.0.0.1 alone on a free port, its unix
// socket in that folder. TCP connections need the password (scram-sha-256);
// the socket is the test's own way in, as the server's superuser.
//
// One server per test program: Shared() starts it the first time it is
// called (a test that needs none starts none) and it is stopped (pg_ctl stop
// -m fast, then -m immediate) and its folder removed when the program's
// tests end, failed or not. A missing program fails the test that asked.
//
// Once started, the test program's environment points libpq at the server's
// own password file (PGPASSFILE, in the folder), and the variables that
// would lead it elsewhere (PGPASSWORD, PGHOST, PGUSER, ...) are taken out:
// the programs the tests start inherit it, and the user's ~/.pgpass is never
// read.
class PostgresServer
{
public:
    // The server, started at the first call. ok() says whether it runs;
    // failure() why not.
    static PostgresServer &Shared();

    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    bool ok() const { return running_; }
    QString failure() const { return failure_; }
    quint16 port() const { return port_; }

    // The role the books are opened as (no superuser), and its password
    // (in passFile()).
    static QString User() { return QStringLiteral("tq08r_tech"); }
    QString password() const { return password_; }
    QString passFile() const;
    // The server's folder (its socket is there).
    QString folder() const { return dir_ ? dir_->path() : QString(); }

    // A new empty database owned by User(), for one test or one case; with
    // `from`, a copy of that database (which nothing may be connected to).
    // Its name, or empty with a failure added.
    QString NewDatabase(const QString &from = {});
    // postgresql://tq08r_tech@127.0.0.1:PORT/DATABASE, and `query` after it.
    QString Location(const QString &database, const QString &query = {}) const;
    // Runs `sql` in `database` as the server's superuser (psql over the
    // socket): its rows, one a line, the columns apart by '|'. A failure is
    // added when psql fails (`ok` false).
    QString Psql(const QString &database, const QString &sql, bool *ok = nullptr) const;

    void Stop();

private:
    PostgresServer();
    bool Start();
    // Runs a program of the server's, as the server's user.
    bool RunAsServer(const QString &program, const QStringList &args, QString &output,
                     int timeoutMs = 60000) const;

    std::unique_ptr<QTemporaryDir> dir_;
    QString bin_;
    quint16 port_ = 0;
    QString password_;
    QString superPassword_;
    bool running_ = false;
    bool asPostgres_ = false;
    QString failure_;
    int databases_ = 0;
};

// The kinds of book a test of the book runs against.
enum class BookKind {
    SQLite,
    PostgreSQL,
};
// "SQLite", "PostgreSQL": for the names of parametrised tests.
QString BookKindName(BookKind kind);
// How GoogleTest prints a BookKind (in the names ctest shows).
void PrintTo(BookKind kind, std::ostream *os);
