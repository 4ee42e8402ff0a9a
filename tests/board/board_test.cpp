// The board without a browser: the token's comparison, the address it
// listens on and the bind rule, who is answered and with what, the methods
// it refuses, the escaping of the book's texts, the verdicts and their
// colours, the groups, the pages of a large book, and the book opened for
// reading only. The book is made through Book's own functions.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "board/board_access.h"
#include "board/board_page.h"
#include "board/board_server.h"
#include "book/book.h"
#include "support/book_fixture.h"
#include "support/postgres_server.h"
#include "loopcheck/loopcheck.h"

using namespace tq08cli;

namespace
{

// Fixed stand for the current day. The verdict and snapshot functions take it as an argument and
// the servers get it through SetToday, so due dates worked out from it come out the same on
// whatever day the tests run.
const QDate Today(2025, 6, 1);

// A check of CH2, 4-20 mA at 0 and 100 %, each point off by `errorPercent`
// of the span (the tolerance is 0.5 %).
CheckRecord Check(const QString &tag, double errorPercent, const QDateTime &when)
{
    // The report is itself an argument of PointOff below, so unit and span are filled in before
    // the points are made.
    LoopReport r;
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 5;
    r.randomId = 4711;
    r.unit = tq08::Unit::Milliamps;
    r.span = {4, 20};
    r.when = when;
    LoopChannel c;
    // The index counts from 0, so 1 is the CH2 of the comment above.
    c.ch = 1;
    c.before = 3200;
    c.restored = true;
    // On the 16 mA span the 0.5 % tolerance is 0.08 mA. An errorPercent of 0.1 puts a point 0.016
    // mA off and the check passes; 2.0 puts it 0.32 mA off and the check fails.
    for (const double percent : {0.0, 100.0})
        c.points.append(tq08test::PointOff(r, percent, errorPercent));
    r.channels.append(c);
    CheckRecord check;
    check.tag = tag;
    check.technician = QStringLiteral("A. Technician");
    check.report = r;
    // The script stands in the stored sheet on purpose: the sheet test serves this text and
    // requires a policy that keeps scripts from running. The tag goes in unescaped.
    check.sheetHtml = QStringLiteral("<html><body><p>sheet of %1</p><script>bad()</script></body></html>")
                          .arg(tag);
    return check;
}

QDateTime At(const QDate &day)
{
    // Ten o'clock UTC falls on the same calendar date in zones from UTC-10 to UTC+13, so the day
    // of a check does not shift if its date is taken in local time.
    return QDateTime(day, QTime(10, 0), Qt::UTC);
}

// Builds one line of an imported list, its cells keyed by column name. The port is the same for
// each row, so only tag, cabinet, interval and description tell rows apart.
ListRow Row(int line, const QString &tag, const QString &cabinet, const QString &interval,
            const QString &description = {})
{
    ListRow r;
    r.line = line;
    r.cells = {{QStringLiteral("tag"), tag},
               {QStringLiteral("port"), QStringLiteral("COM3")},
               {QStringLiteral("interval"), interval},
               {QStringLiteral("description"), description}};
    // An empty cabinet adds no cell at all, so the row looks like one from a list without that
    // column rather than one with a blank value.
    if (!cabinet.isEmpty())
        r.cells.insert(QStringLiteral("cabinet"), cabinet);
    return r;
}

QString Text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The rows of the tags on a page: each tag with its verdict's class.
QList<QPair<QString, QString>> TagRows(const QString &page)
{
    // Captures the class first and the tag second. The tag ends at the next quote, which works
    // only while quotes inside a tag are escaped in the attribute.
    static const QRegularExpression row(
        QStringLiteral("<tr class=\"tag (\\w+)\" data-tag=\"([^\"]*)\">"));
    QList<QPair<QString, QString>> rows;
    auto it = row.globalMatch(page);
    while (it.hasNext()) {
        const auto m = it.next();
        // The pair is turned round to tag, then verdict. The tag stays as it stands in the HTML,
        // so expected values have to be written in escaped form, such as &lt; for a less-than
        // sign.
        rows.append({m.captured(2), m.captured(1)});
    }
    return rows;
}

// A book of five tags in two cabinets: passed, failed, due (interval 10
// days), overdue, never checked, one of them named with markup; and a tag
// checked that is in no list.
class BoardBook : public ::testing::TestWithParam<BookKind>
{
protected:
    // Declared before book, so it is destroyed after it: the database is closed before its
    // directory is removed.
    QTemporaryDir dir;
    // Where the book is: a file name for SQLite, a server location for PostgreSQL. Tests hand it
    // to BoardServer and open the same book a second time with it.
    QString path;
    // The writing connection. It stays open through the test, also while another Book reads the
    // same path.
    Book book;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // filled book.
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == BookKind::SQLite) {
            path = dir.filePath(QStringLiteral("board.sqlite"));
        } else {
            // The server is shared between tests but each test asks it for a new database, so no
            // test sees what another one recorded.
            PostgresServer &server = PostgresServer::Shared();
            ASSERT_TRUE(server.ok()) << server.failure().toStdString();
            path = server.Location(server.NewDatabase());
        }
        QString error;
        ASSERT_TRUE(book.Open(path, error)) << error.toStdString();
        // The intervals work together with the check dates below. TT-103, checked yesterday with
        // 10 days, is due in 9 days and so inside the 30-day window; LT-104, checked 50 days ago
        // with 20 days, is 30 days overdue; FT-101, checked 3 days ago with 365, has 362 days
        // left.
        const QList<ListRow> rows = {
            Row(2, QStringLiteral("FT-101"), QStringLiteral("C1"), QStringLiteral("365"),
                QStringLiteral("Feed \"flow\" & <b>pump</b>")),
            Row(3, QStringLiteral("FT-102"), QStringLiteral("C1"), QStringLiteral("365")),
            Row(4, QStringLiteral("TT-103"), QStringLiteral("C2"), QStringLiteral("10")),
            Row(5, QStringLiteral("LT-104"), QStringLiteral("C2"), QStringLiteral("20")),
            Row(6, QStringLiteral("XV-<script>alert(1)</script>"), QStringLiteral("C1"),
                QStringLiteral("365")),
        };
        ASSERT_TRUE(book.ImportList(QStringLiteral("plant.csv"), "v1", rows, error))
            << error.toStdString();
        // FT-102 passes 40 days ago and fails 2 days ago, so its last check has to decide. PT-900
        // has no row in the list, yet its check is recorded too. The XV tag gets no check and
        // stays never checked.
        for (const CheckRecord &c :
             {Check(QStringLiteral("FT-101"), 0.1, At(Today.addDays(-3))),
              Check(QStringLiteral("FT-102"), 0.1, At(Today.addDays(-40))),
              Check(QStringLiteral("FT-102"), 2.0, At(Today.addDays(-2))),
              Check(QStringLiteral("TT-103"), 0.1, At(Today.addDays(-1))),
              Check(QStringLiteral("LT-104"), 0.1, At(Today.addDays(-50))),
              Check(QStringLiteral("PT-900"), 0.1, At(Today.addDays(-1)))}) {
            ASSERT_TRUE(book.RecordCheck(c, error)) << error.toStdString();
        }
    }

    // A GET request without credentials; tests change the method or add a token afterwards. The
    // parameter path is the page asked for and hides the fixture's member of that name, the book's
    // location.
    BoardRequest Get(const QString &path, const QList<QPair<QString, QString>> &query = {})
    {
        BoardRequest r;
        r.method = "GET";
        r.path = path;
        r.query = query;
        return r;
    }
};

} // namespace

