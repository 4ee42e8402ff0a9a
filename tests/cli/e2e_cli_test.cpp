// End to end: the real tq08r program, the Qt serial layer and the simulated
// module tq08r-sim on a pseudo-terminal behind port 3 of the window's
// settings file. mbpoll, an independent Modbus master, checks what the
// module holds.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "cli/cli_run.h"
#include "module/registers.h"
#include "support/pty_pair.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");

QStringList Args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *w : words)
        list << QString::fromUtf8(w);
    return list;
}

class CliEndToEnd : public ::testing::Test
{
protected:
    std::unique_ptr<SimModule> sim;
    QTemporaryDir dir;

    void SetUp() override
    {
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
        GTEST_SKIP() << "tq08r-sim or tq08r is not built";
#endif
        UseTheWindowsSettings();
        ASSERT_TRUE(dir.isValid());
    }

    void TearDown() override
    {
        if (sim)
            sim->stop();
        OpenAppSettings()->clear();
    }

    // The module on port 3 and no other port.
    void StartSim(const QStringList &options = {})
    {
        sim = std::make_unique<SimModule>(options + QStringList{QStringLiteral("--verbose")});
        ASSERT_TRUE(sim->startAsOnlyPort(SimPort));
    }

    std::string SimLog() const
    {
        return sim ? sim->stderrText().toStdString() : std::string();
    }

    // What mbpoll reads from holding register `reg` of station `station`.
    std::optional<int> MbpollRead(uint16_t reg, int station = 1, int baud = 9600)
    {
        const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
        if (mbpoll.isEmpty())
            return std::nullopt;
        QProcess p;
        // -0: the reference is the register number itself.
        p.start(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
                         QString::number(station), QStringLiteral("-b"), QString::number(baud),
                         QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-t"),
                         QStringLiteral("4"), QStringLiteral("-0"), QStringLiteral("-r"),
                         QString::number(reg), QStringLiteral("-c"), QStringLiteral("1"),
                         QStringLiteral("-1"), sim->devicePath()});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return std::nullopt;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const auto m =
            QRegularExpression(QStringLiteral("\\[%1\\]:\\s*(-?\\d+)").arg(reg)).match(out);
        if (!m.hasMatch())
            return std::nullopt;
        return m.captured(1).toInt();
    }
};

TEST_F(CliEndToEnd, PortsListsTheModulesPortWithItsDevice)
{
    StartSim();
    const CliRun human = Tq08r({QStringLiteral("ports")});
    EXPECT_EQ(human.status, 0) << human.err.toStdString();
    EXPECT_EQ(human.out, QStringLiteral("COM3  %1\n").arg(sim->devicePath()));

    const CliRun json = Tq08r({QStringLiteral("ports"), QStringLiteral("--json")});
    const QJsonArray ports = json.json().value(QLatin1String("ports")).toArray();
    ASSERT_EQ(ports.size(), 1) << json.out.toStdString();
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("number")).toInt(), 3);
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("device")).toString(), sim->devicePath());
}

struct SettingCase {
    const char *what;
    const char *value;
    const char *shown; // what get prints after the set
    uint16_t reg;
    int stored; // the register's value afterwards
};

