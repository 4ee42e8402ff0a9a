// The commissioning book without a module: results recorded as entries that
// are never changed, the status of each tag (its last verdict, its due
// date), the drift of a tag's checks, exclusions, the I/O list's versions,
// the apply records, and the hash chain that finds an entry changed or
// removed behind the program's back (with the sqlite3 tool, or psql). Each
// runs against an SQLite file and a PostgreSQL database of the test's own
// server.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "book/book.h"
#include "book/book_content.h"
#include "loopcheck/loop_json.h"
#include "support/book_fixture.h"
#include "support/postgres_server.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace tq08cli;

namespace
{

// A check of CH2 on a 4-20 mA loop at 0, 50 and 100 %, each point off by
// the error given in % of the span (tolerance 0.5 %).
LoopReport Check(const QList<double> &errorsPercent, const QDateTime &when, int randomId = 4711)
{
    LoopReport r;
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 5;
    r.randomId = randomId;
    r.unit = tq08::Unit::Milliamps;
    r.span = {4, 20};
    r.when = when;
    LoopChannel c;
    // Zero-based: the history test gets this channel back named CH2.
    c.ch = 1;
    // Set directly on the channel, because no loop is run here: the report is built by hand and
    // only has to look like the result of a finished check.
    c.before = 3200;
    c.restored = true;
    const QList<double> percents = {0, 50, 100};
    // QList::value(i) gives 0.0 past the end of the list, so a caller that passes fewer than three
    // errors gets exact points for the rest instead of an out-of-range access. The index pairs
    // errors with percents: {0.1, 0.9, 0.1} puts the 0.9 at the 50 % point.
    for (int i = 0; i < percents.size(); ++i)
        c.points.append(tq08test::PointOff(r, percents[i], errorsPercent.value(i)));
    r.channels.append(c);
    return r;
}

// Wraps a report as what a technician would hand to the book. The default phase counts as both as
// found and as left, so such a check is compared with the one before it and is also what the next
// one is compared with; tests about a visit of two checks pass AsFound and AsLeft themselves.
CheckRecord Record(const QString &tag, const LoopReport &report,
                   CheckPhase phase = CheckPhase::AsFoundAndLeft)
{
    CheckRecord c;
    c.tag = tag;
    c.technician = QStringLiteral("A. Technician");
    c.report = report;
    // Baud rate, parity and stop bits; the first test expects them back in the entry as 19200,
    // "even" and 1, so the 2 stands for even parity.
    c.line = {19200, 2, 1};
    c.phase = phase;
    // The tag is written into the sheet so that sheets of different tags differ, and a sheet read
    // back can be compared with the one handed in.
    c.sheetHtml = QStringLiteral("<html><body>sheet of %1</body></html>").arg(tag);
    return c;
}

// Fixed and in UTC, because the tests below compare it with literal text such as
// 2024-03-01T09:30:00.000Z and with due dates counted from 1 March 2024. A local time would make
// those depend on the machine's time zone.
const QDateTime Day0 = QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC);

using tq08test::Sqlite3;

// A book of either kind for a test: an SQLite file in `dir`, or a new
// database of the test program's PostgreSQL server; altered behind the
// program's back with the sqlite3 tool or psql.
struct TestBook {
    BookKind kind = BookKind::SQLite;
    QString location;
    // Stays empty for an SQLite book; Copy and Query use it only on the PostgreSQL branch.
    QString database; // PostgreSQL's

    // For SQLite this only picks a path, and the file appears when a Book first opens it. For
    // PostgreSQL the database is asked for at once, and the Book then makes its tables in it.
    // Names must differ within one folder, or two SQLite books would be the same file.
    static TestBook Make(BookKind kind, const QTemporaryDir &dir, const QString &name)
    {
        TestBook b;
        b.kind = kind;
        if (kind == BookKind::SQLite) {
            b.location = dir.filePath(name + QStringLiteral(".sqlite"));
        } else {
            PostgresServer &server = PostgresServer::Shared();
            b.database = server.NewDatabase();
            b.location = server.Location(b.database);
        }
        return b;
    }

    // A copy of the book as it is now (nothing connected to it).
    TestBook Copy(const QTemporaryDir &dir, const QString &name) const
    {
        // Starts from this book so that the kind carries over; the location, and for PostgreSQL
        // the database, are then replaced by the copy's own.
        TestBook b = *this;
        if (kind == BookKind::SQLite) {
            b.location = dir.filePath(name + QStringLiteral(".sqlite"));
            // QFile::copy does not overwrite, and callers ask for the same name again and again,
            // so the copy of the previous round has to go first.
            QFile::remove(b.location);
            // Only the main file is copied. In WAL mode recent entries can still sit in the file
            // beside it until the last connection closes, which is why the book must be closed
            // before it is copied.
            EXPECT_TRUE(QFile::copy(location, b.location));
        } else {
            PostgresServer &server = PostgresServer::Shared();
            // The present database's name is passed along so that the new one starts with its
            // contents. PostgreSQL refuses to copy a database that others are connected to, so
            // here too the book must be closed first.
            b.database = server.NewDatabase(database);
            b.location = server.Location(b.database);
        }
        return b;
    }

    // Runs `sql` on the book: its rows, one a line.
    QString Query(const QString &sql) const
    {
        // Both tools take several statements separated by semicolons in one call, which the
        // forging test relies on. The SQL has to be valid in both dialects unless the caller
        // checks the kind first.
        if (kind == BookKind::SQLite)
            return Sqlite3(location, sql);
        return PostgresServer::Shared().Psql(database, sql);
    }
};

// Gives the parameterised tests a readable suffix instead of an index. GoogleTest accepts only
// letters, digits and underscores here and wants the names unique, so the text of BookKindName is
// bound by that as well.
std::string KindName(const ::testing::TestParamInfo<BookKind> &info)
{
    return BookKindName(info.param).toStdString();
}

// Fixture that opens a new, empty book of the kind under test. GoogleTest builds a new fixture
// object for each test, so entries, list versions and sequence numbers start afresh and tests may
// rely on the first entry being number 1.
class BookTest : public ::testing::TestWithParam<BookKind>
{
protected:
    // Declared before the book so that it is destroyed after it: the folder is removed only once
    // the Book object in it is gone.
    QTemporaryDir dir;
    TestBook tb;
    QString path;
    Book book;
    // Shared by the calls of a test, each of which gets it as its place for a message. Read it
    // right after the call it belongs to, before another call can replace it.
    QString error;

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take an
        // open book for granted.
        ASSERT_TRUE(dir.isValid());
        tb = TestBook::Make(GetParam(), dir, QStringLiteral("book"));
        ASSERT_FALSE(tb.location.isEmpty());
        path = tb.location;
        ASSERT_TRUE(book.Open(path, error)) << error.toStdString();
    }

    QString Query(const QString &sql) const { return tb.Query(sql); }

    // Records a check that is expected to be accepted and hands back its entry id. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value; on failure the test goes
    // on with an empty id, and the comparisons that follow fail too.
    QString RecordOk(const CheckRecord &c)
    {
        const auto id = book.RecordCheck(c, error);
        EXPECT_TRUE(id) << error.toStdString();
        return id.value_or(QString());
    }

    // Asks for the whole status again on each call and picks one tag from it, so it shows the book
    // as it is now, not as it was at an earlier call. A tag that is not listed is a test failure,
    // and a default status is returned.
    TagStatus StatusOf(const QString &tag)
    {
        const auto status = book.Status(error);
        EXPECT_TRUE(status) << error.toStdString();
        // value_or returns a temporary list that the range-based for keeps alive until the loop
        // ends; a hit is returned by value, so nothing points into it afterwards.
        for (const TagStatus &t : status.value_or(QList<TagStatus>{})) {
            if (t.tag == tag)
                return t;
        }
        ADD_FAILURE() << "no status of " << tag.toStdString();
        return {};
    }

    // Runs the check of the whole chain. A verification that could not be run is reported apart
    // from one that ran and found the book broken: the first fails here, the second is left to the
    // caller in the verdict.
    BookVerdict Verified()
    {
        const auto v = book.Verify(error);
        EXPECT_TRUE(v) << error.toStdString();
        return v.value_or(BookVerdict{});
    }
};

