// tq08r-sim's line faults (--echo, --lumps, --stray-rest, --stray-around,
// --pieces) as a master meets them: the raw bytes and their times, read
// through the simulator's pseudo-terminal with Qt's serial layer or through a
// loopback TCP connection to its tcp:// listener.
#ifdef TQ08R_SIM_PATH

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <climits>
#include <functional>
#include <QHostAddress>
#include <QProcess>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "sim/options.h"
#include "support/rtu_frame.h"
#include "support/serial_exchange.h"
#include "support/sim_harness.h"

namespace
{

// Asks station 1 for register 0x001F, its baud-rate code: 8 bytes with the CRC.
const QByteArray kReadBaudCode = WithCrc<QByteArray>("01 03 00 1F 00 01");
// The 7-byte answer of a module at its default rate, where code 5 stands for 9600. None of its
// bytes is FF, which the stray-byte test needs to tell strays from the reply.
const QByteArray kBaudCodeIs5 = WithCrc<QByteArray>("01 03 02 00 05");
const QByteArray kNobodyThere = WithCrc<QByteArray>("02 03 00 1F 00 01"); // no module at station 2
// Sets register 0x01A4 to 0x1F40 (8000). A module answers with the same 8 bytes, so with --echo a
// master hears this frame twice.
const QByteArray kWriteCh1 = WithCrc<QByteArray>("01 06 01 A4 1F 40");

enum class Via { Pty, Tcp };

const char *Name(Via via)
{
    return via == Via::Pty ? "pseudo-terminal" : "tcp://";
}

// Starts the simulator on its pseudo-terminal or behind tcp:// and opens the
// test's end of the line; nothing when either fails.
std::unique_ptr<QIODevice> StartAndOpen(SimModule &sim, Via via)
{
    if (via == Via::Pty) {
        if (!sim.start())
            return nullptr;
        // A port that failed to open comes back as null and is passed on, so callers have a single
        // result to check for both ways.
        return OpenLine(sim.devicePath(), 9600);
    }
    // An empty result means that the listener did not start. This has to come before port() is
    // used, as the connection below needs the port the simulator listens on.
    if (sim.startListening(QStringLiteral("tcp")).isEmpty())
        return nullptr;
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), sim.port());
    // connectToHost returns before there is a connection, so it is waited for here; on failure the
    // unique_ptr frees the socket.
    if (!socket->waitForConnected(3000))
        return nullptr;
    return socket;
}

// One read of the test's end: its bytes and when they were there, in ms
// after the request was written.
struct Chunk {
    // One time for the whole read, noted once its bytes are in hand. A byte may have arrived
    // earlier, never later.
    double atMs = 0;
    QByteArray bytes;
};

struct Heard {
    std::vector<Chunk> chunks;

    QByteArray all() const
    {
        QByteArray bytes;
        for (const Chunk &c : chunks)
            bytes += c.bytes;
        return bytes;
    }
    // When the byte at `index` (from 0) of all() was there; -1 if it never came.
    double byteAtMs(qsizetype index) const
    {
        // Counts the bytes up to the end of each chunk. With chunks of 3 and 4 bytes, index 2
        // falls in the first, index 3 in the second, and index 7 is past the end and gives -1.
        qsizetype seen = 0;
        for (const Chunk &c : chunks) {
            seen += c.bytes.size();
            if (index < seen)
                return c.atMs;
        }
        return -1;
    }
};

