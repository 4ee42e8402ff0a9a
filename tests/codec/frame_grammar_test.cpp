// How long a Modbus RTU frame is, by its function code and the way it goes.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "link/exchange.h"
#include "module/registers.h"
#include "module/requests.h"

using namespace Modbus;
using tq08link::ForeignFrameAt;
using tq08link::ReplyFits;

namespace
{

// The empty text returns early, so the rows for "nothing yet" do not depend on what the parser
// makes of a text without bytes. Other texts are pairs of hex digits parted by single blanks.
ByteArray Hex(const char *text)
{
    if (*text == '\0')
        return {};
    return GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" ")).value();
}

// The bytes of a hex text and their CRC.
ByteArray Framed(const char *text)
{
    // The CRC is taken over the bare bytes, before either of its own bytes is appended, and goes
    // on low byte first, as RTU sends it. "01 03 02 00 05" thus grows from 5 bytes to 7. Keep that
    // order: appending before GetCRC would put the CRC into its own sum.
    ByteArray bytes = Hex(text);
    uint8_t lo = 0, hi = 0;
    GetCRC(bytes, static_cast<int16_t>(bytes.size()), lo, hi);
    bytes.push_back(lo);
    bytes.push_back(hi);
    return bytes;
}

using Status = FrameLength::Status;
constexpr Direction Req = Direction::Request;
constexpr Direction Rep = Direction::Reply;

TEST(FrameGrammar, FamiliesOfFunctionCodes)
{
    // The rows sit on the borders of the families: 0x07 just past the single writes, 0x0E and 0x11
    // on either side of the write-many pair, 0x7F and 0x80 on either side of the high bit. The
    // high bit alone makes an exception, so 0xFF counts as one although no function 0x7F is known.
    const struct {
        uint8_t function;
        Family family;
    } cases[] = {
        {0x01, Family::Read},      {0x02, Family::Read},      {0x03, Family::Read},
        {0x04, Family::Read},      {0x05, Family::WriteOne},  {0x06, Family::WriteOne},
        {0x0F, Family::WriteMany}, {0x10, Family::WriteMany}, {0x80, Family::Exception},
        {0x83, Family::Exception}, {0x90, Family::Exception}, {0xFF, Family::Exception},
        {0x00, Family::Unknown},   {0x07, Family::Unknown},   {0x0E, Family::Unknown},
        {0x11, Family::Unknown},   {0x2B, Family::Unknown},   {0x7F, Family::Unknown},
    };
    // The int cast makes a failure print the code as a number; a uint8_t would be streamed as a
    // character.
    for (const auto &c : cases)
        EXPECT_EQ(FamilyOf(c.function), c.family) << int(c.function);
}

