// tq08r-sim as a process on its own pseudo-terminal: talked to through Qt's
// serial layer and through mbpoll, an independent Modbus master.
#ifdef TQ08R_SIM_PATH

#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "codec/codec.h"
#include "module/module_words.h"
#include "serial/settings_store.h"
#include "support/mbpoll_run.h"
#include "support/rtu_frame.h"
#include "support/serial_exchange.h"
#include "support/sim_harness.h"

namespace
{

// Turns spaced hex text into raw bytes, so "01 03" becomes two bytes. Frames written this way
// carry their CRC literally, which also lets a test send a wrong one.
QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Passes the whole frame, CRC bytes included, to CheckCRC. The length is narrowed to int16_t,
// which is ample for the short frames used here.
bool CrcOk(const QByteArray &frame)
{
    const ByteArray b(frame.begin(), frame.end());
    return CheckCRC(b, int16_t(b.size()));
}

#ifdef Q_OS_LINUX
// Whether a process still runs (a zombie that nobody reaps does not).
bool Running(qint64 pid)
{
    // The proc entry disappears once a process is gone and reaped, so a failed open already means
    // it is not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses.
    // Only the last ')' reliably ends it, and the state letter stands two characters further on.
    const qsizetype paren = text.lastIndexOf(')');
    return paren > 0 && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}
#endif

// Station 1, function 3, one register from 0x001F (31), followed by the CRC with its low byte
// first. That register holds the code of the stored rate.
const QByteArray kReadBaudCode = Hex("01 03 00 1F 00 01 B5 CC");
// The full 7-byte reply: station, function, a count of 2 data bytes, the value 5 and the CRC. Code
// 5 is what a module started without options reports while it talks at 9600.
const QByteArray kBaudCodeIs5 = Hex("01 03 02 00 05 78 47");

TEST(SimLine, MbpollReadsAndWritesThroughThePseudoTerminal)
{
    // Without this check a missing tool would show up as a confusing failure of the first read.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        << "mbpoll is missing (scripts/deps installs it)";
    SimModule sim;
    ASSERT_TRUE(sim.start());
    // With -0 mbpoll counts registers from 0, so -r 31 is the same 0x001F that kReadBaudCode asks
    // for. -1 polls once instead of looping, -t 4 selects holding registers and -o 1 limits the
    // wait to one second.
    const QStringList common = {"-m", "rtu", "-b", "9600", "-P", "none", "-a",
                                "1",  "-0",  "-1", "-t",   "4",  "-o",   "1"};
    int rc = 0;
    QString out = RunMbpoll(common + QStringList{"-r", "31", sim.devicePath()}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[31\]:\s+5\s)"))) << out.toStdString();

    // A value after the device path turns the mbpoll call into a write. The read that follows is a
    // separate process, so the 8000 it prints must come from the simulator.
    out = RunMbpoll(common + QStringList{"-r", "421", sim.devicePath(), "8000"}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    out = RunMbpoll(common + QStringList{"-r", "421", sim.devicePath()}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[421\]:\s+8000\s)"))) << out.toStdString();

    // 16001 is refused with a Modbus exception, which mbpoll reports as text and as a non-zero
    // exit code. The read afterwards shows that the refused write left 8000 in place.
    out = RunMbpoll(common + QStringList{"-r", "421", sim.devicePath(), "16001"}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains(QStringLiteral("Illegal data value"))) << out.toStdString();
    out = RunMbpoll(common + QStringList{"-r", "421", sim.devicePath()}, &rc);
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[421\]:\s+8000\s)"))) << out.toStdString();
}

TEST(SimLine, FramesAtAnotherRateOrStopBitCountGetNoAnswer)
{
    SimModule sim({"--verbose"});
    ASSERT_TRUE(sim.start());
    // A pseudo-terminal passes bytes on whatever rate is set, so silence here can only come from
    // the simulator comparing the line's settings with its own.
    auto line = OpenLine(sim.devicePath(), 19200);
    ASSERT_TRUE(line);
    EXPECT_EQ(Exchange(*line, kReadBaudCode, kSilenceMs), QByteArray());
    // Both settings change before the next frame goes out. The rate is then right and the stop
    // bits alone are wrong, so each mismatch is tried separately.
    line->setStopBits(QSerialPort::TwoStop);
    line->setBaudRate(9600);
    EXPECT_EQ(Exchange(*line, kReadBaudCode, kSilenceMs), QByteArray());
    line->setStopBits(QSerialPort::OneStop);
    EXPECT_EQ(Exchange(*line, kReadBaudCode), kBaudCodeIs5);
    EXPECT_TRUE(sim.stderrText().contains(
        QStringLiteral("ignored: sent at 19200 bit/s with 1 stop bit, the module listens at "
                       "9600 bit/s, 8 N 1, station 1")))
        << sim.stderrText().toStdString();
}

// One start setting seen from both ends: rate and stop are the simulator's arguments, baud and
// stopBits the matching setup of the line, and code the value register 0x001F must then report.
struct LineCase {
    const char *rate;
    const char *stop;
    int baud;
    QSerialPort::StopBits stopBits;
    uint8_t code;
};

TEST(SimLine, ModuleStartedAtOtherSettingsAnswersOnlyAtThem)
{
    // A module started with 1.5 stop bits is addressed with two, because Qt offers one and a half
    // stop bits on Windows only.
    const LineCase cases[] = {{"19200", "1", 19200, QSerialPort::OneStop, 6},
                              {"115200", "2", 115200, QSerialPort::TwoStop, 11},
                              {"38400", "1.5", 38400, QSerialPort::TwoStop, 7}};
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.rate);
        SimModule sim({"--baud", c.rate, "--stop", c.stop});
        ASSERT_TRUE(sim.start());
        // None of the cases uses 9600, so this first exchange must stay silent in every round. The
        // same open port is then switched to the module's settings.
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, kReadBaudCode, kSilenceMs), QByteArray());
        line->setBaudRate(c.baud);
        line->setStopBits(c.stopBits);
        EXPECT_EQ(Exchange(*line, kReadBaudCode), WithCrc<QByteArray>({0x01, 0x03, 0x02, 0x00, c.code}));
    }
}

