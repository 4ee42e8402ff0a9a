#pragma once

#include <cstdint>
#include <optional>

#include <QJsonValue>
#include <QString>

#include "module/outputs.h"

// The command line's words for the module's values: what it takes from the
// user and how it names what the module answers. (In the command line's
// namespace, where every caller of them lives.)
namespace tq08cli
{

// "raw", "V", "mA" (any case).
QString UnitName(tq08::Unit unit);
std::optional<tq08::Unit> ParseUnit(const QString &text);

// Parity by its module code (0 none, 1 odd, 2 even).
std::optional<int> ParseParity(const QString &text);
QString ParityName(int code);

// Stop bits by the module's code, and as the PC and the module's set command
// take them: 1 or 2 (1.5 is a module code a PC cannot talk at).
QString StopName(int code);
std::optional<int> ParseStopBits(const QString &text);
int StopCodeOfBits(int bits);

// "CH1" to "CH4", "ch2", or 1 to 4: the channel from 0.
std::optional<int> ParseChannel(const QString &text);
QString ChannelName(int ch);

// The raw value of a typed output value, or in `refusal` the end of the line
// that refuses it.
std::optional<int32_t> OutputRaw(double number, tq08::Unit unit, QString &refusal);
// An output value in `unit`, for JSON and for the text table.
QJsonValue OutputJson(int32_t raw, tq08::Unit unit);
QString OutputText(int32_t raw, tq08::Unit unit);

} // namespace tq08cli
