/*
 * Picks values out of a reply frame and words them for display. The positional decodes go through
 * ReplyByte, so a short frame yields an empty optional, or false from EchoesWord, instead of a
 * read past the end.
 */
#include "module/replies.h"

#include <QCoreApplication>

#include "module/number_text.h"

namespace tq08
{

std::optional<uint8_t> ReplyByte(const ByteArray &frame, int i)
{
    // The negative test must come first, as the cast would turn -1 into a huge index.
    if (i < 0 || static_cast<size_t>(i) >= frame.size())
        return std::nullopt;
    return frame[static_cast<size_t>(i)];
}

std::optional<uint16_t> ReplyWord(const ByteArray &frame)
{
    const auto high = ReplyByte(frame, 3);
    const auto low = ReplyByte(frame, 4);
    if (!high || !low)
        return std::nullopt;
    return static_cast<uint16_t>(*high * 256 + *low);
}

std::optional<uint8_t> ReplyCode(const ByteArray &frame)
{
    return ReplyByte(frame, 4);
}

int16_t SignedWord(uint8_t high, uint8_t low)
{
    int32_t v = high * 256 + low;
    // Undoes the two's complement: FF 38 is 65336, minus 65536 gives -200.
    if (high >= 0x80)
        v -= 65536;
    return static_cast<int16_t>(v);
}

bool EchoesWord(const ByteArray &frame, uint16_t word)
{
    const auto high = ReplyByte(frame, 4);
    const auto low = ReplyByte(frame, 5);
    return high && low && *high == (word >> 8) && *low == (word & 0xFF);
}

QString TenthsText(float value, bool errorMark)
{
    // Compared before the division by ten; without errorMark the same reading shows as "-204.8".
    if (errorMark && value == -2048.0f)
        return QCoreApplication::translate("tq08", "错误");
    return FormatSingleShort(value / 10.0f);
}

std::optional<uint8_t> ExceptionCode(const ByteArray &frame)
{
    // The size test runs first, so bytes 1 and 2 exist when they are read.
    if (frame.size() != 5 || (frame[1] & 0x80) == 0)
        return std::nullopt;
    return frame[2];
}

QString ExceptionText(uint8_t code)
{
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("server device failure");
    case 6: return QStringLiteral("server device busy");
    default: return QStringLiteral("exception %1").arg(code);
    }
}

} // namespace tq08
