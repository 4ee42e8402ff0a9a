#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "codec/bytearray.h"

// Hex text and CRC-16/MODBUS routines. Stateless; nothing here throws: a
// conversion that fails gives std::nullopt to its caller.

// CRC-16/MODBUS over the first `nums` bytes of `data` (bit by bit, no table).
// A count of 0 or less covers no byte and gives crcL = crcH = 0xFF. A count
// beyond the array is cut to the array's length.
void GetCRC(const ByteArray &data, int16_t nums, uint8_t &crcL, uint8_t &crcH);

// True when the `nums`-byte frame in `data` ends with the CRC of its other
// bytes (low byte first). Fewer than 3 bytes never pass.
bool CheckCRC(const ByteArray &data, int16_t nums);

// "01 0A FF": two upper-case digits a byte, single spaces; empty array -> "".
QString GetHEXString(const ByteArray &bData);

// Splits the trimmed text at every `delimiter`; each piece must be a
// hexadecimal number of one or more digits (either case) up to FF. Empty
// pieces, non-hex pieces and values above FF make the whole conversion fail.
std::optional<ByteArray> GetByteArrForHexString(const QString &inHexString,
                                                const QString &delimiter);

// "300,600,1200" -> {300, 600, 1200}; spaces around a piece are allowed.
// A piece that is not a decimal number in the 32-bit range fails.
std::optional<std::vector<int32_t>> initArr_Long(const QString &sArr);