TEST(BoardToken, TheComparisonLooksAtEveryByteAndMatchesOnlyTheWholeToken)
{
    // Forty hex digits, the form NewBoardToken gives. The letters in it make the upper-case row
    // differ, and its last digit is the 7 that the longer row repeats.
    const QByteArray secret = "0123456789abcdef0123456789abcdef01234567";
    // Each wrong value defeats a particular shortcut: the short and the long one a comparison over
    // the common length only, the doubled one an index that wraps round the secret, and the
    // changed first, middle and last bytes one that skips a position.
    const struct {
        const char *what;
        QByteArray given;
        bool same;
    } cases[] = {
        {"the token itself", secret, true},
        {"its first byte changed", "x" + secret.mid(1), false},
        {"its last byte changed", secret.left(secret.size() - 1) + "x", false},
        {"a byte in the middle changed", secret.left(20) + "X" + secret.mid(21), false},
        {"one byte short", secret.left(secret.size() - 1), false},
        {"one byte more", secret + "7", false},
        {"twice the token", secret + secret, false},
        {"nothing", "", false},
        {"upper case of it", secret.toUpper(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SameSecret(c.given, secret), c.same) << c.what;
    // Two empty strings are equal byte for byte, so this is a rule of its own: without a secret
    // there is nothing a caller could present that counts as a match.
    EXPECT_FALSE(SameSecret("", "")) << "an empty secret matches nothing";
    EXPECT_FALSE(SameSecret("a", "")) << "an empty secret matches nothing";
}

TEST(BoardToken, ANewTokenIs160RandomBitsInHex)
{
    const QByteArray a = NewBoardToken(), b = NewBoardToken();
    // Forty digits of 4 bits each make the 160 bits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QString::fromLatin1(a)).hasMatch())
        << a.constData();
    // Two equal tokens by chance are out of the question at this length, so equality would mean a
    // constant or repeated source.
    EXPECT_NE(a, b);
}

TEST(BoardToken, TheCookieAndTheBearerHeaderAreRead)
{
    EXPECT_EQ(CookieValue("a=1; tq08r_board=abc; b=2", "tq08r_board"), "abc");
    EXPECT_EQ(CookieValue("tq08r_board=abc", "tq08r_board"), "abc");
    // The name has to match whole: a plain search for the text would find the cookie inside the
    // longer name. An empty result means that the cookie is absent.
    EXPECT_EQ(CookieValue("xtq08r_board=abc", "tq08r_board"), "");
    EXPECT_EQ(CookieValue("", "tq08r_board"), "");
    EXPECT_EQ(BearerToken("Bearer abc"), "abc");
    EXPECT_EQ(BearerToken("Bearer a"), "a");
    // The scheme is matched without regard to case and the spaces around the token are dropped.
    // Another scheme, or the scheme with nothing after it, gives an empty token.
    EXPECT_EQ(BearerToken("bearer  abc "), "abc");
    EXPECT_EQ(BearerToken("Basic abc"), "");
    EXPECT_EQ(BearerToken("Bearer"), "");
}

TEST(BoardListenAddress, LoopbackIsOpenAnyOtherAddressNeedsTheTokenAndBadOnesAreRefused)
{
    const struct {
        const char *text;
        bool parses;
        bool loopback;
        quint16 port;
    } cases[] = {
        {"127.0.0.1:8080", true, true, 8080},
        {"localhost:8080", true, true, 8080},
        {"LOCALHOST:80", true, true, 80},
        {"[::1]:8080", true, true, 8080},
        {"127.0.0.2:0", true, true, 0},
        {"0.0.0.0:8080", true, false, 8080},
        {"[::]:8080", true, false, 8080},
        {"192.0.2.10:8080", true, false, 8080},
        {"192.0.2.33:65535", true, false, 65535},
        {"127.0.0.1:8999", true, true, 8999},
        {"[::1]:9", true, true, 9},
        {"127.0.0.010:8080", false, false, 0},
        {"0192.0.2.1:8080", false, false, 0},
        {"127.1:8080", false, false, 0},
        {"127.0.0.1:08080", false, false, 0},
        {"127.0.0.1:65536", false, false, 0},
        {"127.0.0.1:-1", false, false, 0},
        {"127.0.0.1:80a", false, false, 0},
        {"127.0.0.1:", false, false, 0},
        {"127.0.0.1", false, false, 0},
        {":8080", false, false, 0},
        {"::1:8080", false, false, 0},
        {"[::1]8080", false, false, 0},
        {"board.example:8080", false, false, 0},
        {"256.0.0.1:8080", false, false, 0},
    };
    for (const auto &c : cases) {
        QString why;
        const auto l = ParseBoardListen(QString::fromLatin1(c.text), why);
        // Fatal, because the code below reads the result when parsing is expected to succeed.
        ASSERT_EQ(l.has_value(), c.parses) << c.text << ": " << why.toStdString();
        if (!l) {
            // A refusal has to come with a reason. The loopback and port columns of such rows are
            // fillers and are not compared.
            EXPECT_FALSE(why.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(l->loopback, c.loopback) << c.text;
        EXPECT_EQ(l->port, c.port) << c.text;
    }
}

TEST(BoardVerdicts, EachTagIsPassedFailedDueOrNeverCheckedAtTheWindowsEdge)
{
    // A tag whose last check passed, due the given number of days from Today; a negative number
    // makes it overdue.
    auto passedDue = [](int daysAhead) {
        TagStatus t;
        t.checked = true;
        t.passed = true;
        t.verdict = QStringLiteral("pass");
        t.due = Today.addDays(daysAhead);
        return t;
    };
    // Left at its defaults, which have to mean a tag without a check.
    TagStatus never;
    TagStatus failed;
    failed.checked = true;
    failed.verdict = QStringLiteral("fail");
    failed.due = Today.addDays(200); // an earlier pass's due date: the failure counts
    // The rows written with BoardDueWindowDays follow that constant if it changes; the rows with a
    // plain 30 and 31 then fail, which holds the constant to what the pages tell the reader.
    // Overdue has no verdict of its own and counts as due.
    const struct {
        const char *what;
        TagStatus tag;
        BoardVerdict verdict;
    } cases[] = {
        {"never checked", never, BoardVerdict::Never},
        {"its last check failed", failed, BoardVerdict::Failed},
        {"due in a year", passedDue(365), BoardVerdict::Passed},
        {"due the day after the window", passedDue(BoardDueWindowDays + 1), BoardVerdict::Passed},
        {"due on the window's last day", passedDue(BoardDueWindowDays), BoardVerdict::Due},
        {"due in 30 days, as the board's pages say", passedDue(30), BoardVerdict::Due},
        {"due in 31 days", passedDue(31), BoardVerdict::Passed},
        {"due today", passedDue(0), BoardVerdict::Due},
        {"overdue", passedDue(-5), BoardVerdict::Due},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BoardVerdictName(BoardVerdictOf(c.tag, Today)), BoardVerdictName(c.verdict))
            << c.what;
}

TEST_P(BoardBook, ThePageListsEveryTagByCabinetWithItsVerdictTotalsAndTheProgress)
{
    QString error;
    const auto status = book.Status(error);
    ASSERT_TRUE(status) << error.toStdString();
    const BoardSnapshot s = MakeBoardSnapshot(*status, Today);
    // The list has a cabinet column, so that is the grouping. PT-900, which has no list row, goes
    // into a last group of its own.
    EXPECT_EQ(s.groupedBy, QStringLiteral("cabinet"));
    QStringList groups;
    for (const BoardGroup &g : s.groups)
        groups << g.name;
    EXPECT_EQ(groups, (QStringList{QStringLiteral("C1"), QStringLiteral("C2"),
                                   QStringLiteral("(in no list)")}));
    // Five tags of the list and PT-900. The four verdicts below add up to the same 6, so each tag
    // is counted once.
    EXPECT_EQ(s.totals.tags, 6);
    EXPECT_EQ(s.totals.passed, 2); // FT-101 and PT-900
    EXPECT_EQ(s.totals.failed, 1);
    EXPECT_EQ(s.totals.due, 2);    // TT-103 (10 days), LT-104 (overdue)
    EXPECT_EQ(s.totals.never, 1);
    // The tags standing passed (or due) by the day of their passing check.
    const QList<QPair<QDate, int>> progress = {
        {Today.addDays(-50), 1}, {Today.addDays(-3), 2}, {Today.addDays(-1), 4}};
    // The counts add up day by day: LT-104 makes 1, FT-101 makes 2, TT-103 and PT-900 on the same
    // day make 4. The pass of FT-102 40 days ago gives no step, because its later failure took it
    // out.
    EXPECT_EQ(s.progress, progress);

    const QString page = Text(BoardIndexPage(s, QStringLiteral("plant <book>"), {}, 1));
    const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("FT-101"), QStringLiteral("passed")},
        {QStringLiteral("FT-102"), QStringLiteral("failed")},
        {QStringLiteral("XV-&lt;script&gt;alert(1)&lt;/script&gt;"), QStringLiteral("never")},
        {QStringLiteral("TT-103"), QStringLiteral("due")},
        {QStringLiteral("LT-104"), QStringLiteral("due")},
        {QStringLiteral("PT-900"), QStringLiteral("passed")},
    };
    EXPECT_EQ(TagRows(page), rows);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>tq08r board: 6 tags: 2 passed, 1 failed, 2 due, "
                                             "1 never checked</title>")))
        << page.toStdString();
    // Every 5 seconds, as the board's documents say.
    EXPECT_TRUE(page.contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<svg class=\"progress\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("<polyline points=")));
    // LT-104 has the class due like TT-103; the word in the text is what tells the reader that its
    // date has gone by.
    EXPECT_TRUE(page.contains(QStringLiteral("overdue")));
    // Every text of the book escaped: no markup of its own reaches the page.
    EXPECT_FALSE(page.contains(QStringLiteral("<script"))) << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("<b>pump")));
    // Quotes and ampersands are escaped as well as angle brackets, as a text may also end up
    // inside an attribute.
    EXPECT_TRUE(page.contains(QStringLiteral("Feed &quot;flow&quot; &amp; &lt;b&gt;pump&lt;/b&gt;")));
    EXPECT_TRUE(page.contains(QStringLiteral("plant &lt;book&gt;")));
    // In a link the name is percent-encoded rather than only HTML-escaped: a character such as an
    // ampersand would otherwise end the name and start another query parameter.
    EXPECT_TRUE(page.contains(
        QStringLiteral("href=\"/tag?name=XV-%3Cscript%3Ealert%281%29%3C%2Fscript%3E\"")))
        << page.toStdString();

    // A cabinet alone.
    EXPECT_EQ(TagRows(Text(BoardIndexPage(s, {}, QStringLiteral("C2"), 1))),
              (QList<QPair<QString, QString>>{{QStringLiteral("TT-103"), QStringLiteral("due")},
                                               {QStringLiteral("LT-104"), QStringLiteral("due")}}));
}

