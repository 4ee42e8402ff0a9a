// Request texts, frames and reply decodes of the module core.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

using namespace tq08;

namespace
{

// Checks requests and replies against bytes written out by hand. A request starts as pieces, which
// RequestText joins with the station into hex text and RequestFrame turns into bytes with the CRC
// added. Replies go the other way: the decoders take values from fixed positions and give nothing
// when the frame is too short. The last test ties the functions that build bytes directly to the
// text path, so a change to one must be made in both.
TEST(Requests, TextsAsTheModuleIsSentThem)
{
    // Station and field values are cut to their low byte: 300 is 0x12C and goes out as 2C, -1 as
    // FF. A write of several registers also carries their count and the number of data bytes, here
    // 2 and 4.
    struct Case {
        QString text;
        const char *want;
    } cases[] = {
        {RequestText(1, ReadPieces(Reg::BaudCode)), "01 03 00 1F 00 01"},
        {RequestText(300, ReadPieces(Reg::OutPowerUp + 3)), "2C 03 01 F7 00 01"},
        // Without a channel the power-up read goes one register below CH1's.
        {RequestText(1, ReadPieces(Reg::OutPowerUp - 1)), "01 03 01 F3 00 01"},
        {RequestText(-1, ReadPieces(Reg::LiveValue, InputChannels)), "FF 03 00 28 00 08"},
        {RequestText(1, ReadInputPieces(Reg::RawLayout1 + 2)), "01 04 00 02 00 01"},
        {RequestText(7, WritePieces(Reg::Restart, 0xA55A)), "07 06 00 25 A5 5A"},
        {RequestText(1, WriteFieldPieces(Reg::Address, -1, 300)), "01 06 00 1E FF 2C"},
        {RequestText(1, WriteManyPieces(Reg::DisplayMode, {1, 2})),
         "01 10 01 18 00 02 04 00 01 00 02"},
        {SearchProbeText(), "00 03 00 00 00 05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, QString::fromLatin1(c.want));
}

TEST(Requests, FrameCarriesTheCrcLowByteFirst)
{
    const auto frame = RequestFrame(QStringLiteral("01 03 00 1F 00 01"));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(GetHEXString(*frame), "01 03 00 1F 00 01 B5 CC");
    EXPECT_TRUE(CheckCRC(*frame, static_cast<int16_t>(frame->size())));
    // G is no hex digit, so the text is refused as a whole and no shortened frame is made.
    EXPECT_FALSE(RequestFrame(QStringLiteral("01 03 0G")).has_value());
    EXPECT_EQ(SearchProbeFrame().size(), 8u);
}

TEST(Replies, FixedPositionsAndShortFrames)
{
    // The word is in the fourth and fifth bytes, 3E 80, which is 16000; the code is the fifth byte
    // alone. The closing zeros are no valid CRC, so decoding doesn't depend on one.
    const ByteArray reply{0x01, 0x03, 0x02, 0x3E, 0x80, 0x00, 0x00};
    EXPECT_EQ(ReplyWord(reply), 16000);
    EXPECT_EQ(ReplyCode(reply), 0x80);
    EXPECT_FALSE(ReplyWord(ByteArray{0x01, 0x03, 0x02, 0x3E}).has_value());
    EXPECT_EQ(ReplyCode(ByteArray{0x01, 0x03, 0x02, 0x3E, 0x05}), 5);
    EXPECT_FALSE(ReplyCode(ByteArray{0x01, 0x03, 0x02, 0x3E}).has_value());
    // Two's complement, high byte first: 0xF800 is 63488, and 63488 - 65536 is -2048.
    EXPECT_EQ(SignedWord(0xF8, 0x00), -2048);
    EXPECT_EQ(SignedWord(0x7F, 0xFF), 32767);
    EXPECT_TRUE(EchoesWord(ByteArray{0x01, 0x06, 0x01, 0x09, 0x5A, 0xA5, 0, 0}, 0x5AA5));
    EXPECT_FALSE(EchoesWord(ByteArray{0x01, 0x06, 0x01, 0x09, 0x5A, 0xA4, 0, 0}, 0x5AA5));
    EXPECT_FALSE(EchoesWord(ByteArray{0x01, 0x06, 0x01, 0x09, 0x5A}, 0x5AA5));
    // The flag makes -2048 a marker for an error; without it the same number is an ordinary count
    // of tenths.
    EXPECT_EQ(TenthsText(-2048, true), QStringLiteral("错误"));
    EXPECT_EQ(TenthsText(-2048, false), "-204.8");
    EXPECT_EQ(TenthsText(123, true), "12.3");
}

TEST(Replies, ExceptionAnswers)
{
    // An exception has the top bit of the function code set, 0x86 for 0x06, and its code in the
    // third byte.
    EXPECT_EQ(ExceptionCode(ByteArray{0x01, 0x86, 0x03, 0x02, 0x61}), 3);
    EXPECT_FALSE(ExceptionCode(ByteArray{0x01, 0x06, 0x03, 0x02, 0x61}).has_value());
    // The top bit alone is not enough: this frame has the length of a normal reply and is not
    // taken as an exception.
    EXPECT_FALSE(ExceptionCode(ByteArray{0x01, 0x83, 0x02, 0x3E, 0x80, 0, 0}).has_value());
    EXPECT_EQ(ExceptionText(2), "illegal data address");
}

} // namespace

namespace
{

// The frames built straight in bytes are the frames of the request texts,
// byte for byte: the command line's requests and the window's are one.
TEST(Requests, FramesInBytesAreTheFramesOfTheTexts)
{
    // Stations beyond one byte are included because both ways must cut them alike.
    for (const int64_t station : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{254}, int64_t{300},
                                  int64_t{-1}}) {
        for (const uint32_t reg : {uint32_t{Reg::Address}, uint32_t{Reg::RandomId},
                                   uint32_t{Reg::OutPresent + 3}, uint32_t{Reg::OutPowerUp},
                                   uint32_t{0x1234}}) {
            // The count 0x0102 has two different bytes, so a swapped order would show.
            for (const uint16_t count : {uint16_t{1}, uint16_t{4}, uint16_t{0x0102}})
                EXPECT_EQ(ReadRequest(station, reg, count),
                          *RequestFrame(RequestText(station, ReadPieces(reg, count))));
            for (const uint16_t word : {uint16_t{0}, uint16_t{0xA55A}, uint16_t{16000}})
                EXPECT_EQ(WriteRequest(station, reg, word),
                          *RequestFrame(RequestText(station, WritePieces(reg, word))));
            for (const auto &[high, low] : {std::pair<int64_t, int64_t>{-1, 300},
                                            std::pair<int64_t, int64_t>{0x3E, 0x80},
                                            std::pair<int64_t, int64_t>{0, 0}})
                EXPECT_EQ(WriteFieldRequest(station, reg, high, low),
                          *RequestFrame(RequestText(station, WriteFieldPieces(reg, high, low))));
        }
    }
    // One frame written out: station 1 reads its baud code.
    EXPECT_EQ(GetHEXString(ReadRequest(1, Reg::BaudCode)), QStringLiteral("01 03 00 1F 00 01 B5 CC"));
}

} // namespace