// Drops what came before, writes `request` and reads what comes: until
// `count` bytes have come and then `quietMs` without one more, or `waitMs`
// after the write at the latest. Without a request it keeps what came before
// and reads on.
Heard Listen(QIODevice &io, const QByteArray &request, qsizetype count, int waitMs = 3000,
             int quietMs = 100)
{
    if (!request.isEmpty()) {
        io.readAll();
        // Reading out the device empties Qt's buffer; a serial port can hold more in the driver,
        // and that has to go too or old bytes would count as the reply.
        if (auto *port = qobject_cast<QSerialPort *>(&io))
            port->clear(QSerialPort::Input);
    }
    // Started before the write, so times include the sending and a lower limit on them holds.
    // Without a request they count from this call.
    QElapsedTimer clock;
    clock.start();
    if (!request.isEmpty()) {
        io.write(request);
        io.waitForBytesWritten(500);
    }
    Heard heard;
    qsizetype total = 0;
    // Negative until `count` bytes have come. From then on it is the time of the newest chunk, so
    // each further byte begins the quiet time afresh.
    double quietFromMs = -1;
    while (clock.elapsed() < waitMs) {
        const qint64 left = waitMs - clock.elapsed();
        // Before the count is reached a wait may use all the time left; after it, just the rest of
        // the quiet time. With the last chunk at 40.5 ms and quietMs 100, a wait begun at 50 ms
        // lasts 90 ms. A remainder below one millisecond becomes 0 and ends the loop.
        const int slice = quietFromMs < 0
                              ? int(left)
                              : int(qMin<double>(left, quietFromMs + quietMs - clock.elapsed()));
        if (slice <= 0)
            break;
        // Bytes already buffered are looked for first, because waitForReadyRead waits for new ones
        // and would sit out its time beside them. A wait without result goes back to the loop's
        // head, where both limits are checked again.
        if (io.bytesAvailable() == 0 && !io.waitForReadyRead(slice))
            continue;
        const QByteArray bytes = io.readAll();
        if (bytes.isEmpty())
            continue;
        heard.chunks.push_back({double(clock.nsecsElapsed()) / 1e6, bytes});
        total += bytes.size();
        // A `count` of INT_MAX is not reached in practice, so such a call listens for the full
        // waitMs.
        if (total >= count)
            quietFromMs = heard.chunks.back().atMs;
    }
    return heard;
}

std::string Hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

TEST(SimLineFaults, EchoComesBackBeforeTheReplyAndWithoutAModule)
{
    struct Case {
        const char *what;
        Via via;
        QStringList args;
        QByteArray request;
        QByteArray heard; // all the master hears
    };
    // The echo is the request byte for byte and comes first. A write therefore gives two equal
    // frames, one echoed and one from the module, while a request to the empty station 2 gives the
    // echo alone.
    const Case cases[] = {
        {"a read", Via::Pty, {}, kReadBaudCode, kReadBaudCode + kBaudCodeIs5},
        {"a read at the wire's pace",
         Via::Pty,
         {"--wire-time"},
         kReadBaudCode,
         kReadBaudCode + kBaudCodeIs5},
        {"a write, answered by its copy", Via::Pty, {}, kWriteCh1, kWriteCh1 + kWriteCh1},
        {"no module at station 2", Via::Pty, {}, kNobodyThere, kNobodyThere},
        {"a read", Via::Tcp, {}, kReadBaudCode, kReadBaudCode + kBaudCodeIs5},
        {"a write, answered by its copy",
         Via::Tcp,
         {"--wire-time"},
         kWriteCh1,
         kWriteCh1 + kWriteCh1},
        {"no module at station 2", Via::Tcp, {}, kNobodyThere, kNobodyThere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(Name(c.via)) + ", " + c.what);
        SimModule sim(QStringList{"--echo"} + c.args);
        auto io = StartAndOpen(sim, c.via);
        ASSERT_TRUE(io);
        // Twice: the echo is there for every request, not only the first.
        for (int round = 0; round < 2; ++round) {
            // Listening goes on for 300 ms after the expected bytes, so a second echo or a late
            // extra byte would be caught as well.
            const Heard heard = Listen(*io, c.request, c.heard.size(), 3000, 300);
            EXPECT_EQ(Hex(heard.all()), Hex(c.heard)) << "round " << round;
        }
    }
}

