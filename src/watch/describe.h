#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "codec/bytearray.h"
#include "module/outputs.h"

// What a frame overheard on a line says, in the command line's words: a
// TQ08-R command ("set CH2 output 12.0000 mA (9600)", "baud 19200") where the
// register is one of the module's, plain Modbus (function, address, count,
// values) where it is not.
namespace tq08cli
{

// The name of one of the module's registers ("CH2 output", "baud"), or an
// empty text for a register it does not have.
QString RegisterName(uint16_t reg);
// A register's value as the module means it: an output in `unit` with its
// raw value ("12.0000 mA (9600)"), a rate, a parity, a station; a plain
// number for other registers.
QString RegisterValueText(uint16_t reg, uint16_t word, tq08::Unit unit);

// A request: "get baud", "set CH2 output 12.0000 mA (9600)", "restart",
// "read holding registers 0x0100 count 2".
QString DescribeRequest(const ByteArray &frame, tq08::Unit unit);
// A reply, read with the request it answers when there is one: "baud 19200",
// "CH1 output 0.0000 V (0), CH2 output 5.0000 V (8000)", "done",
// "exception 2 (illegal data address)".
QString DescribeReply(const ByteArray &frame, const ByteArray *request, tq08::Unit unit);

// The registers a write sets, each with its word: for the summary's "last
// value written". Empty for a frame that writes no register.
std::vector<std::pair<uint16_t, uint16_t>> WrittenRegisters(const ByteArray &request);

} // namespace tq08cli
