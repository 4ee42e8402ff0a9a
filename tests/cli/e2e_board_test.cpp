// End to end: the progress board, `tq08r book serve`, the real program
// serving a book made by the real campaign against tq08r-sim (a passed, a
// failed, a due and two never-checked tags, one with markup in its name),
// read by headless Chromium on 127.0.0.1 and by Qt's own HTTP client: the
// tag rows as `book status --json` gives them, the texts escaped, the refresh
// that shows a result recorded after the page was opened, the methods it
// refuses, and the book unchanged by every request. Off the loopback
// address, in a network namespace of its own (unshare -rn), nothing is
// answered without the token. And the addresses it refuses, the port in
// use, the end by a signal.

#include <gtest/gtest.h>

#include <csignal>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include "board/board_page.h"
#include "book/book.h"
#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"
#include "support/tool_run.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

using tq08test::RunTool;
using tq08test::Tool;
using tq08test::ToolRun;

QString Unescaped(QString text)
{
    text.replace(S("&lt;"), S("<")).replace(S("&gt;"), S(">")).replace(S("&quot;"), S("\""));
    text.replace(S("&#39;"), S("'")).replace(S("&amp;"), S("&"));
    return text;
}

// The tag rows of a page as Chromium's DOM holds them: each tag with its
// verdict's class, in the page's order.
QList<QPair<QString, QString>> DomTagRows(const QString &dom)
{
    static const QRegularExpression row(S("<tr class=\"tag (\\w+)\" data-tag=\"([^\"]*)\">"));
    QList<QPair<QString, QString>> rows;
    auto it = row.globalMatch(dom);
    while (it.hasNext()) {
        const auto m = it.next();
        rows.append({Unescaped(m.captured(2)), m.captured(1)});
    }
    return rows;
}

// What a row's class must be for a tag of `book status --json`.
QString ExpectedClass(const QJsonObject &t, const QDate &today)
{
    if (!t.value(QLatin1String("checked")).toBool())
        return S("never");
    if (!t.value(QLatin1String("passed")).toBool())
        return S("failed");
    const QDate due = QDate::fromString(t.value(QLatin1String("due")).toString(), Qt::ISODate);
    return due.isValid() && due <= today.addDays(tq08cli::BoardDueWindowDays) ? S("due")
                                                                                : S("passed");
}

struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// One request with Qt's HTTP client, on the event loop, bounded.
HttpAnswer Http(const QByteArray &method, const QUrl &url,
                const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[k, v] : headers)
        request.setRawHeader(k, v);
    // A HEAD as HEAD (its answer has a length and no body), another method
    // with a body that would change a tag if anything took it.
    QNetworkReply *reply =
        method == "HEAD" ? manager.head(request)
                         : manager.sendCustomRequest(request, method,
                                                     method == "GET"
                                                         ? QByteArray()
                                                         : QByteArray("tag=FT-101&verdict=pass"));
    HttpAnswer a;
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000)) {
        ADD_FAILURE() << method.constData() << " " << url.toString().toStdString() << " got no answer";
        reply->abort();
    }
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    for (const auto &[k, v] : reply->rawHeaderPairs())
        a.headers.insert(k.toLower(), v);
    delete reply;
    return a;
}

// A HEAD and then a GET of the stylesheet on one connection: the bytes that
// came after the HEAD's headers (the GET's answer, when the HEAD had no body).
QByteArray AfterAHead(const QUrl &url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(10000))
        return "(no connection)";
    QByteArray got;
    auto until = [&](auto done) {
        return QTest::qWaitFor(
            [&] {
                got += socket.readAll();
                return done();
            },
            10000);
    };
    socket.write("HEAD " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: " +
                 url.host().toUtf8() + "\r\n\r\n");
    if (!until([&] { return got.contains("\r\n\r\n"); }))
        return "(no answer to the HEAD)";
    const qsizetype end = got.indexOf("\r\n\r\n") + 4;
    socket.write("GET /board.css HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\n\r\n");
    (void)until([&] { return got.mid(end).contains("tr.tag.failed"); });
    return got.mid(end);
}

