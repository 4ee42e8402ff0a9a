// Several RS-485 lines in one tq08r-sim (--line PATH, each with its own
// modules), the bench meter following the output written last on any of
// them, and the outputs' own gain and offset errors (error=CHn:..., --error).
#ifdef TQ08R_SIM_PATH

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include "sim/module_entry.h"
#include "sim/options.h"
#include "support/rtu_frame.h"
#include "support/serial_exchange.h"
#include "support/sim_harness.h"

namespace
{

// Tests option parsing and the output formula by calling the sim functions directly, and the
// behaviour of several lines by running the simulator as a process. In the process tests the frame
// builders make both the request and the expected answer, Exchange carries them over a serial
// line, and a MeterClient asks over TCP what the meter sees. The steps of a test share one
// simulator and build on each other's writes. The echo of a write is awaited before the meter is
// read, so a reading cannot overtake the write it is meant to show.
QByteArray ReadRegister(uint8_t station, uint16_t reg)
{
    // Function 3 for one register, high byte first: ReadRegister(1, 0x01A4) gives 01 03 01 A4 00
    // 01 and the CRC.
    return WithCrc<QByteArray>({station, 0x03, uint8_t(reg >> 8), uint8_t(reg & 0xFF), 0x00, 0x01});
}

// The answer expected to a ReadRegister of the same station. The 0x02 is the byte count of one
// register, so the value 8000 (0x1F40) gives 01 03 02 1F 40 and the CRC.
QByteArray RegisterIs(uint8_t station, uint16_t value)
{
    return WithCrc<QByteArray>({station, 0x03, 0x02, uint8_t(value >> 8), uint8_t(value & 0xFF)});
}

// Function 6 writing one output. A successful write is answered with the request itself, so the
// tests compare the answer with these same bytes.
QByteArray WriteOutput(uint8_t station, int ch, uint16_t raw)
{
    // Channels count from 0 here while the option texts count from CH1: ch 1 is CH2 and gives
    // register 0x01A5.
    const uint16_t reg = uint16_t(0x01A4 + ch);
    return WithCrc<QByteArray>(
        {station, 0x06, uint8_t(reg >> 8), uint8_t(reg & 0xFF), uint8_t(raw >> 8), uint8_t(raw & 0xFF)});
}

// Tells modules of the same address on different lines apart, since --module can give each its own
// id.
constexpr uint16_t kIdReg = 0x0021;

// The simulated meter's SCPI socket.
class MeterClient
{
public:
    // Takes only the port from the URL and connects to the loopback address. The port has to come
    // from the URL because the tests listen on port 0 and let the system choose.
    bool Connect(const QString &url)
    {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), quint16(QUrl(url).port()));
        return socket_.waitForConnected(5000);
    }
    // Ends the command with the newline and waits for the bytes to leave, as no event loop runs
    // here to send them later. No answer is read, which suits the CONF commands.
    void Send(const QByteArray &line)
    {
        socket_.write(line + '\n');
        socket_.waitForBytesWritten(1000);
    }
    // One READ?: the reading, or NaN when none came.
    double Read()
    {
        Send("READ?");
        QByteArray got;
        // The answer may arrive in pieces, so it is collected up to the newline. The 3 s apply to
        // each wait; a silent or closed connection ends the loop with what has come so far.
        while (!got.contains('\n') && socket_.waitForReadyRead(3000))
            got += socket_.readAll();
        bool ok = false;
        const double v = got.trimmed().toDouble(&ok);
        // NaN fails every EXPECT_NEAR, so an absent or unreadable answer cannot pass for a
        // reading.
        return ok ? v : std::nan("");
    }

private:
    QTcpSocket socket_;
};

