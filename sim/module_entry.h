#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace sim
{

// An output's analog error: what the channel puts out is its set value x
// (1 + gain/100) + offset, the offset in % of the full range (20 mA or 10 V).
// Its registers read back the value set, as a real module's do; a meter on
// the output measures the error.
struct OutputError {
    int ch = 0; // 0 for CH1
    double gainPercent = 0;
    double offsetPercent = 0;
};

// "CH2:1.5%" (a gain error) or "CH2:0%:-0.1%" (gain and offset): the
// value of --error and of a module's error=.
bool ParseOutputError(const std::string &text, OutputError &error, std::string &why);

// The output's value as it is put out, in mA (current) or V, for the raw
// value `raw` set in its register.
double OutputSignal(int raw, bool current, const std::vector<OutputError> &errors, int ch);

// One module on the simulated line, as given by --module
// KEY=VALUE[,KEY=VALUE...]. A key left out takes the value of the
// single-module option (--address, --baud, --state, --fault ...).
struct ModuleEntry {
    std::optional<int> address;
    std::optional<int> baudCode;
    std::optional<int> stopCode;
    std::optional<int> parityCode;
    std::optional<uint16_t> id;       // fixed random ID
    std::optional<std::string> state; // state file
    std::vector<Fault> faults;        // its own faults, in place of --fault
    std::vector<OutputError> errors;  // its outputs' errors, in place of --error
};

// Keys: address (1-254), baud (a rate of the module), parity (none/odd/even),
// stop (1/1.5/2), id (0-65535, decimal or 0x-hex), state (a file), fault
// (as --fault; repeatable), error (as --error; repeatable, one per channel).
bool ParseModuleEntry(const std::string &text, ModuleEntry &entry, std::string &error);

} // namespace sim
