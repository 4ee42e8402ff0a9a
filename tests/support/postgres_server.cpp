/*
 * Runs a throwaway PostgreSQL server for the tests. Shared starts it on first use and has it
 * stopped after the last test. Start makes a temporary folder, runs initdb and pg_ctl in it,
 * creates the test's role and points libpq at a password file through the process environment.
 * NewDatabase then creates databases as the superuser through Psql, over the local socket, while
 * Location names them for connections as the test's role over TCP. Both need the port that Start
 * chose and a server still running.
 */
#include "support/postgres_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{

const char *const ServerBin = "/usr/lib/postgresql/15/bin";

// The variables by which libpq would find another server, another user or
// another password than the test gives it.
const char *const LibpqVariables[] = {
    "PGPASSWORD", "PGPASSFILE", "PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE",
    "PGSERVICE", "PGSERVICEFILE", "PGSSLMODE", "PGREQUIRESSL", "PGOPTIONS", "PGAPPNAME",
    "PGCONNECT_TIMEOUT", "PGSSLCERT", "PGSSLKEY", "PGSSLROOTCERT", "PGTARGETSESSIONATTRS",
    "PGGSSENCMODE", "PGSYSCONFDIR", "PGCLIENTENCODING"};

// Letters and digits only, so the password can stand unescaped in the SQL of CREATE ROLE and in
// the password file, where a colon would end the field. The look-alikes l, o, I, O, 0 and 1 are
// left out.
QString RandomPassword()
{
    QString p;
    const QString chars = QStringLiteral("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    for (int i = 0; i < 24; ++i)
        p += chars[QRandomGenerator::global()->bounded(int(chars.size()))];
    return p;
}

// A port on 127.0.0.1 that nothing listens on now.
quint16 FreeLoopbackPort()
{
    // Port 0 lets the system choose. The port is given up again before it is returned, so it is
    // only likely to be free; 0 means none was found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Stops the shared server when the program's tests are over.
class StopTheServer : public ::testing::Environment
{
public:
    // Runs before static objects are destroyed, so the server's destructor later finds nothing
    // left to stop.
    void TearDown() override { PostgresServer::Shared().Stop(); }
};

} // namespace

QString BookKindName(BookKind kind)
{
    return kind == BookKind::SQLite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
}

PostgresServer &PostgresServer::Shared()
{
    static PostgresServer server;
    static bool started = false;
    if (!started) {
        // Set before the attempt, so a start that failed is not repeated for each test: every
        // later call reports the same reason at once.
        started = true;
        ::testing::AddGlobalTestEnvironment(new StopTheServer);
        server.Start();
    }
    if (!server.ok())
        ADD_FAILURE() << "no PostgreSQL server for the test: " << server.failure().toStdString();
    return server;
}

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer()
{
    Stop();
}

QString PostgresServer::passFile() const
{
    return dir_ ? dir_->filePath(QStringLiteral("pgpass")) : QString();
}

// Needs dir_ to be set. `output` holds standard output and error together, or a short text when
// the program did not finish.
bool PostgresServer::RunAsServer(const QString &program, const QStringList &args,
                                 QString &output, int timeoutMs) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The user postgres may have no access to the folder the tests were started from.
    p.setWorkingDirectory(dir_->path());
    const QString path = bin_ + QLatin1Char('/') + program;
    if (asPostgres_) {
        p.setProgram(QStandardPaths::findExecutable(QStringLiteral("runuser")));
        // The "--" ends runuser's own options, so those in `args`, such as -D, reach the program.
        p.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                   QStringLiteral("--"), path} +
                       args);
    } else {
        p.setProgram(path);
        p.setArguments(args);
    }
    p.start();
    // False as well when the program could not be started, which is then reported with the same
    // text.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        output = QStringLiteral("%1 did not finish in time").arg(program);
        return false;
    }
    output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PostgresServer::Start()
{
    // Keeps the reason for failure() and returns false, so that each step below can leave in one
    // statement.
    auto fail = [this](const QString &why) {
        failure_ = why;
        return false;
    };
    bin_ = QString::fromLatin1(ServerBin);
    for (const char *program : {"initdb", "pg_ctl", "psql"}) {
        if (!QFileInfo(bin_ + QLatin1Char('/') + QLatin1String(program)).isExecutable())
            return fail(QStringLiteral("%1/%2 is not installed (Debian: postgresql-15; scripts/deps)")
                            .arg(bin_, QLatin1String(program)));
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tq08r-pg-XXXXXX"));
    if (!dir_->isValid())
        return fail(QStringLiteral("no temporary folder for the server"));
#ifdef Q_OS_UNIX
    // The server refuses to run as root: as root, it runs as `postgres`, in
    // a folder of its own.
    if (::geteuid() == 0) {
        // The temporary folder is open to its owner alone, so postgres could not enter it until it
        // is handed over.
        const struct passwd *pg = ::getpwnam("postgres");
        if (!pg)
            return fail(QStringLiteral("the tests run as root and there is no user postgres "
                                       "(Debian's postgresql package makes it)"));
        if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
            return fail(QStringLiteral("runuser is not installed (util-linux)"));
        if (::chown(QFile::encodeName(dir_->path()).constData(), pg->pw_uid, pg->pw_gid) != 0)
            return fail(QStringLiteral("the server's folder cannot be given to postgres"));
        // From here on RunAsServer goes through runuser.
        asPostgres_ = true;
    }
#endif
    password_ = RandomPassword();
    superPassword_ = RandomPassword();
    const QString pwfile = dir_->filePath(QStringLiteral("superuser-password"));
    {
        // The block closes the file, and so writes it out, before initdb reads it.
        QFile f(pwfile);
        if (!f.open(QIODevice::WriteOnly) || f.write(superPassword_.toUtf8() + '\n') < 0)
            return fail(QStringLiteral("the superuser's password file cannot be written"));
    }
#ifdef Q_OS_UNIX
    if (asPostgres_) {
        const struct passwd *pg = ::getpwnam("postgres");
        if (::chown(QFile::encodeName(pwfile).constData(), pg->pw_uid, pg->pw_gid) != 0)
            return fail(QStringLiteral("the password file cannot be given to postgres"));
    }
#endif
    const QString data = dir_->filePath(QStringLiteral("data"));
    QString out;
    // Trust on the local socket lets Psql connect as the superuser without a password; connections
    // over TCP must give one. Nothing here has to survive a power cut, hence --no-sync.
    if (!RunAsServer(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                      QStringLiteral("--no-sync"), QStringLiteral("--auth-local=trust"),
                      QStringLiteral("--auth-host=scram-sha-256"),
                      QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--encoding=UTF8"),
                      QStringLiteral("--locale=C.UTF-8")},
                     out))
        return fail(QStringLiteral("initdb failed: ") + out.simplified());
    // A port that was free a moment ago may be taken by the time the server
    // binds it: a few tries.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        // Each try takes a new port and leaves it in port_, so Psql, Location and the password
        // file all use the one that worked.
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            return fail(QStringLiteral("no free port on 127.0.0.1"));
        const QString options =
            QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories=%2 "
                           "-c shared_buffers=16MB -c max_connections=40 -c max_wal_size=96MB "
                           "-c min_wal_size=32MB")
                .arg(port_)
                .arg(dir_->path());
        // With -w, pg_ctl returns once the server accepts connections or its 60 s are over. The
        // limit of 90 s here is longer, so pg_ctl gives up first and its own message ends up in
        // `out`.
        running_ = RunAsServer(QStringLiteral("pg_ctl"),
                               {QStringLiteral("start"), QStringLiteral("-D"), data,
                                QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                                QStringLiteral("-l"), dir_->filePath(QStringLiteral("server.log")),
                                QStringLiteral("-o"), options},
                               out, 90000);
    }
    if (!running_) {
        QFile log(dir_->filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        return fail(QStringLiteral("the server did not start: %1 %2")
                        .arg(out.simplified(), QString::fromUtf8(log.readAll()).simplified()));
    }
    // A test program that dies (a crash, a timeout's kill) takes its server
    // along: a watcher stops it and removes its folder once the program is
    // gone.
    const QString watch =
        QStringLiteral("while [ -e /proc/%1 ]; do sleep 0.5; done; '%2/pg_ctl' stop -D '%3' -m "
                       "immediate >/dev/null 2>&1; rm -rf '%4'")
            .arg(QCoreApplication::applicationPid())
            .arg(bin_, data, dir_->path());
    // Started detached, since an ordinary child would be killed along with its QProcess. After a
    // normal end the folder is already gone and the watcher has nothing left to stop.
    const QStringList shell = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), watch};
    if (asPostgres_)
        QProcess::startDetached(QStandardPaths::findExecutable(QStringLiteral("runuser")),
                                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                            QStringLiteral("--")} +
                                    shell);
    else
        QProcess::startDetached(shell[0], shell.mid(1));
    // Must come after the server is up, as it goes through psql. The role is an ordinary login
    // that owns the databases NewDatabase makes.
    bool ok = false;
    Psql(QStringLiteral("postgres"),
         QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(User(), password_), &ok);
    if (!ok)
        return fail(QStringLiteral("the test's role could not be made"));
    // The password file libpq reads, and nothing of the user's.
    {
        QFile f(passFile());
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(port_).arg(User(), password_).toUtf8()) < 0)
            return fail(QStringLiteral("the password file cannot be written"));
        // On Unix libpq ignores a password file that group or others can read.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Changes the environment of the whole test program, and of the children it starts later.
    // PGPASSFILE is in the list too, so it has to be set after this loop.
    for (const char *name : LibpqVariables)
        qunsetenv(name);
    qputenv("PGPASSFILE", QFile::encodeName(passFile()));
    return true;
}

