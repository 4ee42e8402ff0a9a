// The command line's transport against the fake serial library and a fake
// clock: when a reply counts as complete, when the line's silence ends it,
// when the time-out does, and how often a request is sent.

#include <gtest/gtest.h>

#include <map>

#include <QStringList>

#include "cli/transport.h"
#include "module/requests.h"
#include "support/fake_clock.h"
#include "support/fake_serial_library.h"

using tq08cli::ReplyCompletion;
using tq08cli::ReplyStatus;
using tq08cli::Transport;

namespace
{

constexpr int Port = 4;

// The text holds the bytes without the CRC, which RequestFrame appends: the baud request below
// goes out ending in B5 CC.
ByteArray Frame(const QString &text)
{
    return tq08::RequestFrame(text).value();
}

// Station 1, read the baud-rate code: the answer has 7 bytes.
const ByteArray ReadBaud = Frame(QStringLiteral("01 03 00 1F 00 01"));
// Station, function, byte count 2 and two data bytes, then two CRC bytes: 7 in all.
const ByteArray BaudReply = Frame(QStringLiteral("01 03 02 00 05"));
// 83 is function 03 with its top bit set, the Modbus mark of an exception. With the CRC it has 5
// bytes, whatever length the normal answer would have.
const ByteArray ExceptionReply = Frame(QStringLiteral("01 83 02"));

// Works on a copy and flips bits in the last CRC byte. The length stays the same, so only the CRC
// check can tell the two apart.
ByteArray Spoiled(ByteArray frame)
{
    frame.back() ^= 0x55;
    return frame;
}

// Bytes from up to but not including to, cut off at the frame's end. from is not checked and must
// lie within the frame.
ByteArray Part(const ByteArray &frame, size_t from, size_t to)
{
    return ByteArray(frame.begin() + from, frame.begin() + std::min(to, frame.size()));
}

// expected is the length of a normal answer, or 0 where it is not known. A status of nullopt means
// the bytes so far decide nothing and the wait goes on.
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
             // auto makes a copy that can be changed, so the shared BaudReply keeps its 7 bytes
             // for the other cases.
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

TEST(ReplyCompletion, SilenceIsThreeAndAHalfCharactersButAtLeastAFewMilliseconds)
{
    EXPECT_EQ(tq08cli::SilenceMs(1200), 33); // 3.5 × 11 bits at 1200 bit/s = 32.1 ms
    // At 9600 bit/s the 38.5 bits last about 4 ms and at 115200 about 0.3 ms; both come out at the
    // minimum.
    EXPECT_EQ(tq08cli::SilenceMs(9600), tq08cli::MinSilenceMs);
    EXPECT_EQ(tq08cli::SilenceMs(115200), tq08cli::MinSilenceMs);
}

// The module played by a schedule: chunks that arrive a number of
// milliseconds after each request is written.
class TransportTest : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeClock clock;
    // A multimap keeps chunks in order of time and allows several in the same millisecond.
    std::multimap<int64_t, ByteArray> arrivals; // at clock time
    QStringList monitor;
    int idles = 0;
    // Declared last and so destroyed first, while the members its callbacks use still exist.
    std::unique_ptr<Transport> link;

    void SetUp() override
    {
        lib.availablePorts = {Port};
        link = std::make_unique<Transport>(
            lib, clock, [this](const QString &r) { monitor << r; },
            [this] {
                // The idle callback is what moves time: each call is one millisecond, after which
                // the chunks now due are served. No test really waits, so durations can be
                // compared exactly.
                ++idles;
                clock.advance(1);
                // Stops at the first chunk still in the future. erase gives the next iterator, so
                // each chunk is served once.
                for (auto it = arrivals.begin(); it != arrivals.end() && it->first <= clock.now;) {
                    lib.serve(it->second);
                    it = arrivals.erase(it);
                }
            });
        ASSERT_EQ(link->Open(Port, {9600, 0, 1}), 0);
    }

    // Counts from the clock at this call, not from the write, so call it right before the request.
    void ArriveAfter(int ms, const ByteArray &bytes) { arrivals.emplace(clock.now + ms, bytes); }
    size_t Sends() const { return lib.callsNamed("sio_write").size(); }
};