QByteArray FileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// tq08r book serve, running until it is stopped: the address it printed.
class Served
{
public:
    explicit Served(const QStringList &args)
    {
        StartTq08r(process_, QStringList{S("book"), S("serve")} + args);
        // It has started when it prints its address (or has ended).
        (void)QTest::qWaitFor(
            [this] {
                out_ += QString::fromUtf8(process_.readAllStandardOutput());
                return out_.contains(QLatin1Char('\n')) || process_.state() == QProcess::NotRunning;
            },
            30000);
        const auto m = QRegularExpression(S("(http://\\S+)")).match(out_);
        if (m.hasMatch())
            url_ = QUrl(m.captured(1));
    }
    ~Served() { Stop(SIGTERM); }
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;

    QUrl Url() const { return url_; }
    QUrl At(const QString &pathAndQuery) const
    {
        return url_.resolved(QUrl(pathAndQuery));
    }
    QString Out() const { return out_; }
    QString Err() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
    // Sends `signal` and waits for the end: the exit status (-1: it did not end).
    int Stop(int signal)
    {
        if (process_.state() == QProcess::NotRunning)
            return status_;
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
            return status_ = -1;
        }
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        Err();
        return status_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QString out_, err_;
    QUrl url_;
    int status_ = -1;
};

// Headless Chromium with a profile of its own, talking to 127.0.0.1 only.
QStringList ChromiumArgs(const QString &profile)
{
    return {S("--headless"),
            S("--no-sandbox"),
            S("--disable-gpu"),
            S("--no-first-run"),
            S("--disable-background-networking"),
            S("--disable-component-update"),
            S("--disable-sync"),
            S("--disable-extensions"),
            S("--no-pings"),
            S("--user-data-dir=") + profile};
}

QString ChromiumDom(const QUrl &url)
{
    QTemporaryDir profile;
    const ToolRun r = RunTool(Tool("chromium"),
                              ChromiumArgs(profile.path()) << S("--dump-dom") << url.toString(), 120000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    return r.out;
}

class BoardEndToEnd : public SimEndToEnd
{
protected:
    BoardEndToEnd() : SimEndToEnd({.simPort = 3, .needsCli = true, .windowsSettings = true}) {}

    QString list, book, meter;
    const QString odd = S("XV-<script>alert(1)</script>");

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QFileInfo::exists(QFileInfo(QStringLiteral(TQ08R_CLI_PATH)).dir().filePath(S("tq08r-meter.so"))))
            << "the meter module is not beside tq08r";
        list = dir.filePath(S("plant.csv"));
        book = dir.filePath(S("plant.sqlite"));
    }

    // The plant: station 1 behind port 3, its CH2 1.5 % high; the meter
    // follows the output written last. Two cabinets; TT-103 is due again
    // ten days after it passes.
    void MakeBook()
    {
        StartSim({S("--module"), S("address=1,error=CH2:1.5%"), S("--meter-listen"),
                  S("tcp://127.0.0.1:0"), S("--meter-wired"), S("last"), S("--meter-rate"), S("200")});
        if (HasFatalFailure())
            return;
        const QUrl url(sim->meterUrl());
        ASSERT_GT(url.port(), 0) << sim->stderrText().toStdString();
        meter = S("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/%1").arg(url.port());
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("tag,port,station,channel,unit,points,interval,description,cabinet\n"
                "FT-101,COM3,1,CH1,mA,0 100,365,Feed flow,C1\n"
                "FT-102,COM3,1,CH2,mA,0 100,365,\"Return flow, <b>pump</b> & \"\"P-2\"\"\",C1\n"
                "TT-103,COM3,1,CH3,mA,0 100,10,Temperature,C2\n"
                "LT-104,COM3,1,CH4,mA,0 100,365,Level,C2\n"
                "XV-<script>alert(1)</script>,COM3,2,CH1,V,0 100,365,Valve,C2\n");
        f.close();
        const CliRun r = Campaign(S("FT-101,FT-102,TT-103"));
        ASSERT_EQ(r.status, 7) << r.out.toStdString() << r.err.toStdString();
    }

    CliRun Campaign(const QString &tags)
    {
        return Tq08r({S("campaign"), list, S("--book"), book, S("--unattended"), meter, S("--tags"),
                      tags, S("--by"), S("R. Keller")},
                     120000);
    }

    QJsonArray StatusTags()
    {
        const CliRun r = Tq08r({S("book"), S("status"), S("--json"), S("--book"), book});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return r.json().value(QLatin1String("tags")).toArray();
    }

    // What says the book is as it was: its chain's verdict and length, its
    // revision and the bytes of its file.
    QString BookState()
    {
        const CliRun v = Tq08r({S("book"), S("verify"), S("--json"), S("--book"), book});
        EXPECT_EQ(v.status, 0) << v.err.toStdString();
        tq08cli::Book b;
        QString error;
        EXPECT_TRUE(b.OpenReadOnly(book, error)) << error.toStdString();
        const auto revision = b.Revision(error);
        return S("%1 %2 %3 %4")
            .arg(v.json().value(QLatin1String("sound")).toBool())
            .arg(v.json().value(QLatin1String("entries")).toInt())
            .arg(revision.value_or(S("none")), QString::fromLatin1(FileSha256(book)));
    }
};

} // namespace

