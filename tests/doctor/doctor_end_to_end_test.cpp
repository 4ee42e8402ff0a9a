// tq08r doctor end to end: cli's Run in this process with the real port
// library (Qt serial and network ports) on a pseudo-terminal or a loopback
// connection to tq08r-sim, one test per finding: a clean line is healthy
// with the station's timings; an echo, lumps with their period, stray bytes
// at rest and around replies, a second master with what it asks, replies
// near the timeout with the --timeout recommended, an FTDI adapter's latency
// timer on a device tree of the test's own (and --fix), UART counters that
// rise (from a counter source of the test's own) are each named; a
// pseudo-terminal with the real sources says what it cannot tell. The
// program itself gives its JSON.

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTest>
#include <QTimer>

#include "cli/cli.h"
#include "cli/cli_run.h"
#include "doctor/adapter.h"
#include "doctor/fake_sysfs.h"
#include "doctor/line_doctor.h"
#include "doctor/machine_facts.h"
#include "module/requests.h"
#include "serial/linked_port_library.h"
#include "serial/settings_store.h"
#include "support/sim_harness.h"

using namespace tq08cli;

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

struct Doctored {
    int status = -1;
    QString out;
    QString err;
    QJsonObject json;

    // The finding of `key` (for a station: of that station).
    QJsonObject Finding(const char *key, int station = -1) const
    {
        for (const QJsonValue &v : json.value(S("findings")).toArray()) {
            const QJsonObject f = v.toObject();
            if (f.value(S("finding")).toString() == S(key) &&
                (station < 0 || f.value(S("station")).toInt() == station))
                return f;
        }
        return {};
    }
    QString Level(const char *key, int station = -1) const
    {
        return Finding(key, station).value(S("level")).toString();
    }
    QString MendFirst() const
    {
        return json.value(S("verdict"))
            .toObject()
            .value(S("mend_first"))
            .toObject()
            .value(S("finding"))
            .toString();
    }
    QJsonObject Station(int n) const
    {
        for (const QJsonValue &v : json.value(S("stations")).toArray())
            if (v.toObject().value(S("station")).toInt() == n)
                return v.toObject();
        return {};
    }
    std::string Said() const { return (out + err).toStdString(); }
};

// tq08r doctor ARGS on `port` in this process, with --json; on `machine`.
Doctored Doctor(const QString &port, const QStringList &args,
                const MachineFacts &machine = RealMachine(), bool json = true)
{
    Doctored d;
    QTextStream o(&d.out), e(&d.err);
    QStringList all = QStringList{S("doctor"), S("--port"), port} + args;
    if (json)
        all << S("--json");
    d.status = tq08cli::Run(all, linkedPortLibrary(), o, e, machine);
    o.flush();
    e.flush();
    if (json)
        d.json = QJsonDocument::fromJson(d.out.toUtf8()).object();
    return d;
}

class DoctorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef TQ08R_SIM_PATH
        FAIL() << "tq08r-sim is not built";
#endif
    }
    // The simulated module on its own pseudo-terminal; its device.
    QString Start(const QStringList &options = {})
    {
        sim = std::make_unique<SimModule>(options);
        if (!sim->start()) {
            ADD_FAILURE() << "tq08r-sim did not start: " << sim->stderrText().toStdString();
            return {};
        }
        return sim->devicePath();
    }
    std::unique_ptr<SimModule> sim;
};

