// The simulated module's register model, driven in-process with a clock the
// test moves.
#ifdef TQ08R_HAVE_SIMCORE

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <QTemporaryDir>

#include "module/module_words.h"
#include "sim/faults.h"
#include "sim/line_check.h"
#include "sim/modbus_pdu.h"
#include "sim/module_model.h"
#include "sim/options.h"
#include "sim/state_file.h"

using namespace sim;

namespace
{

// Fixture with one simulated module whose clock is the member now, so a test passes time by adding
// milliseconds and nothing sleeps. The seed is fixed, which makes the module's random draws the
// same on each run.
class ModelTest : public ::testing::Test
{
protected:
    // Declared before model because members are built in that order and the clock function given
    // to model reads this one.
    int64_t now = 50000;
    ModuleModel model{[this] { return now; }, 1234u};

    // Reads one holding register. A failed read is recorded as a test failure but does not stop
    // the test, so an empty result has to be guarded; 0xDEAD then stands in as a value that is
    // easy to spot in the output.
    uint16_t read(uint16_t reg)
    {
        std::vector<uint16_t> values;
        EXPECT_EQ(model.readHolding(reg, 1, values), Ok) << "register " << reg;
        return values.empty() ? 0xDEAD : values[0];
    }
    // Restarts the module in the three steps its host would take: the accepted word merely leaves
    // a request, takeRestartRequest collects it, and powerUp carries it out. A failing ASSERT here
    // returns from this helper alone, and the calling test goes on.
    void restartByWord()
    {
        ASSERT_EQ(model.writeRegister(Reg::Restart, ModuleWords::RestartWord), Ok);
        ASSERT_TRUE(model.takeRestartRequest());
        model.powerUp();
    }
};

// The line registers hold codes, not plain values: baud code 5 is 9600 bit/s, and stop and parity
// code 0 give "N 1". The tests below compare with a default LineSettings{}, which is tied to these
// factory values here.
TEST_F(ModelTest, FreshModuleHasFactorySettings)
{
    EXPECT_EQ(read(Reg::BaudCode), 5);
    EXPECT_EQ(read(Reg::Address), 1);
    EXPECT_EQ(read(Reg::StopCode), 0);
    EXPECT_EQ(read(Reg::ParityCode), 0);
    EXPECT_EQ(model.activeLine(), LineSettings{});
    EXPECT_EQ(model.activeLine().baudRate(), 9600);
    EXPECT_EQ(model.activeLine().describe(), "9600 bit/s, 8 N 1, station 1");
    for (int ch = 0; ch < kOutputChannels; ++ch)
        EXPECT_EQ(read(Reg::OutPresent + ch), 0);
}

// The module keeps two sets of line settings, the stored one that register reads show and the
// active one the line runs on. Powering up is what copies the first to the second.
TEST_F(ModelTest, LineWritesAreStoredAndTakeEffectAtRestart)
{
    ASSERT_EQ(model.writeRegister(Reg::Address, 17), Ok);
    ASSERT_EQ(model.writeRegister(Reg::BaudCode, 11), Ok);
    ASSERT_EQ(model.writeRegister(Reg::StopCode, 2), Ok);
    ASSERT_EQ(model.writeRegister(Reg::ParityCode, 1), Ok);
    // Reads show what is stored; the line keeps its settings until restart.
    EXPECT_EQ(read(Reg::Address), 17);
    EXPECT_EQ(read(Reg::BaudCode), 11);
    EXPECT_EQ(model.activeLine(), LineSettings{});
    // Storing line settings must not ask for a restart by itself; the request comes from the
    // restart word.
    EXPECT_FALSE(model.takeRestartRequest());

    restartByWord();
    // The fields are in the order address, baud code, stop code, parity code, so this is station
    // 17 at code 11, which is 115200 bit/s.
    const LineSettings expected{17, 11, 2, 1};
    EXPECT_EQ(model.activeLine(), expected);
    EXPECT_EQ(model.activeLine().baudRate(), 115200);
}

// Present values are lost at a restart and replaced by the power-up values. Output 0 was set to 99
// but has no power-up value of its own, so it falls back to 0, while output 1 goes from 8000 to
// 1234.
TEST_F(ModelTest, RestartGivesEachOutputItsPowerUpValue)
{
    ASSERT_EQ(model.writeRegister(Reg::OutPowerUp + 1, 1234), Ok);
    ASSERT_EQ(model.writeRegister(Reg::OutPowerUp + 3, 16000), Ok);
    ASSERT_EQ(model.writeRegister(Reg::OutPresent + 1, 8000), Ok);
    ASSERT_EQ(model.writeRegister(Reg::OutPresent + 0, 99), Ok);
    EXPECT_EQ(read(Reg::OutPresent + 1), 8000);

    restartByWord();
    EXPECT_EQ(read(Reg::OutPresent + 0), 0);
    EXPECT_EQ(read(Reg::OutPresent + 1), 1234);
    EXPECT_EQ(read(Reg::OutPresent + 2), 0);
    EXPECT_EQ(read(Reg::OutPresent + 3), 16000);
    EXPECT_EQ(read(Reg::OutPowerUp + 1), 1234);
}

TEST_F(ModelTest, RestartWordOnlyRestarts)
{
    // Flipping the lowest bit gives a near miss, which shows that the whole word is compared. The
    // reset word is refused here as well, since each register takes its own word.
    EXPECT_EQ(model.writeRegister(Reg::Restart, ModuleWords::RestartWord ^ 1), IllegalDataValue);
    EXPECT_EQ(model.writeRegister(Reg::Restart, ModuleWords::ResetWord), IllegalDataValue);
    EXPECT_FALSE(model.takeRestartRequest());
    EXPECT_EQ(model.writeRegister(Reg::Restart, ModuleWords::RestartWord), Ok);
    EXPECT_TRUE(model.takeRestartRequest());
    EXPECT_FALSE(model.takeRestartRequest()) << "one restart per accepted word";
}

// The words are given in the order reset, restart. Once they are replaced, the standard words must
// fail at both registers. The clock has not moved since power-up, so the reset window is still
// open and the refused reset is down to the word.
TEST_F(ModelTest, AModuleWithOtherWordsTakesOnlyThose)
{
    model.setWords({0x1234, 0xBEEF});
    EXPECT_EQ(model.writeRegister(Reg::Restart, ModuleWords::RestartWord), IllegalDataValue);
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::ResetWord), IllegalDataValue);
    EXPECT_EQ(model.writeRegister(Reg::Reset, 0x1234), Ok);
    EXPECT_EQ(model.writeRegister(Reg::Restart, 0xBEEF), Ok);
    EXPECT_TRUE(model.takeRestartRequest());
}

