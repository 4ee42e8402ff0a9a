#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace sim
{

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
};

// Keys: address (1-254), baud (a rate of the module), parity (none/odd/even),
// stop (1/1.5/2), id (0-65535, decimal or 0x-hex), state (a file), fault
// (as --fault; repeatable).
bool ParseModuleEntry(const std::string &text, ModuleEntry &entry, std::string &error);

} // namespace sim