// The last check is the edge where the days span zero: a division by the span must not happen, so
// the single point stays at the left, x 56, and 2 of 2 tags put it at the top, y 16.
TEST(BoardChart, TheProgressIsAStepForEachDayATagPassedUpToTheTagsOfTheList)
{
    // Two days apart, 1 then 3 of 4 tags: the count holds until the day it
    // grows (x from 56 to 704 over the days, y from 184 at 0 to 16 at 4).
    const QString svg = BoardProgressSvg({{Today, 1}, {Today.addDays(2), 3}}, 4);
    // One tag is 168 / 4 = 42 units high, so 1 gives y 184 - 42 = 142 and 3 gives 184 - 126 = 58.
    // The middle point, at the new day but still the old height, makes the step; without it the
    // line would slope.
    EXPECT_TRUE(svg.contains(QStringLiteral("<polyline points=\"56.0,142.0 704.0,142.0 704.0,58.0\"")))
        << svg.toStdString();
    EXPECT_TRUE(svg.contains(QStringLiteral(">3 of 4</text>")));
    EXPECT_TRUE(svg.contains(Today.toString(Qt::ISODate)));
    EXPECT_TRUE(svg.contains(Today.addDays(2).toString(Qt::ISODate)));
    // One day alone: one point.
    EXPECT_TRUE(BoardProgressSvg({{Today, 2}}, 2).contains(QStringLiteral("<polyline points=\"56.0,16.0\"")))
        << BoardProgressSvg({{Today, 2}}, 2).toStdString();
}

