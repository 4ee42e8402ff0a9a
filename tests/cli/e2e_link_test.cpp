// End to end behind device servers played by the test on 127.0.0.1: a Modbus
// TCP gateway that answers exception 11 (or 10) for a station where no module
// is, once its own wait is over, and that misbehaves as real ones do; and a
// transparent device server with a module that answers late. The real tq08r
// must find exactly the modules there are, every time, and say what a
// gateway's exception means.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "cli/cli_run.h"
#include "module/line_codes.h"
#include "module/registers.h"
#include "support/scripted_gateway.h"
#include "support/sim_harness.h"

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{


// "station:id" of each module found, in order.
QStringList Found(const CliRun &r)
{
    QStringList found;
    for (const QJsonValue v : r.json().value(QStringLiteral("found")).toArray()) {
        const QJsonObject o = v.toObject();
        found << QStringLiteral("%1:%2")
                     .arg(o.value(QStringLiteral("station")).toInt())
                     .arg(o.value(QStringLiteral("id")).toInt(), 4, 16, QLatin1Char('0'));
    }
    return found;
}

struct GatewayCase {
    const char *name;
    ScriptedGateway::Behaviour behaviour;
    QStringList extra; // options of the scan
    const char *stations;
    QStringList found;
    int runs = 20;
};

void PrintTo(const GatewayCase &c, std::ostream *os)
{
    *os << c.name;
}

ScriptedGateway::Behaviour Gateway(int waitMs)
{
    ScriptedGateway::Behaviour b;
    b.gatewayWaitMs = waitMs;
    return b;
}

const QStringList OneAndFive = {QStringLiteral("1:1111"), QStringLiteral("5:5555")};

std::vector<GatewayCase> Cases()
{
    std::vector<GatewayCase> cases;
    cases.push_back({"exception 11 after the program's own wait, then the next station's reply",
                     Gateway(80), {QStringLiteral("--timeout=50")}, "1-8", OneAndFive});
    cases.push_back({"exception 11 within the wait", Gateway(30), {}, "1-8", OneAndFive});
    ScriptedGateway::Behaviour path = Gateway(5);
    path.absentException = 0x0A;
    cases.push_back({"exception 10", path, {}, "1-8", OneAndFive});
    ScriptedGateway::Behaviour stale = Gateway(10);
    stale.staleFirst = true;
    cases.push_back({"a reply to an earlier transaction before the current one", stale, {}, "1-8",
                     OneAndFive});
    ScriptedGateway::Behaviour joined = stale;
    joined.joined = true;
    cases.push_back({"two replies in one segment", joined, {}, "1-8", OneAndFive});
    ScriptedGateway::Behaviour bytes = Gateway(10);
    bytes.byteByByte = true;
    cases.push_back({"replies in one-byte segments", bytes, {}, "1-8", OneAndFive});
    ScriptedGateway::Behaviour twice = Gateway(10);
    twice.duplicate = true;
    cases.push_back({"each reply twice", twice, {}, "1-8", OneAndFive});
    cases.push_back({"a gateway that waits 1 s, --timeout above it", Gateway(1000),
                     {QStringLiteral("--timeout=1500")}, "4-5", {QStringLiteral("5:5555")}});
    return cases;
}

class ScanBehindAGateway : public ::testing::TestWithParam<GatewayCase>
{
protected:
    void SetUp() override
    {
#ifndef TQ08R_CLI_PATH
        GTEST_FAIL() << "tq08r is not built";
#endif
        UseTheWindowsSettings();
    }
};

TEST_P(ScanBehindAGateway, FindsExactlyTheModulesEveryTime)
{
    const GatewayCase &c = GetParam();
    ScriptedGateway gateway(c.behaviour);
    gateway.modules[1] = {0x1111, 0, {}};
    gateway.modules[5] = {0x5555, 0, {}};
    ASSERT_TRUE(gateway.listen());
    for (int run = 0; run < c.runs; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run + 1);
        const CliRun r = Tq08rServed(QStringList{QStringLiteral("scan"),
                                            QStringLiteral("--stations=") + c.stations,
                                            QStringLiteral("--ports=") + gateway.url(),
                                            QStringLiteral("--json")} +
                                c.extra);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        ASSERT_EQ(Found(r), c.found) << r.out.toStdString();
        ASSERT_TRUE(r.json().value(QStringLiteral("problems")).toArray().isEmpty())
            << r.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Gateways, ScanBehindAGateway, ::testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<GatewayCase> &info) {
                             return std::to_string(info.index);
                         });