TEST(FrameGrammar, LengthsBothWays)
{
    // The status of a row decides which number counts: length for Known, need for NeedMore, and
    // the other is only a 0 to fill the column. The need is a total from the start of the frame,
    // not the bytes still missing: a write-many request with 6 bytes in hand needs 7, because its
    // byte count is the seventh byte. In a read reply the count is the third byte, so "11 04 10"
    // gives 5 + 16 = 21 and "11 04 FA" gives 5 + 250 = 255.
    const struct {
        const char *bytes; // what has come of the frame so far
        Direction direction;
        Status status;
        size_t length; // Known
        size_t need;   // NeedMore
        const char *why;
    } cases[] = {
        // Reads: a request of 8 bytes whatever follows the function code; a
        // reply of 5 + its byte count.
        {"01 03 00 1F 00 01 B5 CC", Req, Status::Known, 8, 0, "read holding request"},
        {"01 03", Req, Status::Known, 8, 0, "the function code alone tells a read request"},
        {"01 03 02 00 05", Rep, Status::Known, 7, 0, "read holding reply, one register"},
        {"11 04 10", Rep, Status::Known, 21, 0, "read input reply, eight registers"},
        {"11 04 FA", Rep, Status::Known, 255, 0, "the longest byte count a read reply can carry"},
        {"05 01 02 FF 03", Rep, Status::Known, 7, 0, "read coils reply"},
        {"05 02 00", Rep, Status::Known, 5, 0, "a byte count of 0"},
        {"01 03", Rep, Status::NeedMore, 0, 3, "a read reply before its byte count"},
        // Writes of one register: the reply repeats the request.
        {"07 06 00 25 A5 5A", Req, Status::Known, 8, 0, "write one request"},
        {"07 06", Rep, Status::Known, 8, 0, "write one reply"},
        {"07 05 00 01 FF 00", Rep, Status::Known, 8, 0, "write coil reply"},
        // Writes of several registers: a request of 9 + its byte count, a
        // reply of 8.
        {"01 10 01 18 00 02 04 00 01 00 02", Req, Status::Known, 13, 0, "write many request"},
        {"01 10 01 18 00 01 02", Req, Status::Known, 11, 0, "write many request, one register"},
        {"01 0F 00 13 00 0A 02", Req, Status::Known, 11, 0, "write coils request"},
        {"01 10 01 18 00 02", Req, Status::NeedMore, 0, 7, "write many before its byte count"},
        {"01 10", Rep, Status::Known, 8, 0, "write many reply"},
        // Exceptions go one way only.
        {"02 83 02", Rep, Status::Known, 5, 0, "exception of a read"},
        {"02 90", Rep, Status::Known, 5, 0, "exception of a write, function code alone"},
        {"02 83 02", Req, Status::NotAFrame, 0, 0, "no request has the high bit set"},
        // Functions without a known length.
        {"01 2B 0E 01 00", Req, Status::NotAFrame, 0, 0, "device identification request"},
        {"01 2B 0E 01 00", Rep, Status::NotAFrame, 0, 0, "device identification reply"},
        {"01 07", Rep, Status::NotAFrame, 0, 0, "read exception status"},
        {"01 00 00 00", Req, Status::NotAFrame, 0, 0, "function code 0"},
        // Before the function code nothing is known.
        {"", Req, Status::NeedMore, 0, 2, "nothing yet"},
        {"01", Rep, Status::NeedMore, 0, 2, "the station alone"},
    };
    for (const auto &c : cases) {
        // A known length says nothing about how much has arrived. "01 03" is enough to tell a
        // request of 8 bytes, and none of the missing bytes or the CRC is looked for. Whether the
        // frame is complete is the question WholeFrame answers.
        const FrameLength got = LengthAt(Hex(c.bytes), c.direction);
        EXPECT_EQ(got.status, c.status) << c.why;
        if (c.status == Status::Known)
            EXPECT_EQ(got.length, c.length) << c.why;
        if (c.status == Status::NeedMore)
            EXPECT_EQ(got.need, c.need) << c.why;
        // Known() has to agree with the status in each row, so NeedMore and NotAFrame must both
        // make it false.
        EXPECT_EQ(got.Known(), c.status == Status::Known) << c.why;
    }
}

