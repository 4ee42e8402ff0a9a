// Each kind of port's framing on its own, without a line or timers: the
// exchanges before, then the bytes that come for a request, and what the
// framing makes of them (the last step the link is told, what was dropped
// on the way, what was offered as a late answer).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "link/line_timing.h"
#include "link/link.h"
#include "module/requests.h"

using namespace tq08link;

namespace
{

using Step = Reading::Step;

// The text holds the bytes without the CRC, and RequestFrame appends its two bytes: the six of
// ReadBaud become the eight that WireMs(8, line) reckons with further down. Replies are built the
// same way, as both directions share the frame's form. The result is unwrapped with value(), so
// the text has to be a well-formed frame.
ByteArray Frame(const char *text)
{
    return tq08::RequestFrame(QString::fromLatin1(text)).value();
}
// The parts follow one another with nothing between them, as frames do that arrive in one piece:
// where one ends has to be found from the bytes themselves.
ByteArray Joined(std::initializer_list<ByteArray> parts)
{
    ByteArray all;
    for (const ByteArray &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Flips bits in the last CRC byte. As 0x55 is not zero, that byte is sure to change while the
// length stays, so the result looks complete and fails on its check. It works on a copy, so the
// constants stay whole; the frame must not be empty.
ByteArray Spoiled(ByteArray frame)
{
    frame.back() ^= 0x55;
    return frame;
}
// An MBAP frame of transaction `id` for unit `unit`.
ByteArray Mbap(uint16_t id, uint8_t unit, const ByteArray &pdu)
{
    // The MBAP length counts the unit byte and the PDU, but not the six bytes ahead of them: the 4
    // bytes of IdPdu give 5.
    const int length = static_cast<int>(pdu.size()) + 1;
    // The transaction and the length go high byte first. The two zeros between them are the
    // protocol identifier, which is 0 for Modbus.
    ByteArray f = {uint8_t(id >> 8), uint8_t(id & 0xFF), 0, 0, uint8_t(length >> 8),
                   uint8_t(length & 0xFF), unit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

// One register is asked for, so a fitting reply carries two data bytes and is 7 bytes long with
// its CRC, one less than the request. A copy of a read can therefore not pass for its reply.
const ByteArray ReadBaud = Frame("01 03 00 1F 00 01");
const ByteArray BaudReply = Frame("01 03 02 00 05");
// The shape of BaudReply with another value, so that a test can tell which of two fitting frames
// was taken.
const ByteArray OtherBaud = Frame("01 03 02 00 06");
// An exception sets the top bit of the function (03 becomes 83) and carries one code byte, so it
// has 5 bytes where the normal reply has 7.
const ByteArray BaudException = Frame("01 83 02");
// Four registers make eight data bytes, so Outputs cannot pass for the reply to ReadBaud by its
// length.
const ByteArray ReadOutputs = Frame("01 03 01 A4 00 04");
const ByteArray Outputs = Frame("01 03 08 00 64 00 C8 01 2C 01 90");
// Another master's traffic uses the station and the function of ReadBaud, so those two bytes do
// not give it away. It is 8 bytes for the request and 9 for the reply, where a reply to ReadBaud
// has 7.
const ByteArray OtherAsk = Frame("01 03 01 A4 00 02");
const ByteArray OtherReply = Frame("01 03 04 00 00 25 80");
// Ask4 and Ask5 differ in the station alone, and their replies in station and value. A late Reply4
// that comes while Ask5 waits can be known by its first byte.
const ByteArray Ask4 = Frame("04 03 00 21 00 01");
const ByteArray Ask5 = Frame("05 03 00 21 00 01");
const ByteArray Reply4 = Frame("04 03 02 12 34");
const ByteArray Reply5 = Frame("05 03 02 56 78");
// An answer without station and CRC, as it travels behind an MBAP header. IdAt5 is the same answer
// in the RTU form that the framing hands on: unit 5 in front, the CRC behind.
const ByteArray IdPdu = {0x03, 0x02, 0x12, 0x34};
const ByteArray IdAt5 = Frame("05 03 02 12 34");

// Both go into Asked as they stand and are not reckoned from the line. A delay expected to be
// WaitMs or GapMs thus shows that the framing went by the request's own times.
constexpr int WaitMs = 1000;
constexpr int GapMs = 5;

// An exchange before the one looked at: its request, and how it ended.
struct Before {
    ByteArray request;
    ReplyStatus status;
    // In RTU form with its CRC, even for a gateway, where the test cuts it back to a PDU; empty
    // when nothing came.
    ByteArray reply;
};

// Drives a framing as the link does: each request goes, each exchange ends.
class Driver
{
public:
    // A driver owns a framing of its own, so what one case teaches it does not reach the next.
    explicit Driver(Link::Kind kind) : framing_(Link::FramingFor(kind))
    {
        // Set before the first request, since delays are reckoned from the line's speed. The tests
        // work out their expected times from the same settings.
        framing_->SetLine(FramingOf({9600, 0, 1}));
    }
    // Fills in an Asked, gets the bytes for the line from Wire() and reports the sending with
    // Sent(). The caller has to pass the Asked on to Hear() and End(), as the framing judges what
    // comes against it.
    Asked Send(const ByteArray &request)
    {
        // Counted before the request goes, so the first one is 1, the transaction that the first
        // gateway answer has to carry.
        ++sent;
        Asked a;
        a.request = request;
        a.waitMs = WaitMs;
        a.gapMs = GapMs;
        a.expected = Modbus::ExpectedReplyLength(request);
        const auto wire = framing_->Wire(request);
        EXPECT_TRUE(wire.has_value());
        a.sentAtMs = now;
        a.deadlineMs = now + WaitMs;
        // EXPECT_TRUE lets the test run on, so a missing wire form is reported as 0 bytes here and
        // not dereferenced.
        framing_->Sent(now, wire ? static_cast<int>(wire->size()) : 0);
        return a;
    }
    // The clock moves before the framing is told, so the exchange ends 10 ms after the last event,
    // and later delays are measured from there.
    void End(const Asked &a, ReplyStatus status, const ByteArray &reply)
    {
        now += 10;
        framing_->Ended(a, status, reply, 0, true, now);
    }
    // `bytes` come for `a`: the framing's steps until it has no more.
    Reading Hear(const Asked &a, const ByteArray &bytes)
    {
        // The bytes are stamped 10 ms after the sending or the piece before. A test that needs an
        // exact time sets `now` 10 ms early.
        now += 10;
        dropped += framing_->Heard(bytes, now, true);
        // One arrival can hold several frames: Again and Offer mean that there may be more to
        // judge, and another step ends the loop. With the answers to transactions 1 and 2 joined,
        // a late answer to 1 is offered first and a later round returns the reply to 2.
        for (;;) {
            Reading r = framing_->Judge(a, now);
            dropped += r.dropped;
            // Kept here, since the reading that is returned at the end no longer shows it.
            if (r.step == Step::Offer)
                offered.push_back(r.reply);
            if (r.step != Step::Again && r.step != Step::Offer)
                return r;
        }
    }
    // `bytes` come between exchanges.
    void HearBetween(const ByteArray &bytes)
    {
        // The false says that no exchange is running, where Hear() passes true. The clock stands
        // still, so the quiet after these bytes counts from the caller's `now`.
        dropped += framing_->Heard(bytes, now, false);
        // With no request to judge against, Stray() takes the place of Judge(); the rule for going
        // on is the same.
        for (;;) {
            const Reading r = framing_->Stray(now);
            dropped += r.dropped;
            if (r.step == Step::Offer)
                offered.push_back(r.reply);
            if (r.step != Step::Again && r.step != Step::Offer)
                return;
        }
    }
    PortFraming &Framing() { return *framing_; }

    // In milliseconds. The first request goes at 100, and the test of late answers counts its
    // window from that number, so the two have to change together.
    double now = 100;
    uint16_t sent = 0; // requests sent, the last one's transaction id behind a gateway
    // Summed over the driver's whole life, so an expected count covers the exchanges before as
    // well.
    Dropped dropped;
    std::vector<ByteArray> offered;

private:
    std::unique_ptr<PortFraming> framing_;
};

// One row of the table below. The defaults mean that nothing was dropped or offered and that no
// timer ended, so a row need state just what differs.
struct Case {
    const char *name;
    Link::Kind kind;
    std::vector<Before> before;
    ByteArray request;
    std::vector<ByteArray> pieces; // what comes, a piece at a time
    Step step;                     // the last step
    ReplyStatus status = ReplyStatus::None; // Reply only
    ByteArray reply;                        // Reply only
    int droppedFrames = 0;
    // Bytes that made up no frame; a frame dropped whole counts under droppedFrames instead. The
    // gateway header with the length FF FF loses its 8 bytes this way.
    int droppedBytes = 0;
    int offered = 0;
    std::optional<Timeout> then; // a timer of the link's that ends after the pieces
};

TEST(PortFraming, TellsWhatTheBytesThatCameMean)
{
    using K = Link::Kind;
    using S = ReplyStatus;
    // Makes the next BaudReply equal to a recent one: a serial line takes it at once, while a
    // device server holds it, as it may be a repeat.
    const Before baudAnswered = {ReadBaud, S::Complete, BaudReply};
    // Transactions count the exchanges before: after one of them the request looked at is number
    // 2, so Mbap(1, ...) answers the earlier request and Mbap(2, ...) this one. BaudReply twice in
    // one piece is Damaged on a serial line, while a device server gives one reply and one dropped
    // frame. With Ask4 answered, a second Reply4 comes back as Complete for Ask5: the framing does
    // not sort it out by its station.
    const Case cases[] = {
        // RTU on a serial line.
        {"serial: the whole reply", K::Rtu, {}, ReadBaud, {BaudReply}, Step::Reply, S::Complete, BaudReply},
        {"serial: the reply in pieces", K::Rtu, {}, ReadBaud,
         {ByteArray(BaudReply.begin(), BaudReply.begin() + 3), ByteArray(BaudReply.begin() + 3, BaudReply.end())},
         Step::Reply, S::Complete, BaudReply},
        {"serial: part of the reply", K::Rtu, {}, ReadBaud, {ByteArray(BaudReply.begin(), BaudReply.begin() + 4)},
         Step::NeedMore},
        {"serial: an exception", K::Rtu, {}, ReadBaud, {BaudException}, Step::Reply, S::Exception, BaudException},
        {"serial: the reply's length with a bad CRC: more may come", K::Rtu, {}, ReadBaud, {Spoiled(BaudReply)},
         Step::NeedMore},
        {"serial: the reply's length with a bad CRC, then silence", K::Rtu, {}, ReadBaud, {Spoiled(BaudReply)},
         Step::Reply, S::Damaged, Spoiled(BaudReply), 0, 0, 0, Timeout::Silence},
        {"serial: part of the reply, then silence", K::Rtu, {}, ReadBaud,
         {ByteArray(BaudReply.begin(), BaudReply.begin() + 4)}, Step::Reply, S::Damaged,
         ByteArray(BaudReply.begin(), BaudReply.begin() + 4), 0, 0, 0, Timeout::Silence},
        {"serial: nothing within the wait", K::Rtu, {}, ReadBaud, {}, Step::Reply, S::None, {}, 0, 0, 0,
         Timeout::Wait},
        {"serial: the late reply of the request before, alone", K::Rtu, {{Ask4, S::None, {}}}, Ask5, {Reply4},
         Step::WaitOn, S::None, {}, 1},
        {"serial: the late reply and this one's in one piece", K::Rtu, {{Ask4, S::None, {}}}, Ask5,
         {Joined({Reply4, Reply5})}, Step::Reply, S::Complete, Reply5, 1},
        {"serial: a reply to the request before that was answered is no late reply", K::Rtu,
         {{Ask4, S::Complete, Reply4}}, Ask5, {Reply4}, Step::Reply, S::Complete, Reply4},
        {"serial: another master's request", K::Rtu, {}, ReadBaud, {OtherAsk}, Step::WaitOn, S::None, {}, 1},
        {"serial: another master's request and reply, then the reply, in one piece", K::Rtu, {}, ReadBaud,
         {Joined({OtherAsk, OtherReply, BaudReply})}, Step::Reply, S::Complete, BaudReply, 2},
        {"serial: a reply equal to the one before is taken at once", K::Rtu, {baudAnswered}, ReadBaud,
         {BaudReply}, Step::Reply, S::Complete, BaudReply},
        {"serial: a reply twice in one piece is damaged", K::Rtu, {baudAnswered}, ReadBaud,
         {Joined({BaudReply, BaudReply})}, Step::Reply, S::Damaged, Joined({BaudReply, BaudReply})},
        // RTU through a device server: the same rules, and its repeats.
        {"device server: the whole reply", K::RtuOverTcp, {}, ReadBaud, {BaudReply}, Step::Reply, S::Complete,
         BaudReply},
        {"device server: the late reply of the request before", K::RtuOverTcp, {{Ask4, S::None, {}}}, Ask5,
         {Reply4}, Step::WaitOn, S::None, {}, 1},
        {"device server: another master's request", K::RtuOverTcp, {}, ReadBaud, {OtherAsk}, Step::WaitOn,
         S::None, {}, 1},
        {"device server: a reply equal to a recent one is held", K::RtuOverTcp, {baudAnswered}, ReadBaud,
         {BaudReply}, Step::Hold},
        {"device server: the held reply, once the hold is over", K::RtuOverTcp, {baudAnswered}, ReadBaud,
         {BaudReply}, Step::Reply, S::Complete, BaudReply, 0, 0, 0, Timeout::Hold},
        {"device server: the held reply, at the end of the wait", K::RtuOverTcp, {baudAnswered}, ReadBaud,
         {BaudReply}, Step::Reply, S::Complete, BaudReply, 0, 0, 0, Timeout::Wait},
        {"device server: a fitting frame after the held one: that one was a repeat", K::RtuOverTcp,
         {baudAnswered}, ReadBaud, {BaudReply, OtherBaud}, Step::Reply, S::Complete, OtherBaud, 1},
        {"device server: a reply and its repeat in one piece", K::RtuOverTcp, {}, ReadBaud,
         {Joined({BaudReply, BaudReply})}, Step::Reply, S::Complete, BaudReply, 1},
        {"device server: a recent reply that fits no request, alone", K::RtuOverTcp,
         {{ReadOutputs, S::Complete, Outputs}}, ReadBaud, {Outputs}, Step::WaitOn, S::None, {}, 1},
        {"device server: a recent reply that fits no request, then the reply", K::RtuOverTcp,
         {{ReadOutputs, S::Complete, Outputs}}, ReadBaud, {Joined({Outputs, BaudReply})}, Step::Reply,
         S::Complete, BaudReply, 1},
        // Modbus TCP through a gateway; the first request is transaction 1.
        {"gateway: the current transaction's reply", K::ModbusTcp, {}, Ask5, {Mbap(1, 5, IdPdu)}, Step::Reply,
         S::Complete, IdAt5},
        {"gateway: the reply in pieces", K::ModbusTcp, {}, Ask5,
         {ByteArray{0, 1, 0}, ByteArray{0, 0, 5, 5, 3, 2, 0x12}, ByteArray{0x34}}, Step::Reply, S::Complete,
         IdAt5},
        {"gateway: nothing within the wait", K::ModbusTcp, {}, Ask5, {}, Step::Reply, S::None, {}, 0, 0, 0,
         Timeout::Wait},
        {"gateway: part of a frame", K::ModbusTcp, {}, Ask5, {ByteArray{0, 1, 0, 0, 0, 5, 5}}, Step::Pending},
        {"gateway: exception 11, no module answered", K::ModbusTcp, {}, Ask5, {Mbap(1, 5, {0x83, 0x0B})},
         Step::Reply, S::None, Frame("05 83 0B")},
        {"gateway: exception 10, no path", K::ModbusTcp, {}, Ask5, {Mbap(1, 5, {0x83, 0x0A})}, Step::Reply,
         S::None, Frame("05 83 0A")},
        {"gateway: the module's own exception", K::ModbusTcp, {}, Ask5, {Mbap(1, 5, {0x83, 0x02})}, Step::Reply,
         S::Exception, Frame("05 83 02")},
        {"gateway: an unknown transaction", K::ModbusTcp, {}, Ask5, {Mbap(9, 5, IdPdu)}, Step::Pending, S::None,
         {}, 1},
        {"gateway: another unit with the current transaction", K::ModbusTcp, {}, Ask5, {Mbap(1, 6, IdPdu)},
         Step::Pending, S::None, {}, 1},
        {"gateway: another protocol", K::ModbusTcp, {}, Ask5,
         {ByteArray{0, 1, 0, 1, 0, 5, 5, 3, 2, 0x12, 0x34}}, Step::Pending, S::None, {}, 1},
        {"gateway: a header out of step", K::ModbusTcp, {}, Ask5, {ByteArray{0, 1, 0, 0, 0xFF, 0xFF, 5, 3}},
         Step::Pending, S::None, {}, 0, 8},
        {"gateway: a header out of step, then the reply in a piece of its own", K::ModbusTcp, {}, Ask5,
         {ByteArray{0, 1, 0, 0, 0xFF, 0xFF, 5, 3}, Mbap(1, 5, IdPdu)}, Step::Reply, S::Complete, IdAt5, 0, 8},
        {"gateway: an earlier request's late answer is offered, then the reply", K::ModbusTcp,
         {{Ask5, S::None, {}}}, Ask5, {Joined({Mbap(1, 5, IdPdu), Mbap(2, 5, IdPdu)})}, Step::Reply,
         S::Complete, IdAt5, 0, 0, 1},
        {"gateway: a late answer is offered once: its repeat is dropped, not offered again",
         K::ModbusTcp, {{Ask5, S::None, {}}}, Ask5,
         {Joined({Mbap(1, 5, IdPdu), Mbap(1, 5, IdPdu)}), Mbap(1, 5, IdPdu), Mbap(2, 5, IdPdu)},
         Step::Reply, S::Complete, IdAt5, 2, 0, 1},
        {"gateway: an earlier request's late exception 11 is offered (the gateway is through "
         "with it)",
         K::ModbusTcp, {{Ask4, S::None, {}}}, Ask5, {Mbap(1, 4, {0x83, 0x0B})}, Step::Pending,
         S::None, {}, 0, 0, 1},
        {"gateway: an answered request's repeat is dropped, not offered", K::ModbusTcp,
         {{Ask5, S::Complete, IdAt5}}, Ask5, {Mbap(1, 5, IdPdu)}, Step::Pending, S::None, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver d(c.kind);
        for (const Before &b : c.before) {
            const Asked a = d.Send(b.request);
            // A gateway's framing has to hear the answer itself to count the transaction as
            // answered, so the RTU form is taken apart: 05 03 02 12 34 and its CRC become unit 5
            // and the PDU 03 02 12 34. Hear() must give the RTU form back. The other kinds learn
            // of the answer from End().
            if (!b.reply.empty() && c.kind == K::ModbusTcp) // the gateway's answer, taken
                EXPECT_EQ(d.Hear(a, Mbap(d.sent, b.reply[0], ByteArray(b.reply.begin() + 1, b.reply.end() - 2)))
                              .reply,
                          b.reply);
            d.End(a, b.status, b.reply);
        }
        const Asked asked = d.Send(c.request);
        // Stays as made when a row has no pieces; such rows name a timer, whose reading then
        // replaces it.
        Reading last;
        // The reading after the last piece is the one compared; what earlier pieces dropped or
        // offered shows in the driver's totals.
        for (const ByteArray &piece : c.pieces)
            last = d.Hear(asked, piece);
        if (c.then)
            last = d.Framing().Expired(*c.then, asked);
        EXPECT_EQ(last.step, c.step);
        // Where the exchange is not finished, S::None and the empty reply in a row just fill the
        // places ahead of the counts.
        if (c.step == Step::Reply) {
            EXPECT_EQ(last.status, c.status);
            EXPECT_EQ(last.reply, c.reply);
            // A gateway's own exception leaves the status at None but hands on the frame, and its
            // third byte is the code: 05 83 0B gives 11. Where nothing came, or the module itself
            // answered as with 05 83 02, the field must be 0.
            EXPECT_EQ(last.gateway, c.status == S::None && !c.reply.empty() ? c.reply[2] : 0);
        }
        if (c.step == Step::Hold)
            EXPECT_GT(last.holdMs, 0);
        EXPECT_EQ(d.dropped.frames, c.droppedFrames);
        EXPECT_EQ(d.dropped.bytes, c.droppedBytes);
        EXPECT_EQ(static_cast<int>(d.offered.size()), c.offered);
    }
}

// How long the next request waits before it goes, after what went before.
TEST(PortFraming, TellsHowLongTheNextRequestWaits)
{
    using K = Link::Kind;
    const Framing line = FramingOf({9600, 0, 1});
    const double quiet = ReplyGapMs(line);
    // Station 4 gets no answer in time; its gateway's exception 11 comes
    // while station 6 is asked, which gets none in time either.
    const auto gatewayLate = [](Driver &d) {
        // Transaction 1 ends unanswered and transaction 2 goes to station 6. The exception for
        // transaction 1 then shows the framing that this gateway answers after the wait is over.
        // Transaction 2 is left open for the caller to end or cancel.
        d.End(d.Send(Ask4), ReplyStatus::None, {});
        const Asked six = d.Send(Frame("06 03 00 21 00 01"));
        d.Hear(six, Mbap(1, 4, {0x83, 0x0B}));
        return six;
    };
    struct Case {
        const char *name;
        Link::Kind kind;
        std::function<void(Driver &)> before;
        // Counted from the driver's time after `before` has run.
        double delayMs;
        bool atOnce; // what came between exchanges let the request go at once
        int droppedBytes = 0;
    } cases[] = {
        {"serial: right after a request went: its time on the wire and the quiet", K::Rtu,
         [](Driver &d) { d.Send(ReadBaud); }, WireMs(8, line) + quiet, false},
        {"serial: bytes between exchanges: the quiet after them", K::Rtu,
         [](Driver &d) {
             // The exchange ends and 100 ms pass, so the quiet still due stems from the three
             // stray bytes and not from the reply ahead of them.
             d.End(d.Send(ReadBaud), ReplyStatus::Complete, BaudReply);
             d.now += 100;
             d.HearBetween({1, 2, 3});
         },
         quiet, false, 3},
        {"serial: a damaged reply: the reply's silence after its end", K::Rtu,
         [](Driver &d) {
             // The 100 ms part the reply's end from the sending: a silence counted from the
             // sending would be over by now, while GapMs after the end is still due in full.
             const Asked a = d.Send(ReadBaud);
             d.now += 100;
             d.End(a, ReplyStatus::Damaged, {1, 3});
         },
         GapMs, false},
        {"device server: as a serial line", K::RtuOverTcp, [](Driver &d) { d.Send(ReadBaud); },
         WireMs(8, line) + quiet, false},
        {"gateway: a request that got no answer, from a gateway not seen to answer late", K::ModbusTcp,
         [](Driver &d) { d.End(d.Send(Ask4), ReplyStatus::None, {}); }, 0, false},
        {"gateway: no answer from a gateway that answers late: a wait", K::ModbusTcp,
         [&](Driver &d) { d.End(gatewayLate(d), ReplyStatus::None, {}); }, WaitMs, false},
        {"gateway: a request dropped while the gateway answers late: a wait", K::ModbusTcp,
         [&](Driver &d) {
             const Asked six = gatewayLate(d);
             d.Framing().Cancelled(six, true, d.now);
         },
         WaitMs, false},
        {"gateway: ... until the gateway answers that request", K::ModbusTcp,
         [&](Driver &d) {
             d.End(gatewayLate(d), ReplyStatus::None, {});
             // Transaction 2 is the one sent to station 6, so this exception settles the request
             // the gateway was still busy with, and the wait falls from WaitMs to 0.
             d.HearBetween(Mbap(2, 6, {0x83, 0x0B}));
         },
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver d(c.kind);
        c.before(d);
        // The same request is asked about in each case, so a difference in delay comes from what
        // went before.
        EXPECT_NEAR(d.Framing().SendDelayMs(tq08::ReadRequest(1, 0x1E), d.now), c.delayMs, 1e-6);
        EXPECT_EQ(d.Framing().MaySendAtOnce(), c.atOnce);
        EXPECT_EQ(d.dropped.bytes, c.droppedBytes);
    }
}


// A line that hands the PC's bytes back: the echo taken off, never taken for
// the reply, found out or said.
TEST(PortFraming, TakesOffTheEchoOfALineThatEchoes)
{
    using K = Link::Kind;
    using S = ReplyStatus;
    const Framing line = FramingOf({9600, 0, 1});
    // Before the module could have answered: the request's own time on the
    // wire and three and a half characters after it went.
    const double answerable = WireMs(8, line) + double(SilenceUs(line)) / 1000;
    // Since the content cannot tell an echo from the reply, the time of arrival or the mode that
    // was set has to decide.
    const ByteArray write = Frame("01 06 01 A4 0F A0"); // CH1 4000; its reply is a copy
    // As long as ReadBaud but for two registers: an echo of the right length with the wrong
    // content.
    const ByteArray otherRead = Frame("01 03 00 1F 00 02");
    struct Piece {
        double atMs; // after the request went
        ByteArray bytes;
    };
    struct Case {
        const char *name;
        EchoMode mode;
        ByteArray request;
        std::vector<Piece> pieces;
        std::optional<Timeout> then;
        S status;
        ByteArray reply;
        bool echoDiffers;
        // No value means that the framing cannot tell yet.
        std::optional<bool> echoes; // what the framing knows after the exchange
    };
    // 1 ms is well before `answerable`: the 64 data bits of the request alone take 6.7 ms at 9600
    // baud.
    const std::vector<Piece> echoAlone = {{1, write}};
    // In Auto mode one and the same copy of the write is judged by its time: at 1 ms it is the
    // echo, at answerable + 1 the reply. With On it is the echo even at answerable + 1, and with
    // Off it is the reply even at 1 ms. An echo that differs or is cut short ends the exchange as
    // Damaged, with echoDiffers set.
    const Case cases[] = {
        {"found out: a read's copy is its echo", EchoMode::Auto, ReadBaud, {{1, ReadBaud}, {20, BaudReply}},
         std::nullopt, S::Complete, BaudReply, false, true},
        {"found out: echo and reply in one piece", EchoMode::Auto, ReadBaud, {{20, Joined({ReadBaud, BaudReply})}},
         std::nullopt, S::Complete, BaudReply, false, true},
        {"found out: a write's copy at once is its echo, not its reply", EchoMode::Auto, write, echoAlone,
         Timeout::Wait, S::None, {}, false, true},
        {"found out: a write's echo, then the module's copy", EchoMode::Auto, write,
         {{1, write}, {answerable + 9, write}}, std::nullopt, S::Complete, write, false, true},
        {"found out: a write's copy once the module could answer is its reply", EchoMode::Auto, write,
         {{answerable + 1, write}}, std::nullopt, S::Complete, write, false, false},
        {"found out: a reply with no copy ahead of it: no echo", EchoMode::Auto, ReadBaud, {{20, BaudReply}},
         std::nullopt, S::Complete, BaudReply, false, false},
        {"found out: a wait with nothing in it: no echo", EchoMode::Auto, ReadBaud, {}, Timeout::Wait, S::None, {},
         false, false},
        {"found out: a damaged reply tells nothing", EchoMode::Auto, ReadBaud, {{20, {0x01, 0x03}}},
         Timeout::Silence, S::Damaged, ByteArray({0x01, 0x03}), false, std::nullopt},
        {"said: the echo taken off", EchoMode::On, write, {{answerable + 1, Joined({write, write})}}, std::nullopt,
         S::Complete, write, false, true},
        {"said: the echo alone is no reply", EchoMode::On, write, {{answerable + 1, write}}, Timeout::Wait, S::None,
         {}, false, true},
        {"said: an echo that differs is a collision", EchoMode::On, ReadBaud, {{1, otherRead}}, std::nullopt,
         S::Damaged, otherRead, true, true},
        {"said: an echo cut short", EchoMode::On, ReadBaud, {{1, ByteArray(ReadBaud.begin(), ReadBaud.begin() + 5)}},
         Timeout::Silence, S::Damaged, ByteArray(ReadBaud.begin(), ReadBaud.begin() + 5), true, true},
        {"said not to echo: a copy at once is the reply", EchoMode::Off, write, echoAlone, std::nullopt,
         S::Complete, write, false, false},
    };
    for (const K kind : {K::Rtu, K::RtuOverTcp}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind == K::Rtu ? "serial: " : "device server: ") + c.name);
            Driver d(kind);
            d.Framing().SetEcho(c.mode);
            const Asked asked = d.Send(c.request);
            Reading last;
            for (const Piece &p : c.pieces) {
                d.now = asked.sentAtMs + p.atMs - 10; // Hear adds its 10 ms
                last = d.Hear(asked, p.bytes);
            }
            if (c.then)
                last = d.Framing().Expired(*c.then, asked);
            EXPECT_EQ(last.step, Step::Reply);
            // EXPECT does not stop the case, and the fields below mean nothing without a finished
            // reply.
            if (last.step != Step::Reply)
                continue;
            EXPECT_EQ(last.status, c.status);
            EXPECT_EQ(last.reply, c.reply);
            EXPECT_EQ(last.echoDiffers, c.echoDiffers);
            // The exchange is closed before Echoes() is asked, as the table gives what is known
            // after it.
            d.End(asked, last.status, last.reply);
            EXPECT_EQ(d.Framing().Echoes(), c.echoes);
        }
    }
    // What was found out stays while the port is open, and goes with it.
    Driver d(K::Rtu);
    // A read settles the question, as its copy cannot be its reply. When the write then comes back
    // twice in one piece, the first copy is taken off as the echo and one is left as the reply.
    const Asked read = d.Send(ReadBaud);
    d.Hear(read, Joined({ReadBaud, BaudReply}));
    d.End(read, S::Complete, BaudReply);
    const Asked asked = d.Send(write);
    EXPECT_EQ(d.Hear(asked, Joined({write, write})).reply, write);
    // Leads back to "not known" and not to "no echo", as the next port may be either.
    d.Framing().Reset();
    EXPECT_EQ(d.Framing().Echoes(), std::nullopt);
}

// A try that heard nothing may be answered late: a later request whose reply
// would look the same waits until that answer can no longer come, or has
// come and been dropped.
TEST(PortFraming, HoldsBackARequestWhoseReplyWouldLookLikeALateOne)
{
    using K = Link::Kind;
    const Framing line = FramingOf({9600, 0, 1});
    // Different registers, yet alike in station, function and count: the replies have the same
    // header and length, and nothing in one tells which register it came from.
    const ByteArray readCh1 = Frame("01 03 01 F4 00 01");
    const ByteArray readCh3 = Frame("01 03 01 F6 00 01");
    const ByteArray ch1Reply = Frame("01 03 02 00 01");
    const ByteArray writeCh1 = Frame("01 06 01 F4 00 01");
    // The try of readCh1 went at 100 and heard nothing.
    const double lateUntil = 100 + LateReplyWindowMs(WaitMs, 7, line);
    const double quiet = ReplyGapMs(line);
    struct Case {
        const char *name;
        std::function<void(Driver &)> after; // after the try that heard nothing
        ByteArray next;
        // A negative number stands for a wait until lateUntil; the others are upper bounds.
        double delayMs; // from d.now
        bool atOnce = false;
        int droppedFrames = 0;
    } cases[] = {
        {"a read of the same shape waits for the late answer", [](Driver &) {}, readCh3, -1},
        {"the same request straight after takes it", [](Driver &) {}, readCh1, 0},
        {"the same request after another one waits",
         [&](Driver &d) { d.End(d.Send(ReadOutputs), ReplyStatus::Complete, Outputs); }, readCh1, -1},
        {"a read of another count does not wait", [](Driver &) {}, ReadOutputs, 0},
        {"a read of station 0 waits: any module may answer it", [](Driver &) {},
         Frame("00 03 01 F6 00 01"), -1},
        {"a read of another station does not wait", [](Driver &) {}, Frame("02 03 01 F6 00 01"), 0},
        {"a write does not wait", [](Driver &) {}, writeCh1, 0},
        {"the retry answered: one more answer may still come",
         [&](Driver &d) { d.End(d.Send(readCh1), ReplyStatus::Complete, ch1Reply); }, readCh3, -1},
        {"the late answer came between exchanges: dropped, no wait",
         [&](Driver &d) { d.HearBetween(ch1Reply); }, readCh3, quiet, true, 1},
        {"the late answer amid loose bytes", [&](Driver &d) { d.HearBetween(Joined({{0, 0xFF}, ch1Reply})); },
         readCh3, quiet, true, 1},
        {"the late answer came while another request waited",
         [&](Driver &d) {
             // The 7 bytes of ch1Reply cannot answer a read of four registers, so they are dropped
             // as the late answer that was due. With that answer accounted for, nothing holds
             // readCh3 back any more.
             const Asked a = d.Send(ReadOutputs);
             d.Hear(a, ch1Reply);
             d.Hear(a, Outputs);
             d.End(a, ReplyStatus::Complete, Outputs);
         },
         readCh3, 0, false, 1},
        {"the window over", [&](Driver &d) { d.now = lateUntil; }, readCh3, 0},
    };
    for (const K kind : {K::Rtu, K::RtuOverTcp}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind == K::Rtu ? "serial: " : "device server: ") + c.name);
            Driver d(kind);
            const Asked first = d.Send(readCh1);
            d.now += WaitMs;
            // Called directly and not through End(), so that the try ends just when its wait does,
            // without 10 ms more.
            d.Framing().Ended(first, ReplyStatus::None, {}, 0, true, d.now);
            c.after(d);
            d.now += 50; // the line long quiet
            const double delay = d.Framing().SendDelayMs(c.next, d.now);
            // A wait for the late answer has to match the window's end. Where there is none, the
            // line's quiet may be partly or wholly over after the 50 ms, so the delay may lie
            // below the bound.
            if (c.delayMs < 0)
                EXPECT_NEAR(delay, lateUntil - d.now, 1e-6);
            else
                EXPECT_LE(delay, c.delayMs);
            EXPECT_EQ(d.Framing().MaySendAtOnce(), c.atOnce);
            EXPECT_EQ(d.dropped.frames, c.droppedFrames);
        }
    }
    // A try whose reply came damaged holds nothing back.
    Driver d(K::Rtu);
    // Something did come for this try, so no answer is still owed, and readCh3 may go although its
    // reply would look like that of readCh1.
    const Asked first = d.Send(readCh1);
    d.End(first, ReplyStatus::Damaged, {0x01});
    d.now += 50;
    EXPECT_LE(d.Framing().SendDelayMs(readCh3, d.now), 0);
}

// Through a device server a reply may come in pieces as the network parts
// it: a pause between them does not end it; on a serial line it does.
TEST(PortFraming, ADeviceServersReplyMayPauseUpToTheWait)
{
    // Nothing is sent here: the silence follows from the kind of port and the times in Asked
    // alone, 5 ms on a serial line against the whole 1000 ms through a device server.
    Asked asked;
    asked.waitMs = WaitMs;
    asked.gapMs = GapMs;
    EXPECT_EQ(Link::FramingFor(Link::Kind::Rtu)->SilenceMs(asked), GapMs);
    EXPECT_EQ(Link::FramingFor(Link::Kind::RtuOverTcp)->SilenceMs(asked), WaitMs);
}

} // namespace
