// A campaign end to end: the real tq08r program checks a cabinet's I/O list
// of 12 tags on three RS-485 lines played by one tq08r-sim (line 1 behind
// port 3, lines 2 and 3 at their links), read by the simulator's bench meter
// that follows whatever output is written last, two of the outputs off by a
// gain error. The book is looked at with tq08r book and the sqlite3 tool (or
// psql), the JUnit file with xmllint. Each runs with an SQLite book and with
// a PostgreSQL book of the test program's own server.

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "book/book.h"
#include "cli/cli_run.h"
#include "support/postgres_server.h"
#include "support/pty_pair.h"
#include "support/sim_end_to_end.h"
#include "support/tool_run.h"

#include <sys/stat.h>

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

constexpr int SimPort = 3;
const QStringList FailingTags = {S("FT-102"), S("FV-204")};

// An output as the simulator's log names it: the line (1 to 3), the
// station, the channel from 0.
struct Output {
    int line = 1;
    int station = 0;
    int ch = 0;
    bool operator==(const Output &) const = default;
};
size_t qHash(const Output &o, size_t seed = 0)
{
    return ::qHash(o.line * 100000 + o.station * 10 + o.ch, seed);
}

// Each tag of the list and the output it stands on.
struct ListedTag {
    const char *tag;
    Output at;
};
const ListedTag Tags[] = {
    {"FT-101", {1, 1, 0}}, {"FT-102", {1, 1, 1}}, {"TT-103", {1, 1, 2}}, {"PT-104", {1, 2, 0}},
    {"LT-105", {1, 2, 3}}, {"FV-201", {2, 1, 0}}, {"SC-202", {2, 1, 1}}, {"FV-203", {2, 3, 2}},
    {"FV-204", {2, 3, 3}}, {"XV-301", {3, 5, 0}}, {"XV-302", {3, 5, 1}}, {"XV-303", {3, 5, 2}},
};

Output OutputOf(const QString &tag)
{
    for (const ListedTag &t : Tags) {
        if (tag == S(t.tag))
            return t.at;
    }
    return {};
}

using tq08test::ToolRun;

// A tool the test needs, by name: missing, the test fails.
ToolRun RunTool(const char *name, const QStringList &args)
{
    return tq08test::RunTool(tq08test::Tool(name), args, 30000);
}

