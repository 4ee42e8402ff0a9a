// The link against a scripted line (fake ports, their answers played on
// timers): when a reply counts as complete, when the line's
// silence ends it, when the wait does, how often a request is sent, and what
// is dropped as no reply to it: late replies, repeats, a gateway's frames of
// other transactions.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include "codec/codec.h"
#include "codec/mbap.h"
#include "link/blocking_link.h"
#include "module/requests.h"
#include "serial/line_tables.h"
#include "serial/serial_library.h"
#include "support/fake_port.h"

using namespace tq08link;

namespace
{

ByteArray Frame(const QString &text)
{
    return tq08::RequestFrame(text).value();
}

// Station 1, read the baud-rate code: the answer has 7 bytes.
const ByteArray ReadBaud = Frame(QStringLiteral("01 03 00 1F 00 01"));
const ByteArray BaudReply = Frame(QStringLiteral("01 03 02 00 05"));
const ByteArray ExceptionReply = Frame(QStringLiteral("01 83 02"));

ByteArray Spoiled(ByteArray frame)
{
    frame.back() ^= 0x55;
    return frame;
}

ByteArray Part(const ByteArray &frame, size_t from, size_t to)
{
    return ByteArray(frame.begin() + from, frame.begin() + std::min(to, frame.size()));
}

struct CompletionCase {
    const char *name;
    ByteArray bytes;
    int expected;
    std::optional<ReplyStatus> status;
};

TEST(ReplyCompletion, TellsAWholeFrameFromAPartAndAGoodOneFromABadOne)
{
    const CompletionCase cases[] = {
        {"nothing", {}, 7, std::nullopt},
        {"one byte", {0x01}, 7, std::nullopt},
        {"six of seven bytes", Part(BaudReply, 0, 6), 7, std::nullopt},
        {"the whole answer", BaudReply, 7, ReplyStatus::Complete},
        {"the whole answer, bad CRC", Spoiled(BaudReply), 7, ReplyStatus::Damaged},
        {"the answer and a stray byte",
         [] {
             auto b = BaudReply;
             b.push_back(0);
             return b;
         }(),
         7, ReplyStatus::Damaged},
        {"four bytes of an exception", Part(ExceptionReply, 0, 4), 7, std::nullopt},
        {"an exception", ExceptionReply, 7, ReplyStatus::Exception},
        {"an exception, bad CRC", Spoiled(ExceptionReply), 7, ReplyStatus::Damaged},
        {"any length expected: no end but silence", BaudReply, 0, std::nullopt},
    };
    for (const CompletionCase &c : cases)
        EXPECT_EQ(ReplyCompletion(c.bytes, c.expected), c.status) << c.name;
}

// A write is answered by its echo: the register and the value (one
// register), the first register and the count (several). An echo of
// another value says that value was taken, not the one written.
TEST(ReplyFits, AWritesEchoMustRepeatItsRegisterAndItsValue)
{
    const ByteArray writeOne = Frame(QStringLiteral("01 06 01 A5 1F 40"));
    const ByteArray writeMany = Frame(QStringLiteral("01 10 01 A4 00 02 04 1F 40 0F A0"));
    const struct {
        const char *name;
        ByteArray request, reply;
        bool fits;
    } cases[] = {
        {"the echo of a write", writeOne, writeOne, true},
        {"another value", writeOne, Frame(QStringLiteral("01 06 01 A5 1F 41")), false},
        {"another value's high byte", writeOne, Frame(QStringLiteral("01 06 01 A5 0F 40")), false},
        {"another register", writeOne, Frame(QStringLiteral("01 06 01 A6 1F 40")), false},
        {"another station", writeOne, Frame(QStringLiteral("02 06 01 A5 1F 40")), false},
        {"the echo of a write of two", writeMany, Frame(QStringLiteral("01 10 01 A4 00 02")), true},
        {"a count of one", writeMany, Frame(QStringLiteral("01 10 01 A4 00 01")), false},
        {"another first register", writeMany, Frame(QStringLiteral("01 10 01 A5 00 02")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplyFits(c.reply, c.request), c.fits) << c.name;
}

// A line whose far end is played by the test: each request written calls
// `onWrite`, which schedules what comes back, and when. Each port opened on
// it is a FakePort on a line of its own; what is written, and when, is kept
// across them.
class ScriptedLine
{
public:
    std::function<void(const ByteArray &written, int index)> onWrite;
    std::vector<double> writtenAtMs;
    std::vector<double> arrivedAtMs;
    // Everything written, on every port.
    ByteArray written;
    // The line of the port opened last, and that port while the link has it.
    std::shared_ptr<FakePort::Line> wire;
    FakePort *port = nullptr;

    ScriptedLine() { clock_.start(); }
    double Now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }

    // A port on a line of its own, for the link to open.
    std::unique_ptr<::Port> OpenPort()
    {
        wire = std::make_shared<FakePort::Line>();
        // The line holds this, not a share of itself.
        wire->onWrite = [this](const std::vector<uint8_t> &bytes) { Wrote(bytes); };
        auto opened = std::make_unique<FakePort>(wire);
        port = opened.get();
        return opened;
    }
    // `bytes` wait to be read, with no notice (they came before).
    void serve(const ByteArray &bytes) { wire->input.push_back(bytes); }
    // `bytes` come in now.
    void arrive(const ByteArray &bytes) { wire->Arrive(bytes); }
    // `bytes` come in `ms` from now.
    void Later(int ms, const ByteArray &bytes)
    {
        QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [this, bytes] {
            arrivedAtMs.push_back(Now());
            arrive(bytes);
        });
    }
    int Writes() const { return static_cast<int>(writtenAtMs.size()); }
    // `f` runs `ms` from now.
    void At(int ms, std::function<void()> f)
    {
        QTimer::singleShot(std::max(0, ms), Qt::PreciseTimer, &context_, std::move(f));
    }

private:
    void Wrote(const std::vector<uint8_t> &bytes)
    {
        written.insert(written.end(), bytes.begin(), bytes.end());
        writtenAtMs.push_back(Now());
        const int index = static_cast<int>(writtenAtMs.size()) - 1;
        if (onWrite)
            onWrite(ByteArray(bytes.begin(), bytes.end()), index);
    }

    QElapsedTimer clock_;
    QObject context_; // what is still scheduled goes with the line
};

class LinkTest : public ::testing::Test
{
protected:
    ScriptedLine line;
    QStringList monitor;
    std::unique_ptr<BlockingLink> link;