TEST(GetBehindAGateway, AnEmptyStationIsNoReplyNamedByTheGateway)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    struct Case {
        uint8_t exception;
        const char *says;
    } cases[] = {
        {0x0B, "says no module answered at station 2 (exception 11, gateway target device "
               "failed to respond)"},
        {0x0A, "has no path to station 2 (exception 10, gateway path unavailable)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exception);
        ScriptedGateway::Behaviour b = Gateway(20);
        b.absentException = c.exception;
        ScriptedGateway gateway(b);
        gateway.modules[1] = {0x1111, 0, {}};
        ASSERT_TRUE(gateway.listen());
        const CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("id"),
                                 QStringLiteral("--station=2"), QStringLiteral("--verbose"),
                                 QStringLiteral("--port=") + gateway.url()});
        EXPECT_EQ(r.status, 4) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("127.0.0.1"))) << r.err.toStdString();
        // The gateway's exception frame is shown as it came.
        EXPECT_TRUE(r.err.contains(QStringLiteral("02 83 %1").arg(c.exception, 2, 16, QLatin1Char('0')),
                                   Qt::CaseInsensitive))
            << r.err.toStdString();
        // A module there is still read.
        const CliRun good = Tq08rServed({QStringLiteral("get"), QStringLiteral("id"),
                                    QStringLiteral("--station=1"),
                                    QStringLiteral("--port=") + gateway.url()});
        EXPECT_EQ(good.status, 0) << good.err.toStdString();
        EXPECT_EQ(good.out, QStringLiteral("id  4369\n"));
    }
}

