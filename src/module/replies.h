#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "codec/bytearray.h"

// What a reply of the module says. The decodes read fixed byte positions:
// bytes 3 and 4 (high byte first) for the value of one register, byte 4
// alone for a list position or code; they check neither the station, the
// function code nor the byte count. A position beyond the frame gives
// std::nullopt: that step is skipped.
namespace tq08
{

// Byte i of the frame.
std::optional<uint8_t> ReplyByte(const ByteArray &frame, int i);
// The unsigned value of bytes 3 and 4 (a station address, a random ID, a raw
// output value).
std::optional<uint16_t> ReplyWord(const ByteArray &frame);
// Byte 4: the code (the list position) of a baud rate, parity or stop bits.
std::optional<uint8_t> ReplyCode(const ByteArray &frame);
// A signed 16-bit number from its high and low byte.
int16_t SignedWord(uint8_t high, uint8_t low);
// True when bytes 4 and 5 repeat `word`: the echo of a write of `word`
// (the reset's confirmation).
bool EchoesWord(const ByteArray &frame, uint16_t word);

// A register value kept in tenths as text ("12.3", "-3276.8", "0"); with
// `errorMark`, the value -2048 (a reading the module marks as failed) shows
// "错误".
QString TenthsText(float value, bool errorMark);

// The exception code of an exception answer (function code with its high
// bit set, 5 bytes); std::nullopt for any other frame.
std::optional<uint8_t> ExceptionCode(const ByteArray &frame);
// A short English description of a Modbus exception code.
QString ExceptionText(uint8_t code);

} // namespace tq08