TEST_P(BookTest, AnEntryHoldsTheWholeResultAndAFileIsADurableWalBook)
{
    // All three are within the tolerance of 0.5 %, so the check passes, and the largest in size is
    // the negative one, which shows that the sign survives.
    LoopReport r = Check({0.1, -0.2, 0.05}, Day0);
    LoopMeter m;
    m.address = QStringLiteral("fluke-dmm:conn=/dev/ttyUSB1");
    m.vendor = QStringLiteral("Fluke");
    m.model = QStringLiteral("287");
    m.serial = QStringLiteral("12345678");
    r.meter = m;
    CheckRecord c = Record(QStringLiteral("FT-101"), r, CheckPhase::AsFound);
    // The list it ran: named in the entry by its content.
    const QByteArray list = "tag\nFT-101\n";
    const auto version = book.ImportList(QStringLiteral("plant.csv"), list,
                                         {{2, {{QStringLiteral("tag"), QStringLiteral("FT-101")}}}}, error);
    ASSERT_TRUE(version) << error.toStdString();
    c.listVersion = *version;
    const QString id = RecordOk(c);
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());

    const auto entries = book.Entries(QStringLiteral("FT-101"), error);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1);
    const BookEntry &e = entries->first();
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.seq, 1);
    EXPECT_EQ(e.kind, QStringLiteral("check"));
    EXPECT_EQ(e.when, Day0);
    EXPECT_EQ(e.technician, QStringLiteral("A. Technician"));
    EXPECT_EQ(e.phase, QStringLiteral("as found"));
    EXPECT_EQ(e.verdict, QStringLiteral("pass"));
    EXPECT_TRUE(e.passed);
    ASSERT_TRUE(e.worstPercent);
    // The worst point is chosen by size but stored with its sign: of 0.1, -0.2 and 0.05 it is
    // -0.2, not 0.1.
    EXPECT_DOUBLE_EQ(*e.worstPercent, -0.2);
    EXPECT_EQ(e.listVersion, *version);
    EXPECT_EQ(e.content.value(QLatin1String("listSha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex()));
    // The version number is read back as a field of the entry but is not part of its content;
    // there the list appears only as the SHA-256 of its bytes.
    EXPECT_FALSE(e.content.contains(QLatin1String("listVersion")));
    // It names the book it was recorded in and its place in that book's chain.
    EXPECT_EQ(e.origin, book.Identity().id);
    EXPECT_EQ(e.content.value(QLatin1String("origin")).toString(), book.Identity().id);
    EXPECT_EQ(e.place, 1);
    EXPECT_EQ(e.originName, book.Identity().name);
    // A file's name is its host and path; a server book's its location.
    if (GetParam() == BookKind::SQLite)
        EXPECT_TRUE(e.originName.endsWith(QLatin1String(":") + QFileInfo(path).absoluteFilePath()))
            << e.originName.toStdString();
    else
        EXPECT_EQ(e.originName, book.Location());
    // A list version the book does not hold is refused.
    CheckRecord unknown = c;
    // The book holds a single list version, so one more than its number does not exist. The rest
    // of the record equals the one accepted above, which leaves the version as the only reason to
    // refuse it.
    unknown.listVersion = *version + 1;
    EXPECT_FALSE(book.RecordCheck(unknown, error));
    EXPECT_TRUE(error.contains(QLatin1String("no I/O list version"))) << error.toStdString();
    EXPECT_EQ(e.sheetHtml, c.sheetHtml);
    const QJsonObject &o = e.content;
    // Stored as UTC text with milliseconds and a trailing Z, whatever the machine's time zone.
    EXPECT_EQ(o.value(QLatin1String("time")).toString(), QStringLiteral("2024-03-01T09:30:00.000Z"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tq08r [0-9]+\\.[0-9]+"))
                    .match(o.value(QLatin1String("program")).toString())
                    .hasMatch());
    EXPECT_EQ(o.value(QLatin1String("port")).toString(), QStringLiteral("COM3"));
    EXPECT_EQ(o.value(QLatin1String("station")).toInt(), 5);
    EXPECT_EQ(o.value(QLatin1String("randomId")).toInt(), 4711);
    EXPECT_EQ(o.value(QLatin1String("line")).toObject(),
              (QJsonObject{{QStringLiteral("baud"), 19200},
                           {QStringLiteral("parity"), QStringLiteral("even")},
                           {QStringLiteral("stop"), 1}}));
    // The driver is the part of the meter's address before the first colon. The objects are
    // compared whole, so the connection part, conn=/dev/ttyUSB1, must not turn up in the entry.
    EXPECT_EQ(o.value(QLatin1String("meter")).toObject(),
              (QJsonObject{{QStringLiteral("driver"), QStringLiteral("fluke-dmm")},
                           {QStringLiteral("vendor"), QStringLiteral("Fluke")},
                           {QStringLiteral("model"), QStringLiteral("287")},
                           {QStringLiteral("serial"), QStringLiteral("12345678")}}));
    // The loop check's own result, every point of it.
    EXPECT_EQ(o.value(QLatin1String("check")).toObject(), LoopReportJson(r, Verdict(r)));
    const QJsonArray points = o.value(QLatin1String("check"))
                                  .toObject()
                                  .value(QLatin1String("channels"))
                                  .toArray()[0]
                                  .toObject()
                                  .value(QLatin1String("points"))
                                  .toArray();
    ASSERT_EQ(points.size(), 3);
    // Index 1 is the 50 % point, the one given the error of -0.2 above.
    EXPECT_DOUBLE_EQ(points[1].toObject().value(QLatin1String("deviationPercent")).toDouble(), -0.2);
    EXPECT_EQ(points[1].toObject().value(QLatin1String("readBackRaw")).toInt(), 9600);

    // Typed readings say so.
    const QString typed = RecordOk(Record(QStringLiteral("FT-102"), Check({0, 0, 0}, Day0)));
    const auto typedEntries = book.Entries(QStringLiteral("FT-102"), error);
    ASSERT_TRUE(typedEntries);
    EXPECT_EQ(typedEntries->first().content.value(QLatin1String("meter")).toString(),
              QStringLiteral("typed"));

    if (GetParam() == BookKind::SQLite)
        EXPECT_EQ(Query(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // The tests of a newer program's book write 3 here. If the schema number goes up, those tests
    // must move up with it, or their book is no longer newer.
    EXPECT_EQ(Query(QStringLiteral("SELECT value FROM book_meta WHERE name = 'schema'")),
              QStringLiteral("2"));
    EXPECT_TRUE(Verified().sound);
}

TEST_P(BookTest, AnEmptyTagIsRefusedAndABatchIsRecordedWholeOrNotAtAll)
{
    // Two spaces, not an empty string: a tag of nothing but blanks counts as empty too.
    CheckRecord c = Record(QStringLiteral("  "), Check({0, 0, 0}, Day0));
    EXPECT_FALSE(book.RecordCheck(c, error));
    EXPECT_FALSE(error.isEmpty());
    // Several at once: all of them or none.
    const QList<CheckRecord> batch = {Record(QStringLiteral("B-1"), Check({0, 0, 0}, Day0)),
                                      Record(QStringLiteral(""), Check({0, 0, 0}, Day0)),
                                      Record(QStringLiteral("B-3"), Check({0, 0, 0}, Day0))};
    EXPECT_FALSE(book.RecordChecks(batch, error));
    // An empty tag asks for the entries of all tags. The empty result covers the single record
    // refused above as well as the batch.
    auto entries = book.Entries({}, error);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->isEmpty());
    // The same two good records without the bad one are accepted, which shows that it was the
    // empty tag that stopped the batch.
    const auto ids = book.RecordChecks({batch[0], batch[2]}, error);
    ASSERT_TRUE(ids) << error.toStdString();
    ASSERT_EQ(ids->size(), 2);
    entries = book.Entries({}, error);
    ASSERT_EQ(entries->size(), 2);
    // The ids come back in the order of the batch, and the entries are stored in that order too.
    EXPECT_EQ((*entries)[1].id, (*ids)[1]);
    EXPECT_EQ((*entries)[1].tag, QStringLiteral("B-3"));
    EXPECT_TRUE(Verified().sound);
}

TEST_P(BookTest, StatusGivesEachTagItsLastVerdictAndADueDateThatOnlyAPassMoves)
{
    // ImportList takes the file's bytes and the rows already parsed from them; it is handed both,
    // so the two are written out here side by side. PT-2 has an empty interval and must get the
    // default.
    QByteArray csv = "tag,interval\nPT-1,30\nPT-2,\nPT-3,90\n";
    QList<ListRow> rows = {
        {2, {{QStringLiteral("tag"), QStringLiteral("PT-1")}, {QStringLiteral("interval"), QStringLiteral("30")}}},
        {3, {{QStringLiteral("tag"), QStringLiteral("PT-2")}, {QStringLiteral("interval"), QString()}}},
        {4, {{QStringLiteral("tag"), QStringLiteral("PT-3")}, {QStringLiteral("interval"), QStringLiteral("90")}}},
    };
    ASSERT_TRUE(book.ImportList(QStringLiteral("plant.csv"), csv, rows, error)) << error.toStdString();

    RecordOk(Record(QStringLiteral("PT-1"), Check({0.1, 0.1, 0.1}, Day0)));
    // A later check that fails: the verdict is its, the due date the pass's.
    CheckRecord failed = Record(QStringLiteral("PT-1"), Check({0.1, 0.9, 0.1}, Day0.addDays(10)));
    failed.technician = QStringLiteral("B. Other");
    const QString failedId = RecordOk(failed);
    RecordOk(Record(QStringLiteral("PT-2"), Check({0, 0, 0}, Day0.addDays(2))));
    // XX-9 is in no imported list; its status rests on its check alone.
    RecordOk(Record(QStringLiteral("XX-9"), Check({0, 0, 0}, Day0.addDays(3))));

    const auto status = book.Status(error);
    ASSERT_TRUE(status);
    QStringList order;
    for (const TagStatus &t : *status)
        order << t.tag;
    // The list's order, then a tag of no list.
    EXPECT_EQ(order, (QStringList{"PT-1", "PT-2", "PT-3", "XX-9"}));

    const TagStatus pt1 = StatusOf(QStringLiteral("PT-1"));
    EXPECT_TRUE(pt1.checked);
    // The latest check decides entry, verdict, technician and time; only lastPassed and due reach
    // back to the earlier pass.
    EXPECT_EQ(pt1.entryId, failedId);
    EXPECT_EQ(pt1.verdict, QStringLiteral("fail"));
    EXPECT_FALSE(pt1.passed);
    EXPECT_EQ(pt1.technician, QStringLiteral("B. Other"));
    EXPECT_EQ(pt1.when, Day0.addDays(10));
    EXPECT_EQ(pt1.intervalDays, 30);
    ASSERT_TRUE(pt1.lastPassed);
    EXPECT_EQ(*pt1.lastPassed, Day0);
    ASSERT_TRUE(pt1.due);
    EXPECT_EQ(*pt1.due, QDate(2024, 3, 31)); // the pass + 30 days, not the failure's
    ASSERT_TRUE(pt1.worstPercent);
    EXPECT_DOUBLE_EQ(*pt1.worstPercent, 0.9);

    const TagStatus pt2 = StatusOf(QStringLiteral("PT-2"));
    EXPECT_EQ(pt2.intervalDays, DefaultIntervalDays);
    // The 29th of February 2024 lies before the check, so 365 days lead to the same day of the
    // next year.
    EXPECT_EQ(pt2.due, QDate(2025, 3, 3)); // 2024-03-03 + 365 days
    const TagStatus pt3 = StatusOf(QStringLiteral("PT-3"));
    // A tag that is listed but has no check still gets a status, with its row's cells but without
    // a due date: there is no pass to count from.
    EXPECT_FALSE(pt3.checked);
    EXPECT_FALSE(pt3.due);
    EXPECT_EQ(pt3.cells.value(QStringLiteral("interval")), QStringLiteral("90"));
    EXPECT_TRUE(StatusOf(QStringLiteral("XX-9")).passed);

    // A tag whose last check failed and a tag never checked give the same answer, false.
    EXPECT_EQ(book.TagPassed(QStringLiteral("PT-1"), error), false);
    EXPECT_EQ(book.TagPassed(QStringLiteral("PT-2"), error), true);
    EXPECT_EQ(book.TagPassed(QStringLiteral("PT-3"), error), false);
    // PT-1 is missing although it passed once: what counts is its last check, not whether there
    // was ever a pass.
    EXPECT_EQ(book.PassedTags(error), (QSet<QString>{"PT-2", "XX-9"}));

    // A pass again moves it.
    RecordOk(Record(QStringLiteral("PT-1"), Check({0, 0, 0}, Day0.addDays(12))));
    // The new pass is on 13 March 2024; with the interval of 30 days it is due on 12 April.
    EXPECT_EQ(StatusOf(QStringLiteral("PT-1")).due, QDate(2024, 4, 12));
}

TEST_P(BookTest, TheSameListTwiceIsOneVersionAndTheLatestVersionGivesATagItsRow)
{
    // The bytes passed with these rows are just "one" and are not parsed. They only serve to tell
    // one version from another.
    const QList<ListRow> first = {
        {2, {{QStringLiteral("tag"), QStringLiteral("A")}, {QStringLiteral("interval"), QStringLiteral("10")}}},
        {3, {{QStringLiteral("tag"), QStringLiteral("B")}, {QStringLiteral("interval"), QStringLiteral("20")}}}};
    const auto v1 = book.ImportList(QStringLiteral("one.csv"), "one", first, error);
    ASSERT_TRUE(v1) << error.toStdString();
    // Same bytes under another file name: the existing version's number comes back, so a list is
    // known by its content and not by its name.
    EXPECT_EQ(book.ImportList(QStringLiteral("renamed.csv"), "one", first, error), v1);
    // The new version changes B's interval, adds C and no longer has A. That gives one tag for
    // each case: in both lists, only in the new one and only in the old one.
    const QList<ListRow> second = {
        {2, {{QStringLiteral("tag"), QStringLiteral("B")}, {QStringLiteral("interval"), QStringLiteral("40")}}},
        {3, {{QStringLiteral("tag"), QStringLiteral("C")}}}};
    const auto v2 = book.ImportList(QStringLiteral("one.csv"), "two", second, error);
    ASSERT_TRUE(v2);
    EXPECT_NE(*v2, *v1);
    EXPECT_EQ(StatusOf(QStringLiteral("B")).intervalDays, 40);
    // A tag dropped from the latest list keeps the row of the last list that had it.
    EXPECT_EQ(StatusOf(QStringLiteral("A")).intervalDays, 10);
    const auto status = book.Status(error);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 3);
    EXPECT_EQ((*status)[0].tag, QStringLiteral("B")); // the latest list first
    EXPECT_EQ((*status)[1].tag, QStringLiteral("C"));
    EXPECT_EQ((*status)[2].tag, QStringLiteral("A"));

    // A tag twice in one list is refused whole.
    const QList<ListRow> twice = {{2, {{QStringLiteral("tag"), QStringLiteral("D")}}},
                                  {5, {{QStringLiteral("tag"), QStringLiteral("D")}}}};
    EXPECT_FALSE(book.ImportList(QStringLiteral("bad.csv"), "bad", twice, error));
    EXPECT_TRUE(error.contains(QLatin1String("line 5"))) << error.toStdString();
    // Counts the versions of "one" and "two". Neither the renamed copy nor the refused list may
    // have left a row, not even a partly stored one.
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM list_versions")), QStringLiteral("2"));
}

TEST_P(BookTest, HistoryGivesTheDriftOfEachAsFoundCheckAgainstTheAsLeftBeforeIt)
{
    // Three checks of one tag, each as found and left.
    const QString a = RecordOk(Record(QStringLiteral("TT-7"), Check({0.10, 0.20, -0.10}, Day0)));
    const QString b = RecordOk(Record(QStringLiteral("TT-7"), Check({0.25, 0.05, -0.30}, Day0.addDays(100))));
    const QString c = RecordOk(Record(QStringLiteral("TT-7"), Check({0.40, 0.05, 0.20}, Day0.addDays(200))));
    // Recorded between the dates of the second and third checks but under another tag; if it
    // slipped into the history, the third step would be set against it.
    RecordOk(Record(QStringLiteral("other"), Check({1, 1, 1}, Day0.addDays(150))));
    const auto entries = book.Entries(QStringLiteral("TT-7"), error);
    ASSERT_TRUE(entries);
    const QList<HistoryStep> steps = TagHistory(*entries);
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0].entry.id, a);
    EXPECT_TRUE(steps[0].againstId.isEmpty());
    ASSERT_EQ(steps[0].points.size(), 3);
    // The first check has nothing before it, so its points carry what was found but no drift.
    EXPECT_FALSE(steps[0].points[0].drift);
    EXPECT_EQ(steps[0].points[0].foundPercent, 0.1);

    // Drift is the error found now minus the error left last time, point by point. Step 1: 0.25 -
    // 0.10 = 0.15, 0.05 - 0.20 = -0.15, -0.30 - (-0.10) = -0.20. Step 2 against step 1: 0.40 -
    // 0.25 = 0.15, 0.05 - 0.05 = 0, 0.20 - (-0.30) = 0.50.
    struct Expected {
        int step;
        QString against;
        double drift[3];
    } expected[] = {
        {1, a, {0.15, -0.15, -0.20}},
        {2, b, {0.15, 0.00, 0.50}},
    };
    for (const Expected &x : expected) {
        const HistoryStep &s = steps[x.step];
        EXPECT_EQ(s.againstId, x.against) << "step " << x.step;
        ASSERT_EQ(s.points.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.points[i].channel, QStringLiteral("CH2"));
            // Must be fatal, because the next line dereferences the optional. The comparison there
            // is a near one, since differences of decimal fractions are not exact in binary.
            ASSERT_TRUE(s.points[i].drift) << "step " << x.step << " point " << i;
            EXPECT_NEAR(*s.points[i].drift, x.drift[i], 1e-9) << "step " << x.step << " point " << i;
        }
    }
    EXPECT_EQ(steps[2].entry.id, c);
}