// Behind a Modbus TCP gateway whose modules answer after --timeout, one
// request at a time: each late answer finds its own station, the last
// station's too, which comes after the last station's wait; a gateway still
// owing answers when the scan may wait no longer is a failure that says what
// to change, never a clean list with a module missing.
TEST(ScanBehindASlowGateway, TheLastStationsLateAnswerIsWaitedFor)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    struct Case {
        const char *name;
        std::map<int, int> modules; // station: its delay after the gateway takes the request
        int status;
        QStringList found; // exactly these, or with status 4 these at most
        uint8_t absentException = 0x0B; // 0: silence where no module is
    };
    const QStringList all = {QStringLiteral("1:0001"), QStringLiteral("2:0002"),
                             QStringLiteral("3:0003"), QStringLiteral("4:0004"),
                             QStringLiteral("5:0005")};
    const Case cases[] = {
        {"every module 300 ms, the wait 200 ms", {{1, 300}, {2, 300}, {3, 300}, {4, 300}, {5, 300}},
         0, all},
        {"only the last station slow", {{1, 0}, {5, 300}}, 0,
         {QStringLiteral("1:0001"), QStringLiteral("5:0005")}},
        {"every module 700 ms: more than the scan waits for",
         {{1, 700}, {2, 700}, {3, 700}, {4, 700}, {5, 700}}, 4, all},
        // Silence owes nothing: a gateway that never answered late leaves no
        // station in doubt.
        {"a gateway silent where no module is", {{1, 0}}, 0, {QStringLiteral("1:0001")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway::Behaviour behaviour = Gateway(5);
        behaviour.absentException = c.absentException;
        ScriptedGateway gateway(behaviour);
        for (const auto &[station, delay] : c.modules)
            gateway.modules[station] = {uint16_t(station), delay, {}};
        ASSERT_TRUE(gateway.listen());
        const CliRun r = Tq08rServed({QStringLiteral("scan"), QStringLiteral("--stations=1-5"),
                                      QStringLiteral("--timeout=200"), QStringLiteral("--json"),
                                      QStringLiteral("--ports=") + gateway.url()});
        ASSERT_EQ(r.status, c.status) << r.err.toStdString() << r.out.toStdString();
        if (c.status == 0) {
            EXPECT_EQ(Found(r).join(QLatin1Char(' ')), c.found.join(QLatin1Char(' ')))
                << r.out.toStdString();
            EXPECT_TRUE(r.json().value(QStringLiteral("problems")).toArray().isEmpty())
                << r.out.toStdString();
            continue;
        }
        // Not every answer came: said, with what to change, and the
        // stations found are still listed.
        EXPECT_TRUE(r.err.contains(QLatin1String("raise --timeout"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("station 5"))) << r.err.toStdString();
        for (const QString &f : Found(r))
            EXPECT_TRUE(c.found.contains(f)) << f.toStdString();
        EXPECT_FALSE(Found(r).isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.json().value(QStringLiteral("unanswered")).toArray()[0].toObject()
                        .value(QStringLiteral("stations")).toArray().contains(5))
            << r.out.toStdString();
        // The inventory's scan is the same: the stations owed are a problem
        // of the line, said. (A gateway of its own: the first one may still be
        // working through what the scan asked.)
        ScriptedGateway second(behaviour);
        second.modules = gateway.modules;
        ASSERT_TRUE(second.listen());
        const CliRun inventory =
            Tq08rServed({QStringLiteral("inventory"), QStringLiteral("--stations=1-5"),
                         QStringLiteral("--timeout=200"), QStringLiteral("--json"),
                         QStringLiteral("--ports=") + second.url()});
        const QJsonArray problems =
            inventory.json().value(QStringLiteral("problems")).toArray();
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QJsonValue &p) {
            const QString text = p.toObject().value(QStringLiteral("problem")).toString();
            return text.contains(QLatin1String("station 5")) &&
                   text.contains(QLatin1String("raise --timeout"));
        })) << inventory.out.toStdString();
    }
}

// Behind a transparent device server nothing carries a transaction: a module
// that answers after its wait must not be taken for the next station.
TEST(ScanBehindADeviceServer, ALateModuleIsNotTakenForTheNextStation)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    ScriptedGateway::Behaviour b;
    b.modbusTcp = false;
    b.absentException = 0; // silence where no module is
    b.gatewayWaitMs = 1;
    ScriptedGateway server(b);
    server.modules[4] = {0x4444, 60, {}}; // answers after the 40 ms wait
    server.modules[5] = {0x5555, 0, {}};
    ASSERT_TRUE(server.listen());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Tq08rServed({QStringLiteral("scan"), QStringLiteral("--stations=3-6"),
                                 QStringLiteral("--timeout=40"), QStringLiteral("--json"),
                                 QStringLiteral("--ports=") + server.url()});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(Found(r), QStringList{QStringLiteral("5:5555")}) << r.out.toStdString();
        EXPECT_TRUE(r.json().value(QStringLiteral("problems")).toArray().isEmpty())
            << r.out.toStdString();
        // The late reply is dropped and counted.
        const QJsonArray dropped = r.json().value(QStringLiteral("dropped")).toArray();
        ASSERT_EQ(dropped.size(), 1) << r.out.toStdString();
        const QJsonObject d = dropped[0].toObject();
        EXPECT_TRUE(d.value(QStringLiteral("frames")).toInt() >= 1 ||
                    d.value(QStringLiteral("bytes")).toInt() >= 7)
            << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("dropped"))) << r.err.toStdString();
    }
}

TEST(NetworkAddresses, AHostThatEndsInANumberButIsNoAddressIsRefused)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    const CliRun r = Tq08r({QStringLiteral("get"), QStringLiteral("id"),
                            QStringLiteral("--port=tcp://256.1.1.1:502")});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("--port \"tcp://256.1.1.1:502\" refused")))
        << r.err.toStdString();
}