// The page as Chromium shows it: one row per tag of `book status --json`,
// each in its verdict's class, the texts of the list as text; every page it
// links to answers, every method but GET and HEAD is refused, and the book
// is the same after all of it.
TEST_F(BoardEndToEnd, ChromiumShowsEachTagAsBookStatusSaysAndNoRequestChangesTheBook)
{
    MakeBook();
    if (HasFatalFailure())
        return;
    const QString before = BookState();
    const QJsonArray status = StatusTags();
    ASSERT_EQ(status.size(), 5);

    Served board({S("--book"), book, S("--listen"), S("127.0.0.1:0")});
    ASSERT_TRUE(board.Url().isValid()) << board.Out().toStdString() << board.Err().toStdString();
    EXPECT_EQ(board.Url().host(), S("127.0.0.1"));
    EXPECT_FALSE(board.Out().contains(S("token"))) << "no token on the loopback address";

    const QString dom = ChromiumDom(board.Url());
    const QDate today = QDateTime::currentDateTimeUtc().date();
    QList<QPair<QString, QString>> expected;
    for (const QJsonValue &t : status)
        expected.append({t.toObject().value(QLatin1String("tag")).toString(),
                         ExpectedClass(t.toObject(), today)});
    EXPECT_EQ(DomTagRows(dom), expected) << dom.toStdString();
    // And what those are, as the campaign left them.
    const QList<QPair<QString, QString>> verdicts = {
        {S("FT-101"), S("passed")}, {S("FT-102"), S("failed")}, {S("TT-103"), S("due")},
        {S("LT-104"), S("never")},  {odd, S("never")}};
    EXPECT_EQ(expected, verdicts);
    EXPECT_TRUE(dom.contains(S("<title>tq08r board: 5 tags: 1 passed, 1 failed, 1 due, 2 never checked</title>")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(S("<svg class=\"progress\"")));
    // The list's markup is text on the page, never an element of it.
    EXPECT_FALSE(dom.contains(S("<script"), Qt::CaseInsensitive)) << dom.toStdString();
    EXPECT_FALSE(dom.contains(S("<b>pump")));
    EXPECT_TRUE(dom.contains(S("XV-&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(dom.contains(S("Return flow, &lt;b&gt;pump&lt;/b&gt; &amp; \"P-2\"")));

    // Every page it links to, as a browser and as a HEAD.
    QStringList links;
    auto it = QRegularExpression(S("href=\"([^\"]+)\"")).globalMatch(dom);
    while (it.hasNext())
        links << Unescaped(it.next().captured(1));
    links.removeDuplicates();
    ASSERT_GE(links.size(), 9) << dom.toStdString(); // the stylesheet, 5 tags, 2 sheets, 2 cabinets
    int sheets = 0;
    for (const QString &link : std::as_const(links)) {
        const HttpAnswer get = Http("GET", board.At(link));
        EXPECT_EQ(get.status, 200) << link.toStdString();
        EXPECT_EQ(get.headers.value("x-content-type-options"), "nosniff") << link.toStdString();
        EXPECT_EQ(get.headers.value("cache-control"), "no-store") << link.toStdString();
        if (link.startsWith(S("/sheet"))) {
            ++sheets;
            EXPECT_TRUE(get.body.contains("Loop check")) << link.toStdString();
            EXPECT_TRUE(get.headers.value("content-security-policy").contains("script-src 'none'"));
        }
        const HttpAnswer head = Http("HEAD", board.At(link));
        EXPECT_EQ(head.status, 200) << link.toStdString();
        EXPECT_TRUE(head.body.isEmpty()) << link.toStdString();
        EXPECT_EQ(head.headers.value("content-length"), QByteArray::number(get.body.size()))
            << link.toStdString();
    }
    // A HEAD's answer ends with its headers: the next answer on the
    // connection comes right after them.
    EXPECT_TRUE(AfterAHead(board.Url()).startsWith("HTTP/1.1 200 OK\r\n"))
        << AfterAHead(board.Url()).left(200).constData();
    EXPECT_EQ(sheets, 3) << "the last checks of FT-101, FT-102 and TT-103";
    // A tag's history in Chromium: its checks, its name escaped.
    const QString history = ChromiumDom(board.At(S("/tag?name=") + QUrl::toPercentEncoding(odd)));
    EXPECT_TRUE(history.contains(S("<h1>XV-&lt;script&gt;alert(1)&lt;/script&gt;</h1>"))) << history.toStdString();
    EXPECT_FALSE(history.contains(S("<script"), Qt::CaseInsensitive));
    const QString ft102 = ChromiumDom(board.At(S("/tag?name=FT-102")));
    EXPECT_TRUE(ft102.contains(S("as found and left"))) << ft102.toStdString();
    EXPECT_TRUE(ft102.contains(S("R. Keller")));

    for (const char *method : {"POST", "PUT", "DELETE", "PATCH"}) {
        for (const QString &where : {S("/"), S("/tag?name=FT-101"), links.last()}) {
            const HttpAnswer a = Http(method, board.At(where));
            EXPECT_EQ(a.status, 405) << method << " " << where.toStdString();
            EXPECT_EQ(a.headers.value("allow"), "GET, HEAD") << method;
        }
    }
    EXPECT_EQ(BookState(), before) << "a request changed the book";
    EXPECT_EQ(board.Stop(SIGTERM), 0) << board.Err().toStdString();
}

// The page reloads itself: Chromium keeps it open (its title, as its
// DevTools list gives it, holds the totals) while the real campaign records
// a result; the page it shows next counts it.
TEST_F(BoardEndToEnd, TheRefreshShowsAResultRecordedAfterThePageWasOpened)
{
    MakeBook();
    if (HasFatalFailure())
        return;
    Served board({S("--book"), book, S("--listen"), S("127.0.0.1:0")});
    ASSERT_TRUE(board.Url().isValid()) << board.Err().toStdString();

    QTemporaryDir profile;
    QProcess chromium;
    chromium.start(Tool("chromium"), ChromiumArgs(profile.path())
                                         << S("--remote-debugging-port=0") << board.Url().toString());
    auto stopChromium = qScopeGuard([&chromium] {
        chromium.terminate();
        if (!chromium.waitForFinished(10000)) {
            chromium.kill();
            chromium.waitForFinished(5000);
        }
    });
    QString devtools;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(QDir(profile.path()).filePath(S("DevToolsActivePort")));
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QString port = QString::fromLatin1(f.readLine()).trimmed();
            if (port.isEmpty())
                return false;
            devtools = S("http://127.0.0.1:%1/json/list").arg(port);
            return true;
        },
        30000))
        << chromium.readAllStandardError().toStdString();
    auto title = [&devtools, &board] {
        const HttpAnswer a = Http("GET", QUrl(devtools));
        for (const QJsonValue &t : QJsonDocument::fromJson(a.body).array()) {
            const QJsonObject o = t.toObject();
            if (o.value(QLatin1String("type")).toString() == QLatin1String("page") &&
                o.value(QLatin1String("url")).toString().startsWith(board.Url().toString()))
                return o.value(QLatin1String("title")).toString();
        }
        return QString();
    };
    const QString opened = S("tq08r board: 5 tags: 1 passed, 1 failed, 1 due, 2 never checked");
    QString seen;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (seen = title()) == opened; }, 30000)) << seen.toStdString();

    const CliRun r = Campaign(S("LT-104"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString after = S("tq08r board: 5 tags: 2 passed, 1 failed, 1 due, 1 never checked");
    // Within a refresh (and the time the campaign took meanwhile).
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = title()) == after; },
                                (tq08cli::BoardRefreshSeconds + 20) * 1000))
        << seen.toStdString();
}