QString PostgresServer::NewDatabase(const QString &from)
{
    if (!running_) {
        ADD_FAILURE() << "no PostgreSQL server: " << failure_.toStdString();
        return {};
    }
    // The number goes up even when the creation fails, so a name is not used twice: book_1, book_2
    // and so on. With `from` as book_1, the second statement ends in TEMPLATE book_1, which
    // PostgreSQL refuses while others are connected to book_1.
    const QString name = QStringLiteral("book_%1").arg(++databases_);
    bool ok = false;
    Psql(QStringLiteral("postgres"),
         QStringLiteral("CREATE DATABASE %1 OWNER %2%3")
             .arg(name, User(), from.isEmpty() ? QString() : QStringLiteral(" TEMPLATE ") + from),
         &ok);
    return ok ? name : QString();
}

// Holds no password: libpq finds it through PGPASSFILE. `query` is appended as it is, so it must
// bring its own question mark.
QString PostgresServer::Location(const QString &database, const QString &query) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3%4")
        .arg(User())
        .arg(port_)
        .arg(database, query);
}

QString PostgresServer::Psql(const QString &database, const QString &sql, bool *ok) const
{
    // Set first, so that each early return below counts as a failure.
    if (ok)
        *ok = false;
    if (!dir_) {
        ADD_FAILURE() << "no PostgreSQL server";
        return {};
    }
    QProcess p;
    // Start calls this before it has cleared the program's own environment, so the variables are
    // taken out for the child here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : LibpqVariables)
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    // A host that is a path means the socket in that folder, where trust applies. -X skips the
    // user's psqlrc, and -A with -t leaves bare values: a count of three comes back as "3".
    p.start(bin_ + QStringLiteral("/psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
             dir_->path(), QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "psql did not finish: " << sql.toStdString();
        return {};
    }
    // A failed statement is recorded as a test failure here, so callers need `ok` only to decide
    // how to go on.
    const bool done = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done)
        ADD_FAILURE() << "psql failed on " << sql.toStdString() << ": "
                      << p.readAllStandardError().constData();
    if (ok)
        *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void PostgresServer::Stop()
{
    // Makes a second call do nothing, as when the destructor follows TearDown.
    if (!dir_)
        return;
    if (running_) {
        const QString data = dir_->filePath(QStringLiteral("data"));
        QString out;
        // "fast" breaks off open connections and shuts down in order; if that fails or takes too
        // long, "immediate" ends the server without a clean shutdown, which is enough for data
        // about to be deleted.
        if (!RunAsServer(QStringLiteral("pg_ctl"),
                         {QStringLiteral("stop"), QStringLiteral("-D"), data, QStringLiteral("-m"),
                          QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
                          QStringLiteral("30")},
                         out, 45000))
            RunAsServer(QStringLiteral("pg_ctl"),
                        {QStringLiteral("stop"), QStringLiteral("-D"), data, QStringLiteral("-m"),
                         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("-t"),
                         QStringLiteral("30")},
                        out, 45000);
        running_ = false;
    }
    // Last, because the server's data, its socket and pg_ctl's working directory are all in this
    // folder.
    dir_.reset(); // removes the folder
}

void PrintTo(BookKind kind, std::ostream *os)
{
    *os << BookKindName(kind).toStdString();
}
