// tq08r-book-probe: the commissioning book's speed. Fills a book with
// --tags tags and --entries loop-check entries (three points read by a
// meter, as a campaign records them, in batches), then measures, each
// --rounds times: recording one result durably (its own transaction, synced
// to the disk, a loop sheet of a realistic size) and the status of every
// tag; and the progress board's (tq08r book serve): its start (the book
// opened read-only and read once), its first page, and a page after a new
// result. With --merge N, a laptop's book of N entries (on the first N tags,
// recorded after the book's) is filled and merged into it, once, timed.
// Prints one line per figure: the median and the largest, in ms.
// A measurement, not a test: scripts/bench-book runs it.
#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "board/board_server.h"
#include "book/book.h"
#include "loopcheck/loop_sheet.h"

using namespace tq08cli;

namespace
{

// Builds the check report that each fill and round records. Everything but the time follows from
// n, so runs with the same options record the same readings. For n = 100000 the port is COM4, the
// station 1, the random id 34464 and the channel 0.
LoopReport Report(int n, const QDateTime &when)
{
    LoopReport r;
    r.port = QStringLiteral("COM%1").arg(3 + n % 3);
    r.device = QStringLiteral("/dev/ttyUSB%1").arg(n % 3);
    r.station = 1 + n % 40;
    r.randomId = n % 65536;
    r.unit = tq08::Unit::Milliamps;
    r.span = {4, 20};
    r.when = when;
    LoopMeter m;
    m.address = QStringLiteral("scpi-dmm:conn=tcp-raw/192.0.2.8/5025");
    m.vendor = QStringLiteral("Keysight Technologies");
    m.model = QStringLiteral("34465A");
    m.serial = QStringLiteral("MY54500128");
    r.meter = m;
    LoopChannel c;
    c.ch = n % 4;
    c.before = 3200;
    c.restored = true;
    // Five points across the span. Each is read back exactly as it was set, so only the meter's
    // value can make a point fail.
    for (const double percent : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        LoopPoint p;
        p.percent = percent;
        p.raw = RawOfPercent(percent, r.span, r.unit);
        p.readBack = p.raw;
        // The expected value comes from the raw value and not from the percentage, so any rounding
        // in RawOfPercent is not counted as a meter error.
        const double expected = ValueOfRaw(p.raw, r.unit);
        // The meter reads high by 0 to 0.4 %, in eleven steps that repeat with n: at n = 10 an
        // expected 20 mA is measured as 20.08 mA.
        p.measured = expected * (1 + (n % 11) * 0.0004);
        // Three equal readings at 0.2, 0.4 and 0.6. They add to the size of the stored report but
        // have no part in the result.
        for (int k = 0; k < 3; ++k)
            p.readings.append({0.2 * (k + 1), *p.measured});
        // The verdict is worked out with the loop check's own functions against the report's
        // default tolerance, not set by hand.
        p.result = WithinTolerance(Deviation(*p.measured, expected), r.tolerance.InUnit(r.span))
                       ? PointResult::Pass
                       : PointResult::Fail;
        c.points.append(p);
    }
    r.channels.append(c);
    return r;
}

// Takes its list by value, so sorting leaves the caller's figures in round order. With an even
// count it returns the upper of the two middle values: of 30 rounds, the 16th smallest. An empty
// list gives 0.
double Median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

} // namespace