// Off the loopback address (0.0.0.0, in a network namespace of its own,
// reached at its loopback): the token printed once, nothing of the book
// without it or with a wrong one, the page with it as a bearer or a cookie;
// a first visit with ?token= sets the cookie and leaves the address clean.
TEST(BoardOffLoopback, ARequestWithoutTheTokenIsRefusedAndNothingOfTheBookShown)
{
#ifndef TQ08R_CLI_PATH
    FAIL() << "tq08r is not built";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(S("team.sqlite"));
    {
        tq08cli::Book b;
        QString error;
        ASSERT_TRUE(b.Open(path, error)) << error.toStdString();
        tq08cli::ListRow row;
        row.line = 2;
        row.cells = {{S("tag"), S("FT-777")}, {S("port"), S("COM3")}};
        ASSERT_TRUE(b.ImportList(S("team.csv"), "FT-777", {row}, error)) << error.toStdString();
    }
    const QString unshare = Tool("unshare"), curl = Tool("curl"), ip = Tool("ip");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(RunTool(unshare, {S("-rn"), S("true")}).status, 0)
        << "a network namespace cannot be made here (unshare -rn)";
    QFile script(dir.filePath(S("inside.sh")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"(set -u
cd "$1"
ip=$2 tq08r=$3 curl=$4
"$ip" link set lo up
"$tq08r" book serve --book "$1/team.sqlite" --listen 0.0.0.0:18080 >served.out 2>served.err &
pid=$!
for _ in $(seq 300); do grep -q 'token=' served.out && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
token=$(grep -o 'token=[0-9a-f]*' served.out | head -1 | cut -d= -f2)
ask() { name=$1; shift; "$curl" -s -o "$name.body" -D "$name.head" -w '%{http_code}' "$@" >"$name.code"; }
ask none http://127.0.0.1:18080/
ask tag 'http://127.0.0.1:18080/tag?name=FT-777'
ask css http://127.0.0.1:18080/board.css
ask wrong -H "Authorization: Bearer 0123456789abcdef0123456789abcdef01234567" http://127.0.0.1:18080/
ask wrongcookie -b "tq08r_board=${token}0" http://127.0.0.1:18080/
ask bearer -H "Authorization: Bearer $token" http://127.0.0.1:18080/
ask first "http://127.0.0.1:18080/tag?token=$token&name=FT-777"
ask cookie -b "tq08r_board=$token" http://127.0.0.1:18080/
ask post -X POST -H "Authorization: Bearer $token" http://127.0.0.1:18080/
kill -TERM $pid
wait $pid
echo $? >served.status
)");
    script.close();
    const ToolRun run = RunTool(unshare, {S("-rn"), S("bash"), script.fileName(), dir.path(), ip,
                                          S(TQ08R_CLI_PATH), curl},
                                60000);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    auto read = [&dir](const QString &name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString out = read(S("served.out"));
    const auto m = QRegularExpression(S("token=([0-9a-f]{40})\\b")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString() << read(S("served.err")).toStdString();
    const QString token = m.captured(1);
    EXPECT_EQ(out.count(token), 1) << "the token is printed once";
    EXPECT_EQ(read(S("served.status")).trimmed(), S("0")) << read(S("served.err")).toStdString();
    const struct {
        const char *name;
        const char *code;
        bool showsTheBook;
    } cases[] = {
        {"none", "401", false},  {"tag", "401", false},    {"css", "401", false},
        {"wrong", "403", false}, {"wrongcookie", "403", false}, {"bearer", "200", true},
        {"first", "303", false}, {"cookie", "200", true},  {"post", "405", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read(S(c.name) + S(".code")), S(c.code)) << c.name;
        EXPECT_EQ(read(S(c.name) + S(".body")).contains(S("FT-777")), c.showsTheBook) << c.name;
        EXPECT_FALSE(read(S(c.name) + S(".body")).contains(token)) << c.name;
    }
    const QString first = read(S("first.head"));
    EXPECT_TRUE(first.contains(S("Set-Cookie: tq08r_board=%1; HttpOnly; SameSite=Strict; Path=/").arg(token)))
        << first.toStdString();
    EXPECT_TRUE(first.contains(S("Location: /tag?name=FT-777"))) << first.toStdString();
    EXPECT_TRUE(read(S("none.head")).contains(S("WWW-Authenticate: Bearer")));
    // The token is nowhere but where it was printed: not in the book, not on
    // standard error, not in the settings folder.
    EXPECT_FALSE(read(S("served.err")).contains(token));
    for (const QString &folder : {dir.path(), qEnvironmentVariable("XDG_CONFIG_HOME")}) {
        if (folder.isEmpty())
            continue;
        const ToolRun grep = RunTool(Tool("grep"), {S("-rlF"), token, folder,
                                                   S("--exclude=served.out")});
        QStringList files = grep.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        files.removeIf([](const QString &f) { return f.endsWith(S(".head")); }); // the cookie sent back
        EXPECT_TRUE(files.isEmpty()) << files.join(S(", ")).toStdString();
    }
#endif
}

// What the board refuses before it serves, each with one line and status 2
// (a bad address, no book) or 3 (the address in use); and its end by a
// signal: 0 after Ctrl+C or SIGTERM, 128 + N after another.
TEST(BoardServeRefusals, BadAddressesNoBookAPortInUseAndTheEndBySignal)
{
#ifndef TQ08R_CLI_PATH
    FAIL() << "tq08r is not built";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(S("b.sqlite"));
    {
        tq08cli::Book b;
        QString error;
        ASSERT_TRUE(b.Open(path, error)) << error.toStdString();
    }
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString missing = dir.filePath(S("none.sqlite"));
    const struct {
        QStringList args;
        int status;
        const char *line;
    } cases[] = {
        {{S("--book"), path, S("--listen"), S("127.0.0.010:8080")}, 2,
         "--listen \"127.0.0.010:8080\" refused: \"127.0.0.010\" is no address to listen on"},
        {{S("--book"), path, S("--listen"), S("127.0.0.1:99999")}, 2,
         "--listen \"127.0.0.1:99999\" refused: the port \"99999\" is no port"},
        {{S("--book"), path, S("--listen"), S("127.0.0.1:08080")}, 2, "the port \"08080\" is no port"},
        {{S("--book"), path, S("--listen"), S("localhost")}, 2, "give the address and the port"},
        {{S("--book"), path, S("--listen"), S("::1:8080")}, 2, "written in brackets"},
        {{S("--book"), missing}, 2, "cannot be opened: there is no book there"},
        {{S("--book"), path, S("--json")}, 2, "book serve has no --json"},
        {{S("--book"), path, S("extra")}, 2, "book serve takes no argument \"extra\""},
        {{S("--book"), path, S("--listen"), S("127.0.0.1:%1").arg(taken.serverPort())}, 3,
         "is in use: another program listens there"},
    };
    for (const auto &c : cases) {
        const CliRun r = Tq08r(QStringList{S("book"), S("serve")} + c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(S(c.line))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing)) << "a book was made";
    for (const auto &[signal, status] : {std::pair{SIGINT, 0}, {SIGTERM, 0}, {SIGHUP, 128 + SIGHUP}}) {
        Served board({S("--book"), path, S("--listen"), S("127.0.0.1:0")});
        ASSERT_TRUE(board.Url().isValid()) << board.Err().toStdString();
        EXPECT_EQ(Http("GET", board.Url()).status, 200);
        EXPECT_EQ(board.Stop(signal), status) << signal << ": " << board.Err().toStdString();
    }
#endif
}
