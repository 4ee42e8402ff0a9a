// Books of laptops recorded apart and merged: each entry keeps its id, time,
// technician, origin, place and hash; the union is the same whatever the
// order and however often; the last check of a tag is the latest by time;
// what cannot be merged is refused with nothing done. The upgrade of a book
// made by the first schema, and the summary Status reads beside the entries.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <utility>

#include "book/book.h"
#include "book/book_content.h"
#include "book/book_export.h"
#include "support/book_fixture.h"
#include "support/postgres_server.h"

using namespace tq08cli;

namespace
{

const QDateTime Day0 = QDateTime(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);

// A check of CH1 at 0 and 100 %, `errorPercent` off at both (tolerance 0.5 %).
LoopReport Check(double errorPercent, const QDateTime &when)
{
    LoopReport r;
    r.port = QStringLiteral("COM4");
    r.station = 2;
    r.unit = tq08::Unit::Milliamps;
    r.span = {4, 20};
    r.when = when;
    LoopChannel c;
    c.ch = 0;
    c.restored = true;
    for (const double percent : {0.0, 100.0})
        c.points.append(tq08test::PointOff(r, percent, errorPercent));
    r.channels.append(c);
    return r;
}

using tq08test::Sqlite3;

QString Sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const QByteArray ListZero = "tag,interval\nFT-0,\n";
const QByteArray ListOne = "tag,interval\nFT-1,30\nFT-2,\nFT-3,\nFT-4,\n";
const QByteArray ListTwo = "tag,interval\nFT-1,60\nFT-2,\nFT-3,\nFT-4,\nFT-5,\n";

// Waits for the clock's next millisecond (the resolution of an import's
// time), a second at most.
void NextMillisecond()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDeadlineTimer bound(1000);
    while (QDateTime::currentDateTimeUtc() == now && !bound.hasExpired()) {
    }
}

QList<ListRow> RowsOf(const QByteArray &csv)
{
    QList<ListRow> rows;
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        rows.append({i + 1,
                     {{QStringLiteral("tag"), QString::fromUtf8(cells[0])},
                      {QStringLiteral("interval"), QString::fromUtf8(cells.value(1))}}});
    }
    return rows;
}

// Every entry of a book as the chains see it: id, origin, place, links,
// content, its list by content, its sheet; sorted by id.
QStringList EntriesOf(const QString &book)
{
    return Sqlite3(book, QStringLiteral(
                             "SELECT e.id, e.origin, e.place, e.prev, e.hash, e.at, e.technician, "
                             "e.content, coalesce(l.sha256, '-'), coalesce(s.html, '-') FROM "
                             "entries e LEFT JOIN list_versions l ON l.version = e.list_version "
                             "LEFT JOIN sheets s ON s.seq = e.seq ORDER BY e.id"))
        .split(QLatin1Char('\n'));
}

// The status of every tag, as the command shows it, in its order.
QStringList StatusOf(Book &book)
{
    QString error;
    const auto status = book.Status(error);
    EXPECT_TRUE(status) << error.toStdString();
    QStringList lines;
    for (const TagStatus &t : status.value_or(QList<TagStatus>{}))
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 ")
                     .arg(t.tag, t.checked ? t.verdict : QStringLiteral("never"), t.entryId,
                          t.when.toString(Qt::ISODateWithMs), t.technician, t.originName,
                          t.lastPassed ? t.lastPassed->toString(Qt::ISODateWithMs) : QStringLiteral("-"),
                          t.due ? t.due->toString(Qt::ISODate) : QStringLiteral("-"))
                     .arg(t.intervalDays) +
                     QStringList(t.cells.keys()).join(QLatin1Char(',')) + QLatin1Char('=') +
                     QStringList(t.cells.values()).join(QLatin1Char(','));
    return lines;
}

// Each tag's last check that is not excluded, worked out here from the
// entries alone (latest by time, then by id): what the summary must agree with.
QMap<QString, QString> LastChecksFromEntries(Book &book)
{
    QString error;
    const auto entries = book.Entries({}, error);
    EXPECT_TRUE(entries) << error.toStdString();
    QMap<QString, BookEntry> last;
    for (const BookEntry &e : entries.value_or(QList<BookEntry>{})) {
        if (e.kind != QLatin1String("check") || !e.excludedBy.isEmpty())
            continue;
        const auto it = last.constFind(e.tag);
        if (it == last.constEnd() || std::pair(e.when, e.id) > std::pair(it->when, it->id))
            last.insert(e.tag, e);
    }
    QMap<QString, QString> verdicts;
    for (const BookEntry &e : last)
        verdicts.insert(e.tag, e.id + QLatin1Char(' ') + e.verdict);
    return verdicts;
}