class CampaignEndToEnd : public SimEndToEnd, public ::testing::WithParamInterface<BookKind>
{
protected:
    CampaignEndToEnd()
        : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    QString line2, line3, meter, list, book, junit;

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        const QFileInfo cli(QStringLiteral(TQ08R_CLI_PATH));
        ASSERT_TRUE(QFileInfo::exists(cli.dir().filePath(S("tq08r-meter.so"))))
            << "the meter module is not beside tq08r";
        line2 = dir.filePath(S("line2"));
        line3 = dir.filePath(S("line3"));
        list = dir.filePath(S("cabinet.csv"));
        book = NewBook(S("cabinet"));
        junit = dir.filePath(S("cabinet.xml"));
    }

    QString database; // the PostgreSQL book's

    // A new book's location: a file not there yet, or an empty database.
    QString NewBook(const QString &name)
    {
        if (GetParam() == BookKind::SQLite)
            return dir.filePath(name + S(".sqlite"));
        PostgresServer &server = PostgresServer::Shared();
        database = server.NewDatabase();
        EXPECT_FALSE(database.isEmpty());
        return server.Location(database);
    }

    // Whether a program has made the book.
    bool BookMade()
    {
        if (GetParam() == BookKind::SQLite)
            return QFileInfo::exists(book);
        return PostgresServer::Shared().Psql(
                   database, S("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'book_meta'")) ==
               S("1");
    }

    // The cabinet: line 1 behind port 3 with stations 1 (its CH2 1.5 % high)
    // and 2, line 2 with stations 1 and 3 (its CH4 1.2 % low), line 3 with
    // station 5; a fast meter wired to the output written last.
    void StartCabinet()
    {
        StartSim({S("--module"), S("address=1,error=CH2:1.5%"), S("--module"), S("address=2"),
                  S("--line"), line2, S("--module"), S("address=1"), S("--module"),
                  S("address=3,error=CH4:-1.2%"), S("--line"), line3, S("--module"),
                  S("address=5"), S("--meter-listen"), S("tcp://127.0.0.1:0"), S("--meter-wired"),
                  S("last"), S("--meter-rate"), S("200")});
        if (HasFatalFailure())
            return;
        const QUrl url(sim->meterUrl());
        ASSERT_GT(url.port(), 0) << sim->stderrText().toStdString();
        meter = S("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/%1").arg(url.port());
        WriteList();
    }

    // The list as a spreadsheet in a country of decimal commas saves it.
    void WriteList()
    {
        const QByteArray text =
            "\xEF\xBB\xBFTag;Port;Station;Channel;Unit;Points;Description;Cabinet\r\n"
            "FT-101;COM3;1;CH1;mA;0 50 100;\"Feed flow; pump \"\"P-1\"\"\";C1\r\n"
            "FT-102;COM3;1;CH2;mA;0 50 100;Return flow;C1\r\n"
            "TT-103;COM3;1;CH3;V;0 100;Temperature;C1\r\n"
            "PT-104;COM3;2;CH1;V;;Pressure;C1\r\n"
            "LT-105;COM3;2;CH4;mA;0 100;Level;C1\r\n"
            "FV-201;" + line2.toUtf8() + ";1;CH1;mA;0 100;Valve 1;C2\r\n"
            "SC-202;" + line2.toUtf8() + ";1;CH2;V;0 100;Speed;C2\r\n"
            "FV-203;" + line2.toUtf8() + ";3;CH3;mA;0 100;;C2\r\n"
            "FV-204;" + line2.toUtf8() + ";3;CH4;mA;0 50 100;Valve 4;C2\r\n"
            "XV-301;" + line3.toUtf8() + ";5;CH1;mA;0 100;;C3\r\n"
            "XV-302;" + line3.toUtf8() + ";5;CH2;V;0 100;;C3\r\n"
            "XV-303;" + line3.toUtf8() + ";5;CH3;mA;0 100;;C3\r\n";
        Write(list, text);
    }

    void Write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QStringList CampaignArgs(const QStringList &more) const
    {
        return QStringList{S("campaign"), list, S("--book"), book, S("--unattended"), meter} +
               more;
    }

    CliRun Campaign(const QStringList &more = {})
    {
        EXPECT_TRUE(MeterFree());
        return Tq08r(CampaignArgs(more), 120000);
    }

    // The outputs written after `from` characters of the simulator's log,
    // each with the values written to it in order.
    QHash<Output, QList<int>> WritesAfter(qsizetype from)
    {
        static const QRegularExpression write(QStringLiteral(
            "\\] (?:line (\\d) )?rx ([0-9A-F]{2}) 06 01 A([4-7]) ([0-9A-F]{2}) ([0-9A-F]{2})"));
        QHash<Output, QList<int>> writes;
        auto it = write.globalMatch(sim->stderrText().mid(from));
        while (it.hasNext()) {
            const auto m = it.next();
            const Output o{m.captured(1).isEmpty() ? 1 : m.captured(1).toInt(),
                           m.captured(2).toInt(nullptr, 16), m.captured(3).toInt() - 4};
            writes[o] << m.captured(4).toInt(nullptr, 16) * 256 + m.captured(5).toInt(nullptr, 16);
        }
        return writes;
    }

    // The tags of a campaign's JSON, by their state.
    static QStringList TagsWhere(const QJsonObject &json, const char *key, const QJsonValue &value)
    {
        QStringList tags;
        for (const QJsonValue &t : json.value(QLatin1String("tags")).toArray()) {
            if (t.toObject().value(QLatin1String(key)) == value)
                tags << t.toObject().value(QLatin1String("tag")).toString();
        }
        return tags;
    }

    static QStringList AllTags()
    {
        QStringList tags;
        for (const ListedTag &t : Tags)
            tags << S(t.tag);
        return tags;
    }

    // tq08r book status --json: each tag's last verdict.
    QHash<QString, QString> BookVerdicts()
    {
        const CliRun r = Tq08r({S("book"), S("status"), S("--json"), S("--book"), book});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        QHash<QString, QString> verdicts;
        for (const QJsonValue &t : r.json().value(QLatin1String("tags")).toArray())
            verdicts.insert(t.toObject().value(QLatin1String("tag")).toString(),
                            t.toObject().value(QLatin1String("verdict")).toString());
        return verdicts;
    }

    // The book's check entries, in the order recorded.
    QList<tq08cli::BookEntry> Checks()
    {
        tq08cli::Book b;
        QString error;
        EXPECT_TRUE(b.Open(book, error, false)) << error.toStdString();
        const auto entries = b.Entries({}, error);
        EXPECT_TRUE(entries) << error.toStdString();
        QList<tq08cli::BookEntry> checks;
        for (const tq08cli::BookEntry &e : entries.value_or(QList<tq08cli::BookEntry>{})) {
            if (e.kind == QLatin1String("check"))
                checks << e;
        }
        return checks;
    }

    // The book as a whole: it opens, its chain holds, SQLite finds it sound,
    // no entry is in it twice, and (`oncePassed`: no run with --again) no tag
    // passed twice, as no run checks a tag that passed before.
    void ExpectSoundBook(const std::string &when, bool oncePassed = true)
    {
        SCOPED_TRACE(when);
        const CliRun verify = Tq08r({S("book"), S("verify"), S("--json"), S("--book"), book});
        EXPECT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
        EXPECT_TRUE(verify.json().value(QLatin1String("sound")).toBool()) << verify.out.toStdString();
        if (GetParam() == BookKind::SQLite) {
            const ToolRun integrity = RunTool("sqlite3", {book, S("PRAGMA integrity_check;")});
            EXPECT_EQ(integrity.out.trimmed(), S("ok")) << integrity.err.toStdString();
        }
        QHash<QString, int> passes;
        QSet<QString> ids;
        for (const tq08cli::BookEntry &e : Checks()) {
            EXPECT_TRUE(AllTags().contains(e.tag)) << e.tag.toStdString();
            EXPECT_FALSE(ids.contains(e.id)) << "entry " << e.id.toStdString() << " twice";
            EXPECT_NE(e.verdict, S("interrupted")) << "only a whole result goes into the book";
            ids.insert(e.id);
            if (e.passed)
                ++passes[e.tag];
        }
        for (auto it = passes.constBegin(); oncePassed && it != passes.constEnd(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " passed more than once";
    }

    // Waits until the meter's last client is gone: the next run's connection
    // is then the only one.
    bool MeterFree()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QString log = sim->stderrText();
            if (log.count(S("meter: a client connected")) ==
                log.count(S("meter: the client closed the connection")))
                return true;
            QTest::qWait(5);
        }
        return false;
    }
};