    void Open(Link::Kind kind = Link::Kind::Rtu)
    {
        link = std::make_unique<BlockingLink>([this](const QString &r) { monitor << r; });
        ASSERT_EQ(link->Open(line.OpenPort(), {9600, 0, 1}, kind), 0);
    }
    void SetUp() override { Open(); }
};

TEST_F(LinkTest, OpensThePortAsTheWindowsChannelDoes)
{
    // 9600 bit/s (line-table code 12), 8 N 1, no flow control, DTR and RTS on.
    EXPECT_EQ(line.wire->rates, std::vector<int32_t>{Global::BaudRateOfCode(12)});
    EXPECT_EQ(line.wire->rates, std::vector<int32_t>{9600});
    EXPECT_EQ(line.wire->modes, std::vector<int>{0x03});
    EXPECT_EQ(line.wire->modes, std::vector<int>{SioMode::P_NONE | SioMode::BIT_8 | SioMode::STOP_1});
    EXPECT_EQ(line.wire->flows, std::vector<int>{0});
    EXPECT_EQ(line.wire->dtr, std::vector<bool>{true});
    EXPECT_EQ(line.wire->rts, std::vector<bool>{true});
    // The write time-out from the rate: 1000 / 9600 is at least 1, times 3,
    // at least 100 ms.
    EXPECT_EQ(line.port->WriteTimeout(), Global::OpenWriteTimeoutMs(9600));
    EXPECT_EQ(line.port->WriteTimeout(), 100);
    EXPECT_TRUE(link->IsOpen());
}

TEST_F(LinkTest, AReplyEndsWithItsLastByteNotAtTheWait)
{
    line.onWrite = [&](const ByteArray &, int) {
        line.Later(3, Part(BaudReply, 0, 3));
        line.Later(5, Part(BaudReply, 3, 7));
    };
    const auto ex = link->Ask(ReadBaud, 5000, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
    EXPECT_EQ(ex.attempts, 1);
    EXPECT_LT(line.Now() - line.writtenAtMs[0], 2500); // the reply ended it, not the wait
    EXPECT_EQ(line.written, ReadBaud);
    ASSERT_EQ(monitor.size(), 2);
    EXPECT_EQ(monitor[0], QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC"));
    EXPECT_EQ(monitor[1], tq08::ReceivedRecord(BaudReply));
}

TEST_F(LinkTest, AnExceptionEndsAtItsFifthByteAndIsNotSentAgain)
{
    line.onWrite = [&](const ByteArray &, int) { line.Later(3, ExceptionReply); };
    const auto ex = link->Ask(ReadBaud, 5000, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Exception);
    EXPECT_EQ(ex.reply, ExceptionReply);
    EXPECT_EQ(line.Writes(), 1);
}

TEST_F(LinkTest, APartReplyIsDamagedOnceTheLineFallsSilentAndIsAskedAgain)
{
    line.onWrite = [&](const ByteArray &, int i) {
        line.Later(2, i == 0 ? Part(BaudReply, 0, 4) : BaudReply);
    };
    const auto ex = link->Ask(ReadBaud, 5000, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.attempts, 2);
    ASSERT_EQ(line.Writes(), 2);
    // The part, then three and a half characters of silence (5 ms at the
    // least) to end it, and as long again before the next request.
    EXPECT_GE(line.writtenAtMs[1] - line.writtenAtMs[0], 2 + 2 * MinGapMs - 0.5);
}

// A line that never falls silent (a babbling module, noise): the exchange
// ends as damaged at the link's bound, the wait and twice the reply's time
// on the wire, not when the babble stops (here after 3 s).
TEST_F(LinkTest, ALineThatNeverFallsSilentIsDamagedAtTheBound)
{
    // Another master's whole requests, back to back, one byte a millisecond:
    // each is dropped as no reply, and the wait's end always finds one begun.
    const ByteArray other = Frame(QStringLiteral("01 03 01 A4 00 02"));
    QTimer babble;
    babble.setTimerType(Qt::PreciseTimer);
    int bytes = 0;
    QObject::connect(&babble, &QTimer::timeout, [&] {
        if (bytes == 3000)
            babble.stop();
        else
            line.arrive({other[size_t(bytes++) % other.size()]});
    });
    line.onWrite = [&](const ByteArray &, int) { babble.start(1); };
    QElapsedTimer took;
    took.start();
    const auto ex = link->Ask(ReadBaud, 200, 0);
    EXPECT_EQ(ex.status, ReplyStatus::Damaged);
    EXPECT_EQ(ex.attempts, 1);
    EXPECT_LT(took.elapsed(), 1500) << "the babble ran out before the exchange ended";
    EXPECT_GT(link->Async().DroppedSoFar().frames, 10);
    EXPECT_LT(ex.reply.size(), other.size());
}

TEST_F(LinkTest, NoReplyIsAskedAgainUpToTheRetriesWaitingEachTime)
{
    const auto ex = link->Ask(ReadBaud, 30, 2);
    EXPECT_EQ(ex.status, ReplyStatus::None);
    EXPECT_EQ(ex.attempts, 3);
    ASSERT_EQ(line.Writes(), 3);
    EXPECT_GE(line.writtenAtMs[2] - line.writtenAtMs[0], 2 * 30 - 0.5);
    EXPECT_EQ(monitor.size(), 3); // the three requests, no reply
}

TEST_F(LinkTest, AClosedPortAnswersThatItIsLost)
{
    link->Close();
    EXPECT_EQ(link->AskOnce(ReadBaud, 100).status, ReplyStatus::PortLost);
    EXPECT_EQ(line.Writes(), 0);
}

TEST_F(LinkTest, BytesFromBeforeTheRequestAreDroppedAndCounted)
{
    line.serve(Part(BaudReply, 0, 5));
    line.onWrite = [&](const ByteArray &, int) { line.Later(4, BaudReply); };
    const auto ex = link->AskOnce(ReadBaud, 5000);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
    EXPECT_EQ(link->Async().DroppedSoFar().bytes, 5);
}

// Station 4 answers after its wait is over, while station 5 is asked: its
// reply is dropped as late, and station 5's own is taken.
TEST_F(LinkTest, ALateReplyToTheRequestBeforeIsDroppedNotTakenForTheNext)
{
    const ByteArray ask4 = Frame(QStringLiteral("04 03 00 21 00 01"));
    const ByteArray ask5 = Frame(QStringLiteral("05 03 00 21 00 01"));
    const ByteArray reply4 = Frame(QStringLiteral("04 03 02 12 34"));
    const ByteArray reply5 = Frame(QStringLiteral("05 03 02 56 78"));
    line.onWrite = [&](const ByteArray &, int i) {
        if (i == 0)
            line.Later(45, reply4); // after its 20 ms wait, before station 5's reply
        else
            line.Later(40, reply5);
    };
    EXPECT_EQ(link->AskOnce(ask4, 20).status, ReplyStatus::None);
    const auto ex = link->AskOnce(ask5, 2000);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, reply5);
    EXPECT_EQ(link->Async().DroppedSoFar().frames, 1);
}

// A try that heard nothing may still be answered: a later request whose
// reply would look the same goes only once that answer has come (and been
// dropped), or can no longer come (twice the try's wait after it went).
TEST_F(LinkTest, ARequestWhoseReplyWouldLookLikeALateOneWaitsForIt)
{
    const ByteArray readCh1 = Frame(QStringLiteral("01 03 01 F4 00 01"));
    const ByteArray readCh3 = Frame(QStringLiteral("01 03 01 F6 00 01"));
    const ByteArray ch1Reply = Frame(QStringLiteral("01 03 02 00 01"));
    const ByteArray ch3Reply = Frame(QStringLiteral("01 03 02 00 07"));
    for (const bool lateComes : {true, false}) {
        SCOPED_TRACE(lateComes ? "the late answer comes" : "the late answer never comes");
        line.writtenAtMs.clear();
        line.arrivedAtMs.clear();
        Open();
        line.onWrite = [&](const ByteArray &, int i) {
            if (i == 0 && lateComes)
                line.Later(150, ch1Reply); // after its 100 ms wait
            if (i == 1)
                line.Later(20, ch3Reply);
        };
        EXPECT_EQ(link->AskOnce(readCh1, 100).status, ReplyStatus::None);
        const auto ex = link->AskOnce(readCh3, 1000);
        EXPECT_EQ(ex.status, ReplyStatus::Complete);
        EXPECT_EQ(ex.reply, ch3Reply);
        ASSERT_EQ(line.Writes(), 2);
        const double gap = line.writtenAtMs[1] - line.writtenAtMs[0];
        if (lateComes) {
            ASSERT_EQ(line.arrivedAtMs.size(), 2u);
            EXPECT_GE(line.writtenAtMs[1], line.arrivedAtMs[0]);
            EXPECT_LT(gap, 200); // not a moment longer than it had to
            EXPECT_EQ(link->Async().DroppedSoFar().frames, 1);
        } else {
            EXPECT_GE(gap, 200);
        }
    }
}

// A device server that repeats each reply at once: reply and repeat come in
// one piece. The reply is taken, the repeat dropped and counted.
TEST_F(LinkTest, AReplyAndItsRepeatInOnePieceThroughADeviceServer)
{
    Open(Link::Kind::RtuOverTcp);
    line.onWrite = [&](const ByteArray &, int) {
        ByteArray twice = BaudReply;
        twice.insert(twice.end(), BaudReply.begin(), BaudReply.end());
        line.Later(5, twice);
    };
    const auto ex = link->AskOnce(ReadBaud, 2000);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
    EXPECT_EQ(link->Async().DroppedSoFar().frames, 1);
}

// Two masters on one line: while this request's reply is due, the other
// master's request and its module's reply go by, each whole and of another
// shape than the reply waited for. Both are dropped and counted; the own
// reply is taken, alone or joined to them in one piece.
TEST_F(LinkTest, AnotherMastersFramesOnTheLineAreDroppedNotTakenForTheReply)
{
    const ByteArray otherAsk = Frame(QStringLiteral("01 03 01 A4 00 02"));
    const ByteArray otherReply = Frame(QStringLiteral("01 03 04 00 00 25 80"));
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "in one piece" : "one by one");
        Open();
        line.onWrite = [&](const ByteArray &, int) {
            if (joined) {
                ByteArray all = otherAsk;
                all.insert(all.end(), otherReply.begin(), otherReply.end());
                all.insert(all.end(), BaudReply.begin(), BaudReply.end());
                line.Later(5, all);
                return;
            }
            line.Later(5, otherAsk);
            line.Later(30, otherReply);
            line.Later(60, BaudReply);
        };
        const int before = link->Async().DroppedSoFar().frames;
        const auto ex = link->AskOnce(ReadBaud, 2000);
        EXPECT_EQ(ex.status, ReplyStatus::Complete);
        EXPECT_EQ(ex.reply, BaudReply);
        EXPECT_EQ(link->Async().DroppedSoFar().frames - before, 2);
    }
}

