/*
 * Parses the text of a --module entry and of an output error into structures, and computes the
 * signal an output puts out with those errors applied. ParseModuleEntry cuts the text at commas,
 * then each item at its first '=', and hands the value to the small converters above it. The first
 * bad item ends the parse with a message naming the whole entry, and the entry then still holds
 * the keys taken before it. A key given twice keeps its last value, except fault and error, which
 * collect.
 */
#include "sim/module_entry.h"

#include <charconv>
#include <cmath>

#include "sim/module_model.h"

namespace sim
{

namespace
{

// Succeeds only if the whole text is consumed, so "12x" and numbers too large for long long are
// refused. A bare "0x" is too short for the hex branch and fails as decimal at the 'x'. Negative
// numbers pass, so callers check the range.
bool ToNumber(const std::string &text, long long &out)
{
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    const char *end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, out, base);
    return ec == std::errc() && ptr == end && !digits.empty();
}

// The code of a stop-bit or parity word, -1 for a word that is none of them.
int StopCodeOfText(const std::string &text)
{
    if (text == "1" || text == "1.0")
        return 0;
    if (text == "1.5")
        return 1;
    if (text == "2" || text == "2.0")
        return 2;
    return -1;
}

int ParityCodeOfText(const std::string &text)
{
    if (text == "none" || text == "N" || text == "n")
        return 0;
    if (text == "odd" || text == "O" || text == "o")
        return 1;
    if (text == "even" || text == "E" || text == "e")
        return 2;
    return -1;
}

bool ToPercent(std::string text, double &out)
{
    if (!text.empty() && text.back() == '%')
        text.pop_back();
    if (text.empty())
        return false;
    // from_chars takes no leading '+', so it is skipped here.
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    // from_chars also reads "inf" and "nan", which the finite check keeps out of the later
    // arithmetic.
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

} // namespace

bool ParseOutputError(const std::string &text, OutputError &error, std::string &why)
{
    error = OutputError{};
    // The message is set up front so that each refusal below can simply return false; success
    // clears it.
    why = "\"" + text + "\" is not CHn:GAIN%[:OFFSET%] (e.g. CH2:1.5% or CH3:0%:-0.1%)";
    const size_t colon = text.find(':');
    // A colon at index 3 also guarantees that the three characters examined after it exist.
    if (colon == std::string::npos || colon != 3 || (text[0] != 'C' && text[0] != 'c') ||
        (text[1] != 'H' && text[1] != 'h') || text[2] < '1' || text[2] > '4')
        return false;
    error.ch = text[2] - '1';
    const std::string rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    // A gain of -100% is refused, so the factor 1 + gain/100 stays above zero. substr(0, npos)
    // takes the whole rest when no offset is given, and the offset then stays 0.
    if (!ToPercent(rest.substr(0, second), error.gainPercent) || error.gainPercent <= -100 ||
        error.gainPercent > 100)
        return false;
    if (second != std::string::npos &&
        (!ToPercent(rest.substr(second + 1), error.offsetPercent) || error.offsetPercent < -100 ||
         error.offsetPercent > 100))
        return false;
    why.clear();
    return true;
}

// For raw 8000 on a current output the set value is 10 mA; a gain of 1.5% and an offset of -0.1%
// make it 10 * 1.015 - 0.02 = 10.13 mA. Several errors for one channel would apply one after
// another.
double OutputSignal(int raw, bool current, const std::vector<OutputError> &errors, int ch)
{
    const double full = current ? 20.0 : 10.0; // 16000 stands for 20 mA or 10 V
    double value = raw * full / tq08::FullScaleRaw;
    for (const OutputError &e : errors) {
        if (e.ch == ch)
            value = value * (1 + e.gainPercent / 100) + e.offsetPercent * full / 100;
    }
    return value;
}

bool ParseModuleEntry(const std::string &text, ModuleEntry &entry, std::string &error)
{
    entry = ModuleEntry{};
    const std::string where = "--module \"" + text + "\": ";
    if (text.empty()) {
        error = where + "give at least one KEY=VALUE (e.g. address=2)";
        return false;
    }
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Going past the end stops the loop, while a trailing comma leaves from equal to the size,
        // so one more, empty item is read and refused.
        from = comma == std::string::npos ? text.size() + 1 : comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = where + "\"" + item + "\" is not KEY=VALUE";
            return false;
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        long long n = 0;
        if (key == "address") {
            if (!ToNumber(value, n) || n < 1 || n > 254) {
                error = where + "address \"" + value + "\" is not a station from 1 to 254";
                return false;
            }
            entry.address = int(n);
        } else if (key == "baud") {
            // The range is checked before the cast, so a huge number cannot wrap into a valid
            // rate.
            const int code = ToNumber(value, n) && n > 0 && n <= 10000000
                                 ? BaudCodeOfRate(int32_t(n))
                                 : -1;
            if (code < 0) {
                error = where + "the module has no baud rate \"" + value +
                        "\" (1200 2400 4800 9600 19200 38400 43000 56000 57600 115200)";
                return false;
            }
            entry.baudCode = code;
        } else if (key == "parity") {
            const int code = ParityCodeOfText(value);
            if (code < 0) {
                error = where + "parity \"" + value + "\" is not none, odd or even";
                return false;
            }
            entry.parityCode = code;
        } else if (key == "stop") {
            const int code = StopCodeOfText(value);
            if (code < 0) {
                error = where + "stop \"" + value + "\" is not 1, 1.5 or 2";
                return false;
            }
            entry.stopCode = code;
        } else if (key == "id") {
            if (!ToNumber(value, n) || n < 0 || n > 0xFFFF) {
                error = where + "id \"" + value + "\" is not a number from 0 to 65535 (or 0x0000 to 0xFFFF)";
                return false;
            }
            entry.id = uint16_t(n);
        } else if (key == "state") {
            if (value.empty()) {
                error = where + "state needs a file name";
                return false;
            }
            entry.state = value;
        } else if (key == "fault") {
            Fault fault;
            if (!ParseFault(value, fault, error)) {
                error = where + error;
                return false;
            }
            entry.faults.push_back(fault);
        } else if (key == "error") {
            OutputError e;
            if (!ParseOutputError(value, e, error)) {
                error = where + "error " + error;
                return false;
            }
            // Channels are compared by index, so "CH2" and "ch2" count as the same one.
            for (const OutputError &other : entry.errors) {
                if (other.ch == e.ch) {
                    error = where + "error of CH" + std::to_string(e.ch + 1) +
                            " given twice: give each channel's error once";
                    return false;
                }
            }
            entry.errors.push_back(e);
        } else {
            error = where + "unknown key \"" + key +
                    "\" (address, baud, parity, stop, id, state, fault, error)";
            return false;
        }
    }
    return true;
}

} // namespace sim