TEST(SimLineFaults, EchoIsTheFirstMastersOwnAdapters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimModule sim({"--echo", "--second-master", dir.filePath(QStringLiteral("plc"))});
    ASSERT_TRUE(sim.start());
    auto first = OpenLine(sim.devicePath(), 9600);
    auto second = OpenLine(dir.filePath(QStringLiteral("plc")), 9600);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The second master's request: it hears the reply, not an echo; the first
    // master hears the reply on the line as always.
    first->clear(QSerialPort::Input);
    // Just the 7 bytes of the reply are expected: --echo must not give the second master its own
    // request back.
    EXPECT_EQ(Hex(Listen(*second, kReadBaudCode, kBaudCodeIs5.size(), 3000, 300).all()),
              Hex(kBaudCodeIs5));
    // An empty request keeps what is already buffered, which matters here: this reply reached the
    // first master while the second was being read.
    EXPECT_EQ(Hex(Listen(*first, {}, kBaudCodeIs5.size(), 1000, 300).all()), Hex(kBaudCodeIs5));
    // The first master's: its own bytes come back to it, and only to it.
    second->clear(QSerialPort::Input);
    EXPECT_EQ(
        Hex(Listen(*first, kReadBaudCode, kReadBaudCode.size() + kBaudCodeIs5.size(), 3000, 300)
                .all()),
        Hex(kReadBaudCode + kBaudCodeIs5));
    // The second master hears the 7 reply bytes and not the 8 echoed ones before them, so the echo
    // stays on the first master's side.
    EXPECT_EQ(Hex(Listen(*second, {}, kBaudCodeIs5.size(), 1000, 300).all()), Hex(kBaudCodeIs5));
}

// Reads the four outputs (all 0 in a fresh module): 13 bytes back.
const QByteArray kReadOutputs = WithCrc<QByteArray>("01 03 01 A4 00 04");
const QByteArray kOutputsAre0 = WithCrc<QByteArray>("01 03 08 00 00 00 00 00 00 00 00");

// Whether every read ended on a lump's (or a piece's) edge: after a multiple
// of `size` bytes, or at the end. Reads may join lumps, never cut one.
bool EndsOnEdges(const Heard &heard, qsizetype size)
{
    // Takes the running total at the end of each read. With 13 bytes in lumps of 4, reads ending
    // at 4, 12 and 13 pass and one ending at 6 fails; 13 is allowed because the last lump may be
    // short.
    qsizetype seen = 0;
    for (const Chunk &c : heard.chunks) {
        seen += c.bytes.size();
        if (seen % size != 0 && seen != heard.all().size())
            return false;
    }
    return true;
}

