// End to end: the commissioning book with the real tq08r program on the Qt
// serial layer against the simulated module tq08r-sim on a pseudo-terminal
// behind port 3, read by the simulator's bench meter: loopcheck --tag and
// apply --book record into the book; book status, history, exclude, verify,
// export and import read and add to it; the sqlite3 tool (psql for a
// PostgreSQL book) alters it behind the program's back; xmllint checks the
// JUnit file against its schema; headless Chromium prints the dossier. Each
// runs against an SQLite file and a PostgreSQL database of the test
// program's own server.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "book/book.h"
#include "cli/cli_run.h"
#include "support/postgres_server.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"
#include "support/tool_run.h"

namespace
{

using namespace tq08cli;

// The same port as the text in Port below: the fixture takes the number and the command lines take
// the option, so the two have to be changed together.
constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");
const QString Station = QStringLiteral("--station=1");

using tq08test::RunTool;
using tq08test::Tool;
using tq08test::ToolRun;

// The signed deviations of the first channel's points, in the order the result lists them. Index 0
// is enough because CheckInto checks one channel, CH2. Qt's JSON getters turn a missing member
// into an empty value, so a result without channels gives an empty list and not a crash.
QList<double> Deviations(const QJsonObject &check)
{
    QList<double> d;
    for (const QJsonValue &p : check.value(QLatin1String("channels"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QLatin1String("points"))
                                   .toArray())
        d << p.toObject().value(QLatin1String("deviationPercent")).toDouble();
    return d;
}

// The parameter is the kind of book, so each TEST_P below runs once per kind. The tests reach the
// book through book, bookArg and database, which SetUp fills and the helpers read at the moment
// they are called. The simulator is not started by SetUp here: a test starts it itself, with or
// without the meter.
class BookEndToEnd : public SimEndToEnd, public ::testing::WithParamInterface<BookKind>
{
protected:
    BookEndToEnd() : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    // A file path, or the location of a PostgreSQL database. It is what the program prints when it
    // names the book, so CheckInto compares messages with it.
    QString book;
    // Built from book once and not recomputed: whoever points book elsewhere has to set this too,
    // and database for a PostgreSQL book.
    QString bookArg;
    // The bare database name, which psql wants where the program takes the whole location. It
    // stays empty for an SQLite book.
    QString database; // a PostgreSQL book's

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        // An ASSERT that fails inside the base SetUp returns from that function only, so the
        // failure has to be asked for here before dir is used.
        if (HasFatalFailure())
            return;
        if (GetParam() == BookKind::SQLite) {
            // Only the name is chosen here; the file appears when a command first records into it.
            // The space in it checks that paths pass through as single arguments.
            book = dir.filePath(QStringLiteral("plant book.sqlite"));
        } else {
            PostgresServer &server = PostgresServer::Shared();
            ASSERT_TRUE(server.ok());
            database = server.NewDatabase();
            // An empty name is how a failure to make the database shows. Without this stop the
            // tests would go on with a location that names no database.
            ASSERT_FALSE(database.isEmpty());
            book = server.Location(database);
        }
        bookArg = QStringLiteral("--book=") + book;
    }

    bool Postgres() const { return GetParam() == BookKind::PostgreSQL; }

    // The book's rows for `sql`, one a line, by the sqlite3 tool or psql.
    QString Query(const QString &sql)
    {
        // Two different handles on one book: psql is given the database name, the sqlite3 tool the
        // file path inside Sqlite3. The answer is text in both cases, so callers compare a count
        // with "1" and not with a number.
        if (Postgres())
            return PostgresServer::Shared().Psql(database, sql);
        return Sqlite3(sql);
    }

    // The module behind port 3 with the bench meter wired to CH2, reading
    // with a gain error of `gainPercent`.
    QString StartWithMeter(double gainPercent)
    {
        // The gain error is an option given at the simulator's start, so another error needs
        // another simulator, and the old one has to let go of the port first. Module and meter
        // therefore start afresh for each check.
        if (sim)
            sim->stop();
        // TCP port 0 lets the system pick a free port, so runs side by side do not collide. The
        // port in use is known only after the start and is read from the meter's URL below.
        StartSim({QStringLiteral("--meter-listen"), QStringLiteral("tcp://127.0.0.1:0"),
                  QStringLiteral("--meter-rate"), QStringLiteral("50"),
                  QStringLiteral("--meter-wired"), QStringLiteral("1:CH2"),
                  QStringLiteral("--meter-error"), QString::number(gainPercent)});
        if (HasFatalFailure())
            return {};
        // QUrl::port() gives -1 when the URL has no port, so an empty or unreadable URL fails the
        // expectation and shows the simulator's error output.
        const QUrl url(sim->meterUrl());
        EXPECT_GT(url.port(), 0) << sim->stderrText().toStdString();
        return QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/%1").arg(url.port());
    }

    // One loop check of CH2 recorded as `tag`: its --json result.
    QJsonObject CheckInto(const QString &tag, double gainPercent, int status,
                          const QStringList &more = {})
    {
        // Starting the meter comes first because its address, new for every start, goes into the
        // command line.
        const QString meter = StartWithMeter(gainPercent);
        // The callers expect status 0 for a passed check and 7 for a failed one. A failed check is
        // recorded like a passed one: the message about the entry is expected either way. It is
        // looked for on the error stream, since standard output carries the JSON result.
        const CliRun r = Tq08r(QStringList{QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                                           QStringLiteral("--unit=mA"), meter, Port, Station,
                                           QStringLiteral("--json"), QStringLiteral("--tag=") + tag,
                                           bookArg, QStringLiteral("--by=T. Tester")} +
                               more);
        EXPECT_EQ(r.status, status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("recorded in the book %1: tag %2, entry ")
                                       .arg(book, tag)))
            << r.err.toStdString();
        return r.json();
    }

    CliRun BookRun(const QStringList &args)
    {
        // bookArg is read at each call, so after a test has switched books the same helper works
        // on the new one.
        return Tq08r(QStringList{QStringLiteral("book")} + args + QStringList{bookArg});
    }

    QString Sqlite3(const QString &sql)
    {
        // The SQL may also be a change, which prints nothing and gives an empty string. The
        // trimming takes off the tool's last line end, so that a single value can be compared
        // directly.
        const ToolRun r = RunTool(Tool("sqlite3"), {book, sql});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return r.out.trimmed();
    }