TEST(BoardGroups, WithoutACabinetColumnTheTagsGoByLine)
{
    QList<TagStatus> tags;
    // The ports are interleaved, so grouping has to gather A and C from places that are not next
    // to each other.
    for (const auto &[tag, port] : {std::pair{"A", "COM3"}, {"B", "COM4"}, {"C", "COM3"}}) {
        TagStatus t;
        t.tag = QString::fromLatin1(tag);
        t.cells = {{QStringLiteral("tag"), t.tag}, {QStringLiteral("port"), QString::fromLatin1(port)}};
        tags << t;
    }
    const BoardSnapshot s = MakeBoardSnapshot(tags, Today);
    // The grouping is called line but its values come from the port cell.
    EXPECT_EQ(s.groupedBy, QStringLiteral("line"));
    ASSERT_EQ(s.groups.size(), 2);
    EXPECT_EQ(s.groups[0].name, QStringLiteral("COM3"));
    // A group holds positions in the list given to MakeBoardSnapshot, not names: A is 0 and C is
    // 2. Whoever uses a group needs that list in the same order.
    EXPECT_EQ(s.groups[0].tags, (QList<int>{0, 2}));
    EXPECT_EQ(s.groups[1].name, QStringLiteral("COM4"));
    // None of these tags has a check, so there is no day to plot and the page has a sentence
    // instead of the chart.
    EXPECT_TRUE(s.progress.isEmpty());
    EXPECT_TRUE(Text(BoardIndexPage(s, {}, {}, 1)).contains(QStringLiteral("No tag has passed yet")));
}