TEST_P(BookTest, DriftIsAgainstTheLastAsLeftCheckNotTheAsFoundOneNorAnExcludedOne)
{
    const QString t = QStringLiteral("FV-3");
    // Recorded with the default phase, so it counts as an as-left result and can be the base for
    // the visit that follows.
    const QString first = RecordOk(Record(t, Check({0.1, 0.1, 0.1}, Day0)));
    // A visit: as found out of tolerance, adjusted, as left good.
    RecordOk(Record(t, Check({0.9, 0.8, 0.7}, Day0.addDays(30)), CheckPhase::AsFound));
    // Ten minutes after the as-found check: the second half of the same visit, and the base for
    // later checks until another as-left result is recorded.
    const QString left = RecordOk(Record(t, Check({0.0, 0.05, -0.05}, Day0.addDays(30).addSecs(600)),
                                         CheckPhase::AsLeft));
    // A check recorded by mistake (another output), then excluded.
    const QString wrong = RecordOk(Record(t, Check({5, 5, 5}, Day0.addDays(40))));
    ASSERT_TRUE(book.Exclude(wrong, QStringLiteral("another output was wired"),
                             QStringLiteral("A. Technician"), error))
        << error.toStdString();
    const QString next = RecordOk(Record(t, Check({0.2, 0.25, 0.15}, Day0.addDays(60))));
    // An as-found check with no as-left after it (the visit broken off): the
    // next check is set against the last as-left one, not against it.
    RecordOk(Record(t, Check({0.6, 0.6, 0.6}, Day0.addDays(90)), CheckPhase::AsFound));
    RecordOk(Record(t, Check({0.3, 0.3, 0.3}, Day0.addDays(120))));

    const auto entries = book.Entries(t, error);
    ASSERT_TRUE(entries);
    const QList<HistoryStep> steps = TagHistory(*entries);
    // Steps come in the order of recording: 0 the first check, 1 and 2 the visit, 3 the mistaken
    // check, 4 its exclusion, 5 the next check, 6 the as-found one of day 90, 7 the last.
    ASSERT_EQ(steps.size(), 8); // seven checks and the exclusion
    EXPECT_EQ(steps[1].againstId, first); // the as-found check against the first
    // 0.9 found now less 0.1 left by the first check.
    EXPECT_NEAR(*steps[1].points[0].drift, 0.8, 1e-9);
    EXPECT_TRUE(steps[2].points.isEmpty()); // as left only: nothing to set against
    EXPECT_EQ(steps[3].entry.excludedBy, steps[4].entry.id);
    // An excluded check stays in the history as a step, but gets no points and is not a base for
    // later ones.
    EXPECT_TRUE(steps[3].points.isEmpty());
    EXPECT_EQ(steps[4].entry.kind, QStringLiteral("exclusion"));
    EXPECT_EQ(steps[5].entry.id, next);
    // Skips both the exclusion and the excluded check, and goes back to the as-left half of the
    // visit.
    EXPECT_EQ(steps[5].againstId, left);
    // Against the as-left errors 0.0, 0.05 and -0.05: 0.2 - 0.0, 0.25 - 0.05 and 0.15 - (-0.05)
    // are each 0.2. Against the excluded check they would be near -5.
    const double drift[] = {0.2, 0.2, 0.2};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(*steps[5].points[i].drift, drift[i], 1e-9) << i;
    EXPECT_EQ(steps[6].againstId, next);
    EXPECT_EQ(steps[7].againstId, next);
    // Step 7 against step 5: 0.3 - 0.2 = 0.1, 0.3 - 0.25 = 0.05, 0.3 - 0.15 = 0.15. Had the
    // as-found check of day 90 been the base, each would be -0.3.
    const double later[] = {0.1, 0.05, 0.15};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(*steps[7].points[i].drift, later[i], 1e-9) << i;
}

