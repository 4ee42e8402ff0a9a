#pragma once

#include <cstdint>

// Confirmation words the TQ08-R module requires before it acts. The console
// sends them and the simulated module checks them; both use these values.
namespace ModuleWords {
// Written to register 0x0109 within 2 s of power-up: resets baud rate,
// parity, stop bits and station address to 9600, 8 N 1, address 1.
inline constexpr uint16_t ResetWord = 0x5AA5;
// Written to register 0x0025: the module restarts after its reply.
inline constexpr uint16_t RestartWord = 0xA55A;
} // namespace ModuleWords
