#pragma once

#include <array>
#include <cstdint>

// Line-setting tables: each row pairs a text with the library's code.
namespace Global {
extern bool LineTablesReady;
extern std::array<const char *, 20> BaudRates;
extern std::array<int16_t, 20> BaudCodes;
extern std::array<const char *, 5> ParityNames;
extern std::array<int16_t, 5> ParityCodes;
extern std::array<const char *, 4> DataBitsNames;
extern std::array<int16_t, 4> DataBitsCodes;
extern std::array<const char *, 2> StopBitsNames;
extern std::array<int16_t, 2> StopBitsCodes;

void InitLineTables();
// Library code for a rate in bit/s, or -1 when the table has no row for it.
int16_t LookupBaudCode(int32_t baudrate);
// The rate in bit/s of a library baud code, or 0 for an unknown code.
int32_t BaudRateOfCode(int code);
// The write time-out a port opened at `baud` bit/s gets: 1000 / rate,
// rounded half to even, at least 1, times 3, at least 100 ms.
int32_t OpenWriteTimeoutMs(int32_t baud);
} // namespace Global