TEST_P(BookTest, AnExclusionIsANewEntryAndTheExcludedOneStaysAsItWas)
{
    const QString good = RecordOk(Record(QStringLiteral("LT-5"), Check({0, 0, 0}, Day0)));
    const QString bad = RecordOk(Record(QStringLiteral("LT-5"), Check({2, 2, 2}, Day0.addDays(5))));
    EXPECT_EQ(StatusOf(QStringLiteral("LT-5")).verdict, QStringLiteral("fail"));
    // Read from the table with the outside tool, so the comparison after the exclusion is of the
    // stored bytes and their hash and not of what the Book class makes of them.
    const QString before =
        Query(QStringLiteral("SELECT content || hash FROM entries WHERE id = '%1'").arg(bad));

    const auto exclusion = book.Exclude(bad, QStringLiteral("meter on the wrong range"),
                                        QStringLiteral("C. Lead"), error);
    ASSERT_TRUE(exclusion) << error.toStdString();
    EXPECT_NE(*exclusion, bad);
    EXPECT_EQ(Query(QStringLiteral("SELECT content || hash FROM entries WHERE id = '%1'").arg(bad)),
              before);
    const auto entries = book.Entries(QStringLiteral("LT-5"), error);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ((*entries)[1].id, bad);
    EXPECT_EQ((*entries)[1].verdict, QStringLiteral("fail"));
    // The link is stored in the exclusion, as its target, while the excluded row is unchanged;
    // excludedBy on the excluded entry is therefore filled in when entries are read.
    EXPECT_EQ((*entries)[1].excludedBy, *exclusion);
    EXPECT_EQ((*entries)[2].kind, QStringLiteral("exclusion"));
    EXPECT_EQ((*entries)[2].target, bad);
    EXPECT_EQ((*entries)[2].reason, QStringLiteral("meter on the wrong range"));
    EXPECT_EQ((*entries)[2].technician, QStringLiteral("C. Lead"));
    // Exclude is given no tag; the new entry takes it from the entry it excludes.
    EXPECT_EQ((*entries)[2].tag, QStringLiteral("LT-5"));
    // The tag's last check is the good one again.
    const TagStatus s = StatusOf(QStringLiteral("LT-5"));
    EXPECT_EQ(s.entryId, good);
    EXPECT_TRUE(s.passed);
    EXPECT_TRUE(Verified().sound);

    // One case for each rule: an entry is excluded once only, an exclusion cannot be undone by
    // another, the id must exist, and a reason of blanks is no reason. The last case uses a valid
    // target so that the reason alone can refuse it.
    struct Refused {
        QString id;
        QString reason;
        const char *says;
    } refused[] = {
        {bad, QStringLiteral("again"), "excluded already"},
        {*exclusion, QStringLiteral("undo"), "exclusion itself"},
        {QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("x"), "no entry"},
        {good, QStringLiteral("  "), "reason"},
    };
    for (const Refused &r : refused) {
        EXPECT_FALSE(book.Exclude(r.id, r.reason, {}, error)) << r.says;
        EXPECT_TRUE(error.contains(QLatin1String(r.says))) << error.toStdString();
    }
    // Two checks and one exclusion: the four refused calls added nothing.
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM entries")), QStringLiteral("3"));
}