// The factory acceptance test: 12 tags on three lines, two of them off by a
// gain error: 10 pass, exactly those two fail, in the JSON, the JUnit file
// and the book; the next run checks only the two, --again all twelve.
TEST_P(CampaignEndToEnd, TenPassTheTwoWithAGainErrorFailAndTheNextRunChecksOnlyThem)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    const CliRun first = Campaign({S("--junit"), junit, S("--json"), S("--by"), S("R. Keller")});
    ASSERT_EQ(first.status, 7) << first.err.toStdString();
    const QJsonObject json = first.json();
    const QJsonObject totals = json.value(QLatin1String("totals")).toObject();
    EXPECT_EQ(totals.value(QLatin1String("tags")).toInt(), 12);
    EXPECT_EQ(totals.value(QLatin1String("checked")).toInt(), 12);
    EXPECT_EQ(totals.value(QLatin1String("passed")).toInt(), 10);
    EXPECT_EQ(totals.value(QLatin1String("failed")).toInt(), 2);
    EXPECT_EQ(TagsWhere(json, "passed", false), FailingTags);
    EXPECT_EQ(TagsWhere(json, "verdict", S("fail")), FailingTags);
    EXPECT_EQ(json.value(QLatin1String("technician")).toString(), S("R. Keller"));
    EXPECT_EQ(json.value(QLatin1String("listVersion")).toInt(), 1);
    // The other columns go with the tag.
    const QJsonObject feed = json.value(QLatin1String("tags")).toArray().first().toObject();
    EXPECT_EQ(feed.value(QLatin1String("description")).toString(), S("Feed flow; pump \"P-1\""));
    EXPECT_EQ(feed.value(QLatin1String("columns")).toObject().value(QLatin1String("Cabinet")),
              S("C1"));
    // Every output went back to where it was: the last write to each is 0.
    const QHash<Output, QList<int>> writes = WritesAfter(0);
    EXPECT_EQ(writes.size(), 12);
    for (auto it = writes.constBegin(); it != writes.constEnd(); ++it)
        EXPECT_EQ(it.value().last(), 0);

    // The JUnit file: as CI servers read it, one case per tag, a failure
    // with its worst point for each of the two.
    const ToolRun lint = RunTool("xmllint", {S("--noout"), S("--schema"),
                                             S(TQ08R_SOURCE_DIR "/tests/support/junit.xsd"), junit});
    EXPECT_EQ(lint.status, 0) << lint.err.toStdString();
    QFile file(junit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    EXPECT_EQ(xml.count(S("<testcase ")), 12);
    EXPECT_EQ(xml.count(S("<failure ")), 2);
    EXPECT_TRUE(xml.contains(QRegularExpression(S(
        "<testcase name=\"FT-102\"[^>]*>\\s*<failure message=\"CH2 at 100 %: 20.3000 mA measured "
        "for 20.0000 mA, \\+1.500 % of span \\(±0.5 % allowed\\)\" type=\"fail\">"))))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains(QRegularExpression(S(
        "<testcase name=\"FV-204\"[^>]*>\\s*<failure message=\"CH4 at 100 %: 19.7600 mA measured "
        "for 20.0000 mA, -1.200 % of span \\(±0.5 % allowed\\)\" type=\"fail\">"))))
        << xml.toStdString();

    // The book says so.
    QHash<QString, QString> verdicts = BookVerdicts();
    EXPECT_EQ(verdicts.size(), 12);
    for (const QString &tag : AllTags())
        EXPECT_EQ(verdicts.value(tag), FailingTags.contains(tag) ? S("fail") : S("pass"))
            << tag.toStdString();

    // The next run: only the two that failed are written to.
    const qsizetype before = sim->stderrText().size();
    const CliRun second = Campaign({S("--json"), S("--junit"), junit});
    ASSERT_EQ(second.status, 7) << second.err.toStdString();
    EXPECT_EQ(TagsWhere(second.json(), "state", S("checked")), FailingTags);
    EXPECT_EQ(TagsWhere(second.json(), "state", S("passed before")).size(), 10);
    const QHash<Output, QList<int>> again = WritesAfter(before);
    EXPECT_EQ(QSet<Output>(again.keyBegin(), again.keyEnd()),
              (QSet<Output>{OutputOf(S("FT-102")), OutputOf(S("FV-204"))}));
    QFile secondFile(junit);
    ASSERT_TRUE(secondFile.open(QIODevice::ReadOnly));
    const QString secondXml = QString::fromUtf8(secondFile.readAll());
    EXPECT_EQ(secondXml.count(S("<skipped message=\"passed before")), 10);
    EXPECT_EQ(secondXml.count(S("<failure ")), 2);

    // --again: all twelve.
    const qsizetype beforeAgain = sim->stderrText().size();
    const CliRun third = Campaign({S("--json"), S("--again")});
    ASSERT_EQ(third.status, 7) << third.err.toStdString();
    EXPECT_EQ(TagsWhere(third.json(), "state", S("checked")), AllTags());
    EXPECT_EQ(WritesAfter(beforeAgain).size(), 12);
    EXPECT_EQ(Checks().size(), 12 + 2 + 12);
    ExpectSoundBook("after three runs", false);

    // Only the tags named.
    const CliRun some = Campaign({S("--json"), S("--again"), S("--tags"), S("xv-302,FT-101")});
    ASSERT_EQ(some.status, 0) << some.err.toStdString();
    EXPECT_EQ(TagsWhere(some.json(), "state", S("checked")), (QStringList{S("FT-101"), S("XV-302")}));
}