// The reset word is taken for a limited time after power-up, 2000 ms by the tests on either side
// of it. A reset changes the stored line settings and leaves the running line alone until the next
// restart, so the host still gets its reply at the old settings.
TEST_F(ModelTest, ResetWordInsideTheWindowStoresFactoryLineSettings)
{
    ASSERT_EQ(model.writeRegister(Reg::BaudCode, 6), Ok);
    ASSERT_EQ(model.writeRegister(Reg::Address, 9), Ok);
    ASSERT_EQ(model.writeRegister(Reg::ParityCode, 2), Ok);
    ASSERT_EQ(model.writeRegister(Reg::StopCode, 2), Ok);
    restartByWord(); // now 19200 8 E 2, station 9; the window opens again
    ASSERT_EQ(model.activeLine(), (LineSettings{9, 6, 2, 2}));

    // One millisecond before the window ends; the test below uses 2001 to land just past it.
    now += 1999;
    EXPECT_TRUE(model.resetWindowOpen());
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::ResetWord), Ok);
    EXPECT_EQ(model.storedLine(), LineSettings{});
    EXPECT_EQ(model.activeLine(), (LineSettings{9, 6, 2, 2})) << "in effect after restart";
    restartByWord();
    EXPECT_EQ(model.activeLine(), LineSettings{});
}

// A reset that comes too late must change nothing: the stored baud code stays 7. The restart then
// starts the window afresh from the current clock, so 500 ms later the same word works and the
// code returns to 5.
TEST_F(ModelTest, ResetWordOutsideTheWindowIsRefused)
{
    ASSERT_EQ(model.writeRegister(Reg::BaudCode, 7), Ok);
    now += 2001;
    EXPECT_FALSE(model.resetWindowOpen());
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::ResetWord), IllegalDataValue);
    EXPECT_EQ(read(Reg::BaudCode), 7);

    // A restart opens the window again.
    restartByWord();
    now += 500;
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::ResetWord), Ok);
    EXPECT_EQ(read(Reg::BaudCode), 5);
}

TEST_F(ModelTest, ResetNeedsTheResetWord)
{
    // Time stands still in this test, so the window is open and the wrong word is the sole reason
    // for the refusal.
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::RestartWord), IllegalDataValue);
    EXPECT_EQ(model.writeRegister(Reg::Reset, 0), IllegalDataValue);
}

TEST_F(ModelTest, ResetWindowLengthIsAdjustable)
{
    // With a window of 0 ms, a single millisecond after power-up is already too late.
    model.setResetWindowMs(0);
    now += 1;
    EXPECT_EQ(model.writeRegister(Reg::Reset, ModuleWords::ResetWord), IllegalDataValue);
}

// A register and a value to write to it, shared by the refused and the accepted suites below.
// Signed settings are given as their 16-bit two's complement form.
struct ValueCase {
    uint16_t reg;
    uint16_t value;
};

// Combines the module fixture with a parameter, so each case starts on a freshly built module and
// cannot be influenced by the one before.
class RefusedValueTest : public ModelTest, public ::testing::WithParamInterface<ValueCase>
{
};