// A device server shared by two masters sends every reply again 30 ms later:
// show gives the module's own values (or an error), never values shifted by
// one register.
TEST(ShowThroughADeviceServer, RepeatedRepliesGiveNoShiftedValues)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    ScriptedGateway::Behaviour b;
    b.modbusTcp = false;
    b.absentException = 0;
    b.repeatAfterMs = 30;
    ScriptedGateway server(b);
    ScriptedGateway::Module m;
    m.id = 0x1234;
    m.delayMs = 10;
    m.registers = {{tq08::Reg::Address, 1}, {tq08::Reg::BaudCode, 5},
                   {tq08::Reg::ParityCode, 0}, {tq08::Reg::StopCode, 0}};
    for (uint16_t ch = 0; ch < 4; ++ch) {
        m.registers[uint16_t(tq08::Reg::OutPresent + ch)] = uint16_t(100 * (ch + 1));
        m.registers[uint16_t(tq08::Reg::OutPowerUp + ch)] = uint16_t(1000 + ch);
    }
    server.modules[1] = m;
    ASSERT_TRUE(server.listen());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Tq08rServed({QStringLiteral("show"), QStringLiteral("--station=1"),
                                 QStringLiteral("--json"), QStringLiteral("--port=") + server.url()});
        if (r.status != 0) {
            // An error is an honest answer; shifted values are not.
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            continue;
        }
        const QJsonObject j = r.json();
        EXPECT_EQ(j.value(QStringLiteral("station")).toInt(), 1) << r.out.toStdString();
        EXPECT_EQ(j.value(QStringLiteral("baud")).toInt(), tq08::BaudRateOfCode(5))
            << r.out.toStdString();
        EXPECT_EQ(j.value(QStringLiteral("id")).toInt(), 0x1234) << r.out.toStdString();
        const QJsonArray outputs = j.value(QStringLiteral("outputs")).toArray();
        ASSERT_EQ(outputs.size(), 4);
        for (int ch = 0; ch < 4; ++ch) {
            const QJsonObject o = outputs[ch].toObject();
            EXPECT_EQ(o.value(QStringLiteral("output_raw")).toInt(), 100 * (ch + 1)) << ch;
            EXPECT_EQ(o.value(QStringLiteral("powerup_raw")).toInt(), 1000 + ch) << ch;
        }
    }
}

// apply restarts the module and reads everything back at its new settings.
// A module that answers 150 ms late from then on is slow, not faulty: each
// late answer is the answer to its own request, never to the next one. And a
// write the module lost is found by the read-back and named.
TEST(ApplyToASlowModule, ALateModuleIsNotFaultyAndALostWriteIsNamed)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("m.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"powerup": {"CH1": 111, "CH2": 222}})");
    }
    struct Case {
        const char *name;
        QStringList faults;
        int status;
        const char *ch1; // CH1 powerup as read back
    } cases[] = {
        {"slow", {QStringLiteral("--fault"), QStringLiteral("late=150")}, 0, "111"},
        {"slow and lost the first write",
         {QStringLiteral("--fault"), QStringLiteral("forget:1"), QStringLiteral("--fault"),
          QStringLiteral("late=150")},
         6,
         "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimModule sim(c.faults);
        ASSERT_TRUE(sim.start());
        const CliRun r = Tq08r({QStringLiteral("apply"), file, QStringLiteral("--station=1"),
                                QStringLiteral("--json"), QStringLiteral("--port=") + sim.devicePath()});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString() << r.out.toStdString();
        const QJsonArray applied = r.json().value(QStringLiteral("applied")).toArray();
        ASSERT_EQ(applied.size(), 2) << r.out.toStdString() << r.err.toStdString();
        const QJsonObject ch1 = applied[0].toObject(), ch2 = applied[1].toObject();
        EXPECT_EQ(ch1.value(QStringLiteral("setting")).toString(), QStringLiteral("CH1 powerup"));
        EXPECT_EQ(ch1.value(QStringLiteral("read")).toString(), QLatin1String(c.ch1));
        EXPECT_EQ(ch1.value(QStringLiteral("ok")).toBool(), c.status == 0);
        EXPECT_EQ(ch2.value(QStringLiteral("read")).toString(), QStringLiteral("222"));
        EXPECT_TRUE(ch2.value(QStringLiteral("ok")).toBool());
        if (c.status != 0)
            EXPECT_TRUE(r.err.contains(QLatin1String("does not hold every value"))) << r.err.toStdString();
    }
}

