#include "support/rtu_frame.h"

#include <gtest/gtest.h>

#include "codec/codec.h"

namespace rtu_frame_detail
{

ByteArray AppendCrc(ByteArray bytes)
{
    const auto n = static_cast<int16_t>(bytes.size());
    bytes.resize(bytes.size() + 2);
    GetCRC(bytes, n, bytes[bytes.size() - 2], bytes[bytes.size() - 1]);
    return bytes;
}

ByteArray HexBytes(const QString &hexText)
{
    const auto bytes = GetByteArrForHexString(hexText, QStringLiteral(" "));
    EXPECT_TRUE(bytes.has_value()) << "not hex text: " << hexText.toStdString();
    return bytes.value_or(ByteArray{});
}

} // namespace rtu_frame_detail