// A --module before the first --line belongs to the simulator's own first line, and one after a
// --line to that line. The accepted arguments mix the forms "--line PATH" and "--line=PATH"; the
// table below holds what must be refused.
TEST(SimLineOptions, LinesTheirModulesAndTheOutputsErrors)
{
    sim::Options options;
    std::string error;
    ASSERT_TRUE(sim::ParseOptions({"--module", "address=1", "--line", "/tmp/a", "--module",
                                   "address=2", "--module", "address=3,error=CH2:-1.5%:0.1%,error=CH1:2",
                                   "--line=/tmp/b", "--error", "CH4:+2%", "--meter-wired", "last"},
                                  options, error))
        << error;
    ASSERT_EQ(options.modules.size(), 1u);
    ASSERT_EQ(options.lines.size(), 2u);
    EXPECT_EQ(options.lines[0].path, "/tmp/a");
    ASSERT_EQ(options.lines[0].modules.size(), 2u);
    EXPECT_EQ(options.lines[0].modules[1].address, 3);
    const std::vector<sim::OutputError> &errors = options.lines[0].modules[1].errors;
    // Errors keep the order given, not channel order. "CH2:-1.5%:0.1%" becomes ch 1, gain -1.5,
    // offset 0.1; "CH1:2" shows that the percent sign may be left out and that the offset is then
    // 0.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].ch, 1);
    EXPECT_DOUBLE_EQ(errors[0].gainPercent, -1.5);
    EXPECT_DOUBLE_EQ(errors[0].offsetPercent, 0.1);
    EXPECT_EQ(errors[1].ch, 0);
    EXPECT_DOUBLE_EQ(errors[1].gainPercent, 2);
    EXPECT_DOUBLE_EQ(errors[1].offsetPercent, 0);
    EXPECT_EQ(options.lines[1].path, "/tmp/b");
    // A line without a --module parses to an empty list; the default module it gets is seen only
    // in the running simulator.
    EXPECT_TRUE(options.lines[1].modules.empty());
    // Although it stands after --line=/tmp/b, --error goes into the options' own list and not to
    // that line. CH4 is stored as ch 3.
    ASSERT_EQ(options.errors.size(), 1u);
    EXPECT_EQ(options.errors[0].ch, 3);
    EXPECT_DOUBLE_EQ(options.errors[0].gainPercent, 2);
    EXPECT_EQ(options.meter.ch, sim::kWiredLastAnywhere);

    struct Refused {
        std::vector<std::string> args;
        const char *error;
    };
    // A link path and a state file may each have one user across all lines. Channels end at CH4, a
    // gain of -100 % is refused, and "ch2" counts as CH2 when duplicates are sought.
    const Refused refused[] = {
        {{"--line", "/tmp/a", "--listen", "tcp://127.0.0.1:0"}, "not with --listen or --device"},
        {{"--line", "/tmp/a", "--device", "/dev/ttyUSB7"}, "not with --listen or --device"},
        {{"--line", "/tmp/a", "--line", "/tmp/a"}, "that path is another line's or link's already"},
        {{"--link", "/tmp/a", "--line", "/tmp/a"}, "that path is another line's or link's already"},
        {{"--line", ""}, "--line needs the path"},
        {{"--state", "s", "--line", "/tmp/a", "--module", "state=s"}, "one state file (s)"},
        {{"--line", "/tmp/a", "--module", "state=s", "--line", "/tmp/b", "--module", "state=s"},
         "one state file (s)"},
        {{"--module", "error=CH5:1%"}, "is not CHn:GAIN%[:OFFSET%]"},
        {{"--module", "error=CH2"}, "is not CHn:GAIN%[:OFFSET%]"},
        {{"--module", "error=CH2:much"}, "is not CHn:GAIN%[:OFFSET%]"},
        {{"--module", "error=CH2:1%:x"}, "is not CHn:GAIN%[:OFFSET%]"},
        {{"--module", "error=CH2:-100%"}, "is not CHn:GAIN%[:OFFSET%]"},
        {{"--module", "error=CH2:1%,error=ch2:2%"}, "error of CH2 given twice"},
        {{"--error", "CH3:1%", "--error", "CH3:-1%"}, "--error of CH3 given twice"},
        {{"--error", "3:1%"}, "--error: \"3:1%\" is not CHn:GAIN%[:OFFSET%]"},
        {{"--meter-wired", "lost"}, "STATION:CHn, STATION:last or last"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.args.back());
        sim::Options o;
        std::string why;
        EXPECT_FALSE(sim::ParseOptions(c.args, o, why));
        // Only a part of the message is compared, so the text around it may change without
        // touching the table.
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
    }

    const std::string help = sim::HelpText();
    for (const char *must : {"--line PATH", "error (as --error", "--error CHn:GAIN%[:OFFSET%]",
                             "--meter-wired last", "line 2 rx", "line 2: /dev/pts/"})
        EXPECT_NE(help.find(must), std::string::npos) << must;
}

// The signal is raw / 16000 of full scale (20 mA when the second argument is true, else 10 V),
// times 1 + gain / 100, plus the offset as a percentage of full scale. Channel 0 has no entry and
// stays ideal; 8000 on channel 1 gives 10 mA * 1.015 = 10.15 mA.
TEST(SimLineOptions, AnOutputsSignalCarriesItsGainAndOffset)
{
    const std::vector<sim::OutputError> errors = {{1, 1.5, 0}, {2, 0, 0.1}, {3, -2, -0.5}};
    EXPECT_DOUBLE_EQ(sim::OutputSignal(8000, true, errors, 0), 10.0);
    EXPECT_DOUBLE_EQ(sim::OutputSignal(8000, true, errors, 1), 10.15);
    EXPECT_DOUBLE_EQ(sim::OutputSignal(8000, false, errors, 1), 5.075);
    EXPECT_DOUBLE_EQ(sim::OutputSignal(0, true, errors, 2), 0.02); // 0.1 % of 20 mA
    // The offset is added after the gain and is not scaled by it: 10 V * 0.98 = 9.8 V, less 0.5 %
    // of 10 V, gives 9.75 V.
    EXPECT_DOUBLE_EQ(sim::OutputSignal(16000, false, errors, 3), 10 * 0.98 - 0.05);
}

