/*
 * Turns frames into hex text and back, reads lists of decimal numbers, and computes and checks the
 * frame checksum. The functions share no state; CheckCRC recomputes the checksum through GetCRC,
 * so both agree on the byte order.
 */
#include "codec/codec.h"

#include <QStringList>

// Works from the lowest bit up, with 0xA001 as the bit-reversed polynomial. The bytes 01 03 00 00
// 00 01 give crcL 0x84 and crcH 0x0A, in the order they follow on the line.
void GetCRC(const ByteArray &data, int16_t nums, uint8_t &crcL, uint8_t &crcH)
{
    uint32_t crc = 0xFFFF;
    const int count = std::min<int>(nums, static_cast<int>(data.size()));
    for (int i = 0; i < count; ++i) {
        crc ^= data[static_cast<size_t>(i)];
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1u)
                crc = (crc >> 1) ^ 0xA001u;
            else
                crc >>= 1;
        }
    }
    crcL = static_cast<uint8_t>(crc % 256);
    crcH = static_cast<uint8_t>(crc / 256);
}

bool CheckCRC(const ByteArray &data, int16_t nums)
{
    // Rejecting small counts first also keeps a negative one from reaching the cast to size_t,
    // where it would turn into a huge number.
    if (nums < 3 || static_cast<size_t>(nums) > data.size())
        return false;
    uint8_t lo = 0;
    uint8_t hi = 0;
    GetCRC(data, static_cast<int16_t>(nums - 2), lo, hi);
    return lo == data[static_cast<size_t>(nums - 2)] && hi == data[static_cast<size_t>(nums - 1)];
}

QString GetHEXString(const ByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    if (bData.empty())
        return out;
    out.reserve(static_cast<qsizetype>(bData.size() * 3));
    for (size_t i = 0; i < bData.size(); ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[bData[i] >> 4]);
        out += QLatin1Char(digits[bData[i] & 0x0F]);
    }
    return out;
}

std::optional<ByteArray> GetByteArrForHexString(const QString &inHexString,
                                                const QString &delimiter)
{
    // Only spaces are trimmed from the ends, not tabs or line breaks.
    qsizetype start = 0;
    qsizetype end = inHexString.size();
    while (start < end && inHexString[start] == QLatin1Char(' '))
        ++start;
    while (end > start && inHexString[end - 1] == QLatin1Char(' '))
        --end;
    const QString body = inHexString.mid(start, end - start);
    if (delimiter.isEmpty())
        return std::nullopt;
    // Empty parts are kept so that a doubled delimiter or an empty text yields an empty piece and
    // fails, instead of being skipped.
    const QStringList pieces = body.split(delimiter, Qt::KeepEmptyParts);
    ByteArray out;
    out.reserve(static_cast<size_t>(pieces.size()));
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            return std::nullopt;
        unsigned value = 0;
        for (const QChar c : piece) {
            int d;
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                d = c.unicode() - '0';
            else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                d = c.unicode() - 'a' + 10;
            else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
                d = c.unicode() - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
            // Checked after each digit, so value never exceeds 255 before the next multiplication
            // and cannot overflow however long the piece is. Leading zeros pass: 00FF gives 255.
            if (value > 0xFF)
                return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::optional<std::vector<int32_t>> initArr_Long(const QString &sArr)
{
    std::vector<int32_t> out;
    const QStringList pieces = sArr.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        bool ok = false;
        // Parsed as 64 bits so that a number just outside the 32-bit range is seen and refused
        // rather than wrapped. An empty text or "1,,2" fails on its empty piece.
        const qlonglong v = piece.trimmed().toLongLong(&ok, 10);
        if (!ok || v < INT32_MIN || v > INT32_MAX)
            return std::nullopt;
        out.push_back(static_cast<int32_t>(v));
    }
    return out;
}