    // The number of pages of a page printed by headless Chromium.
    int PrintedPages(const QString &html, const QString &pdf)
    {
        // A profile of its own keeps the run apart from any other Chromium of the user, and it is
        // deleted with its contents when the function returns.
        QTemporaryDir profile;
        // Chromium's own traffic is switched off as far as flags go, and it
        // runs in a network namespace of its own where one can be made.
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                            QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-background-networking"),
                            QStringLiteral("--disable-component-update"),
                            QStringLiteral("--disable-sync"), QStringLiteral("--disable-extensions"),
                            QStringLiteral("--no-pings"),
                            QStringLiteral("--user-data-dir=") + profile.path(),
                            QStringLiteral("--no-pdf-header-footer"),
                            QStringLiteral("--print-to-pdf=") + pdf,
                            QUrl::fromLocalFile(html).toString()};
        QString chromium = Tool("chromium");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        // Finding unshare is not enough, as the system may forbid user namespaces; so it is tried
        // on the harmless command true first. -r maps the user to root in the new namespace, which
        // is what lets -n make a network namespace without privileges. If the trial fails,
        // Chromium is run directly.
        if (!unshare.isEmpty() && RunTool(unshare, {QStringLiteral("-rn"), QStringLiteral("true")}).status == 0) {
            // The order matters: Chromium's path has to go into the arguments before the variable
            // is overwritten with unshare, which then becomes the program that is run.
            args = QStringList{QStringLiteral("-rn"), chromium} + args;
            chromium = unshare;
        }
        // Callers reuse one PDF name for several pages. A file left from the page before would be
        // counted if this print wrote nothing.
        QFile::remove(pdf);
        const ToolRun print = RunTool(chromium, args, 120000);
        EXPECT_EQ(print.status, 0) << print.err.toStdString();
        const ToolRun info = RunTool(Tool("pdfinfo"), {pdf});
        // pdfinfo prints a line such as "Pages:           4", of which the digits are taken.
        // Without such a line the result is -1, which matches no expected page count.
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info.out);
        EXPECT_TRUE(m.hasMatch()) << info.out.toStdString() << info.err.toStdString();
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

