// End to end: tq08r watch listens on the simulator's tap while tq08r
// commands and mbpoll talk to three simulated modules on the line. Every
// exchange is reported exactly as the commands themselves saw it (their
// --verbose frames), the writes in units, the collision at the address two
// modules share, the request that got no reply and the request sent while a
// reply was due; the tap is never written to; tshark reads the capture.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "cli/cli_run.h"
#include "codec/codec.h"
#include "support/device_server_relay.h"
#include "support/line_traffic.h"
#include "support/pty_pair.h"
#include "support/rtu_frame.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// The frames a command's --verbose shows, in order.
QStringList VerboseFrames(const QString &err)
{
    QStringList frames;
    const QStringList lines = err.split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString l = lines[i].trimmed();
        if (l == S("发送:") || l == S("接收:"))
            frames << lines[i + 1].trimmed();
    }
    return frames;
}

QList<QJsonObject> JsonLines(const QString &text)
{
    QList<QJsonObject> list;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        list << QJsonDocument::fromJson(line.toUtf8()).object();
    return list;
}

// Reads the watch's standard output until a line holds `hex`, at most 30 s.
bool WaitForFrame(QProcess &watch, QString &out, const QString &hex)
{
    QDeadlineTimer deadline(30000);
    while (!out.contains(QStringLiteral("\"hex\":\"%1\"").arg(hex))) {
        if (deadline.hasExpired() || watch.state() == QProcess::NotRunning)
            return false;
        watch.waitForReadyRead(500);
        out += QString::fromUtf8(watch.readAllStandardOutput());
    }
    return true;
}

// Each test starts its own simulator on a line it names.
class WatchEndToEnd : public SimEndToEnd, public ::testing::WithParamInterface<bool>
{
protected:
    WatchEndToEnd() : SimEndToEnd({.needsCli = true}) {}
};

