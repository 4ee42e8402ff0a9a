/*
 * Checks the lookups between list positions and type codes, the captions that show a raw input
 * word as a physical value, and the conversion of typed text into a 16-bit word. Most tests walk a
 * table and print the failing row's input. The type lookups answer through a reference argument,
 * so each test presets that argument with a value that tells an untouched answer from a written
 * one. Captions come back as an optional, and typed entries as a word together with a refusal
 * text.
 */
#include <gtest/gtest.h>

#include "module/input_values.h"

namespace
{

// A row is read in both directions, position to code and code to position. Neither column may
// therefore hold a duplicate, or the way back would have two right answers.
struct CodeCase {
    uint8_t index;
    uint8_t code;
};

// The codes have a gap. Positions 0 and 1 are their own codes, and from position 2 on the code is
// 0x0E plus the position, so 2 gives 0x10 and 9 gives 0x17.
const CodeCase SensorTable[] = {{0, 0x00}, {1, 0x01}, {2, 0x10}, {3, 0x11}, {4, 0x12},
                                {5, 0x13}, {6, 0x14}, {7, 0x15}, {8, 0x16}, {9, 0x17}};

// These codes have holes at 0x2B, 0x2E and 0x41, so a position can't be computed from a code by
// subtracting a base. UnknownCodeGivesNoPosition probes those holes.
const CodeCase AnalogTable[] = {{0, 0x2A}, {1, 0x2C}, {2, 0x2D}, {3, 0x2F}, {4, 0x40}, {5, 0x42}};

TEST(SensorTypeConversion, EveryListPositionHasItsCodeAndBack)
{
    for (const auto &c : SensorTable) {
        // 0xEE is in neither column, so a lookup that writes nothing fails on each row, including
        // row 0, where a preset of 0 would hide it.
        uint8_t code = 0xEE;
        ListIndex_to_type(c.index, code);
        EXPECT_EQ(code, c.code) << "position " << int(c.index);
        uint8_t index = 0xEE;
        type_to_ListIndex(c.code, index);
        EXPECT_EQ(index, c.index) << "code " << int(c.code);
    }
}

TEST(SensorTypeConversion, ValuesOutsideTheTableLeaveTheAnswerAlone)
{
    // Position 10 is the first one past the last row, 9.
    for (uint8_t position : {uint8_t(10), uint8_t(11), uint8_t(0x7F), uint8_t(0xFF)}) {
        uint8_t code = 0xAB;
        ListIndex_to_type(position, code);
        EXPECT_EQ(code, 0xAB) << "position " << int(position);
    }
    // 0x02 and 0x0F are the two ends of the hole between 0x01 and 0x10, and 0x18 follows the last
    // code. 0x2A is a valid analog code and must stay unknown here.
    for (uint8_t code : {uint8_t(0x02), uint8_t(0x0F), uint8_t(0x18), uint8_t(0x25), uint8_t(0x2A),
                         uint8_t(0xFF)}) {
        // The preset 7 is itself a valid position (code 0x15). A caller can't see from the result
        // that a code was unknown, so the value it presets acts as its fallback.
        uint8_t index = 7;
        type_to_ListIndex(code, index);
        EXPECT_EQ(index, 7) << "code " << int(code);
    }
    // The decode of the sensor type starts from 0, so an unknown code means PT100.
    uint8_t fresh = 0;
    type_to_ListIndex(0x25, fresh);
    EXPECT_EQ(fresh, 0);
}

TEST(AnalogTypeConversion, EveryListPositionHasItsCodeAndBack)
{
    for (const auto &c : AnalogTable) {
        uint8_t code = 0xEE;
        Analog_ListIndex_to_type(c.index, code);
        EXPECT_EQ(code, c.code) << "position " << int(c.index);
        // This index is signed, unlike the sensor one, because an unknown analog code is answered
        // with -1. The preset 99 is neither a position nor -1.
        int16_t index = 99;
        Analog_type_to_ListIndex(c.code, index);
        EXPECT_EQ(index, c.index) << "code " << int(c.code);
    }
}

TEST(AnalogTypeConversion, PositionOutsideTheTableLeavesTheCodeAlone)
{
    for (uint8_t position : {uint8_t(6), uint8_t(9), uint8_t(0xFF)}) {
        uint8_t code = 0x5C;
        Analog_ListIndex_to_type(position, code);
        EXPECT_EQ(code, 0x5C) << "position " << int(position);
    }
}

TEST(AnalogTypeConversion, UnknownCodeGivesNoPosition)
{
    for (uint8_t code : {uint8_t(0x00), uint8_t(0x2B), uint8_t(0x2E), uint8_t(0x41), uint8_t(0x43),
                         uint8_t(0xFF)}) {
        // The preset 3 is a valid position and must be overwritten with -1. The sensor lookup does
        // the opposite and leaves the preset alone, so callers of the two can't treat unknown
        // codes alike.
        int16_t index = 3;
        Analog_type_to_ListIndex(code, index);
        EXPECT_EQ(index, -1) << "code " << int(code);
    }
}

struct PhysicalCase {
    RawLayout layout;
    // An int rather than an unsigned byte, so that rows can ask for -1. Types 0 to 5 have
    // captions; -1 and 6 lie just outside.
    int type;
    uint16_t raw;
    const char *caption; // nullptr: no caption
};

const char *layoutName(RawLayout l)
{
    // There is no default branch, so compilers that check enum switches can warn when a new layout
    // has no name here. The return after the switch serves values that match no enumerator.
    switch (l) {
    case RawLayout::Protocol1: return "protocol 1";
    case RawLayout::Protocol2: return "protocol 2";
    case RawLayout::Kestra: return "KESTRA";
    }
    return "?";
}

// Worked rows: in Protocol1, raw 34815 is 2048 steps above 32767, and 2048 × 5 / 32768 = 0.3125 V.
// Raw 0 is 32767 steps below zero, which on the 20 mA scale is -19.9994, hence -19.999mA. In the
// last layout, type 5 gives 4 + raw × 16 / 20000, so 10000 is 12 mA and 65535 is 56.428 mA: values
// past full scale aren't clipped. The marks belong to the exact words 32752 and 32767; 32766 is
// still shown as a number.
const PhysicalCase PhysicalTable[] = {
    // Protocol 1: the bipolar types count from 32767 as zero.
    {RawLayout::Protocol1, 0, 0, "-5.000V"},
    {RawLayout::Protocol1, 0, 32767, "0.000V"},
    {RawLayout::Protocol1, 0, 49152, "2.500V"},
    {RawLayout::Protocol1, 0, 65535, "5.000V"},
    {RawLayout::Protocol1, 0, 32766, "0.000V"},  // -0.00015 rounds to zero, no sign
    {RawLayout::Protocol1, 0, 34815, "0.313V"},  // exactly 0.3125: half away from zero
    {RawLayout::Protocol1, 0, 30719, "-0.313V"}, // exactly -0.3125
    {RawLayout::Protocol1, 1, 0, "1.000V"},
    {RawLayout::Protocol1, 1, 65535, "5.000V"},
    {RawLayout::Protocol1, 2, 0, "-10.000V"},
    {RawLayout::Protocol1, 2, 65535, "10.000V"},
    {RawLayout::Protocol1, 3, 0, "2.000V"},
    {RawLayout::Protocol1, 3, 32767, "6.000V"},
    {RawLayout::Protocol1, 4, 0, "-19.999mA"}, // the scale is not symmetric
    {RawLayout::Protocol1, 4, 65535, "20.000mA"},
    {RawLayout::Protocol1, 5, 0, "4.000mA"},
    {RawLayout::Protocol1, 5, 65535, "20.000mA"},
    {RawLayout::Protocol1, 5, 32767, "12.000mA"}, // no marks outside the KESTRA layout
    {RawLayout::Protocol1, -1, 12345, nullptr},
    {RawLayout::Protocol1, 6, 12345, nullptr},
    // Protocol 2: everything counts from 0.
    {RawLayout::Protocol2, 0, 49152, "3.750V"},
    {RawLayout::Protocol2, 0, 0, "0.000V"},
    {RawLayout::Protocol2, 0, 65535, "5.000V"},
    {RawLayout::Protocol2, 1, 32752, "2.999V"},
    {RawLayout::Protocol2, 2, 13107, "2.000V"},
    {RawLayout::Protocol2, 3, 65535, "10.000V"},
    {RawLayout::Protocol2, 4, 32767, "10.000mA"},
    {RawLayout::Protocol2, 5, 32767, "12.000mA"},
    {RawLayout::Protocol2, 5, 0, "4.000mA"},
    {RawLayout::Protocol2, -1, 0, nullptr},
    // KESTRA: marks for 1~5V, 2~10V and 4~20mA, plain values otherwise.
    {RawLayout::Kestra, 0, 32767, "3.277V"},
    {RawLayout::Kestra, 0, 32765, "3.277V"}, // exactly 3.2765: half away from zero
    {RawLayout::Kestra, 0, 32752, "3.275V"},
    {RawLayout::Kestra, 0, 0, "0.000V"},
    {RawLayout::Kestra, 1, 25000, "3.000V"},
    {RawLayout::Kestra, 1, 32752, "开路"},
    {RawLayout::Kestra, 1, 32767, "超限"},
    {RawLayout::Kestra, 1, 32766, "3.621V"},
    {RawLayout::Kestra, 2, 5000, "5.000V"},
    {RawLayout::Kestra, 2, 32767, "32.767V"},
    {RawLayout::Kestra, 3, 10000, "10.000V"},
    {RawLayout::Kestra, 3, 32752, "开路"},
    {RawLayout::Kestra, 3, 32767, "超限"},
    {RawLayout::Kestra, 4, 12000, "12.000mA"},
    {RawLayout::Kestra, 4, 32752, "32.752mA"},
    {RawLayout::Kestra, 5, 10000, "12.000mA"},
    {RawLayout::Kestra, 5, 32752, "开路"},
    {RawLayout::Kestra, 5, 32767, "短路"},
    {RawLayout::Kestra, 5, 65535, "56.428mA"},
    {RawLayout::Kestra, -1, 32767, nullptr},
};

TEST(PhysicalValueCaption, EveryLayoutAndType)
{
    for (const auto &c : PhysicalTable) {
        const auto caption = PhysicalValueCaption(c.layout, c.type, c.raw);
        if (c.caption == nullptr) {
            EXPECT_FALSE(caption.has_value())
                << layoutName(c.layout) << " type " << c.type << " raw " << c.raw << " gave "
                << caption.value_or(QString()).toStdString();
        } else {
            // Stops the test before an empty optional is dereferenced below. Rows after the
            // failing one are then not run.
            ASSERT_TRUE(caption.has_value())
                << layoutName(c.layout) << " type " << c.type << " raw " << c.raw;
            // Both sides are compared as UTF-8 bytes, so the Chinese marks match only if the
            // compiler stores this file's literals as UTF-8.
            EXPECT_EQ(caption->toStdString(), std::string(c.caption))
                << layoutName(c.layout) << " type " << c.type << " raw " << c.raw;
        }
    }
}

TEST(PhysicalValueCaption, NeverShowsANegativeZero)
{
    for (RawLayout layout : {RawLayout::Protocol1, RawLayout::Protocol2, RawLayout::Kestra}) {
        for (int type = 0; type <= 5; ++type) {
            // The counter is wider than the raw word on purpose: a uint16_t would wrap from 65535
            // to 0 and the loop would never end.
            for (uint32_t raw = 0; raw <= 65535; raw += 1) {
                const auto caption = PhysicalValueCaption(layout, type, uint16_t(raw));
                ASSERT_TRUE(caption.has_value());
                // A value that still rounds to a nonzero digit keeps its sign. One step below zero
                // on the Protocol1 20 mA scale is -0.00061, shown as -0.001mA, which this prefix
                // doesn't match.
                ASSERT_FALSE(caption->startsWith(QLatin1String("-0.000")))
                    << layoutName(layout) << " type " << type << " raw " << raw;
            }
        }
    }
}

} // namespace