// Killed at a random moment, 20 times: each time the book opens, its chain
// holds, nothing is in it twice or in part, and the next run goes on where
// the last one stopped until the list is done.
TEST_P(CampaignEndToEnd, KilledTwentyTimesTheBookStaysSoundAndTheNextRunCompletesTheList)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> moment(0, 900);
    int killedRunning = 0;
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(MeterFree()) << "run " << k;
        QProcess p;
        StartTq08r(p, CampaignArgs({}));
        ASSERT_TRUE(p.waitForStarted(5000));
        // The moment itself is what is random here: the run may end first.
        const int ms = moment(random);
        QDeadlineTimer until(ms);
        while (!until.hasExpired() && p.state() != QProcess::NotRunning)
            p.waitForFinished(int(std::max<qint64>(1, until.remainingTime())));
        if (p.state() != QProcess::NotRunning) {
            ++killedRunning;
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        }
        ASSERT_TRUE(p.waitForFinished(10000));
        if (BookMade())
            ExpectSoundBook("after the kill at " + std::to_string(ms) + " ms of run " +
                            std::to_string(k));
    }
    EXPECT_GE(killedRunning, 10) << "most kills should fall within a run";

    ASSERT_TRUE(MeterFree());
    const CliRun last = Campaign({S("--json")});
    EXPECT_EQ(last.status, 7) << last.err.toStdString();
    ExpectSoundBook("after the last run");
    const QHash<QString, QString> verdicts = BookVerdicts();
    for (const QString &tag : AllTags())
        EXPECT_EQ(verdicts.value(tag), FailingTags.contains(tag) ? S("fail") : S("pass"))
            << tag.toStdString();
    QHash<QString, int> passes;
    for (const tq08cli::BookEntry &e : Checks())
        passes[e.tag] += e.passed ? 1 : 0;
    for (const QString &tag : AllTags())
        EXPECT_EQ(passes.value(tag), FailingTags.contains(tag) ? 0 : 1) << tag.toStdString();
}

