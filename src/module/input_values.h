#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// Pure routines of the analog-input panels: the conversions between list
// positions and the module's type codes, and the physical value that a raw
// 16-bit reading stands for in each register layout.

// Sensor input type: position in the sensor type list <-> the module's code.
// A value outside the table leaves outData as it was.
void ListIndex_to_type(uint8_t intype, uint8_t &outData);
void type_to_ListIndex(uint8_t intype, uint8_t &outData);

// Analog input type: position in the analog type list <-> the module's code.
// Analog_ListIndex_to_type leaves outData as it was for a position outside the
// table; Analog_type_to_ListIndex sets it to -1 for an unknown code.
void Analog_ListIndex_to_type(uint8_t intype, uint8_t &outData);
void Analog_type_to_ListIndex(uint8_t intype, int16_t &outData);

// The three register layouts a raw reading comes from.
enum class RawLayout {
    Protocol1, // holding registers from 0, bipolar types count from 32767
    Protocol2, // input registers from 0
    Kestra,    // holding registers from 0x0190, with open/over/short marks
};

// The caption that shows the physical value of raw reading x (0 to 65535)
// for analog input type `analogType` (0 "0~5V" ... 5 "4~20mA"): three
// decimals followed by "V" or "mA" ("2.500V", "-19.999mA"), or a status mark
// of the KESTRA layout ("开路", "超限", "短路"). Any other type (no type
// selected is -1) gives std::nullopt: the caption is left as it is.
//
// The value is rounded from the exact quotient of the formula, a half away
// from zero (3.2765 gives 3.277); a value that rounds to zero shows 0.000
// without a sign.
std::optional<QString> PhysicalValueCaption(RawLayout layout, int analogType, uint16_t x);

// What the text of a limit box (Conversion_H, Conversion_L) or of the
// calibration box (just1) gives: the 16-bit word to send, or the prompt of the
// box that refuses the text. The text is read by the console's number rule and
// rounded to a whole number, halves to the even neighbour; a limit goes to the
// module in tenths (the whole number times ten), the calibration as it is.
struct EntryWord {
    std::optional<uint16_t> word; // the two's complement, high byte first on the wire
    QString refusal;              // set when word is empty
};
EntryWord LimitEntryWord(const QString &text);
EntryWord CalibrationEntryWord(const QString &text);