QMap<QString, QString> LastChecksFromStatus(Book &book)
{
    QString error;
    QMap<QString, QString> verdicts;
    for (const TagStatus &t : book.Status(error).value_or(QList<TagStatus>{})) {
        if (t.checked)
            verdicts.insert(t.tag, t.entryId + QLatin1Char(' ') + t.verdict);
    }
    return verdicts;
}

QJsonObject ApplyRecord()
{
    return {{QStringLiteral("time"), QStringLiteral("2026-05-04T07:00:00.000Z")},
            {QStringLiteral("port"), QStringLiteral("COM4")},
            {QStringLiteral("verdict"), QStringLiteral("ok")}};
}

class BookMerge : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString error;
    QString laptopA, laptopB;
    QMap<QString, QString> ids; // what each check is called here: its id

    QString Path(const QString &name) const { return dir.filePath(name); }

    void Record(Book &book, const QString &name, const QString &tag, double errorPercent,
                int day, const QString &technician, std::optional<qint64> list = std::nullopt)
    {
        CheckRecord c;
        c.tag = tag;
        c.technician = technician;
        c.report = Check(errorPercent, Day0.addDays(day));
        c.sheetHtml = QStringLiteral("<html><body>%1</body></html>").arg(name);
        c.listVersion = list;
        const auto id = book.RecordCheck(c, error);
        ASSERT_TRUE(id) << error.toStdString();
        ids.insert(name, *id);
    }

    // Two laptops, recorded apart, with overlapping tags, an exclusion each
    // and three list versions: one in both, numbered differently in each,
    // and imported into A after B had imported both of its lists.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        laptopA = Path(QStringLiteral("laptop-a.sqlite"));
        laptopB = Path(QStringLiteral("laptop-b.sqlite"));
        Book a, b;
        ASSERT_TRUE(a.Open(laptopA, error)) << error.toStdString();
        ASSERT_TRUE(b.Open(laptopB, error)) << error.toStdString();
        auto import = [this](Book &book, const QByteArray &csv) {
            NextMillisecond();
            return book.ImportList(QStringLiteral("cabinet.csv"), csv, RowsOf(csv), error);
        };
        const auto zero = import(a, ListZero);
        const auto bOne = import(b, ListOne);
        const auto two = import(b, ListTwo);
        const auto one = import(a, ListOne);
        ASSERT_TRUE(zero && bOne && two && one) << error.toStdString();
        ASSERT_NE(*one, *bOne);

        Record(a, QStringLiteral("a1"), QStringLiteral("FT-1"), 0.1, 1, QStringLiteral("Ann"), one);
        Record(a, QStringLiteral("a2"), QStringLiteral("FT-2"), 0.9, 3, QStringLiteral("Ann"), one);
        Record(a, QStringLiteral("a3"), QStringLiteral("FT-3"), 0.1, 2, QStringLiteral("Ann"), one);
        Record(a, QStringLiteral("a4"), QStringLiteral("FT-3"), 0.2, 4, QStringLiteral("Ann"), one);
        // The later check of FT-3 was wrong: set aside.
        ASSERT_TRUE(a.Exclude(ids[QStringLiteral("a4")], QStringLiteral("meter on the wrong loop"),
                              QStringLiteral("Ann"), error))
            << error.toStdString();
        // The same apply record imported on both laptops: an entry in each.
        ASSERT_TRUE(a.RecordApply(ApplyRecord(), error, nullptr, QStringLiteral("Ann"))) << error.toStdString();

        // FT-1 later than A's and failed: it is FT-1's last check.
        Record(b, QStringLiteral("b1"), QStringLiteral("FT-1"), 0.8, 5, QStringLiteral("Bob"), two);
        // FT-2 earlier than A's fail, and passed: A's fail stays the last.
        Record(b, QStringLiteral("b2"), QStringLiteral("FT-2"), 0.0, 2, QStringLiteral("Bob"), bOne);
        Record(b, QStringLiteral("b5"), QStringLiteral("FT-5"), 0.1, 6, QStringLiteral("Bob"), two);
        Record(b, QStringLiteral("b4"), QStringLiteral("FT-4"), 0.7, 6, QStringLiteral("Bob"), two);
        Record(b, QStringLiteral("b4again"), QStringLiteral("FT-4"), 0.1, 7, QStringLiteral("Bob"), two);
        ASSERT_TRUE(b.Exclude(ids[QStringLiteral("b4again")], QStringLiteral("typed into the wrong tag"),
                              QStringLiteral("Bob"), error))
            << error.toStdString();
        ASSERT_TRUE(b.RecordApply(ApplyRecord(), error, nullptr, QStringLiteral("Bob"))) << error.toStdString();
    }

    std::optional<MergeOutcome> MergeInto(Book &into, const QString &other, MergeRefusal &refusal)
    {
        return into.Merge(other, refusal, error);
    }
};

