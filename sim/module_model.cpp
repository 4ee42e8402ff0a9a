/*
 * Simulates the module's registers: it classifies each address, checks and stores writes, and
 * computes live readings from the clock. Reads and writes first ask kindOf whether the registers
 * allow the access, and writes then pass checkValue before store changes anything. Stored
 * registers live in nv_, while the present outputs, the random ID and the active line settings are
 * set anew by powerUp. Stored line settings therefore differ from the active ones between a write
 * and the next powerUp. Input readings in all layouts derive from inputFraction, so they describe
 * the same signal at a given moment.
 */
#include "sim/module_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "module/module_words.h"

namespace sim
{

namespace
{

// Analog input type codes, in the order of the console's type list.
constexpr uint16_t kAnalogTypeCodes[] = {0x2A, 0x2C, 0x2D, 0x2F, 0x40, 0x42};
// Sensor input type codes.
constexpr uint16_t kSensorTypeCodes[] = {0x00, 0x01, 0x10, 0x11, 0x12,
                                         0x13, 0x14, 0x15, 0x16, 0x17};
// Factory analog input types of CH1 to CH8: every type once, and current or
// 1-5 V on CH7 and CH8 so that their fault marks mean something.
constexpr uint16_t kFactoryAnalogTypes[kInputChannels] = {0x2A, 0x2C, 0x2D, 0x2F,
                                                          0x40, 0x42, 0x42, 0x2C};
// Full scale of the third (KESTRA) raw layout per analog type index.
constexpr double kKestraScale[] = {50000, 50000, 10000, 10000, 20000, 20000};

// Zero-based, so these are CH7 and CH8. They hold a constant fault condition instead of following
// the wave.
constexpr int kOpenCircuitChannel = 6;
constexpr int kOverRangeChannel = 7;
constexpr uint16_t kOpenCircuitMark = 0x7FF0;
constexpr uint16_t kOverRangeMark = 0x7FFF;
constexpr int16_t kErrorMark = -2048;

bool InBlock(uint16_t reg, uint16_t base, int channels)
{
    // The sum is computed as int, so a block near the top of the address range does not wrap to 0.
    return reg >= base && reg < base + channels;
}

template <typename T, size_t N> bool OneOf(const T (&table)[N], uint16_t value)
{
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Registers hold two's complement: 0xFFF6 reads as -10, which is -1.0 for a limit kept in tenths.
int16_t Signed(uint16_t v)
{
    return static_cast<int16_t>(v);
}

// Rounds to the nearest count, then limits it to 0 to 65535, so that a value outside cannot wrap
// in the cast.
uint16_t Clamp16(double v)
{
    return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}

} // namespace

int32_t LineSettings::baudRate() const
{
    return BaudRateOfCode(baudCode);
}

std::string LineSettings::describe() const
{
    static const char *const parity[] = {"N", "O", "E"};
    static const char *const stop[] = {"1", "1.5", "2"};
    std::string s = std::to_string(baudRate()) + " bit/s, 8 ";
    // A code outside the table prints as "?" instead of indexing past its end.
    s += parityCode >= 0 && parityCode < 3 ? parity[parityCode] : "?";
    s += " ";
    s += stopCode >= 0 && stopCode < 3 ? stop[stopCode] : "?";
    s += ", station " + std::to_string(address);
    return s;
}

// Holds an entry for each register that kindOf calls non-volatile. The at() lookups further down
// rely on this and would throw on a missing one, so a new stored register needs its default here.
std::map<uint16_t, uint16_t> FactoryNonVolatile()
{
    std::map<uint16_t, uint16_t> nv;
    const LineSettings factory;
    nv[Reg::Address] = uint16_t(factory.address);
    nv[Reg::BaudCode] = uint16_t(factory.baudCode);
    nv[Reg::StopCode] = uint16_t(factory.stopCode);
    nv[Reg::ParityCode] = uint16_t(factory.parityCode);
    for (int ch = 0; ch < kInputChannels; ++ch) {
        nv[Reg::InUpper + ch] = 1000; // 100.0
        nv[Reg::InLower + ch] = 0;
        nv[Reg::AnalogType + ch] = kFactoryAnalogTypes[ch];
        nv[Reg::DisplayMode + ch] = 1;
        nv[Reg::ConvRate + ch] = 5; // 128 SPS
    }
    nv[Reg::SensorType] = 0x00; // PT100
    nv[Reg::Calibration] = 0;
    for (int ch = 0; ch < kOutputChannels; ++ch) {
        nv[Reg::OutPowerUp + ch] = 0;
        nv[Reg::OutSource + ch] = 0;
        nv[Reg::OutUpper + ch] = 1000; // 100.0
        nv[Reg::OutLower + ch] = 0;
    }
    return nv;
}

ModuleModel::ModuleModel(Clock clock, uint32_t seed)
    : clock_(std::move(clock)), rng_(seed), nv_(FactoryNonVolatile())
{
    // powerUp reads the clock, the random generator and the stored registers, so all three must be
    // set before it runs.
    powerUp();
}

// Stands for a restart of the module. Only here do stored line settings become active and the
// outputs fall back to their power-up values, discarding what was written to them since. It also
// starts the reset window afresh and drops a pending restart request.
void ModuleModel::powerUp()
{
    active_ = storedLine();
    for (int ch = 0; ch < kOutputChannels; ++ch)
        present_[ch] = nv_[Reg::OutPowerUp + ch];
    // A fixed ID takes precedence and draws nothing from the generator; otherwise each power-up
    // gives a new one.
    randomId_ = fixedId_ ? *fixedId_
                         : static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng_));
    powerUpMs_ = clock_();
    restartRequested_ = false;
}

