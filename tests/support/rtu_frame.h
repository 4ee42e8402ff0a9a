#pragma once

#include <type_traits>
#include <utility>

#include <QByteArray>
#include <QString>

#include "codec/bytearray.h"

// Modbus RTU frames for the tests: the bytes given and their CRC-16/MODBUS
// (the console's own codec), low byte first. One name for every kind of input:
//   WithCrc({0x01, 0x03, 0x00, 0x1F, 0x00, 0x01})   bytes
//   WithCrc("01 03 00 1F 00 01")                    hex text, one space apart
//   WithCrc<QByteArray>(...)                        as Qt bytes, for a QSerialPort or socket
// Hex text that does not parse fails the test that gave it (and the frame is
// the CRC of no byte).
namespace rtu_frame_detail
{
ByteArray AppendCrc(ByteArray bytes);
ByteArray HexBytes(const QString &hexText);
} // namespace rtu_frame_detail

// When a module's reply to a request of `requestBytes` written at once can
// be whole at the earliest, in milliseconds after the write: the request's
// time on the wire at `rate` (8 N 1) and three and a half characters of
// silence. A fake module that answers sooner is taken for the line's echo.
int ReplyDueMs(size_t requestBytes, int32_t rate = 9600);

template <class Bytes = ByteArray> Bytes WithCrc(ByteArray bytes)
{
    const ByteArray frame = rtu_frame_detail::AppendCrc(std::move(bytes));
    if constexpr (std::is_same_v<Bytes, QByteArray>)
        return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
    else
        return frame;
}

template <class Bytes = ByteArray> Bytes WithCrc(const QString &hexText)
{
    return WithCrc<Bytes>(rtu_frame_detail::HexBytes(hexText));
}

template <class Bytes = ByteArray> Bytes WithCrc(const char *hexText)
{
    return WithCrc<Bytes>(rtu_frame_detail::HexBytes(QString::fromLatin1(hexText)));
}