TEST_F(BookMerge, TwoLaptopsMergedInEitherOrderAndTwiceGiveTheSameEntriesAndTheSameStatus)
{
    // The union that every order must give: both laptops' entries, as they were.
    const QStringList a = EntriesOf(laptopA), b = EntriesOf(laptopB);
    ASSERT_EQ(a.size(), 6);
    ASSERT_EQ(b.size(), 7);
    QStringList both = a + b;
    both.sort();

    struct Case {
        const char *what;
        QString into;             // a copy of this laptop's book, or a new book when empty
        QStringList order;        // the books merged into it, one after the other
        QList<qint64> added;      // entries each merge adds
        QList<qint64> listsAdded; // list versions each merge adds
    } cases[] = {
        {"A then B into a third", {}, {laptopA, laptopB}, {6, 7}, {2, 1}},
        {"B then A into a third", {}, {laptopB, laptopA}, {7, 6}, {2, 1}},
        {"each twice", {}, {laptopA, laptopB, laptopA, laptopB}, {6, 7, 0, 0}, {2, 1, 0, 0}},
        {"A into B", laptopB, {laptopA}, {6}, {1}},
        {"B into A", laptopA, {laptopB}, {7}, {1}},
    };
    QList<QStringList> statuses;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Path(QStringLiteral("merged-%1.sqlite").arg(n++));
        if (!c.into.isEmpty())
            ASSERT_TRUE(QFile::copy(c.into, path));
        Book book;
        ASSERT_TRUE(book.Open(path, error)) << error.toStdString();
        for (int i = 0; i < c.order.size(); ++i) {
            MergeRefusal refusal = MergeRefusal::Failed;
            const auto merged = MergeInto(book, c.order[i], refusal);
            ASSERT_TRUE(merged) << error.toStdString();
            EXPECT_EQ(refusal, MergeRefusal::None);
            EXPECT_EQ(merged->entries, c.added[i]) << i;
            EXPECT_EQ(merged->listVersions, c.listsAdded[i]) << i;
        }
        const auto v = book.Verify(error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_TRUE(v->sound) << v->why.toStdString();
        EXPECT_EQ(v->entries, 13);
        EXPECT_EQ(EntriesOf(path), both);
        // FT-1 was checked on A (day 1), then on B (day 5): B's drift is
        // against A's check whatever order they came in, A's against none.
        const auto ft1 = book.Entries(QStringLiteral("FT-1"), error);
        ASSERT_TRUE(ft1) << error.toStdString();
        QMap<QString, QString> against;
        for (const HistoryStep &step : TagHistory(*ft1))
            against.insert(step.entry.id, step.againstId);
        EXPECT_EQ(against.value(ids.value(QStringLiteral("b1"))), ids.value(QStringLiteral("a1")));
        EXPECT_TRUE(against.contains(ids.value(QStringLiteral("a1"))));
        EXPECT_EQ(against.value(ids.value(QStringLiteral("a1"))), QString());
        EXPECT_EQ(Sqlite3(path, QStringLiteral("SELECT COUNT(*) FROM list_versions")), QStringLiteral("3"));
        // Both laptops are known, each with its chain's end.
        const auto known = book.KnownBooks(error);
        ASSERT_TRUE(known);
        QStringList heads;
        for (const KnownBook &k : *known) {
            if (k.headPlace > 0)
                heads << QStringLiteral("%1 %2").arg(k.name).arg(k.headPlace);
        }
        heads.sort();
        QStringList expectedHeads;
        Book la, lb;
        ASSERT_TRUE(la.Open(laptopA, error) && lb.Open(laptopB, error));
        expectedHeads << QStringLiteral("%1 6").arg(la.Identity().name)
                      << QStringLiteral("%1 7").arg(lb.Identity().name);
        expectedHeads.sort();
        EXPECT_EQ(heads, expectedHeads);
        statuses << StatusOf(book);
        EXPECT_EQ(LastChecksFromStatus(book), LastChecksFromEntries(book));

        // The latest by time, whichever book it came from; exclusions count
        // from either laptop; the newer list's rows.
        QMap<QString, QString> last = LastChecksFromStatus(book);
        EXPECT_EQ(last.value(QStringLiteral("FT-1")), ids[QStringLiteral("b1")] + QStringLiteral(" fail"));
        EXPECT_EQ(last.value(QStringLiteral("FT-2")), ids[QStringLiteral("a2")] + QStringLiteral(" fail"));
        EXPECT_EQ(last.value(QStringLiteral("FT-3")), ids[QStringLiteral("a3")] + QStringLiteral(" pass"));
        EXPECT_EQ(last.value(QStringLiteral("FT-4")), ids[QStringLiteral("b4")] + QStringLiteral(" fail"));
        const auto status = book.Status(error);
        ASSERT_TRUE(status);
        ASSERT_EQ(status->size(), 6);
        EXPECT_EQ(status->last().tag, QStringLiteral("FT-0")); // in the oldest list only
        EXPECT_EQ(status->first().tag, QStringLiteral("FT-1"));
        EXPECT_EQ(status->first().intervalDays, 60);
        EXPECT_EQ(status->first().cells.value(QStringLiteral("interval")), QStringLiteral("60"));
        EXPECT_EQ(status->first().cells.value(QStringLiteral("tag")), QStringLiteral("FT-1"));
        EXPECT_EQ(status->first().originName, lb.Identity().name);
        EXPECT_EQ(status->first().lastPassed, Day0.addDays(1)); // A's pass
        EXPECT_EQ((*status)[1].originName, la.Identity().name);
        EXPECT_EQ(book.TagPassed(QStringLiteral("FT-3"), error), true);
        EXPECT_EQ(book.PassedTags(error), (QSet<QString>{QStringLiteral("FT-3"), QStringLiteral("FT-5")}));

        // Each check still names the list it ran, by content, whatever
        // number that list has here.
        const auto entries = book.Entries(QStringLiteral("FT-5"), error);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1);
        ASSERT_TRUE(entries->first().listVersion);
        EXPECT_EQ(Sqlite3(path, QStringLiteral("SELECT sha256 FROM list_versions WHERE version = %1")
                                    .arg(*entries->first().listVersion)),
                  Sha256(ListTwo));
        EXPECT_EQ(entries->first().originName, lb.Identity().name);
        EXPECT_EQ(entries->first().place, 3);

        // What is recorded after a merge continues the book's own chain.
        Record(book, QStringLiteral("after"), QStringLiteral("FT-9"), 0.0, 9, QStringLiteral("Cy"));
        const auto again = book.Verify(error);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->sound) << again->why.toStdString();
    }
    ASSERT_EQ(statuses.size(), 5);
    for (int i = 1; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], statuses[0]) << cases[i].what;
}

