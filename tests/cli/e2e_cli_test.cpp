// End to end: the real tq08r program, the Qt serial layer and the simulated
// module tq08r-sim on a pseudo-terminal behind port 3 of the window's
// settings file. mbpoll, an independent Modbus master, checks what the
// module holds.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "cli/cli_run.h"
#include "module/registers.h"
#include "support/mbpoll_run.h"
#include "support/pty_pair.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

#include <time.h>

namespace
{

// The number has to agree with the --port=3 below and with the COM3 in the expected texts: the
// fixture puts the simulator on this port, and the commands find it under that name.
constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");

QStringList Args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *w : words)
        list << QString::fromUtf8(w);
    return list;
}

// The times (ms, the simulator's clock) at which it received `frame` in the
// part of its log that starts at `from`.
std::vector<double> ReceivedAt(const QString &log, qsizetype from, const QString &frame)
{
    // The pattern is anchored to the start of a log line and ends in a space, so `frame` must be
    // whole bytes without the CRC that follows them. A line cut in two by `from` no longer starts
    // with its bracket and is not counted. No match gives an empty vector, so callers check the
    // size before front() or back().
    std::vector<double> times;
    const QRegularExpression line(
        QStringLiteral("^\\[(\\d+\\.\\d+)\\] rx %1 ").arg(QRegularExpression::escape(frame)),
        QRegularExpression::MultilineOption);
    // The step part of the loop is empty because it.next() both delivers a match and moves on.
    for (auto it = line.globalMatch(log.mid(from)); it.hasNext();)
        times.push_back(it.next().captured(1).toDouble());
    return times;
}

// When the module in `log` came up, in its log's milliseconds of
// CLOCK_MONOTONIC; -1 before it says so.
double PoweredUpAt(const QString &log)
{
    // Compiled once, since the function is called again and again while a test polls. The first
    // match counts.
    static const QRegularExpression up(QStringLiteral("^\\[(\\d+\\.\\d+)\\] -- module up"),
                                       QRegularExpression::MultilineOption);
    const auto m = up.match(log);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Now, on the clock of the module's log.
double MonotonicMs()
{
    // CLOCK_MONOTONIC is one clock for all processes of the machine, so this value can be compared
    // with times the simulator wrote in its own process. 12 s and 345000000 ns give 12345.0 ms.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// The module on port 3 and no other port (StartSim).
class CliEndToEnd : public SimEndToEnd
{
protected:
    CliEndToEnd() : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true}) {}

    // The log as far as it has arrived, or an empty string before StartSim. Each call takes a new
    // copy, so a loop that waits for a line must call it again on each pass. It is a std::string
    // so that a failed check prints it readably.
    std::string SimLog() const
    {
        return sim ? sim->stderrText().toStdString() : std::string();
    }

    // A settings file for apply.
    QString PlanFile(const char *json)
    {
        // The counter goes up before use, so the first file is plan-1.json, and a second file in
        // the same test does not overwrite the first. The QFile closes when the function returns,
        // so the text is on disk before tq08r is started with the path.
        const QString file = dir.filePath(QStringLiteral("plan-%1.json").arg(++plans));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(json);
        return file;
    }
    int plans = 0;

    static void SetSetting(const QString &key, const QString &value)
    {
        const auto settings = OpenAppSettings();
        settings->setValue(key, value);
        // tq08r is another process and reads the settings from disk, so the value has to be
        // written out before the next command starts.
        settings->sync();
    }

    // What mbpoll reads from holding register `reg` of station `station`.
    std::optional<int> MbpollRead(uint16_t reg, int station = 1, int baud = 9600)
    {
        // Station and baud rate are those the module talks at now, not those stored for its next
        // restart. An empty result compares unequal to every number, so EXPECT_EQ against an int
        // also fails when mbpoll got no value.
        return MbpollReadRegister(sim->devicePath(), reg, station, baud);
    }
};

// Comparing the whole output, not a part of it, also shows that no second port is listed.
TEST_F(CliEndToEnd, PortsListsTheModulesPortWithItsDevice)
{
    StartSim();
    const CliRun human = Tq08r({QStringLiteral("ports")});
    EXPECT_EQ(human.status, 0) << human.err.toStdString();
    EXPECT_EQ(human.out, QStringLiteral("COM3  %1\n").arg(sim->devicePath()));

    const CliRun json = Tq08r({QStringLiteral("ports"), QStringLiteral("--json")});
    const QJsonArray ports = json.json().value(QLatin1String("ports")).toArray();
    // Stops the test here if the array is empty, because the lines below index its first element.
    ASSERT_EQ(ports.size(), 1) << json.out.toStdString();
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("number")).toInt(), 3);
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("device")).toString(), sim->devicePath());
}

// One setting as typed, as printed and as kept in the register. These differ where the module
// stores a code: baud 19200 is stored as 6 and parity even as 2, while station 7 is stored as 7.
struct SettingCase {
    const char *what;
    const char *value;
    const char *shown; // what get prints after the set
    uint16_t reg;
    int stored; // the register's value afterwards
};

// All cases run against one module without a restart between them, so a setting stored by one case
// is still stored, but not in effect, in the next. Three views must agree: the program's set, its
// get, and the register read by mbpoll.
TEST_F(CliEndToEnd, EachSettingIsSetThenGetReadsItBackAndTheModuleHoldsIt)
{
    StartSim();
    // Parity and baud come twice with different values, so a stored value that has not come into
    // effect yet is replaced by a later one. The station case stands in the middle: the cases
    // after it still reach the module as station 1.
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
        const CliRun set = Tq08r({QStringLiteral("set"), what, QLatin1String(c.value), Port,
                                  QStringLiteral("--station=1")});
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
        // This read uses the defaults, station 1 at 9600, so its success also shows that none of
        // the stored line settings has come into effect.
        EXPECT_EQ(MbpollRead(c.reg), c.stored) << c.what;
    }

    // Without --station the request goes to station 0, which the module answers whatever its own
    // address is.
    const CliRun id =
        Tq08r({QStringLiteral("get"), QStringLiteral("id"), Port, QStringLiteral("--json")});
    EXPECT_EQ(id.status, 0) << id.err.toStdString();
    // toInt() gives 0 for a missing or non-numeric value, so the type is checked first. The id
    // itself has no fixed expected value and is compared with what mbpoll reads.
    ASSERT_TRUE(id.json().value(QLatin1String("id")).isDouble()) << id.out.toStdString();
    EXPECT_EQ(id.json().value(QLatin1String("id")).toInt(), MbpollRead(tq08::Reg::RandomId));
}