LineSettings ModuleModel::storedLine() const
{
    LineSettings line;
    line.address = nv_.at(Reg::Address);
    line.baudCode = nv_.at(Reg::BaudCode);
    line.stopCode = nv_.at(Reg::StopCode);
    line.parityCode = nv_.at(Reg::ParityCode);
    return line;
}

// Stores the settings without the range checks a register write gets, so the caller must pass
// valid ones. The active line stays as it is until powerUp.
void ModuleModel::setStoredLine(const LineSettings &line)
{
    nv_[Reg::Address] = uint16_t(line.address);
    nv_[Reg::BaudCode] = uint16_t(line.baudCode);
    nv_[Reg::StopCode] = uint16_t(line.stopCode);
    nv_[Reg::ParityCode] = uint16_t(line.parityCode);
    if (onNonVolatileChanged)
        onNonVolatileChanged();
}

bool ModuleModel::resetWindowOpen() const
{
    // The limit is inclusive: the window is still open when exactly resetWindowMs_ has passed.
    return clock_() - powerUpMs_ <= resetWindowMs_;
}

// Reading the request clears it, so one write of the restart register is reported once.
bool ModuleModel::takeRestartRequest()
{
    const bool requested = restartRequested_;
    restartRequested_ = false;
    return requested;
}

