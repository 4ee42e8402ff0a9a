#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/listen_url.h"

// The simulated bench meter: a SCPI digital multimeter wired to one output
// of a simulated module, measuring it in DC amps or DC volts with a gain and
// offset error, noise and a first-order settling after each change. Plain
// C++, no I/O: sim/meter_port.h puts it on a TCP port.
namespace sim
{

// What the meter can be made to do wrong, from its Nth reading on.
enum class MeterFaultKind {
    NoAnswer, // nothing answered any more on that connection
    Garbage,  // a reading that is no number
    Overload, // the overload reading (9.9E+37)
    Drop,     // the connection closed instead of the reading (once)
};

struct MeterFault {
    MeterFaultKind kind = MeterFaultKind::NoAnswer;
    int from = 1; // the first reading it spoils, counted from 1
};

// --meter-wired STATION:last: the output of that station written last.
inline constexpr int kWiredLastOfStation = -1;
// --meter-wired last: the output written last on any line, at any station.
inline constexpr int kWiredLastAnywhere = -2;

struct MeterOptions {
    std::optional<ListenUrl> listen; // --meter-listen
    int station = 0;                 // --meter-wired STATION:CHn; 0: the first module
    int ch = 0;                      // 0 for CH1, or kWiredLastOfStation, kWiredLastAnywhere
    double gainPercent = 0;          // --meter-error GAIN%[,OFFSET]
    double offset = 0;               // in mA or V, as measured
    double noise = 0;                // --meter-noise: peak, in mA or V
    int settleMs = 0;                // --meter-settle: the time constant
    double rate = 5;                 // --meter-rate: readings a second
    std::string dial;                // --meter-dial: a function set at the front panel
    std::vector<MeterFault> faults;  // --meter-fault
};

// Takes one --meter-* option; false with `error` when its value is refused.
// `handled` is false for an option that is no meter option.
bool ParseMeterOption(const std::string &name, const std::string &value, MeterOptions &options,
                      std::string &error);
// Whether `name` is one of the meter's options.
bool IsMeterOption(const std::string &name);

// The identity the meter gives to *IDN?.
std::string MeterIdentity();

class SimMeter
{
public:
    // The wired output's value at this moment, in mA (current = true) or V;
    // nothing when the module is not there.
    using Source = std::function<std::optional<double>(bool current)>;

    SimMeter(const MeterOptions &options, Source source, uint32_t seed);

    // One answer to send, due at `dueUs`; `drop`: close the connection
    // instead; `text` empty with neither: nothing to send.
    struct Answer {
        std::string text; // without the line end
        int64_t dueUs = 0;
        bool drop = false;
        bool reading = false; // the reading, taken when it is due: Reading()
    };

    // Takes one line sent to the meter (commands separated by ';'), at
    // `nowUs`; the answers to its queries, in order.
    std::vector<Answer> Take(const std::string &line, int64_t nowUs);
    // Follows the wired output: called often, at least whenever a request
    // to the module was answered.
    void Update(int64_t nowUs);
    // A new connection: the stalled state of a no-answer fault ends with it.
    void NewConnection() { silent_ = false; }

    // The function: "CURR" or "VOLT" (DC), or what the dial is set to.
    const std::string &Function() const { return function_; }
    // What the input is at `nowUs` (without the meter's error and noise).
    double InputAt(int64_t nowUs) const;
    int Readings() const { return readings_; }

    // The reading's text at `nowUs`, as the meter answers READ?.
    std::string Reading(int64_t nowUs);

private:
    bool Current() const { return function_ == "CURR"; }

    MeterOptions options_;
    Source source_;
    std::mt19937 rng_;
    std::string function_ = "VOLT";
    // First-order settling toward `target_` from `start_` since `sinceUs_`.
    double target_ = 0;
    double start_ = 0;
    int64_t sinceUs_ = 0;
    bool known_ = false;
    int readings_ = 0;     // readings asked for so far
    int64_t busyUntilUs_ = 0; // one reading after another
    bool silent_ = false;
    bool dropped_ = false;
};

} // namespace sim