TEST_F(DoctorEndToEnd, ACleanLineIsHealthyWithTheStationsTimingsAndSaysWhatAPtyCannotTell)
{
    const QString port = Start();
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0.3")});
    EXPECT_EQ(d.status, ExitOk) << d.Said();
    const QJsonObject verdict = d.json.value(S("verdict")).toObject();
    EXPECT_EQ(verdict.value(S("state")).toString(), S("healthy")) << d.Said();
    EXPECT_TRUE(verdict.value(S("mend_first")).isNull());
    EXPECT_EQ(verdict.value(S("status")).toInt(), 0);

    const QJsonObject station = d.Station(1);
    EXPECT_EQ(station.value(S("reads")).toInt(), DefaultDoctorReads);
    EXPECT_EQ(station.value(S("good")).toInt(), DefaultDoctorReads) << d.Said();
    const QJsonObject ms = station.value(S("reply_ms")).toObject();
    EXPECT_GT(ms.value(S("median")).toDouble(), 0);
    EXPECT_LE(ms.value(S("median")).toDouble(), ms.value(S("p99")).toDouble());
    EXPECT_LE(ms.value(S("p99")).toDouble(), ms.value(S("largest")).toDouble());
    EXPECT_LT(ms.value(S("largest")).toDouble(), 100);
    const QJsonObject rec = station.value(S("recommended")).toObject();
    EXPECT_EQ(rec.value(S("timeout_ms")).toInt(), 100);
    EXPECT_EQ(rec.value(S("retries")).toInt(), 2);
    EXPECT_EQ(d.Level("station", 1), S("ok"));

    // What a pseudo-terminal cannot tell is said, and is no warning.
    EXPECT_EQ(d.Level("adapter"), S("info"));
    EXPECT_EQ(d.Finding("adapter").value(S("text")).toString(),
              QStringLiteral("no such information: %1 is a pseudo-terminal, no USB chip").arg(port));
    EXPECT_EQ(d.Level("counters"), S("info"));
    EXPECT_EQ(d.Finding("counters").value(S("text")).toString(),
              S("not given by this port (a pseudo-terminal)"));
    for (const char *key : {"rest", "echo", "lumps"})
        EXPECT_EQ(d.Level(key), S("ok")) << key << d.Said();
    EXPECT_TRUE(d.Finding("around").isEmpty());
    EXPECT_TRUE(d.Finding("master").isEmpty());

    // The same for people: the verdict on top, a line per finding.
    const Doctored text =
        Doctor(port, {S("--station=1"), S("--listen=0.2"), S("--reads=5")}, RealMachine(), false);
    EXPECT_EQ(text.status, ExitOk) << text.Said();
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(S("tq08r doctor: ") + port + S(" at 9600 bit/s N 1, ")))
        << text.Said();
    EXPECT_EQ(lines[1], S("verdict: healthy"));
    EXPECT_TRUE(text.out.contains(S("station 1: 5 reads: 5 good replies; reply ms median ")))
        << text.Said();
    EXPECT_TRUE(text.err.isEmpty()) << text.Said();
}