// The value is read before the write rather than assumed, because the registers have different
// factory values. The ASSERT on that read also guards before[0] against an empty result.
TEST_P(RefusedValueTest, GetsException03AndLeavesTheRegister)
{
    const ValueCase c = GetParam();
    std::vector<uint16_t> before;
    ASSERT_EQ(model.readHolding(c.reg, 1, before), Ok);
    EXPECT_EQ(model.writeRegister(c.reg, c.value), IllegalDataValue);
    EXPECT_EQ(read(c.reg), before[0]);
}

// Most cases sit just outside a limit: address 0 and 255 around 1 to 254, output 16001 above
// 16000, calibration 128 and -129 around -128 to 127. Baud codes 0 and 1 lie inside the code table
// but have no rate. When a range in the model changes, change its neighbour in the accepted list
// too.
INSTANTIATE_TEST_SUITE_P(
    Registers, RefusedValueTest,
    ::testing::Values(ValueCase{Reg::Address, 0}, ValueCase{Reg::Address, 255},
                      ValueCase{Reg::Address, 0xFFFF}, ValueCase{Reg::BaudCode, 0},
                      ValueCase{Reg::BaudCode, 1}, ValueCase{Reg::BaudCode, 12},
                      ValueCase{Reg::StopCode, 3}, ValueCase{Reg::ParityCode, 3},
                      ValueCase{Reg::OutPresent, 16001}, ValueCase{Reg::OutPresent + 3, 0xFFFF},
                      ValueCase{Reg::OutPowerUp + 2, 16001}, ValueCase{Reg::OutSource, 9},
                      ValueCase{Reg::AnalogType + 4, 0x2B}, ValueCase{Reg::SensorType, 0x02},
                      ValueCase{Reg::DisplayMode + 7, 2}, ValueCase{Reg::Calibration, 128},
                      ValueCase{Reg::Calibration, uint16_t(-129)},
                      ValueCase{Reg::ConvRate + 5, 9}));

class AcceptedValueTest : public ModelTest, public ::testing::WithParamInterface<ValueCase>
{
};

// Reading back proves that the value is stored as sent, without clamping or rounding; -128, for
// instance, must come back as 0xFF80.
TEST_P(AcceptedValueTest, IsStoredAndReadBack)
{
    const ValueCase c = GetParam();
    EXPECT_EQ(model.writeRegister(c.reg, c.value), Ok);
    EXPECT_EQ(read(c.reg), c.value);
}

// The counterparts of the refused cases, again mostly at the edges: address 1 and 254, baud codes
// 2 and 11, output 16000, calibration -128. The upper and lower limits take values with the top
// bit set, such as 0x8008, as these registers hold signed numbers.
INSTANTIATE_TEST_SUITE_P(
    Registers, AcceptedValueTest,
    ::testing::Values(ValueCase{Reg::Address, 1}, ValueCase{Reg::Address, 254},
                      ValueCase{Reg::BaudCode, 2}, ValueCase{Reg::BaudCode, 8},
                      ValueCase{Reg::BaudCode, 9}, ValueCase{Reg::BaudCode, 11},
                      ValueCase{Reg::StopCode, 1}, ValueCase{Reg::ParityCode, 2},
                      ValueCase{Reg::OutPresent + 1, 16000}, ValueCase{Reg::OutPowerUp + 3, 16000},
                      ValueCase{Reg::OutSource + 2, 8}, ValueCase{Reg::OutUpper, 0x8008},
                      ValueCase{Reg::OutLower + 3, 0xF800}, ValueCase{Reg::InUpper + 7, 0xFF88},
                      ValueCase{Reg::InLower, 0x7FFF}, ValueCase{Reg::AnalogType + 4, 0x40},
                      ValueCase{Reg::SensorType, 0x17}, ValueCase{Reg::DisplayMode, 0},
                      ValueCase{Reg::Calibration, uint16_t(-128)},
                      ValueCase{Reg::ConvRate + 7, 8}));

// An address that does not exist gives exception 02, whereas a known register with a bad value
// gives 03. The addresses are picked from gaps between the register blocks, with 0xFFFF as the far
// end.
TEST_F(ModelTest, UnknownRegistersGetException02)
{
    std::vector<uint16_t> values;
    for (uint16_t reg : {0x0008, 0x001D, 0x0024, 0x0026, 0x0030, 0x0100, 0x01A3, 0x01A8, 0x01F3,
                         0x0207, 0x021B, 0x0234, 0x0260, 0xFFFF}) {
        EXPECT_EQ(model.readHolding(reg, 1, values), IllegalDataAddress) << reg;
        EXPECT_EQ(model.writeRegister(reg, 0), IllegalDataAddress) << reg;
    }
    // A range that runs into a gap, read-only and write-only registers.
    EXPECT_EQ(model.readHolding(Reg::Address, 8, values), IllegalDataAddress);
    // Restart can be written but not read. RandomId and LiveValue are the reverse: other tests
    // read them, yet a write is answered as if the address did not exist.
    EXPECT_EQ(model.readHolding(Reg::Restart, 1, values), IllegalDataAddress);
    EXPECT_EQ(model.writeRegister(Reg::RandomId, 1), IllegalDataAddress);
    EXPECT_EQ(model.writeRegister(Reg::LiveValue, 1), IllegalDataAddress);
    // Input registers cover the eight channels at 0 to 7, so 8 is the first one past the end.
    EXPECT_EQ(model.readInput(8, 1, values), IllegalDataAddress);
    EXPECT_EQ(model.readInput(0x0028, 1, values), IllegalDataAddress);
}