TEST_F(CliEndToEnd, EachSettingIsSetThenGetReadsItBackAndTheModuleHoldsIt)
{
    StartSim();
    const SettingCase cases[] = {
        {"baud", "19200", "19200", tq08::Reg::BaudCode, 6},
        {"parity", "even", "even", tq08::Reg::ParityCode, 2},
        {"stop", "2", "2", tq08::Reg::StopCode, 2},
        {"station", "7", "7", tq08::Reg::Address, 7},
        {"parity", "odd", "odd", tq08::Reg::ParityCode, 1},
        {"baud", "115200", "115200", tq08::Reg::BaudCode, 11},
    };
    for (const SettingCase &c : cases) {
        const QString what = QLatin1String(c.what);
        const CliRun set = Tq08r(
            {QStringLiteral("set"), what, QLatin1String(c.value), Port, QStringLiteral("--station=1")});
        EXPECT_EQ(set.status, 0) << c.what << ": " << set.err.toStdString();
        EXPECT_TRUE(set.out.startsWith(what)) << set.out.toStdString();
        EXPECT_TRUE(set.err.isEmpty()) << set.err.toStdString();
        // Stored, in effect at the next restart: the module still talks at
        // 9600 as station 1, and shows the stored value.
        const CliRun get =
            Tq08r({QStringLiteral("get"), what, Port, QStringLiteral("--station=1")});
        EXPECT_EQ(get.status, 0) << c.what << ": " << get.err.toStdString();
        EXPECT_EQ(get.out,
                  what + QStringLiteral("  ") + QLatin1String(c.shown) + QLatin1Char('\n'));
        EXPECT_EQ(MbpollRead(c.reg), c.stored) << c.what;
    }

    const CliRun id =
        Tq08r({QStringLiteral("get"), QStringLiteral("id"), Port, QStringLiteral("--json")});
    EXPECT_EQ(id.status, 0) << id.err.toStdString();
    ASSERT_TRUE(id.json().value(QLatin1String("id")).isDouble()) << id.out.toStdString();
    EXPECT_EQ(id.json().value(QLatin1String("id")).toInt(), MbpollRead(tq08::Reg::RandomId));
}

struct OutputCase {
    const char *what; // output or powerup
    const char *channel;
    const char *value;
    const char *unit;
    int raw; // what the module holds afterwards
    const char *readUnit;
    const char *shown;
};

TEST_F(CliEndToEnd, OutputValuesAreConvertedLikeTheWindowAndMbpollReadsWhatWasSet)
{
    StartSim();
    const OutputCase cases[] = {
        {"output", "CH2", "5", "V", 8000, "raw", "CH2 output  8000\n"},
        {"output", "ch1", "16000", "raw", 16000, "V", "CH1 output  10.0000 V\n"},
        {"output", "4", "12.5", "mA", 10000, "mA", "CH4 output  12.5000 mA\n"},
        {"powerup", "CH3", "4", "mA", 3200, "V", "CH3 powerup  2.0000 V\n"},
        {"powerup", "CH1", "0.0063", "V", 10, "raw", "CH1 powerup  10\n"},
        {"output", "CH3", "12.5", "raw", 12, "raw", "CH3 output  12\n"}, // halves to even
    };
    for (const OutputCase &c : cases) {
        const QString what = QLatin1String(c.what);
        const QString channel = QLatin1String(c.channel);
        const CliRun set = Tq08r({QStringLiteral("set"), what, channel, QLatin1String(c.value),
                                  QStringLiteral("--unit"), QLatin1String(c.unit), Port,
                                  QStringLiteral("--station=1")});
        EXPECT_EQ(set.status, 0) << c.what << " " << c.channel << ": " << set.err.toStdString();
        const int ch =
            QString(channel).remove(QStringLiteral("CH"), Qt::CaseInsensitive).toInt() - 1;
        const uint16_t reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + ch;
        EXPECT_EQ(MbpollRead(reg), c.raw) << c.what << " " << c.channel;
        const CliRun get = Tq08r({QStringLiteral("get"), what, channel, QStringLiteral("-u"),
                                  QLatin1String(c.readUnit), Port});
        EXPECT_EQ(get.status, 0) << get.err.toStdString();
        EXPECT_EQ(get.out, QLatin1String(c.shown));
    }
    const CliRun json =
        Tq08r({QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH2"),
               QStringLiteral("--unit=V"), QStringLiteral("--json"), Port});
    EXPECT_EQ(json.json().value(QLatin1String("output")).toDouble(), 5.0);
    EXPECT_EQ(json.json().value(QLatin1String("raw")).toInt(), 8000);
    EXPECT_EQ(json.json().value(QLatin1String("unit")).toString(), QStringLiteral("V"));
}