TEST(SimLine, StationZeroIsAnsweredWithTheModulesOwnAddress)
{
    // Address 7 differs from both the 0 being sent and the default 1, so the station byte in a
    // reply shows where it came from.
    SimModule sim({"--address", "7"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // The port search's probe.
    const QByteArray answer = Exchange(*line, Hex("00 03 00 00 00 05 84 18"));
    // Five registers make 10 data bytes (0x0A). With three bytes in front and two of CRC that
    // gives 15.
    ASSERT_EQ(answer.size(), 15);
    EXPECT_EQ(answer.left(3), Hex("07 03 0A"));
    EXPECT_TRUE(CrcOk(answer));
    // Its own station answers, another one does not.
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x07, 0x03, 0x00, 0x1E, 0x00, 0x01})),
              WithCrc<QByteArray>({0x07, 0x03, 0x02, 0x00, 0x07}));
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}), kSilenceMs),
              QByteArray());
    // A write to station 0 is echoed with the module's address.
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x00, 0x06, 0x01, 0xA4, 0x1F, 0x40})),
              WithCrc<QByteArray>({0x07, 0x06, 0x01, 0xA4, 0x1F, 0x40}));
}

TEST(SimLine, BadCrcAndUnknownRegistersAndRefusedValues)
{
    SimModule sim;
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // The same request as kReadBaudCode with its two CRC bytes swapped. A damaged frame must get
    // silence, not an exception.
    EXPECT_EQ(Exchange(*line, Hex("01 03 00 1F 00 01 CC B5"), kSilenceMs), QByteArray());
    // An exception reply sets the top bit of the function code, so 0x03 comes back as 0x83. Code 2
    // reports a register that does not exist.
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x03, 0x00, 0x24, 0x00, 0x01})),
              WithCrc<QByteArray>({0x01, 0x83, 0x02}));
    // Both registers exist, but rate code 1 and station 255 are not accepted, so the writes get
    // 0x86 with code 3 instead of an echo.
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x06, 0x00, 0x1F, 0x00, 0x01})),
              WithCrc<QByteArray>({0x01, 0x86, 0x03}));
    EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x06, 0x00, 0x1E, 0x00, 0xFF})),
              WithCrc<QByteArray>({0x01, 0x86, 0x03}));
}