TEST(BoardPages, ALargeBookIsShownAPageOfTagsAtATimeWithLinksToTheOthers)
{
    QList<TagStatus> tags;
    // Two full pages and a third with 200 tags, so a full page and a partly filled last page are
    // both met.
    const int n = 2 * BoardTagsPerPage + 200;
    for (int i = 0; i < n; ++i) {
        TagStatus t;
        // Padded to five digits, so order by name and order by number are the same.
        t.tag = QStringLiteral("T-%1").arg(i, 5, 10, QLatin1Char('0'));
        // Whole-number division: tags 0 to 699 are in C0, 700 to 1399 in C1.
        t.cells = {{QStringLiteral("tag"), t.tag}, {QStringLiteral("cabinet"), QStringLiteral("C%1").arg(i / 700)}};
        tags << t;
    }
    const BoardSnapshot s = MakeBoardSnapshot(tags, Today);
    // The last two rows ask for pages out of range: 99 has to show the last page and 0 the first,
    // rather than an empty page or an error.
    const struct {
        int page;
        int rows;
        int first;
    } cases[] = {{1, BoardTagsPerPage, 0}, {2, BoardTagsPerPage, BoardTagsPerPage},
                 {3, 200, 2 * BoardTagsPerPage}, {99, 200, 2 * BoardTagsPerPage},
                 {0, BoardTagsPerPage, 0}};
    for (const auto &c : cases) {
        const QString page = Text(BoardIndexPage(s, {}, {}, c.page));
        const auto rows = TagRows(page);
        // Fatal, since the next check takes the first row and an empty list has none.
        ASSERT_EQ(rows.size(), c.rows) << "page " << c.page;
        EXPECT_EQ(rows.first().first, tags[c.first].tag) << "page " << c.page;
        // The links to the other pages (the page shown is no link).
        for (int other = 1; other <= 3; ++other)
            EXPECT_EQ(page.contains(QStringLiteral("href=\"/?page=%1\"").arg(other)),
                      other != std::clamp(c.page, 1, 3))
                << "page " << c.page << ", the link to " << other;
        // The totals and the groups are on every page.
        EXPECT_TRUE(page.contains(QStringLiteral("%1 tags").arg(n)));
        // The links looked for above end with a quote right after the page number, so this group
        // link, which also contains page=1, is not mistaken for a link to page 1. A group's link
        // starts again at its first page.
        EXPECT_TRUE(page.contains(QStringLiteral("href=\"/?page=1&amp;group=C1\"")));
    }
    // The second cabinet's 500 tags, from its first.
    const auto rows = TagRows(Text(BoardIndexPage(s, {}, QStringLiteral("C1"), 1)));
    // Either a full page or what is left after the 700 tags of C0. This holds while a page takes
    // at most 700 tags, the most C1 can have.
    ASSERT_EQ(rows.size(), std::min(BoardTagsPerPage, n - 700));
    EXPECT_EQ(rows.first().first, QStringLiteral("T-00700"));
}