// Three checks of one tag with the meter's gain error growing: each is an
// entry; the third fails, so the due date stays the second's; the history
// gives each check's drift against the one before; the chain verifies
// until the sqlite3 tool changes an entry, which verify then names.
TEST_P(BookEndToEnd, ThreeChecksOfATagGiveItsStatusItsDriftAndAChainThatFindsAChange)
{
    const QString tag = QStringLiteral("FT-101");
    const QJsonObject first = CheckInto(tag, 0.1, 0);
    const QJsonObject second = CheckInto(tag, 0.3, 0);
    const QJsonObject third = CheckInto(tag, 0.9, 7);
    // CheckInto reports with EXPECT, which lets it run on, so any failure is asked for here and
    // not just a fatal one. The rest of the test relies on three recorded checks.
    ASSERT_FALSE(HasFailure());

    CliRun r = BookRun({QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray tags = r.json().value(QLatin1String("tags")).toArray();
    ASSERT_EQ(tags.size(), 1);
    const QJsonObject status = tags[0].toObject();
    EXPECT_EQ(status.value(QLatin1String("tag")).toString(), tag);
    EXPECT_EQ(status.value(QLatin1String("verdict")).toString(), QStringLiteral("fail"));
    EXPECT_EQ(status.value(QLatin1String("technician")).toString(), QStringLiteral("T. Tester"));
    // The day comes from the recorded result and not from the clock, so a run over midnight still
    // agrees, and it is taken in UTC. With no list giving an interval, 365 days are added: a check
    // on 2024-03-01 is due on 2025-03-01.
    const QDate secondDay =
        QDateTime::fromString(second.value(QLatin1String("date")).toString(), Qt::ISODate)
            .toUTC()
            .date();
    EXPECT_EQ(status.value(QLatin1String("due")).toString(),
              secondDay.addDays(365).toString(Qt::ISODate));
    EXPECT_EQ(r.json().value(QLatin1String("totals")).toObject().value(QLatin1String("failed")).toInt(), 1);
    // The command's own status is 0 although a tag has failed: status reports the verdicts and
    // does not turn them into an exit code.
    r = BookRun({QStringLiteral("status"), QStringLiteral("--failed")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(tag)) << r.out.toStdString();
    // The tag counts once, by its last check. The two passes before it do not add to the passed
    // count.
    EXPECT_TRUE(r.out.contains(QLatin1String("1 tags: 0 passed, 1 failed"))) << r.out.toStdString();

    r = BookRun({QStringLiteral("history"), tag, QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray entries = r.json().value(QLatin1String("entries")).toArray();
    ASSERT_EQ(entries.size(), 3);
    // History lists the oldest entry first, so entry i belongs to check i.
    const QList<QJsonObject> checks = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject e = entries[i].toObject();
        EXPECT_EQ(e.value(QLatin1String("phase")).toString(), QStringLiteral("as found and left"));
        const QJsonArray points = e.value(QLatin1String("points")).toArray();
        const QList<double> found = Deviations(checks[i]);
        ASSERT_EQ(points.size(), 5) << i;
        for (int p = 0; p < 5; ++p) {
            const QJsonObject point = points[p].toObject();
            // The recorded value must be the same double as the one in the check's own result, so
            // no wider tolerance is given. The drift below is a difference the program computes
            // itself and gets 1e-6.
            EXPECT_DOUBLE_EQ(point.value(QLatin1String("foundPercent")).toDouble(), found[p]);
            // The first check has nothing before it to compare with. Its drift must be null and
            // not 0, which would read as a measured drift of nothing.
            if (i == 0) {
                EXPECT_TRUE(point.value(QLatin1String("drift")).isNull());
                continue;
            }
            // The drift is this check's deviation less the previous one's at the same point, with
            // its sign: 0.2 % after 0.5 % gives -0.3. Failed checks take part too, as the third
            // shows.
            const double drift = found[p] - Deviations(checks[i - 1])[p];
            EXPECT_NEAR(point.value(QLatin1String("drift")).toDouble(), drift, 1e-6)
                << "check " << i << " point " << p;
        }
        if (i > 0)
            EXPECT_EQ(e.value(QLatin1String("against")).toString(),
                      entries[i - 1].toObject().value(QLatin1String("id")).toString());
    }
    // The drift grew at 100 %: the gain error went from 0.1 % to 0.3 % to 0.9 %.
    EXPECT_GT(entries[2].toObject().value(QLatin1String("points")).toArray()[4].toObject()
                  .value(QLatin1String("drift")).toDouble(), 0.5);
    r = BookRun({QStringLiteral("history"), tag});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QLatin1String("CH2 100 %"))) << r.out.toStdString();

    r = BookRun({QStringLiteral("verify")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("3 entries, each chained"))) << r.out.toStdString();

    // A reading changed behind the program's back.
    const QString secondId = entries[1].toObject().value(QLatin1String("id")).toString();
    // The change below works on the stored text, so the number has to be spelled as it stands in
    // the entry. Seventeen significant digits are enough to give any double back exactly.
    const QString measured = QString::number(
        second.value(QLatin1String("channels")).toArray()[0].toObject().value(QLatin1String("points"))
            .toArray()[4].toObject().value(QLatin1String("measured")).toDouble(), 'g', 17);
    // replace() that finds nothing changes nothing and reports no error. This count shows
    // beforehand that the spelling matches in exactly the second entry, so that a later "not
    // broken" cannot come from a change that never took place.
    ASSERT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM entries WHERE id = '%2' AND "
                                   "content LIKE '%\"measured\":%1%'")
                        .arg(measured, secondId)),
              QStringLiteral("1"));
    // Only the content is altered and nothing that chains the entry is brought into line with it,
    // which is what verify has to notice.
    Query(QStringLiteral("UPDATE entries SET content = replace(content, '\"measured\":%1', "
                           "'\"measured\":20.0') WHERE id = '%2'")
                .arg(measured, secondId));
    // Status 14 stands for a broken chain. Places count from 1, so entries[1] is place 2.
    r = BookRun({QStringLiteral("verify")});
    EXPECT_EQ(r.status, 14) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("is broken at entry %1 (place 2)").arg(secondId)))
        << r.err.toStdString();
    r = BookRun({QStringLiteral("verify"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.json().value(QLatin1String("brokenEntry")).toString(), secondId);
    EXPECT_EQ(r.json().value(QLatin1String("brokenAt")).toInt(), 2) << r.out.toStdString();
}

// An exclusion, the exports (CSV, JUnit checked against its schema) and the
// dossier printed by headless Chromium: an A4 page per tag, and the index.
TEST_P(BookEndToEnd, AnExcludedCheckStaysVisibleAndTheExportsAndTheDossierSayIt)
{
    // The order fixes the places used later: FT-101 passes, FT-101 fails with a 2 % gain error,
    // PT-202 fails. The exclusion made below becomes the fourth entry.
    CheckInto(QStringLiteral("FT-101"), 0.1, 0);
    const QJsonObject wrong = CheckInto(QStringLiteral("FT-101"), 2.0, 7);
    CheckInto(QStringLiteral("PT-202"), 0.9, 7);
    ASSERT_FALSE(HasFailure());
    {
        // The I/O list the checks belong to, with a tag not checked yet.
        Book b;
        QString error;
        ASSERT_TRUE(b.Open(book, error)) << error.toStdString();
        const QList<ListRow> rows = {
            {2, {{QStringLiteral("tag"), QStringLiteral("FT-101")}, {QStringLiteral("description"), QStringLiteral("Feed flow")}, {QStringLiteral("port"), QStringLiteral("COM3")}, {QStringLiteral("station"), QStringLiteral("1")}, {QStringLiteral("channel"), QStringLiteral("CH2")}, {QStringLiteral("interval"), QStringLiteral("180")}}},
            {3, {{QStringLiteral("tag"), QStringLiteral("PT-202")}, {QStringLiteral("description"), QStringLiteral("Drum pressure")}, {QStringLiteral("port"), QStringLiteral("COM3")}, {QStringLiteral("station"), QStringLiteral("1")}, {QStringLiteral("channel"), QStringLiteral("CH2")}}},
            {4, {{QStringLiteral("tag"), QStringLiteral("LT-303")}, {QStringLiteral("description"), QStringLiteral("Drum level")}, {QStringLiteral("port"), QStringLiteral("COM3")}, {QStringLiteral("station"), QStringLiteral("2")}, {QStringLiteral("channel"), QStringLiteral("CH1")}}},
        };
        ASSERT_TRUE(b.ImportList(QStringLiteral("plant.csv"), "plant list", rows, error));
    }
    CliRun r = BookRun({QStringLiteral("history"), QStringLiteral("FT-101"), QStringLiteral("--json")});
    const QString wrongId =
        r.json().value(QLatin1String("entries")).toArray()[1].toObject().value(QLatin1String("id")).toString();
    // An entry's id is 32 characters long. The check is fatal because an empty id would otherwise
    // go on to the exclude commands and make them fail for another reason.
    ASSERT_EQ(wrongId.size(), 32) << r.out.toStdString();
    r = BookRun({QStringLiteral("exclude"), wrongId, QStringLiteral("--reason=meter on the wrong range"),
                 QStringLiteral("--by=L. Lead")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // An entry can be excluded once, and only with a reason. Both refusals end with status 2 and
    // must name their cause; the CSV line count further down shows that neither left an entry
    // behind.
    r = BookRun({QStringLiteral("exclude"), wrongId, QStringLiteral("--reason=again")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("excluded already"))) << r.err.toStdString();
    r = BookRun({QStringLiteral("exclude"), wrongId});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("--reason"))) << r.err.toStdString();

    r = BookRun({QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0);
    // With its second check excluded, FT-101 falls back to the first one and passes again. For a
    // tag without a check the verdict is not read; "never" is this test's own word for checked
    // being false.
    QMap<QString, QString> verdicts;
    for (const QJsonValue &t : r.json().value(QLatin1String("tags")).toArray())
        verdicts.insert(t.toObject().value(QLatin1String("tag")).toString(),
                        t.toObject().value(QLatin1String("checked")).toBool()
                            ? t.toObject().value(QLatin1String("verdict")).toString()
                            : QStringLiteral("never"));
    EXPECT_EQ(verdicts, (QMap<QString, QString>{{"FT-101", "pass"}, {"PT-202", "fail"}, {"LT-303", "never"}}));
    r = BookRun({QStringLiteral("history"), QStringLiteral("FT-101")});
    EXPECT_TRUE(r.out.contains(QLatin1String("EXCLUDED by"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("meter on the wrong range"))) << r.out.toStdString();
    // Excluding adds an entry and leaves the excluded one as it was, so the chain still holds.
    EXPECT_EQ(BookRun({QStringLiteral("verify")}).status, 0);

    const QString csv = dir.filePath(QStringLiteral("book.csv"));
    const QString junit = dir.filePath(QStringLiteral("book.xml"));
    const QString html = dir.filePath(QStringLiteral("dossier"));
    r = BookRun({QStringLiteral("export"), QStringLiteral("--csv"), csv, QStringLiteral("--junit"), junit,
                 QStringLiteral("--html"), html});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    // The lines end in CRLF. Skipping empty parts drops the piece after the last line end, which
    // would otherwise count as a sixth line.
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5); // the header, three checks and the exclusion
    EXPECT_EQ(lines[0], QStringLiteral("id,tag,time,technician,kind,phase,verdict,worst_error_percent,excluded_by"));
    // lines[0] is the header, so lines[2] is the second check. A plain split at the commas will do
    // as long as no field of this row contains one; the size check would show it.
    const QStringList wrongRow = lines[2].split(QLatin1Char(','));
    ASSERT_EQ(wrongRow.size(), 9) << lines[2].toStdString();
    EXPECT_EQ(wrongRow[0], wrongId);
    EXPECT_EQ(wrongRow[1], QStringLiteral("FT-101"));
    EXPECT_EQ(wrongRow[3], QStringLiteral("T. Tester"));
    EXPECT_EQ(wrongRow[5], QStringLiteral("as found and left"));
    EXPECT_EQ(wrongRow[6], QStringLiteral("fail"));
    // The value largest in size wins and keeps its sign: from 0.1, -0.4, 0.3 the result is -0.4.
    // The comparison is strict, so of two equally large ones the first stays.
    double worst = 0;
    for (const double d : Deviations(wrong))
        worst = std::abs(d) > std::abs(worst) ? d : worst;
    EXPECT_DOUBLE_EQ(wrongRow[7].toDouble(), worst);
    // The last column holds an id, not a name or a yes: 32 characters, the length of an entry's
    // id.
    EXPECT_EQ(wrongRow[8].size(), 32);
    EXPECT_TRUE(lines[4].contains(QLatin1String(",exclusion,"))) << lines[4].toStdString();

    // The schema's path is put together at compile time from the source directory, so the source
    // tree has to be there when the test runs.
    const ToolRun lint = RunTool(Tool("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                                    QStringLiteral(TQ08R_SOURCE_DIR "/tests/support/junit.xsd"), junit});
    EXPECT_EQ(lint.status, 0) << lint.err.toStdString();
    QFile junitFile(junit);
    ASSERT_TRUE(junitFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(junitFile.readAll());
    // The excluded check must not count as a failure: the one failure in the file is PT-202's,
    // which the pattern below ties to its test case. The space after each element name keeps
    // longer names with the same beginning out of the count.
    EXPECT_EQ(xml.count(QLatin1String("<testcase ")), 3);
    EXPECT_EQ(xml.count(QLatin1String("<failure ")), 1);
    EXPECT_EQ(xml.count(QLatin1String("<skipped ")), 1);
    EXPECT_TRUE(xml.contains(QRegularExpression(QStringLiteral("<testcase name=\"PT-202\"[^>]*>\\s*<failure message=\"fail, worst CH2 \\d+ %: \\+[0-9.]+ % of span\" type=\"fail\""))))
        << xml.toStdString();

    // The dossier: each tag's page prints on one A4 page, the whole on the
    // index's page and one per tag.
    for (const char *page : {"tags/FT-101.html", "tags/PT-202.html", "tags/LT-303.html"}) {
        const QString file = QDir(html).filePath(QString::fromLatin1(page));
        ASSERT_TRUE(QFile::exists(file)) << page;
        EXPECT_EQ(PrintedPages(file, dir.filePath(QStringLiteral("page.pdf"))), 1) << page;
    }
    EXPECT_EQ(PrintedPages(QDir(html).filePath(QStringLiteral("index.html")), dir.filePath(QStringLiteral("index.pdf"))), 1);
    EXPECT_EQ(PrintedPages(QDir(html).filePath(QStringLiteral("dossier.html")), dir.filePath(QStringLiteral("dossier.pdf"))), 4);
    QFile index(QDir(html).filePath(QStringLiteral("index.html")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QString indexHtml = QString::fromUtf8(index.readAll());
    EXPECT_TRUE(indexHtml.contains(QLatin1String("3 tags: 1 passed, 1 failed, 1 never checked")))
        << indexHtml.toStdString();
    EXPECT_TRUE(indexHtml.contains(QLatin1String("href=\"tags/LT-303.html\"")));
    QFile page(QDir(html).filePath(QStringLiteral("tags/FT-101.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString pageHtml = QString::fromUtf8(page.readAll());
    // The drift chart holds the first check only: the second is excluded.
    EXPECT_EQ(pageHtml.count(QLatin1String("<circle class=\"found\"")), 5) << pageHtml.toStdString();
    EXPECT_FALSE(pageHtml.contains(wrongId));
}

// apply --book records what --record records, once; importing the record
// file adds nothing of it, however often; a line of another apply comes in
// once, and a line cut short is left out.
TEST_P(BookEndToEnd, ApplyRecordsIntoTheBookAndTheRecordFileImportsEachLineOnce)
{
    StartSim();
    const QString settings = dir.filePath(QStringLiteral("module.json"));
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The inner block closes the file, and so writes it out, before tq08r reads it.
        f.write("{\"unit\": \"mA\", \"powerup\": {\"CH1\": 4}}");
    }
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    CliRun r = Tq08r({QStringLiteral("apply"), settings, Port, Station, QStringLiteral("--record=") + record,
                      bookArg, QStringLiteral("--by=A. Fitter")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("recorded in the book"))) << r.err.toStdString();
    // The apply wrote its line to the record file and to the book in one go. The import has to
    // recognise that line as held already, so it adds 0 and reports 1.
    r = BookRun({QStringLiteral("import"), record, QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(QLatin1String("added")).toInt(), 0);
    EXPECT_EQ(r.json().value(QLatin1String("already")).toInt(), 1);

    // Another apply's line, and a line a crash cut short.
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray line = f.readAll().trimmed();
    f.close();
    QByteArray other = line;
    // A changed file name is enough to make it another apply's line. Had replace() found nothing,
    // the copy would equal the line and be counted as known; the ASSERT_NE stops the test in that
    // case.
    other.replace("\"file\":\"", "\"file\":\"other-");
    ASSERT_NE(other, line);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The record file now has three lines: the first apply's, the changed one, and 40 bytes of an
    // object that is never closed.
    f.write(other + "\n" + other.left(40) + "\n");
    f.close();
    for (int i = 0; i < 2; ++i) {
        r = BookRun({QStringLiteral("import"), record, QStringLiteral("--json"), QStringLiteral("--by=B. Clerk")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.json().value(QLatin1String("added")).toInt(), i == 0 ? 1 : 0);
        EXPECT_EQ(r.json().value(QLatin1String("already")).toInt(), i == 0 ? 1 : 2);
        EXPECT_EQ(r.json().value(QLatin1String("leftOut")).toInt(), 1);
        EXPECT_TRUE(r.err.contains(QLatin1String("line 3 of"))) << r.err.toStdString();
    }
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM entries WHERE kind = 'apply'")), QStringLiteral("2"));
    // The imported line carries the name given with --by at the import. Ordering by seq gives the
    // order of recording, and the second pass has added no further row.
    EXPECT_EQ(Query(QStringLiteral("SELECT technician FROM entries ORDER BY seq")),
              QStringLiteral("A. Fitter\nB. Clerk"));
    EXPECT_EQ(BookRun({QStringLiteral("verify")}).status, 0);
}

// tq08r importing a long record file is killed (SIGKILL) at random moments:
// the book always opens, verifies, and holds each line at most once; the
// next import completes it.
TEST_P(BookEndToEnd, AnImportKilledMidWriteLeavesNoHalfOrDoubledEntry)
{
    const QString record = dir.filePath(QStringLiteral("long.jsonl"));
    // Long enough that no round reaches the end. Ten rounds ask for at most 120 further lines
    // each, 1200 together, and the rest is room for what the import writes between the last count
    // and the kill.
    constexpr int Lines = 4000;
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < Lines; ++i)
            f.write(QStringLiteral("{\"time\":\"2024-03-01T10:%1:%2.000Z\",\"port\":\"COM3\",\"file\":\"m%3.json\","
                                   "\"id\":%3,\"verdict\":\"ok\",\"exit_status\":0}\n")
                        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(i)
                        .toUtf8());
    }
    // How many entries the book holds when a round begins. Each round starts the import at the
    // first line again, and lines already held do not raise the count.
    qint64 before = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        QProcess p;
        StartTq08r(p, {QStringLiteral("book"), QStringLiteral("import"), record, bookArg});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Killed once a random number of further lines are in.
        const qint64 wanted = before + 1 + QRandomGenerator::global()->bounded(120);
        qint64 now = 0;
        QDeadlineTimer deadline(60000);
        // The loop ends when enough lines are in, when the import ends by itself, or after a
        // minute. The assertion after it tells the second case from the others.
        while (p.state() == QProcess::Running && !deadline.hasExpired()) {
            if (Postgres()) {
                // Once the import has made the book's tables.
                const QString made = PostgresServer::Shared().Psql(
                    database, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'entries'"));
                if (made == QLatin1String("1"))
                    now = Query(QStringLiteral("SELECT COUNT(*) FROM entries")).toLongLong();
                if (now >= wanted)
                    break;
            } else if (QFile::exists(book)) {
                // The tool is run directly and not through Sqlite3(), which expects success. While
                // the import is writing, the table may be missing or the file locked; the output
                // is then empty, reads as 0, and the next turn asks again.
                const ToolRun count = RunTool(Tool("sqlite3"), {book, QStringLiteral("SELECT COUNT(*) FROM entries")});
                now = count.out.trimmed().toLongLong();
                if (now >= wanted)
                    break;
            }
            // More than a pause: no event loop runs here, and it is this wait that lets QProcess
            // notice the end of the program, on which the loop's condition depends.
            p.waitForFinished(5);
        }
        // An import that has finished can no longer be interrupted, so the round would prove
        // nothing.
        ASSERT_EQ(p.state(), QProcess::Running) << "the import ended before it was killed";
        // On Unix this is SIGKILL, which a program cannot catch, so no clean-up of its own can
        // help the book.
        p.kill();
        ASSERT_TRUE(p.waitForFinished(10000));
        const CliRun v = BookRun({QStringLiteral("verify"), QStringLiteral("--json")});
        ASSERT_EQ(v.status, 0) << v.err.toStdString() << v.out.toStdString();
        const qint64 entries = v.json().value(QLatin1String("entries")).toInteger();
        // The import goes on writing after the count was taken, so there may be more entries than
        // were seen, but not fewer: what another program could read must survive the kill.
        EXPECT_GE(entries, now);
        // The difference is 0 only when no key occurs twice. COUNT(DISTINCT) passes over nulls, so
        // an entry without a key would show here as well.
        EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) - COUNT(DISTINCT record_key) FROM entries")),
                  QStringLiteral("0"));
        before = entries;
    }
    CliRun r = BookRun({QStringLiteral("import"), record, QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Together the two counts must cover the file, 4000 lines. The next check is sharper: the
    // lines already held are exactly the entries verify counted after the last kill.
    EXPECT_EQ(r.json().value(QLatin1String("added")).toInt() + r.json().value(QLatin1String("already")).toInt(), Lines);
    EXPECT_EQ(r.json().value(QLatin1String("already")).toInt(), before);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM entries")), QString::number(Lines));
    EXPECT_EQ(BookRun({QStringLiteral("verify")}).status, 0);
}

// What is refused before anything is sent to the module: a tag for more
// than one channel, a book that is no book, a book of a newer program.
TEST_P(BookEndToEnd, ABookThatCannotTakeTheCheckStopsItBeforeAnythingIsSent)
{
    StartWithMeter(0);
    const QString folder = dir.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Neither an SQLite file nor a line of a record. It is offered as a book below, and the
        // same bytes are expected at the end, so a refusal must not have written to it.
        f.write(QByteArray(8192, 'n'));
    }
    // A book of a newer program, and a database of something else.
    PostgresServer *server = Postgres() ? &PostgresServer::Shared() : nullptr;
    QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
    QString other, otherLocation, missing = dir.filePath(QStringLiteral("missing.sqlite"));
    if (server) {
        const QString newerDb = server->NewDatabase();
        newer = server->Location(newerDb);
        other = server->NewDatabase();
        server->Psql(other, QStringLiteral("CREATE TABLE t (x INTEGER)"));
        otherLocation = server->Location(other);
        // For PostgreSQL the missing book is a database that exists and is empty, while for SQLite
        // the file itself is missing.
        missing = server->Location(server->NewDatabase());
        ASSERT_EQ(Tq08r({QStringLiteral("book"), QStringLiteral("import"), notes, QStringLiteral("--book=") + newer}).status, 0);
        server->Psql(newerDb, QStringLiteral("UPDATE book_meta SET value = '7' WHERE name = 'schema'"));
    } else {
        // Importing a file without one readable line still ends with status 0 and makes the book,
        // which gives an otherwise proper book whose schema number can then be raised.
        ASSERT_EQ(Tq08r({QStringLiteral("book"), QStringLiteral("import"), notes, QStringLiteral("--book=") + newer}).status, 0);
        RunTool(Tool("sqlite3"), {newer, QStringLiteral("UPDATE book_meta SET value = '7' WHERE name = 'schema'")});
    }
    struct Case {
        QStringList args;
        const char *says;
    };
    // Each case pairs arguments with a piece of the message that must come back. The second gives
    // a folder as the book but no tag, and must hear about the tag: that is looked at before the
    // book is opened.
    QList<Case> cases = {
        {{QStringLiteral("CH1-4"), QStringLiteral("--tag=FT-1"), bookArg}, "is one output"},
        {{QStringLiteral("CH2"), QStringLiteral("--book=") + folder}, "give --tag"},
        {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), QStringLiteral("--book=") + newer}, "newer tq08r"},
    };
    // Empty for SQLite, which switches off the check in the loop. That is needed because every
    // string contains the empty one, so the expectation would fail each time.
    const QString password = server ? server->password() : QString();
    if (server) {
        QString withPassword = book;
        // The location names the user without a password; "://user@" becomes "://user:password@"
        // here and the rest stays.
        withPassword.replace(QStringLiteral("://%1@").arg(PostgresServer::User()),
                             QStringLiteral("://%1:%2@").arg(PostgresServer::User(), password));
        cases += {
            {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), QStringLiteral("--book=") + otherLocation}, "something else"},
            {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), QStringLiteral("--book=") + withPassword}, "~/.pgpass or PGPASSWORD"},
            {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), bookArg + QStringLiteral("?sslmode=sometimes")}, "sslmode \"sometimes\""},
        };
    } else {
        cases += {
            {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), QStringLiteral("--book=") + folder}, "cannot be opened"},
            {{QStringLiteral("CH2"), QStringLiteral("--tag=FT-1"), QStringLiteral("--book=") + notes}, "no book"},
        };
    }
    for (const Case &c : cases) {
        const CliRun r = Tq08r(QStringList{QStringLiteral("loopcheck"), QStringLiteral("--unit=mA"),
                                           QStringLiteral("--dwell=0.1"), Port, Station} +
                               c.args);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        // One line end means one line of message, with no usage text or second error after it.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        if (!password.isEmpty())
            EXPECT_FALSE(r.err.contains(password)) << r.err.toStdString();
    }
    // The same simulator has run through all the cases, so one look at its log after the loop
    // covers every refused check.
    EXPECT_FALSE(sim->stderrText().contains(QLatin1String("] rx "))) << sim->stderrText().toStdString();
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(8192, 'n'));

    // The book's commands on a book that is not there (an empty database)
    // make none.
    for (const char *command : {"status", "verify"}) {
        const CliRun r = Tq08r({QStringLiteral("book"), QString::fromLatin1(command), QStringLiteral("--book=") + missing});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_TRUE(r.err.contains(QLatin1String("no book there"))) << r.err.toStdString();
    }
    if (server) {
        // The name of this database was not kept, so it is taken from the location: the URL's path
        // is "/name", and mid(1) drops the slash.
        EXPECT_EQ(server->Psql(QUrl(missing).path().mid(1),
                               QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
                  QStringLiteral("0"));
        // Only the table t made above is there, so the refusal added no table of the book to a
        // database used for something else.
        EXPECT_EQ(server->Psql(other, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
                  QStringLiteral("1"));
    } else {
        EXPECT_FALSE(QFile::exists(missing));
    }
    const CliRun unknown = Tq08r({QStringLiteral("book"), QStringLiteral("mend"), bookArg});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains(QLatin1String("unknown book command \"mend\""))) << unknown.err.toStdString();
}

