/*
 * Checks the byte-level helpers: the CRC and its test on whole frames, hex text in both
 * directions, and lists of decimal numbers. The CRC cases compare against fixed bytes, so an error
 * shared by GetCRC and CheckCRC would still show. The two parsers return an optional, and one bad
 * piece makes the whole text fail instead of giving a shorter result.
 */
#include <gtest/gtest.h>

#include "codec/codec.h"

namespace {

ByteArray bytesOf(std::initializer_list<int> v)
{
    ByteArray out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(Crc, PublishedCheckValueAndWorkedExample)
{
    const std::string text = "123456789";
    ByteArray nine(text.begin(), text.end());
    uint8_t lo = 0, hi = 0;
    GetCRC(nine, 9, lo, hi);
    EXPECT_EQ(lo, 0x37);
    EXPECT_EQ(hi, 0x4B);

    GetCRC(bytesOf({0x01, 0x03, 0x00, 0x1F, 0x00, 0x01}), 6, lo, hi);
    EXPECT_EQ(lo, 0xB5);
    EXPECT_EQ(hi, 0xCC);

    GetCRC(bytesOf({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}), 6, lo, hi);
    EXPECT_EQ(lo, 0x84);
    EXPECT_EQ(hi, 0x18);

    // The count decides how much is read, not the size of the array. With a count of zero or less
    // no byte is taken in, and the start value 0xFFFF comes back.
    GetCRC(bytesOf({1, 2}), 0, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    GetCRC(bytesOf({1, 2}), -5, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
}

TEST(Crc, CheckCases)
{
    // nums counts the whole frame with its two CRC bytes, which stand low byte first; the second
    // row swaps them and must fail.
    struct Case
    {
        ByteArray frame;
        int16_t nums;
        bool ok;
    } cases[] = {
        {bytesOf({0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}), 7, true},
        {bytesOf({0x01, 0x03, 0x02, 0x00, 0x05, 0x47, 0x78}), 7, false},
        {bytesOf({0x01, 0x03, 0x02, 0x00, 0x06, 0x78, 0x47}), 7, false},
        // Two bytes never pass, even when they would match an empty frame.
        {bytesOf({0xFF, 0xFF}), 2, false},
        // Three bytes cover one byte: CRC of 0x01 is 0x807E.
        {bytesOf({0x01, 0x7E, 0x80}), 3, true},
        // A count beyond the array is a failure, not a read past its end.
        {bytesOf({0x01, 0x7E, 0x80}), 40, false},
        {ByteArray{}, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckCRC(c.frame, c.nums), c.ok) << GetHEXString(c.frame).toStdString();
}

TEST(HexText, FormatsBytes)
{
    EXPECT_EQ(GetHEXString(bytesOf({1, 3, 2, 0, 10, 56, 67})), "01 03 02 00 0A 38 43");
    EXPECT_EQ(GetHEXString(bytesOf({1, 10, 255})), "01 0A FF");
    EXPECT_EQ(GetHEXString(bytesOf({0})), "00");
    EXPECT_EQ(GetHEXString(ByteArray{}), "");
}

TEST(HexText, ParsesAndRefuses)
{
    // A piece is judged by its value and not its digits: "001" is 1, while "100" is 256 and too
    // large for a byte. Spaces at the ends are dropped, but inside the text each one separates two
    // pieces.
    struct Case
    {
        const char *text;
        std::optional<ByteArray> expected;
    } cases[] = {
        {"  01 03 00 1f  ", bytesOf({1, 3, 0, 31})},
        {"1 A", bytesOf({1, 10})},
        {"01 03 01 7c 00 01", bytesOf({1, 3, 1, 0x7C, 0, 1})},
        {"001", bytesOf({1})},
        {"01  03", std::nullopt},  // empty piece between two spaces
        {"", std::nullopt},        // empty text is one empty piece
        {"   ", std::nullopt},
        {"01 G3", std::nullopt},   // not hexadecimal
        {"100", std::nullopt},     // above FF
        {"01 -1", std::nullopt},
        {"+1", std::nullopt},
        {"01\t03", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = GetByteArrForHexString(QString::fromUtf8(c.text), " ");
        EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
}

TEST(LongList, ParsesDecimalPieces)
{
    EXPECT_EQ(initArr_Long("300,600,1200"), (std::vector<int32_t>{300, 600, 1200}));
    EXPECT_EQ(initArr_Long(" 300 , 56000,115200"), (std::vector<int32_t>{300, 56000, 115200}));
    EXPECT_EQ(initArr_Long("300,,600"), std::nullopt);
    EXPECT_EQ(initArr_Long("300,abc"), std::nullopt);
    // The number is all digits but does not fit in 32 bits, so it is refused, not cut down.
    EXPECT_EQ(initArr_Long("99999999999"), std::nullopt);
}

} // namespace