TEST_P(BoardBook, OnlyGetAndHeadAreAnsweredEveryOtherMethodIsRefusedWith405)
{
    // The empty token leaves the board open, so a refusal here can only come from the method.
    BoardServer server(book, path, {});
    server.SetToday([] { return Today; });
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT"}) {
        for (const char *where : {"/", "/tag", "/sheet", "/board.css"}) {
            BoardRequest r = Get(QString::fromLatin1(where));
            r.method = method;
            const BoardResponse a = server.Answer(r);
            EXPECT_EQ(a.status, 405) << method << " " << where;
            // HTTP requires a 405 answer to name the methods that are allowed.
            EXPECT_EQ(a.Header("Allow"), "GET, HEAD") << method << " " << where;
            // The refusal must not carry the page along with the error status.
            EXPECT_FALSE(Text(a.body).contains(QStringLiteral("FT-101"))) << method;
        }
    }
    for (const char *method : {"GET", "HEAD"}) {
        BoardRequest r = Get(QStringLiteral("/"));
        r.method = method;
        EXPECT_EQ(server.Answer(r).status, 200) << method;
    }
}

TEST_P(BoardBook, EveryPageCarriesItsSecurityHeadersAndASheetIsServedAsStoredWithoutScripts)
{
    BoardServer server(book, path, {});
    server.SetToday([] { return Today; });
    QString error;
    const auto status = book.Status(error);
    ASSERT_TRUE(status);
    // The id of the entry comes from the book's own status, as it is not known before the check is
    // recorded. If FT-101 were missing it would stay empty and the sheet row below would fail.
    QString sheetEntry;
    for (const TagStatus &t : *status) {
        if (t.tag == QLatin1String("FT-101"))
            sheetEntry = t.entryId;
    }
    // Page 2 of this six-tag book does not exist and shows the only page there is. The 404 answers
    // repeat what was asked for, so they go through the same header checks as the other pages.
    const struct {
        const char *what;
        BoardRequest request;
        int status;
        QByteArray type;
        QString holds;
    } cases[] = {
        {"the board", Get(QStringLiteral("/")), 200, "text/html; charset=utf-8", QStringLiteral("FT-102")},
        {"a page of it", Get(QStringLiteral("/"), {{QStringLiteral("page"), QStringLiteral("2")}}), 200,
         "text/html; charset=utf-8", QStringLiteral("FT-102")},
        {"a tag", Get(QStringLiteral("/tag"), {{QStringLiteral("name"), QStringLiteral("FT-102")}}), 200,
         "text/html; charset=utf-8", QStringLiteral("as found and left")},
        {"the tag with markup in its name",
         Get(QStringLiteral("/tag"), {{QStringLiteral("name"), QStringLiteral("XV-<script>alert(1)</script>")}}),
         200, "text/html; charset=utf-8", QStringLiteral("<h1>XV-&lt;script&gt;alert(1)&lt;/script&gt;</h1>")},
        {"a tag's row of the list",
         Get(QStringLiteral("/tag"), {{QStringLiteral("name"), QStringLiteral("FT-101")}}), 200,
         "text/html; charset=utf-8", QStringLiteral("<tr><th>cabinet</th><td>C1</td></tr>")},
        {"a tag not in the book", Get(QStringLiteral("/tag"), {{QStringLiteral("name"), QStringLiteral("NO-1")}}),
         404, "text/html; charset=utf-8", QStringLiteral("nothing of tag NO-1")},
        {"a sheet", Get(QStringLiteral("/sheet"), {{QStringLiteral("entry"), sheetEntry}}), 200,
         "text/html; charset=utf-8", QStringLiteral("<p>sheet of FT-101</p>")},
        {"a sheet of no entry", Get(QStringLiteral("/sheet"), {{QStringLiteral("entry"), QStringLiteral("0000")}}),
         404, "text/html; charset=utf-8", QStringLiteral("no entry 0000")},
        {"the stylesheet", Get(QStringLiteral("/board.css")), 200, "text/css; charset=utf-8",
         QStringLiteral("tr.tag.failed")},
        {"a page it has not", Get(QStringLiteral("/favicon.ico")), 404, "text/html; charset=utf-8",
         QStringLiteral("no page /favicon.ico")},
    };
    for (const auto &c : cases) {
        const BoardResponse a = server.Answer(c.request);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.Header("Content-Type"), c.type) << c.what;
        // Keeps a browser from guessing another type than the one declared.
        EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff") << c.what;
        // Asks browsers and proxies to keep no copy, so each view is fetched anew and the book's
        // contents do not stay behind in a cache.
        EXPECT_EQ(a.Header("Cache-Control"), "no-store") << c.what;
        EXPECT_TRUE(Text(a.body).contains(c.holds)) << c.what << ": " << a.body.left(3000).constData();
        if (c.type.startsWith("text/html")) {
            // The stored sheet still has its script, and script-src 'none' is what stops a browser
            // from running it. The stylesheet is not a document and is left out of this check.
            const QByteArray csp = a.Header("Content-Security-Policy");
            EXPECT_TRUE(csp.contains("script-src 'none'")) << c.what;
            EXPECT_TRUE(csp.startsWith("default-src 'self'") || csp.startsWith("default-src 'none'"))
                << c.what;
        }
    }
}