TEST_F(DoctorEndToEnd, AnEchoIsNamedAndTheStationStillReads)
{
    const QString port = Start({S("--echo")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0.2"), S("--reads=10")});
    EXPECT_EQ(d.status, ExitLineWarnings) << d.Said();
    EXPECT_EQ(d.MendFirst(), S("echo")) << d.Said();
    const QJsonObject echo = d.json.value(S("echo")).toObject();
    EXPECT_EQ(echo.value(S("echoes")).toInt(), 10);
    EXPECT_EQ(echo.value(S("requests")).toInt(), 10);
    const QJsonObject f = d.Finding("echo");
    EXPECT_EQ(f.value(S("level")).toString(), S("warning"));
    EXPECT_TRUE(
        f.value(S("means"))
            .toString()
            .contains(
                S("tq08r takes it off; another master on this adapter (a PLC or SCADA) may not")));
    // The echo of a read is never its reply: the station's replies are good.
    EXPECT_EQ(d.Station(1).value(S("good")).toInt(), 10) << d.Said();

    // With no module at the station the echo alone comes back: no reply.
    const Doctored none = Doctor(port, {S("--station=9"), S("--listen=0"), S("--timeout=100")});
    EXPECT_EQ(none.status, ExitLineNotUsable) << none.Said();
    EXPECT_EQ(none.json.value(S("echo")).toObject().value(S("echoes")).toInt(), GiveUpAfterReads);
    EXPECT_EQ(none.Station(9).value(S("missing")).toInt(), GiveUpAfterReads) << none.Said();
    EXPECT_EQ(none.Station(9).value(S("damaged")).toInt(), 0);
}

TEST_F(DoctorEndToEnd, LumpsAreNamedWithTheirPeriod)
{
    // An adapter that hands bytes on 4 at a time, or 16 ms after the first
    // held: every reply comes in lumps 16 ms apart.
    const QString port = Start({S("--lumps"), S("16,4")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0"), S("--reads=10")});
    const QJsonObject lumps = d.json.value(S("lumps")).toObject();
    EXPECT_TRUE(lumps.value(S("found")).toBool()) << d.Said();
    EXPECT_NEAR(lumps.value(S("period_ms")).toDouble(), 16, 1.5) << d.Said();
    EXPECT_EQ(d.Level("lumps"), S("warning"));
    EXPECT_TRUE(d.Finding("lumps").value(S("text")).toString().startsWith(
        S("replies arrive in lumps, every 1")));
    // Each reply is cut by a pause longer than the silence that ends a
    // frame: the link cannot use the line, and the lumps are mended first.
    EXPECT_EQ(d.Station(1).value(S("cut")).toInt(), 10) << d.Said();
    EXPECT_TRUE(d.Finding("station", 1)
                    .value(S("do"))
                    .toString()
                    .contains(S("no number of retries helps while no read gets a good reply")));
    EXPECT_FALSE(d.Station(1).contains(S("recommended")));
    EXPECT_EQ(d.MendFirst(), S("lumps"));
    EXPECT_EQ(d.status, ExitLineNotUsable);
    EXPECT_TRUE(
        d.err.startsWith(S("tq08r: the line is not usable: lumps: replies arrive in lumps")))
        << d.Said();
}

TEST_F(DoctorEndToEnd, StrayBytesAtRestAreNamedWithWhatToFit)
{
    const QString port = Start({S("--stray-rest"), S("FF,50")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=1"), S("--reads=5")});
    EXPECT_EQ(d.MendFirst(), S("rest")) << d.Said();
    const QJsonObject rest = d.json.value(S("rest")).toObject();
    const int strays = rest.value(S("stray")).toObject().value(S("0xFF")).toInt();
    EXPECT_GE(strays, 10) << d.Said();
    EXPECT_LE(strays, 21);
    const QJsonObject f = d.Finding("rest");
    EXPECT_EQ(f.value(S("level")).toString(), S("warning"));
    EXPECT_TRUE(f.value(S("text")).toString().contains(S("with nobody asking: 0xFF × ")));
    EXPECT_TRUE(f.value(S("means")).toString().contains(S("lone start bit")));
    EXPECT_TRUE(f.value(S("do")).toString().contains(S("bias resistors")));
    EXPECT_TRUE(f.value(S("do")).toString().contains(S("120 ohm")));
    EXPECT_EQ(d.status, ExitLineWarnings);
}

TEST_F(DoctorEndToEnd, StrayBytesAroundRepliesAreNamed)
{
    const QString port = Start({S("--stray-around"), S("00,2")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0.2"), S("--reads=8")});
    const QJsonObject around = d.json.value(S("around")).toObject();
    EXPECT_EQ(around.value(S("replies_with_strays")).toInt(), 8) << d.Said();
    EXPECT_EQ(around.value(S("before")).toObject().value(S("0x00")).toInt(), 16);
    EXPECT_EQ(around.value(S("after")).toObject().value(S("0x00")).toInt(), 16);
    EXPECT_EQ(d.Level("around"), S("warning"));
    EXPECT_TRUE(d.Finding("around").value(S("means")).toString().contains(S("0x00")));
    // tq08r's link takes a reply behind stray bytes as damaged.
    EXPECT_EQ(d.Station(1).value(S("strayed")).toInt(), 8);
    EXPECT_EQ(d.MendFirst(), S("around"));
    EXPECT_EQ(d.status, ExitLineNotUsable);
    // At rest the line is quiet: the strays come with the replies only.
    EXPECT_EQ(d.Level("rest"), S("ok"));
}

TEST_F(DoctorEndToEnd, ASecondMasterIsNamedWithWhatItAsks)
{
    QTemporaryDir dir;
    const QString plc = dir.filePath(S("plc"));
    const QString port = Start({S("--second-master"), plc});
    ASSERT_FALSE(port.isEmpty());
    // The simulator offers it once its own device is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(plc); }, 5000));
    // Opened as a terminal that is no controlling one.
    const int fd = ::open(QFile::encodeName(plc).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    QFile master;
    ASSERT_TRUE(
        master.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFile::AutoCloseHandle));
    // The PLC reads CH1's and CH2's outputs of station 1 every 100 ms, for
    // the second that the doctor listens.
    const ByteArray poll = tq08::ReadRequest(1, 0x01A4, 2);
    int sent = 0;
    QTimer plcTimer;
    QObject::connect(&plcTimer, &QTimer::timeout, [&] {
        if (sent++ < 8)
            master.write(reinterpret_cast<const char *>(poll.data()), qint64(poll.size()));
        master.readAll();
    });
    plcTimer.start(100);
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=1.2"), S("--reads=5")});
    plcTimer.stop();
    EXPECT_EQ(d.MendFirst(), S("master")) << d.Said();
    const QJsonObject f = d.Finding("master");
    EXPECT_EQ(f.value(S("level")).toString(), S("warning"));
    EXPECT_TRUE(f.value(S("text")).toString().contains(
        S("station 1 → replies to reads of 2 register(s), function 3")))
        << d.Said();
    const QJsonArray masters = d.json.value(S("rest")).toObject().value(S("masters")).toArray();
    ASSERT_EQ(masters.size(), 1) << d.Said();
    const QJsonObject ask = masters[0].toObject();
    EXPECT_EQ(ask.value(S("station")).toInt(), 1);
    EXPECT_EQ(ask.value(S("function")).toInt(), 3);
    EXPECT_GE(ask.value(S("count")).toInt(), 5);
    EXPECT_NEAR(ask.value(S("every_s")).toDouble(), 0.1, 0.04);
    EXPECT_EQ(d.status, ExitLineWarnings);
}

TEST_F(DoctorEndToEnd, RepliesNearTheTimeoutAreNamedWithTheTimeoutToGive)
{
    const QString port = Start({S("--fault"), S("late=300")});
    ASSERT_FALSE(port.isEmpty());
    struct Case {
        const char *timeout;
        bool near;
        int late; // replies after the timeout
        int status;
    } cases[] = {
        {"400", true, 0, ExitLineWarnings},
        {"1000", false, 0, ExitOk},
        // Every reply after the timeout: the station cannot be used as set,
        // and the timeout is what to mend.
        {"200", true, 4, ExitLineNotUsable},
    };
    for (const Case &c : cases) {
        const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0"), S("--reads=4"),
                                         S("--timeout=") + S(c.timeout)});
        EXPECT_EQ(d.status, c.status) << c.timeout << d.Said();
        const QJsonObject station = d.Station(1);
        const double p99 = station.value(S("reply_ms")).toObject().value(S("p99")).toDouble();
        EXPECT_GE(p99, 300) << d.Said();
        EXPECT_LT(p99, 400) << d.Said();
        EXPECT_EQ(station.value(S("near_timeout")).toBool(), c.near) << c.timeout;
        EXPECT_EQ(station.value(S("late")).toInt(), c.late) << c.timeout;
        // Three times the 99th percentile, rounded up to 10 ms.
        const int recommended =
            station.value(S("recommended")).toObject().value(S("timeout_ms")).toInt();
        EXPECT_EQ(recommended, int(std::ceil(3 * p99 / 10)) * 10) << d.Said();
        if (!c.near) {
            EXPECT_TRUE(d.Finding("timeout", 1).isEmpty());
            continue;
        }
        EXPECT_EQ(d.MendFirst(), S("timeout")) << c.timeout;
        const QJsonObject f = d.Finding("timeout", 1);
        EXPECT_TRUE(f.value(S("text")).toString().startsWith(
            S("replies come near the timeout: the largest, 3")))
            << d.Said();
        EXPECT_TRUE(f.value(S("do")).toString().startsWith(
            QStringLiteral("raise the timeout: --timeout %1 ").arg(recommended)))
            << d.Said();
    }
}

TEST_F(DoctorEndToEnd, AReplyAfterTheWaitIsItsRequestsLateReplyNeverTheNextOnes)
{
    // Each reply 300 ms late; doctor waits twice --timeout 100: every reply
    // comes while the next read waits. The reads take two shapes in turn, so
    // the late reply is told as the one before's, and never taken for the
    // next one's.
    const QString port = Start({S("--fault"), S("late=300")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d =
        Doctor(port, {S("--station=1"), S("--listen=0"), S("--reads=4"), S("--timeout=100")});
    const QJsonObject station = d.Station(1);
    EXPECT_EQ(station.value(S("good")).toInt(), 0) << d.Said();
    EXPECT_EQ(station.value(S("late")).toInt(), 3) << d.Said();
    EXPECT_EQ(station.value(S("missing")).toInt(), 1) << d.Said(); // the last one's came after
    EXPECT_EQ(station.value(S("damaged")).toInt(), 0);
    const double largest = station.value(S("reply_ms")).toObject().value(S("largest")).toDouble();
    EXPECT_GE(largest, 300) << d.Said();
    EXPECT_LT(largest, 400) << d.Said();
    EXPECT_EQ(d.MendFirst(), S("timeout"));
    EXPECT_EQ(d.status, ExitLineNotUsable);
}

TEST_F(DoctorEndToEnd, AStationThatRefusesTheReadIsNoModule)
{
    const QString port = Start({S("--fault"), S("exception=2")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0"), S("--reads=4")});
    EXPECT_EQ(d.status, ExitLineNotUsable) << d.Said();
    EXPECT_EQ(d.Station(1).value(S("exceptions")).toInt(), 4);
    const QJsonObject f = d.Finding("station", 1);
    EXPECT_EQ(f.value(S("level")).toString(), S("not usable"));
    EXPECT_TRUE(f.value(S("means"))
                    .toString()
                    .contains(S("refuses the read of the random ID with exception 2")))
        << d.Said();
}

TEST_F(DoctorEndToEnd, AnFtdiLatencyTimerIsNamedWithItsUdevRuleAndFixSetsIt)
{
    // The port by a link, as /dev/serial/by-id names an adapter, and by a
    // port number the settings map to that link: followed as --port opens it.
    QTemporaryDir dir;
    const QString link = dir.filePath(S("adapter"));
    const QString device = Start({S("--link"), link});
    ASSERT_FALSE(device.isEmpty());
    const auto settings = OpenAppSettings();
    settings->setValue(S("Ports/COM7"), link);
    settings->sync();
    // The simulator's pseudo-terminal as an FTDI chip in a tree of the test's.
    FakeSysfs sys;
    ASSERT_TRUE(sys.ok());
    const QString timer =
        sys.addUsb(TreeName(device), S("0403"), S("6001"), S("ftdi_sio"), S("FT232R USB UART"), 16);
    MachineFacts machine;
    machine.sysfsRoot = sys.root();

    const QString port = link;
    const Doctored d = Doctor(port, {S("--station=1"), S("--listen=0.2"), S("--reads=5")}, machine);
    EXPECT_EQ(d.status, ExitLineWarnings) << d.Said();
    EXPECT_EQ(d.MendFirst(), S("adapter"));
    const QJsonObject f = d.Finding("adapter");
    EXPECT_EQ(f.value(S("level")).toString(), S("warning"));
    EXPECT_TRUE(f.value(S("text")).toString().contains(S("FTDI USB chip 0403:6001")));
    EXPECT_TRUE(f.value(S("text")).toString().endsWith(S("latency timer 16 ms")));
    EXPECT_TRUE(
        f.value(S("do")).toString().contains(S("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", "
                                               "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"")))
        << d.Said();
    EXPECT_TRUE(f.value(S("do")).toString().contains(timer));
    EXPECT_EQ(d.json.value(S("adapter")).toObject().value(S("latency_timer_ms")).toInt(), 16);
    // Said, never written without --fix.
    EXPECT_EQ(FakeSysfs::read(timer), S("16"));

    const Doctored fixed = Doctor(
        S("COM7"), {S("--station=1"), S("--listen=0.2"), S("--reads=5"), S("--fix")}, machine);
    EXPECT_EQ(FakeSysfs::read(timer), S("1"));
    EXPECT_EQ(fixed.status, ExitOk) << fixed.Said();
    EXPECT_EQ(fixed.Level("adapter"), S("ok"));
    EXPECT_TRUE(fixed.Finding("adapter").value(S("text")).toString().contains(
        S("latency timer set from 16 to 1 ms (--fix)")));
    EXPECT_TRUE(fixed.Finding("adapter").value(S("do")).toString().contains(S("udev rule")));
    settings->remove(S("Ports/COM7"));
    settings->sync();
}

TEST_F(DoctorEndToEnd, UartCountersThatRiseAreNamed)
{
    const QString port = Start();
    ASSERT_FALSE(port.isEmpty());
    struct Case {
        LineCounters after;
        const char *level;
        const char *means;
    } cases[] = {
        {{0, 0, 0, 0}, "ok", ""},
        {{7, 2, 0, 0}, "warning", "another rate, parity or stop bits"},
        {{0, 0, 3, 0}, "warning", "overrun"},
        {{0, 0, 0, 1}, "warning", "break"},
    };
    for (const Case &c : cases) {
        // Counts as a driver keeps them: 100 framing errors from before.
        int calls = 0;
        MachineFacts machine;
        machine.counters = [&](::Port &) -> std::optional<LineCounters> {
            LineCounters n{100, 10, 5, 1};
            if (calls++ > 0) {
                n.framing += c.after.framing;
                n.parity += c.after.parity;
                n.overrun += c.after.overrun;
                n.breaks += c.after.breaks;
            }
            return n;
        };
        const Doctored d =
            Doctor(port, {S("--station=1"), S("--listen=0.2"), S("--reads=5")}, machine);
        EXPECT_EQ(calls, 2);
        const QJsonObject f = d.Finding("counters");
        EXPECT_EQ(f.value(S("level")).toString(), S(c.level)) << d.Said();
        EXPECT_EQ(f.value(S("text")).toString(),
                  QStringLiteral("during the check: framing %1, parity %2, overrun %3, break %4")
                      .arg(c.after.framing)
                      .arg(c.after.parity)
                      .arg(c.after.overrun)
                      .arg(c.after.breaks));
        EXPECT_TRUE(f.value(S("means")).toString().contains(S(c.means))) << d.Said();
        const QJsonObject during =
            d.json.value(S("counters")).toObject().value(S("during")).toObject();
        EXPECT_EQ(during.value(S("framing")).toInt(), c.after.framing);
        if (QString::fromLatin1(c.level) == S("ok")) {
            EXPECT_EQ(d.status, ExitOk) << d.Said();
        } else {
            EXPECT_EQ(d.status, ExitLineWarnings) << d.Said();
            EXPECT_EQ(d.MendFirst(), S("counters"));
        }
    }
}

TEST_F(DoctorEndToEnd, WithoutAStationAScanFindsTheModules)
{
    const QString port = Start({S("--module"), S("address=2"), S("--module"), S("address=5")});
    ASSERT_FALSE(port.isEmpty());
    const Doctored d = Doctor(port, {S("--stations=1-6"), S("--listen=0"), S("--reads=5")});
    EXPECT_EQ(d.status, ExitOk) << d.Said();
    const QJsonArray found = d.json.value(S("scan")).toObject().value(S("found")).toArray();
    ASSERT_EQ(found.size(), 2) << d.Said();
    EXPECT_EQ(found[0].toObject().value(S("station")).toInt(), 2);
    EXPECT_EQ(found[1].toObject().value(S("station")).toInt(), 5);
    EXPECT_EQ(d.Station(2).value(S("good")).toInt(), 5);
    EXPECT_EQ(d.Station(5).value(S("good")).toInt(), 5);
    EXPECT_EQ(d.Level("scan"), S("ok"));
}

TEST_F(DoctorEndToEnd, NoModuleIsNotUsable)
{
    const QString port = Start();
    ASSERT_FALSE(port.isEmpty());
    const Doctored given = Doctor(port, {S("--station=9"), S("--listen=0"), S("--timeout=100")});
    EXPECT_EQ(given.status, ExitLineNotUsable) << given.Said();
    EXPECT_EQ(given.Level("station", 9), S("not usable"));
    EXPECT_EQ(given.Station(9).value(S("reads")).toInt(), GiveUpAfterReads);
    EXPECT_TRUE(
        given.err.startsWith(S("tq08r: the line is not usable: station 9: no reply to 3 reads")))
        << given.Said();

    const Doctored scanned = Doctor(port, {S("--stations=3-4"), S("--listen=0")});
    EXPECT_EQ(scanned.status, ExitLineNotUsable) << scanned.Said();
    EXPECT_EQ(scanned.MendFirst(), S("scan"));
}

TEST_F(DoctorEndToEnd, ThroughANetworkPortTheAdapterAndCountersAreNotKnown)
{
    for (const char *scheme : {"tcp", "modbus-tcp"}) {
        SimModule served;
        const QString url = served.startListening(S(scheme));
        ASSERT_FALSE(url.isEmpty()) << served.stderrText().toStdString();
        const Doctored d = Doctor(url, {S("--station=1"), S("--listen=0.2"), S("--reads=5")});
        EXPECT_EQ(d.status, ExitOk) << scheme << d.Said();
        EXPECT_TRUE(d.Finding("adapter").value(S("text")).toString().startsWith(
            S("not known through a network port: the device server's own settings page")));
        EXPECT_EQ(d.Finding("counters").value(S("text")).toString(),
                  S("not known through a network port"));
        EXPECT_EQ(d.Station(1).value(S("good")).toInt(), 5) << scheme << d.Said();
        const bool gateway = QString::fromLatin1(scheme) == S("modbus-tcp");
        EXPECT_EQ(d.Level("echo"), gateway ? S("info") : S("ok")) << scheme;
    }
}

TEST_F(DoctorEndToEnd, TheProgramGivesOneJsonDocumentWithTheVerdict)
{
    const QString port = Start({S("--echo")});
    ASSERT_FALSE(port.isEmpty());
    const CliRun r = Tq08r({S("doctor"), S("--port"), port, S("--station=1"), S("--listen=0.2"),
                            S("--reads=5"), S("--json")});
    EXPECT_EQ(r.status, ExitLineWarnings) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1); // one document, one line
    const QJsonObject verdict = doc.object().value(S("verdict")).toObject();
    EXPECT_EQ(verdict.value(S("state")).toString(), S("works with warnings"));
    EXPECT_EQ(verdict.value(S("status")).toInt(), ExitLineWarnings);
    EXPECT_EQ(verdict.value(S("mend_first")).toObject().value(S("finding")).toString(), S("echo"));
    for (const char *part :
         {"adapter", "echo", "rest", "counters", "stations", "lumps", "findings"})
        EXPECT_TRUE(doc.object().contains(S(part))) << part;
    // The figures of the run itself, as scripts/bench-doctor reads them.
    EXPECT_EQ(doc.object().value(S("listen_s")).toDouble(), 0.2);
    EXPECT_EQ(doc.object().value(S("probes")).toInt(), 5);
    const double exchangeMs = doc.object().value(S("exchange_ms")).toDouble();
    EXPECT_GT(exchangeMs, 0);
    EXPECT_LT(exchangeMs, 5 * 100.0);
    EXPECT_GE(doc.object().value(S("seconds")).toDouble(), 0.2);
}

} // namespace