TEST(SimLineFaults, LumpsComeAtTheLatencyTimerOrWhenFull)
{
    struct Case {
        QStringList args;
        QByteArray request;
        QByteArray heard;
        int latencyMs;
        int size;
    };
    // With the default size of 62 no lump fills up, so the whole answer waits for the timer, and
    // in the first --echo case request and reply leave together. Sizes 4 and 6 give full lumps and
    // a rest: 13 bytes make 12 and 1, 15 bytes make 12 and 3.
    const Case cases[] = {
        {{"--lumps", "16", "--wire-time"}, kReadBaudCode, kBaudCodeIs5, 16, 62},
        {{"--lumps", "40", "--wire-time"}, kReadOutputs, kOutputsAre0, 40, 62},
        {{"--lumps", "200,4"}, kReadOutputs, kOutputsAre0, 200, 4},
        {{"--lumps", "40", "--echo"}, kReadBaudCode, kReadBaudCode + kBaudCodeIs5, 40, 62},
        {{"--lumps", "40,6", "--echo", "--wire-time"},
         kReadBaudCode,
         kReadBaudCode + kBaudCodeIs5,
         40,
         6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        SimModule sim(c.args);
        auto io = StartAndOpen(sim, Via::Pty);
        ASSERT_TRUE(io);
        // The quiet time is twice the latency, so anything held back for one more timer run would
        // still be heard.
        const Heard heard = Listen(*io, c.request, c.heard.size(), 3000, 2 * c.latencyMs);
        ASSERT_EQ(Hex(heard.all()), Hex(c.heard));
        EXPECT_TRUE(EndsOnEdges(heard, c.size)) << "a lump is handed on whole";
        // Whole-number division drops the rest: 13 / 4 * 4 is 12. A result of 0 means that no lump
        // fills, and the check for full lumps is left out.
        const qsizetype full = c.heard.size() / c.size * c.size; // bytes in full lumps
        if (full > 0)
            EXPECT_LT(heard.byteAtMs(full - 1), c.latencyMs * 0.75)
                << "full lumps go on as soon as they are full";
        if (full < c.heard.size()) {
            // The rest waits for the latency timer, which starts with the
            // first byte held, so it is never sooner after the request.
            const double restMs = heard.byteAtMs(full);
            // Half a millisecond is allowed for rounding between the two clocks. The limit above
            // is wide, since it has to show just that the held bytes do come.
            EXPECT_GE(restMs, c.latencyMs - 0.5);
            EXPECT_LT(restMs, c.latencyMs + 1000) << "the timer runs out";
            // Bytes of the rest that came more than 3 ms apart would mean it was handed on in
            // parts.
            EXPECT_LE(heard.byteAtMs(c.heard.size() - 1) - restMs, 3) << "in one lump";
        }
    }
}

TEST(SimLineFaults, StrayBytesAroundEachReply)
{
    struct Case {
        Via via;
        QStringList args;
        QByteArray request;
        QByteArray heard;
    };
    // The constructor takes a count and a fill byte, so these are one FF, two 00 and three FF.
    const QByteArray ff(1, char(0xFF)), zeros(2, '\0'), ff3(3, char(0xFF));
    // Strays belong to the module's reply and not to the echo, so the echoed write stands bare in
    // front. A reply split by a fault still has them at its outer ends alone, and where no module
    // answers there are none.
    const Case cases[] = {
        {Via::Pty, {"--stray-around", "00,2"}, kReadBaudCode, zeros + kBaudCodeIs5 + zeros},
        {Via::Pty,
         {"--stray-around", "FF", "--wire-time", "--verbose"},
         kReadBaudCode,
         ff + kBaudCodeIs5 + ff},
        {Via::Pty, {"--stray-around", "FF", "--echo"}, kWriteCh1, kWriteCh1 + ff + kWriteCh1 + ff},
        {Via::Pty,
         {"--stray-around", "FF", "--fault", "split=50"},
         kReadBaudCode,
         ff + kBaudCodeIs5 + ff},
        {Via::Pty, {"--stray-around", "FF"}, kNobodyThere, QByteArray()},
        {Via::Tcp, {"--stray-around", "FF,3"}, kReadBaudCode, ff3 + kBaudCodeIs5 + ff3},
        {Via::Tcp,
         {"--stray-around", "00,2", "--wire-time"},
         kReadBaudCode,
         zeros + kBaudCodeIs5 + zeros},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(Name(c.via)) + " " + c.args.join(' ').toStdString() + " " +
                     Hex(c.request));
        SimModule sim(c.args);
        auto io = StartAndOpen(sim, c.via);
        ASSERT_TRUE(io);
        // The second round shows that strays come with each reply. Where nothing is expected the
        // wait is 300 ms, because silence has no last byte that could end it sooner. These two
        // rounds are also why the log is to hold two tx lines.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(
                Hex(Listen(*io, c.request, c.heard.size(), c.heard.isEmpty() ? 300 : 3000, 200)
                        .all()),
                Hex(c.heard))
                << "round " << round;
        // They are the module's own transmission: one tx line in the log.
        if (c.args.contains(QLatin1String("--verbose")))
            EXPECT_EQ(sim.stderrText().count(QStringLiteral("] tx FF 01 03 02 00 05 78 47 FF\n")), 2)
                << sim.stderrText().toStdString();
    }
}

