#pragma once

#include <cstdint>

#include "codec/frame_grammar.h"

// The TQ08-R module's registers and the Modbus functions that reach them.
// One definition for the window, the command line and the simulated module.
// All registers are 16 bits wide; "+ ch" marks a block with one register per
// channel (ch 0 for CH1).
namespace tq08
{

inline constexpr int OutputChannels = 4; // CH1 to CH4
inline constexpr int InputChannels = 8;  // CH1 to CH8 of the family's analog-input modules

// The Modbus functions the module serves.
namespace Fn
{
inline constexpr uint8_t ReadHolding = Modbus::Fn::ReadHolding;
inline constexpr uint8_t ReadInput = Modbus::Fn::ReadInput;
inline constexpr uint8_t WriteOne = Modbus::Fn::WriteOne;
inline constexpr uint8_t WriteMany = Modbus::Fn::WriteMany;
} // namespace Fn

namespace Reg
{
inline constexpr uint16_t RawLayout1 = 0x0000; // + ch, 8 channels (also input registers)
inline constexpr uint16_t Address = 0x001E;
inline constexpr uint16_t BaudCode = 0x001F;
inline constexpr uint16_t Temperature = 0x0020;
inline constexpr uint16_t RandomId = 0x0021;
inline constexpr uint16_t StopCode = 0x0022;
inline constexpr uint16_t ParityCode = 0x0023;
inline constexpr uint16_t Restart = 0x0025;
inline constexpr uint16_t LiveValue = 0x0028;  // + ch, 8 channels
inline constexpr uint16_t InUpper = 0x003C;    // + ch
inline constexpr uint16_t InLower = 0x0050;    // + ch
inline constexpr uint16_t AnalogType = 0x00C8; // + ch
inline constexpr uint16_t SensorType = 0x00DC;
inline constexpr uint16_t Reset = 0x0109;
inline constexpr uint16_t DisplayMode = 0x0118; // + ch
inline constexpr uint16_t Calibration = 0x017C;
inline constexpr uint16_t RawKestra = 0x0190;  // + ch
inline constexpr uint16_t OutPresent = 0x01A4; // + ch, 4 channels
inline constexpr uint16_t OutPowerUp = 0x01F4; // + ch
inline constexpr uint16_t OutSource = 0x0208;  // + ch
inline constexpr uint16_t OutUpper = 0x021C;   // + ch
inline constexpr uint16_t OutLower = 0x0230;   // + ch
inline constexpr uint16_t ConvRate = 0x0258;   // + ch, 8 channels
} // namespace Reg

// An output's raw DA value at full scale (10 V or 20 mA).
inline constexpr int32_t FullScaleRaw = 16000;

// The module accepts a reset of its communication parameters only within
// this time after power-up.
inline constexpr int64_t ResetWindowMs = 2000;

} // namespace tq08