TEST(SimLine, RestartWordBringsTheNewRateIntoEffect)
{
    SimModule sim;
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // Code 6 stands for 19200. An accepted single-register write is answered with a copy of the
    // request, so the same bytes serve as the expected reply.
    const QByteArray setRate = WithCrc<QByteArray>({0x01, 0x06, 0x00, 0x1F, 0x00, 0x06});
    ASSERT_EQ(Exchange(*line, setRate), setRate);
    EXPECT_EQ(Exchange(*line, kReadBaudCode), WithCrc<QByteArray>({0x01, 0x03, 0x02, 0x00, 0x06}))
        << "stored, still talking at 9600";
    // Modbus sends the high byte of a register first, hence the shift before the mask.
    const QByteArray restart =
        WithCrc<QByteArray>({0x01, 0x06, 0x00, 0x25, uint8_t(ModuleWords::RestartWord >> 8),
               uint8_t(ModuleWords::RestartWord & 0xFF)});
    ASSERT_EQ(Exchange(*line, restart), restart) << "the reply goes out before the restart";
    // The line is still at 9600 while the module has moved to 19200. Silence here and the answer
    // after the switch together prove that the restart applied the stored rate.
    EXPECT_EQ(Exchange(*line, kReadBaudCode, kSilenceMs), QByteArray());
    line->setBaudRate(19200);
    EXPECT_EQ(Exchange(*line, kReadBaudCode), WithCrc<QByteArray>({0x01, 0x03, 0x02, 0x00, 0x06}));
}

TEST(SimLine, ResetWordIsEchoedInsideTheWindowOnly)
{
    const QByteArray reset = WithCrc<QByteArray>({0x01, 0x06, 0x01, 0x09, uint8_t(ModuleWords::ResetWord >> 8),
                                    uint8_t(ModuleWords::ResetWord & 0xFF)});
    {
        // Starting at 19200 makes the reset visible: the rate code falls from 6 to 5. The reply
        // still arrives at 19200, so the reset changes the stored value and not the rate in use.
        SimModule sim({"--reset-window", "60000", "--baud", "19200"});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 19200);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, reset), reset);
        EXPECT_EQ(Exchange(*line, kReadBaudCode), WithCrc<QByteArray>({0x01, 0x03, 0x02, 0x00, 0x05}));
    }
    {
        // With a window of 0 the word always comes too late, and it is refused like any other bad
        // value.
        SimModule sim({"--reset-window", "0"});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, reset), WithCrc<QByteArray>({0x01, 0x86, 0x03}));
    }
}

TEST(SimLine, StateFileKeepsTheModuleAcrossRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("module.state"));
    {
        SimModule sim({"--state", state});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        // The reply carries station 1 although the value written is 9. The new address is only
        // stored, which is why the next write still goes to station 1.
        const QByteArray setAddress = WithCrc<QByteArray>({0x00, 0x06, 0x00, 0x1E, 0x00, 0x09});
        ASSERT_EQ(Exchange(*line, setAddress), WithCrc<QByteArray>({0x01, 0x06, 0x00, 0x1E, 0x00, 0x09}));
        // Register 0x01F4 (500) takes 0x03E8, which is 1000. The second run looks for this value
        // in a different register.
        const QByteArray setPowerUp = WithCrc<QByteArray>({0x01, 0x06, 0x01, 0xF4, 0x03, 0xE8});
        ASSERT_EQ(Exchange(*line, setPowerUp), setPowerUp);
    }
    // Read only after the block above has ended and its SimModule is gone, so this is what the
    // finished run left behind.
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is plain text, with the register in hex and its value in decimal.
    EXPECT_TRUE(file.readAll().contains("0x001E=9"));
    {
        SimModule sim({"--state", state});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}), kSilenceMs),
                  QByteArray());
        // Nobody wrote 1000 to register 0x01A4 (420). It can only have come from the power-up
        // value stored in register 500 during the first run.
        EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x09, 0x03, 0x01, 0xA4, 0x00, 0x01})),
                  WithCrc<QByteArray>({0x09, 0x03, 0x02, 0x03, 0xE8}))
            << "station 9, output at its power-up value";
    }
    {
        SimModule fresh;
        ASSERT_TRUE(fresh.start());
        auto line = OpenLine(fresh.devicePath(), 9600);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, WithCrc<QByteArray>({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01})),
                  WithCrc<QByteArray>({0x01, 0x03, 0x02, 0x00, 0x01}))
            << "without --state every start is a fresh module";
    }
}

TEST(SimLine, BadStateFileStopsTheStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("module.state"));
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The same rate code that a Modbus write gets refused in
    // BadCrcAndUnknownRegistersAndRefusedValues.
    file.write("0x001F=1\n");
    // QFile buffers its writes, so the file has to be closed before another process can rely on
    // its contents.
    file.close();
    SimModule sim({"--state", state});
    EXPECT_FALSE(sim.start(3000));
    EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("cannot hold")))
        << sim.stderrText().toStdString();
}