// Ctrl+C or a termination request during a tag: its output goes back, the
// tags done before it stay in the book, the status says which signal, and
// the next run completes the list.
TEST_P(CampaignEndToEnd, ASignalPutsTheOutputBackKeepsWhatWasDoneAndTheNextRunGoesOn)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        book = NewBook(S("signal%1").arg(signal));
        ASSERT_TRUE(MeterFree());
        const qsizetype before = sim->stderrText().size();
        QProcess p;
        StartTq08r(p, CampaignArgs({}));
        ASSERT_TRUE(p.waitForStarted(5000));
        QString err;
        QDeadlineTimer deadline(60000);
        // Within the fourth tag's check: its first point is being read.
        const QString fourth = S("tag PT-104 (4 of 12)");
        while (!err.contains(fourth) ||
               err.indexOf(S("CH1 0 %: set"), err.indexOf(fourth)) < 0) {
            ASSERT_FALSE(deadline.hasExpired()) << err.toStdString();
            ASSERT_EQ(p.state(), QProcess::Running) << err.toStdString();
            p.waitForReadyRead(20);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const CliRun r = FinishTq08r(p);
        EXPECT_EQ(r.status, 128 + signal) << (err + r.err).toStdString();
        const QHash<Output, QList<int>> writes = WritesAfter(before);
        EXPECT_TRUE(writes.contains(OutputOf(S("PT-104"))));
        for (auto it = writes.constBegin(); it != writes.constEnd(); ++it)
            EXPECT_EQ(it.value().last(), 0) << "every output back at its value from before";
        QStringList recorded;
        for (const tq08cli::BookEntry &e : Checks())
            recorded << e.tag;
        // The three before it; the fourth only when its result was in before
        // the signal was seen.
        EXPECT_EQ(recorded.mid(0, 3), (QStringList{S("FT-101"), S("FT-102"), S("TT-103")}));
        EXPECT_LE(recorded.size(), 4);
        ExpectSoundBook("after the signal");

        ASSERT_TRUE(MeterFree());
        const CliRun next = Campaign({S("--json")});
        EXPECT_EQ(next.status, 7) << next.err.toStdString();
        EXPECT_EQ(TagsWhere(next.json(), "state", S("checked")).size(),
                  12 - (recorded.size() - 1)); // FT-102 failed: checked again
        EXPECT_EQ(BookVerdicts().size(), 12);
    }
}

