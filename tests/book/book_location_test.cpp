// A book's location: a PostgreSQL database named as psql names one, and
// what is refused in it before any connection is tried.

#include <gtest/gtest.h>

#include "book/book_location.h"

using namespace tq08cli;

namespace
{

TEST(BookLocation, APostgresqlLocationGivesItsUserHostPortDatabaseAndSslmode)
{
    struct Case {
        const char *location;
        const char *user;
        const char *host;
        int port;
        const char *database;
        const char *sslmode;
    } cases[] = {
        {"postgresql://tech@db.example/plant", "tech", "db.example", 5432, "plant", ""},
        {"postgres://tech@db.example:5433/plant", "tech", "db.example", 5433, "plant", ""},
        {"postgresql://db.example/plant", "", "db.example", 5432, "plant", ""},
        {"postgresql://tech@192.0.2.20:6543/site_book?sslmode=verify-full", "tech", "192.0.2.20",
         6543, "site_book", "verify-full"},
        {"POSTGRESQL://tech@[::1]:5432/plant?sslmode=require", "tech", "::1", 5432, "plant",
         "require"},
        {"postgresql://r.keller%40site@127.0.0.1/plant%20book", "r.keller@site", "127.0.0.1",
         5432, "plant book", ""},
        {"  postgresql://tech@localhost/plant?sslmode=disable  ", "tech", "localhost", 5432,
         "plant", "disable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        const QString location = QString::fromUtf8(c.location);
        EXPECT_TRUE(IsServerBookLocation(location));
        QString refusal;
        const auto l = ParsePostgresBookLocation(location, refusal);
        ASSERT_TRUE(l) << refusal.toStdString();
        EXPECT_EQ(l->user, QString::fromUtf8(c.user));
        EXPECT_EQ(l->host, QString::fromUtf8(c.host));
        EXPECT_EQ(l->port, c.port);
        EXPECT_EQ(l->database, QString::fromUtf8(c.database));
        EXPECT_EQ(l->sslmode, QString::fromUtf8(c.sslmode));
        EXPECT_EQ(l->ConnectOptions(), *c.sslmode ? QStringLiteral("sslmode=") + QString::fromUtf8(c.sslmode)
                                                  : QString());
        EXPECT_EQ(ShownBookLocation(location), location);
    }
}

TEST(BookLocation, APasswordAnotherParameterAndWhatIsNoDatabaseAreRefusedSayingWhy)
{
    struct Case {
        const char *location;
        const char *says;
    } cases[] = {
        {"postgresql://tech:s3cret@db.example/plant", "~/.pgpass or PGPASSWORD"},
        {"postgresql://tech:@db.example/plant", "~/.pgpass or PGPASSWORD"},
        {"postgresql://db.example/plant?password=s3cret", "only sslmode"},
        {"postgresql://db.example/plant?sslmode=require&connect_timeout=3", "\"connect_timeout\""},
        {"postgresql://db.example/plant?sslmode=always", "sslmode \"always\" is none"},
        {"postgresql://db.example/plant?sslmode=require&sslmode=disable", "twice"},
        {"postgresql://db.example/", "no database"},
        {"postgresql://db.example", "no database"},
        {"postgresql://db.example/plant/more", "no database name"},
        {"postgresql://db.example:0/plant", "port \"0\""},
        {"postgresql://db.example:65536/plant", "port \"65536\""},
        {"postgresql://db.example:54x/plant", "port \"54x\""},
        {"postgresql://db.example:/plant", "port"},
        {"postgresql://tech@192.0.2.020/plant", "leading zero"},
        {"postgresql://tech@0192.0.2.20/plant", "leading zero"},
        {"postgresql://0192.0.2.20:5432/plant", "leading zero"},
        {"postgresql://tech@192.0.2/plant", "no address"},
        {"postgresql://tech@/plant", "names no server"},
        {"postgresql://db.example/plant#x", "\"#x\""},
        {"mysql://tech@db.example/plant", "PostgreSQL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        const QString location = QString::fromUtf8(c.location);
        QString refusal;
        EXPECT_FALSE(ParsePostgresBookLocation(location, refusal));
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.says))) << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(QLatin1String("s3cret"))) << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(QLatin1Char('\n')));
    }
}

TEST(BookLocation, AShownLocationNeverHoldsAPasswordAndAPathIsNoServer)
{
    struct Case {
        const char *location;
        const char *shown;
    } cases[] = {
        {"postgresql://tech:s3cret@db.example/plant", "postgresql://tech@db.example/plant"},
        {"postgres://tech:s3:cr@t@db.example:5433/plant?sslmode=require",
         "postgres://tech@db.example:5433/plant?sslmode=require"},
        {"postgresql://tech:@db.example/plant", "postgresql://tech@db.example/plant"},
        {"postgresql://:s3cret@db.example/plant", "postgresql://@db.example/plant"},
        {"postgresql://tech@db.example/plant", "postgresql://tech@db.example/plant"},
        {"plant:book.sqlite", "plant:book.sqlite"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShownBookLocation(QString::fromUtf8(c.location)), QString::fromUtf8(c.shown));
    for (const char *path : {"plant.sqlite", "/srv/books/plant.sqlite", "C:/books/plant.sqlite",
                             "books/a://b.sqlite"})
        EXPECT_FALSE(IsServerBookLocation(QString::fromUtf8(path))) << path;
}



TEST(BookLocation, ABooksShortNameIsItsFileOrItsDatabase)
{
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://team@site:5433/plant?sslmode=require", "plant"},
        {"postgres://site/unit-3", "unit-3"},
        {"/var/books/plant.sqlite", "plant.sqlite"},
        {"plant.sqlite", "plant.sqlite"},
    };
    for (const auto &[location, name] : cases)
        EXPECT_EQ(tq08cli::BookShortName(QString::fromLatin1(location)), QString::fromLatin1(name))
            << location;
}

} // namespace