// The count is checked before the address range. 126 registers from OutPresent would also run far
// past the four outputs, yet the answer is 03 and not 02.
TEST_F(ModelTest, ReadCountsOutsideOneTo125GetException03)
{
    std::vector<uint16_t> values;
    EXPECT_EQ(model.readHolding(Reg::OutPresent, 0, values), IllegalDataValue);
    EXPECT_EQ(model.readHolding(Reg::OutPresent, 126, values), IllegalDataValue);
    // Six registers from Address form an unbroken block, so the refusal of eight in the test above
    // comes from the range and not from its start.
    EXPECT_EQ(model.readHolding(Reg::Address, 6, values), Ok);
    EXPECT_EQ(values.size(), 6u);
}

// All values are checked before the first is stored. The third one, 16001, is out of range, so the
// valid 100 and 200 ahead of it must not reach their registers either.
TEST_F(ModelTest, MultiRegisterWriteIsAllOrNothing)
{
    EXPECT_EQ(model.writeRegisters(Reg::OutPresent, {100, 200, 16001, 300}), IllegalDataValue);
    for (int ch = 0; ch < kOutputChannels; ++ch)
        EXPECT_EQ(read(Reg::OutPresent + ch), 0);
    // Each of these values is valid, but there are four outputs, so the fifth falls on an address
    // that does not exist and the answer is 02. Again nothing is stored.
    EXPECT_EQ(model.writeRegisters(Reg::OutPresent, {100, 200, 300, 400, 500}), IllegalDataAddress);
    EXPECT_EQ(read(Reg::OutPresent), 0);
    EXPECT_EQ(model.writeRegisters(Reg::DisplayMode, std::vector<uint16_t>(8, 0)), Ok);
    for (int ch = 0; ch < kInputChannels; ++ch)
        EXPECT_EQ(read(Reg::DisplayMode + ch), 0);
}

// The identifier changes at each power-up but is repeatable for a given seed.
TEST_F(ModelTest, RandomIdIsDrawnAtEveryPowerUp)
{
    // Same seed, same draws: the model's own generator, not a constant.
    int64_t t = 0;
    // The twin's clock stands at 0 while the fixture's stands at 50000, so equal identifiers also
    // show that the draw depends on the seed and not on the time.
    ModuleModel twin([&t] { return t; }, 1234u);
    EXPECT_EQ(twin.randomId(), model.randomId());
    std::set<uint16_t> ids{model.randomId()};
    for (int i = 0; i < 5; ++i) {
        restartByWord();
        ids.insert(read(Reg::RandomId));
    }
    // Six draws go into the set. Asking for at least four different ones leaves room for a chance
    // repeat without letting a constant pass.
    EXPECT_GT(ids.size(), 3u);
}

TEST_F(ModelTest, ProbeReadOfRegistersZeroToFourAnswers)
{
    std::vector<uint16_t> values;
    EXPECT_EQ(model.readHolding(0, 5, values), Ok);
    EXPECT_EQ(values.size(), 5u);
}

// Registers are unsigned, so readings are cast to int16_t before comparing; otherwise the error
// mark -2048 would show up as 63488. The first six channels carry moving signals, and the last two
// stand for a broken and an overdriven input.
TEST_F(ModelTest, AnalogInputReadingsChangeAndCarryTheirMarks)
{
    std::vector<uint16_t> first, later;
    ASSERT_EQ(model.readHolding(Reg::LiveValue, 8, first), Ok);
    // The signals follow the clock, so without this step both reads would return the same numbers.
    now += 1500;
    ASSERT_EQ(model.readHolding(Reg::LiveValue, 8, later), Ok);
    for (int ch = 0; ch < 6; ++ch) {
        EXPECT_NE(first[ch], later[ch]) << "CH" << ch + 1;
        // Within the physical limits 0.0 to 100.0.
        EXPECT_LE(int16_t(later[ch]), 1000);
        EXPECT_GE(int16_t(later[ch]), 0);
    }
    EXPECT_EQ(int16_t(later[6]), -2048) << "CH7 shows the error mark";
    EXPECT_EQ(read(Reg::RawKestra + 6), 0x7FF0) << "open circuit";
    EXPECT_EQ(read(Reg::RawKestra + 7), 0x7FFF) << "over range";

    const int16_t t = int16_t(read(Reg::Temperature));
    EXPECT_GE(t, 200);
    EXPECT_LE(t, 300);
}

