/*
 * Recognises a book location that names a server, takes a PostgreSQL URL apart into user, host,
 * port, database and sslmode, and makes a form fit to show. The parser checks one rule after
 * another and stops at the first that fails, with the reason in `refusal`; on success `refusal` is
 * left untouched. QUrl does the splitting, but some rules look at the authority as typed, because
 * QUrl normalises what it reads.
 */
#include "book/book_location.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include "serial/network_address.h"

namespace tq08cli
{

namespace
{

// The modes PostgreSQL's client library knows. The refusal text in the parser lists them too, so
// both must change together.
const char *const SslModes[] = {"disable", "allow",     "prefer",
                                "require", "verify-ca", "verify-full"};

// The location's authority as written: what lies between "://" and the path.
QString AuthorityOf(const QString &location)
{
    const qsizetype start = location.indexOf(QLatin1String("://")) + 3;
    qsizetype end = start;
    while (end < location.size() && location[end] != QLatin1Char('/') &&
           location[end] != QLatin1Char('?') && location[end] != QLatin1Char('#'))
        ++end;
    return location.mid(start, end - start);
}

} // namespace

// Empty when the location gave no sslmode, so no mode is forced from here.
QString PostgresBookLocation::ConnectOptions() const
{
    return sslmode.isEmpty() ? QString() : QStringLiteral("sslmode=") + sslmode;
}

bool IsServerBookLocation(const QString &location)
{
    return IsNetworkDevice(location.trimmed());
}

std::optional<PostgresBookLocation> ParsePostgresBookLocation(const QString &location,
                                                              QString &refusal)
{
    const QString text = location.trimmed();
    // URL schemes ignore case, so the comparison is made in lower case.
    const QString scheme = text.section(QLatin1String("://"), 0, 0).toLower();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")) {
        refusal = QStringLiteral("a book in a database server is a PostgreSQL database, "
                                 "postgresql://[USER@]HOST[:PORT]/DB (not %1://)")
                      .arg(scheme);
        return std::nullopt;
    }
    const QString authority = AuthorityOf(text);
    // Only a colon before the last @ means a password; the one in "user@db1:5433" belongs to the
    // port. This comes before QUrl sees the text, and the refusal doesn't repeat what was typed.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && authority.left(at).contains(QLatin1Char(':'))) {
        refusal = QStringLiteral("a password does not go into the book's location (it would be "
                                 "seen in the process list and the shell's history): put it in "
                                 "~/.pgpass or PGPASSWORD");
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        // The port is what is most often wrong: say so plainly.
        const QString hostPort = authority.mid(at + 1);
        // A colon inside brackets is part of an IPv6 address: "[::1]" has no port, "[::1]:99999"
        // has one. Without an @, `at` is -1 and the text is taken from its start.
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0 && colon > hostPort.lastIndexOf(QLatin1Char(']')))
            refusal = QStringLiteral("the port \"%1\" is none: give 1 to 65535 (PostgreSQL's "
                                     "own is %2)")
                          .arg(hostPort.mid(colon + 1))
                          .arg(DefaultPostgresPort);
        else
            refusal = QStringLiteral("it is no location of a PostgreSQL database (%1)")
                          .arg(url.errorString());
        return std::nullopt;
    }
    PostgresBookLocation l;
    l.user = url.userName(QUrl::FullyDecoded);
    l.host = url.host(QUrl::FullyDecoded);
    if (l.host.isEmpty()) {
        refusal = QStringLiteral("it names no server: give postgresql://[USER@]HOST[:PORT]/DB");
        return std::nullopt;
    }
    // The host as written: QUrl reads "10.0.3.020" as 10.0.3.16.
    QString written = authority.mid(at + 1);
    // The port is cut off before the test; a bracketed IPv6 address is passed on whole, as its
    // colons are no port marks.
    if (!written.startsWith(QLatin1Char('[')) && written.contains(QLatin1Char(':')))
        written = written.left(written.lastIndexOf(QLatin1Char(':')));
    if (!NumericHostIsAddress(written)) {
        refusal = QStringLiteral("the host \"%1\" is no address: an IPv4 address is four numbers "
                                 "0 to 255, none written with a leading zero")
                      .arg(written);
        return std::nullopt;
    }
    // QUrl gives -1 when there is no port, and also for "db1:" with nothing after the colon; the
    // trailing colon tells them apart. It accepts 0, so that is refused here.
    const int port = url.port();
    if (port == 0 || (port < 0 && authority.endsWith(QLatin1Char(':')))) {
        refusal = QStringLiteral("the port \"%1\" is none: give 1 to 65535 (PostgreSQL's own is %2)")
                      .arg(port == 0 ? QStringLiteral("0") : QString())
                      .arg(DefaultPostgresPort);
        return std::nullopt;
    }
    if (port > 0)
        l.port = port;
    const QString path = url.path(QUrl::FullyDecoded);
    // The path begins with a slash, which is dropped: "/loops" gives "loops". Because it is fully
    // decoded, a slash written as %2F is found and refused as well.
    l.database = path.mid(1);
    if (l.database.isEmpty() || l.database.contains(QLatin1Char('/'))) {
        refusal = l.database.isEmpty()
                      ? QStringLiteral("it names no database: give postgresql://[USER@]HOST[:PORT]/DB")
                      : QStringLiteral("\"%1\" is no database name: give one after the host").arg(l.database);
        return std::nullopt;
    }
    // An unencoded # would cut the location short, so it is refused and not silently dropped.
    if (url.hasFragment()) {
        refusal = QStringLiteral("a location of a PostgreSQL database has no \"#%1\"")
                      .arg(url.fragment());
        return std::nullopt;
    }
    const QUrlQuery query(url);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != QLatin1String("sslmode")) {
            refusal = QStringLiteral("the parameter \"%1\" is none a book takes: only sslmode "
                                     "(the password goes into ~/.pgpass or PGPASSWORD)")
                          .arg(name);
            return std::nullopt;
        }
        // A non-empty sslmode is enough to show it was given before, since "sslmode=" with no
        // value isn't among the modes and is refused below.
        if (!l.sslmode.isEmpty()) {
            refusal = QStringLiteral("sslmode is given twice");
            return std::nullopt;
        }
        bool known = false;
        for (const char *mode : SslModes)
            known = known || value == QLatin1String(mode);
        if (!known) {
            refusal = QStringLiteral("sslmode \"%1\" is none: give disable, allow, prefer, "
                                     "require, verify-ca or verify-full")
                          .arg(value);
            return std::nullopt;
        }
        l.sslmode = value;
    }
    return l;
}

QString ShownBookLocation(const QString &location)
{
    if (!IsServerBookLocation(location))
        return location;
    const QString authority = AuthorityOf(location);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    // Without an @ the search runs over an empty text, so a port's colon isn't taken for the start
    // of a password.
    const qsizetype colon = authority.left(std::max<qsizetype>(at, 0)).indexOf(QLatin1Char(':'));
    if (at < 0 || colon < 0)
        return location;
    QString shown = location;
    const qsizetype start = location.indexOf(QLatin1String("://")) + 3;
    shown.remove(start + colon, at - colon);
    return shown;
}

} // namespace tq08cli
