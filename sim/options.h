#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/module_words.h"
#include "sim/faults.h"
#include "sim/line_faults.h"
#include "sim/listen_url.h"
#include "sim/meter.h"
#include "sim/module_entry.h"

namespace sim
{

struct Options {
    std::string link;   // --link PATH
    std::string tap;    // --tap PATH
    bool tapLumps = false; // --tap-lumps
    std::string secondMaster; // --second-master PATH
    std::string device; // --device PATH
    std::string state;  // --state FILE
    std::optional<ListenUrl> listen; // --listen URL
    std::optional<int> address;
    std::optional<int> baudCode;
    std::optional<int> stopCode;
    std::optional<int> parityCode;
    int64_t resetWindowMs = 2000;
    ModuleWords::Words words; // --reset-word, --restart-word
    std::optional<uint32_t> seed;
    std::vector<Fault> faults;
    bool verbose = false;
    bool exitWithParent = false;
    bool help = false;
    std::vector<ModuleEntry> modules; // --module, in line order; none: one module
    bool wireTime = false;           // --wire-time
    std::optional<int> turnaroundMs; // --turnaround MS
    LineFaults line;                 // --echo, --lumps, --stray-*, --pieces
    MeterOptions meter;              // --meter-*: the simulated bench meter
};

// Options as "--name value" or "--name=value"; the program name is not part
// of `args`.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error);

std::string HelpText();

} // namespace sim