namespace
{

struct EntryCase {
    const char *text;
    // An int, so that -1 lies outside the 0 to 0xFFFF that a word can hold.
    int word; // -1: refused
    // Required when word is -1, because a std::string is built from it. Accepted rows leave it
    // null and it isn't read.
    const char *refusal;
};

void checkEntries(EntryWord (*convert)(const QString &), const char *what,
                  std::initializer_list<EntryCase> cases)
{
    for (const auto &c : cases) {
        const EntryWord e = convert(QString::fromUtf8(c.text));
        if (c.word < 0) {
            EXPECT_FALSE(e.word.has_value()) << what << " \"" << c.text << "\"";
            EXPECT_EQ(e.refusal.toStdString(), std::string(c.refusal))
                << what << " \"" << c.text << "\"";
        } else {
            // A failed ASSERT returns from this helper, not from the calling test, and skips the
            // rest of the list.
            ASSERT_TRUE(e.word.has_value())
                << what << " \"" << c.text << "\" refused: " << e.refusal.toStdString();
            EXPECT_EQ(*e.word, c.word) << what << " \"" << c.text << "\"";
            EXPECT_TRUE(e.refusal.isEmpty());
        }
    }
}

// The number is rounded first and multiplied by ten afterwards: 12.3 becomes 12, then 120 =
// 0x0078, and -12 becomes -120 = 0xFF88. The limit of 3276 comes from the signed word, since 32760
// fits and 32770 doesn't. Range is judged after rounding, so 3276.5 goes to the even 3276 and
// passes, while 3276.6 becomes 3277 and is refused.
TEST(EntryWord, LimitsGoInTenthsOfTheRoundedWholeNumber)
{
    checkEntries(LimitEntryWord, "limit",
                 {
                     {"-12", 0xFF88, nullptr},
                     {"12", 0x0078, nullptr},
                     {"12.3", 0x0078, nullptr},
                     {"12.5", 0x0078, nullptr}, // half to the even neighbour
                     {"13.5", 0x008C, nullptr},
                     {"0", 0x0000, nullptr},
                     {"-1", 0xFFF6, nullptr},
                     {"3276", 0x7FF8, nullptr},
                     {"-3276", 0x8008, nullptr},
                     {"3276.5", 0x7FF8, nullptr},
                     {"-3276.5", 0x8008, nullptr},
                     {" 1e2 ", 0x03E8, nullptr},
                     {"3276.6", -1, "数值超出范围（-3276~3276）"},
                     {"3277", -1, "数值超出范围（-3276~3276）"},
                     {"-3277", -1, "数值超出范围（-3276~3276）"},
                     {"32767", -1, "数值超出范围（-3276~3276）"},
                     {"40000", -1, "数值超出范围（-3276~3276）"},
                     {"-1e9", -1, "数值超出范围（-3276~3276）"},
                     {"", -1, "请先输入数值\r\n"},
                     {" ", -1, "请先输入数值\r\n"},
                     {"abc", -1, "请先输入数值\r\n"},
                     {"12abc", -1, "请先输入数值\r\n"},
                     {"0x10", -1, "请先输入数值\r\n"},
                 });
}

// No scaling here, so the whole signed 16-bit range is usable and -5 is sent as 0xFFFB. Halves go
// to the even neighbour, which makes the ends uneven: -32768.5 rounds to -32768 and passes,
// 32767.5 rounds to 32768 and is refused.
TEST(EntryWord, CalibrationGoesAsTheRoundedWholeNumber)
{
    checkEntries(CalibrationEntryWord, "calibration",
                 {
                     {"-5", 0xFFFB, nullptr},
                     {"0", 0x0000, nullptr},
                     {"127", 0x007F, nullptr},
                     {"-128", 0xFF80, nullptr},
                     {"2.5", 0x0002, nullptr},
                     {"32767", 0x7FFF, nullptr},
                     {"-32768", 0x8000, nullptr},
                     {"-32768.5", 0x8000, nullptr},
                     {"32767.5", -1, "数值超出范围（-32768~32767）"},
                     {"32768", -1, "数值超出范围（-32768~32767）"},
                     {"-32769", -1, "数值超出范围（-32768~32767）"},
                     {"", -1, "请先输入数值\r\n"},
                     {"五", -1, "请先输入数值\r\n"},
                     {"1,5", -1, "请先输入数值\r\n"},
                 });
}

} // namespace
