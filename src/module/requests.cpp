/*
 * Builds the requests to the module in two forms: as text of two-digit hexadecimal fields, and
 * directly as bytes. In the text form, the pieces for a function and its register are joined
 * behind the station by RequestText, and RequestFrame turns the result into bytes. Both forms end
 * with the CRC over all the bytes before it, low byte first.
 */
#include "module/requests.h"

#include <QCoreApplication>

#include "codec/codec.h"
#include "module/number_text.h"
#include "module/registers.h"

namespace tq08
{

namespace
{
// The leading space lets pieces be joined by plain concatenation; the station, which comes first,
// therefore goes through StationPrefix instead. Only the low byte survives: 300 gives " 2C".
QString Field(int64_t value)
{
    return QLatin1Char(' ') + TwoDigit(value);
}

QString Word(uint32_t word)
{
    return Field(word >> 8) + Field(word & 0xFF);
}

QString Head(uint8_t function, uint32_t reg)
{
    return Field(function) + Word(reg & 0xFFFF);
}
} // namespace

QString StationPrefix(int64_t station)
{
    return TwoDigit(station);
}

QString ReadPieces(uint32_t first, uint16_t count)
{
    return Head(Fn::ReadHolding, first) + Word(count);
}

QString ReadInputPieces(uint32_t first, uint16_t count)
{
    return Head(Fn::ReadInput, first) + Word(count);
}

QString WritePieces(uint32_t reg, uint16_t word)
{
    return Head(Fn::WriteOne, reg) + Word(word);
}

// High and low are cut to a byte separately, so the caller decides how a value is split: 0 and -1
// give " 00 FF", where the word of -1 would give " FF FF".
QString WriteFieldPieces(uint32_t reg, int64_t high, int64_t low)
{
    return Head(Fn::WriteOne, reg) + Field(high) + Field(low);
}

QString WriteManyPieces(uint32_t first, const std::vector<uint16_t> &words)
{
    // The byte count is a single field, so `words` may hold at most 127 entries (254 bytes); two
    // words give a count of 2 and a byte count of 4.
    QString pieces = Head(Fn::WriteMany, first) + Word(static_cast<uint32_t>(words.size())) +
                     Field(static_cast<int64_t>(words.size() * 2));
    for (const uint16_t w : words)
        pieces += Word(w);
    return pieces;
}

QString RequestText(int64_t station, const QString &pieces)
{
    return StationPrefix(station) + pieces;
}

std::optional<ByteArray> RequestFrame(const QString &text)
{
    auto bytes = GetByteArrForHexString(text, QStringLiteral(" "));
    if (!bytes)
        return std::nullopt;
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    // Must run before the CRC bytes are appended, as it covers the whole array at its present
    // size.
    GetCRC(*bytes, static_cast<int16_t>(bytes->size()), crcL, crcH);
    bytes->push_back(crcL);
    bytes->push_back(crcH);
    return bytes;
}

namespace
{
// Going through the unsigned type gives the two's complement of a negative value, so -1 becomes
// 0xFF, the same byte that TwoDigit writes as text.
uint8_t Low(int64_t value)
{
    return static_cast<uint8_t>(static_cast<uint64_t>(value) & 0xFFu);
}

ByteArray WithCrc(ByteArray bytes)
{
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(bytes, static_cast<int16_t>(bytes.size()), crcL, crcH);
    bytes.push_back(crcL);
    bytes.push_back(crcH);
    return bytes;
}

ByteArray Head(int64_t station, uint8_t function, uint32_t reg)
{
    return {Low(station), function, Low(reg >> 8), Low(reg)};
}
} // namespace

ByteArray ReadRequest(int64_t station, uint32_t first, uint16_t count)
{
    ByteArray bytes = Head(station, Fn::ReadHolding, first);
    bytes.push_back(Low(count >> 8));
    bytes.push_back(Low(count));
    return WithCrc(std::move(bytes));
}

ByteArray WriteRequest(int64_t station, uint32_t reg, uint16_t word)
{
    ByteArray bytes = Head(station, Fn::WriteOne, reg);
    bytes.push_back(Low(word >> 8));
    bytes.push_back(Low(word));
    return WithCrc(std::move(bytes));
}

ByteArray WriteFieldRequest(int64_t station, uint32_t reg, int64_t high, int64_t low)
{
    ByteArray bytes = Head(station, Fn::WriteOne, reg);
    bytes.push_back(Low(high));
    bytes.push_back(Low(low));
    return WithCrc(std::move(bytes));
}

QString SearchProbeText()
{
    return RequestText(0, ReadPieces(Reg::RawLayout1, 5));
}

// If the text could not be read as bytes, the result would be an empty frame.
ByteArray SearchProbeFrame()
{
    return RequestFrame(SearchProbeText()).value_or(ByteArray{});
}

} // namespace tq08

namespace tq08
{
QString SentRecord(const ByteArray &frame)
{
    return QCoreApplication::translate("tq08", "发送: ") + QStringLiteral("\r\n") +
           GetHEXString(frame);
}

QString ReceivedRecord(const ByteArray &frame)
{
    return QCoreApplication::translate("tq08", "接收: ") + QStringLiteral("\r\n") +
           GetHEXString(frame);
}
} // namespace tq08
