// Fuzz target: the CRC-16/MODBUS routines over arbitrary frames and counts.
//
// Input: bytes 0 and 1 are the count (16-bit signed, low byte first) handed to
// GetCRC and CheckCRC; the rest is the frame.
//
// Checked beyond "no crash": GetCRC agrees with a table-driven CRC-16/MODBUS
// over the bytes it covers (none for a count of 0 or less, at most the whole
// frame), CheckCRC is true exactly when the count is 3 or more, within the
// frame, and the frame's last two counted bytes are the CRC of the others, and
// a frame closed with GetCRC's bytes passes CheckCRC.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codec/codec.h"

namespace
{

void Fail(const char *what)
{
    std::fprintf(stderr, "crc: %s\n", what);
    std::abort();
}

uint16_t TableCrc(const uint8_t *data, size_t n)
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const auto nums = static_cast<int16_t>(data[0] | (data[1] << 8));
    // The frame lives in its own allocation, so a read past its end is caught.
    const ByteArray frame(data + 2, data + size);

    uint8_t lo = 0x11;
    uint8_t hi = 0x22;
    GetCRC(frame, nums, lo, hi);
    const size_t covered =
        nums <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(nums), frame.size());
    const uint16_t want = TableCrc(frame.data(), covered);
    if (lo != (want & 0xFF) || hi != (want >> 8))
        Fail("GetCRC differs from CRC-16/MODBUS");

    const bool ok = CheckCRC(frame, nums);
    bool expected = false;
    if (nums >= 3 && static_cast<size_t>(nums) <= frame.size()) {
        const uint16_t c = TableCrc(frame.data(), static_cast<size_t>(nums) - 2);
        expected = frame[static_cast<size_t>(nums) - 2] == (c & 0xFF) &&
                   frame[static_cast<size_t>(nums) - 1] == (c >> 8);
    }
    if (ok != expected)
        Fail(expected ? "CheckCRC refused a good frame" : "CheckCRC passed a bad frame");

    // Closing the frame the way the window does makes it pass.
    if (!frame.empty() && frame.size() + 2 <= 32767) {
        ByteArray closed = frame;
        const auto n = static_cast<int16_t>(closed.size());
        closed.resize(closed.size() + 2);
        GetCRC(closed, n, closed[closed.size() - 2], closed[closed.size() - 1]);
        if (!CheckCRC(closed, static_cast<int16_t>(closed.size())))
            Fail("a frame closed with its CRC fails the check");
    }
    return 0;
}