TEST(SimLineFaults, StrayBytesAtRestComeAtTheirPeriodAndNeverIntoAFrame)
{
    for (const Via via : {Via::Pty, Via::Tcp}) {
        SCOPED_TRACE(Name(via));
        {
            SimModule sim({"--stray-rest", "A5,50"});
            auto io = StartAndOpen(sim, via);
            ASSERT_TRUE(io);
            Listen(*io, {}, 1, 1000, 0); // the first one, then from there on
            // Strays at 50 ms make about 12 in these 600 ms. No request is sent, so nothing that
            // has come is dropped.
            const Heard heard = Listen(*io, {}, INT_MAX, 600);
            const QByteArray bytes = heard.all();
            EXPECT_EQ(bytes, QByteArray(bytes.size(), char(0xA5)));
            // Ends the test before the division below, which needs at least two strays to have an
            // interval.
            ASSERT_GE(bytes.size(), 5) << "about one in 50 ms";
            // 600 / 50 gives 12 intervals, and 13 strays can stand at their ends.
            EXPECT_LE(bytes.size(), 13) << "not more than one in 50 ms";
            // The mean over the intervals between strays, one fewer than the strays: 12 of them
            // have 11. A mean is used because a single gap may be stretched by a busy machine.
            const double periodMs =
                (heard.byteAtMs(bytes.size() - 1) - heard.byteAtMs(0)) / double(bytes.size() - 1);
            EXPECT_GT(periodMs, 40);
            EXPECT_LT(periodMs, 80);
        }
        if (via == Via::Pty) {
            // Nobody has the terminal open for a second: a master that opens
            // it then finds a few strays waiting, not the 200 that came.
            SimModule sim({"--stray-rest", "A5,5"});
            ASSERT_TRUE(sim.start());
            QThread::msleep(1000); // the idle second itself, not a wait for a sign
            auto io = OpenLine(sim.devicePath(), 9600);
            ASSERT_TRUE(io);
            // A quiet time of 2 ms is shorter than the 5 ms period, so this takes what was waiting
            // and tends to stop before fresh strays add to it.
            const qsizetype waiting = Listen(*io, {}, 1, 1000, 2).all().size();
            EXPECT_GE(waiting, 1);
            EXPECT_LE(waiting, 20);
        }
        // Every 3 ms, while replies take 7 ms at the line's pace: the strays
        // that find the line busy are left out, none goes into a reply.
        SimModule sim({"--stray-rest", "FF,3", "--wire-time"});
        auto io = StartAndOpen(sim, via);
        ASSERT_TRUE(io);
        int strays = 0;
        for (int round = 0; round < 10; ++round) {
            // Listens for the full 60 ms of each round, well past the reply, so the strays that
            // follow it are gathered too.
            const QByteArray bytes = Listen(*io, kReadBaudCode, INT_MAX, 60).all();
            QByteArray withoutStrays = bytes;
            // Taking out each FF leaves the reply whole, since the reply has no such byte itself.
            withoutStrays.replace(char(0xFF), QByteArray());
            EXPECT_EQ(Hex(withoutStrays), Hex(kBaudCodeIs5)) << Hex(bytes);
            // The check before this one would pass even with a stray in the middle of the reply,
            // as the FF has been taken out there. Here the untouched bytes have to hold the reply
            // in one run.
            EXPECT_TRUE(bytes.contains(kBaudCodeIs5)) << "a stray inside the reply: " << Hex(bytes);
            strays += int(bytes.size() - withoutStrays.size());
        }
        // Without a fair number of strays the checks above would prove nothing; this asks for more
        // than one a round on average.
        EXPECT_GT(strays, 10) << "strays between the exchanges";
    }
}

