// Fuzz target: the hex-text parser and its inverse.
//
// Input: byte 0 chooses how the rest is read (bit 7: UTF-16 instead of UTF-8)
// and the delimiter's length (bits 0-1, 0 to 3 characters, taken from the
// start of the rest); the remaining bytes are the text.
//
// Checked beyond "no crash": a text is accepted exactly when every piece
// between delimiters (after trimming spaces at both ends) is a hexadecimal
// number of at most FF, each accepted piece gives its value, and the monitor
// form of the bytes reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include <QString>
#include <QStringList>

#include "codec/codec.h"

namespace
{

void Fail(const char *what)
{
    std::fprintf(stderr, "hex text: %s\n", what);
    std::abort();
}

// One piece read the slow way: std::nullopt when it is empty, holds anything
// but hex digits, or exceeds FF.
std::optional<uint8_t> PieceValue(const QString &piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    unsigned value = 0;
    for (QChar c : piece) {
        const ushort u = c.unicode();
        unsigned d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + d;
        if (value > 0xFF)
            return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

QString Decode(const uint8_t *data, size_t size, bool utf16)
{
    if (utf16)
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(data),
                                  static_cast<qsizetype>(size / 2));
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool utf16 = data[0] & 0x80;
    const size_t delimiterLength = data[0] & 0x03;
    ++data;
    --size;
    const size_t unit = utf16 ? 2 : 1;
    const size_t delimiterBytes = std::min(size, delimiterLength * unit);
    const QString delimiter = Decode(data, delimiterBytes, utf16);
    const QString text = Decode(data + delimiterBytes, size - delimiterBytes, utf16);

    const auto bytes = GetByteArrForHexString(text, delimiter);

    // The expectation, piece by piece.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    const QString body = text.mid(begin, end - begin);
    if (delimiter.isEmpty()) {
        if (bytes)
            Fail("accepted a text split at an empty delimiter");
        return 0;
    }
    const QStringList pieces = body.split(delimiter, Qt::KeepEmptyParts);
    ByteArray expected;
    bool valid = true;
    for (const QString &piece : pieces) {
        const auto v = PieceValue(piece);
        if (!v) {
            valid = false;
            break;
        }
        expected.push_back(*v);
    }
    if (valid != bytes.has_value())
        Fail(valid ? "refused a valid text" : "accepted an invalid text");
    if (!bytes)
        return 0;
    if (*bytes != expected)
        Fail("wrong bytes");

    // Monitor form: two upper-case digits a byte, single spaces, reading back the same.
    const QString hex = GetHEXString(*bytes);
    const qsizetype wanted = bytes->empty() ? 0 : static_cast<qsizetype>(bytes->size() * 3 - 1);
    if (hex.size() != wanted)
        Fail("monitor text of the wrong length");
    if (hex.toUpper() != hex)
        Fail("monitor text not upper case");
    if (!bytes->empty()) {
        const auto again = GetByteArrForHexString(hex, QStringLiteral(" "));
        if (!again || *again != *bytes)
            Fail("monitor text does not read back");
    }
    return 0;
}