// One write in one unit and one read back in another. The raw value between them is what the two
// conversions have to agree on.
struct OutputCase {
    const char *what; // output or powerup
    const char *channel;
    const char *value;
    const char *unit;
    int raw; // what the module holds afterwards
    const char *readUnit;
    const char *shown;
};

// Writing and reading mostly use different units, so an error in one conversion is not cancelled
// by the same error in the other. The channel is given as CH2, ch1 and 4, and the answer names it
// in the CH form each time.
TEST_F(CliEndToEnd, OutputValuesAreConvertedLikeTheWindowAndMbpollReadsWhatWasSet)
{
    StartSim();
    // The scale is 1600 raw steps to the volt and 800 to the milliampere: 5 V is 8000 and 12.5 mA
    // is 10000. 4 mA stores 3200, which reads as 3200 / 1600 = 2.0000 V. 0.0063 V is 10.08 steps
    // and is stored as 10.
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
        // "ch1" becomes "1" and then index 0; a plain "4" has nothing to remove and becomes 3. The
        // copy is needed because remove() changes the string it is called on, and `channel` is
        // used again below.
        const int ch =
            QString(channel).remove(QStringLiteral("CH"), Qt::CaseInsensitive).toInt() - 1;
        // The four channels lie in consecutive registers from each base, so CH4's output is
        // OutPresent + 3.
        const uint16_t reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + ch;
        // Read by mbpoll before the program's own get, so the raw number is checked without the
        // conversion code under test.
        EXPECT_EQ(MbpollRead(reg), c.raw) << c.what << " " << c.channel;
        const CliRun get = Tq08r({QStringLiteral("get"), what, channel, QStringLiteral("-u"),
                                  QLatin1String(c.readUnit), Port});
        EXPECT_EQ(get.status, 0) << get.err.toStdString();
        EXPECT_EQ(get.out, QLatin1String(c.shown));
    }
    // CH2's output still holds 8000 from the first case, since no later case writes it.
    const CliRun json =
        Tq08r({QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH2"),
               QStringLiteral("--unit=V"), QStringLiteral("--json"), Port});
    // An exact comparison of doubles works here because 8000 / 1600 is 5 without rounding.
    EXPECT_EQ(json.json().value(QLatin1String("output")).toDouble(), 5.0);
    EXPECT_EQ(json.json().value(QLatin1String("raw")).toInt(), 8000);
    EXPECT_EQ(json.json().value(QLatin1String("unit")).toString(), QStringLiteral("V"));
}

// The frames go to standard error and the result alone to standard output, so a script can read
// the value with --verbose on.
TEST_F(CliEndToEnd, VerboseShowsEveryFrameAsTheMonitorRecordsIt)
{
    StartSim();
    // The two labels expected on standard error are Chinese for "send" and "receive". A frame is
    // printed in full, address and CRC included.
    const CliRun r =
        Tq08r({QStringLiteral("get"), QStringLiteral("baud"), Port, QStringLiteral("--verbose")});
    EXPECT_EQ(r.status, 0);
    // The answer's data bytes are 00 05: the register holds code 5, which is printed as 9600.
    EXPECT_EQ(r.out, QStringLiteral("baud  9600\n"));
    // Station 0, read register 0x001F; the module answers as station 1.
    EXPECT_EQ(r.err,
              QStringLiteral("发送: \n00 03 00 1F 00 01 B4 1D\n接收: \n01 03 02 00 05 78 47\n"));
}

// Both values are stored before the one restart. They can be written one after the other at
// station 1 and 9600 because neither takes effect until then. The ASSERTs stop the test if a write
// fails, as the checks after the restart would then say nothing.
TEST_F(CliEndToEnd, RestartPutsTheStoredSettingsIntoEffect)
{
    StartSim();
    ASSERT_EQ(Tq08r({QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("9"), Port,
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

    // This goes to station 0, which the module answers at any address, so the silence comes from
    // the changed baud rate. The short timeout and no retries keep the expected failure quick.
    // Status 4 stands for no answer.
    const CliRun old = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                              QStringLiteral("--timeout=100"), QStringLiteral("--retries=0")});
    EXPECT_EQ(old.status, 4);
    // Both new values are given, so this answer needs the new rate and the new address to be in
    // effect together.
    const CliRun now = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port,
                              QStringLiteral("--baud=38400"), QStringLiteral("--station=9")});
    EXPECT_EQ(now.status, 0) << now.err.toStdString() << SimLog();
    EXPECT_EQ(now.out, QStringLiteral("station  9\n"));
}

