#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "module/line_codes.h"
#include "module/module_words.h"
#include "module/registers.h"

// The register model of a TQ08-R analog-output module, with the registers of
// a sister analog-input module beside it. Plain C++, no I/O: the simulator
// program puts it on a serial line, tests drive it in-process.
namespace sim
{

inline constexpr int kOutputChannels = tq08::OutputChannels;
inline constexpr int kInputChannels = tq08::InputChannels;

// Modbus exception codes the module answers with; 0 means the request passed.
enum Exception : uint8_t {
    Ok = 0,
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
};

// Register numbers of the module, shared with the console.
namespace Reg = tq08::Reg;

// The module's serial settings, as codes of its registers.
struct LineSettings {
    int address = tq08::FactoryStation;       // 1 to 254
    int baudCode = tq08::FactoryBaudCode;     // 2 to 11 (tq08::BaudRates)
    int stopCode = tq08::FactoryStopCode;     // 0 = 1, 1 = 1.5, 2 = 2 stop bits
    int parityCode = tq08::FactoryParityCode; // 0 none, 1 odd, 2 even

    int32_t baudRate() const;
    // "9600 bit/s, 8 N 1, station 1"
    std::string describe() const;
    bool operator==(const LineSettings &) const = default;
};

using tq08::BaudCodeOfRate;
using tq08::BaudRateOfCode;

class ModuleModel
{
public:
    // Monotonic milliseconds; the reset window and the changing analog-input
    // values run on it.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kResetWindowMs = tq08::ResetWindowMs;
    static constexpr uint16_t kFullScale = tq08::FullScaleRaw;

    // A fresh module (factory settings), powered up at once.
    ModuleModel(Clock clock, uint32_t seed);

    // Power-up and restart: the stored line settings come into effect, each
    // output takes its power-up value, a new random ID is drawn and the reset
    // window opens.
    void powerUp();

    // Function 03 / 04 / 06 / 16 on registers. Reads fill `values` only when
    // the result is Ok. Multi-register writes are all or nothing.
    Exception readHolding(uint16_t first, uint16_t count, std::vector<uint16_t> &values) const;
    Exception readInput(uint16_t first, uint16_t count, std::vector<uint16_t> &values) const;
    Exception writeRegister(uint16_t reg, uint16_t value);
    Exception writeRegisters(uint16_t first, const std::vector<uint16_t> &values);

    // True once after the restart word was accepted: the module restarts
    // (powerUp) as soon as its reply has gone out.
    bool takeRestartRequest();

    // Settings in effect since the last power-up, and those stored for the next.
    const LineSettings &activeLine() const { return active_; }
    LineSettings storedLine() const;
    // Replaces the stored line settings (start-up options of the simulator).
    void setStoredLine(const LineSettings &line);

    bool resetWindowOpen() const;
    void setResetWindowMs(int64_t ms) { resetWindowMs_ = ms; }
    // The confirmation words this module takes (the defaults unless told otherwise).
    void setWords(const ModuleWords::Words &words) { words_ = words; }
    const ModuleWords::Words &words() const { return words_; }
    uint16_t randomId() const { return randomId_; }
    // A random ID that every power-up takes instead of a drawn one (none: drawn).
    void setFixedRandomId(std::optional<uint16_t> id) { fixedId_ = id; }
    bool hasFixedRandomId() const { return fixedId_.has_value(); }
    int64_t powerUpTimeMs() const { return powerUpMs_; }

    // The non-volatile registers (register -> value), for a state file.
    std::map<uint16_t, uint16_t> nonVolatile() const { return nv_; }
    // Takes stored registers; every one must be a non-volatile register and
    // hold a value the module accepts. On failure nothing changes.
    bool loadNonVolatile(const std::map<uint16_t, uint16_t> &values, std::string &error);

    // Called after every change of the non-volatile memory.
    std::function<void()> onNonVolatileChanged;
    // Called after each write that sets output ch's present value (whether
    // or not the value changed).
    std::function<void(int ch)> onOutputWritten;

    // The signal of analog-input channel ch as a fraction of its range at
    // this moment (0 to 1); CH7 (ch 6) is open-circuit, CH8 (ch 7) over range.
    double inputFraction(int ch) const;

private:
    enum class Kind { Missing, ReadOnly, WriteOnly, Volatile, NonVolatile };
    Kind kindOf(uint16_t reg) const;
    Exception checkValue(uint16_t reg, uint16_t value) const;
    uint16_t valueOf(uint16_t reg) const;
    void store(uint16_t reg, uint16_t value, bool &nvChanged);
    uint16_t rawLayout1(int ch) const;
    uint16_t rawLayout2(int ch) const;
    uint16_t rawKestra(int ch) const;
    int16_t liveValue(int ch) const;
    int16_t temperature() const;
    int inputTypeIndex(int ch) const;

    Clock clock_;
    std::mt19937 rng_;
    std::map<uint16_t, uint16_t> nv_;
    uint16_t present_[kOutputChannels] = {};
    LineSettings active_;
    uint16_t randomId_ = 0;
    int64_t powerUpMs_ = 0;
    int64_t resetWindowMs_ = kResetWindowMs;
    bool restartRequested_ = false;
    ModuleWords::Words words_;
    std::optional<uint16_t> fixedId_;
};

// The factory contents of the non-volatile memory.
std::map<uint16_t, uint16_t> FactoryNonVolatile();

} // namespace sim