// Bytes still coming in when a request is to be sent again: it waits until
// the line has been quiet for three and a half characters (30 ms at 1200
// bit/s), however long they go on, so that the reply read is whole and fresh.
TEST_F(LinkTest, ARetryWaitsUntilTheLineIsQuiet)
{
    link->Close();
    ASSERT_EQ(link->Open(line.OpenPort(), {1200, 0, 1}), 0);
    const int gap = ReplyGapMs(FramingOf({1200, 0, 1}));
    line.onWrite = [&](const ByteArray &, int i) {
        if (i == 0) {
            // A part that the silence ends as damaged, then more of it at
            // a third of the silence apart, past the time the request would
            // go again.
            line.Later(10, Part(BaudReply, 0, 3));
            for (int k = 1; k <= 4; ++k)
                line.Later(10 + gap + k * gap / 3, Part(BaudReply, 3, 4));
        } else {
            line.Later(3, BaudReply);
        }
    };
    const auto ex = link->Ask(ReadBaud, 500, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
    ASSERT_GE(line.Writes(), 2);
    ASSERT_GE(line.arrivedAtMs.size(), 5u);
    EXPECT_GE(line.writtenAtMs[1], line.arrivedAtMs[4]) << "sent while bytes came";
}

// A device server shared by two masters sends each reply again later. Reads
// of registers that hold equal values must still each get their own reply.
TEST_F(LinkTest, RepeatsThroughADeviceServerAreNotTakenForReplies)
{
    Open(Link::Kind::RtuOverTcp);
    const std::vector<uint16_t> values = {0, 0, 5, 0, 7, 7, 0, 1, 0, 0, 3, 0};
    line.onWrite = [&](const ByteArray &request, int) {
        const int reg = (request[2] << 8) | request[3];
        const ByteArray reply = Frame(QStringLiteral("01 03 02 %1 %2")
                                          .arg(values[reg] >> 8, 2, 16, QLatin1Char('0'))
                                          .arg(values[reg] & 0xFF, 2, 16, QLatin1Char('0')));
        line.Later(10, reply);
        line.Later(22, reply); // the repeat, while the next request waits
    };
    for (size_t reg = 0; reg < values.size(); ++reg) {
        const ByteArray read = Frame(QStringLiteral("01 03 00 %1 00 01").arg(reg, 2, 16, QLatin1Char('0')));
        const auto ex = link->AskOnce(read, 2000);
        ASSERT_EQ(ex.status, ReplyStatus::Complete) << reg;
        EXPECT_EQ((ex.reply[3] << 8) | ex.reply[4], values[reg]) << "register " << reg;
    }
    EXPECT_GT(link->Async().DroppedSoFar().frames + link->Async().DroppedSoFar().bytes, 0);
}

// Through a device server that passes every reply on again a little later:
// a repeat that fits no request is dropped (the read is not asked again for
// it), and one that fits is held back until the new reply comes.
TEST_F(LinkTest, RepeatsThatFitNoRequestAreDroppedAndRepeatsThatFitAreHeld)
{
    Open(Link::Kind::RtuOverTcp);
    const ByteArray readId = Frame(QStringLiteral("01 03 00 21 00 01"));
    const ByteArray readOutputs = Frame(QStringLiteral("01 03 01 A4 00 04"));
    const ByteArray readPowerUp = Frame(QStringLiteral("01 03 01 F4 00 04"));
    const ByteArray id = Frame(QStringLiteral("01 03 02 12 34"));
    const ByteArray outputs = Frame(QStringLiteral("01 03 08 00 64 00 C8 01 2C 01 90"));
    const ByteArray powerUp = Frame(QStringLiteral("01 03 08 03 E8 03 E9 03 EA 03 EB"));
    line.onWrite = [&](const ByteArray &request, int) {
        const ByteArray reply = request == readId ? id : request == readOutputs ? outputs : powerUp;
        // The reply after 10 ms, and again 8 ms later: the repeat comes while
        // the next request waits for its own.
        line.Later(10, reply);
        line.Later(18, reply);
    };
    EXPECT_EQ(link->AskOnce(readId, 2000).reply, id);
    const auto second = link->Ask(readOutputs, 2000, 2);
    EXPECT_EQ(second.reply, outputs);
    EXPECT_EQ(second.attempts, 1);
    const auto third = link->Ask(readPowerUp, 2000, 2);
    EXPECT_EQ(third.reply, powerUp);
    EXPECT_EQ(third.attempts, 1);
    // The repeats of the first two replies are dropped: as whole frames when
    // they come while the next request waits, as loose bytes when a busy
    // machine hands them over between two exchanges.
    const Link::Dropped d = link->Async().DroppedSoFar();
    const int idBytes = static_cast<int>(id.size()), bothBytes = idBytes + static_cast<int>(outputs.size());
    EXPECT_TRUE(d.frames >= 2 || (d.frames == 1 && d.bytes >= idBytes) || d.bytes >= bothBytes)
        << d.frames << " frame(s), " << d.bytes << " byte(s)";
}

// Modbus TCP: an MBAP frame of transaction `id` for unit `unit`.
ByteArray Mbap(uint16_t id, uint8_t unit, const ByteArray &pdu)
{
    const int length = static_cast<int>(pdu.size()) + 1;
    ByteArray f = {uint8_t(id >> 8), uint8_t(id & 0xFF), 0, 0, uint8_t(length >> 8),
                   uint8_t(length & 0xFF), unit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}
uint16_t TransactionOf(const ByteArray &request)
{
    return static_cast<uint16_t>((request[0] << 8) | request[1]);
}
const ByteArray IdPdu = {0x03, 0x02, 0x12, 0x34};
const ByteArray ReadIdAt5 = Frame(QStringLiteral("05 03 00 21 00 01"));

// What a gateway may send back, and what the link makes of it.
TEST_F(LinkTest, AGatewaysFramesAreMatchedByTransaction)
{
    const ByteArray IdAt5Reply = Frame(QStringLiteral("05 03 02 12 34"));
    struct Case {
        const char *name;
        std::function<void(ScriptedLine &, uint16_t id)> gateway;
        ReplyStatus status;
        uint8_t gatewayCode;
        int dropped;
        ByteArray reply; // the reply as the exchange holds it, whatever its status
    } cases[] = {
        {"a reply", [](ScriptedLine &l, uint16_t id) { l.Later(2, Mbap(id, 5, IdPdu)); },
         ReplyStatus::Complete, 0, 0, IdAt5Reply},
        {"exception 11 within the wait",
         [](ScriptedLine &l, uint16_t id) { l.Later(20, Mbap(id, 5, {0x83, 0x0B})); },
         ReplyStatus::None, GatewayTargetFailed, 0, Frame(QStringLiteral("05 83 0B"))},
        {"exception 10", [](ScriptedLine &l, uint16_t id) { l.Later(2, Mbap(id, 5, {0x83, 0x0A})); },
         ReplyStatus::None, GatewayPathUnavailable, 0, Frame(QStringLiteral("05 83 0A"))},
        {"a module's own exception",
         [](ScriptedLine &l, uint16_t id) { l.Later(2, Mbap(id, 5, {0x83, 0x02})); },
         ReplyStatus::Exception, 0, 0, Frame(QStringLiteral("05 83 02"))},
        {"an earlier transaction's reply first",
         [](ScriptedLine &l, uint16_t id) {
             l.Later(2, Mbap(uint16_t(id - 1), 5, {0x03, 0x02, 0x66, 0x66}));
             l.Later(4, Mbap(id, 5, IdPdu));
         },
         ReplyStatus::Complete, 0, 1, IdAt5Reply},
        {"two replies in one segment",
         [](ScriptedLine &l, uint16_t id) {
             ByteArray both = Mbap(uint16_t(id - 1), 5, {0x83, 0x0B});
             const ByteArray ours = Mbap(id, 5, IdPdu);
             both.insert(both.end(), ours.begin(), ours.end());
             l.Later(2, both);
         },
         ReplyStatus::Complete, 0, 1, IdAt5Reply},
        {"a reply in one-byte segments",
         [](ScriptedLine &l, uint16_t id) {
             const ByteArray f = Mbap(id, 5, IdPdu);
             for (size_t i = 0; i < f.size(); ++i)
                 l.Later(2 + static_cast<int>(i), ByteArray{f[i]});
         },
         ReplyStatus::Complete, 0, 0, IdAt5Reply},
        {"another unit with our transaction",
         [](ScriptedLine &l, uint16_t id) { l.Later(2, Mbap(id, 6, IdPdu)); },
         ReplyStatus::None, 0, 1, {}},
        {"nothing", [](ScriptedLine &, uint16_t) {}, ReplyStatus::None, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open(Link::Kind::ModbusTcp);
        const int droppedBefore = link->Async().DroppedSoFar().frames;
        line.onWrite = [&](const ByteArray &request, int) {
            c.gateway(line, TransactionOf(request));
        };
        const auto ex = link->AskOnce(ReadIdAt5, 300);
        EXPECT_EQ(ex.status, c.status);
        EXPECT_EQ(ex.gateway, c.gatewayCode);
        EXPECT_EQ(ex.reply, c.reply);
        EXPECT_EQ(link->Async().DroppedSoFar().frames - droppedBefore, c.dropped);
        link->Close();
    }
}

// A repeated reply stays the reply of its own transaction: the next request
// gets its own answer.
TEST_F(LinkTest, ADuplicateFromAGatewayIsDropped)
{
    Open(Link::Kind::ModbusTcp);
    line.onWrite = [&](const ByteArray &request, int i) {
        const uint16_t id = TransactionOf(request);
        line.Later(2, Mbap(id, 5, {0x03, 0x02, 0x00, uint8_t(i)}));
        line.Later(6, Mbap(id, 5, {0x03, 0x02, 0x00, uint8_t(i)}));
    };
    for (int i = 0; i < 4; ++i) {
        const auto ex = link->AskOnce(ReadIdAt5, 1000);
        ASSERT_EQ(ex.status, ReplyStatus::Complete);
        EXPECT_EQ(ex.reply[4], i);
    }
}

// A gateway works through its requests one at a time, answering exception 11
// for a station with no module once its own wait is over (here 30 ms, longer
// than the program's 20). Once it has answered one late, a request that got
// no answer holds the next until the gateway is through with it, so that the
// next is not queued behind it and lost in turn.
TEST_F(LinkTest, AfterAGatewayAnsweredLateTheNextRequestWaitsForIt)
{
    Open(Link::Kind::ModbusTcp);
    double busyUntil = 0;
    std::vector<double> answeredAt;
    line.onWrite = [&](const ByteArray &request, int) {
        const double start = std::max(line.Now(), busyUntil);
        const bool module = request[6] == 5;
        busyUntil = start + (module ? 2 : 30);
        const ByteArray answer = Mbap(TransactionOf(request), request[6],
                                      module ? IdPdu : ByteArray{0x83, 0x0B});
        line.At(static_cast<int>(busyUntil - line.Now()), [&, answer] {
            answeredAt.push_back(line.Now());
            line.arrive(answer);
        });
    };
    const ByteArray ReadIdAt4 = Frame(QStringLiteral("04 03 00 21 00 01"));
    const ByteArray ReadIdAt6 = Frame(QStringLiteral("06 03 00 21 00 01"));
    EXPECT_EQ(link->AskOnce(ReadIdAt4, 20).status, ReplyStatus::None);
    // Sent at once (nothing says yet that the gateway answers late); the
    // late exception for station 4 comes while it waits.
    EXPECT_EQ(link->AskOnce(ReadIdAt6, 20).status, ReplyStatus::None);
    const auto ex = link->AskOnce(ReadIdAt5, 20);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    ASSERT_EQ(line.Writes(), 3);
    ASSERT_GE(answeredAt.size(), 2u);
    EXPECT_GE(line.writtenAtMs[2], answeredAt[1]) << "sent while the gateway was busy";
    EXPECT_EQ(link->Async().DroppedSoFar().frames, 2); // both late exceptions
}

// Behind a gateway a module's answer that comes after its wait is still that
// request's answer (its transaction id says so): it is offered with its
// request, once; so is the gateway's late exception 11, which here is not
// taken and is dropped and counted; a repeat of an answer already taken is
// not offered, and is dropped and counted.
TEST_F(LinkTest, ALateAnswerBehindAGatewayIsOfferedWithItsOwnRequest)
{
    Open(Link::Kind::ModbusTcp);
    std::vector<std::pair<ByteArray, ByteArray>> offered;
    link->Async().onLateAnswer = [&](const ByteArray &request, const ByteArray &reply) {
        offered.emplace_back(request, reply);
        return (reply[1] & 0x80) == 0; // a module's answer, not an exception
    };
    int asked5 = 0;
    line.onWrite = [&](const ByteArray &request, int) {
        const uint16_t id = TransactionOf(request);
        switch (request[6]) {
        case 5: line.Later(++asked5 == 1 ? 40 : 2, Mbap(id, 5, IdPdu)); break;
        case 4: line.Later(40, Mbap(id, 4, {0x83, 0x0B})); break;
        default: // station 6 answers at once, and its answer comes twice
            line.Later(2, Mbap(id, 6, IdPdu));
            line.Later(6, Mbap(id, 6, IdPdu));
        }
    };
    const ByteArray ReadIdAt4 = Frame(QStringLiteral("04 03 00 21 00 01"));
    const ByteArray ReadIdAt6 = Frame(QStringLiteral("06 03 00 21 00 01"));
    EXPECT_EQ(link->AskOnce(ReadIdAt5, 20).status, ReplyStatus::None);
    EXPECT_EQ(link->AskOnce(ReadIdAt4, 20).status, ReplyStatus::None);
    EXPECT_EQ(link->AskOnce(ReadIdAt6, 200).status, ReplyStatus::Complete);
    QTest::qWait(20);
    EXPECT_EQ(link->AskOnce(ReadIdAt5, 200).status, ReplyStatus::Complete);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].first, ReadIdAt5);
    EXPECT_EQ(offered[0].second, Frame(QStringLiteral("05 03 02 12 34")));
    EXPECT_EQ(offered[1].first, ReadIdAt4);
    EXPECT_EQ(offered[1].second, Frame(QStringLiteral("04 83 0B")));
    EXPECT_EQ(link->Async().DroppedSoFar().frames, 2); // station 4's 11, station 6's repeat
}

// A gateway that keeps silent where no module is holds nothing up.
TEST_F(LinkTest, ASilentGatewayCostsNoHold)
{
    Open(Link::Kind::ModbusTcp);
    EXPECT_EQ(link->AskOnce(ReadIdAt5, 40).status, ReplyStatus::None);
    line.onWrite = [&](const ByteArray &request, int) {
        line.Later(2, Mbap(TransactionOf(request), 5, IdPdu));
    };
    EXPECT_EQ(link->AskOnce(ReadIdAt5, 1000).status, ReplyStatus::Complete);
    ASSERT_EQ(line.Writes(), 2);
    EXPECT_LT(line.writtenAtMs[1] - line.writtenAtMs[0], 2 * 40);
}

} // namespace