// Two laptops' books, recorded apart by loopcheck with overlapping tags,
// merged by `book merge` into a third (a file, or a PostgreSQL book) in both
// orders and twice: the same
// entries and the same status, which names the laptop each last check was
// recorded in; a later check recorded in one laptop is the last whatever the
// order; what cannot be merged is refused, nothing merged.
TEST_P(BookEndToEnd, TwoLaptopsBooksMergedInEitherOrderGiveOneStatus)
{
    // The laptops' books are SQLite files in both runs of this test. The parameter decides only
    // what kind the office's books are.
    const QString laptopA = dir.filePath(QStringLiteral("laptop a.sqlite"));
    const QString laptopB = dir.filePath(QStringLiteral("laptop b.sqlite"));
    QMap<QString, QString> databases; // a PostgreSQL book's database by its location
    // Switches the three fields as one, since the helpers read them separately. For a file the map
    // has no entry and database becomes empty, so with PostgreSQL Query() may be used only while
    // an office book is selected.
    auto into = [&](const QString &path) {
        book = path;
        bookArg = QStringLiteral("--book=") + path;
        database = databases.value(path);
    };
    // The office's books: files, or PostgreSQL books.
    auto office = [&](const QString &name) {
        if (!Postgres())
            return dir.filePath(name + QStringLiteral(".sqlite"));
        const QString db = PostgresServer::Shared().NewDatabase();
        // An ASSERT cannot be used here: it returns without a value, and this lambda returns a
        // string.
        EXPECT_FALSE(db.isEmpty());
        const QString location = PostgresServer::Shared().Location(db);
        databases.insert(location, db);
        return location;
    };
    into(laptopA);
    CheckInto(QStringLiteral("FT-1"), 0.1, 0);
    CheckInto(QStringLiteral("FT-2"), 0.1, 0);
    into(laptopB);
    // FT-1 again, later, and failed.
    CheckInto(QStringLiteral("FT-1"), 0.9, 7);
    CheckInto(QStringLiteral("FT-3"), 0.1, 0);
    ASSERT_FALSE(HasFailure());

    const QString one = office(QStringLiteral("office one"));
    const QString two = office(QStringLiteral("office two"));
    struct Merge {
        QString other;
        QString book;
        // Each laptop holds two entries. Book one takes A, B and A again, book two takes B, A and
        // B again; the repeated merge adds 0, and both end with the same four entries.
        int entries;
    } merges[] = {{laptopA, one, 2}, {laptopB, one, 2}, {laptopA, one, 0},
                  {laptopB, two, 2}, {laptopA, two, 2}, {laptopB, two, 0}};
    for (const Merge &m : merges) {
        const CliRun r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), m.other,
                                QStringLiteral("--book=") + m.book, QStringLiteral("--json")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.json().value(QLatin1String("entries")).toInt(), m.entries) << r.out.toStdString();
        EXPECT_EQ(r.json().value(QLatin1String("other")).toString(), m.other);
    }
    CliRun r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), laptopA, QStringLiteral("--book=") + two});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("%1 into %2: 0 entries and 0 list versions added").arg(laptopA, two)))
        << r.out.toStdString();

    QJsonArray statuses[2];
    int n = 0;
    for (const QString &merged : {one, two}) {
        into(merged);
        r = BookRun({QStringLiteral("verify")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("4 entries, each chained"))) << r.out.toStdString();
        r = BookRun({QStringLiteral("status"), QStringLiteral("--json")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        statuses[n++] = r.json().value(QLatin1String("tags")).toArray();
        r = BookRun({QStringLiteral("status")});
        EXPECT_TRUE(r.out.contains(QLatin1String("recorded in"))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QFileInfo(laptopB).absoluteFilePath())) << r.out.toStdString();
        r = BookRun({QStringLiteral("history"), QStringLiteral("FT-1"), QStringLiteral("--json")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        QStringList from;
        // recordedIn has the form host:path. Taking the part from field 1 on drops the host and
        // keeps any further colon in the path. The order is not under test here, so the paths are
        // sorted before they are compared.
        for (const QJsonValue &e : r.json().value(QLatin1String("entries")).toArray())
            from << e.toObject().value(QLatin1String("recordedIn")).toString().section(QLatin1Char(':'), 1);
        from.sort();
        EXPECT_EQ(from, (QStringList{QFileInfo(laptopA).absoluteFilePath(), QFileInfo(laptopB).absoluteFilePath()}));
    }
    // Whole arrays are compared, with the order of the tags and every field, so nothing in the
    // status may depend on which laptop was merged first.
    EXPECT_EQ(statuses[0], statuses[1]);
    ASSERT_EQ(statuses[0].size(), 3);
    // FT-1's last pass is A's, older than its last check, B's.
    r = Tq08r({QStringLiteral("book"), QStringLiteral("history"), QStringLiteral("FT-1"),
               QStringLiteral("--json"), QStringLiteral("--book=") + laptopA});
    const QString passedInA =
        r.json().value(QLatin1String("entries")).toArray()[0].toObject().value(QLatin1String("time")).toString();
    ASSERT_FALSE(passedInA.isEmpty()) << r.out.toStdString();
    // The two fields come from different books: lastPassed from A's check, time from B's later one
    // that failed.
    EXPECT_EQ(statuses[0][0].toObject().value(QLatin1String("lastPassed")).toString(), passedInA);
    EXPECT_NE(statuses[0][0].toObject().value(QLatin1String("time")).toString(), passedInA);
    r = BookRun({QStringLiteral("status"), QStringLiteral("--failed")});
    // The totals still cover all three tags; --failed narrows only what is listed, which the "1
    // shown" counts.
    EXPECT_TRUE(r.out.contains(QLatin1String("3 tags: 2 passed, 1 failed, 0 never checked, 0 overdue; 1 shown")))
        << r.out.toStdString();
    r = BookRun({QStringLiteral("status"), QStringLiteral("--failed"), QStringLiteral("--json")});
    EXPECT_EQ(r.json().value(QLatin1String("totals")).toObject().value(QLatin1String("shown")).toInt(), 1);
    EXPECT_EQ(r.json().value(QLatin1String("tags")).toArray().size(), 1);
    for (const QJsonValue &v : statuses[0]) {
        const QJsonObject t = v.toObject();
        const QString tag = t.value(QLatin1String("tag")).toString();
        SCOPED_TRACE(tag.toStdString());
        // FT-2 was checked in A alone and FT-3 in B alone. FT-1 was checked in both, and B's check
        // is the later one, so B is named for it.
        const QString from = tag == QLatin1String("FT-2") ? laptopA : laptopB;
        EXPECT_TRUE(t.value(QLatin1String("recordedIn")).toString().endsWith(
            QLatin1Char(':') + QFileInfo(from).absoluteFilePath()))
            << t.value(QLatin1String("recordedIn")).toString().toStdString();
        EXPECT_EQ(t.value(QLatin1String("verdict")).toString(),
                  tag == QLatin1String("FT-1") ? QStringLiteral("fail") : QStringLiteral("pass"));
        EXPECT_EQ(t.value(QLatin1String("origin")).toString().size(), 32);
    }

    // The refusals: the book itself (2); a broken book and a copied book
    // written in both copies (14), named; nothing merged by any.
    const QString broken = dir.filePath(QStringLiteral("broken.sqlite"));
    // The copies are taken before A gets its third entry. Changing the first entry's technician
    // breaks this copy's chain at its start, while A itself stays whole.
    ASSERT_TRUE(QFile::copy(laptopA, broken));
    RunTool(Tool("sqlite3"), {broken, QStringLiteral("UPDATE entries SET technician = 'Z. Forger' WHERE seq = 1")});
    const QString copy = dir.filePath(QStringLiteral("copy of a.sqlite"));
    ASSERT_TRUE(QFile::copy(laptopA, copy));
    const QString firstId = statuses[0][1].toObject().value(QLatin1String("entry")).toString(); // FT-2, of A
    // A copied file is still the same book to the program. A's two checks are places 1 and 2, so
    // each copy now writes its own place 3, and the differing reasons make those two entries
    // differ.
    for (const QString &written : {laptopA, copy}) {
        r = Tq08r({QStringLiteral("book"), QStringLiteral("exclude"), firstId,
                   QStringLiteral("--reason=excluded in ") + written, QStringLiteral("--book=") + written});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    struct Refusal {
        QString other;
        int status;
        QString says;
    } refusals[] = {
        {one, 2, QStringLiteral("is this book itself")},
        {broken, 14, QStringLiteral("is broken at entry")},
        {copy, 14, QStringLiteral("place 3 of the chain of the book %1:%2")
                       .arg(QSysInfo::machineHostName(), QFileInfo(laptopA).absoluteFilePath())},
        {dir.filePath(QStringLiteral("nothing.sqlite")), 2, QStringLiteral("no book there")},
    };
    into(laptopA);
    // A's place 3 has to be in the office's book first. Only then does the copy's other place 3
    // contradict something that is held, which is the case to be refused.
    r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), laptopA, QStringLiteral("--book=") + one});
    ASSERT_EQ(r.status, 0) << r.err.toStdString(); // A's exclusion: one entry more
    into(one);
    // The ids in a fixed order serve as the picture of the book. Each refusal must leave the same
    // list, so a merge that stops halfway would show.
    const QString entriesBefore = Query(QStringLiteral("SELECT id FROM entries ORDER BY id"));
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.says.toStdString());
        r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), c.other, QStringLiteral("--book=") + one});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_EQ(Query(QStringLiteral("SELECT id FROM entries ORDER BY id")), entriesBefore);
    }
    r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), QStringLiteral("--book=") + one});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("book merge takes the other book"))) << r.err.toStdString();
    // An empty name is treated like a missing one and gets the same message, instead of being
    // taken for a path.
    r = Tq08r({QStringLiteral("book"), QStringLiteral("merge"), QString(), QStringLiteral("--book=") + one});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("book merge takes the other book"))) << r.err.toStdString();

    // A merged book's entry changed: verify names it and the book whose
    // chain it breaks.
    Query(QStringLiteral("UPDATE entries SET technician = 'Z. Forger' WHERE id = '%1'").arg(firstId));
    r = BookRun({QStringLiteral("verify"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 14) << r.err.toStdString();
    EXPECT_EQ(r.json().value(QLatin1String("brokenEntry")).toString(), firstId) << r.out.toStdString();
    EXPECT_TRUE(r.json().value(QLatin1String("brokenIn")).toString().endsWith(
        QLatin1Char(':') + QFileInfo(laptopA).absoluteFilePath()))
        << r.out.toStdString();
}

// Programs that open one empty PostgreSQL database at the same moment: the
// book is made once, under its lock, and every one of them opens it.
TEST(BookOnPostgres, ProgramsOpeningOneEmptyDatabaseAtOnceMakeTheBookOnce)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("one.jsonl"));
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"time\":\"2024-03-01T10:00:00.000Z\",\"port\":\"COM3\",\"file\":\"m.json\","
                "\"id\":1,\"verdict\":\"ok\",\"exit_status\":0}\n");
    }
    constexpr int Rounds = 8;
    constexpr int Programs = 6;
    // The race exists only while the database is empty, so each round needs a new one. Several
    // rounds raise the chance that the programs really meet.
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        const QString database = server.NewDatabase();
        ASSERT_FALSE(database.isEmpty());
        const QString book = QStringLiteral("--book=") + server.Location(database);
        std::vector<std::unique_ptr<QProcess>> programs;
        // The programs are all started before the first is waited for; waiting inside this loop
        // would run them one after another. They are held by pointer because a QProcess can be
        // neither copied nor moved.
        for (int i = 0; i < Programs; ++i) {
            programs.push_back(std::make_unique<QProcess>());
            StartTq08r(*programs.back(), {QStringLiteral("book"), QStringLiteral("import"), record,
                                          QStringLiteral("--json"), book});
        }
        int added = 0;
        for (auto &p : programs) {
            const CliRun r = FinishTq08r(*p);
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            added += r.json().value(QLatin1String("added")).toInt();
        }
        // The six import the same line. One of them adds it and the others must find it there, so
        // the sum is 1 whichever comes first.
        EXPECT_EQ(added, 1) << "the line is recorded once";
        // A new book has six rows in this table and one in books. More would mean that a second
        // program had set it up again; the 6 has to follow when the program stores another value
        // here.
        EXPECT_EQ(server.Psql(database, QStringLiteral("SELECT COUNT(*) FROM book_meta")),
                  QStringLiteral("6"));
        EXPECT_EQ(server.Psql(database, QStringLiteral("SELECT COUNT(*) FROM books")),
                  QStringLiteral("1"));
        const CliRun v = Tq08r({QStringLiteral("book"), QStringLiteral("verify"), book});
        EXPECT_EQ(v.status, 0) << v.err.toStdString();
        EXPECT_TRUE(v.out.contains(QLatin1String("1 entries"))) << v.out.toStdString();
    }
}