TEST_F(ModelTest, RawLayoutsFollowTheChannelsInputType)
{
    // CH1 at 0-5 V: layout 1 counts from 32767, layout 2 from 0, KESTRA in
    // 1/10000 V; all three stand for the same voltage.
    const double f = model.inputFraction(0);
    std::vector<uint16_t> input;
    ASSERT_EQ(model.readInput(0, 1, input), Ok);
    EXPECT_NEAR((read(0) - 32767) * 5.0 / 32768, f * 5, 0.001);
    EXPECT_NEAR(input[0] * 5.0 / 65535, f * 5, 0.001);
    EXPECT_NEAR(read(Reg::RawKestra) / 10000.0, f * 5, 0.001);

    // Switched to 4-20 mA the first layout uses the whole 16 bits.
    ASSERT_EQ(model.writeRegister(Reg::AnalogType, 0x42), Ok);
    // The fraction is the same as before, now spread over 4 to 20 mA. At 0.5 the current is 12 mA,
    // which this layout shows as about 32768 and KESTRA as 10000 out of 20000.
    EXPECT_NEAR(read(0) * 16.0 / 65535 + 4, f * 16 + 4, 0.001);
    EXPECT_NEAR(read(Reg::RawKestra) * 16.0 / 20000 + 4, f * 16 + 4, 0.001);
}

// The limits set what the two ends of the input range read as. With -500 and 500 a fraction of
// 0.25 gives -500 + 250 = -250. The tolerance of 1 allows for rounding to a whole register value.
TEST_F(ModelTest, LiveValuesFollowThePhysicalLimits)
{
    ASSERT_EQ(model.writeRegister(Reg::InUpper + 1, 500), Ok);
    ASSERT_EQ(model.writeRegister(Reg::InLower + 1, uint16_t(-500)), Ok);
    const double expected = -500 + model.inputFraction(1) * 1000;
    EXPECT_NEAR(int16_t(read(Reg::LiveValue + 1)), expected, 1.0);
}

// Moves the stored registers from one module to another, as a state file does between two runs.
// The second module has a different seed, so what matches afterwards came from the stored data.
TEST_F(ModelTest, NonVolatileMemoryCarriesOverButPresentValuesDoNot)
{
    ASSERT_EQ(model.writeRegister(Reg::Address, 42), Ok);
    ASSERT_EQ(model.writeRegister(Reg::OutPowerUp, 4000), Ok);
    ASSERT_EQ(model.writeRegister(Reg::OutPresent + 2, 7000), Ok);
    const auto stored = model.nonVolatile();
    EXPECT_EQ(stored.count(Reg::OutPresent + 2), 0u);

    int64_t t = 0;
    ModuleModel next([&t] { return t; }, 1u);
    std::string error;
    ASSERT_TRUE(next.loadNonVolatile(stored, error)) << error;
    // Loading fills the stored registers; powering up then puts them into effect. Output 0 starts
    // at its power-up value 4000, while the 7000 written to output 2 is gone.
    next.powerUp();
    EXPECT_EQ(next.activeLine().address, 42);
    std::vector<uint16_t> v;
    ASSERT_EQ(next.readHolding(Reg::OutPresent, 4, v), Ok);
    EXPECT_EQ(v, (std::vector<uint16_t>{4000, 0, 0, 0}));
}

// The first load names a register that is not kept over a power cut, the second has a bad baud
// code next to a valid address. A load is all or nothing, so the address must still be 1 at the
// end.
TEST_F(ModelTest, NonVolatileLoadRefusesForeignRegistersAndBadValues)
{
    std::string error;
    EXPECT_FALSE(model.loadNonVolatile({{Reg::OutPresent, 5}}, error));
    EXPECT_FALSE(model.loadNonVolatile({{Reg::Address, 7}, {Reg::BaudCode, 1}}, error));
    EXPECT_NE(error.find("cannot hold"), std::string::npos);
    EXPECT_EQ(read(Reg::Address), 1) << "nothing taken from a refused load";
}

// The callback tells the host when there is something new to save. It must stay quiet for present
// values and for refused writes, such as address 300, which is above 254.
TEST_F(ModelTest, NonVolatileChangesAreAnnounced)
{
    int changes = 0;
    model.onNonVolatileChanged = [&] { ++changes; };
    ASSERT_EQ(model.writeRegister(Reg::OutPresent, 5), Ok);
    EXPECT_EQ(changes, 0) << "the present value is not kept";
    ASSERT_EQ(model.writeRegister(Reg::OutPowerUp, 5), Ok);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(model.writeRegister(Reg::Address, 300), IllegalDataValue);
    EXPECT_EQ(changes, 1);
}

// PDU level: what goes between station address and CRC.

