/*
 * Follows Modbus frames over TCP both ways, from an RTU request wrapped in an MBAP header to the
 * RTU reply rebuilt from a byte stream. WrapRequest checks and drops the CRC; UnwrapReply reads
 * the head of a stream and reports a frame, a need for more bytes or a header that cannot be
 * right. Match then holds an unwrapped frame against the awaited transaction and unit. ReplyStream
 * does this across pieces of any size, keeping bytes between calls, and needs Expect before the
 * Feed that brings the reply. Most tests run a table of hex texts through one of these steps.
 */
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/mbap.h"

namespace
{

// Meant for texts of at least one byte: where a test wants an empty array it builds one itself, as
// the stream table does for its empty row.
ByteArray Hex(const char *text)
{
    return GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" ")).value();
}

TEST(MbapWrap, RequestsBecomeOneFrameWithoutCrc)
{
    struct Case {
        const char *rtu;
        uint16_t transaction;
        const char *mbap; // nullptr: not carried
    };
    // The header is transaction, protocol 0 and length, two bytes each with the high byte first.
    // The length counts the unit and the PDU but not the CRC, which is dropped: 8 RTU bytes give a
    // length of 6, and the 5 of an exception give 3.
    const Case cases[] = {
        {"01 03 00 1E 00 01 E4 0C", 1, "00 01 00 00 00 06 01 03 00 1E 00 01"},
        {"11 06 00 10 1F 40 83 5F", 0xABCD, "AB CD 00 00 00 06 11 06 00 10 1F 40"},
        {"01 83 02 C0 F1", 0xFFFF, "FF FF 00 00 00 03 01 83 02"},
        {"01 03 00 1E 00 01 E4 0D", 1, nullptr}, // CRC off by one bit
        {"01 03 00 1E 00 01", 1, nullptr},       // no CRC at all
        {"01 83 02", 1, nullptr},
        {"01", 1, nullptr},
    };
    for (const Case &c : cases) {
        const auto got = Mbap::WrapRequest(Hex(c.rtu), c.transaction);
        if (!c.mbap) {
            EXPECT_FALSE(got.has_value()) << c.rtu;
            continue;
        }
        // ASSERT, not EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(got.has_value()) << c.rtu;
        EXPECT_EQ(GetHEXString(*got), QLatin1String(c.mbap)) << c.rtu;
    }
    EXPECT_FALSE(Mbap::WrapRequest({}, 1).has_value());
}

TEST(MbapWrap, LongestPduIsCarriedOneMoreIsNot)
{
    for (const int pdu : {253, 254}) {
        // The size leaves out the CRC: one unit byte and the PDU. The fill of 0x10 is also the
        // function code and a byte count of 16, which does not match a PDU of 253 bytes, yet the
        // frame is to be wrapped. The CRC is right in both rounds, so the size alone decides.
        ByteArray rtu(size_t(1 + pdu), 0x10);
        rtu[0] = 7;
        uint8_t lo = 0, hi = 0;
        GetCRC(rtu, int16_t(rtu.size()), lo, hi);
        rtu.push_back(lo);
        rtu.push_back(hi);
        const auto got = Mbap::WrapRequest(rtu, 9);
        EXPECT_EQ(got.has_value(), pdu == 253) << pdu;
        if (got) {
            // Six header bytes, the unit and 253 bytes of PDU make 260. The length field counts
            // from the unit on, so it says 254.
            EXPECT_EQ(got->size(), size_t(7 + 253));
            EXPECT_EQ((*got)[4] * 256 + (*got)[5], 254);
        }
    }
}