TEST_F(CliEndToEnd, VerboseShowsEveryFrameAsTheMonitorRecordsIt)
{
    StartSim();
    const CliRun r =
        Tq08r({QStringLiteral("get"), QStringLiteral("baud"), Port, QStringLiteral("--verbose")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("baud  9600\n"));
    // Station 0, read register 0x001F; the module answers as station 1.
    EXPECT_EQ(r.err,
              QStringLiteral("发送: \n00 03 00 1F 00 01 B4 1D\n接收: \n01 03 02 00 05 78 47\n"));
}

TEST_F(CliEndToEnd, RestartPutsTheStoredSettingsIntoEffect)
{
    StartSim();
    ASSERT_EQ(
        Tq08r({QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("9"), Port,
               QStringLiteral("--station=1")})
            .status,
        0);
    ASSERT_EQ(Tq08r({QStringLiteral("set"), QStringLiteral("baud"), QStringLiteral("38400"), Port,
                     QStringLiteral("--station=1")})
                  .status,
              0);
    const CliRun restart = Tq08r({QStringLiteral("restart"), Port, QStringLiteral("--station=1")});
    EXPECT_EQ(restart.status, 0) << restart.err.toStdString();
    EXPECT_TRUE(restart.out.startsWith(QLatin1String("restart  sent")))
        << restart.out.toStdString();

    const CliRun old = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                              QStringLiteral("--timeout=100"), QStringLiteral("--retries=0")});
    EXPECT_EQ(old.status, 4);
    const CliRun now = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                              QStringLiteral("--baud=38400"), QStringLiteral("--station=9")});
    EXPECT_EQ(now.status, 0) << now.err.toStdString() << SimLog();
    EXPECT_EQ(now.out, QStringLiteral("station  9\n"));
}