TEST_F(ModelTest, PduReadAndWriteEcho)
{
    // Function 03 reads one register at 0x001F. The answer is the function, a byte count of 2 and
    // the value 5, high byte first.
    EXPECT_EQ(AnswerPdu(model, {0x03, 0x00, 0x1F, 0x00, 0x01}),
              (std::vector<uint8_t>{0x03, 0x02, 0x00, 0x05}));
    // Writes 0x1F40, which is 8000, to 0x01A5. A successful single write is answered with an exact
    // copy of the request.
    const std::vector<uint8_t> write{0x06, 0x01, 0xA5, 0x1F, 0x40};
    EXPECT_EQ(AnswerPdu(model, write), write);
    EXPECT_EQ(AnswerPdu(model, {0x03, 0x01, 0xA5, 0x00, 0x01}),
              (std::vector<uint8_t>{0x03, 0x02, 0x1F, 0x40}));
    // An error answer is the function code with its top bit set, then the exception number. 0x3E81
    // is 16001, one above the output limit, so function 06 comes back as 0x86 with exception 03.
    EXPECT_EQ(AnswerPdu(model, {0x06, 0x01, 0xA5, 0x3E, 0x81}), (std::vector<uint8_t>{0x86, 0x03}));
    EXPECT_EQ(AnswerPdu(model, {0x03, 0x00, 0x24, 0x00, 0x01}), (std::vector<uint8_t>{0x83, 0x02}));
    // Nine input registers from 0 run one past the eighth channel.
    EXPECT_EQ(AnswerPdu(model, {0x04, 0x00, 0x00, 0x00, 0x09}), (std::vector<uint8_t>{0x84, 0x02}));
}

// The clock has not moved since power-up, so the reset window is open and the word is accepted.
// The word is split by hand because registers travel high byte first.
TEST_F(ModelTest, PduResetEchoesTheResetWord)
{
    const std::vector<uint8_t> reset{0x06, 0x01, 0x09, uint8_t(ModuleWords::ResetWord >> 8),
                                     uint8_t(ModuleWords::ResetWord & 0xFF)};
    EXPECT_EQ(AnswerPdu(model, reset), reset);
}

TEST_F(ModelTest, PduWriteMultiple)
{
    // Function 0x10, first register 0x00C8, 8 registers, then the byte count 0x10, which is 16 for
    // 8 registers of 2 bytes. The loop adds the value 0x0040 eight times.
    std::vector<uint8_t> req{0x10, 0x00, 0xC8, 0x00, 0x08, 0x10};
    for (int i = 0; i < 8; ++i) {
        req.push_back(0x00);
        req.push_back(0x40);
    }
    // The answer repeats the start and the register count but not the data. Reading the last
    // register shows that the whole block was written.
    EXPECT_EQ(AnswerPdu(model, req), (std::vector<uint8_t>{0x10, 0x00, 0xC8, 0x00, 0x08}));
    EXPECT_EQ(read(Reg::AnalogType + 7), 0x40);

    // Byte count that does not match the register count.
    req[5] = 0x0F;
    EXPECT_EQ(AnswerPdu(model, req), (std::vector<uint8_t>{0x90, 0x03}));
}

TEST_F(ModelTest, PduUnknownFunctionAndMalformedRequests)
{
    // A function the module does not know gives exception 01. The requests after it use known
    // functions with a byte missing or one too many, and those give 03.
    EXPECT_EQ(AnswerPdu(model, {0x05, 0x00, 0x01, 0xFF, 0x00}), (std::vector<uint8_t>{0x85, 0x01}));
    EXPECT_EQ(AnswerPdu(model, {0x03, 0x00, 0x1F, 0x00}), (std::vector<uint8_t>{0x83, 0x03}));
    EXPECT_EQ(AnswerPdu(model, {0x06, 0x00, 0x1F, 0x00, 0x05, 0x00}),
              (std::vector<uint8_t>{0x86, 0x03}));
    EXPECT_EQ(AnswerPdu(model, {0x04, 0x00, 0x00, 0x00, 0x01, 0x00}),
              (std::vector<uint8_t>{0x84, 0x03}));
    // A write of several registers cut before its byte count, one cut after
    // it, and one with a byte more than its byte count.
    EXPECT_EQ(AnswerPdu(model, {0x10, 0x01, 0x18, 0x00, 0x01}), (std::vector<uint8_t>{0x90, 0x03}));
    // The byte count promises 2 bytes and only one follows, so the length must be checked before
    // the values are taken out.
    EXPECT_EQ(AnswerPdu(model, {0x10, 0x01, 0x18, 0x00, 0x01, 0x02, 0x00}),
              (std::vector<uint8_t>{0x90, 0x03}));
    EXPECT_EQ(AnswerPdu(model, {0x10, 0x01, 0x18, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00}),
              (std::vector<uint8_t>{0x90, 0x03}));
}

// Line settings and frame timing.

TEST(LineCheck, OnlyTheModulesRateAndStopBitsReachIt)
{
    // The settings are address, baud code, stop code and parity code; the other argument is the
    // host's rate and whether it uses two stop bits. Parity has no place in that argument, so it
    // plays no part in the result.
    const LineSettings one{1, 5, 0, 0};
    EXPECT_TRUE(LineReaches(one, {9600, false}));
    EXPECT_FALSE(LineReaches(one, {19200, false}));
    EXPECT_FALSE(LineReaches(one, {4800, false}));
    EXPECT_FALSE(LineReaches(one, {9600, true}));
    const LineSettings two{1, 11, 2, 2};
    EXPECT_TRUE(LineReaches(two, {115200, true}));
    EXPECT_FALSE(LineReaches(two, {115200, false}));
    // Stop code 1 is one and a half stop bits. It goes with a host set to two, and a host set to
    // one does not reach the module.
    const LineSettings oneAndHalf{1, 6, 1, 0};
    EXPECT_TRUE(LineReaches(oneAndHalf, {19200, true}));
    EXPECT_FALSE(LineReaches(oneAndHalf, {19200, false}));
}