TEST_P(BookTest, AnApplyRecordIsRecordedOnceHoweverOftenItComes)
{
    const QJsonObject record{{QStringLiteral("time"), QStringLiteral("2024-03-01T10:00:00.000Z")},
                             {QStringLiteral("port"), QStringLiteral("COM3")},
                             {QStringLiteral("file"), QStringLiteral("cabinet.json")},
                             {QStringLiteral("id"), 123},
                             {QStringLiteral("verdict"), QStringLiteral("ok")},
                             {QStringLiteral("exit_status"), 0}};
    // Tells a new entry from one that was there already; the returned id alone cannot, since it is
    // given in both cases.
    bool added = false;
    const auto id = book.RecordApply(record, error, &added);
    ASSERT_TRUE(id) << error.toStdString();
    EXPECT_TRUE(added);
    // The same record again returns the first entry's id and adds nothing, so records can be
    // handed in repeatedly without a check beforehand.
    EXPECT_EQ(book.RecordApply(record, error, &added), id);
    EXPECT_FALSE(added);
    QJsonObject other = record;
    // A single changed value makes it another record, even with the same time, port and file.
    other.insert(QStringLiteral("id"), 124);
    EXPECT_NE(book.RecordApply(other, error, &added), id);
    EXPECT_TRUE(added);
    const auto entries = book.Entries({}, error);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2);
    EXPECT_EQ(entries->first().kind, QStringLiteral("apply"));
    EXPECT_EQ(entries->first().verdict, QStringLiteral("ok"));
    // The entry's time is the one inside the record, not the moment it was entered in the book.
    EXPECT_EQ(entries->first().when, QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(entries->first().content.value(QLatin1String("record")).toObject(), record);
    EXPECT_TRUE(Verified().sound);
}

// The book altered behind the program's back with the sqlite3 tool: verify
// names the first entry the change breaks.
class BookAltered : public BookTest
{
protected:
    // In order of recording, so ids[n] belongs to the entry with seq n + 1.
    QStringList ids;

    void SetUp() override
    {
        // The base class opens the book; this must come first, as RecordOk below writes to it.
        BookTest::SetUp();
        // The errors run from 0 to 0.4 %, all within the tolerance, so all five entries pass. The
        // cases below depend on that: one looks for a pass verdict in the content, another turns a
        // stored pass into a fail. The tags alternate between TAG-0 and TAG-1, so the chain runs
        // across tags.
        for (int i = 0; i < 5; ++i)
            ids << RecordOk(Record(QStringLiteral("TAG-%1").arg(i % 2),
                                   Check({0.1 * i, 0, 0}, Day0.addDays(i))));
        // The book must be sound before it is altered, otherwise a break found later would prove
        // nothing.
        const BookVerdict v = Verified();
        ASSERT_TRUE(v.sound) << v.why.toStdString();
        EXPECT_EQ(v.entries, 5);
        // Closed so that the tests can copy the book or alter it from outside while nothing is
        // connected to it.
        book.Close();
    }

