// Several simulated modules on one line (tq08r-sim --module ...): each
// answers at its own station, modules answering at once collide, a module at
// another rate hears nothing, and --wire-time paces the replies.
#ifdef TQ08R_SIM_PATH

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "codec/codec.h"
#include "module/module_words.h"
#include "sim/options.h"
#include "support/mbpoll_run.h"
#include "support/rtu_frame.h"
#include "support/serial_exchange.h"
#include "support/sim_harness.h"

namespace
{

// An empty or very short reply counts as bad without asking CheckCRC: station, function and two
// CRC bytes make 4 the smallest size that can be a frame. ExpectCollision relies on this, since
// silence has to pass there just as garbage does.
bool CrcOk(const QByteArray &frame)
{
    const ByteArray b(frame.begin(), frame.end());
    return frame.size() >= 4 && CheckCRC(b, int16_t(b.size()));
}

// Builds a Modbus read of one holding register: function 03, the register with its high byte
// first, a count of 1, then the CRC. ReadRegister(2, 0x01A4) gives 02 03 01 A4 00 01 and two CRC
// bytes, 8 in all.
QByteArray ReadRegister(uint8_t station, uint16_t reg)
{
    return WithCrc<QByteArray>({station, 0x03, uint8_t(reg >> 8), uint8_t(reg & 0xFF), 0x00, 0x01});
}

// The reply a module owes to ReadRegister, to be compared byte for byte: a byte count of 2, then
// the value with its high byte first. RegisterIs(2, 8000) gives 02 03 02 1F 40 and the CRC, 7
// bytes. The station is the answering module's own, even where the request went to station 0.
QByteArray RegisterIs(uint8_t station, uint16_t value)
{
    return WithCrc<QByteArray>({station, 0x03, 0x02, uint8_t(value >> 8), uint8_t(value & 0xFF)});
}

// Holds the module's own station, so a read of it shows which module answered.
constexpr uint16_t kAddressReg = 0x001E;
// Holds the module's ID. Modules that share a station and are otherwise set alike still differ
// here, which the collision test uses to get two unlike replies.
constexpr uint16_t kIdReg = 0x0021;

TEST(SimBus, EachModuleAnswersAtItsOwnStationOnly)
{
    SimModule sim({"--module", "address=1", "--module", "address=2", "--module", "address=5"});
    ASSERT_TRUE(sim.start());
    const QList<SimModule::Module> modules = sim.modules();
    // The checks below index the list, so a wrong count has to end the test here; the simulator's
    // stderr tells why a module is absent.
    ASSERT_EQ(modules.size(), 3) << sim.stderrText().toStdString();
    EXPECT_EQ(modules[0].address, 1);
    EXPECT_EQ(modules[1].address, 2);
    EXPECT_EQ(modules[2].address, 5);
    for (const SimModule::Module &m : modules) {
        EXPECT_EQ(m.baud, 9600);
        EXPECT_EQ(m.parity, QStringLiteral("none"));
        EXPECT_EQ(m.stop, QStringLiteral("1"));
    }
    // The IDs have to differ in each pair, or a reply from the wrong module could pass the ID
    // check further down.
    EXPECT_NE(modules[0].id, modules[1].id);
    EXPECT_NE(modules[1].id, modules[2].id);
    EXPECT_NE(modules[0].id, modules[2].id);

    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    for (const SimModule::Module &m : modules) {
        SCOPED_TRACE(m.address);
        const uint8_t station = uint8_t(m.address);
        EXPECT_EQ(Exchange(*line, ReadRegister(station, kAddressReg)),
                  RegisterIs(station, uint16_t(m.address)));
        EXPECT_EQ(Exchange(*line, ReadRegister(station, kIdReg)), RegisterIs(station, m.id))
            << "each station answers with its own module's random ID";
    }
    // Stations 3 and 4 lie between modules that are there, and 254 is the highest one allowed. An
    // empty result after kSilenceMs is the pass.
    for (uint8_t absent : {uint8_t(3), uint8_t(4), uint8_t(254)})
        EXPECT_EQ(Exchange(*line, ReadRegister(absent, kAddressReg), kSilenceMs), QByteArray())
            << "station " << int(absent);

    // A write reaches its own station only.
    const QByteArray write = WithCrc<QByteArray>({0x02, 0x06, 0x01, 0xA4, 0x1F, 0x40});
    // Modbus answers function 06 with a copy of the request, so the reply is compared with the
    // write itself. The bytes 1F 40 are the 8000 read back next.
    ASSERT_EQ(Exchange(*line, write), write);
    EXPECT_EQ(Exchange(*line, ReadRegister(2, 0x01A4)), RegisterIs(2, 8000));
    EXPECT_EQ(Exchange(*line, ReadRegister(1, 0x01A4)), RegisterIs(1, 0));
    EXPECT_EQ(Exchange(*line, ReadRegister(5, 0x01A4)), RegisterIs(5, 0));
}

TEST(SimBus, ModuleKeysAndSingleModuleOptionsAsDefaults)
{
    // --baud gives the rate of every module that does not name its own.
    SimModule sim({"--baud", "19200", "--module", "address=3", "--module",
                   "address=4,baud=9600,id=0x1A2B", "--module", "address=6,id=4660,stop=2"});
    ASSERT_TRUE(sim.start());
    const QList<SimModule::Module> modules = sim.modules();
    ASSERT_EQ(modules.size(), 3) << sim.stderrText().toStdString();
    EXPECT_EQ(modules[0].address, 3);
    // This module names no rate of its own and so gets 19200 from --baud, while the second one's
    // baud=9600 overrides it.
    EXPECT_EQ(modules[0].baud, 19200);
    EXPECT_EQ(modules[1].address, 4);
    EXPECT_EQ(modules[1].baud, 9600);
    EXPECT_EQ(modules[1].id, 0x1A2B);
    EXPECT_EQ(modules[2].baud, 19200);
    EXPECT_EQ(modules[2].stop, QStringLiteral("2"));
    // An ID may be given in decimal as here or in hex as for the second module; 4660 is 0x1234.
    EXPECT_EQ(modules[2].id, 4660);

    auto line = OpenLine(sim.devicePath(), 19200);
    ASSERT_TRUE(line);
    EXPECT_EQ(Exchange(*line, ReadRegister(3, kAddressReg)), RegisterIs(3, 3));
    EXPECT_EQ(Exchange(*line, ReadRegister(4, kIdReg), kSilenceMs), QByteArray())
        << "the module at 9600 hears nothing at 19200";
    EXPECT_EQ(Exchange(*line, ReadRegister(6, kIdReg), kSilenceMs), QByteArray())
        << "the module with 2 stop bits hears nothing sent with 1";
    // The rate stays at 19200 and just the stop bits change, so an answer now shows that the stop
    // bits alone had kept this module silent.
    line->setStopBits(QSerialPort::TwoStop);
    EXPECT_EQ(Exchange(*line, ReadRegister(6, kIdReg)), RegisterIs(6, 4660));
    line->setStopBits(QSerialPort::OneStop);
    // Module 4 needs both settings to match, so the stop bits went back to one before the rate is
    // changed. Module 3, which answered at 19200, then has to be silent.
    line->setBaudRate(9600);
    EXPECT_EQ(Exchange(*line, ReadRegister(4, kIdReg)), RegisterIs(4, 0x1A2B));
    EXPECT_EQ(Exchange(*line, ReadRegister(3, kAddressReg), kSilenceMs), QByteArray());
}

TEST(SimBus, ModuleOptionsAreCheckedBeforeTheStart)
{
    // ParseOptions is called directly here, so no simulator process takes part and a refusal can
    // be read from its error text.
    struct Case {
        std::vector<std::string> args;
        const char *error; // empty: accepted
    };
    // Most refused numbers sit just outside their range: 0 and 255 around 1 to 254, and 65536
    // after 65535. The value of fault=late=400:1 has an equals sign of its own, so a key ends at
    // the first one, and fault may be given twice for one module. A trailing comma leaves an empty
    // entry, which is refused as not KEY=VALUE.
    const Case cases[] = {
        {{"--module", "address=1,baud=19200,parity=even,stop=2,id=0xFFFF,state=a"}, ""},
        {{"--module", "id=65535,fault=late=400:1,fault=silent"}, ""},
        {{"--module", "address=0"}, "not a station from 1 to 254"},
        {{"--module", "address=255"}, "not a station from 1 to 254"},
        {{"--module", "baud=9601"}, "no baud rate"},
        {{"--module", "parity=mark"}, "not none, odd or even"},
        {{"--module", "stop=3"}, "not 1, 1.5 or 2"},
        {{"--module", "id=65536"}, "not a number from 0 to 65535"},
        {{"--module", "id=0x1G"}, "not a number from 0 to 65535"},
        {{"--module", "colour=red"}, "unknown key"},
        {{"--module", "address"}, "is not KEY=VALUE"},
        {{"--module", "address=1,"}, "is not KEY=VALUE"},
        {{"--module", ""}, "at least one KEY=VALUE"},
        {{"--module", "fault=loud"}, "unknown kind"},
        {{"--turnaround", "-1"}, "not a whole number"},
        {{"--wire-time=1"}, "takes no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        // Fresh for each case, so that what an earlier parse filled in cannot decide a later one.
        sim::Options options;
        std::string error;
        const bool ok = sim::ParseOptions(c.args, options, error);
        // Looks at the first character of the text: an empty string means the arguments have to be
        // accepted. The pointer itself must not be null.
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << error;
        }
    }
    sim::Options options;
    std::string error;
    ASSERT_TRUE(sim::ParseOptions({"--module", "address=1,baud=19200,parity=even,stop=2,id=0x1A2B",
                                   "--module", "address=2,state=b.state,fault=badcrc:1",
                                   "--wire-time", "--turnaround", "7"},
                                  options, error))
        << error;
    ASSERT_EQ(options.modules.size(), 2u);
    EXPECT_EQ(options.modules[0].address, 1);
    // The parser stores register codes, not the values typed: 19200 becomes 6, the number a module
    // at that rate gives in register 0x001F in a later test. Even parity and two stop bits both
    // become 2.
    EXPECT_EQ(options.modules[0].baudCode, 6);
    EXPECT_EQ(options.modules[0].parityCode, 2);
    EXPECT_EQ(options.modules[0].stopCode, 2);
    EXPECT_EQ(options.modules[0].id, 0x1A2B);
    // A module without a state key has no file name at all, which is different from an empty name.
    EXPECT_FALSE(options.modules[0].state);
    EXPECT_EQ(options.modules[1].state, std::string("b.state"));
    ASSERT_EQ(options.modules[1].faults.size(), 1u);
    EXPECT_EQ(options.modules[1].faults[0].kind, sim::FaultKind::BadCrc);
    EXPECT_TRUE(options.wireTime);
    EXPECT_EQ(options.turnaroundMs, 7);

    const std::string help = sim::HelpText();
    for (const char *must : {"--module KEY=VALUE", "address (1-254)", "id (its random ID",
                             "--wire-time", "--turnaround MS", "module address=1 id=0x1A2B"})
        EXPECT_NE(help.find(must), std::string::npos) << must;
}

// Every request that more than one module answers: what the master gets may
// be nothing or garbage, never a frame that passes its CRC.
void ExpectCollision(QSerialPort &line, const QByteArray &request, const char *what)
{
    SCOPED_TRACE(what);
    // Waits no longer than kSilenceMs, because a collision may leave nothing to read and silence
    // is then the normal outcome.
    const QByteArray got = Exchange(line, request, kSilenceMs);
    EXPECT_FALSE(CrcOk(got)) << got.toHex(' ').toStdString();
}

TEST(SimBus, ModulesAnsweringAtOnceCollide)
{
    SimModule sim({"--module", "address=1", "--module", "address=1", "--module", "address=2",
                   "--verbose"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // Two modules at one address: equal replies, and different ones (their IDs).
    ExpectCollision(*line, ReadRegister(1, kAddressReg), "equal replies");
    // The two IDs are random, so the replies differ in their value and CRC bytes. The read before
    // it covers the harder case, where both modules send identical bytes that would still form a
    // good frame if they were merely merged.
    ExpectCollision(*line, ReadRegister(1, kIdReg), "different replies");
    ExpectCollision(*line, WithCrc<QByteArray>({0x01, 0x06, 0x01, 0xA4, 0x1F, 0x40}), "an echoed write");
    // Station 0: all three answer.
    ExpectCollision(*line, ReadRegister(0, kAddressReg), "station 0");
    // Reads five registers from 0 at station 0, so this collision has longer replies than those
    // for a single register.
    ExpectCollision(*line, WithCrc<QByteArray>({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}), "the port search's probe");
    // The station alone on its address is unharmed.
    EXPECT_EQ(Exchange(*line, ReadRegister(2, kAddressReg)), RegisterIs(2, 2));
    // Both took the write all the same.
    EXPECT_EQ(sim.stderrText().count(QStringLiteral("-- collision: 2 modules answer at once")), 3);
    // The counts follow from the requests above: three went to station 1, where two modules
    // answer, and two went to station 0, where all three do. The read from station 2 must add no
    // line, and --verbose is needed for these lines to be there.
    EXPECT_EQ(sim.stderrText().count(QStringLiteral("-- collision: 3 modules answer at once")), 2);
}

TEST(SimBus, StationZeroWithOneModuleAtTheMastersRateDoesNotCollide)
{
    // The module at 19200 hears nothing sent at 9600, so it does not answer.
    SimModule sim({"--module", "address=7", "--module", "address=7,baud=19200", "--module",
                   "address=9,stop=2"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    // The request goes to station 0, but the reply carries station 7, the answering module's own.
    // The module at station 9 is kept out by its two stop bits.
    EXPECT_EQ(Exchange(*line, ReadRegister(0, kAddressReg)), RegisterIs(7, 7));
    EXPECT_EQ(Exchange(*line, ReadRegister(7, kAddressReg)), RegisterIs(7, 7));
    line->setBaudRate(19200);
    // Both modules at station 7 would give the same address, so the baud-rate code is read
    // instead: 6 stands for 19200 and proves that the second one answered.
    EXPECT_EQ(Exchange(*line, ReadRegister(7, 0x001F)), RegisterIs(7, 6)) << "baud-rate code 6";
}

TEST(SimBus, EachModuleKeepsItsOwnStateFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.state"));
    const QString b = dir.filePath(QStringLiteral("b.state"));
    // Both runs use this one list, so the second simulator starts from the files that the first
    // one left.
    const QStringList args = {"--module", "address=1,state=" + a, "--module",
                              "address=2,state=" + b};
    {
        SimModule sim(args);
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        // Each module gets a different register and value: 0x01F4 = 0x03E8 (1000) at station 1,
        // and 0x01F5 = 0x07D0 (2000) at station 2. A mix-up between the files then shows in both
        // of them.
        const QByteArray powerUp1 = WithCrc<QByteArray>({0x01, 0x06, 0x01, 0xF4, 0x03, 0xE8});
        const QByteArray powerUp2 = WithCrc<QByteArray>({0x02, 0x06, 0x01, 0xF5, 0x07, 0xD0});
        ASSERT_EQ(Exchange(*line, powerUp1), powerUp1);
        ASSERT_EQ(Exchange(*line, powerUp2), powerUp2);
    }
    // A file that cannot be opened gives empty contents, so the checks below fail normally.
    auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The newline belongs to the text looked for: without it, 0x001E=1 would also match a line
    // such as 0x001E=10.
    EXPECT_TRUE(contents(a).contains("0x001E=1\n")) << contents(a).toStdString();
    EXPECT_TRUE(contents(a).contains("0x01F4=1000\n"));
    EXPECT_TRUE(contents(a).contains("0x01F5=0\n"));
    EXPECT_TRUE(contents(b).contains("0x001E=2\n")) << contents(b).toStdString();
    EXPECT_TRUE(contents(b).contains("0x01F4=0\n"));
    EXPECT_TRUE(contents(b).contains("0x01F5=2000\n"));
    {
        SimModule sim(args);
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        // Written to 0x01F4 before the restart, the 1000 now stands in output register 0x01A4, so
        // a power-up value becomes the output when the module starts. In the same way 0x01F5 sets
        // 0x01A5.
        EXPECT_EQ(Exchange(*line, ReadRegister(1, 0x01A4)), RegisterIs(1, 1000));
        EXPECT_EQ(Exchange(*line, ReadRegister(2, 0x01A5)), RegisterIs(2, 2000));
    }
    // One file for two modules would have them overwrite each other.
    SimModule shared({"--state", a, "--module", "address=1", "--module", "address=2"});
    // The --state option is the default for both modules, so they end up naming the same file and
    // the start has to be refused.
    EXPECT_FALSE(shared.start(3000));
    EXPECT_TRUE(shared.stderrText().contains(QStringLiteral("two modules cannot keep one state file")))
        << shared.stderrText().toStdString();
}

// Sends a request and notes when each piece of the reply came, in ms after
// the request was written.
struct TimedReply {
    QByteArray bytes;
    // Stays at -1 until something has come, which is how TimeReply knows its first piece.
    double firstMs = -1;
    double lastMs = -1;
};

// Collects the reply until expectedSize bytes are there or 5 seconds have passed. It may return
// fewer bytes, so a caller has to check the size before trusting the times.
TimedReply TimeReply(QSerialPort &port, const QByteArray &request, int expectedSize)
{
    TimedReply reply;
    port.clear(QSerialPort::Input);
    QElapsedTimer timer;
    port.write(request);
    // Started before the wait that pushes the bytes out, so a measured time can be too long but
    // hardly too short. The tests depend on that, because they set lower limits.
    timer.start();
    port.waitForBytesWritten(500);
    while (reply.bytes.size() < expectedSize && timer.elapsed() < 5000) {
        if (!port.waitForReadyRead(100))
            continue;
        // Taken before the bytes are read out, so the time of copying them is not counted.
        const double at = double(timer.nsecsElapsed()) / 1e6;
        if (reply.firstMs < 0)
            reply.firstMs = at;
        reply.lastMs = at;
        reply.bytes += port.readAll();
    }
    return reply;
}

TEST(SimBus, WireTimePacesTheReplyAtTheModulesCharacterTime)
{
    struct Case {
        const char *parity;
        const char *stop;
        QSerialPort::StopBits stopBits;
        double bits; // per character: start, 8 data, parity, stop
    };
    const Case cases[] = {{"none", "1", QSerialPort::OneStop, 10},
                          {"even", "2", QSerialPort::TwoStop, 12}};
    // Eight raw readings: 21 bytes at 1200 bit/s, a sixth of a second or more.
    const QByteArray request = WithCrc<QByteArray>({0x01, 0x03, 0x00, 0x00, 0x00, 0x08});
    // Station, function and byte count, then eight registers of two bytes, then the CRC: 21 bytes.
    constexpr int kReplySize = 3 + 16 + 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parity);
        // A turnaround of 0 leaves the silence after the request and the characters themselves as
        // the simulator's only intended delays.
        SimModule sim({"--wire-time", "--turnaround", "0", "--baud", "1200", "--parity", c.parity,
                       "--stop", c.stop});
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 1200);
        ASSERT_TRUE(line);
        line->setStopBits(c.stopBits);
        const TimedReply reply = TimeReply(*line, request, kReplySize);
        ASSERT_EQ(reply.bytes.size(), kReplySize);
        EXPECT_TRUE(CrcOk(reply.bytes));
        // At 1200 bit/s a character of 10 bits takes 8.33 ms and one of 12 bits takes 10 ms. The
        // last byte is then due after 24.5 characters, about 204 ms or 245 ms, and the checks
        // below take 2 percent off.
        const double charMs = c.bits * 1000.0 / 1200;
        // The module knows the request has ended after 3.5 characters of
        // silence; then every character takes its time. Bytes never come
        // early, whatever the load of the machine.
        EXPECT_GE(reply.lastMs, (3.5 + kReplySize) * charMs * 0.98);
        // And they come spread out, not all at the end (half the spread is
        // tolerance for a busy machine).
        EXPECT_GE(reply.lastMs - reply.firstMs, (kReplySize - 1) * charMs * 0.5);
    }
}

TEST(SimBus, TurnaroundDelaysTheFirstByteWithAndWithoutWireTime)
{
    // The delay has to work for the default module and for one given by --module, with the value
    // as a separate argument or after an equals sign.
    const QStringList variants[] = {{"--turnaround", "300"},
                                    {"--turnaround", "300", "--wire-time"},
                                    {"--turnaround=300", "--module", "address=1"}};
    for (const QStringList &args : variants) {
        SCOPED_TRACE(args.join(' ').toStdString());
        SimModule sim(args);
        ASSERT_TRUE(sim.start());
        auto line = OpenLine(sim.devicePath(), 9600);
        ASSERT_TRUE(line);
        const QByteArray expected = RegisterIs(1, 1);
        const TimedReply reply = TimeReply(*line, ReadRegister(1, kAddressReg), int(expected.size()));
        EXPECT_EQ(reply.bytes, expected);
        // With 2 percent off, the limit is 294 ms. There is no upper limit, as a busy machine may
        // add any delay.
        EXPECT_GE(reply.firstMs, 300.0 * 0.98);
    }
}

TEST(SimBus, MbpollReadsFromStationTwoWhatWasWrittenToIt)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        << "mbpoll is missing (scripts/deps installs it)";
    SimModule sim({"--module", "address=1", "--module", "address=2", "--module", "address=5"});
    ASSERT_TRUE(sim.start());
    // Arguments shared by reads and writes: -t 4 picks holding registers, -1 polls once, and -0
    // counts registers from 0, so 421 is 0x01A5 on the wire. A value added after the device path
    // turns the call into a write.
    auto common = [&](int station) {
        return QStringList{"-m", "rtu", "-b", "9600", "-P", "none", "-a", QString::number(station),
                           "-0", "-1", "-t", "4", "-o", "1", "-r", "421", sim.devicePath()};
    };
    int rc = 0;
    QString out = RunMbpoll(common(2) + QStringList{"8000"}, &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    out = RunMbpoll(common(2), &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    // The white space after the number keeps 80000 from passing for 8000; in the check for 0
    // below, the space before it keeps the 0 at the end of 8000 from matching.
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[421\]:\s+8000\s)"))) << out.toStdString();
    for (int other : {1, 5}) {
        out = RunMbpoll(common(other), &rc);
        EXPECT_EQ(rc, 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QRegularExpression(R"(\[421\]:\s+0\s)")))
            << "station " << other << ": " << out.toStdString();
    }
}

TEST(SimBus, ForgetEchoesAWriteWithoutKeepingItAndCountsWritesOnly)
{
    SimModule sim({"--fault", "forget:1", "--verbose"});
    ASSERT_TRUE(sim.start());
    auto line = OpenLine(sim.devicePath(), 9600);
    ASSERT_TRUE(line);
    constexpr uint16_t kPowerUpCh1 = 0x01F4;
    // A read before the write does not use the fault up: a fresh module
    // holds 0 there.
    EXPECT_EQ(Exchange(*line, ReadRegister(1, kPowerUpCh1)), RegisterIs(1, 0));
    // The first write: its normal echo, and the old value still there.
    const QByteArray write = WithCrc<QByteArray>({0x01, 0x06, 0x01, 0xF4, 0x1F, 0x40});
    EXPECT_EQ(Exchange(*line, write), write);
    EXPECT_EQ(Exchange(*line, ReadRegister(1, kPowerUpCh1)), RegisterIs(1, 0));
    // The next write is kept.
    EXPECT_EQ(Exchange(*line, write), write);
    // The same frame as before now changes the register to 0x1F40 (8000), so the count of 1 in
    // forget:1 was used up by the first write.
    EXPECT_EQ(Exchange(*line, ReadRegister(1, kPowerUpCh1)), RegisterIs(1, 0x1F40));
    EXPECT_EQ(sim.stderrText().count(QStringLiteral("fault forget on this answer")), 1)
        << sim.stderrText().toStdString();
}

} // namespace

#else
// A build without the simulated module fails these tests, never skips them.
#include <gtest/gtest.h>

// Bears the same suite name as the real tests, so a run filtered on SimBus meets a failure and not
// an empty, green result.
TEST(SimBus, TheSimulatedModuleIsBuilt)
{
    GTEST_FAIL() << "tq08r-sim is not built";
}
#endif // TQ08R_SIM_PATH