// Three lines, each with its own modules: a station answers on its own line
// only, a write stays on its line, and the log names the line of a frame.
TEST(SimLines, EachLineHasItsOwnModules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString second = dir.filePath(QStringLiteral("line2"));
    const QString third = dir.filePath(QStringLiteral("line3"));
    SimModule sim({QStringLiteral("--verbose"), QStringLiteral("--module"),
                   QStringLiteral("address=1,id=0x1111"), QStringLiteral("--module"),
                   QStringLiteral("address=2"), QStringLiteral("--line"), second,
                   QStringLiteral("--module"), QStringLiteral("address=1,id=0x2222"),
                   QStringLiteral("--module"), QStringLiteral("address=7"),
                   QStringLiteral("--line"), third, QStringLiteral("--id=x")});
    // (--id is no option: the start is refused, nothing is left behind.)
    EXPECT_FALSE(sim.start());
    // The path stood before the refused option, so this shows that no link is made until the whole
    // command line is accepted.
    EXPECT_FALSE(QFileInfo::exists(second));

    // Address 1 exists on all three lines, 2 only on the first and 7 only on the second. The third
    // line has no --module and gets a default module at address 1.
    SimModule lines({QStringLiteral("--verbose"), QStringLiteral("--module"),
                     QStringLiteral("address=1,id=0x1111"), QStringLiteral("--module"),
                     QStringLiteral("address=2"), QStringLiteral("--line"), second,
                     QStringLiteral("--module"), QStringLiteral("address=1,id=0x2222"),
                     QStringLiteral("--module"), QStringLiteral("address=7"),
                     QStringLiteral("--line"), third});
    ASSERT_TRUE(lines.start()) << lines.stderrText().toStdString();
    ASSERT_TRUE(QFileInfo(second).isSymLink());
    ASSERT_TRUE(QFileInfo(third).isSymLink());
    // The first line's modules as before; the others' named by their line.
    EXPECT_EQ(lines.modules().size(), 2);
    const QString log = lines.stderrText();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral(
        "\nline 2: module address=7 id=0x[0-9A-F]{4} baud=9600 parity=none stop=1\n"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nline 3: module address=1 "))));

    auto one = OpenLine(lines.devicePath(), 9600);
    auto two = OpenLine(second, 9600);
    auto three = OpenLine(third, 9600);
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(Exchange(*one, ReadRegister(1, kIdReg)), RegisterIs(1, 0x1111));
    EXPECT_EQ(Exchange(*two, ReadRegister(1, kIdReg)), RegisterIs(1, 0x2222));
    // This module was given no id to compare, so its address register, 0x001E, is read instead.
    EXPECT_EQ(Exchange(*three, ReadRegister(1, 0x001E)), RegisterIs(1, 1));
    // Station 7 lives on the second line and station 2 on the first, so asking for them elsewhere
    // must give silence.
    EXPECT_EQ(Exchange(*one, ReadRegister(7, kIdReg), kSilenceMs), QByteArray());
    EXPECT_EQ(Exchange(*three, ReadRegister(2, kIdReg), kSilenceMs), QByteArray());

    const QByteArray write = WriteOutput(1, 0, 8000);
    ASSERT_EQ(Exchange(*two, write), write);
    // The same register is then read on all three lines: only the second may show 8000, the others
    // still 0.
    EXPECT_EQ(Exchange(*two, ReadRegister(1, 0x01A4)), RegisterIs(1, 8000));
    EXPECT_EQ(Exchange(*one, ReadRegister(1, 0x01A4)), RegisterIs(1, 0));
    EXPECT_EQ(Exchange(*three, ReadRegister(1, 0x01A4)), RegisterIs(1, 0));

    const QString after = lines.stderrText();
    const QString hex = QString::fromLatin1(write.toHex(' ').toUpper());
    EXPECT_EQ(after.count(QStringLiteral("] line 2 rx ") + hex), 1) << after.toStdString();
    EXPECT_EQ(after.count(QStringLiteral("] rx ") + hex), 0) << "the first line heard no write";
    // The three frames are the address read, the read for station 2 that got no answer, and the
    // output read; a frame is logged whether or not it is answered.
    EXPECT_EQ(after.count(QStringLiteral("] line 3 rx ")), 3) << after.toStdString();

    lines.stop();
    EXPECT_FALSE(QFileInfo::exists(second)) << "each line's link goes with the simulator";
    EXPECT_FALSE(QFileInfo::exists(third));
}

// The meter wired to "last" follows the output written last on any line and
// at any station, also a write of the value it had; the channel's own error
// is in what it measures and not in the register.
TEST(SimLines, TheMeterFollowsTheOutputWrittenLastOnAnyLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString second = dir.filePath(QStringLiteral("line2"));
    // The first line has no --module, so its default module at address 1 takes the steps' writes
    // for station 1. Station 3 on the second line carries the gain error.
    SimModule sim({QStringLiteral("--line"), second, QStringLiteral("--module"),
                   QStringLiteral("address=3,error=CH2:1.5%"), QStringLiteral("--meter-listen"),
                   QStringLiteral("tcp://127.0.0.1:0"), QStringLiteral("--meter-wired"),
                   QStringLiteral("last"), QStringLiteral("--meter-rate"), QStringLiteral("100")});
    ASSERT_TRUE(sim.start()) << sim.stderrText().toStdString();
    MeterClient meter;
    ASSERT_TRUE(meter.Connect(sim.meterUrl()));
    meter.Send("CONF:CURR:DC");
    auto one = OpenLine(sim.devicePath(), 9600);
    auto two = OpenLine(second, 9600);
    ASSERT_TRUE(one && two);

    // Without an error the current is raw / 16000 * 20 mA, so 4000 reads 0.005 A. The last row is
    // full scale with the gain error: 20 mA * 1.015 = 0.0203 A.
    struct Step {
        QSerialPort *line;
        uint8_t station;
        int ch;
        uint16_t raw;
        double amps; // what the meter reads after the write
    } steps[] = {
        {one.get(), 1, 2, 8000, 0.010},
        {two.get(), 3, 1, 8000, 0.01015}, // CH2 of station 3 puts out 1.5 % more
        {one.get(), 1, 2, 8000, 0.010},   // the same value written again: followed
        {two.get(), 3, 0, 4000, 0.005},
        {two.get(), 3, 1, 16000, 0.0203},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.amps);
        const QByteArray write = WriteOutput(s.station, s.ch, s.raw);
        ASSERT_EQ(Exchange(*s.line, write), write);
        EXPECT_NEAR(meter.Read(), s.amps, 1e-9);
    }
    // The register holds the value set.
    EXPECT_EQ(Exchange(*two, ReadRegister(3, 0x01A5)), RegisterIs(3, 16000));
    // In volts the same raw value reads on the 10 V scale: 8000 / 16000 * 10 V = 5 V.
    meter.Send("CONF:VOLT:DC");
    const QByteArray write = WriteOutput(1, 2, 8000);
    ASSERT_EQ(Exchange(*one, write), write);
    EXPECT_NEAR(meter.Read(), 5.0, 1e-9);
}