TEST(LineCheck, FrameEndsAfterThreeAndAHalfCharacters)
{
    // 3.5 characters of 10 bits at 9600 bit/s last 35 / 9600 s = 3645.8 µs, rounded to 3646.
    // Parity and a second stop bit make the character 12 bits long, which gives 4375.
    EXPECT_EQ(FrameGapUs({1, 5, 0, 0}), 3646);  // 10 bits at 9600
    EXPECT_EQ(FrameGapUs({1, 5, 2, 2}), 4375);  // 12 bits at 9600
    EXPECT_EQ(FrameGapUs({1, 2, 0, 0}), 29167); // 1200
    // Calculated, 38400 bit/s would give about 911 µs; the fixed 1750 applies instead.
    EXPECT_EQ(FrameGapUs({1, 7, 0, 0}), 1750);  // fixed above 19200
    EXPECT_EQ(FrameGapUs({1, 11, 0, 0}), 1750);
}

TEST(BaudCodes, MatchTheConsolesList)
{
    // The index is the baud code. Codes 0 and 1 have no rate, which is marked by 0.
    const int32_t rates[] = {0,     0,     1200,  2400,  4800,  9600,
                             19200, 38400, 43000, 56000, 57600, 115200};
    for (int code = 0; code < 12; ++code) {
        EXPECT_EQ(BaudRateOfCode(code), rates[code]) << code;
        // The way back is skipped for 0, which stands at two codes and so has no single answer.
        if (rates[code])
            EXPECT_EQ(BaudCodeOfRate(rates[code]), code);
    }
    EXPECT_EQ(BaudRateOfCode(12), 0);
    EXPECT_EQ(BaudCodeOfRate(300), -1);
}

// Faults and options.