// The one map of which registers exist and how they may be accessed. An address that matches
// neither the switch nor a block is Missing, which reads and writes answer with an address
// exception.
ModuleModel::Kind ModuleModel::kindOf(uint16_t reg) const
{
    switch (reg) {
    case Reg::Address:
    case Reg::BaudCode:
    case Reg::StopCode:
    case Reg::ParityCode:
    case Reg::SensorType:
    case Reg::Calibration: return Kind::NonVolatile;
    case Reg::Temperature:
    case Reg::RandomId: return Kind::ReadOnly;
    case Reg::Restart:
    case Reg::Reset: return Kind::WriteOnly;
    default: break;
    }
    if (InBlock(reg, Reg::RawLayout1, kInputChannels) ||
        InBlock(reg, Reg::LiveValue, kInputChannels) ||
        InBlock(reg, Reg::RawKestra, kInputChannels))
        return Kind::ReadOnly;
    if (InBlock(reg, Reg::InUpper, kInputChannels) || InBlock(reg, Reg::InLower, kInputChannels) ||
        InBlock(reg, Reg::AnalogType, kInputChannels) ||
        InBlock(reg, Reg::DisplayMode, kInputChannels) ||
        InBlock(reg, Reg::ConvRate, kInputChannels))
        return Kind::NonVolatile;
    if (InBlock(reg, Reg::OutPresent, kOutputChannels))
        return Kind::Volatile;
    if (InBlock(reg, Reg::OutPowerUp, kOutputChannels) ||
        InBlock(reg, Reg::OutSource, kOutputChannels) ||
        InBlock(reg, Reg::OutUpper, kOutputChannels) ||
        InBlock(reg, Reg::OutLower, kOutputChannels))
        return Kind::NonVolatile;
    return Kind::Missing;
}

// Judges the value alone and returns Ok for registers it has no rule for, so the address must have
// passed kindOf already. Limits are not compared with each other, so an upper one may lie below
// its lower one.
Exception ModuleModel::checkValue(uint16_t reg, uint16_t value) const
{
    bool ok = true;
    if (reg == Reg::Address)
        ok = value >= 1 && value <= 254;
    else if (reg == Reg::BaudCode)
        ok = BaudRateOfCode(value) != 0;
    else if (reg == Reg::StopCode || reg == Reg::ParityCode)
        ok = value <= 2;
    else if (reg == Reg::Restart)
        ok = value == words_.restart;
    else if (reg == Reg::Reset)
        ok = value == words_.reset && resetWindowOpen();
    else if (reg == Reg::SensorType)
        ok = OneOf(kSensorTypeCodes, value);
    else if (reg == Reg::Calibration)
        ok = Signed(value) >= -128 && Signed(value) <= 127;
    else if (InBlock(reg, Reg::OutPresent, kOutputChannels) ||
             InBlock(reg, Reg::OutPowerUp, kOutputChannels))
        ok = value <= kFullScale;
    else if (InBlock(reg, Reg::OutSource, kOutputChannels))
        ok = value <= 8;
    else if (InBlock(reg, Reg::AnalogType, kInputChannels))
        ok = OneOf(kAnalogTypeCodes, value);
    else if (InBlock(reg, Reg::DisplayMode, kInputChannels))
        ok = value <= 1;
    else if (InBlock(reg, Reg::ConvRate, kInputChannels))
        ok = value <= 8;
    // Limits (signed tenths) take any value.
    return ok ? Ok : IllegalDataValue;
}

// The whole range is checked before a value is read, so one missing or write-only register fails
// the request and leaves the caller's vector untouched.
Exception ModuleModel::readHolding(uint16_t first, uint16_t count,
                                   std::vector<uint16_t> &values) const
{
    if (count < 1 || count > 125)
        return IllegalDataValue;
    if (uint32_t(first) + count > 0x10000)
        return IllegalDataAddress;
    // The counter is 32 bits wide because a range ending at register 65535 has its end at 65536,
    // which a 16-bit counter would never reach.
    for (uint32_t reg = first; reg < uint32_t(first) + count; ++reg) {
        const Kind kind = kindOf(uint16_t(reg));
        if (kind == Kind::Missing || kind == Kind::WriteOnly)
            return IllegalDataAddress;
    }
    values.clear();
    for (uint32_t reg = first; reg < uint32_t(first) + count; ++reg)
        values.push_back(valueOf(uint16_t(reg)));
    return Ok;
}

Exception ModuleModel::readInput(uint16_t first, uint16_t count,
                                 std::vector<uint16_t> &values) const
{
    if (count < 1 || count > 125)
        return IllegalDataValue;
    // Input registers are just the channels from address 0: with 8 channels, first 6 and count 3
    // give 9 and are refused.
    if (uint32_t(first) + count > kInputChannels)
        return IllegalDataAddress;
    values.clear();
    for (int ch = first; ch < first + count; ++ch)
        values.push_back(rawLayout2(ch));
    return Ok;
}

