/*
 * Holds the tables that pair line-setting texts with library codes, and converts baud rates both
 * ways. The two lookups fill the tables on first use; code that reads the arrays directly must
 * call InitLineTables first, since the texts are null pointers until then.
 */
#include "serial/line_tables.h"

#include <cmath>
#include <cstdlib>

namespace Global {
bool LineTablesReady = false;
std::array<const char *, 20> BaudRates{};
std::array<int16_t, 20> BaudCodes{};
std::array<const char *, 5> ParityNames{};
std::array<int16_t, 5> ParityCodes{};
std::array<const char *, 4> DataBitsNames{};
std::array<int16_t, 4> DataBitsCodes{};
std::array<const char *, 2> StopBitsNames{};
std::array<int16_t, 2> StopBitsCodes{};

void InitLineTables()
{
    if (LineTablesReady)
        return;
    BaudRates = {"50",   "75",   "110",  "134",  "150",   "300",   "600",
                 "1200", "1800", "2400", "4800", "7200",  "9600",  "19200",
                 "38400", "57600", "115200", "230400", "460800", "921600"};
    // A baud code is its row number: "9600" stands in row 12 and has code 12.
    for (int16_t i = 0; i < 20; ++i)
        BaudCodes[static_cast<size_t>(i)] = i;
    ParityNames = {"None", "Even", "Odd", "Mark", "Space"};
    // Paired with the names by position: Even is 0x18 and Odd 0x08.
    ParityCodes = {0, 0x18, 0x08, 0x28, 0x38};
    DataBitsNames = {"5", "6", "7", "8"};
    DataBitsCodes = {0, 1, 2, 3};
    StopBitsNames = {"1", "2"};
    StopBitsCodes = {0, 4};
    LineTablesReady = true;
}

int16_t LookupBaudCode(int32_t baudrate)
{
    InitLineTables();
    for (size_t row = 0; row < BaudRates.size(); ++row) {
        if (std::atol(BaudRates[row]) == baudrate)
            return BaudCodes[row];
    }
    return -1;
}

int32_t BaudRateOfCode(int code)
{
    InitLineTables();
    for (size_t row = 0; row < BaudCodes.size(); ++row) {
        if (BaudCodes[row] == code)
            return static_cast<int32_t>(std::atol(BaudRates[row]));
    }
    return 0;
}
int32_t OpenWriteTimeoutMs(int32_t baud)
{
    // `baud` must not be 0. For 9600 the quotient rounds to 0, is raised to 1, tripled to 3 and
    // raised to 100; 10 bit/s gives 100 * 3 = 300.
    double t = std::nearbyint(1000.0 / baud);
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < 100)
        t = 100;
    return static_cast<int32_t>(t);
}

} // namespace Global