// An as-found check on one laptop, the as-left check after it on another:
// merged in the order that puts the as-left first here, the dossier still
// shows the as-found check it was made after, by time.
TEST_F(BookMerge, TheDossierPairsAsFoundAndAsLeftChecksOfTwoLaptopsByTime)
{
    Book a, b;
    ASSERT_TRUE(a.Open(laptopA, error) && b.Open(laptopB, error)) << error.toStdString();
    auto record = [this](Book &book, CheckPhase phase, int day, double errorPercent) {
        CheckRecord c;
        c.tag = QStringLiteral("PT-8");
        c.technician = QStringLiteral("Ann");
        c.phase = phase;
        c.report = Check(errorPercent, Day0.addDays(day));
        c.report.randomId = 0x1234; // the one module, adjusted between the checks
        const auto id = book.RecordCheck(c, error);
        EXPECT_TRUE(id) << error.toStdString();
        return id.value_or(QString());
    };
    const QString found = record(a, CheckPhase::AsFound, 10, 0.9);
    const QString left = record(b, CheckPhase::AsLeft, 11, 0.1);
    a.Close();
    MergeRefusal refusal = MergeRefusal::Failed;
    ASSERT_TRUE(MergeInto(b, laptopA, refusal)) << error.toStdString();
    const auto status = b.Status(error);
    const auto entries = b.Entries(QStringLiteral("PT-8"), error);
    ASSERT_TRUE(status && entries) << error.toStdString();
    ASSERT_EQ(entries->size(), 2);
    EXPECT_EQ(entries->at(0).id, left); // the order recorded here
    QList<TagStatus> tags;
    for (const TagStatus &t : *status) {
        if (t.tag == QStringLiteral("PT-8"))
            tags << t;
    }
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0].entryId, left);
    QString page;
    for (const DossierFile &f :
         Dossier(QStringLiteral("t"), tags, {{QStringLiteral("PT-8"), *entries}},
                 QDateTime::currentDateTimeUtc())) {
        if (f.name.startsWith(QStringLiteral("tags/")))
            page = QString::fromUtf8(f.bytes);
    }
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page.contains(QStringLiteral("Loop check as found, as left")))
        << "the as-found check is not on the as-left check's page";
}