TEST_P(WatchEndToEnd, ReportsEveryExchangeOfALineOfThreeModulesAsTheMasterSawIt)
{
    const bool lumps = GetParam();
    const QString line = dir.filePath(S("line")), tap = dir.filePath(S("tap"));
    const QString capture = dir.filePath(S("line.pcap"));
    QStringList simOptions = {S("--link"), line, S("--tap"), tap, S("--seed"), S("29"),
                              S("--module"), S("address=1"), S("--module"), S("address=2"),
                              S("--module"), S("address=2")};
    if (lumps)
        simOptions << S("--tap-lumps");
    SimModule sim(simOptions);
    ASSERT_TRUE(sim.start());
    // The simulator says where its line is, then opens its tap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(tap); }, 15000));

    QProcess watch;
    StartTq08r(watch, {S("watch"), S("--port"), tap, S("--json"), S("--unit=mA"), S("--verbose"),
                       S("--reply-timeout=5000"), S("--pcap"), capture});
    ASSERT_TRUE(watch.waitForStarted(5000));
    QString err;
    for (QDeadlineTimer d(15000); !err.contains(S("nothing is sent")) && !d.hasExpired();) {
        watch.waitForReadyRead(200);
        err += QString::fromUtf8(watch.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(S("nothing is sent"))) << err.toStdString();

    // The master's side: each command with its frames as it saw them.
    struct Step {
        QStringList args;
        int status;
    } script[] = {
        {{S("get"), S("baud"), S("--station=1")}, 0},
        {{S("set"), S("output"), S("CH2"), S("12"), S("--unit=mA"), S("--station=1")}, 0},
        {{S("get"), S("baud"), S("--station=2"), S("--retries=0")}, 5}, // two modules answer
        {{S("get"), S("baud"), S("--station=7"), S("--retries=0"), S("--timeout=100")}, 4},
        {{S("get"), S("output"), S("CH2"), S("--station=1")}, 0}, // while 7's reply is due
    };
    QStringList expected;
    for (const Step &step : script) {
        const CliRun r = Tq08r(step.args + QStringList{S("--port"), line, S("--verbose")});
        EXPECT_EQ(r.status, step.status) << step.args.join(' ').toStdString() << r.err.toStdString();
        expected << VerboseFrames(r.err);
    }
    // An independent master reads what tq08r wrote.
    const QString mbpoll = QStandardPaths::findExecutable(S("mbpoll"));
    ASSERT_FALSE(mbpoll.isEmpty()) << "mbpoll is not installed (scripts/deps installs it)";
    QProcess p;
    p.start(mbpoll, {S("-m"), S("rtu"), S("-a"), S("1"), S("-b"), S("9600"), S("-P"), S("none"),
                     S("-r"), S("421"), S("-c"), S("4"), S("-1"), line});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    expected << S("01 03 01 A4 00 04 04 16") << S("01 03 08 00 00 25 80 00 00 00 00 93 3C");
    ASSERT_EQ(expected.size(), 11) << expected.join('|').toStdString();

    QString out;
    ASSERT_TRUE(WaitForFrame(watch, out, expected.last())) << out.toStdString();
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    const CliRun w = FinishTq08r(watch);
    out += w.out;
    EXPECT_EQ(w.status, 0) << w.err.toStdString();

    const QList<QJsonObject> objects = JsonLines(out);
    QList<QJsonObject> found; // as the watch gave them out (and the capture holds them)
    for (const QJsonObject &o : objects)
        if (o.contains(S("hex")))
            found << o;
    // Each frame as the master saw it, the collision's garbled bytes as one
    // damaged frame: no frame cut, nothing joined. Handed on in lumps, the
    // garbled bytes may come as two damaged pieces: a pause after a piece of
    // one or two bytes ends a damaged run (it may be a frame's end), and
    // where the lumps fall depends on the moment. Only damaged pieces that
    // follow one another are put together again; a frame cut into pieces
    // would still be damaged where a request or reply is due, and fail.
    QList<QJsonObject> frames;
    for (const QJsonObject &o : found) {
        const bool damaged = o.value(S("kind")).toString() == S("damaged");
        if (GetParam() && damaged && !frames.isEmpty() &&
            frames.last().value(S("kind")).toString() == S("damaged")) {
            frames.last().insert(S("hex"), frames.last().value(S("hex")).toString() + S(" ") +
                                               o.value(S("hex")).toString());
            continue;
        }
        frames << o;
    }
    QStringList seen;
    for (const QJsonObject &o : frames)
        seen << o.value(S("hex")).toString();
    EXPECT_EQ(seen, expected) << out.toStdString();
    ASSERT_EQ(frames.size(), 11);
    const char *kinds[] = {"request", "reply",   "request", "reply",   "request", "damaged",
                           "request", "request", "reply",   "request", "reply"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(frames[i].value(S("kind")).toString(), S(kinds[i])) << i;
    EXPECT_EQ(frames[2].value(S("text")).toString(), S("set CH2 output 12.0000 mA (9600)"));
    EXPECT_EQ(frames[3].value(S("text")).toString(), S("done"));
    EXPECT_TRUE(frames[5].value(S("collision")).toBool());
    EXPECT_EQ(frames[5].value(S("station")).toInt(), 2);
    EXPECT_EQ(frames[6].value(S("station")).toInt(), 7);
    EXPECT_TRUE(frames[7].value(S("second_master")).toBool());
    EXPECT_EQ(frames[7].value(S("due_station")).toInt(), 7);
    EXPECT_EQ(frames[8].value(S("text")).toString(), S("CH2 output 12.0000 mA (9600)"));
    int noReplies = 0;
    for (const QJsonObject &o : objects)
        if (o.value(S("kind")).toString() == S("no reply")) {
            ++noReplies;
            EXPECT_EQ(o.value(S("station")).toInt(), 7);
        }
    EXPECT_EQ(noReplies, 1);
    const QJsonObject summary = objects.last().value(S("summary")).toObject();
    ASSERT_FALSE(summary.isEmpty()) << out.toStdString();
    QMap<int, QJsonObject> stations;
    for (const QJsonValue &v : summary.value(S("stations")).toArray())
        stations[v.toObject().value(S("station")).toInt()] = v.toObject();
    EXPECT_EQ(stations.keys(), (QList<int>{1, 2, 7})) << out.toStdString();
    EXPECT_EQ(stations[1].value(S("written")).toObject().value(S("CH2 output")).toObject().value(S("raw")).toInt(),
              9600);
    EXPECT_EQ(stations[1].value(S("requests")).toInt(), 4);
    EXPECT_EQ(stations[1].value(S("replies")).toInt(), 4);
    EXPECT_EQ(stations[2].value(S("collisions")).toInt(), 1);
    EXPECT_EQ(stations[7].value(S("no_replies")).toInt(), 1);
    EXPECT_EQ(summary.value(S("damaged_elsewhere")).toInt(), 0);

    // The listener never wrote to the line: the simulator counts what comes
    // in on the tap.
    sim.stop();
    EXPECT_FALSE(sim.stderrText().contains(S("the tap was written to"))) << sim.stderrText().toStdString();

    // The capture, as tshark reads it with the documented setting.
    const QString tshark = QStandardPaths::findExecutable(S("tshark"));
    if (tshark.isEmpty())
        GTEST_FAIL() << "tshark is not installed (scripts/deps installs it)";
    QProcess t;
    t.start(tshark, {S("-o"), S("uat:user_dlts:\"User 0 (DLT=147)\",\"mbrtu\",\"1\",\"\",\"0\",\"\""),
                     S("-r"), capture, S("-T"), S("fields"), S("-e"), S("mbrtu.unit_id"), S("-e"),
                     S("modbus.func_code")});
    ASSERT_TRUE(t.waitForFinished(60000));
    const QStringList rows =
        QString::fromUtf8(t.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), found.size()) << t.readAllStandardError().toStdString();
    for (int i = 0; i < found.size(); ++i) {
        const QStringList bytes = found[i].value(S("hex")).toString().split(QLatin1Char(' '));
        const QString want = found[i].value(S("kind")).toString() == S("damaged")
                                 ? QString()
                                 : QStringLiteral("%1\t%2")
                                       .arg(bytes[0].toInt(nullptr, 16))
                                       .arg(bytes[1].toInt(nullptr, 16) & 0x7F);
        EXPECT_EQ(rows[i].trimmed(), want) << i;
    }
    // Each record's first byte says the frame's way: 0 a request, 1 a reply,
    // 2 damaged bytes (after the 24-byte file header, each record is a
    // 16-byte header holding its length at bytes 8 to 11, then the record).
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pcap = file.readAll();
    qsizetype at = 24;
    for (int i = 0; i < found.size(); ++i) {
        ASSERT_LE(at + 17, pcap.size()) << i;
        const auto length = qFromLittleEndian<quint32>(pcap.constData() + at + 8);
        const QString kind = found[i].value(S("kind")).toString();
        const int way = kind == S("request") ? 0 : kind == S("damaged") ? 2 : 1;
        EXPECT_EQ(static_cast<uint8_t>(pcap[at + 16]), way) << i << " " << kind.toStdString();
        at += 16 + length;
    }
    EXPECT_EQ(at, pcap.size());
}

// Two masters on one line: tq08r on the simulator's line and mbpoll on its
// second master's terminal. The module answers tq08r 300 ms late; mbpoll asks
// meanwhile. The watch flags mbpoll's request as sent while a reply was due,
// and both masters still get their own answers.
TEST(WatchTwoMasters, ARequestOfTheSecondMasterWhileAReplyIsDueIsFlagged)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    const QString mbpoll = QStandardPaths::findExecutable(S("mbpoll"));
    ASSERT_FALSE(mbpoll.isEmpty()) << "mbpoll is not installed (scripts/deps installs it)";
    QTemporaryDir dir;
    const QString line = dir.filePath(S("line")), second = dir.filePath(S("second"));
    const QString tap = dir.filePath(S("tap"));
    SimModule sim({S("--link"), line, S("--second-master"), second, S("--tap"), tap,
                   S("--verbose"), S("--fault"), S("late=300:1")});
    ASSERT_TRUE(sim.start());
    // The simulator says where its line is, then opens its tap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(tap); }, 15000));
    QProcess watch;
    StartTq08r(watch, {S("watch"), S("--port"), tap, S("--json"), S("--verbose"), S("--reply-timeout=2000")});
    ASSERT_TRUE(watch.waitForStarted(5000));
    QString err;
    for (QDeadlineTimer d(15000); !err.contains(S("nothing is sent")) && !d.hasExpired();) {
        watch.waitForReadyRead(200);
        err += QString::fromUtf8(watch.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(S("nothing is sent"))) << err.toStdString();

    // The first master asks, and its answer is on the way.
    QProcess first;
    StartTq08r(first, {S("get"), S("baud"), S("--station=1"), S("--timeout=1500"),
                       S("--retries=0"), S("--port"), line});
    const QString request = S("rx 01 03 00 1F 00 01 B5 CC");
    for (QDeadlineTimer d(15000); !sim.stderrText().contains(request) && !d.hasExpired();)
        QTest::qWait(5);
    ASSERT_TRUE(sim.stderrText().contains(request)) << sim.stderrText().toStdString();
    // The second master asks meanwhile: two registers, so that its answer is
    // not of the shape the first master waits for.
    QProcess p;
    p.start(mbpoll, {S("-m"), S("rtu"), S("-a"), S("1"), S("-b"), S("9600"), S("-P"), S("none"),
                     S("-r"), S("421"), S("-c"), S("2"), S("-1"), second});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString()
                               << p.readAllStandardError().toStdString();
    const CliRun a = FinishTq08r(first);
    EXPECT_EQ(a.status, 0) << a.err.toStdString();
    EXPECT_EQ(a.out, S("baud  9600\n"));

    QString out;
    ASSERT_TRUE(WaitForFrame(watch, out, S("01 03 02 00 05 78 47"))) << out.toStdString();
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    out += FinishTq08r(watch).out;
    bool flagged = false;
    QStringList seen;
    for (const QJsonObject &o : JsonLines(out)) {
        if (!o.contains(S("hex")))
            continue;
        seen << o.value(S("hex")).toString();
        if (o.value(S("hex")).toString().startsWith(S("01 03 01 A4 00 02"))) {
            EXPECT_EQ(o.value(S("kind")).toString(), S("request"));
            EXPECT_TRUE(o.value(S("second_master")).toBool()) << out.toStdString();
            EXPECT_EQ(o.value(S("due_station")).toInt(), 1);
            flagged = true;
        }
    }
    EXPECT_TRUE(flagged) << out.toStdString();
    ASSERT_EQ(seen.size(), 4) << out.toStdString();
    EXPECT_EQ(seen[0], S("01 03 00 1F 00 01 B5 CC"));
    EXPECT_TRUE(seen[2].startsWith(S("01 03 04 "))) << out.toStdString();
    EXPECT_EQ(seen[3], S("01 03 02 00 05 78 47"));
    sim.stop();
    EXPECT_FALSE(sim.stderrText().contains(S("the tap was written to")));
}

// A device server that passes the line to its clients: watch on tcp://.
TEST(WatchOverNetwork, ADeviceServerPassesTheLineToTheWatch)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    QTemporaryDir dir;
    const QString line = dir.filePath(S("line")), tap = dir.filePath(S("tap"));
    SimModule sim({S("--link"), line, S("--tap"), tap, S("--address"), S("4")});
    ASSERT_TRUE(sim.start());
    // The simulator says where its line is, then opens its tap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(tap); }, 15000));
    DeviceServerRelay relay(DeviceServerRelay::Mode::Transparent, tap);
    relay.shareLine(true);
    ASSERT_TRUE(relay.listen());
    QProcess watch;
    StartTq08r(watch, {S("watch"), S("--port"), relay.url(), S("--json"), S("--unit=V")});
    ASSERT_TRUE(watch.waitForStarted(5000));
    auto pump = [&](const std::function<bool()> &done) {
        for (QDeadlineTimer d(30000); !done() && !d.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    ASSERT_TRUE(pump([&] { return relay.accepted() == 1; }));
    const CliRun set = Tq08r({S("set"), S("output"), S("CH3"), S("2.5"), S("--unit=V"),
                              S("--station=4"), S("--port"), line, S("--verbose")});
    ASSERT_EQ(set.status, 0) << set.err.toStdString();
    const QStringList frames = VerboseFrames(set.err);
    ASSERT_EQ(frames.size(), 2);
    QString out;
    ASSERT_TRUE(pump([&] {
        out += QString::fromUtf8(watch.readAllStandardOutput());
        return out.count(frames[1]) >= 2; // the request and its echo
    })) << out.toStdString();
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(pump([&] { return watch.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watch.exitCode(), 0);
    out += QString::fromUtf8(watch.readAllStandardOutput());
    const QList<QJsonObject> objects = JsonLines(out);
    ASSERT_GE(objects.size(), 3);
    EXPECT_EQ(objects[0].value(S("text")).toString(), S("set CH3 output 2.5000 V (4000)"));
    EXPECT_EQ(objects[1].value(S("kind")).toString(), S("reply"));
    EXPECT_TRUE(objects.last().contains(S("summary")));
    sim.stop();
    EXPECT_FALSE(sim.stderrText().contains(S("the tap was written to")));
}

// Starts tq08r watch on `device` with `args` and --verbose; true once it
// says it listens. Its standard output goes to `outFile` when one is given
// (a long watch writes more than a pipe holds while the test is busy).
bool StartWatch(QProcess &watch, const QString &device, const QStringList &args,
                const QString &outFile = QString())
{
    if (!outFile.isEmpty())
        watch.setStandardOutputFile(outFile);
    StartTq08r(watch, QStringList{S("watch"), S("--port"), device, S("--verbose")} + args);
    if (!watch.waitForStarted(5000))
        return false;
    QString err;
    for (QDeadlineTimer d(15000); !err.contains(S("nothing is sent")) && !d.hasExpired();) {
        watch.waitForReadyRead(200);
        err += QString::fromUtf8(watch.readAllStandardError());
    }
    return err.contains(S("nothing is sent"));
}

// The frames a watch reported as JSON lines, with the verdicts they stand for.
std::vector<line_traffic::Reported> ReportedFrames(const QList<QJsonObject> &objects)
{
    using tq08link::Verdict;
    std::vector<line_traffic::Reported> out;
    for (const QJsonObject &o : objects) {
        if (!o.contains(S("hex")))
            continue;
        line_traffic::Reported r;
        const auto bytes = GetByteArrForHexString(o.value(S("hex")).toString(), S(" "));
        if (!bytes)
            continue;
        r.bytes = *bytes;
        const QString kind = o.value(S("kind")).toString();
        const bool exception = r.bytes.size() > 1 && (r.bytes[1] & 0x80);
        r.verdict = kind == S("request")   ? Verdict::Request
                    : kind == S("damaged") ? Verdict::Damaged
                    : exception            ? Verdict::Exception
                                           : Verdict::Reply;
        r.uncertain = o.value(S("uncertain")).toBool();
        r.atUs = o.value(S("t")).toDouble() * 1e6;
        out.push_back(std::move(r));
    }
    return out;
}

// Known traffic (a master asking five stations on a busy line, noise bursts
// between and into frames, the bytes in lumps of 1 to 64 bytes 0 to 16 ms
// apart as a USB adapter hands them on) replayed with its timing through a
// pseudo-terminal into tq08r watch, and compared frame by frame with what it
// reported.
class WatchKnownTraffic : public SimEndToEnd, public ::testing::WithParamInterface<int32_t>
{
protected:
    WatchKnownTraffic() : SimEndToEnd({.needsCli = true}) {}
};

TEST_P(WatchKnownTraffic, FindsTheGoodFramesOfANoisyLineHandedOnInLumps)
{
    const int32_t rate = GetParam();
    line_traffic::Settings settings;
    settings.line = {rate, 0, 1};
    settings.seed = 41;
    settings.exchanges = rate == 9600 ? 700 : 2500; // about 25 s each
    const line_traffic::Traffic traffic = line_traffic::Generate(settings);
    ASSERT_GT(traffic.frames.size(), 1100u);
    ASSERT_GT(traffic.noiseBytes, 1000u);
    ASSERT_GT(traffic.spoiledFrames, 20u);

    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString outFile = dir.filePath(S("watch.jsonl"));
    QProcess watch;
    ASSERT_TRUE(StartWatch(watch, pty.linkPath(), {S("--json"), S("--baud"), QString::number(rate)},
                           outFile));
    // The line as it was, each lump at its moment.
    const auto start = std::chrono::steady_clock::now();
    for (const line_traffic::Lump &lump : traffic.lumps) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::llround(lump.atUs)));
        ASSERT_TRUE(pty.write(QByteArray(reinterpret_cast<const char *>(lump.bytes.data()),
                                         qsizetype(lump.bytes.size()))));
    }
    // Until the last good frame is reported.
    const QString last = S("\"hex\":\"%1\"").arg(GetHEXString(traffic.frames.back().bytes));
    QFile file(outFile);
    QString out;
    for (QDeadlineTimer d(30000); !out.contains(last) && !d.hasExpired();) {
        QTest::qWait(50);
        if (file.open(QIODevice::ReadOnly)) {
            out = QString::fromUtf8(file.readAll());
            file.close();
        }
    }
    ASSERT_TRUE(out.contains(last)) << out.right(2000).toStdString();
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    const CliRun w = FinishTq08r(watch);
    EXPECT_EQ(w.status, 0) << w.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QJsonObject> objects = JsonLines(QString::fromUtf8(file.readAll()));

    const line_traffic::Score score =
        line_traffic::Compare(traffic.frames, ReportedFrames(objects), std::nan(""));
    std::string notes;
    for (const std::string &n : score.notes)
        notes += "\n  " + n;
    EXPECT_GE(score.ExactShare(), 0.999) << score.exact << " of " << score.sent << notes;
    EXPECT_EQ(score.invented, 0u) << notes;
    EXPECT_EQ(score.uncertainSent, 0u);
    std::printf("%d bit/s: %zu of %zu good frames reported exactly (%.2f %%), %zu uncertain not "
                "sent; %zu noise bytes, %zu frames noise ran into\n",
                rate, score.exact, score.sent, 100 * score.ExactShare(), score.uncertainInvented,
                traffic.noiseBytes, traffic.spoiledFrames);
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_TRUE(objects.last().contains(S("summary")));
}

INSTANTIATE_TEST_SUITE_P(AtTwoRates, WatchKnownTraffic, ::testing::Values(9600, 115200),
                         [](const auto &info) { return "Rate" + std::to_string(info.param); });

// How often a process's main thread has given up the processor of its own
// accord (woken up after a wait): -1 where that cannot be read.
long long Wakeups(qint64 pid)
{
    QFile status(S("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return -1;
}

// The processor time a process has used, in seconds (user and system, from
// /proc/PID/stat): -1 where that cannot be read.
double CpuSeconds(qint64 pid)
{
    QFile stat(S("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the command's name in brackets: state, then fields 4 on; utime
    // and stime are fields 14 and 15, in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// A watch on a quiet line sleeps until bytes come: no poll, no timer. Its
// timers run while something waits for its moment: a request left without a
// reply is given up after --reply-timeout, a frame cut short is given out as
// damaged once the line has been quiet long enough, both while the line stays
// quiet. Then nothing waits, and it sleeps.
TEST_F(WatchKnownTraffic, AWatchOnAQuietLineDoesNotWakeUp)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QProcess watch;
    ASSERT_TRUE(StartWatch(watch, pty.linkPath(), {S("--json"), S("--reply-timeout=300")}));
    QString out;
    auto until = [&](const QString &text) {
        for (QDeadlineTimer d(10000); !out.contains(text) && !d.hasExpired();) {
            watch.waitForReadyRead(100);
            out += QString::fromUtf8(watch.readAllStandardOutput());
        }
        return out.contains(text);
    };
    // An exchange; a request nobody answers; a reply cut short.
    ASSERT_TRUE(pty.write(WithCrc<QByteArray>("01 03 00 1F 00 01") + WithCrc<QByteArray>("01 03 02 00 05")));
    ASSERT_TRUE(until(S("\"kind\":\"reply\""))) << out.toStdString();
    ASSERT_TRUE(pty.write(WithCrc<QByteArray>("02 03 00 1F 00 01")));
    ASSERT_TRUE(until(S("\"kind\":\"no reply\""))) << out.toStdString();
    ASSERT_TRUE(pty.write(WithCrc<QByteArray>("01 03 00 1F 00 01") + QByteArray("\x01\x03\x02", 3)));
    ASSERT_TRUE(until(S("\"hex\":\"01 03 02\",\"kind\":\"damaged\""))) << out.toStdString();

    const long long before = Wakeups(watch.processId());
    const double cpuBefore = CpuSeconds(watch.processId());
    ASSERT_GE(before, 0) << "no /proc/PID/status to count wake-ups";
    ASSERT_GE(cpuBefore, 0) << "no /proc/PID/stat to read the processor time";
    QElapsedTimer quiet;
    quiet.start();
    QTest::qWait(2000); // the quiet line, measured
    const long long after = Wakeups(watch.processId());
    const double cpu = CpuSeconds(watch.processId()) - cpuBefore;
    const double seconds = quiet.elapsed() / 1000.0;
    // 195 a second when it polled every 5 ms; a loop that never sleeps
    // wakes up never, and takes the processor.
    EXPECT_LE(after - before, 2) << (after - before) << " wake-ups in " << seconds << " s";
    EXPECT_LE(cpu, 0.05) << cpu << " s of processor time in " << seconds << " s";
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    const CliRun w = FinishTq08r(watch);
    EXPECT_EQ(w.status, 0) << w.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(PacedAndInLumps, WatchEndToEnd, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Lumps" : "Paced"; });

} // namespace