// The scan is told neither the rate nor the address. It has to report both, along with the port
// name and the device behind it.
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

    // The same module found again through explicit lists, now with the table for people instead of
    // JSON.
    const CliRun human = Tq08r({QStringLiteral("scan"), QStringLiteral("--ports=COM3"),
                                QStringLiteral("--rates=9600,19200,115200")});
    EXPECT_EQ(human.status, 0);
    // The device column is as wide as the path, so the heading "device", 6 characters, is filled
    // up with the difference. A path of 10 characters, such as /dev/pts/5, needs 4 spaces,
    // followed by the 2 that separate columns.
    EXPECT_EQ(human.out,
              QStringLiteral("port  device%1  baud   station\nCOM3  %2  19200  4\n")
                  .arg(QString(sim->devicePath().size() - 6, QLatin1Char(' ')), sim->devicePath()));

    // The module talks at 19200, which is not in this list, so the scan tries 1 port at 2 rates
    // and ends with status 4.
    const CliRun none = Tq08r({QStringLiteral("scan"), QStringLiteral("--rates=9600,38400")});
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.err, QStringLiteral("tq08r: no module answered on 1 port(s) at 2 rate(s): check "
                                       "the wiring and power, or give --ports and --rates\n"));
}

// One output and one power-up value are set on different channels, so a mix-up of channels or of
// the two kinds of value shows in the results. The writes give no unit and are therefore raw.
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
    // The station is left out, so the request goes to station 0, and the 12 in the result is what
    // the module reports and not an echo of the command line.
    const CliRun r =
        Tq08r({QStringLiteral("show"), Port, QStringLiteral("--unit=V"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject o = r.json();
    EXPECT_EQ(o.value(QLatin1String("station")).toInt(), 12);
    EXPECT_EQ(o.value(QLatin1String("baud")).toInt(), 9600);
    EXPECT_EQ(o.value(QLatin1String("parity")).toString(), QStringLiteral("none"));
    // The stop bits are a string in the JSON, like the parity, while station, baud and id are
    // numbers. Reading one with the other's accessor gives an empty or zero value.
    EXPECT_EQ(o.value(QLatin1String("stop")).toString(), QStringLiteral("1"));
    EXPECT_EQ(o.value(QLatin1String("id")).toInt(), MbpollRead(tq08::Reg::RandomId, 12));
    const QJsonArray outputs = o.value(QLatin1String("outputs")).toArray();
    ASSERT_EQ(outputs.size(), 4);
    // Index 2 is CH3: 4000 / 1600 = 2.5 V, with the raw value beside it. For CH4 the power-up
    // value 16000 is 10 V.
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output")).toDouble(), 2.5);
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output_raw")).toInt(), 4000);
    EXPECT_EQ(outputs[3].toObject().value(QLatin1String("powerup")).toDouble(), 10.0);
    EXPECT_EQ(outputs[0].toObject().value(QLatin1String("channel")).toString(),
              QStringLiteral("CH1"));

    // Without --unit the table shows raw values. The id in the expected text comes from the JSON
    // run above, as it is not known beforehand.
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

// The file changes the very settings the command is talking at, so apply has to write at the old
// ones, restart the module and read everything back at the new ones. The later commands check both
// sides: silence at the old settings, answers at the new.
TEST_F(CliEndToEnd, ApplyChangesStationAndBaudRateAndProvesThemAtTheNewSettings)
{
    StartSim();
    const QString file = dir.filePath(QStringLiteral("module.json"));
    {
        // The inner block ends the life of `f`, which writes out and closes the file before tq08r
        // reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"station": 5, "baud": 19200, "parity": "even", "stop": 2, "unit": "V",
                    "powerup": {"CH1": 2.5, "CH3": 10}})");
    }
    const CliRun r = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << SimLog();
    // The table has a row for each setting the file names and none for CH2 and CH4. The power-up
    // values are shown in the file's unit.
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
    // All four line settings have to be named here, since the program's defaults no longer fit the
    // module.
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
    // This test sets no output, so these values come from the power-up registers: 2.5 V * 1600 =
    // 4000 and 10 V * 1600 = 16000.
    EXPECT_EQ(outputs[0].toObject().value(QLatin1String("output_raw")).toInt(), 4000);
    EXPECT_EQ(outputs[2].toObject().value(QLatin1String("output_raw")).toInt(), 16000);
}

// Three resets are tried: one refused after the window, one that waits in vain for a power-up, and
// one that is running while the module is replaced by a newly started one. The test starts the
// modules itself instead of calling StartSim, because both must share a link and a state file.
TEST_F(CliEndToEnd, ResetWaitsThroughAPowerUpAndStopsAtTheFirstEcho)
{
    // COM3 is mapped to this link and not to the pseudo-terminal, so the name stays the same when
    // the second module comes up on another device. The state file carries the stored address and
    // baud rate from the first module to the second.
    const QString link = dir.filePath(QStringLiteral("module"));
    const QString state = dir.filePath(QStringLiteral("module.state"));
    // Only what both modules share is listed here. The address, rate and 100 ms window are added
    // for the first alone; the second has to take its address and rate from the state file.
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
    // Its window over: 100 ms after it came up, by its own clock.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // PoweredUpAt gives -1 until the log has the line. Without the first condition, -1 +
            // 110 would count as long past and the wait would end at once. With the module up at
            // 5000 ms, the wait ends after 5110 ms.
            const double up = PoweredUpAt(first->stderrText());
            return up >= 0 && MonotonicMs() > up + 100 + 10;
        },
        5000))
        << first->stderrText().toStdString();
    // The module's address is forgotten: every module on the line, on purpose.
    const QStringList line = {Port, QStringLiteral("--baud=19200"), QStringLiteral("--station=0")};
    // Without --wait the reset is not repeated after a refusal: the command ends at once with
    // status 5.
    const CliRun late = Tq08r(QStringList{QStringLiteral("reset")} + line);
    EXPECT_EQ(late.status, 5);
    EXPECT_TRUE(
        late.err.startsWith(QLatin1String("tq08r: the module refused the reset: it takes it "
                                          "only within 2 s of power-up")))
        << late.err.toStdString();

    // Nobody switches the module off and on: the module, on and outside its
    // window, refuses every resend, and the wait ends at its deadline.
    const QString resetFrame = QStringLiteral("00 06 01 09 5A A5");
    // The log only grows, and the refused reset above left the same frame in it. Counting from its
    // present length leaves that frame out.
    qsizetype mark = first->stderrText().size();
    QElapsedTimer wall;
    wall.start();
    const CliRun never =
        Tq08r(QStringList{QStringLiteral("reset"), QStringLiteral("--wait=0.5")} + line);
    const qint64 took = wall.elapsed();
    EXPECT_EQ(never.status, 4);
    EXPECT_TRUE(never.out.isEmpty());
    // Both messages go to standard error, the first being the prompt given when sending starts.
    // Standard output stays empty because there is no result.
    EXPECT_EQ(never.err,
              QStringLiteral(
                  "tq08r: sending the reset for up to 0.5 s: switch the module on now\n"
                  "tq08r: the module answered but never took the reset within 0.5 s: switch it "
                  "off and on while tq08r reset --wait runs\n"));
    // Resent every 150 ms for 0.5 s: about four frames of this run alone, at
    // about that pace, and none after the deadline. The tolerances hold on a
    // loaded machine and still tell 150 ms from 1 s and 0.5 s from 10 s.
    const std::vector<double> sent = ReceivedAt(first->stderrText(), mark, resetFrame);
    // At least two frames are needed before the lines below may use front() and back() and divide
    // by size() - 1.
    ASSERT_GE(sent.size(), 2u) << first->stderrText().mid(mark).toStdString();
    EXPECT_LE(sent.size(), 5u);
    // The mean gap between frames: four frames at 0, 150, 300 and 450 ms give 450 / 3 = 150 ms.
    const double pace = (sent.back() - sent.front()) / double(sent.size() - 1);
    EXPECT_GE(pace, 75.0);
    EXPECT_LE(pace, 600.0);
    EXPECT_LT(sent.back() - sent.front(), 500.0);
    // The program has to use up its whole wait, so less than 500 ms means it gave up early. The
    // upper limit is wide because the time includes starting the process.
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 5000);

    // Taken anew, so that the frames of the 0.5 s run are not counted as refusals of the next one.
    mark = first->stderrText().size();
    QProcess waiting;
    // Run in the background, because the module has to be stopped and started while the command is
    // waiting. Its 20 s are longer than the 10 s and 5 s allowed for the two steps below.
    StartTq08r(waiting, QStringList{QStringLiteral("reset"), QStringLiteral("--wait=20")} + line);
    ASSERT_TRUE(waiting.waitForStarted());
    // Refused while the module runs: switched off after the second refusal ...
    const QDeadlineTimer refusals(10000);
    // qWait keeps the event loop running between looks at the log, which a plain sleep would not.
    // If the time runs out the test goes on, and the count of the first module's frames further
    // down then fails.
    while (ReceivedAt(first->stderrText(), mark, resetFrame).size() < 2 && !refusals.hasExpired())
        QTest::qWait(20);
    first->stop();
    // Off: its line is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(link); }, 5000));
    // Started only after the old link is gone, since both modules use the same link and state
    // file. It gets no address or rate on its command line.
    SimModule second(module); // ... and on again, with its stored settings
    ASSERT_TRUE(second.start());
    const CliRun r = FinishTq08r(waiting);
    EXPECT_EQ(r.status, 0) << r.err.toStdString() << second.stderrText().toStdString();
    // The reset is stored but not yet in effect: the module keeps talking at 19200, which is why
    // the restart below still uses `line`.
    EXPECT_EQ(r.out, QStringLiteral("reset  taken; after its next restart the module talks at 9600 "
                                    "bit/s, 8 N 1, station 1\n"));
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: sending the reset for up to 20 s")));
    // Sent again and again in this run: the first module refused several,
    // the second took the first one it heard.
    EXPECT_GE(ReceivedAt(first->stderrText(), mark, resetFrame).size(), 2u);
    // The second module has a log of its own, so its frames are counted from the beginning.
    EXPECT_GE(ReceivedAt(second.stderrText(), 0, resetFrame).size(), 1u);

    // The factory settings come into effect at the restart.
    ASSERT_EQ(Tq08r(QStringList{QStringLiteral("restart")} + line).status, 0);
    // The baud rate is left at the default 9600, so the answer shows the rate and the address both
    // back at their factory values.
    const CliRun after = Tq08r(
        {QStringLiteral("get"), QStringLiteral("station"), Port, QStringLiteral("--station=1")});
    EXPECT_EQ(after.status, 0) << after.err.toStdString();
    EXPECT_EQ(after.out, QStringLiteral("station  1\n"));
}