// Bad lists end to end: each bad cell named by its line and column, status
// 2, nothing sent to any module and no book made; a list that is no plain
// file, or too large, is refused as apply refuses its settings file.
TEST_P(CampaignEndToEnd, ABadListIsRefusedWholeAndNothingIsSent)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    const QByteArray head = "tag,port,station,channel,unit\n";
    const QByteArray good = "OK-1,COM3,1,CH1,mA\n";
    struct Case {
        const char *what;
        QByteArray row;
        const char *where; // "line L, column C (name)"
        const char *text;
    } cases[] = {
        {"a tag given twice", "OK-1,COM3,1,CH2,mA\n", "line 3, column 1 (tag)",
         "the tag \"OK-1\" is given twice (first on line 2)"},
        {"station 0", "T,COM3,0,CH2,mA\n", "line 3, column 3 (station)", "station 0 reaches"},
        {"an unknown channel", "T,COM3,1,CH0,mA\n", "line 3, column 4 (channel)",
         "\"CH0\" is no channel"},
        {"an unknown unit", "T,COM3,1,CH2,amps\n", "line 3, column 5 (unit)", "\"amps\" is no unit"},
        {"a port that does not parse", "T,modbus-tcp://127.0.0.1:99999,1,CH2,mA\n",
         "line 3, column 2 (port)", "\"modbus-tcp://127.0.0.1:99999\" is no port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write(list, head + good + c.row);
        const CliRun r = Campaign();
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(S("tq08r: %1 %2: %3").arg(list, S(c.where), S(c.text))))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(S("tq08r: the I/O list %1 has 1 problem: nothing was sent")
                                       .arg(list)))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }

    const QString fifo = dir.filePath(S("list.fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString large = dir.filePath(S("large.csv"));
    Write(large, head + good);
    ASSERT_TRUE(QFile::resize(large, 16 * 1024 * 1024 + 1));
    const struct {
        QString path, line;
    } files[] = {
        {fifo, S("tq08r: the I/O list %1 cannot be read: it is a device, a pipe or a socket, not "
                 "a file\n")
                   .arg(fifo)},
        {S("/dev/zero"), S("tq08r: the I/O list /dev/zero cannot be read: it is a device, a pipe "
                           "or a socket, not a file\n")},
        {large, S("tq08r: %1 is larger than 16777216 bytes\n").arg(large)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path.toStdString());
        QElapsedTimer took;
        took.start();
        const CliRun r = Tq08r({S("campaign"), f.path, S("--book"), book, S("--unattended"), meter},
                               20000);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_EQ(r.err, f.line);
        EXPECT_LT(took.elapsed(), 10000) << "a pipe with no writer does not hold it";
    }
    // With no terminal to wait at or to type at.
    const struct {
        QStringList args;
        const char *line;
    } unattended[] = {
        {{S("campaign"), list, S("--book"), book, meter},
         "tq08r: campaign waits at a terminal before each tag, and standard input is none: run "
         "it at a terminal, or give --unattended (a rig whose meter follows the channel)\n"},
        {{S("campaign"), list, S("--book"), book, S("--unattended")},
         "tq08r: campaign asks for each reading at a terminal, and standard input is none: run "
         "it at a terminal, or give --meter and --unattended\n"},
    };
    Write(list, head + good);
    for (const auto &c : unattended) {
        const CliRun r = Tq08r(c.args);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_EQ(r.err, S(c.line));
    }
    EXPECT_FALSE(sim->stderrText().contains(QRegularExpression(S("\\] (line \\d )?rx "))))
        << "something was sent: " << sim->stderrText().toStdString();
    EXPECT_FALSE(BookMade());
}

// At a terminal: before each tag the campaign says which and where, and
// waits; Enter goes on, s skips the tag, q ends the campaign. A progress
// line on the terminal after each tag.
TEST_P(CampaignEndToEnd, AtATerminalItSaysWhereToConnectAndWaits)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    QProcess p;
    p.setStandardInputFile(terminal.slavePath());
    p.setStandardErrorFile(terminal.slavePath(), QIODevice::Append);
    StartTq08r(p, {S("campaign"), list, S("--book"), book, meter, S("--tags"),
                   S("FT-101,TT-103,XV-301"), S("--json")});
    QString screen;
    const QString prompt = S("then Enter (s: skip this tag, q: end the campaign): ");
    auto waitFor = [&](int prompts) {
        QDeadlineTimer deadline(30000);
        while (screen.count(prompt) < prompts) {
            if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
                return false;
            screen += QString::fromUtf8(terminal.readAll(20)).remove(QLatin1Char('\r'));
        }
        return true;
    };
    ASSERT_TRUE(waitFor(1)) << screen.toStdString();
    EXPECT_TRUE(screen.contains(S("tag FT-101 (1 of 3): CH1 of station 1 on COM3, 0 to 20 mA; "
                                  "Feed flow; pump \"P-1\"; Cabinet: C1\n"
                                  "connect the meter to CH1 of station 1 on COM3, then Enter")))
        << screen.toStdString();
    EXPECT_FALSE(sim->stderrText().contains(S("] rx 01 06"))) << "nothing written before Enter";
    ASSERT_TRUE(terminal.write("\n"));
    ASSERT_TRUE(waitFor(2)) << screen.toStdString();
    EXPECT_TRUE(screen.contains(S("campaign: 1 of 3 tags done: 1 passed, 0 failed, about ")))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains(S("tag TT-103 (2 of 3): CH3 of station 1 on COM3, 0 to 10 V")));
    ASSERT_TRUE(terminal.write("s\n"));
    ASSERT_TRUE(waitFor(3)) << screen.toStdString();
    ASSERT_TRUE(terminal.write("q\n"));
    const CliRun r = FinishTq08r(p);
    EXPECT_EQ(r.status, 0) << screen.toStdString();
    const QJsonObject json = r.json();
    EXPECT_EQ(TagsWhere(json, "state", S("checked")), QStringList{S("FT-101")});
    EXPECT_EQ(TagsWhere(json, "state", S("skipped")), QStringList{S("TT-103")});
    EXPECT_EQ(TagsWhere(json, "state", S("not done")), QStringList{S("XV-301")});
    EXPECT_EQ(WritesAfter(0).keys(), QList<Output>{OutputOf(S("FT-101"))});
    EXPECT_EQ(Checks().size(), 1);
}