TEST_P(BoardBook, WithATokenNothingOfTheBookIsAnsweredWithoutIt)
{
    const QByteArray token = NewBoardToken();
    BoardServer server(book, path, token);
    server.SetToday([] { return Today; });
    // A null query sends no parameters at all. Otherwise page=1 goes along with the token, so that
    // the redirect can be seen to drop one and keep the other.
    auto with = [this](const QString &where, const QByteArray &authorization,
                       const QByteArray &cookie, const QString &query) {
        BoardRequest r = Get(where);
        r.authorization = authorization;
        r.cookie = cookie;
        if (!query.isNull())
            r.query = {{QStringLiteral("token"), query}, {QStringLiteral("page"), QStringLiteral("1")}};
        return r;
    };
    // A real token of another draw: it has the right length and form, so only the comparison can
    // turn it down.
    const QString wrong = QString::fromLatin1(NewBoardToken());
    // 401 means that no credential was found, which includes a cookie of another name even when it
    // holds the right value; 403 means that one was found and is wrong. The right token in the
    // address is answered with a redirect, not with the page.
    const struct {
        const char *what;
        BoardRequest request;
        int status;
    } cases[] = {
        {"no token", with(QStringLiteral("/"), {}, {}, {}), 401},
        {"no token, a tag", with(QStringLiteral("/tag?name=FT-101"), {}, {}, {}), 401},
        {"no token, the stylesheet", with(QStringLiteral("/board.css"), {}, {}, {}), 401},
        {"a wrong bearer", with(QStringLiteral("/"), "Bearer " + wrong.toLatin1(), {}, {}), 403},
        {"the bearer cut short", with(QStringLiteral("/"), "Bearer " + token.left(39), {}, {}), 403},
        {"a wrong cookie", with(QStringLiteral("/"), {}, "tq08r_board=" + wrong.toLatin1(), {}), 403},
        {"a wrong ?token=", with(QStringLiteral("/"), {}, {}, wrong), 403},
        {"another cookie only", with(QStringLiteral("/"), {}, "other=" + token, {}), 401},
        {"the bearer", with(QStringLiteral("/"), "Bearer " + token, {}, {}), 200},
        {"the cookie", with(QStringLiteral("/"), {}, "x=1; tq08r_board=" + token, {}), 200},
        {"the first visit with ?token=", with(QStringLiteral("/"), {}, {}, QString::fromLatin1(token)), 303},
    };
    for (const auto &c : cases) {
        const BoardResponse a = server.Answer(c.request);
        EXPECT_EQ(a.status, c.status) << c.what;
        // The redirect is included here: it too has to come without anything of the book.
        if (c.status != 200) {
            for (const char *tag : {"FT-101", "FT-102", "TT-103", "tags:"})
                EXPECT_FALSE(a.body.contains(tag)) << c.what << " shows " << tag;
        }
        // HTTP requires this header with a 401; it tells the client which scheme to use.
        if (c.status == 401)
            EXPECT_TRUE(a.Header("WWW-Authenticate").startsWith("Bearer")) << c.what;
        // Holds for the accepted requests as well: a token in the page could be saved or copied
        // along with it.
        EXPECT_FALSE(a.body.contains(token)) << c.what;
    }
    // The first visit: the token into a cookie scripts cannot read and other
    // sites do not send, and out of the address.
    const BoardResponse first = server.Answer(with(QStringLiteral("/"), {}, {}, QString::fromLatin1(token)));
    EXPECT_EQ(first.Header("Set-Cookie"),
              "tq08r_board=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_EQ(first.Header("Location"), "/?page=1");
}

TEST_P(BoardBook, TheBoardReadsTheBookReadOnlyAndSeesWhatIsRecordedMeanwhile)
{
    // A second connection to the book that the fixture still has open for writing, as when the
    // board runs beside the program that records.
    Book reader;
    QString error;
    ASSERT_TRUE(reader.OpenReadOnly(path, error)) << error.toStdString();
    const auto before = reader.Verify(error);
    ASSERT_TRUE(before && before->sound);
    // The starting point for two comparisons: it has to stay the same after the refused writes and
    // change after the accepted one.
    const auto revision = reader.Revision(error);
    ASSERT_TRUE(revision);

    // Nothing can be written through it: the database refuses.
    EXPECT_FALSE(reader.RecordCheck(Check(QStringLiteral("FT-101"), 0.1, At(Today)), error));
    // The two databases word the refusal differently, SQLite with readonly and PostgreSQL with
    // read-only.
    EXPECT_TRUE(error.contains(QStringLiteral("readonly"), Qt::CaseInsensitive) ||
                error.contains(QStringLiteral("read-only"), Qt::CaseInsensitive))
        << error.toStdString();
    EXPECT_FALSE(reader.ImportList(QStringLiteral("x.csv"), "v2", {Row(2, QStringLiteral("N"), {}, QStringLiteral("1"))}, error));
    // An error alone could hide a write that was half done; the unchanged revision shows that
    // nothing was recorded.
    EXPECT_EQ(reader.Revision(error), revision);

    BoardServer server(reader, path, {});
    server.SetToday([] { return Today; });
    ASSERT_TRUE(server.Prepare(error)) << error.toStdString();
    // Index 2 is the XV tag, after FT-101 and FT-102. Asking for the page before the new check
    // also gives the server the chance to hold on to an old state, which the next request would
    // reveal.
    EXPECT_EQ(TagRows(Text(server.Answer(Get(QStringLiteral("/"))).body)).at(2).second,
              QStringLiteral("never"));
    // A result recorded by another program is on the next page.
    ASSERT_TRUE(book.RecordCheck(Check(QStringLiteral("XV-<script>alert(1)</script>"), 0.1, At(Today)), error));
    // The check went in through the other connection, so the reader has to notice a change it did
    // not make itself.
    EXPECT_NE(reader.Revision(error), revision);
    EXPECT_EQ(TagRows(Text(server.Answer(Get(QStringLiteral("/"))).body)).at(2).second,
              QStringLiteral("passed"));

    // A book that is not there is not made.
    Book none;
    if (GetParam() == BookKind::PostgreSQL) {
        // Hides the BoardServer of the same name for the rest of this block.
        PostgresServer &server = PostgresServer::Shared();
        const QString empty = server.NewDatabase();
        EXPECT_FALSE(none.OpenReadOnly(server.Location(empty), error));
        EXPECT_EQ(error, QStringLiteral("there is no book there (the database is empty)"));
        // Counts the tables to show that the failed opening did not set up a book in the empty
        // database.
        EXPECT_EQ(server.Psql(empty, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE "
                                                    "schemaname = 'public'")),
                  QStringLiteral("0"));
        // What follows is about files and applies to SQLite only.
        return;
    }
    const QString missing = dir.filePath(QStringLiteral("none.sqlite"));
    EXPECT_FALSE(none.OpenReadOnly(missing, error));
    EXPECT_EQ(error, QStringLiteral("there is no book there"));
    // SQLite creates a missing file when it is opened in its usual mode, so the absence of the
    // file has to be checked apart from the error.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // Nor is a file of something else taken for one.
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file before it is opened as a book, so all 4096 bytes are on
        // disk by then. They do not start with SQLite's file header.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    EXPECT_FALSE(none.OpenReadOnly(text, error));
    EXPECT_TRUE(error.contains(QStringLiteral("no book"))) << error.toStdString();
}

// Runs each BoardBook test once per kind of database, so both have to give the same pages and
// verdicts.
INSTANTIATE_TEST_SUITE_P(Books, BoardBook,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL),
                         [](const ::testing::TestParamInfo<BookKind> &info) {
                             // The kind's name becomes part of the test's name, where GoogleTest
                             // takes only letters, digits and underscores.
                             return BookKindName(info.param).toStdString();
                         });