Exception ModuleModel::writeRegister(uint16_t reg, uint16_t value)
{
    return writeRegisters(reg, {value});
}

// Takes the whole block or nothing: every address and value is checked before the first store.
Exception ModuleModel::writeRegisters(uint16_t first, const std::vector<uint16_t> &values)
{
    if (values.empty() || values.size() > 123)
        return IllegalDataValue;
    if (uint32_t(first) + values.size() > 0x10000)
        return IllegalDataAddress;
    // Addresses go first in a loop of their own, so a bad address anywhere in the block outranks a
    // bad value before it.
    for (size_t i = 0; i < values.size(); ++i) {
        const Kind kind = kindOf(uint16_t(first + i));
        if (kind == Kind::Missing || kind == Kind::ReadOnly)
            return IllegalDataAddress;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (const Exception e = checkValue(uint16_t(first + i), values[i]); e != Ok)
            return e;
    }
    bool nvChanged = false;
    for (size_t i = 0; i < values.size(); ++i)
        store(uint16_t(first + i), values[i], nvChanged);
    // Called once per request, after the last store, so the listener finds the complete block in
    // place.
    if (nvChanged && onNonVolatileChanged)
        onNonVolatileChanged();
    if (onOutputWritten) {
        for (size_t i = 0; i < values.size(); ++i) {
            // The difference is signed, so registers below the output block give a negative
            // channel and are skipped. The callback also comes when the value written equals the
            // old one.
            const int ch = int(first + i) - int(Reg::OutPresent);
            if (ch >= 0 && ch < kOutputChannels)
                onOutputWritten(ch);
        }
    }
    return Ok;
}

// Does no checking of its own; writeRegisters has done it. nvChanged is only ever set, never
// cleared, so it adds up over a block.
void ModuleModel::store(uint16_t reg, uint16_t value, bool &nvChanged)
{
    if (reg == Reg::Restart) {
        // The restart is merely noted; it happens when the owner takes the request and calls
        // powerUp.
        restartRequested_ = true;
    } else if (reg == Reg::Reset) {
        // Factory line settings, in effect from the next restart like any
        // other write of the communication parameters.
        const LineSettings factory;
        nv_[Reg::Address] = uint16_t(factory.address);
        nv_[Reg::BaudCode] = uint16_t(factory.baudCode);
        nv_[Reg::StopCode] = uint16_t(factory.stopCode);
        nv_[Reg::ParityCode] = uint16_t(factory.parityCode);
        nvChanged = true;
    } else if (InBlock(reg, Reg::OutPresent, kOutputChannels)) {
        present_[reg - Reg::OutPresent] = value;
    } else {
        nv_[reg] = value;
        nvChanged = true;
    }
}

// Computed and volatile registers are picked out first, and what remains comes from nv_. The 0 for
// an unknown register is not seen through readHolding, which refuses such addresses beforehand.
uint16_t ModuleModel::valueOf(uint16_t reg) const
{
    if (InBlock(reg, Reg::RawLayout1, kInputChannels))
        return rawLayout1(reg - Reg::RawLayout1);
    if (InBlock(reg, Reg::LiveValue, kInputChannels))
        return uint16_t(liveValue(reg - Reg::LiveValue));
    if (InBlock(reg, Reg::RawKestra, kInputChannels))
        return rawKestra(reg - Reg::RawKestra);
    if (InBlock(reg, Reg::OutPresent, kOutputChannels))
        return present_[reg - Reg::OutPresent];
    if (reg == Reg::Temperature)
        return uint16_t(temperature());
    if (reg == Reg::RandomId)
        return randomId_;
    const auto it = nv_.find(reg);
    return it == nv_.end() ? 0 : it->second;
}