// A PDU (function code and data, as a Modbus TCP frame carries it) is the
// frame without station and CRC.
TEST(FrameGrammar, PduLengthsBothWays)
{
    // Each length is the RTU length less 3, for the station and the two CRC bytes. "04 10" gives 2
    // + 16 = 18 where the RTU frame has 21, and the write-many request with a byte count of 4
    // gives 6 + 4 = 10 where RTU has 13.
    const struct {
        const char *bytes; // the PDU so far
        Direction direction;
        Status status;
        size_t length; // Known
        size_t need;   // NeedMore
        const char *why;
    } cases[] = {
        {"03 00 1F 00 01", Req, Status::Known, 5, 0, "read holding request"},
        {"03", Rep, Status::NeedMore, 0, 2, "a read reply before its byte count"},
        {"04 10", Rep, Status::Known, 18, 0, "read input reply, eight registers"},
        {"06 00 25 A5 5A", Rep, Status::Known, 5, 0, "write one reply"},
        {"10 01 18 00 02 04", Req, Status::Known, 10, 0, "write many request"},
        {"10 01 18 00 02", Req, Status::NeedMore, 0, 6, "write many before its byte count"},
        {"10", Rep, Status::Known, 5, 0, "write many reply"},
        {"83 02", Rep, Status::Known, 2, 0, "an exception"},
        {"83 02", Req, Status::NotAFrame, 0, 0, "no request has the high bit set"},
        {"2B 0E 01 00", Rep, Status::NotAFrame, 0, 0, "device identification"},
        {"", Rep, Status::NeedMore, 0, 1, "nothing yet"},
    };
    for (const auto &c : cases) {
        const ByteArray pdu = Hex(c.bytes);
        // The empty row passes a size of 0, so the size must be looked at before the first byte is
        // read. The need is then 1, the function code itself, where an RTU frame needs 2.
        const FrameLength got = PduLengthAt(pdu.data(), pdu.size(), c.direction);
        EXPECT_EQ(got.status, c.status) << c.why;
        if (c.status == Status::Known)
            EXPECT_EQ(got.length, c.length) << c.why;
        if (c.status == Status::NeedMore)
            EXPECT_EQ(got.need, c.need) << c.why;
        // The same PDU in an RTU frame: three bytes more, one more needed.
        ByteArray frame{0x01};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        // Running the same bytes through LengthAt ties the two functions together: a change to the
        // lengths of one that is not made in the other fails here, whatever the table says.
        const FrameLength framed = LengthAt(frame, c.direction);
        EXPECT_EQ(framed.status, c.status) << c.why;
        if (c.status == Status::Known)
            EXPECT_EQ(framed.length, c.length + 3) << c.why;
        // Only the station stands before the byte that is waited for, so the need moves by 1. The
        // CRC comes at the end and adds to the length alone.
        if (c.status == Status::NeedMore)
            EXPECT_EQ(framed.need, c.need + 1) << c.why;
    }
    // A byte count of 2 makes this request 6 + 2 = 8 bytes, exactly what is there. One byte less
    // is short, and read as a reply the same function code gives a fixed 5, which 8 bytes do not
    // match.
    const ByteArray write = Hex("10 01 18 00 01 02 00 07");
    EXPECT_TRUE(WholePdu(write.data(), write.size(), Req));
    EXPECT_FALSE(WholePdu(write.data(), write.size() - 1, Req));
    EXPECT_FALSE(WholePdu(write.data(), write.size(), Rep));
}

TEST(FrameGrammar, TheLengthComesFromTheByteCountNotFromTheRegisterCount)
{
    // Two registers, but a byte count of 3: the frame ends where the byte
    // count says, and is no whole write-many request of two registers.
    const ByteArray odd = Framed("01 10 01 18 00 02 03 00 01 00");
    // 9 + 3 = 12, which is the 10 bytes of the text and their CRC. Had the length come from the
    // two registers, it would be 13 and the reader would wait for a byte that never comes.
    EXPECT_EQ(LengthAt(odd, Req).length, 12u);
    EXPECT_TRUE(WholeFrame(odd, Req));
    const ByteArray sound = Framed("01 10 01 18 00 02 04 00 01 00 02");
    // With its last CRC byte gone the frame has 12 bytes while its byte count of 4 still asks for
    // 13.
    ByteArray cut(sound.begin(), sound.end() - 1);
    EXPECT_FALSE(WholeFrame(cut, Req));

    // A reply to a read of two registers that carries a byte count of 2: a
    // whole frame of its own length, but not the reply the request wants.
    const ByteArray request = Framed("01 03 00 28 00 02");
    const ByteArray reply = Framed("01 03 02 00 05");
    EXPECT_TRUE(WholeFrame(reply, Rep));
    // Two registers of two bytes each make 5 + 4 = 9, while the reply above is 5 + 2 = 7 long.
    // WholeFrame judges a frame by itself; ReplyFits also holds it against the request, and only
    // that tells this reply from the right one.
    EXPECT_EQ(ExpectedReplyLength(request), 9);
    EXPECT_NE(LengthAt(reply, Rep).length, size_t(ExpectedReplyLength(request)));
    EXPECT_FALSE(ReplyFits(reply, request));
    EXPECT_TRUE(ReplyFits(Framed("01 03 04 00 05 00 06"), request));
}