// The order of writing is power-up values, parity, baud rate, station, then the restart, whatever
// the order in the file. Since the restart comes last, a refusal before it leaves the module
// reachable where it was.
TEST_F(CliEndToEnd, ApplyStopsAtAWriteTheModuleRefusesAndSendsNoRestart)
{
    // The power-up value and the parity are taken, the baud rate refused.
    StartSim({QStringLiteral("--fault"), QStringLiteral("late=1:2"), QStringLiteral("--fault"),
              QStringLiteral("exception=3:1")});
    const QString file = PlanFile(R"({"station": 5, "baud": 19200, "parity": "even",
                                      "unit": "V", "powerup": {"CH1": 2.5}})");
    const CliRun r = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1"),
                            QStringLiteral("--json")});
    // Status 5 stands for a refusal by the module. Even with --json the error is text on standard
    // error, and no partial document is printed.
    EXPECT_EQ(r.status, 5) << r.err.toStdString() << SimLog();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("tq08r: apply stopped at baud 19200, before the restart: the "
                                    "module refused the request with exception 3 (illegal data "
                                    "value): check the value and that this is a TQ08-R module\n"));
    // Nothing after the refused write: neither the station nor the restart.
    const std::string log = SimLog();
    // Registers 0x0025 and 0x001E are the restart and the station. The leading " rx 01 06" limits
    // the search to writes the module received as station 1.
    EXPECT_EQ(log.find(" rx 01 06 00 25 "), std::string::npos) << log;
    EXPECT_EQ(log.find(" rx 01 06 00 1E "), std::string::npos) << log;
    EXPECT_EQ(log.find("restarted"), std::string::npos) << log;
    // Still at its old line and address.
    const CliRun get = Tq08r({QStringLiteral("get"), QStringLiteral("station"), Port});
    // The parity was stored before the refusal, but without a restart it is not in effect, so the
    // program's default line settings still reach the module.
    EXPECT_EQ(get.out, QStringLiteral("station  1\n")) << get.err.toStdString();
}