TEST_F(BookMerge, WhatCannotBeMergedIsRefusedAndNothingIsAdded)
{
    // A copy of laptop A, both copies written: two entries at one place of A's chain.
    const QString copyA = Path(QStringLiteral("copy-of-a.sqlite"));
    ASSERT_TRUE(QFile::copy(laptopA, copyA));
    QString nameA;
    {
        Book a, copy;
        ASSERT_TRUE(a.Open(laptopA, error) && copy.Open(copyA, error)) << error.toStdString();
        nameA = a.Identity().name;
        EXPECT_EQ(copy.Identity().id, a.Identity().id);
        Record(a, QStringLiteral("a6"), QStringLiteral("FT-1"), 0.0, 8, QStringLiteral("Ann"));
        Record(copy, QStringLiteral("c6"), QStringLiteral("FT-2"), 0.0, 8, QStringLiteral("Ann"));
    }
    // A broken book: a verdict changed behind the program's back.
    const QString brokenB = Path(QStringLiteral("broken-b.sqlite"));
    ASSERT_TRUE(QFile::copy(laptopB, brokenB));
    Sqlite3(brokenB, QStringLiteral("UPDATE entries SET verdict = 'pass', passed = 1 WHERE id = '%1'")
                         .arg(ids[QStringLiteral("b1")]));
    const QString link = Path(QStringLiteral("link-to-a.sqlite"));
#ifdef Q_OS_UNIX
    // A symbolic link to the same file (on Windows QFile::link makes a
    // shortcut, which is a file of its own).
    ASSERT_TRUE(QFile::link(laptopA, link));
#endif

    struct Case {
        const char *what;
        QString other;
        MergeRefusal refusal;
        QStringList says;
    } cases[] = {
        {"the other broken", brokenB, MergeRefusal::Broken,
         {QStringLiteral("broken at entry %1").arg(ids[QStringLiteral("b1")]), QStringLiteral("verify")}},
        {"a copied book written in both copies", copyA, MergeRefusal::Forked,
         {QStringLiteral("place 7 of the chain of the book %1").arg(nameA), ids[QStringLiteral("a6")],
          ids[QStringLiteral("c6")]}},
        {"the book itself", laptopA, MergeRefusal::Itself, {QStringLiteral("itself")}},
#ifdef Q_OS_UNIX
        {"the book itself by another name", link, MergeRefusal::Itself, {QStringLiteral("itself")}},
#endif
        {"no book there", Path(QStringLiteral("missing.sqlite")), MergeRefusal::Failed,
         {QStringLiteral("no book there")}},
    };
    const QStringList before = EntriesOf(laptopA);
    const QString listsBefore = Sqlite3(laptopA, QStringLiteral("SELECT COUNT(*) FROM list_versions"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Book a;
        ASSERT_TRUE(a.Open(laptopA, error)) << error.toStdString();
        MergeRefusal refusal = MergeRefusal::None;
        EXPECT_FALSE(MergeInto(a, c.other, refusal));
        EXPECT_EQ(refusal, c.refusal);
        for (const QString &s : c.says)
            EXPECT_TRUE(error.contains(s)) << error.toStdString() << " lacks " << s.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
        a.Close();
        // All or nothing: not one entry, list version or book added.
        EXPECT_EQ(EntriesOf(laptopA), before);
        EXPECT_EQ(Sqlite3(laptopA, QStringLiteral("SELECT COUNT(*) FROM list_versions")), listsBefore);
        EXPECT_EQ(Sqlite3(laptopA, QStringLiteral("SELECT COUNT(*) FROM books")), QStringLiteral("1"));
    }
    // The broken book merges once it is mended (here: the entry put back).
    Sqlite3(brokenB, QStringLiteral("UPDATE entries SET verdict = 'fail', passed = 0 WHERE id = '%1'")
                         .arg(ids[QStringLiteral("b1")]));
    Book a;
    ASSERT_TRUE(a.Open(laptopA, error));
    MergeRefusal refusal = MergeRefusal::Failed;
    const auto merged = MergeInto(a, brokenB, refusal);
    ASSERT_TRUE(merged) << error.toStdString();
    EXPECT_EQ(merged->entries, 7);
}

TEST_F(BookMerge, AChangedOriginOrPlaceIsFoundByVerify)
{
    const QString merged = Path(QStringLiteral("merged.sqlite"));
    {
        Book book;
        ASSERT_TRUE(book.Open(merged, error));
        MergeRefusal refusal;
        ASSERT_TRUE(MergeInto(book, laptopA, refusal) && MergeInto(book, laptopB, refusal))
            << error.toStdString();
        ASSERT_TRUE(book.Verify(error)->sound);
    }
    const QString originA = Sqlite3(merged, QStringLiteral("SELECT origin FROM entries WHERE id = '%1'")
                                                .arg(ids[QStringLiteral("a1")]));
    struct Case {
        const char *what;
        QString sql;
        QString broken; // the entry named
    } cases[] = {
        // B's third entry said to be A's seventh: the end of A's chain, where
        // it is chained to nothing of A's.
        {"an entry moved into another book's chain",
         QStringLiteral("UPDATE entries SET origin = '%1', place = 7 WHERE id = '%2'")
             .arg(originA, ids[QStringLiteral("b5")]),
         ids[QStringLiteral("b5")]},
        {"an origin no book of the table has",
         QStringLiteral("UPDATE entries SET origin = '%1' WHERE id = '%2'")
             .arg(QString(32, QLatin1Char('e')), ids[QStringLiteral("b5")]),
         ids[QStringLiteral("b5")]},
        {"two entries of one chain swapped in place",
         QStringLiteral("UPDATE entries SET place = place + 100 WHERE id = '%1'; UPDATE entries SET "
                        "place = place - 1 WHERE id = '%2'; UPDATE entries SET place = place - 99 "
                        "WHERE id = '%1'")
             .arg(ids[QStringLiteral("a1")], ids[QStringLiteral("a2")]),
         ids[QStringLiteral("a2")]},
        // B's whole chain said to be another book's: its chain holds, but
        // each of its entries names B.
        {"a book's entries and head renamed",
         QStringLiteral("UPDATE entries SET origin = '%1' WHERE origin = '%2'; UPDATE books SET id = "
                        "'%1' WHERE id = '%2'")
             .arg(QString(32, QLatin1Char('f')),
                  Sqlite3(merged, QStringLiteral("SELECT origin FROM entries WHERE id = '%1'")
                                      .arg(ids[QStringLiteral("b1")]))),
         ids[QStringLiteral("b1")]},
        {"a list changed under a check",
         QStringLiteral("UPDATE entries SET list_version = (SELECT version FROM list_versions "
                        "WHERE sha256 = '%1') WHERE id = '%2'")
             .arg(Sha256(ListOne), ids[QStringLiteral("b5")]),
         ids[QStringLiteral("b5")]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = Path(QStringLiteral("altered.sqlite"));
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(merged, copy));
        Sqlite3(copy, c.sql);
        Book book;
        ASSERT_TRUE(book.Open(copy, error)) << error.toStdString();
        const auto v = book.Verify(error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_FALSE(v->sound);
        EXPECT_EQ(v->brokenId, c.broken) << v->why.toStdString();
        EXPECT_FALSE(v->why.isEmpty());
        // A broken book is not merged anywhere.
        Book other;
        ASSERT_TRUE(other.Open(Path(QStringLiteral("other.sqlite")), error));
        MergeRefusal refusal = MergeRefusal::None;
        EXPECT_FALSE(MergeInto(other, copy, refusal));
        EXPECT_EQ(refusal, MergeRefusal::Broken);
    }
}

// The laptops merged into a PostgreSQL book (a server of the test program's
// own): the same entries, as they were recorded, and the same status as in
// a file; twice adds nothing; and a PostgreSQL book merges into a file.
TEST_F(BookMerge, MergedIntoAPostgreSQLBookTheSameAgain)
{
    PostgresServer &server = PostgresServer::Shared();
    ASSERT_TRUE(server.ok());
    const QString database = server.NewDatabase();
    ASSERT_FALSE(database.isEmpty());
    const QString file = Path(QStringLiteral("merged.sqlite"));
    Book inFile, inServer;
    ASSERT_TRUE(inFile.Open(file, error)) << error.toStdString();
    ASSERT_TRUE(inServer.Open(server.Location(database), error)) << error.toStdString();
    MergeRefusal refusal = MergeRefusal::None;
    for (const QString &laptop : {laptopB, laptopA, laptopB}) {
        ASSERT_TRUE(inFile.Merge(laptop, refusal, error)) << error.toStdString();
        ASSERT_TRUE(inServer.Merge(laptop, refusal, error)) << error.toStdString();
    }
    auto entriesOf = [this](Book &book) {
        QStringList lines;
        for (const BookEntry &e : book.Entries({}, error).value_or(QList<BookEntry>{}))
            lines << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(e.id, e.origin)
                         .arg(e.place)
                         .arg(QString::fromUtf8(CanonicalContent(e.content)), e.sheetHtml);
        lines.sort();
        return lines;
    };
    EXPECT_EQ(entriesOf(inServer).size(), 13);
    EXPECT_EQ(entriesOf(inServer), entriesOf(inFile));
    EXPECT_EQ(StatusOf(inServer), StatusOf(inFile));
    const auto v = inServer.Verify(error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_TRUE(v->sound) << v->why.toStdString();
    // The server's book into a file: nothing it lacks.
    const auto back = inFile.Merge(server.Location(database), refusal, error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->entries, 0);
    EXPECT_EQ(back->listVersions, 0);
    EXPECT_EQ(back->books, 1); // the server's book itself, which holds none of its own
}

// The summary Status reads is derived from the entries: made afresh, it is
// what the entries say, whatever was in it.
TEST_F(BookMerge, TheSummaryAgreesWithTheEntriesAndIsMadeAfreshFromThem)
{
    Book book;
    ASSERT_TRUE(book.Open(laptopB, error));
    const QStringList status = StatusOf(book);
    EXPECT_EQ(LastChecksFromStatus(book), LastChecksFromEntries(book));
    book.Close();
    // The summary changed behind the program's back shows another status;
    // verify holds it against the entries and names it, and made afresh
    // it agrees again.
    const struct {
        const char *what;
        const char *sql;
        const char *why;
    } changes[] = {
        {"every verdict a pass, a row gone",
         "UPDATE tag_summary SET verdict = 'pass', passed = 1; DELETE FROM tag_summary WHERE tag "
         "= 'FT-5'",
         "the summary of tag"},
        {"a row gone", "DELETE FROM tag_summary WHERE tag = 'FT-5'", "which the summary lacks"},
        {"a row for a tag never checked",
         "INSERT INTO tag_summary SELECT 'XX-1', entry, at, technician, verdict, passed, worst, "
         "origin, last_passed FROM tag_summary WHERE tag = 'FT-5'",
         "the summary of tag XX-1"},
        {"the last pass moved", "UPDATE tag_summary SET last_passed = '2020-01-01T00:00:00.000Z'",
         "the summary of tag"},
    };
    for (const auto &c : changes) {
        Sqlite3(laptopB, QString::fromLatin1(c.sql));
        ASSERT_TRUE(book.Open(laptopB, error));
        const auto changed = book.Verify(error);
        ASSERT_TRUE(changed) << error.toStdString();
        EXPECT_FALSE(changed->sound) << c.what;
        EXPECT_TRUE(changed->why.contains(QString::fromLatin1(c.why))) << c.what << ": "
                                                                        << changed->why.toStdString();
        ASSERT_TRUE(book.RebuildSummary(error)) << error.toStdString();
        EXPECT_EQ(StatusOf(book), status) << c.what;
        EXPECT_TRUE(book.Verify(error)->sound) << c.what;
        book.Close();
    }
    // Its mark removed: the next open makes it afresh.
    Sqlite3(laptopB, QStringLiteral("DELETE FROM tag_summary; DELETE FROM book_meta WHERE name = 'summary'"));
    ASSERT_TRUE(book.Open(laptopB, error));
    EXPECT_EQ(StatusOf(book), status);
    EXPECT_EQ(LastChecksFromStatus(book), LastChecksFromEntries(book));
}

// The first schema's statements, as a book of the first program was made.
const char *const FirstSchema[] = {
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
    "CREATE INDEX entries_by_tag ON entries (kind, tag, seq, passed, id)",
    "CREATE INDEX entries_by_target ON entries (target)",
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

// Makes a book as the first program did: its statements, its entries'
// content with their place in the one chain ("seq"), and its head.
class FirstSchemaBook : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path;
    QString error;
    QStringList ids, hashes;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("old.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            auto exec = [&q](const QString &sql, const QVariantList &values = {}) {
                ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
                for (const QVariant &v : values)
                    q.addBindValue(v);
                ASSERT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
            };
            for (const char *statement : FirstSchema)
                exec(QString::fromLatin1(statement));
            exec(QStringLiteral("INSERT INTO list_versions VALUES (1, ?, 'old.csv', "
                                "'2026-01-02T03:04:05.000Z', ?)"),
                 {Sha256(ListOne), QString::fromLatin1(ListOne.toBase64())});
            for (const ListRow &r : RowsOf(ListOne))
                exec(QStringLiteral("INSERT INTO list_rows VALUES (1, ?, ?, ?, 365)"),
                     {r.line, r.cells.value(QStringLiteral("tag")),
                      QStringLiteral("{\"tag\":\"%1\"}").arg(r.cells.value(QStringLiteral("tag")))});
            QString prev(64, QLatin1Char('0'));
            struct Old {
                QString tag;
                double error;
                int day;
            } olds[] = {{QStringLiteral("FT-1"), 0.1, 1}, {QStringLiteral("FT-2"), 0.9, 2},
                        {QStringLiteral("FT-1"), 0.2, 3}};
            for (int i = 0; i < 3; ++i) {
                CheckRecord c;
                c.tag = olds[i].tag;
                c.report = Check(olds[i].error, Day0.addDays(olds[i].day));
                c.listVersion = 1;
                QJsonObject content = CheckContent(c, QStringLiteral("Old Timer"), QStringLiteral("tq08r 1.0"));
                const QString id = QStringLiteral("%1").arg(i + 1, 32, 10, QLatin1Char('a'));
                const QString sheet = QStringLiteral("<p>old sheet %1</p>").arg(i + 1);
                content.insert(QStringLiteral("seq"), i + 1);
                content.insert(QStringLiteral("id"), id);
                content.insert(QStringLiteral("sheetSha256"), Sha256(sheet.toUtf8()));
                const QByteArray canonical = CanonicalContent(content);
                const QString hash = ChainHash(prev, canonical);
                const EntryColumns col = ColumnsOf(content);
                exec(QStringLiteral("INSERT INTO entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, "
                                    "NULL, ?, ?, ?)"),
                     {i + 1, id, col.kind, col.tag, col.at, col.technician, col.phase, col.verdict,
                      col.passed ? 1 : 0, *col.worst, QString::fromUtf8(canonical), prev, hash});
                exec(QStringLiteral("INSERT INTO sheets VALUES (?, ?)"), {i + 1, sheet});
                ids << id;
                hashes << hash;
                prev = hash;
            }
            const QList<QPair<QString, QString>> meta = {
                {QStringLiteral("schema"), QStringLiteral("1")},
                {QStringLiteral("created"), QStringLiteral("2026-01-02T03:00:00.000Z")},
                {QStringLiteral("created_by"), QStringLiteral("tq08r 1.0")},
                {QStringLiteral("head_seq"), QStringLiteral("3")},
                {QStringLiteral("head_hash"), prev},
            };
            for (const auto &[name, value] : meta)
                exec(QStringLiteral("INSERT INTO book_meta VALUES (?, ?)"), {name, value});
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("first"));
    }
};

TEST_F(FirstSchemaBook, IsUpgradedInPlaceAndVerifiesWithItsEntriesAsTheyWere)
{
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    ASSERT_TRUE(QFile::copy(path, copy));
    Book book;
    ASSERT_TRUE(book.Open(path, error)) << error.toStdString();
    EXPECT_EQ(Sqlite3(path, QStringLiteral("SELECT value FROM book_meta WHERE name = 'schema'")),
              QStringLiteral("2"));
    const auto v = book.Verify(error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_TRUE(v->sound) << v->why.toStdString();
    EXPECT_EQ(v->entries, 3);
    // The entries as they were: the same ids, hashes and content, the book
    // itself their origin, their place the old one.
    const auto entries = book.Entries({}, error);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*entries)[i].id, ids[i]);
        EXPECT_EQ((*entries)[i].origin, book.Identity().id);
        EXPECT_EQ((*entries)[i].place, i + 1);
        EXPECT_EQ((*entries)[i].listVersion, 1);
        EXPECT_EQ((*entries)[i].technician, QStringLiteral("Old Timer"));
    }
    EXPECT_EQ(Sqlite3(path, QStringLiteral("SELECT hash FROM entries ORDER BY seq")).split(QLatin1Char('\n')),
              hashes);
    // The last check by time, from the summary the upgrade made.
    QMap<QString, QString> last = LastChecksFromStatus(book);
    EXPECT_EQ(last.value(QStringLiteral("FT-1")), ids[2] + QStringLiteral(" pass"));
    EXPECT_EQ(last.value(QStringLiteral("FT-2")), ids[1] + QStringLiteral(" fail"));
    EXPECT_EQ(StatusOf(book).size(), 4);
    // What is recorded now continues the chain.
    CheckRecord c;
    c.tag = QStringLiteral("FT-3");
    c.technician = QStringLiteral("New");
    c.report = Check(0, Day0.addDays(5));
    c.listVersion = 1;
    ASSERT_TRUE(book.RecordCheck(c, error)) << error.toStdString();
    EXPECT_EQ(book.Entries(QStringLiteral("FT-3"), error)->first().place, 4);
    EXPECT_TRUE(book.Verify(error)->sound);
    // An older entry's list number, changed, is found.
    book.Close();
    Sqlite3(path, QStringLiteral("UPDATE entries SET list_version = 2 WHERE seq = 2"));
    ASSERT_TRUE(book.Open(path, error));
    EXPECT_EQ(book.Verify(error)->brokenId, ids[1]);

    // A copy of the old book, upgraded apart, is the same book: its entries
    // are one chain with this one's, and what both added after is a fork.
    Book other;
    ASSERT_TRUE(other.Open(copy, error)) << error.toStdString();
    EXPECT_EQ(other.Identity().id, book.Identity().id);
    Sqlite3(path, QStringLiteral("UPDATE entries SET list_version = 1 WHERE seq = 2"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.sqlite"));
    Book into;
    ASSERT_TRUE(into.Open(fresh, error));
    MergeRefusal refusal;
    ASSERT_TRUE(into.Merge(copy, refusal, error)) << error.toStdString();
    const auto merged = into.Merge(path, refusal, error);
    ASSERT_TRUE(merged) << error.toStdString();
    EXPECT_EQ(merged->entries, 1); // FT-3: the old three are there already
    EXPECT_TRUE(into.Verify(error)->sound);
    c.tag = QStringLiteral("FT-4");
    ASSERT_TRUE(other.RecordCheck(c, error));
    EXPECT_FALSE(into.Merge(copy, refusal, error));
    EXPECT_EQ(refusal, MergeRefusal::Forked);
}

} // namespace
