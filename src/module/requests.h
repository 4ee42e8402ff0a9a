#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "codec/bytearray.h"

// Request texts as the module is sent them: the station prefix (the
// two-digit form of the station address) followed by pieces that each
// begin with a space, in hex text ("01 03 00 1F 00 01"). Register numbers
// and words go high byte first. The frame on the line is that text in bytes
// with the CRC appended.
namespace tq08
{

// The two-digit form of a station address: its low byte (0 -> "00",
// 300 -> "2C", -1 -> "FF").
QString StationPrefix(int64_t station);

// " 03 HH LL 00 NN": read `count` holding registers from `first`.
QString ReadPieces(uint32_t first, uint16_t count = 1);
// " 04 HH LL 00 NN": read input registers.
QString ReadInputPieces(uint32_t first, uint16_t count = 1);
// " 06 HH LL VH VL": write one register.
QString WritePieces(uint32_t reg, uint16_t word);
// " 06 HH LL [high] [low]": write one register given as two fields, each sent
// as the low byte of its two's complement.
QString WriteFieldPieces(uint32_t reg, int64_t high, int64_t low);
// " 10 HH LL 00 NN BB" followed by each word: write `words` registers from `first`.
QString WriteManyPieces(uint32_t first, const std::vector<uint16_t> &words);

// The station prefix followed by the pieces.
QString RequestText(int64_t station, const QString &pieces);
// The frame of a request text: its bytes and the CRC, low byte first;
// std::nullopt for a text that is no hex text.
std::optional<ByteArray> RequestFrame(const QString &text);

// The same requests as frames, straight in bytes (the station's and each
// field's low byte, register numbers and words high byte first) with the CRC:
// for a program that builds its requests from the registers, where no one
// types hex. Each frame is the one RequestFrame gives for the text above.
ByteArray ReadRequest(int64_t station, uint32_t first, uint16_t count = 1);
ByteArray WriteRequest(int64_t station, uint32_t reg, uint16_t word);
ByteArray WriteFieldRequest(int64_t station, uint32_t reg, int64_t high, int64_t low);

// The port search's probe: station 0 (every station), function 03, five
// registers from register 0 ("00 03 00 00 00 05" and its CRC).
QString SearchProbeText();
ByteArray SearchProbeFrame();

} // namespace tq08

namespace tq08
{
// The traffic monitor's record of a frame: "发送: " or "接收: ", CR LF, the
// frame in hex text.
QString SentRecord(const ByteArray &frame);
QString ReceivedRecord(const ByteArray &frame);
} // namespace tq08