// The fault late=1:2 lets two answers through and the fault after it has no count, so it lasts.
// The faults act on answers: the module still carries out the restart it was sent.
TEST_F(CliEndToEnd, ApplyToAModuleThatDoesNotComeBackPointsToScan)
{
    // The station write and the restart are answered, then nothing more.
    StartSim({QStringLiteral("--fault"), QStringLiteral("late=1:2"), QStringLiteral("--fault"),
              QStringLiteral("silent")});
    const QString file = PlanFile(R"({"station": 5})");
    const CliRun r = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1"),
                            QStringLiteral("--json")});
    EXPECT_EQ(r.status, 4) << r.err.toStdString() << SimLog();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    // The message names the settings at which the module was expected: station 5 from the file,
    // and 9600 N 1, which the file leaves alone.
    EXPECT_EQ(r.err, QStringLiteral("tq08r: the module did not come back at station 5, 9600 bit/s "
                                    "N 1 within 5 s of its restart: find it with tq08r scan\n"));
    // It did restart, and was asked at its new address.
    EXPECT_NE(SimLog().find("restarted"), std::string::npos);
    // A read of one register, 0x001E, addressed to station 5. It shows that apply looked for the
    // module at the new address and not at the old one.
    EXPECT_NE(SimLog().find(" rx 05 03 00 1E 00 01 "), std::string::npos) << SimLog();
}

// The last two fields give the station and rate at which the module talks after the restart.
TEST_F(CliEndToEnd, ApplyReportsInJsonWhatItRead)
{
    StartSim();
    const QString file = PlanFile(R"({"baud": 38400, "powerup": {"CH2": 1000}})");
    const CliRun r = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1"),
                            QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << SimLog();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // The outputs are compared as parsed JSON, so spacing and the order of keys do not matter, but
    // the order of the array does. "wanted" and "read" are strings even for numbers.
    EXPECT_EQ(r.json(), QJsonDocument::fromJson(R"({"applied": [
                    {"setting": "baud", "wanted": "38400", "read": "38400", "ok": true},
                    {"setting": "CH2 powerup", "wanted": "1000", "read": "1000", "ok": true}],
                  "ok": true, "station": 1, "baud": 38400})")
                            .object())
        << r.out.toStdString();
}

// The file names CH2 first, yet CH1 is written and listed first, which is why the fault hits CH1.
// The module confirms the write it drops, so the difference comes to light only when apply reads
// the values back.
TEST_F(CliEndToEnd, AValueTheModuleDoesNotKeepEndsWithStatusSixInTextAndJson)
{
    // Each run, the module loses the first power-up value written to it
    // (CH1's); CH2's and the restart are kept.
    const QString file = PlanFile(R"({"powerup": {"CH2": 7, "CH1": 5}})");
    const QString why = QStringLiteral("tq08r: the module does not hold every value of %1: apply "
                                       "the file again, or replace the module\n")
                            .arg(file);
    StartSim({QStringLiteral("--fault"), QStringLiteral("forget:1")});
    const CliRun text = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1")});
    EXPECT_EQ(text.status, 6) << text.err.toStdString() << SimLog();
    EXPECT_EQ(text.out, QStringLiteral("setting      wanted  read  ok\n"
                                       "CH1 powerup  5       0     DIFFERS\n"
                                       "CH2 powerup  7       7     ok\n"));
    EXPECT_EQ(text.err, why);
    EXPECT_NE(SimLog().find("fault forget on this answer"), std::string::npos) << SimLog();
    // An unanswered read becomes -1 here, so it cannot pass for the 0 that CH1 is expected to
    // hold.
    EXPECT_EQ(MbpollRead(tq08::Reg::OutPowerUp + 0).value_or(-1), 0);
    EXPECT_EQ(MbpollRead(tq08::Reg::OutPowerUp + 1).value_or(-1), 7);
    // The first module has used up its fault and now holds 7 in CH2. A new one starts with the
    // fault unused and zero in the registers, so the JSON run meets the same conditions as the
    // text run.
    sim->stop();

    StartSim({QStringLiteral("--fault"), QStringLiteral("forget:1")});
    const CliRun json = Tq08r({QStringLiteral("apply"), file, Port, QStringLiteral("--station=1"),
                               QStringLiteral("--json")});
    EXPECT_EQ(json.status, 6) << json.err.toStdString() << SimLog();
    EXPECT_EQ(json.err, why);
    EXPECT_EQ(json.json(), QJsonDocument::fromJson(R"({"applied": [
                    {"setting": "CH1 powerup", "wanted": "5", "read": "0", "ok": false},
                    {"setting": "CH2 powerup", "wanted": "7", "read": "7", "ok": true}],
                  "ok": false, "station": 1, "baud": 9600})")
                               .object())
        << json.out.toStdString();
}