TEST(Faults, ParseKindValueAndCount)
{
    // One fault text with what it must parse to. The form is kind, then optionally =value and
    // :count, so "late=800:2" is a delay of 800 applied twice. Without a count the result is -1,
    // and a missing value becomes the kind's default, for example 250 for split.
    struct Case {
        const char *text;
        FaultKind kind;
        int value;
        int count;
    };
    const Case cases[] = {
        {"silent", FaultKind::Silent, 0, -1},    {"late", FaultKind::Late, kDefaultLateMs, -1},
        {"late=800:2", FaultKind::Late, 800, 2}, {"badcrc:1", FaultKind::BadCrc, 0, 1},
        {"split", FaultKind::Split, 250, -1},    {"exception=6:3", FaultKind::Exception, 6, 3},
        {"noise=12", FaultKind::Noise, 12, -1},  {"forget:2", FaultKind::Forget, 0, 2},
    };
    for (const Case &c : cases) {
        Fault f;
        std::string error;
        ASSERT_TRUE(ParseFault(c.text, f, error)) << c.text << ": " << error;
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(f.count, c.count) << c.text;
    }
    // Among the refused texts are a zero delay, a value for a kind that takes none, a count of
    // zero or an empty one, and an exception number that does not fit in a byte. Each must leave a
    // message as well.
    for (const char *bad : {"", "loud", "late=0", "late=x", "silent=3", "badcrc:0", "split:-1",
                            "exception=256", "noise=1:", "forget=3"}) {
        Fault f;
        std::string error;
        EXPECT_FALSE(ParseFault(bad, f, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A fault is handed out as often as its count says before the next one gets its turn, and an
// exhausted plan returns no value.
TEST(Faults, PlanTakesFaultsInOrder)
{
    FaultPlan plan;
    plan.add({FaultKind::Silent, 0, 2});
    plan.add({FaultKind::BadCrc, 0, 1});
    EXPECT_EQ(plan.next()->kind, FaultKind::Silent);
    EXPECT_EQ(plan.next()->kind, FaultKind::Silent);
    EXPECT_EQ(plan.next()->kind, FaultKind::BadCrc);
    EXPECT_FALSE(plan.next().has_value());

    // A forget waits for a write; reads before it go by without a fault.
    FaultPlan writes;
    // The argument of next tells whether the request is a write. The waiting forget holds its
    // place at the front, so the silent behind it does not overtake it during the two reads.
    writes.add({FaultKind::Forget, 0, 1});
    writes.add({FaultKind::Silent, 0, 1});
    EXPECT_FALSE(writes.next(false).has_value());
    EXPECT_FALSE(writes.next(false).has_value());
    EXPECT_EQ(writes.next(true)->kind, FaultKind::Forget);
    EXPECT_EQ(writes.next(false)->kind, FaultKind::Silent);
    EXPECT_FALSE(writes.next(true).has_value());

    // A count of -1 does not run down.
    FaultPlan always;
    always.add({FaultKind::Late, 300, -1});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(always.next()->kind, FaultKind::Late);
}

// Options work both as two arguments and joined with an equals sign, and the two forms can be
// mixed. Rate, stop bits and parity are converted to the module's register codes, so 115200
// becomes 11, "1.5" becomes 1 and "even" becomes 2. A repeated --fault adds to the list in the
// order given.
TEST(Options, ParseEverything)
{
    Options o;
    std::string error;
    ASSERT_TRUE(
        ParseOptions({"--address", "7", "--baud=115200", "--stop", "1.5", "--parity", "even",
                      "--state", "/tmp/x", "--link=/tmp/l", "--fault", "late=300:1",
                      "--fault=silent", "--verbose", "--seed", "9", "--reset-window", "100"},
                     o, error))
        << error;
    EXPECT_EQ(o.address, 7);
    EXPECT_EQ(o.baudCode, 11);
    EXPECT_EQ(o.stopCode, 1);
    EXPECT_EQ(o.parityCode, 2);
    EXPECT_EQ(o.state, "/tmp/x");
    EXPECT_EQ(o.link, "/tmp/l");
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].kind, FaultKind::Late);
    EXPECT_EQ(o.faults[1].kind, FaultKind::Silent);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.resetWindowMs, 100);
}

// The words are exactly four hexadecimal digits without a prefix, in either case: "1234" means
// 0x1234, not the decimal number.
TEST(Options, ConfirmationWords)
{
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--reset-word", "1234", "--restart-word=beef"}, o, error)) << error;
    EXPECT_EQ(o.words.reset, 0x1234);
    EXPECT_EQ(o.words.restart, 0xBEEF);
    Options defaults;
    ASSERT_TRUE(ParseOptions({}, defaults, error));
    EXPECT_EQ(defaults.words, ModuleWords::Words{});
    for (const char *bad : {"123", "0x12", "12345", "XYZW"}) {
        Options refused;
        EXPECT_FALSE(ParseOptions({"--reset-word", bad}, refused, error)) << bad;
        EXPECT_NE(error.find("four hexadecimal digits"), std::string::npos) << error;
    }
}

// Each entry has one thing wrong. 9601 is near a real rate but not in the table, --address lacks
// its value and --verbose takes none. --link and --device are both valid alone and refused
// together.
TEST(Options, RefuseWhatTheModuleCannotBe)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--address", "0"},  {"--address", "255"}, {"--baud", "300"},
        {"--baud", "9601"},  {"--stop", "3"},      {"--parity", "mark"},
        {"--fault", "loud"}, {"--bogus"},          {"stray"},
        {"--address"},       {"--verbose=1"},      {"--link", "a", "--device", "b"},
    };
    for (const auto &args : bad) {
        Options o;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

// The help has to name the options and also the limits of the simulation, so rewording it can
// break this test.
TEST(Options, HelpSaysWhatAPseudoTerminalCannotShow)
{
    const std::string help = HelpText();
    for (const char *must :
         {"--link", "--device", "--state", "--fault", "--verbose", "--address", "--baud", "--stop",
          "--parity", "parity", "stop-bit count", "CLOCK_MONOTONIC", "station 0", "exception 02"})
        EXPECT_NE(help.find(must), std::string::npos) << must;
}

TEST(StateFile, RoundTripAndBadLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("state").toStdString();
    std::map<uint16_t, uint16_t> values;
    // Starts as true so that the check below proves the reader set it. A missing file is not an
    // error: the read succeeds and reports it through this flag.
    bool exists = true;
    std::string error;
    ASSERT_TRUE(ReadStateFile(path, values, exists, error));
    EXPECT_FALSE(exists);

    const std::map<uint16_t, uint16_t> written{{0x001E, 42}, {0x0230, 0xF800}};
    ASSERT_TRUE(WriteStateFile(path, written, error)) << error;
    ASSERT_TRUE(ReadStateFile(path, values, exists, error)) << error;
    EXPECT_TRUE(exists);
    EXPECT_EQ(values, written);

    for (const char *bad : {"0x001E\n", "0x001E=70000\n", "0x001E=-1\n", "zz=1\n", "0x1E=0x10\n"}) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the file is read. Of the bad lines, the first has no value and 70000 does not fit
        // in 16 bits.
        std::ofstream(path, std::ios::trunc) << bad;
        EXPECT_FALSE(ReadStateFile(path, values, exists, error)) << bad;
    }
    // Comments, blank lines and spaces around the equals sign are allowed. The result must hold
    // this one register alone, so nothing from the earlier round trip may linger in the map.
    std::ofstream(path, std::ios::trunc) << "# comment\n\n  0x001F = 6  # 19200\n";
    ASSERT_TRUE(ReadStateFile(path, values, exists, error)) << error;
    EXPECT_EQ(values, (std::map<uint16_t, uint16_t>{{0x001F, 6}}));
}

} // namespace

#endif // TQ08R_HAVE_SIMCORE