TEST(FrameGrammar, WholeFrames)
{
    // The rows made by Framed carry a matching CRC, so where one of them is refused the cause is
    // its length, its direction or its function code. For example, "01 03 02 00 05 00" has 8 bytes
    // with its CRC, but its byte count of 2 gives 7.
    const struct {
        ByteArray bytes;
        Direction direction;
        bool whole;
        const char *why;
    } cases[] = {
        {Framed("01 03 02 00 05"), Rep, true, "a read reply"},
        {Framed("01 03 02 00 05 00"), Rep, false, "a byte beyond its byte count"},
        {Hex("01 03 02 00 05 B8"), Rep, false, "cut short"},
        {Framed("01 03 00 1F 00 01"), Req, true, "a read request"},
        {Framed("01 03 00 1F 00 01"), Rep, false, "read as a reply, its register number gives a byte count of 0"},
        {Framed("01 86 02"), Rep, true, "an exception"},
        {Framed("01 86 02 00"), Rep, false, "an exception with a byte more"},
        {Framed("01 86 02"), Req, false, "an exception is never a request"},
        {Framed("01 2B 0E 01 00"), Req, false, "a function without a known length"},
        {Hex(""), Rep, false, "nothing"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WholeFrame(c.bytes, c.direction), c.whole) << c.why;
}

// The lengths every request the console builds has, and its answers.
TEST(FrameGrammar, TheConsolesOwnRequestsAreWholeRequests)
{
    namespace Reg = tq08::Reg;
    // The list takes each kind of request through its builder: reads by both read functions, a
    // single write to another station, and write-many with one value and with three, whose length
    // grows with the values. A new kind of request belongs in this list, or nothing here ties its
    // form to the grammar.
    const QString texts[] = {
        tq08::RequestText(1, tq08::ReadPieces(Reg::BaudCode)),
        tq08::RequestText(1, tq08::ReadPieces(Reg::LiveValue, tq08::InputChannels)),
        tq08::RequestText(1, tq08::ReadInputPieces(Reg::RawLayout1, 5)),
        tq08::RequestText(7, tq08::WritePieces(Reg::Restart, 0xA55A)),
        tq08::RequestText(1, tq08::WriteManyPieces(Reg::DisplayMode, {1})),
        tq08::RequestText(1, tq08::WriteManyPieces(Reg::DisplayMode, {1, 2, 3})),
        tq08::SearchProbeText(),
    };
    for (const QString &text : texts) {
        const ByteArray frame = tq08::RequestFrame(text).value();
        EXPECT_TRUE(WholeFrame(frame, Req)) << text.toStdString();
        // ExpectedReplyLength answers 0 when it cannot tell a length, so each request the console
        // sends must give more than that.
        EXPECT_GT(ExpectedReplyLength(frame), 0) << text.toStdString();
    }
}

TEST(FrameGrammar, ExpectedReplyLengthsOfTheModulesRequests)
{
    // The texts hold station, function and data; RequestFrame turns them into the bytes that are
    // measured.
    auto frame = [](const char *text) { return tq08::RequestFrame(QString::fromLatin1(text)).value(); };
    // Reads give 5 + 2 for each register: 1 register makes 7, 8 make 21 and 2 make 9. Both kinds
    // of write are answered in a fixed 8 bytes, however many registers were written.
    EXPECT_EQ(ExpectedReplyLength(frame("01 03 00 1F 00 01")), 7);
    EXPECT_EQ(ExpectedReplyLength(frame("01 03 00 28 00 08")), 21);
    EXPECT_EQ(ExpectedReplyLength(frame("01 04 00 00 00 02")), 9);
    EXPECT_EQ(ExpectedReplyLength(frame("01 06 00 25 A5 5A")), 8);
    EXPECT_EQ(ExpectedReplyLength(frame("01 10 01 18 00 01 02 00 01")), 8);
    EXPECT_EQ(ExpectedReplyLength(frame("01 03 00 00 00 00")), 0); // no register
    // 0x7E is 126 registers, and 5 + 252 = 257 bytes is one more than the 256 an RTU frame may
    // have. The result is 0, not a length cut down to fit.
    EXPECT_EQ(ExpectedReplyLength(frame("01 03 00 00 00 7E")), 0); // beyond a frame
    EXPECT_EQ(ExpectedReplyLength(frame("01 2B 0E 01 00")), 0);    // a function we don't speak
    EXPECT_EQ(ExpectedReplyLength(ByteArray{0x01, 0x03}), 0);
}

TEST(FrameGrammar, ExpectedReplyLengthsAtTheEdges)
{
    // This function knows less than LengthAt on purpose of its table: LengthAt gives 8 for the
    // reply to a coil write, yet here functions 01, 05 and 0F give 0. The register count ends with
    // the sixth byte, so six bytes without a CRC are enough and five are not. 0x7D is 125
    // registers, 5 + 250 = 255.
    const struct {
        ByteArray request;
        int length;
        const char *why;
    } cases[] = {
        {Framed("01 04 00 00 00 7D"), 255, "125 registers, the most a reply carries"},
        {Hex("01 03 00 00 00 01"), 7, "the CRC is not needed"},
        {Hex("01 03 00 00 00"), 0, "no register count yet"},
        {Framed("01 05 00 01 FF 00"), 0, "a coil: not a function the module serves"},
        {Framed("01 01 00 00 00 08"), 0, "coils are read in bits, not registers"},
        {Framed("01 0F 00 13 00 0A 02 CD 01"), 0, "coils written"},
        {Framed("01 83 02 00"), 0, "an exception is no request"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpectedReplyLength(c.request), c.length) << c.why;
}

TEST(FrameGrammar, TheAnswerAtTheHeadOfBytes)
{
    // A read of 8 registers wants a reply of 5 + 16 = 21 bytes. The rows hold only the head of an
    // answer, since the length has to be told before the rest has come.
    const ByteArray read = Framed("01 03 00 28 00 08");
    const struct {
        ByteArray bytes;
        ByteArray request;
        int length;
        const char *why;
    } cases[] = {
        {Hex("01 03 10"), read, 21, "the reply to the read"},
        {Hex("01 03 02"), read, 21, "what the request wants, whatever the byte count says"},
        {Hex("01 83"), read, 5, "an exception"},
        {Hex("01 90"), Framed("01 2B 0E 01 00"), 5, "an exception, whatever was asked"},
        {Hex("01 2B 0E"), Framed("01 2B 0E 01 00"), 0, "no length known for the request"},
        {Hex("01"), read, 0, "no function code yet"},
        {Hex(""), read, 0, "nothing"},
    };
    // The high bit of the second byte is weighed before the request: "01 90" gives 5 even against
    // a request with function 0x2B, whose own reply length is not known. With one byte or none
    // there is no function code to go by, and the result is 0.
    for (const auto &c : cases)
        EXPECT_EQ(AnswerLengthAt(c.bytes, c.request), c.length) << c.why;
}

// Another master's frames on a shared line go by the same lengths.
TEST(FrameGrammar, ForeignFramesByTheirLengths)
{
    // Our own request is passed along so that its reply can be told from foreign frames: the 9
    // bytes of two registers from station 1 give 0 below.
    const ByteArray ours = Framed("01 03 00 28 00 02");
    // The first array is taken by value, so the frame it is called with stays as it was.
    auto join = [](ByteArray a, const ByteArray &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const ByteArray manyRequest = Framed("02 10 01 18 00 02 04 00 01 00 02");
    // A positive result is the length of the foreign frame at the head, 0 means there is none, and
    // -1 means the bytes so far do not settle it. The same six bytes "02 10 01 18 00 02" show all
    // the care needed: alone they give -1, with a CRC behind them they are a reply of 8, and with
    // a byte count of 4 and its data they are a request of 13. Bytes of the next frame behind the
    // first do not change the result.
    const struct {
        ByteArray bytes;
        int result;
        const char *why;
    } cases[] = {
        {join(Framed("02 03 00 00 00 01"), Hex("01 03")), 8, "a read request of another master"},
        {join(Framed("02 03 02 00 05"), Hex("01")), 7, "a read reply by its byte count"},
        {join(manyRequest, Hex("01 03")), 13, "a write-many request by its byte count"},
        {Framed("02 10 01 18 00 02"), 8, "a write-many reply"},
        {Framed("02 06 00 25 A5 5A"), 8, "a write of one register"},
        {Framed("02 83 02"), 5, "an exception to another station"},
        {Framed("01 03 04 00 05 00 06"), 0, "our own reply is no foreign frame"},
        {Hex("02 10 01 18 00 02"), -1, "a write many without its byte count"},
        {Hex("02 03"), -1, "a read without its byte count"},
        {ByteArray(manyRequest.begin(), manyRequest.end() - 1), -1, "cut short: more may come"},
        {Hex("02"), -1, "one byte"},
        {Hex(""), 0, "nothing"},
        {Framed("02 2B 0E 01 00"), 0, "a function without a known length"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ForeignFrameAt(c.bytes, ours), c.result) << c.why;
}

// The counts inside a whole frame, beyond the length they give: what tells
// a frame from bytes whose CRC fitted by chance.
TEST(FrameGrammar, CountsThatModbusAllows)
{
    // Each limit is tried from both sides where it matters: 125 registers pass and 126 do not,
    // 2000 coils (07 D0) pass and 2001 do not. Byte counts are checked against the quantity: two
    // registers need 4 bytes, ten coils need 2, since 8 go into a byte. A register reply needs an
    // even count, while a coil reply may have an odd one.
    const struct {
        ByteArray frame;
        Direction direction;
        bool agree;
        const char *why;
    } cases[] = {
        {Framed("01 03 00 1F 00 01"), Req, true, "a read of one register"},
        {Framed("01 04 00 00 00 7D"), Req, true, "a read of 125 registers"},
        {Framed("01 03 00 00 00 00"), Req, false, "a read of no register"},
        {Framed("01 03 00 00 00 7E"), Req, false, "a read of 126 registers"},
        {Framed("01 01 00 00 07 D0"), Req, true, "a read of 2000 coils"},
        {Framed("01 01 00 00 07 D1"), Req, false, "a read of 2001 coils"},
        {Framed("01 03 02 00 05"), Rep, true, "a reply of one register"},
        {Framed("01 03 03 00 05 06"), Rep, false, "a reply of registers with an odd byte count"},
        {Framed("01 01 01 05"), Rep, true, "a reply of coils with an odd byte count"},
        {Framed("01 06 01 A5 25 80"), Req, true, "a write of one register, any value"},
        {Framed("01 05 00 01 FF 00"), Req, true, "a coil switched on"},
        {Framed("01 05 00 01 12 34"), Req, false, "a coil written with neither FF00 nor 0000"},
        {Framed("01 10 01 A4 00 02 04 00 01 00 02"), Req, true, "a write of two registers"},
        {Framed("01 10 01 A4 00 02 02 00 01"), Req, false, "a byte count that does not fit the quantity"},
        {Framed("01 10 01 A4 00 00 00"), Req, false, "a write of no register"},
        {Framed("01 10 01 A4 00 02"), Rep, true, "the reply to a write of two registers"},
        {Framed("01 10 01 A4 00 7C"), Rep, false, "the reply to a write of 124 registers"},
        {Framed("01 0F 00 00 00 0A 02 FF 03"), Req, true, "ten coils in two bytes"},
        {Framed("01 0F 00 00 00 0A 01 FF"), Req, false, "ten coils in one byte"},
        {Framed("01 83 02"), Rep, true, "exception 2"},
        {Framed("01 83 0B"), Rep, true, "a gateway's exception 11"},
        {Framed("01 83 07"), Rep, false, "exception 7 is none Modbus defines"},
        {Framed("01 83 00"), Rep, false, "exception 0"},
        {Framed("01 83 37"), Rep, false, "exception 0x37"},
        {Framed("01 11 02 00 05"), Req, false, "a function without known lengths"},
        {Framed("01 03 00 1F 00 01 00"), Req, false, "a length the grammar does not give"},
    };
    // The size passed includes the CRC and must itself be the length the grammar gives. The last
    // row has 9 bytes where a read request has 8, so it fails although its register count is in
    // order.
    for (const auto &c : cases)
        EXPECT_EQ(CountsAgree(c.frame.data(), c.frame.size(), c.direction), c.agree) << c.why;
}

} // namespace