TEST(SimLineFaults, PiecesComeApartAtTheirPaceAndWhole)
{
    struct Case {
        QStringList args;
        QByteArray request;
        QByteArray heard;
        int gapMs;
        int size;
    };
    // The gap and the size repeat what the arguments say, with a size of 1 where none is given.
    // The 13-byte and 15-byte answers do not divide evenly, so their last piece is short.
    const Case cases[] = {
        {{"--pieces", "10"}, kReadBaudCode, kBaudCodeIs5, 10, 1},
        {{"--pieces", "60"}, kReadBaudCode, kBaudCodeIs5, 60, 1},
        {{"--pieces", "40,3", "--wire-time"}, kReadOutputs, kOutputsAre0, 40, 3},
        {{"--pieces", "30,4", "--echo"}, kReadBaudCode, kReadBaudCode + kBaudCodeIs5, 30, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        SimModule sim(c.args);
        auto io = StartAndOpen(sim, Via::Tcp);
        ASSERT_TRUE(io);
        // Listening three gaps beyond the last expected byte would catch a piece too many.
        const Heard heard = Listen(*io, c.request, c.heard.size(), 5000, 3 * c.gapMs);
        ASSERT_EQ(Hex(heard.all()), Hex(c.heard));
        EXPECT_TRUE(EndsOnEdges(heard, c.size)) << "a piece comes whole";
        // Rounds up so that a short last piece counts: 13 bytes in threes make 5 pieces, 15 in
        // fours make 4.
        const qsizetype pieces = (c.heard.size() + c.size - 1) / c.size;
        // Reads may join neighbouring pieces on a busy machine, so half of them, rounded up, is
        // enough: 4 reads for 7 pieces.
        EXPECT_GE(qsizetype(heard.chunks.size()), (pieces + 1) / 2) << "most come apart";
        // Five pieces have four gaps between them, so at 40 ms the last byte has to come at least
        // 0.9 * 160 = 144 ms after the first.
        EXPECT_GE(heard.byteAtMs(c.heard.size() - 1) - heard.byteAtMs(0),
                  0.9 * double((pieces - 1) * c.gapMs))
            << "a piece every " << c.gapMs << " ms";
    }
}

TEST(SimLineFaults, CombinationsAndValuesItCannotPlayAreRefused)
{
    const QString tcp = QStringLiteral("tcp://127.0.0.1:0");
    const QString modbusTcp = QStringLiteral("modbus-tcp://127.0.0.1:0");
    struct Case {
        QStringList args;
        const char *said; // in what it says on stderr
    };
    // The first seven have good values but a line that cannot play the fault; --pieces, for one,
    // is refused on the default pseudo-terminal. The others have bad values: 256 is one more than
    // the longest latency accepted further down, and a stray byte has to be two bare hex digits,
    // so F and 0x00 both fail.
    const Case cases[] = {
        {{"--echo", "--listen", modbusTcp}, "--echo"},
        {{"--stray-rest", "FF", "--listen", modbusTcp}, "--stray-rest"},
        {{"--stray-around", "00", "--listen", modbusTcp}, "--stray-around"},
        {{"--echo", "--device", "/dev/null"}, "--echo"},
        {{"--lumps", "16", "--listen", tcp}, "--lumps"},
        {{"--pieces", "10"}, "--pieces"},
        {{"--pieces", "10", "--listen", modbusTcp}, "--pieces"},
        {{"--echo=on"}, "--echo"},
        {{"--lumps", "0"}, "--lumps"},
        {{"--lumps", "256"}, "--lumps"},
        {{"--lumps", "16,0"}, "--lumps"},
        {{"--stray-rest", "F"}, "--stray-rest"},
        {{"--stray-rest", "GG"}, "--stray-rest"},
        {{"--stray-rest", "FF,0"}, "--stray-rest"},
        {{"--stray-around", "0x00"}, "--stray-around"},
        {{"--stray-around", "00,0"}, "--stray-around"},
        {{"--pieces", "ten", "--listen", tcp}, "--pieces"},
        {{"--pieces", "10,0", "--listen", tcp}, "--pieces"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess sim;
        // Run directly and not through SimModule, since the process has to end by itself and its
        // exit code is what counts.
        sim.start(QStringLiteral(TQ08R_SIM_PATH), QStringList{"--exit-with-parent"} + c.args);
        ASSERT_TRUE(sim.waitForFinished(5000)) << "it must refuse at once";
        // A crash would also end the process and could leave a number in exitCode, so a normal
        // exit is asked for first.
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), 2);
        const QString said = QString::fromLocal8Bit(sim.readAllStandardError());
        EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty()) << "no line was opened";
    }
}

