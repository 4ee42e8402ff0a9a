#pragma once

#include <optional>

#include <QString>

// Where a book is: a file path (an SQLite file), or a PostgreSQL database
// named as psql names one,
//   postgresql://[USER@]HOST[:PORT]/DB[?sslmode=MODE]   (or postgres://...)
// A password never goes into the location: libpq takes it from ~/.pgpass
// (PGPASSFILE) or PGPASSWORD, as psql does, so it shows neither in the
// process list nor in a shell's history.
namespace tq08cli
{

// PostgreSQL's own port when the location gives none.
inline constexpr int DefaultPostgresPort = 5432;

// A PostgreSQL book's database as its location names it.
struct PostgresBookLocation {
    QString user;     // empty: libpq's default (the login name)
    QString host;     // a name or an address, IPv6 without brackets
    int port = DefaultPostgresPort;
    QString database;
    QString sslmode;  // empty: libpq's default ("prefer")

    // libpq's connect options beyond host, port, user and database
    // ("sslmode=require", or empty).
    QString ConnectOptions() const;
};

// True when `location` names a database server rather than a file: it
// starts with a scheme ("NAME://").
bool IsServerBookLocation(const QString &location);

// The database a server location names; std::nullopt with the end of one
// line in `refusal` when it is none this program can open (another scheme, a
// password in it, no host or database, a bad port, a parameter other than
// sslmode or an unknown sslmode).
std::optional<PostgresBookLocation> ParsePostgresBookLocation(const QString &location,
                                                              QString &refusal);

// `location` as it may be shown (in messages, in the status, in a file the
// program writes): a password given in it is taken out.
QString ShownBookLocation(const QString &location);

} // namespace tq08cli
