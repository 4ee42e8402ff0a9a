#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/line_check.h"
#include "sim/module_model.h"
#include "sim/options.h"

namespace sim
{

class ModbusFramer;

// The turnaround with --wire-time when --turnaround does not say: a little
// more than the 3.5 character times after which a module at 9600 bit/s knows
// that a request has ended.
inline constexpr int kDefaultWireTurnaroundMs = 5;

// Modules that answer the same request never start in step: each one after
// the first starts this many of its bit times after the one before it (their
// clocks and turnarounds differ), so that even equal replies garble.
inline constexpr double kCollisionSkewBits = 1.5;

// Bytes for the line at a given moment (monotonic microseconds).
struct LineOutput {
    int64_t dueUs = 0;
    std::vector<uint8_t> bytes;
    std::vector<size_t> restarts; // modules that restart once these are out
    bool endsBurst = true;        // the log shows a "tx" line after these
    bool drop = false;            // network: the connection closed instead of the answer
    bool stall = false;           // network: nothing more answered on the connection
    uint64_t connection = 0;      // network: the connection that asked
};

// The modules on one simulated RS-485 line: without --module the one module
// of the single-module options, with it exactly the modules given, in line
// order. Each has its own register model, random ID, faults and state file.
class Bus
{
public:
    using Clock = std::function<int64_t()>; // monotonic microseconds
    using Report = std::function<void(const std::string &)>;

    // `note` gets the log's "--" notes, `error` what must go to stderr.
    Bus(const Options &options, uint32_t seed, Clock clock, Report note, Report error);
    ~Bus();

    // Loads the state files, brings the settings of the options into effect
    // and powers every module up; false (after an error) when it cannot.
    bool setUp();

    size_t size() const { return modules_.size(); }
    ModuleModel &model(size_t i);
    const ModuleModel &model(size_t i) const;
    // "module address=1 id=0x1A2B baud=9600 parity=none stop=1"
    std::string startLine(size_t i) const;
    // Module i's outputs' errors (error=, else --error).
    const std::vector<OutputError> &outputErrors(size_t i) const;

    // What goes on the line in answer to one received frame whose last byte
    // came at `endUs`, handled at `nowUs`. `seen` is the master's side of a
    // pseudo-terminal (rate and stop bits), null on a real device, whose line
    // runs at the first module's settings.
    std::vector<LineOutput> answer(const std::vector<uint8_t> &frame, const ObservedLine *seen,
                                   int64_t endUs, int64_t nowUs, ModbusFramer &framer);

    // Restart (power-up) of module i after its reply went out.
    void restart(size_t i);

    int64_t turnaroundUs() const { return turnaroundUs_; }

private:
    struct Module;
    // A piece of one module's reply: its bytes, `offsetUs` after the reply's start.
    struct Segment {
        int64_t offsetUs = 0;
        std::vector<uint8_t> bytes;
    };
    struct Reply {
        size_t module = 0;
        std::vector<Segment> segments;
        bool restartAfter = false;
        bool drop = false;
        bool stall = false;
    };

    bool setUpModule(size_t i, const ModuleEntry &entry);
    void powerUpDistinct(size_t i);
    Reply replyOf(size_t i, const std::vector<uint8_t> &request, ModbusFramer &framer);
    void schedule(const Reply &reply, int64_t startUs, std::vector<LineOutput> &out) const;
    void surround(std::vector<LineOutput> &out, double charUs) const;
    void collide(const std::vector<Reply> &replies, int64_t startUs, const LineSettings &receiver,
                 ModbusFramer &framer, std::vector<LineOutput> &out);

    Options options_;
    uint32_t seed_;
    Clock clock_;
    Report note_;
    Report error_;
    int64_t turnaroundUs_ = 0;
    std::vector<std::unique_ptr<Module>> modules_;
};

} // namespace sim