// A site test with a handheld meter: no --meter, the readings typed at the
// terminal as loopcheck asks for them; the result in the book as typed.
TEST_P(CampaignEndToEnd, ReadingsTypedAtTheTerminalGoIntoTheBook)
{
    StartCabinet();
    if (HasFatalFailure())
        return;
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    QProcess p;
    p.setStandardInputFile(terminal.slavePath());
    StartTq08r(p, {S("campaign"), list, S("--book"), book, S("--tags"), S("TT-103,XV-302"),
                   S("--json"), S("--by"), S("site")});
    QString err;
    const QString measured = S("Measured V (Enter: as seen, s: skip, q: quit): ");
    const QString connect = S("then Enter (s: skip this tag, q: end the campaign): ");
    auto answer = [&](const QString &asked, int count, const char *text) {
        QDeadlineTimer deadline(30000);
        while (err.count(asked) < count) {
            if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
                return false;
            p.waitForReadyRead(20);
            err += QString::fromUtf8(p.readAllStandardError());
            terminal.readAll(0); // the echo
        }
        return terminal.write(QByteArray(text) + '\n');
    };
    ASSERT_TRUE(answer(connect, 1, "")) << err.toStdString();
    ASSERT_TRUE(answer(measured, 1, "0.002")) << err.toStdString();
    ASSERT_TRUE(answer(measured, 2, "10.01 V")) << err.toStdString();
    ASSERT_TRUE(answer(connect, 2, "")) << err.toStdString();
    EXPECT_TRUE(err.contains(S("connect your meter to CH2 of station 5 on %1").arg(line3)));
    ASSERT_TRUE(answer(measured, 3, "0")) << err.toStdString();
    ASSERT_TRUE(answer(measured, 4, "10.2")) << err.toStdString();
    const CliRun r = FinishTq08r(p);
    EXPECT_EQ(r.status, 7) << (err + r.err).toStdString();
    EXPECT_EQ(TagsWhere(r.json(), "verdict", S("pass")), QStringList{S("TT-103")});
    EXPECT_EQ(TagsWhere(r.json(), "verdict", S("fail")), QStringList{S("XV-302")});
    const QList<tq08cli::BookEntry> checks = Checks();
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].technician, S("site"));
    EXPECT_TRUE(checks[0].passed);
    EXPECT_FALSE(checks[1].passed);
    EXPECT_NEAR(checks[1].worstPercent.value_or(0), 2.0, 1e-9); // 10.2 V for 10 V
}

INSTANTIATE_TEST_SUITE_P(Books, CampaignEndToEnd,
                         ::testing::Values(BookKind::SQLite, BookKind::PostgreSQL),
                         [](const ::testing::TestParamInfo<BookKind> &info) {
                             return BookKindName(info.param).toStdString();
                         });

} // namespace