TEST(SimLineFaultOptions, ValuesAndTheirDefaults)
{
    sim::Options o;
    std::string error;
    ASSERT_TRUE(sim::ParseOptions(
        {"--echo", "--lumps", "16", "--stray-rest", "ff", "--stray-around", "00"}, o, error))
        << error;
    EXPECT_TRUE(o.line.echo);
    // These are optional values, empty when the option is not given, and the lines below reach
    // through them.
    ASSERT_TRUE(o.line.lumps && o.line.strayRest && o.line.strayAround);
    EXPECT_EQ(o.line.lumps->latencyMs, 16);
    EXPECT_EQ(o.line.lumps->size, 62) << "an FTDI chip's 64-byte packet less its 2 status bytes";
    EXPECT_EQ(o.line.strayRest->value, 0xFF);
    // Nothing but the byte was given for the strays, so the period of 100 ms and the count of 1
    // are the defaults. The byte may be written in lower case, as ff is here.
    EXPECT_EQ(o.line.strayRest->periodMs, 100);
    EXPECT_EQ(o.line.strayAround->value, 0x00);
    EXPECT_EQ(o.line.strayAround->count, 1);
    EXPECT_FALSE(o.line.pieces);

    sim::Options q;
    ASSERT_TRUE(sim::ParseOptions({"--listen", "tcp://127.0.0.1:0", "--echo", "--pieces", "10",
                                   "--stray-rest=A5,7", "--stray-around=FF,3"},
                                  q, error))
        << error;
    ASSERT_TRUE(q.line.pieces && q.line.strayRest && q.line.strayAround);
    EXPECT_EQ(q.line.pieces->gapMs, 10);
    EXPECT_EQ(q.line.pieces->size, 1);
    EXPECT_EQ(q.line.strayRest->value, 0xA5);
    EXPECT_EQ(q.line.strayRest->periodMs, 7);
    EXPECT_EQ(q.line.strayAround->count, 3);

    sim::Options r;
    ASSERT_TRUE(sim::ParseOptions({"--listen", "tcp://:0", "--pieces", "0,8"}, r, error)) << error;
    // A gap of 0 is allowed here, unlike the latency of --lumps, which is refused at 0.
    EXPECT_EQ(r.line.pieces->gapMs, 0);
    EXPECT_EQ(r.line.pieces->size, 8);
    sim::Options s;
    ASSERT_TRUE(sim::ParseOptions({"--lumps=255,4096"}, s, error)) << error;
    EXPECT_EQ(s.line.lumps->latencyMs, 255);
    EXPECT_EQ(s.line.lumps->size, 4096);
}

TEST(SimLineFaultOptions, StraysAtRestKeepOffFramesByThreeAndAHalfCharacters)
{
    constexpr int64_t now = 1000000;
    sim::LineMoments quiet;
    // Three and a half characters of 11 bits are 38.5 bits, which take 4010 microseconds at 9600
    // bit/s. One such character takes 1146.
    quiet.gapUs = 4010;  // 9600 bit/s, 8 N 1
    quiet.charUs = 1146; // 11 bits
    struct Case {
        const char *what;
        // Changes one moment on a copy of the quiet line, so each case shows the effect of that
        // moment alone.
        std::function<void(sim::LineMoments &)> set;
        bool atRest;
    };
    // The limits are tested to the microsecond. A last byte 4010 ago leaves the line at rest, one
    // 4009 ago does not. Ahead, a stray needs its own character and the silence after it, 4010 +
    // 1146 = 5156, so a reply due in 5155 keeps it away. An overdue reply does so too, as it may
    // start at once.
    const Case cases[] = {
        {"nothing ever on the line", [](sim::LineMoments &) {}, true},
        {"a request being heard", [](sim::LineMoments &m) { m.hearing = true; }, false},
        {"a request's last byte just within the silence",
         [&](sim::LineMoments &m) { m.heardUs = now - quiet.gapUs + 1; }, false},
        {"a request's last byte the silence ago",
         [&](sim::LineMoments &m) { m.heardUs = now - quiet.gapUs; }, true},
        {"a reply's last byte just within the silence",
         [&](sim::LineMoments &m) { m.saidUs = now - quiet.gapUs + 1; }, false},
        {"a reply's last byte the silence ago",
         [&](sim::LineMoments &m) { m.saidUs = now - quiet.gapUs; }, true},
        {"a reply due within the silence and the stray's character",
         [&](sim::LineMoments &m) { m.nextDueUs = now + quiet.gapUs + quiet.charUs - 1; }, false},
        {"a reply due after them",
         [&](sim::LineMoments &m) { m.nextDueUs = now + quiet.gapUs + quiet.charUs; }, true},
        {"a reply overdue", [&](sim::LineMoments &m) { m.nextDueUs = now - 1; }, false},
    };
    for (const Case &c : cases) {
        sim::LineMoments m = quiet;
        c.set(m);
        EXPECT_EQ(sim::AtRest(m, now), c.atRest) << c.what;
    }
}

TEST(SimLineFaultOptions, HelpTellsTheLineFaults)
{
    // Each text is checked without stopping at the first failure, so one run names everything the
    // help lacks.
    const std::string help = sim::HelpText();
    for (const char *text :
         {"--echo", "--lumps MS[,SIZE]", "--stray-rest HH[,MS]", "--stray-around HH[,N]",
          "--pieces MS[,SIZE]", "default 62", "default 100", "framing", "parity errors"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

} // namespace

#endif // TQ08R_SIM_PATH