// The two modules differ in port, rate and address, so a scan that stopped at the first find or
// mixed up their values would not give the expected list.
TEST_F(CliEndToEnd, ScanFindsEveryModuleOnEveryPort)
{
    StartSim({QStringLiteral("--address"), QStringLiteral("4")});
    SimModule other({QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--address"),
                     QStringLiteral("9")});
    ASSERT_TRUE(other.start());
    // Mapped after the start, when the module has its device. COM7 joins the COM3 that StartSim
    // set up.
    other.mapToPort(7);

    const CliRun all = Tq08r(
        {QStringLiteral("scan"), QStringLiteral("--rates=9600,19200"), QStringLiteral("--json")});
    EXPECT_EQ(all.status, 0) << all.err.toStdString();
    const QJsonValue expected =
        QJsonDocument::fromJson(QStringLiteral(R"([
        {"port": "COM3", "device": "%1", "baud": 9600, "station": 4},
        {"port": "COM7", "device": "%2", "baud": 19200, "station": 9}])")
                                    .arg(sim->devicePath(), other.devicePath())
                                    .toUtf8())
            .array();
    // The array order is part of the check: COM3 comes before COM7.
    EXPECT_EQ(all.json().value(QLatin1String("found")), expected) << all.out.toStdString();

    // A list with a device path; the module behind it is found under that
    // name, and the one behind COM3 as well.
    const CliRun listed =
        Tq08r({QStringLiteral("scan"), QStringLiteral("--ports=%1,COM3").arg(other.devicePath()),
               QStringLiteral("--rates=19200,9600"), QStringLiteral("--json")});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    const QJsonArray found = listed.json().value(QLatin1String("found")).toArray();
    // Here the order follows the --ports list: the device path was given first, so its module is
    // found[0] and the one on COM3 is found[1].
    ASSERT_EQ(found.size(), 2) << listed.out.toStdString();
    EXPECT_EQ(found[0].toObject().value(QLatin1String("device")).toString(), other.devicePath());
    EXPECT_EQ(found[0].toObject().value(QLatin1String("station")).toInt(), 9);
    EXPECT_EQ(found[0].toObject().value(QLatin1String("baud")).toInt(), 19200);
    EXPECT_EQ(found[1].toObject().value(QLatin1String("port")).toString(), QStringLiteral("COM3"));
    EXPECT_EQ(found[1].toObject().value(QLatin1String("station")).toInt(), 4);
    EXPECT_EQ(found[1].toObject().value(QLatin1String("baud")).toInt(), 9600);
}