TEST_F(CliEndToEnd, ScanFindsAModuleAt19200)
{
    StartSim({QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--address"),
              QStringLiteral("4")});
    const CliRun r = Tq08r({QStringLiteral("scan"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray found = r.json().value(QLatin1String("found")).toArray();
    ASSERT_EQ(found.size(), 1) << r.out.toStdString();
    const QJsonObject hit = found[0].toObject();
    EXPECT_EQ(hit.value(QLatin1String("port")).toString(), QStringLiteral("COM3"));
    EXPECT_EQ(hit.value(QLatin1String("device")).toString(), sim->devicePath());
    EXPECT_EQ(hit.value(QLatin1String("baud")).toInt(), 19200);
    EXPECT_EQ(hit.value(QLatin1String("station")).toInt(), 4);

    const CliRun human = Tq08r({QStringLiteral("scan"), QStringLiteral("--ports=COM3"),
                                QStringLiteral("--rates=9600,19200,115200")});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out,
              QStringLiteral("port  device%1  baud   station\nCOM3  %2  19200  4\n")
                  .arg(QString(sim->devicePath().size() - 6, QLatin1Char(' ')), sim->devicePath()));

    const CliRun none = Tq08r({QStringLiteral("scan"), QStringLiteral("--rates=9600,38400")});
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.err, QStringLiteral("tq08r: no module answered on 1 port(s) at 2 rate(s): check "
                                       "the wiring and power, or give --ports and --rates\n"));
}

TEST_F(CliEndToEnd, ShowReadsEverySettingAndAllFourOutputs)
{
    StartSim({QStringLiteral("--address"), QStringLiteral("12")});
    ASSERT_EQ(Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH3"),
                     QStringLiteral("4000"), Port, QStringLiteral("--station=12")})
                  .status,
              0);
    ASSERT_EQ(Tq08r({QStringLiteral("set"), QStringLiteral("powerup"), QStringLiteral("CH4"),
                     QStringLiteral("16000"), Port, QStringLiteral("--station=12")})
                  .status,
              0);
    const CliRun r =
        Tq08r({QStringLiteral("show"), Port, QStringLiteral("--unit=V"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject o = r.json();
    EXPECT_EQ(o.value(QLatin1String("station")).toInt(), 12);
    EXPECT_EQ(o.value(QLatin1String("baud")).toInt(), 9600);
    EXPECT_EQ(o.value(QLatin1String("parity")).toString(), QStringLiteral("none"));
    EXPECT_EQ(o.value(QLatin1String("stop")).toString(), QStringLiteral("1"));
    EXPECT_EQ(o.value(QLatin1String("id")).toInt(), MbpollRead(tq08::Reg::RandomId, 12));
    const QJsonArray outputs = o.value(QLatin1String("outputs")).toArray();
    ASSERT_EQ(outputs.size(), 4);
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output")).toDouble(), 2.5);
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output_raw")).toInt(), 4000);
    EXPECT_EQ(outputs[3].toObject().value(QLatin1String("powerup")).toDouble(), 10.0);
    EXPECT_EQ(outputs[0].toObject().value(QLatin1String("channel")).toString(),
              QStringLiteral("CH1"));

    const CliRun human = Tq08r({QStringLiteral("show"), Port});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out, QStringLiteral("setting      value\n"
                                        "station      12\n"
                                        "baud         9600\n"
                                        "parity       none\n"
                                        "stop         1\n"
                                        "id           %1\n"
                                        "CH1 output   0\n"
                                        "CH1 powerup  0\n"
                                        "CH2 output   0\n"
                                        "CH2 powerup  0\n"
                                        "CH3 output   4000\n"
                                        "CH3 powerup  0\n"
                                        "CH4 output   0\n"
                                        "CH4 powerup  16000\n")
                             .arg(o.value(QLatin1String("id")).toInt()));
}

TEST_F(CliEndToEnd, ApplyChangesStationAndBaudRateAndProvesThemAtTheNewSettings)
{
    StartSim();
    const QString file = dir.filePath(QStringLiteral("module.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"station": 5, "baud": 19200, "parity": "even", "stop": 2, "unit": "V",
                    "powerup": {"CH1": 2.5, "CH3": 10}})");
    }
    const CliRun r = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << SimLog();
    EXPECT_EQ(r.out, QStringLiteral("setting      wanted     read       ok\n"
                                    "station      5          5          ok\n"
                                    "baud         19200      19200      ok\n"
                                    "parity       even       even       ok\n"
                                    "stop         2          2          ok\n"
                                    "CH1 powerup  2.5000 V   2.5000 V   ok\n"
                                    "CH3 powerup  10.0000 V  10.0000 V  ok\n"));
    // The module restarted once and now talks only at its new settings.
    EXPECT_NE(SimLog().find("restarted"), std::string::npos);
    const CliRun old = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                              QStringLiteral("--timeout=100"), QStringLiteral("--retries=0")});
    EXPECT_EQ(old.status, 4);
    const CliRun json = Tq08r({QStringLiteral("show"), Port, QStringLiteral("--baud=19200"),
                               QStringLiteral("--stop=2"), QStringLiteral("--parity=even"),
                               QStringLiteral("--station=5"), QStringLiteral("--json")});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    EXPECT_EQ(json.json().value(QLatin1String("station")).toInt(), 5);
    EXPECT_EQ(json.json().value(QLatin1String("baud")).toInt(), 19200);
    // The module checks the stop bits it hears: one is no longer enough.
    const CliRun oneStop = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                                  QStringLiteral("--baud=19200"), QStringLiteral("--station=5"),
                                  QStringLiteral("--timeout=100"), QStringLiteral("--retries=0")});
    EXPECT_EQ(oneStop.status, 4);
    // A restart gives each output its power-up value.
    const QJsonArray outputs = json.json().value(QLatin1String("outputs")).toArray();
    ASSERT_EQ(outputs.size(), 4);
    EXPECT_EQ(outputs[0].toObject().value(QLatin1String("output_raw")).toInt(), 4000);
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output_raw")).toInt(), 16000);
}