#ifdef __linux__
// A listening socket on 127.0.0.1 whose queue is full: connecting to it hangs
// (the SYNs are dropped) until the connecting side gives up.
class HangingConnect
{
public:
    HangingConnect()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        std::vector<pollfd> polled;
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), len);
            fill_.push_back(c);
            polled.push_back({c, POLLOUT, 0});
        }
        // The queue is full once one of them is connected (a queue of 0
        // holds one): every later connect hangs.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (::poll(polled.data(), polled.size(), int(deadline.remainingTime())) <= 0)
                continue;
            for (const pollfd &p : polled) {
                int error = -1;
                socklen_t size = sizeof error;
                if ((p.revents & POLLOUT) &&
                    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                    return;
            }
        }
        port_ = 0; // not ok(): the queue did not fill
    }
    ~HangingConnect()
    {
        for (const int c : fill_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    QString url() const { return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port_); }
    bool ok() const { return port_ != 0; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fill_;
};

// Four device servers whose connect hangs and one that answers: every line
// connects at once, so the inventory takes the live line's time and the
// connect bound, not four bounds in a row; and Ctrl+C ends it at once.
TEST(InventoryOverTheNetwork, LinesThatDoNotConnectHoldUpNoOther)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#endif
    UseTheWindowsSettings();
    ScriptedGateway live(Gateway(20));
    live.modules[1] = {0x1111, 0, {}};
    ASSERT_TRUE(live.listen());
    std::vector<std::unique_ptr<HangingConnect>> hanging;
    QStringList ports;
    for (int i = 0; i < 4; ++i) {
        hanging.push_back(std::make_unique<HangingConnect>());
        ASSERT_TRUE(hanging.back()->ok());
        ports << hanging.back()->url();
    }
    ports << live.url();
    const QStringList common{QStringLiteral("inventory"), QStringLiteral("--stations=1-3"),
                             QStringLiteral("--json")};

    QElapsedTimer t;
    t.start();
    CliRun r = Tq08rServed(common + QStringList{QStringLiteral("--ports=") + live.url()});
    const qint64 alone = t.elapsed();
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    t.restart();
    r = Tq08rServed(common + QStringList{QStringLiteral("--ports=") + ports.join(QLatin1Char(','))});
    const qint64 all = t.elapsed();
    // The lines that did not connect are named; the live line's module is listed.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(QStringLiteral("modules")).toArray().size(), 1) << r.out.toStdString();
    EXPECT_EQ(r.err.count(QLatin1String("no connection within 3 s")), 4) << r.err.toStdString();
    // The connect bound once, not four times; generous for a busy machine.
    EXPECT_LT(all, alone + 3000 + 2500) << "alone " << alone << " ms";

    // Ctrl+C while the lines connect: over at once.
    QProcess p;
    StartTq08r(p, common + QStringList{QStringLiteral("--ports=") + ports.join(QLatin1Char(','))});
    ASSERT_TRUE(p.waitForStarted());
    // Under way: the live line is asked while the others still connect.
    const int asked = live.requests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return live.requests() > asked; }, 10000));
    t.restart();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    while (p.state() != QProcess::NotRunning && t.elapsed() < 5000)
        QTest::qWait(5);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
}
#endif

} // namespace
