/*
 * Builds the tests' RTU frames from bytes or hex text and works out the earliest moment a reply
 * may come.
 */
#include "support/rtu_frame.h"

#include <cmath>

#include "link/line_timing.h"

#include <gtest/gtest.h>

#include "codec/codec.h"

namespace rtu_frame_detail
{

ByteArray AppendCrc(ByteArray bytes)
{
    // Taken before the resize, so that the CRC covers the payload and not the two bytes it is
    // written into.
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

int ReplyDueMs(size_t requestBytes, int32_t rate)
{
    tq08link::Framing line;
    line.rate = rate;
    // Rounded up, so that a timer in whole milliseconds does not fire early.
    return static_cast<int>(std::ceil(tq08link::WireMs(static_cast<int>(requestBytes), line) +
                                      double(tq08link::SilenceUs(line)) / 1000.0));
}