// A station's "last" output is the one written last, also when the write
// set the value the output had: a scanner switches on the write.
TEST(SimLines, AStationsLastOutputIsTheOneWrittenLast)
{
    // "1:last" ties the meter to station 1. The --error has a gain of 0 % and an offset only,
    // which lets the reading tell CH1 from CH2.
    SimModule sim({QStringLiteral("--meter-listen"), QStringLiteral("tcp://127.0.0.1:0"),
                   QStringLiteral("--meter-wired"), QStringLiteral("1:last"),
                   QStringLiteral("--meter-rate"), QStringLiteral("100"), QStringLiteral("--error"),
                   QStringLiteral("CH1:0%:1%")});
    ASSERT_TRUE(sim.start()) << sim.stderrText().toStdString();
    MeterClient meter;
    ASSERT_TRUE(meter.Connect(sim.meterUrl()));
    meter.Send("CONF:CURR:DC");
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // In the third row the register does not change. A meter that followed only changed values
    // would stay on CH2 and read 0.010.
    const struct {
        int ch;
        uint16_t raw;
        double amps;
    } steps[] = {
        {0, 4000, 0.0052}, // 5 mA and CH1's offset of 1 % of 20 mA
        {1, 8000, 0.010},
        {0, 4000, 0.0052}, // CH1 again at the value it had
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.ch);
        const QByteArray write = WriteOutput(1, s.ch, s.raw);
        ASSERT_EQ(Exchange(*line, write), write);
        EXPECT_NEAR(meter.Read(), s.amps, 1e-9);
    }
}

} // namespace

#endif