    // Opens the altered book again and verifies it. The Book is expected to open without
    // complaint: tampering is reported by Verify, not by Open.
    BookVerdict Reopened()
    {
        EXPECT_TRUE(book.Open(path, error)) << error.toStdString();
        return Verified();
    }
};

TEST_P(BookAltered, AChangeOfAnyPartOfAnEntryIsFoundAndTheEntryNamed)
{
    // An altered column or sheet is found at its own entry, because Verify also holds these
    // against what the entry was recorded with. A removed entry cannot be named, so the break
    // shows at the one after it: with seq 3 gone, that is seq 4, index 3.
    struct Case {
        const char *what;
        QString sql;
        int broken; // index into ids
    } cases[] = {
        {"a measured value in its content",
         QStringLiteral("UPDATE entries SET content = replace(content, '\"verdict\":\"pass\"', "
                        "'\"verdict\":\"pasS\"') WHERE seq = 3"),
         2},
        {"its verdict column", QStringLiteral("UPDATE entries SET verdict = 'fail', passed = 0 WHERE seq = 2"), 1},
        {"its time column", QStringLiteral("UPDATE entries SET at = '2020-01-01T00:00:00.000Z' WHERE seq = 4"), 3},
        {"its tag column", QStringLiteral("UPDATE entries SET tag = 'TAG-9' WHERE seq = 1"), 0},
        {"its sheet", QStringLiteral("UPDATE sheets SET html = 'forged' WHERE seq = 5"), 4},
        {"its sheet removed", QStringLiteral("DELETE FROM sheets WHERE seq = 2"), 1},
        {"an entry in the middle removed", QStringLiteral("DELETE FROM entries WHERE seq = 3"), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy of the sound book for each case.
        const TestBook copy = tb.Copy(dir, QStringLiteral("copy"));
        ASSERT_FALSE(copy.location.isEmpty());
        copy.Query(c.sql);
        Book altered;
        ASSERT_TRUE(altered.Open(copy.location, error)) << error.toStdString();
        const auto v = altered.Verify(error);
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->sound);
        EXPECT_EQ(v->brokenId, ids[c.broken]);
        // Holds after a removal too, since the sequence numbers of the remaining entries do not
        // move up.
        EXPECT_EQ(v->brokenSeq, c.broken + 1);
        EXPECT_FALSE(v->why.isEmpty());
    }
}

TEST_P(BookAltered, AnEntryForgedWithItsOwnHashRecomputedBreaksTheChainAtTheNextOne)
{
    // The forger changes entry 2, works out its hash anew and even sets
    // entry 3's link to it: entry 3's own hash covers its link, so it breaks.
    const QString content =
        Query(QStringLiteral("SELECT content FROM entries WHERE seq = 2"));
    // The forged hash needs the link to entry 1, which is left as it is, so that entry 2 still
    // fits its predecessor.
    const QString prev = Query(QStringLiteral("SELECT prev FROM entries WHERE seq = 2"));
    QString forged = content;
    forged.replace(QStringLiteral("A. Technician"), QStringLiteral("Z. Forger"));
    // Guards the test itself: if the name were not in the content, nothing would be forged and the
    // book would rightly be found sound.
    ASSERT_NE(forged, content);
    // The same function the book's chain is built on, over the previous hash and the new content,
    // which makes entry 2 consistent in itself.
    const QString hash = ChainHash(prev, forged.toUtf8());
    QString quoted = forged;
    // Single quotes are doubled because the content goes into an SQL literal.
    quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
    // The technician column is changed along with the content, as a mismatch between the two would
    // already be found at entry 2. Both values go into one arg call, which fills the places in a
    // single pass, so a percent sign followed by a digit in the content is not taken for a place.
    Query(QStringLiteral("UPDATE entries SET content = '%1', technician = 'Z. Forger', hash = '%2' "
                                 "WHERE seq = 2; UPDATE entries SET prev = '%2' WHERE seq = 3")
                      .arg(quoted, hash));
    const BookVerdict v = Reopened();
    EXPECT_FALSE(v.sound);
    EXPECT_EQ(v.brokenSeq, 3);
    EXPECT_EQ(v.brokenId, ids[2]);
}

TEST_P(BookAltered, TheLastEntryRemovedIsFoundByTheBooksHead)
{
    // The four entries left form an unbroken chain, so links alone cannot show the loss. The head,
    // stored apart from the entries, still stands at the fifth.
    Query(QStringLiteral("DELETE FROM entries WHERE seq = 5"));
    const BookVerdict v = Reopened();
    EXPECT_FALSE(v.sound);
    EXPECT_EQ(v.brokenSeq, 5);
    EXPECT_TRUE(v.why.contains(QLatin1String("removed"))) << v.why.toStdString();
}