TEST_F(TransportTest, OpensThePortAsTheWindowsChannelDoes)
{
    // 9600 bit/s (line-table code 12), 8 N 1, no flow control, DTR and RTS on.
    EXPECT_EQ(lib.callsNamed("sio_ioctl"),
              (std::vector<FakeSerialLibrary::Call>{{"sio_ioctl", {Port, 12, 0x03}}}));
    EXPECT_EQ(lib.callsNamed("sio_flowctrl")[0].args, (std::vector<long>{Port, 0}));
    EXPECT_EQ(lib.callsNamed("sio_DTR")[0].args, (std::vector<long>{Port, 1}));
    EXPECT_EQ(lib.callsNamed("sio_RTS")[0].args, (std::vector<long>{Port, 1}));
    EXPECT_TRUE(link->IsOpen());
}

TEST_F(TransportTest, AReplyEndsWithItsLastByteNotAtTheTimeOut)
{
    // Three bytes at 8 ms and four at 10 ms. The gap of 2 ms is too short to count as silence, and
    // the exchange ends at 10 ms, not at 500.
    ArriveAfter(8, Part(BaudReply, 0, 3));
    ArriveAfter(10, Part(BaudReply, 3, 7));
    const int64_t start = clock.now;
    const auto ex = link->Ask(ReadBaud, 500, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
    EXPECT_EQ(ex.attempts, 1);
    EXPECT_EQ(clock.now - start, 10);
    EXPECT_EQ(lib.written[Port], ReadBaud);
    ASSERT_EQ(monitor.size(), 2);
    EXPECT_EQ(monitor[0], QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC"));
    EXPECT_EQ(monitor[1], tq08::ReceivedRecord(BaudReply));
}

TEST_F(TransportTest, AnExceptionEndsAtItsFifthByte)
{
    ArriveAfter(3, ExceptionReply);
    const auto ex = link->Ask(ReadBaud, 500, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Exception);
    EXPECT_EQ(ex.reply, ExceptionReply);
    EXPECT_EQ(Sends(), 1u); // an answer, if a refusal: not sent again
}

TEST_F(TransportTest, APartReplyEndsWhenTheLineFallsSilentAndIsSentAgain)
{
    ArriveAfter(2, Part(BaudReply, 0, 4));
    const int64_t start = clock.now;
    const auto first = link->AskOnce(ReadBaud, 500);
    EXPECT_EQ(first.status, ReplyStatus::Damaged);
    EXPECT_EQ(first.reply, Part(BaudReply, 0, 4));
    // The silence is counted from the last byte, which came at 2 ms.
    EXPECT_EQ(clock.now - start, 2 + tq08cli::SilenceMs(9600));

    ArriveAfter(2, Spoiled(BaudReply));
    // The 20 ms between the two leave room for the first try to end and the request to go out
    // again before the good answer comes.
    ArriveAfter(22, BaudReply); // after the damaged one: the second try's answer
    const auto ex = link->Ask(ReadBaud, 500, 2);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.attempts, 2);
}

TEST_F(TransportTest, NoReplyIsSentAgainUpToTheRetriesAndTimesOutEachTime)
{
    const int64_t start = clock.now;
    const auto ex = link->Ask(ReadBaud, 200, 2);
    EXPECT_EQ(ex.status, ReplyStatus::None);
    EXPECT_EQ(ex.attempts, 3);
    EXPECT_EQ(Sends(), 3u);
    // Two retries make three sends of 200 ms each, 600 ms with no pause between them.
    EXPECT_EQ(clock.now - start, 3 * 200);
    EXPECT_EQ(monitor.size(), 3); // the three requests, no reply
}

TEST_F(TransportTest, BytesLeftFromBeforeTheRequestAreNotTakenForTheReply)
{
    // These five bytes are waiting before the request goes out. Kept, they would stand in front of
    // the real answer and spoil it.
    lib.serve(Part(BaudReply, 0, 5));
    ArriveAfter(4, BaudReply);
    const auto ex = link->AskOnce(ReadBaud, 500);
    EXPECT_EQ(ex.status, ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, BaudReply);
}

TEST_F(TransportTest, AClosedPortAnswersThatItIsLost)
{
    link->Close();
    // PortLost and not None, so a caller can tell a closed port from a silent module; nothing is
    // written either.
    EXPECT_EQ(link->AskOnce(ReadBaud, 100).status, ReplyStatus::PortLost);
    EXPECT_EQ(Sends(), 0u);
}

} // namespace