TEST(SimLine, FaultsSpoilTheNextAnswersThenItAnswersNormally)
{
    // Pairs a --fault argument with the check for the first answer. The number after the colon
    // says how many answers are spoiled, so with 1 the second exchange must already be normal.
    struct Case {
        const char *fault;
        std::function<void(const QByteArray &)> check;
    };
    const QByteArray good = kBaudCodeIs5;
    const Case cases[] = {{"silent:1", [](const QByteArray &a) { EXPECT_EQ(a, QByteArray()); }},
                          {"badcrc:1",
                           [&](const QByteArray &a) {
                               // Length and the first five bytes match the good reply, so the
                               // damage must lie in the CRC alone.
                               EXPECT_EQ(a.size(), good.size());
                               EXPECT_EQ(a.left(5), good.left(5));
                               EXPECT_FALSE(CrcOk(a));
                           }},
                          {"exception:1",
                           [](const QByteArray &a) {
                               // Without a number the exception code is 4; "exception=6" picks
                               // another one.
                               EXPECT_EQ(a, WithCrc<QByteArray>({0x01, 0x83, 0x04}));
                           }},
                          {"exception=6:1",
                           [](const QByteArray &a) {
                               EXPECT_EQ(a, WithCrc<QByteArray>({0x01, 0x83, 0x06}));
                           }},
                          {"noise=9:1", [&](const QByteArray &a) {
                               EXPECT_EQ(a.size(), 9);
                               EXPECT_NE(a, good.left(9));
                           }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets its own process, so a fault left over from one cannot spoil the next.
        SimModule sim({"--fault", c.fault});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        c.check(Exchange(*line, kReadBaudCode, kSilenceMs));
        EXPECT_EQ(Exchange(*line, kReadBaudCode), good);
    }
}

TEST(SimLine, SplitAnswerPausesLongerThanTheConsolesIdleGap)
{
    SimModule sim({"--fault", "split:1", "--verbose"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // Written by hand rather than through Exchange, because the test has to see and time the two
    // pieces separately.
    line->write(kReadBaudCode);
    ASSERT_TRUE(line->waitForBytesWritten(500));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(line->waitForReadyRead(500));
    const QByteArray first = line->readAll();
    const qint64 firstAt = timer.elapsed();
    // Nothing may arrive for 150 ms after the first piece. The wait after it allows another 500
    // ms, so the second piece has about 650 ms in total to appear.
    EXPECT_FALSE(line->waitForReadyRead(150)) << "the pause must exceed 100 ms";
    ASSERT_TRUE(line->waitForReadyRead(500));
    const qint64 gap = timer.elapsed() - firstAt;
    QByteArray whole = first + line->readAll();
    // The second piece may itself be read in several parts, so reading goes on until the line has
    // been quiet for 50 ms.
    while (line->waitForReadyRead(50))
        whole += line->readAll();
    EXPECT_GE(gap, 200);
    EXPECT_LT(first.size(), kBaudCodeIs5.size());
    EXPECT_EQ(whole, kBaudCodeIs5);
    // Each piece is logged as a frame of its own, so one split answer leaves two tx lines.
    EXPECT_EQ(sim.stderrText().count(QRegularExpression(QStringLiteral("\\] tx "))), 2);
}

TEST(SimLine, LateAnswerComesAfterItsDelay)
{
    SimModule sim({"--fault", "late=400:1"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    QElapsedTimer timer;
    timer.start();
    // This wait has to run out before the 400 ms delay does. The late answer is then still to come
    // and is caught by the next wait.
    EXPECT_EQ(Exchange(*line, kReadBaudCode, kSilenceMs), QByteArray());
    ASSERT_TRUE(line->waitForReadyRead(1000));
    // The timer started before the request was sent, so about 400 ms should have passed; 380
    // leaves 20 ms for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), 380);
    QByteArray answer = line->readAll();
    while (line->waitForReadyRead(50))
        answer += line->readAll();
    EXPECT_EQ(answer, kBaudCodeIs5);
}

TEST(SimLine, VerboseLogStampsFramesWithTheMonotonicClock)
{
    SimModule sim({"--verbose"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // Qt's elapsed timer reads CLOCK_MONOTONIC here too.
    auto monotonicMs = [] {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(QElapsedTimer::clockType(), QElapsedTimer::MonotonicClock);
        return double(t.msecsSinceReference());
    };
    // msecsSinceReference gives whole milliseconds while the log has three decimals. One
    // millisecond of slack on each side absorbs the rounding.
    const double before = monotonicMs() - 1;
    ASSERT_EQ(Exchange(*line, kReadBaudCode), kBaudCodeIs5);
    const double after = monotonicMs() + 1;

    const QString log = sim.stderrText();
    // The stamp must be in milliseconds with exactly three decimals, since the captured number is
    // compared below without conversion.
    const QRegularExpression rx(QStringLiteral(R"(\[(\d+\.\d{3})\] rx 01 03 00 1F 00 01 B5 CC\n)"));
    const QRegularExpression tx(QStringLiteral(R"(\[(\d+\.\d{3})\] tx 01 03 02 00 05 78 47\n)"));
    const auto rxMatch = rx.match(log);
    const auto txMatch = tx.match(log);
    ASSERT_TRUE(rxMatch.hasMatch()) << log.toStdString();
    ASSERT_TRUE(txMatch.hasMatch()) << log.toStdString();
    const double rxAt = rxMatch.captured(1).toDouble();
    const double txAt = txMatch.captured(1).toDouble();
    // The four times must be in order: before sending, frame received, answer sent, answer read.
    EXPECT_GE(rxAt, before);
    EXPECT_LE(rxAt, txAt);
    EXPECT_LE(txAt, after);
}

TEST(SimHarness, MapsAPortAndCleansUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("tq08r"));
    SimModule sim({"--link", link});
    ASSERT_TRUE(sim.start());
    EXPECT_GT(sim.pid(), 0);
    EXPECT_TRUE(sim.devicePath().startsWith(QLatin1String("/dev/")));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.devicePath());

    sim.mapToPort(5);
    // Reads the setting back through the application's own store, so the console would find the
    // simulator under COM5.
    EXPECT_EQ(OpenAppSettings()->value(QStringLiteral("Ports/COM5")).toString(), sim.devicePath());

    // The console may close and reopen the port; the module is still there.
    {
        // Opened through the link this time, and closed again at the end of the block.
        auto line = OpenLine(link, 9600);
        ASSERT_TRUE(line);
        EXPECT_EQ(Exchange(*line, kReadBaudCode), kBaudCodeIs5);
    }
    auto again = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(again);
    EXPECT_EQ(Exchange(*again, kReadBaudCode), kBaudCodeIs5);
    // Closes the port before the simulator is stopped, so no handle to its pseudo-terminal stays
    // open here.
    again.reset();

    // Must be taken before stop(), after which pid() returns 0 and the process could no longer be
    // looked up.
    const qint64 pid = sim.pid();
    sim.stop();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(sim.pid(), 0);
#ifdef Q_OS_LINUX
    EXPECT_FALSE(Running(pid));
#endif
}

#ifdef Q_OS_LINUX
TEST(SimHarness, SimulatorEndsWithTheProcessThatStartedIt)
{
    // The shell starts the simulator, waits until it printed its device (it
    // is up and running), and ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ready = dir.filePath(QStringLiteral("ready"));
    QProcess shell;
    // The shell prints the simulator's pid through $!, while the simulator's own output goes to
    // the ready file. The loop polls that file up to 1000 times, 10 ms apart, and gives up with
    // exit code 1.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("'%1' --exit-with-parent >'%2' & echo $!; i=0; "
                                "until grep -q '^device: ' '%2'; do "
                                "i=$((i+1)); [ $i -gt 1000 ] && exit 1; sleep 0.01; done")
                     .arg(QStringLiteral(TQ08R_SIM_PATH), ready)});
    ASSERT_TRUE(shell.waitForFinished(30000));
    bool ok = false;
    const qint64 pid = shell.readAllStandardOutput().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(shell.exitCode(), 0) << "the simulator never printed its device";
    QElapsedTimer timer;
    timer.start();
    // The simulator is the shell's child, not this test's, so it cannot be waited for through
    // QProcess. Its end is polled for up to 10 seconds instead.
    while (Running(pid) && timer.elapsed() < 10000)
        QThread::msleep(20);
    // Recorded before the kill, which would otherwise hide a simulator that failed to end by
    // itself.
    const bool outlived = Running(pid);
    if (outlived)
        ::kill(pid_t(pid), SIGKILL); // no orphan, whatever the outcome
    EXPECT_FALSE(outlived);
}
#endif

} // namespace

#else
// A build without the simulated module fails these tests, never skips them.
#include <gtest/gtest.h>

// Belongs to the same SimLine suite as the real tests, so a run filtered to that suite still meets
// this failure.
TEST(SimLine, TheSimulatedModuleIsBuilt)
{
    GTEST_FAIL() << "tq08r-sim is not built";
}
#endif // TQ08R_SIM_PATH
