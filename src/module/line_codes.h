#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The codes the module keeps for its own serial settings, and what it ships
// with: 9600 bit/s, 8 N 1, station 1. Plain C++ (no Qt), so that the
// simulated module shares it.
namespace tq08
{

// Baud-rate code: the position in the window's list "bt" (codes 0 and 1 are
// "不支持"). 2 to 11: 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000,
// 57600, 115200 bit/s.
inline constexpr int BaudCodeCount = 12;
inline constexpr std::array<int32_t, BaudCodeCount> BaudRates = {
    0, 0, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};

// The rate of a code in bit/s; 0 for a code the module refuses (0, 1, 12 ...).
constexpr int32_t BaudRateOfCode(int code)
{
    return code >= 0 && code < BaudCodeCount ? BaudRates[code] : 0;
}

// The code of a rate in bit/s; -1 when the module has none.
constexpr int BaudCodeOfRate(int32_t rate)
{
    if (rate <= 0)
        return -1;
    for (int code = 0; code < BaudCodeCount; ++code)
        if (BaudRates[code] == rate)
            return code;
    return -1;
}

// Parity code: 0 none, 1 odd, 2 even (the positions of "usart_PS").
inline constexpr int ParityCodeCount = 3;
inline constexpr std::array<std::string_view, ParityCodeCount> ParityNames = {"none", "odd",
                                                                              "even"};

// Stop-bits code: 0 one, 1 one and a half, 2 two (the positions of "usart_stop").
inline constexpr int StopCodeCount = 3;
inline constexpr std::array<std::string_view, StopCodeCount> StopBitsNames = {"1", "1.5", "2"};

// Station addresses the module takes; 0 addresses every module on the line.
inline constexpr int FirstStation = 1;
inline constexpr int LastStation = 254;
inline constexpr int BroadcastStation = 0;

// What a fresh (or reset) module talks at.
inline constexpr int FactoryStation = 1;
inline constexpr int FactoryBaudCode = 5; // 9600 bit/s
inline constexpr int FactoryParityCode = 0;
inline constexpr int FactoryStopCode = 0;

static_assert(BaudRateOfCode(FactoryBaudCode) == 9600);

} // namespace tq08
