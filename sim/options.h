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

// A line beside the first: a pseudo-terminal of its own with a symbolic link
// at `path`, and its own modules.
struct ExtraLine {
    std::string path;                 // --line PATH
    std::vector<ModuleEntry> modules; // the --module options after it; none: one module
};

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
    std::vector<OutputError> errors;  // --error: the outputs' errors of a module without error=
    std::vector<ExtraLine> lines;     // --line: the lines beside the first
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