// [Book] Path of the settings file names a PostgreSQL book as --book does;
// one with a password in it is refused, and the password is never shown.
TEST(BookOnPostgres, TheSettingsFileNamesTheBookAndAPasswordInItIsRefusedUnshown)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    UseTheWindowsSettings();
    const QString database = server.NewDatabase();
    const QString location = server.Location(database);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("one.jsonl"));
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"time\":\"2024-03-01T10:00:00.000Z\",\"port\":\"COM3\",\"file\":\"m.json\","
                "\"id\":1,\"verdict\":\"ok\",\"exit_status\":0}\n");
    }
    OpenAppSettings()->setValue(QStringLiteral("Book/Path"), location);
    // tq08r is a process of its own, so the setting has to be written out before it starts. No
    // --book is given in this test, so the location can come only from there.
    OpenAppSettings()->sync();
    CliRun r = Tq08r({QStringLiteral("book"), QStringLiteral("import"), record, QStringLiteral("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(QLatin1String("book")).toString(), location);
    EXPECT_EQ(server.Psql(database, QStringLiteral("SELECT COUNT(*) FROM entries")), QStringLiteral("1"));

    QString withPassword = location;
    withPassword.replace(QStringLiteral("://%1@").arg(PostgresServer::User()),
                         QStringLiteral("://%1:%2@").arg(PostgresServer::User(), server.password()));
    OpenAppSettings()->setValue(QStringLiteral("Book/Path"), withPassword);
    OpenAppSettings()->sync();
    r = Tq08r({QStringLiteral("book"), QStringLiteral("verify")});
    EXPECT_EQ(r.status, 2);
    // The whole message is compared. It names the book by the location without the password,
    // although the setting holds the one with it.
    EXPECT_EQ(r.err, QStringLiteral("tq08r: the book %1 cannot be opened: a password does not go "
                                    "into the book's location (it would be seen in the process "
                                    "list and the shell's history): put it in ~/.pgpass or "
                                    "PGPASSWORD\n")
                         .arg(location));
    EXPECT_FALSE(r.err.contains(server.password()));
    // Removes the location with the password from the settings, so that no later test picks up
    // this book.
    OpenAppSettings()->clear();
}

// Runs each test of the fixture for both kinds of book. The kind's name becomes part of the test's
// name, where GoogleTest allows only letters, digits and underscores, and each name has to be
// unique.
INSTANTIATE_TEST_SUITE_P(Books, BookEndToEnd,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL),
                         [](const ::testing::TestParamInfo<BookKind> &info) {
                             return BookKindName(info.param).toStdString();
                         });

} // namespace