// No simulator runs here. Two ways of having no port are compared: a plain scan, which prints
// nothing on standard output, and a scan of a given list, which still prints its document. Both
// end with status 3.
TEST_F(CliEndToEnd, ScanWhenNoPortOpens)
{
    QTemporaryDir nowhere;
    OpenAppSettings()->clear();
    MapNoPorts(nowhere);
    const CliRun r = Tq08r({QStringLiteral("scan"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("tq08r: no port opens: connect the adapter, or map a device in "
                                    "[Ports] (see tq08r help ports)\n"));

    // Nor any port of a list: a port number and a device path that do not
    // open, each named with what to check, and the JSON document all the same.
    const QString com5 = OpenAppSettings()->value(QStringLiteral("Ports/COM5")).toString();
    // A path in the new temporary directory, where no such file has been made.
    const QString usb9 = nowhere.filePath(QStringLiteral("ttyUSB9"));
    const CliRun listed = Tq08r({QStringLiteral("scan"), QStringLiteral("--ports=COM5,%1").arg(usb9),
                                 QStringLiteral("--rates=9600"), QStringLiteral("--json")});
    EXPECT_EQ(listed.status, 3);
    const QString check = QStringLiteral("does not open at 9600 bit/s N 1: check the device and "
                                         "its permissions (dialout group), or see tq08r ports");
    const QString com5Line = QStringLiteral("port COM5 (%1) %2").arg(com5, check);
    // A port given as a path has no COM name, so %1 stands twice and the path appears both as the
    // port and as its device.
    const QString usb9Line = QStringLiteral("port %1 (%1) %2").arg(usb9, check);
    EXPECT_EQ(listed.err.toStdString(),
              QStringLiteral("tq08r: %1\ntq08r: %2\ntq08r: none of the 2 port(s) to scan opens: "
                             "see above\n")
                  .arg(com5Line, usb9Line)
                  .toStdString());
    // Each problem repeats the line printed on standard error, without the program's prefix, next
    // to the port, device and rate it belongs to.
    const QJsonObject expected{
        {QStringLiteral("found"), QJsonArray()},
        {QStringLiteral("interrupted"), false},
        {QStringLiteral("problems"),
         QJsonArray{QJsonObject{{QStringLiteral("port"), QStringLiteral("COM5")},
                                {QStringLiteral("device"), com5},
                                {QStringLiteral("baud"), 9600},
                                {QStringLiteral("problem"), com5Line}},
                    QJsonObject{{QStringLiteral("port"), usb9},
                                {QStringLiteral("device"), usb9},
                                {QStringLiteral("baud"), 9600},
                                {QStringLiteral("problem"), usb9Line}}}}};
    EXPECT_EQ(listed.json(), expected) << listed.out.toStdString();
}

// The module accepts only its own words, so a command that succeeds has taken them from the
// settings file. The log is checked as well, to see the word in the frame itself.
TEST_F(CliEndToEnd, TheModuleWordsOfTheSettingsFileAreSent)
{
    // A module whose manual names other words, inside its reset window all
    // the test long.
    StartSim({QStringLiteral("--reset-word"), QStringLiteral("1234"),
              QStringLiteral("--restart-word"), QStringLiteral("C3D2"),
              QStringLiteral("--reset-window"), QStringLiteral("600000")});
    SetSetting(QStringLiteral("Module/ResetWord"), QStringLiteral("1234"));
    // Written in lower case while the module was given C3D2: the case of the digits makes no
    // difference.
    SetSetting(QStringLiteral("Module/RestartWord"), QStringLiteral("c3d2"));
    // The port is given by its device path here, so the words are shown to apply even when the
    // port is not chosen by its COM number.
    const QString device = QStringLiteral("--port=") + sim->devicePath();

    const CliRun restart =
        Tq08r({QStringLiteral("restart"), device, QStringLiteral("--station=1")});
    EXPECT_EQ(restart.status, 0) << restart.err.toStdString() << SimLog();
    EXPECT_TRUE(restart.err.isEmpty()) << restart.err.toStdString();
    EXPECT_NE(SimLog().find(" rx 01 06 00 25 C3 D2 "), std::string::npos) << SimLog();

    const CliRun reset = Tq08r({QStringLiteral("reset"), Port, QStringLiteral("--station=1")});
    EXPECT_EQ(reset.status, 0) << reset.err.toStdString() << SimLog();
    EXPECT_NE(SimLog().find(" rx 01 06 01 09 12 34 "), std::string::npos) << SimLog();

    const CliRun apply = Tq08r({QStringLiteral("apply"), PlanFile(R"({"powerup": {"CH4": 77}})"),
                                Port, QStringLiteral("--station=1")});
    EXPECT_EQ(apply.status, 0) << apply.err.toStdString() << SimLog();
    // One of the two is from the restart command above, the other is the restart that apply sends
    // after its writes.
    EXPECT_EQ(QString::fromStdString(SimLog()).count(QLatin1String(" rx 01 06 00 25 C3 D2 ")), 2);

    // A damaged word: said on standard error, and the program's own word
    // sent instead, which this module refuses.
    SetSetting(QStringLiteral("Module/RestartWord"), QStringLiteral("C3D2X"));
    const CliRun damaged =
        Tq08r({QStringLiteral("restart"), device, QStringLiteral("--station=1")});
    EXPECT_EQ(damaged.status, 5);
    EXPECT_TRUE(damaged.out.isEmpty());
    EXPECT_TRUE(damaged.err.startsWith(
        QLatin1String("tq08r: [Module] RestartWord is not four hexadecimal digits; using A55A\n"
                      "tq08r: the module refused the request with exception 3")))
        << damaged.err.toStdString();
    EXPECT_NE(SimLog().find(" rx 01 06 00 25 A5 5A "), std::string::npos) << SimLog();
}

TEST_F(CliEndToEnd, APortThatGoesAwayMidCommandEndsWithStatus3)
{
    // The module hears the request and never answers; its line goes away
    // while the command waits: the wait itself sees it, or with a retry left
    // the next send finds it gone.
    for (const char *retries : {"--retries=0", "--retries=1"}) {
        // Names the retries in any failure of this pass, since both passes run the same checks.
        SCOPED_TRACE(retries);
        StartSim({QStringLiteral("--fault"), QStringLiteral("silent")});
        QProcess waiting;
        StartTq08r(waiting, {QStringLiteral("get"), QStringLiteral("baud"), Port,
                             QStringLiteral("--timeout=2000"), QLatin1String(retries),
                             QStringLiteral("--json")});
        ASSERT_TRUE(waiting.waitForStarted());
        // The module may be stopped only after the request is in its log. Stopped earlier, the
        // port might not open at all, and that gives a different message. The 2000 ms timeout
        // keeps the command waiting long enough for the 20 ms polling to notice the request and
        // stop the module.
        const QDeadlineTimer heard(15000);
        while (SimLog().find(" rx 00 03 00 1F 00 01 ") == std::string::npos && !heard.hasExpired())
            QTest::qWait(20);
        ASSERT_FALSE(heard.hasExpired()) << SimLog();
        sim->stop();
        const CliRun r = FinishTq08r(waiting);
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // One message for both ways of noticing the loss. If the command merely timed out, the
        // status would be 4.
        EXPECT_EQ(r.err,
                  QStringLiteral("tq08r: the port COM3 went away: check the cable or adapter\n"));
    }
}

// The cases run in order on one module, and the later reads depend on the earlier writes: parity
// odd is set before get expects it, and CH2 holds 8000 from the first case. Restart and reset come
// last.
TEST_F(CliEndToEnd, JsonOfEveryCommandThatSucceeds)
{
    StartSim({QStringLiteral("--reset-window"), QStringLiteral("600000")});
    // The words of one command and the document expected from it. The port and --json are added in
    // the loop.
    struct Case {
        QStringList args;
        const char *json;
    };
    // The commands that change the module name its station; the reads leave it out and go to
    // station 0.
    const QString one = QStringLiteral("--station=1");
    const Case cases[] = {
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH2"),
          QStringLiteral("5"), QStringLiteral("--unit=V"), one},
         R"({"channel": "CH2", "output": 5, "raw": 8000, "unit": "V"})"},
        {{QStringLiteral("set"), QStringLiteral("parity"), QStringLiteral("odd"), one},
         R"({"parity": "odd"})"},
        {{QStringLiteral("set"), QStringLiteral("baud"), QStringLiteral("9600"), one},
         R"({"baud": 9600})"},
        {{QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("1"), one},
         R"({"station": 1})"},
        {{QStringLiteral("get"), QStringLiteral("station")}, R"({"station": 1})"},
        {{QStringLiteral("get"), QStringLiteral("baud")}, R"({"baud": 9600, "code": 5})"},
        {{QStringLiteral("get"), QStringLiteral("parity")}, R"({"parity": "odd", "code": 1})"},
        {{QStringLiteral("get"), QStringLiteral("stop")}, R"({"stop": "1", "code": 0})"},
        {{QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH2")},
         R"({"channel": "CH2", "output": 8000, "raw": 8000, "unit": "raw"})"},
        {{QStringLiteral("get"), QStringLiteral("powerup"), QStringLiteral("CH1"),
          QStringLiteral("--unit=mA")},
         R"({"channel": "CH1", "powerup": 0, "raw": 0, "unit": "mA"})"},
        {{QStringLiteral("restart"), one}, R"({"restart": true})"},
        {{QStringLiteral("reset"), one}, R"({"reset": true})"},
    };
    for (const Case &c : cases) {
        const CliRun r = Tq08r(c.args + QStringList{Port, QStringLiteral("--json")});
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.status, 0) << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << what << ": " << r.err.toStdString();
        // Equality of whole objects also fails on a surplus field. So get must give the register's
        // code beside baud, parity and stop, and set must not.
        EXPECT_EQ(r.json(), QJsonDocument::fromJson(c.json).object())
            << what << ": " << r.out.toStdString();
    }
}