// The stages build on each other: the book is filled, the recording rounds add to it, the merge
// adds its entries, and the board then reads all of it. With --merge the board's figures are
// therefore for a larger book. A failure in any checked step ends the run with 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("tags"), QStringLiteral("tags"), QStringLiteral("n"), QStringLiteral("3000")},
                       {QStringLiteral("entries"), QStringLiteral("entries"), QStringLiteral("n"), QStringLiteral("100000")},
                       {QStringLiteral("rounds"), QStringLiteral("rounds"), QStringLiteral("n"), QStringLiteral("30")},
                       {QStringLiteral("merge"), QStringLiteral("entries of a laptop's book to merge"), QStringLiteral("n"), QStringLiteral("0")},
                       {QStringLiteral("book"), QStringLiteral("the book to fill (default: a temporary one)"), QStringLiteral("file")}});
    parser.process(app);
    const int tags = parser.value(QStringLiteral("tags")).toInt();
    const int entries = parser.value(QStringLiteral("entries")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    // Text that is not a number becomes 0 here, which skips the merge like the default does.
    const int merge = parser.value(QStringLiteral("merge")).toInt();
    QTemporaryDir dir;
    // A book named with --book stays on disk after the run; the default one goes with the
    // temporary folder when main returns.
    const QString path = parser.isSet(QStringLiteral("book")) ? parser.value(QStringLiteral("book"))
                                                              : dir.filePath(QStringLiteral("bench.sqlite"));
    Book book;
    QString error;
    if (!book.Open(path, error)) {
        fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
        return 1;
    }
    QList<ListRow> rows;
    // Tag 7 becomes TAG-00007. The intervals run from 90 to 389 and start again at 90 with tag
    // 300.
    for (int t = 0; t < tags; ++t)
        rows.append({t + 2, {{QStringLiteral("tag"), QStringLiteral("TAG-%1").arg(t, 5, 10, QLatin1Char('0'))},
                             {QStringLiteral("interval"), QString::number(90 + t % 300)}}});
    if (!book.ImportList(QStringLiteral("plant.csv"), QByteArray::number(tags), rows, error)) {
        fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
        return 1;
    }
    // `count` checks into `into`, the first at `from`, ten minutes apart.
    auto fillBook = [&](Book &into, int count, const QDateTime &from, const QString &technician) {
        constexpr int Batch = 2000;
        // The inner loop is what advances `done`, so the last batch may be short: 4500 checks go
        // in as 2000, 2000 and 500.
        for (int done = 0; done < count;) {
            QList<CheckRecord> batch;
            for (int i = 0; i < Batch && done < count; ++i, ++done) {
                CheckRecord c;
                // Must be written as in the imported list. The remainder spreads the checks
                // evenly: with 3000 tags, check 3000 is the second one of TAG-00000.
                c.tag = QStringLiteral("TAG-%1").arg(done % tags, 5, 10, QLatin1Char('0'));
                c.technician = technician;
                // The LL makes the product 64 bits wide; as an int it would overflow past about
                // 3.5 million checks.
                c.report = Report(done, from.addSecs(done * 600LL));
                batch.append(c);
            }
            if (!into.RecordChecks(batch, error)) {
                fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
                return false;
            }
        }
        return true;
    };
    QElapsedTimer fill;
    fill.start();
    // 8000 days hold 1,152,000 checks at ten minutes apart, so up to that count none is dated in
    // the future. The default 100000 cover about 694 days.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-8000);
    if (!fillBook(book, entries, start, QStringLiteral("Bench")))
        return 1;
    printf("filled: %d tags, %d entries in %.1f s\n", tags, entries, fill.elapsed() / 1000.0);

    QList<double> open, record, withSheet, status;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        // Closing first makes each round time a real opening of the filled book. The first round
        // closes the connection that did the filling.
        book.Close();
        if (!book.Open(path, error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        open << t.nsecsElapsed() / 1e6;
        CheckRecord c;
        c.tag = QStringLiteral("TAG-%1").arg(i % tags, 5, 10, QLatin1Char('0'));
        c.technician = QStringLiteral("Bench");
        // The numbers go on where the fill stopped, and the time is now, so the new result is
        // later than the filled ones.
        c.report = Report(entries + i, QDateTime::currentDateTimeUtc());
        // The clock restarts after the report is built, so that work is in none of the figures.
        t.restart();
        c.sheetHtml = LoopSheetHtml(c.report);
        const double sheet = t.nsecsElapsed() / 1e6;
        t.restart();
        if (!book.RecordCheck(c, error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        record << t.nsecsElapsed() / 1e6;
        // The sheet is timed apart from the commit and added here, which gives both figures from
        // one recording.
        withSheet << sheet + record.last();
        t.restart();
        const auto s = book.Status(error);
        status << t.nsecsElapsed() / 1e6;
        // Guards the figure: a status that failed, shown as -1, or that lists another number of
        // tags would not be a time for the whole list.
        if (!s || s->size() != tags) {
            fprintf(stderr, "tq08r-book-probe: the status lists %lld tags\n",
                    static_cast<long long>(s ? s->size() : -1));
            return 1;
        }
    }
    printf("open the book: median %.2f ms, largest %.2f ms\n", Median(open),
           *std::max_element(open.begin(), open.end()));
    printf("record one result (durable commit): median %.2f ms, largest %.2f ms\n", Median(record),
           *std::max_element(record.begin(), record.end()));
    printf("the same with its sheet made for it: median %.2f ms, largest %.2f ms\n",
           Median(withSheet), *std::max_element(withSheet.begin(), withSheet.end()));
    printf("status of every tag (Book::Status): median %.1f ms, largest %.1f ms\n", Median(status),
           *std::max_element(status.begin(), status.end()));
    if (merge > 0) {
        // A laptop's book, recorded after the book's entries, merged into it.
        Book laptop;
        const QString laptopPath = path + QStringLiteral(".laptop");
        // A laptop's book left by a run that stopped early would otherwise be filled further, and
        // the merge would bring in more entries than expected.
        QFile::remove(laptopPath);
        if (!laptop.Open(laptopPath, error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        fill.restart();
        // Starts 700 days back, room for 100,800 checks up to now. These are later than the
        // default fill but earlier than the results the rounds above recorded.
        if (!fillBook(laptop, merge, QDateTime::currentDateTimeUtc().addDays(-700),
                      QStringLiteral("Laptop")))
            return 1;
        printf("laptop's book filled: %d entries in %.1f s\n", merge, fill.elapsed() / 1000.0);
        // Closed before the merge, which is given the file's path and not this object.
        laptop.Close();
        QElapsedTimer t;
        t.start();
        MergeRefusal refusal = MergeRefusal::None;
        const auto merged = book.Merge(laptopPath, refusal, error);
        const double ms = t.nsecsElapsed() / 1e6;
        // A merge that succeeds but brings in another number of entries also ends the run, since
        // its time would be for other work.
        if (!merged || merged->entries != merge) {
            fprintf(stderr, "tq08r-book-probe: the merge: %s\n", qPrintable(error));
            return 1;
        }
        printf("merge of %lld entries (Book::Merge, the other verified first): %.1f s\n",
               static_cast<long long>(merged->entries), ms / 1000.0);
        t.restart();
        const auto s = book.Status(error);
        printf("status of every tag after the merge: %.1f ms (%lld tags)\n", t.nsecsElapsed() / 1e6,
               static_cast<long long>(s ? s->size() : -1));
        QFile::remove(laptopPath);
        // SQLite keeps these two files beside a database in write-ahead mode; they are removed
        // with it.
        QFile::remove(laptopPath + QStringLiteral("-wal"));
        QFile::remove(laptopPath + QStringLiteral("-shm"));
    }

    // The board (tq08r book serve): the book opened read-only and read once
    // at its start, then its first page, and a page after a new result.
    QList<double> boardStart, first, changed;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        Book reader;
        if (!reader.OpenReadOnly(path, error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        // The board is given the reader, so it is declared after it and destroyed before it at the
        // end of each round. `book` stays open beside them as the writer.
        BoardServer board(reader, path, {});
        if (!board.Prepare(error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        boardStart << t.nsecsElapsed() / 1e6;
        BoardRequest get;
        get.method = "GET";
        get.path = QStringLiteral("/");
        t.restart();
        const BoardResponse page = board.Answer(get);
        first << t.nsecsElapsed() / 1e6;
        if (page.status != 200) {
            fprintf(stderr, "tq08r-book-probe: the board answered %d\n", page.status);
            return 1;
        }
        CheckRecord c;
        c.tag = QStringLiteral("TAG-%1").arg(i % tags, 4, 10, QLatin1Char('0'));
        c.technician = QStringLiteral("Bench");
        // Numbered after the fill and the first rounds: with the defaults the first is 100030. No
        // sheet is made for these results.
        c.report = Report(entries + rounds + i, QDateTime::currentDateTimeUtc());
        if (!book.RecordCheck(c, error)) {
            fprintf(stderr, "tq08r-book-probe: %s\n", qPrintable(error));
            return 1;
        }
        // Restarted after the recording, so the figure holds the board's answer and not the write
        // before it.
        t.restart();
        (void)board.Answer(get);
        changed << t.nsecsElapsed() / 1e6;
    }
    printf("board: open and read the book at its start: median %.1f ms, largest %.1f ms\n",
           Median(boardStart), *std::max_element(boardStart.begin(), boardStart.end()));
    printf("board: its first page (GET /): median %.2f ms, largest %.2f ms\n", Median(first),
           *std::max_element(first.begin(), first.end()));
    printf("board: the page after a new result: median %.1f ms, largest %.1f ms\n", Median(changed),
           *std::max_element(changed.begin(), changed.end()));
    return 0;
}