TEST(BookOpen, WhatIsNoBookOrABookOfANewerProgramIsRefusedWithOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    {
        Book book;
        const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
        // Open makes the file when there is none, so this gives a valid book whose schema number
        // can then be raised.
        ASSERT_TRUE(book.Open(newer, error));
        book.Close();
        Sqlite3(newer, QStringLiteral("UPDATE book_meta SET value = '3' WHERE name = 'schema'"));
        EXPECT_FALSE(book.Open(newer, error));
        EXPECT_TRUE(error.contains(QLatin1String("newer tq08r"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
        // A refused Open must not leave the object half open, with a connection to a book it
        // cannot read.
        EXPECT_FALSE(book.IsOpen());
    }
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    {
        // In its own scope so that the file is closed, and its bytes written, before a Book looks
        // at it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
#ifdef Q_OS_UNIX
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a pipe for reading waits until someone writes to it, so a Book that tried to read it
    // instead of looking at its type first would hang the test.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
#endif
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    // A valid SQLite database, but with a table that is not a book's: it must be refused and not
    // turned into a book.
    Sqlite3(other, QStringLiteral("CREATE TABLE t (x INTEGER)"));
    struct Case {
        QString location;
        bool create;
        const char *says;
    } cases[] = {
        {text, true, "no book"},
#ifdef Q_OS_UNIX
        {fifo, true, "not a file"},
#endif
        {dir.path(), true, "folder"},
        {other, true, "something else"},
        {dir.filePath(QStringLiteral("missing.sqlite")), false, "no book there"},
        {dir.filePath(QStringLiteral("no/such/folder/book.sqlite")), true, ""},
    };
    for (const Case &c : cases) {
        Book book;
        EXPECT_FALSE(book.Open(c.location, error, c.create)) << c.location.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.location.toStdString() << ": "
                                                           << error.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // With create false, a missing file must stay missing; SQLite by itself would make one on
    // opening.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.sqlite"))));
    // The text file is as it was.
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));
}

class BookOpenBoth : public ::testing::TestWithParam<BookKind>
{
};

TEST_P(BookOpenBoth, TwoBooksOpenAtOnceEachKeepTheirOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const TestBook first = TestBook::Make(GetParam(), dir, QStringLiteral("one"));
    const TestBook second = TestBook::Make(GetParam(), dir, QStringLiteral("two"));
    // Open at the same time in one process: if the two shared a connection, the counts of 1 and 2
    // below would be mixed up.
    Book one, two;
    ASSERT_TRUE(one.Open(first.location, error)) << error.toStdString();
    ASSERT_TRUE(two.Open(second.location, error)) << error.toStdString();
    ASSERT_TRUE(one.RecordCheck(Record(QStringLiteral("A"), Check({0, 0, 0}, Day0)), error));
    ASSERT_TRUE(two.RecordCheck(Record(QStringLiteral("B"), Check({0, 0, 0}, Day0)), error));
    ASSERT_TRUE(two.RecordCheck(Record(QStringLiteral("C"), Check({0, 0, 0}, Day0)), error));
    EXPECT_EQ(one.Entries({}, error)->size(), 1);
    EXPECT_EQ(two.Entries({}, error)->size(), 2);
    // The same file twice: both see every entry, and the chain stays whole.
    Book again;
    ASSERT_TRUE(again.Open(first.location, error));
    ASSERT_TRUE(again.RecordCheck(Record(QStringLiteral("D"), Check({0, 0, 0}, Day0)), error));
    ASSERT_TRUE(one.RecordCheck(Record(QStringLiteral("E"), Check({0, 0, 0}, Day0)), error));
    // A, D and E, seen through the object that did not write D.
    EXPECT_EQ(one.Entries({}, error)->size(), 3);
    EXPECT_TRUE(one.Verify(error)->sound);
}

// A libpq variable of the test program set (or taken out, when `value` is
// null) for the object's lifetime.
class ScopedVariable
{
public:
    // The members are initialised before the body runs, so the old state is saved before the
    // variable is changed. The variable is read when a connection is made, so the object has to
    // live at least until Open returns.
    ScopedVariable(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        // Null and empty differ here: an empty but non-null value sets the variable to an empty
        // text.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // The flag is needed because the saved value is empty both for a variable that was not set
        // and for one set to nothing.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A PostgreSQL book is opened as psql opens a database: the password from
// the password file or PGPASSWORD (never from the location), sslmode passed
// on; a database that is not a book, or a book of a newer program, refused
// as an SQLite file is.
TEST(BookOpenPostgres, ThePasswordComesFromThePasswordFileOrPgpasswordAndAWrongOneIsSaidSo)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    const QString database = server.NewDatabase();
    ASSERT_FALSE(database.isEmpty());
    const QString location = server.Location(database);
    QString error;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path where no file exists, which takes the password file out of play so that only
    // PGPASSWORD can let the connection in.
    const QByteArray nowhere = QFile::encodeName(dir.filePath(QStringLiteral("no-pgpass")));
    struct Case {
        const char *what;
        QByteArray passFile; // null: the server's
        QByteArray password; // null: none
        bool opens;
    } cases[] = {
        {"the password file", QByteArray(), QByteArray(), true},
        {"PGPASSWORD", nowhere, server.password().toUtf8(), true},
        {"a wrong PGPASSWORD", nowhere, "wrong", false},
        {"no password at all", nowhere, QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set anew for each case and put back at the end of the round, so a
        // password from one case cannot help the next.
        const ScopedVariable passFile("PGPASSFILE", c.passFile.isNull()
                                                        ? QFile::encodeName(server.passFile())
                                                        : c.passFile);
        const ScopedVariable password("PGPASSWORD", c.password);
        Book book;
        EXPECT_EQ(book.Open(location, error), c.opens) << error.toStdString();
        if (c.opens) {
            // A book that opens must also take an entry; these two entries are counted after the
            // loop.
            EXPECT_TRUE(book.RecordCheck(Record(QStringLiteral("PW-1"), Check({0, 0, 0}, Day0)), error))
                << error.toStdString();
            continue;
        }
        EXPECT_FALSE(book.IsOpen());
        EXPECT_TRUE(error.contains(QLatin1String("~/.pgpass or PGPASSWORD"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
        // Whatever the server or the library says, the real password must not end up in a message.
        EXPECT_FALSE(error.contains(server.password())) << error.toStdString();
    }
    Book book;
    ASSERT_TRUE(book.Open(location, error)) << error.toStdString();
    // One entry from each of the two cases that opened: they reached the same book, and the
    // refused ones added nothing.
    EXPECT_EQ(book.Entries({}, error)->size(), 2);
    EXPECT_TRUE(book.Verify(error)->sound);
}

TEST(BookOpenPostgres, WhatIsNoBookOrCannotBeReachedIsRefusedWithOneLineNamingWhy)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    QString error;
    const QString newer = server.NewDatabase();
    {
        Book book;
        ASSERT_TRUE(book.Open(server.Location(newer), error)) << error.toStdString();
    }
    server.Psql(newer, QStringLiteral("UPDATE book_meta SET value = '3' WHERE name = 'schema'"));
    const QString other = server.NewDatabase();
    // The table is handed to the role the book connects as, so the refusal comes from what the
    // database holds and not from missing rights.
    server.Psql(other, QStringLiteral("CREATE TABLE t (x INTEGER); ALTER TABLE t OWNER TO %1")
                           .arg(PostgresServer::User()));
    const QString empty = server.NewDatabase();
    // Each text names the cause the user has to act on. For the unreachable server the port next
    // to the real one is used, one lower when the real one is 65535, so that the number stays
    // valid. The last location carries the real password and is refused all the same, with the
    // hint where a password belongs.
    struct Case {
        QString location;
        const char *says;
    } cases[] = {
        {server.Location(newer), "newer tq08r"},
        {server.Location(other), "something else"},
        {server.Location(QStringLiteral("no_such_book")), "does not exist"},
        // The server has no TLS: sslmode=require reaches libpq and is refused there.
        {server.Location(empty, QStringLiteral("?sslmode=require")), "SSL"},
        {QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
             .arg(PostgresServer::User())
             .arg(server.port() == 65535 ? 65534 : server.port() + 1)
             .arg(empty),
         "127.0.0.1"},
        {QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
             .arg(PostgresServer::User(), server.password())
             .arg(server.port())
             .arg(empty),
         "~/.pgpass or PGPASSWORD"},
    };
    for (const Case &c : cases) {
        Book book;
        EXPECT_FALSE(book.Open(c.location, error)) << c.says;
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.says << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
        EXPECT_FALSE(book.IsOpen());
        // Matters for the last case: a password written into the location must not be shown again
        // when the location is displayed.
        EXPECT_FALSE(book.Location().contains(server.password())) << book.Location().toStdString();
    }
    // What was refused made nothing; sslmode=disable opens the same database.
    EXPECT_EQ(server.Psql(empty, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
              QStringLiteral("0"));
    EXPECT_EQ(server.Psql(other, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
              QStringLiteral("1"));
    Book book;
    // The same database as in the sslmode=require case, so it was the option and not the database
    // that was refused.
    EXPECT_TRUE(book.Open(server.Location(empty, QStringLiteral("?sslmode=disable")), error))
        << error.toStdString();
}

// The rights the installation gives: a technician's role records (checks,
// a list, an exclusion, an apply record) and cannot change or remove an
// entry; a supervisor's reads the status and verifies, and records nothing.
TEST(BookOpenPostgres, ATechnicianRecordsButChangesNothingAndASupervisorOnlyReads)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    const QString database = server.NewDatabase();
    ASSERT_FALSE(database.isEmpty());
    QString error;
    {
        // Opened once by the owner so that the tables exist; the two roles below then need no
        // right to create any.
        Book owner; // the database's owner makes the book
        ASSERT_TRUE(owner.Open(server.Location(database), error)) << error.toStdString();
    }
    // The first role may add rows but not change or delete entries and sheets. Recording also
    // moves the chain's head, so it gets UPDATE on just those two columns of books, and one column
    // of list_versions. Only tag_summary allows DELETE. Roles belong to the whole server, not to
    // one database, so these names must not be created by another test on the shared server.
    const QString grants = QStringLiteral(
        "CREATE ROLE tq08r_site LOGIN PASSWORD 'site pw'; "
        "CREATE ROLE tq08r_lead LOGIN PASSWORD 'lead pw'; "
        "GRANT CONNECT ON DATABASE %1 TO tq08r_site, tq08r_lead; "
        "GRANT USAGE ON SCHEMA public TO tq08r_site, tq08r_lead; "
        "GRANT SELECT, INSERT ON entries, sheets, list_versions, list_rows TO tq08r_site; "
        "GRANT SELECT ON book_meta TO tq08r_site; "
        "GRANT SELECT, INSERT, UPDATE (head_place, head_hash) ON books TO tq08r_site; "
        "GRANT UPDATE (imported) ON list_versions TO tq08r_site; "
        "GRANT SELECT, INSERT, DELETE ON tag_summary TO tq08r_site; "
        "GRANT SELECT ON entries, sheets, list_versions, list_rows, book_meta, books, tag_summary "
        "TO tq08r_lead;")
                               .arg(database);
    // Set by Psql; without it a failed grant would only show later as a puzzling refusal.
    bool granted = false;
    server.Psql(database, grants, &granted);
    ASSERT_TRUE(granted);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // No password file for the rest of the test, so each role gets in only by the PGPASSWORD set
    // in its own block.
    const ScopedVariable passFile("PGPASSFILE",
                                  QFile::encodeName(dir.filePath(QStringLiteral("none"))));
    const QString site = QStringLiteral("postgresql://tq08r_site@127.0.0.1:%1/%2")
                             .arg(server.port())
                             .arg(database);
    {
        const ScopedVariable password("PGPASSWORD", "site pw");
        Book book;
        ASSERT_TRUE(book.Open(site, error)) << error.toStdString();
        // From here the writing paths are walked in turn (list, check, exclusion, apply record),
        // each needing its part of the grants above.
        ASSERT_TRUE(book.ImportList(QStringLiteral("plant.csv"), "tag\nFT-1\n",
                                    {{2, {{QStringLiteral("tag"), QStringLiteral("FT-1")}}}}, error))
            << error.toStdString();
        const auto id = book.RecordCheck(Record(QStringLiteral("FT-1"), Check({2, 2, 2}, Day0)), error);
        ASSERT_TRUE(id) << error.toStdString();
        ASSERT_TRUE(book.Exclude(*id, QStringLiteral("wrong range"), {}, error)) << error.toStdString();
        // A record without a time or verdict is accepted too.
        ASSERT_TRUE(book.RecordApply(QJsonObject{{QStringLiteral("id"), 7}}, error)) << error.toStdString();
        EXPECT_TRUE(book.Verify(error)->sound);
        book.Close();
        // Behind the program's back, with the same role: refused.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("site"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server.port());
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("tq08r_site"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        // The update of books.name tests the column grant: the role may move the head but not
        // rename the book.
        for (const char *sql : {"UPDATE entries SET verdict = 'pass'", "DELETE FROM entries",
                                "DELETE FROM sheets", "UPDATE list_rows SET tag = 'x'",
                                "UPDATE books SET name = 'x'", "DELETE FROM books",
                                "UPDATE book_meta SET value = 'x'"}) {
            QSqlQuery q(db);
            EXPECT_FALSE(q.exec(QString::fromLatin1(sql))) << sql;
            EXPECT_TRUE(q.lastError().text().contains(QLatin1String("permission denied")))
                << q.lastError().text().toStdString();
        }
        db.close();
    }
    // Done outside the block because Qt wants no QSqlDatabase object of that connection left when
    // it is removed; db and its queries are gone by now.
    QSqlDatabase::removeDatabase(QStringLiteral("site"));
    {
        const ScopedVariable password("PGPASSWORD", "lead pw");
        Book book;
        ASSERT_TRUE(book.Open(QStringLiteral("postgresql://tq08r_lead@127.0.0.1:%1/%2")
                                  .arg(server.port())
                                  .arg(database),
                              error))
            << error.toStdString();
        const auto status = book.Status(error);
        ASSERT_TRUE(status) << error.toStdString();
        // Only FT-1 has a status; the apply record belongs to no tag.
        ASSERT_EQ(status->size(), 1);
        EXPECT_FALSE(status->first().checked); // its one check is excluded
        const auto v = book.Verify(error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_TRUE(v->sound);
        // The check, its exclusion and the apply record. An imported list is not an entry.
        EXPECT_EQ(v->entries, 3);
        // The refusal comes from the database, and its own words reach the caller's message.
        EXPECT_FALSE(book.RecordCheck(Record(QStringLiteral("FT-1"), Check({0, 0, 0}, Day0)), error));
        EXPECT_TRUE(error.contains(QLatin1String("permission denied"))) << error.toStdString();
    }
}

// A book whose head was removed behind the program's back takes no entry on
// PostgreSQL (its write lock is that row): nothing is recorded.
TEST(BookOpenPostgres, ABookWithoutItsHeadTakesNoEntry)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    const QString database = server.NewDatabase();
    ASSERT_FALSE(database.isEmpty());
    QString error;
    Book book;
    // Opened before the head is removed, so the loss has to be noticed when recording and not on
    // opening.
    ASSERT_TRUE(book.Open(server.Location(database), error)) << error.toStdString();
    server.Psql(database, QStringLiteral("DELETE FROM books"));
    EXPECT_FALSE(book.RecordCheck(Record(QStringLiteral("FT-1"), Check({0, 0, 0}, Day0)), error));
    EXPECT_TRUE(error.contains(QLatin1String("no head"))) << error.toStdString();
    // Counted from outside: the failed recording must not leave an entry that no head knows of.
    EXPECT_EQ(server.Psql(database, QStringLiteral("SELECT COUNT(*) FROM entries")), QStringLiteral("0"));
}

// Runs the tests of this suite once for each kind of book. A TEST_P suite without such a line has
// no tests to run, and a derived fixture needs its own: BookAltered does not repeat BookTest's
// tests, it only uses its members.
INSTANTIATE_TEST_SUITE_P(Books, BookTest,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL), KindName);
INSTANTIATE_TEST_SUITE_P(Books, BookAltered,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL), KindName);
INSTANTIATE_TEST_SUITE_P(Books, BookOpenBoth,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL), KindName);

} // namespace