// Each answer uses up one step of the faults, including the answers mbpoll asks for. Adding or
// removing a request in this test shifts all the faults after it, so the list and the requests
// have to be changed together.
TEST_F(CliEndToEnd, ARequestUnderAFaultIsStillCarriedOut)
{
    // The command line resends a write that got no answer or a bad one: it
    // relies on the module having done it anyway.
    // Answer by answer: the refused write, mbpoll; no answer, a bad CRC and an
    // answer to the three sends of one write; mbpoll; a restart without answer.
    StartSim({QStringLiteral("--fault"), QStringLiteral("exception=4:1"), QStringLiteral("--fault"),
              QStringLiteral("late=1:1"), QStringLiteral("--fault"), QStringLiteral("silent:1"),
              QStringLiteral("--fault"), QStringLiteral("badcrc:1"), QStringLiteral("--fault"),
              QStringLiteral("late=1:2"), QStringLiteral("--fault"), QStringLiteral("silent:1")});
    const CliRun refused =
        Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
               QStringLiteral("1234"), Port, QStringLiteral("--station=1")});
    EXPECT_EQ(refused.status, 5) << refused.err.toStdString();
    // The command ended with status 5, yet the register holds the new value: the refusal was the
    // fault's doing, after the write was carried out. This read uses up the late=1:1 step.
    EXPECT_EQ(MbpollRead(tq08::Reg::OutPresent), 1234);

    // No answer, then a bad CRC, then the answer to the third send.
    const CliRun resent = Tq08r({QStringLiteral("set"), QStringLiteral("station"),
                                 QStringLiteral("8"), Port, QStringLiteral("--station=1"),
                                 QStringLiteral("--timeout=200"), QStringLiteral("--retries=2")});
    EXPECT_EQ(resent.status, 0) << resent.err.toStdString() << SimLog();
    EXPECT_EQ(QString::fromStdString(SimLog()).count(QLatin1String(" rx 01 06 00 1E 00 08 ")), 3);
    // Still read at station 1: the 8 is stored but waits for a restart. This read takes the second
    // answer of late=1:2, which leaves the last silent for the restart.
    EXPECT_EQ(MbpollRead(tq08::Reg::Address), 8);

    // A restart that got no answer was done all the same: the one sent again
    // finds the module at station 8 already, and restarts it once more.
    const CliRun restart = Tq08r({QStringLiteral("restart"), Port, QStringLiteral("--station=0"),
                                  QStringLiteral("--timeout=200"), QStringLiteral("--retries=1")});
    EXPECT_EQ(restart.status, 0) << restart.err.toStdString() << SimLog();
    EXPECT_EQ(QString::fromStdString(SimLog()).count(QLatin1String("restarted: ")), 2) << SimLog();
    EXPECT_EQ(MbpollRead(tq08::Reg::Address, 8), 8);
}

// `message` is the beginning of the expected line on standard error, so a case can leave out the
// end of it.
struct FaultCase {
    const char *fault;
    int status;
    const char *message;
};

TEST_F(CliEndToEnd, FaultsGiveTheirExitStatusAndOneLine)
{
    // "after 2 tries" comes from --retries=1: the first send and one more. No answer is status 4;
    // a damaged reply or a refusal is status 5.
    const FaultCase cases[] = {
        {"silent", 4, "tq08r: no reply from station 0 at 9600 bit/s N 1 on COM3 after 2 tries"},
        {"badcrc", 5, "tq08r: a damaged reply from station 0 at 9600 bit/s N 1 on COM3"},
        {"noise=3", 5, "tq08r: a damaged reply from station 0"},
        {"exception=2", 5,
         "tq08r: the module refused the request with exception 2 (illegal data "
         "address)"},
    };
    for (const FaultCase &c : cases) {
        // A fault without a count stays on, so it covers both runs of the pass and their retries.
        // Each pass needs a module of its own, started with its fault.
        StartSim({QStringLiteral("--fault"), QLatin1String(c.fault)});
        const CliRun r = Tq08r({QStringLiteral("get"), QStringLiteral("baud"), Port,
                                QStringLiteral("--timeout=150"), QStringLiteral("--retries=1")});
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_TRUE(r.out.isEmpty()) << c.fault;
        EXPECT_TRUE(r.err.startsWith(QLatin1String(c.message)))
            << c.fault << ": " << r.err.toStdString();
        // A single newline shows that the retries are not reported one by one.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << c.fault;
        // With --json as well: the error on standard error, nothing else.
        const CliRun json = Tq08r({QStringLiteral("get"), QStringLiteral("baud"), Port,
                                   QStringLiteral("--timeout=150"), QStringLiteral("--retries=1"),
                                   QStringLiteral("--json")});
        EXPECT_EQ(json.status, c.status) << c.fault;
        EXPECT_TRUE(json.out.isEmpty()) << c.fault << ": " << json.out.toStdString();
        EXPECT_TRUE(json.err.startsWith(QLatin1String(c.message))) << c.fault;
        // Stopped here so that the next pass, or the last part of the test, can start another
        // module on port 3.
        sim->stop();
    }
    // A port number that names no device.
    StartSim();
    // The module is on port 3 only, so COM4 fails when the port is opened, before any request. The
    // device in the brackets is left out of the checks, and the text is tested before and after
    // it.
    const CliRun r =
        Tq08r({QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=COM4")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: port COM4 ("))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(") does not open at 9600 bit/s N 1")));
}

} // namespace