// Checks all values before it stores one, so a refused set changes nothing. Registers absent from
// the set keep their value. No change callback is made, and line settings and outputs follow only
// at the next powerUp.
bool ModuleModel::loadNonVolatile(const std::map<uint16_t, uint16_t> &values, std::string &error)
{
    for (const auto &[reg, value] : values) {
        if (kindOf(reg) != Kind::NonVolatile) {
            error = "register " + std::to_string(reg) + " is not kept in non-volatile memory";
            return false;
        }
        if (checkValue(reg, value) != Ok) {
            error = "register " + std::to_string(reg) + " cannot hold " + std::to_string(value);
            return false;
        }
    }
    for (const auto &[reg, value] : values)
        nv_[reg] = value;
    return true;
}

// Analog-input side: slow sine waves, one period and phase per channel, so
// that every reading changes from one request to the next.
double ModuleModel::inputFraction(int ch) const
{
    if (ch == kOpenCircuitChannel)
        return 0.0;
    if (ch == kOverRangeChannel)
        return 1.0;
    const double t = double(clock_()) / 1000.0;
    const double period = 20.0 + 3.0 * ch;
    // Swings between 0.1 and 0.9, so the moving channels never reach either end of the range. CH1
    // takes 20 s for a period and CH6 35 s.
    return 0.5 + 0.4 * std::sin(2 * std::numbers::pi * t / period + 0.7 * ch);
}

// The position in the type table also selects the scale in kKestraScale and, by being even or odd,
// the first layout's range. The order of both tables must therefore stay in step.
int ModuleModel::inputTypeIndex(int ch) const
{
    const uint16_t code = nv_.at(Reg::AnalogType + ch);
    const auto it = std::find(std::begin(kAnalogTypeCodes), std::end(kAnalogTypeCodes), code);
    return it == std::end(kAnalogTypeCodes) ? 0 : int(it - std::begin(kAnalogTypeCodes));
}

// First layout: the ranges that start at zero (0-5 V, 0-10 V, 0-20 mA) count
// from 32767; the offset ranges use the whole 16 bits.
uint16_t ModuleModel::rawLayout1(int ch) const
{
    const double f = inputFraction(ch);
    // Even positions are the types that start at zero. At half range they give 32767 + 16384 =
    // 49151, the others 32768; at full range both reach 65535.
    if (inputTypeIndex(ch) % 2 == 0)
        return Clamp16(32767 + f * 32768);
    return Clamp16(f * 65535);
}

uint16_t ModuleModel::rawLayout2(int ch) const
{
    return Clamp16(inputFraction(ch) * 65535);
}

uint16_t ModuleModel::rawKestra(int ch) const
{
    // The marks replace the count whatever type is set for the channel.
    if (ch == kOpenCircuitChannel)
        return kOpenCircuitMark;
    if (ch == kOverRangeChannel)
        return kOverRangeMark;
    // A type with scale 10000 gives 5000 at half range.
    return Clamp16(inputFraction(ch) * kKestraScale[inputTypeIndex(ch)]);
}

int16_t ModuleModel::liveValue(int ch) const
{
    if (ch == kOpenCircuitChannel)
        return kErrorMark;
    const double upper = Signed(nv_.at(Reg::InUpper + ch));
    const double lower = Signed(nv_.at(Reg::InLower + ch));
    // With limits 1000 and 0, half range gives 500, which is 50.0. An upper limit below the lower
    // one simply reverses the direction. The over-range channel reads its upper limit, as its
    // fraction is 1.
    const long v = std::lround(lower + inputFraction(ch) * (upper - lower));
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

int16_t ModuleModel::temperature() const
{
    const double t = double(clock_()) / 1000.0;
    // Moves between 241 and 265 around 253, one full swing every 90 s.
    return static_cast<int16_t>(253 + std::lround(12 * std::sin(2 * std::numbers::pi * t / 90.0)));
}

} // namespace sim
