#pragma once

#include <cstdint>
#include <vector>

#include "sim/module_model.h"

namespace sim
{

// Modbus function codes the module serves, shared with the console.
namespace Fn = tq08::Fn;

// The answer to one request PDU (function code and data, without station
// address and CRC): the response PDU, or the function code + 0x80 and an
// exception code. Unknown functions get exception 01, requests whose length
// or counts do not fit their function exception 03.
std::vector<uint8_t> AnswerPdu(ModuleModel &model, const std::vector<uint8_t> &request);

std::vector<uint8_t> ExceptionPdu(uint8_t function, uint8_t code);

} // namespace sim