TEST_F(CliEndToEnd, ResetWaitsThroughAPowerUpAndStopsAtTheFirstEcho)
{
    const QString link = dir.filePath(QStringLiteral("module"));
    const QString state = dir.filePath(QStringLiteral("module.state"));
    const QStringList module = {QStringLiteral("--link"), link, QStringLiteral("--state"), state,
                                QStringLiteral("--verbose")};
    // A module at 19200 as station 7 whose reset window has passed.
    auto first = std::make_unique<SimModule>(
        module + QStringList{QStringLiteral("--address"), QStringLiteral("7"),
                             QStringLiteral("--baud"), QStringLiteral("19200"),
                             QStringLiteral("--reset-window"), QStringLiteral("100")});
    ASSERT_TRUE(first->start());
    {
        const auto settings = OpenAppSettings();
        settings->setValue(QStringLiteral("Ports/COM3"), link);
        settings->sync();
    }
    QTest::qWait(200);
    // The module's address is forgotten: every module on the line, on purpose.
    const QStringList line = {Port, QStringLiteral("--baud=19200"), QStringLiteral("--station=0")};
    const CliRun late = Tq08r(QStringList{QStringLiteral("reset")} + line);
    EXPECT_EQ(late.status, 5);
    EXPECT_TRUE(
        late.err.startsWith(QLatin1String("tq08r: the module refused the reset: it takes it "
                                          "only within 2 s of power-up")))
        << late.err.toStdString();

    // Nobody switches the module off and on: the wait ends without a reset.
    const CliRun never =
        Tq08r(QStringList{QStringLiteral("reset"), QStringLiteral("--wait=0.5")} + line);
    EXPECT_EQ(never.status, 4);
    EXPECT_TRUE(never.err.endsWith(QLatin1String(
        "tq08r: the module answered but never took the reset within 0.5 s: switch it off and on "
        "while tq08r reset --wait runs\n")))
        << never.err.toStdString();

    QProcess waiting;
    StartTq08r(waiting, QStringList{QStringLiteral("reset"), QStringLiteral("--wait=20")} + line);
    ASSERT_TRUE(waiting.waitForStarted());
    QTest::qWait(500); // refused while the module runs
    first->stop();     // switched off ...
    QTest::qWait(400);
    SimModule second(module); // ... and on again, with its stored settings
    ASSERT_TRUE(second.start());
    const CliRun r = FinishTq08r(waiting);
    EXPECT_EQ(r.status, 0) << r.err.toStdString() << second.stderrText().toStdString();
    EXPECT_EQ(r.out, QStringLiteral("reset  taken; after its next restart the module talks at 9600 "
                                    "bit/s, 8 N 1, station 1\n"));
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: sending the reset for up to 20 s")));
    // Sent again and again: the first module refused several.
    EXPECT_GE(first->stderrText().count(QLatin1String(" rx 00 06 01 09 5A A5")), 2);

    // The factory settings come into effect at the restart.
    ASSERT_EQ(Tq08r(QStringList{QStringLiteral("restart")} + line).status, 0);
    const CliRun after = Tq08r(
        {QStringLiteral("get"), QStringLiteral("station"), Port, QStringLiteral("--station=1")});
    EXPECT_EQ(after.status, 0) << after.err.toStdString();
    EXPECT_EQ(after.out, QStringLiteral("station  1\n"));
}

struct FaultCase {
    const char *fault;
    int status;
    const char *message;
};

TEST_F(CliEndToEnd, FaultsGiveTheirExitStatusAndOneLine)
{
    const FaultCase cases[] = {
        {"silent", 4, "tq08r: no reply from station 0 at 9600 bit/s N 1 on COM3 after 2 tries"},
        {"badcrc", 5, "tq08r: a damaged reply from station 0 at 9600 bit/s N 1 on COM3"},
        {"noise=3", 5, "tq08r: a damaged reply from station 0"},
        {"exception=2", 5,
         "tq08r: the module refused the request with exception 2 (illegal data "
         "address)"},
    };
    for (const FaultCase &c : cases) {
        StartSim({QStringLiteral("--fault"), QLatin1String(c.fault)});
        const CliRun r = Tq08r({QStringLiteral("get"), QStringLiteral("baud"), Port,
                                QStringLiteral("--timeout=150"), QStringLiteral("--retries=1")});
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_TRUE(r.out.isEmpty()) << c.fault;
        EXPECT_TRUE(r.err.startsWith(QLatin1String(c.message)))
            << c.fault << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << c.fault;
        sim->stop();
    }
    // A port number that names no device.
    StartSim();
    const CliRun r =
        Tq08r({QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=COM4")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: port COM4 ("))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(") does not open at 9600 bit/s N 1")));
}

} // namespace