TEST(MbapUnwrap, StreamHeadsAndWhatTheyGive)
{
    using Kind = Mbap::Unwrapped::Kind;
    struct Case {
        const char *stream;
        Kind kind;
        int consumed;
        uint16_t transaction;
        uint16_t protocol;
        const char *rtu;
    };
    // A frame uses up 6 bytes and its length: a length of 3 gives 9, so 2 of the 11 bytes in the
    // second row stay. The length may run from 2, a unit and a function code, to 254. A length
    // outside that is Bad as soon as the six header bytes are there, without waiting for a unit.
    // Protocol 7 still unwraps, since judging the protocol is left to Match.
    const Case cases[] = {
        {"00 01 00 00 00 05 01 03 02 01 2C", Kind::Frame, 11, 1, 0, "01 03 02 01 2C B8 09"},
        // a second frame behind the first is left for the next look
        {"00 02 00 00 00 03 01 83 02 00 03", Kind::Frame, 9, 2, 0, "01 83 02 C0 F1"},
        {"12 34 00 07 00 05 F7 03 02 00 05", Kind::Frame, 11, 0x1234, 7, "F7 03 02 00 05 B0 52"},
        {"00 01 00 00 00 02 09 81", Kind::Frame, 8, 1, 0, "09 81 C7 80"},
        {"00 01 00 00 00 05 01 03 02 01", Kind::NeedMore, 0, 0, 0, nullptr},
        {"00 01 00 00 00", Kind::NeedMore, 0, 0, 0, nullptr},
        {"", Kind::NeedMore, 0, 0, 0, nullptr},
        {"00 01 00 00 00 01 01", Kind::Bad, 0, 0, 0, nullptr},    // no room for a function
        {"00 01 00 00 00 00", Kind::Bad, 0, 0, 0, nullptr},
        {"00 01 00 00 00 FF 01 03", Kind::Bad, 0, 0, 0, nullptr}, // longer than Modbus allows
        {"00 01 00 00 FF FF", Kind::Bad, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        const ByteArray stream = *c.stream ? Hex(c.stream) : ByteArray{};
        const Mbap::Unwrapped u = Mbap::UnwrapReply(stream.data(), int(stream.size()));
        EXPECT_EQ(u.kind, c.kind) << c.stream;
        // The remaining columns are only filled in for whole frames; in the other rows they are
        // zeros and a null text.
        if (c.kind != Kind::Frame)
            continue;
        EXPECT_EQ(u.consumed, c.consumed) << c.stream;
        EXPECT_EQ(u.transactionId, c.transaction) << c.stream;
        EXPECT_EQ(u.protocol, c.protocol) << c.stream;
        EXPECT_EQ(GetHEXString(u.rtu), QLatin1String(c.rtu)) << c.stream;
    }
}

TEST(MbapUnwrap, LengthMustAgreeWithThePdu)
{
    struct Case {
        const char *stream;
        bool fits;
    };
    // Here the header's length is held against the one the PDU gives. A length of 3 leaves 2 bytes
    // of PDU, but a read reply with a byte count of 2 needs 4. Function 0x2B has no known length
    // to disagree with, so it fits.
    const Case cases[] = {
        {"00 01 00 00 00 05 01 03 02 01 2C", true},
        {"00 01 00 00 00 03 01 03 02", false},          // says 2 data bytes, has none
        {"00 01 00 00 00 06 01 03 02 01 2C 00", false}, // one byte too many
        {"00 01 00 00 00 04 01 01 01 05", true},
        {"00 01 00 00 00 06 01 06 00 1E 00 02", true},
        {"00 01 00 00 00 05 01 06 00 1E 00", false},
        {"00 01 00 00 00 06 01 10 00 1E 00 02", true},
        {"00 01 00 00 00 03 01 83 02", true},
        {"00 01 00 00 00 04 01 83 02 00", false},
        {"00 01 00 00 00 02 01 83", false},
        {"00 01 00 00 00 02 01 03", false}, // a read without its byte count
        {"00 01 00 00 00 02 01 2B", true}, // a function this program does not use
    };
    for (const Case &c : cases) {
        const ByteArray stream = Hex(c.stream);
        const Mbap::Unwrapped u = Mbap::UnwrapReply(stream.data(), int(stream.size()));
        // A frame whose lengths disagree is still a Frame, not Bad: the header alone says where it
        // ends, so a reader can step over it and stay in step.
        ASSERT_EQ(u.kind, Mbap::Unwrapped::Kind::Frame) << c.stream;
        EXPECT_EQ(u.lengthFits, c.fits) << c.stream;
    }
}

TEST(MbapUnwrap, LongestFrameIsWhole)
{
    // 254 is the largest length allowed. The stream is filled up to 6 + 254 = 260 bytes, and the
    // RTU form drops the six header bytes and gains two of CRC, which makes 256.
    ByteArray stream = {0, 5, 0, 0, 0, 254, 3};
    stream.resize(6 + 254, 0x42);
    const Mbap::Unwrapped u = Mbap::UnwrapReply(stream.data(), int(stream.size()));
    ASSERT_EQ(u.kind, Mbap::Unwrapped::Kind::Frame);
    EXPECT_EQ(u.consumed, 260);
    EXPECT_EQ(u.rtu.size(), size_t(256));
    EXPECT_TRUE(CheckCRC(u.rtu, int16_t(u.rtu.size())));
}

// The window's gateway connection: what a stream of replies, in whatever
// pieces it comes, hands up for the request awaited.
// The one rule by which both the window's gateway port and the command
// line's link take a frame as the reply to their request: transaction 0x0102
// to unit 1.
TEST(MbapMatch, TheAwaitedReplyAndWhatIsNot)
{
    using Mbap::Answer;
    // An empty optional as the unit means that any unit may answer.
    constexpr std::optional<uint8_t> any;
    const struct {
        const char *stream;
        std::optional<uint8_t> unit;
        Answer answer;
        const char *why;
    } cases[] = {
        {"01 02 00 00 00 05 01 03 02 01 2C", 1, Answer::Reply, "ours"},
        {"01 02 00 00 00 05 07 03 02 01 2C", any, Answer::Reply, "ours, from any unit"},
        {"01 02 00 00 00 06 01 06 00 1E 00 02", 1, Answer::Reply, "the answer to a write"},
        {"01 03 00 00 00 05 01 03 02 01 2C", 1, Answer::OtherTransaction, "the next transaction"},
        {"01 01 00 00 00 05 01 03 02 01 2C", 1, Answer::OtherTransaction, "an earlier transaction"},
        {"02 01 00 00 00 05 01 03 02 01 2C", 1, Answer::OtherTransaction, "its bytes swapped"},
        {"01 02 00 01 00 05 01 03 02 01 2C", 1, Answer::OtherProtocol, "protocol 1"},
        {"01 02 01 00 00 05 01 03 02 01 2C", any, Answer::OtherProtocol, "protocol 0x100"},
        {"01 02 00 00 00 06 01 03 02 01 2C 00", 1, Answer::LengthDoesNotFit, "a byte beyond its byte count"},
        {"01 02 00 00 00 03 01 03 02", 1, Answer::LengthDoesNotFit, "a byte count without its bytes"},
        {"01 02 00 00 00 04 01 83 02 00", 1, Answer::LengthDoesNotFit, "an exception with a byte more"},
        {"01 02 00 00 00 05 02 03 02 01 2C", 1, Answer::OtherUnit, "another unit"},
        {"01 02 00 00 00 05 00 03 02 01 2C", 1, Answer::OtherUnit, "unit 0 when unit 1 was asked"},
        {"01 02 00 00 00 03 01 83 02", 1, Answer::Exception, "the module's exception 02"},
        {"01 02 00 00 00 03 01 90 04", 1, Answer::Exception, "the module's exception 04"},
        {"01 02 00 00 00 03 01 83 0A", 1, Answer::GatewayNoModule, "gateway: no path (10)"},
        {"01 02 00 00 00 03 01 83 0B", 1, Answer::GatewayNoModule, "gateway: the target failed (11)"},
        {"01 02 00 00 00 03 09 86 0B", any, Answer::GatewayNoModule, "gateway, for any unit"},
        {"01 02 00 00 00 03 09 86 0B", 1, Answer::OtherUnit, "gateway, for another unit"},
        {"01 02 00 00 00 03 01 83 0C", 1, Answer::Exception, "exception 12 is the module's"},
        {"01 02 00 01 00 03 01 83 0A", 1, Answer::OtherProtocol, "a gateway exception, protocol 1"},
    };
    for (const auto &c : cases) {
        const ByteArray stream = Hex(c.stream);
        const Mbap::Unwrapped u = Mbap::UnwrapReply(stream.data(), int(stream.size()));
        ASSERT_EQ(u.kind, Mbap::Unwrapped::Kind::Frame) << c.why;
        const Answer answer = Mbap::Match(u, 0x0102, c.unit);
        EXPECT_EQ(answer, c.answer) << c.why;
        // These three end the wait for a reply, exceptions included. The other results mean that
        // the frame belongs to something else or is malformed, and the request stays open.
        const bool answers =
            c.answer == Answer::Reply || c.answer == Answer::Exception || c.answer == Answer::GatewayNoModule;
        EXPECT_EQ(Mbap::Answers(answer), answers) << c.why;
    }
    // Only a whole frame is an answer.
    const ByteArray head = Hex("01 02 00 00 00 05 01 03");
    const Mbap::Unwrapped part = Mbap::UnwrapReply(head.data(), int(head.size()));
    ASSERT_EQ(part.kind, Mbap::Unwrapped::Kind::NeedMore);
    // The part's own transaction is passed back in and any unit is allowed, so neither can be the
    // reason for the refusal: it has to come from the kind.
    EXPECT_FALSE(Mbap::Answers(Mbap::Match(part, part.transactionId, any)));
}

TEST(MbapMatch, TheUnitARequestIsAnsweredFrom)
{
    // The result is the unit to give Match. For station 0 and for an empty request it is empty,
    // which lets any unit answer; passing 0 on would turn away a module that answers with its own
    // address.
    EXPECT_EQ(Mbap::ReplyUnit(Hex("07 03 00 1E 00 01 E5 A5")), std::optional<uint8_t>(7));
    EXPECT_EQ(Mbap::ReplyUnit(Hex("FE 06 00 25 A5 5A")), std::optional<uint8_t>(0xFE));
    // Station 0: a module answers with its own address.
    EXPECT_EQ(Mbap::ReplyUnit(Hex("00 03 00 1E 00 01 E5 D2")), std::nullopt);
    EXPECT_EQ(Mbap::ReplyUnit({}), std::nullopt);
}

TEST(MbapReplyStream, HandsUpOnlyTheAwaitedReplyWhateverThePieces)
{
    const ByteArray ours = Hex("00 07 00 00 00 05 01 03 02 00 05");    // transaction 7
    const ByteArray earlier = Hex("00 06 00 00 00 03 01 83 0B");       // transaction 6
    const ByteArray otherProtocol = Hex("00 07 00 01 00 05 01 03 02 00 05");
    const ByteArray rtu = Hex("01 03 02 00 05 78 47");
    auto join = [](std::initializer_list<ByteArray> parts) {
        ByteArray all;
        for (const ByteArray &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The out column holds the RTU form with its CRC, not the MBAP bytes fed in. In the row with
    // the reply twice the second copy finds nothing awaited and is dropped.
    struct Case {
        const char *name;
        ByteArray stream;
        int piece; // bytes per Feed; 0: all at once
        ByteArray out;
    } cases[] = {
        {"the reply whole", ours, 0, rtu},
        {"the reply a byte at a time", ours, 1, rtu},
        {"an earlier transaction's answer first, in one piece", join({earlier, ours}), 0, rtu},
        {"an earlier transaction's answer first, in threes", join({earlier, ours}), 3, rtu},
        {"a reply of another protocol is no reply", otherProtocol, 0, {}},
        {"the reply twice: handed up once", join({ours, ours}), 0, rtu},
        {"only another transaction's answer", earlier, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mbap::ReplyStream stream;
        stream.Expect(7);
        ByteArray out;
        // All at once means a step as long as the stream. The last piece may be shorter: 9 + 11 =
        // 20 bytes in threes are six pieces of 3 and one of 2.
        const int step = c.piece > 0 ? c.piece : int(c.stream.size());
        for (size_t at = 0; at < c.stream.size(); at += size_t(step)) {
            const int n = std::min<int>(step, int(c.stream.size() - at));
            const ByteArray got = stream.Feed(c.stream.data() + at, n);
            out.insert(out.end(), got.begin(), got.end());
            // Checked after each piece, so that skipped frames cannot pile up: what is held never
            // exceeds one frame of the largest size.
            EXPECT_LE(stream.Held(), Mbap::MaxFrameSize);
        }
        EXPECT_EQ(out, c.out);
        // The wait ends exactly when something was handed up; another transaction or protocol
        // leaves it running.
        EXPECT_EQ(stream.Awaiting(), c.out.empty());
    }
}

// A header whose length cannot be placed puts the stream out of step: all
// that follows is dropped until the next request, whose reply is taken again.
TEST(MbapReplyStream, OutOfStepUntilTheNextRequest)
{
    Mbap::ReplyStream stream;
    stream.Expect(1);
    // The length field 01 00 is 256, beyond the 254 allowed, so there is no telling where the next
    // header starts.
    const ByteArray bad = Hex("00 01 00 00 01 00 01 03");                  // length 256
    const ByteArray reply1 = Hex("00 01 00 00 00 05 01 03 02 00 05");
    EXPECT_TRUE(stream.Feed(bad.data(), int(bad.size())).empty());
    EXPECT_TRUE(stream.Discarding());
    // This is the right reply to transaction 1, but it is dropped because the stream is out of
    // step, and nothing of it is held for later.
    EXPECT_TRUE(stream.Feed(reply1.data(), int(reply1.size())).empty());
    EXPECT_EQ(stream.Held(), 0);
    // Expect is what brings the stream back into step. The next bytes fed are then read as the
    // start of a header.
    stream.Expect(2);
    EXPECT_FALSE(stream.Discarding());
    const ByteArray reply2 = Hex("00 02 00 00 00 05 01 03 02 00 06");
    EXPECT_EQ(stream.Feed(reply2.data(), int(reply2.size())), Hex("01 03 02 00 06 38 46"));
}

} // namespace
