/*
 * Simulates a bench multimeter that answers text commands and reads its input from a callback.
 * ParseMeterOption() fills the MeterOptions a SimMeter is built with. Take() splits a command line
 * at ';', switches the function and queues answers, each with the time it falls due, while
 * Reading() turns the input at a given time into the text of a value. Both call Update() first,
 * which polls the source, and InputAt() then follows the settling curve from that shared state.
 * Times are microseconds handed in by the caller, so no clock is read here.
 */
#include "sim/meter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim
{

namespace
{

// Takes the whole text or nothing: "1.5x", an empty string, a leading '+' or blank, and "inf" or
// "nan" all return false. out may already have been written when the result is false, so use it
// only on true.
bool ToDouble(const std::string &text, double &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

bool ToInt(const std::string &text, int &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

std::string Upper(std::string s)
{
    // The cast to unsigned char is needed because toupper() is undefined for negative values,
    // which a plain char above 0x7F can give.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    // Text of blanks alone ends here. Past this point a non-blank character exists, so the second
    // search cannot fail.
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// "CURR:DC", "CURRENT:DC", "CURR" -> "CURR"; "VOLT:DC", "VOLT" -> "VOLT";
// anything else as written, up to its first ':' or space ("RES", "VOLT:AC").
std::string FunctionOf(const std::string &setup)
{
    const std::string s = Upper(Trim(setup));
    // Matches the head alone, with ":DC", or with either followed by a space and parameters.
    // "VOLT:DC 10" therefore gives VOLT, while "VOLT:AC" matches nothing and keeps its own name.
    auto dc = [&](const char *shortName, const char *longName) {
        for (const std::string &head : {std::string(shortName), std::string(longName)}) {
            if (s == head || s == head + ":DC" || s.rfind(head + ":DC ", 0) == 0 ||
                s.rfind(head + " ", 0) == 0)
                return true;
        }
        return false;
    };
    if (dc("CURR", "CURRENT"))
        return "CURR";
    if (dc("VOLT", "VOLTAGE"))
        return "VOLT";
    const size_t cut = s.find(' ');
    return cut == std::string::npos ? s : s.substr(0, cut);
}

} // namespace

// Must list the same names that ParseMeterOption() handles; a new option has to be added in both
// places.
bool IsMeterOption(const std::string &name)
{
    return name == "--meter-listen" || name == "--meter-wired" || name == "--meter-error" ||
           name == "--meter-noise" || name == "--meter-settle" || name == "--meter-rate" ||
           name == "--meter-dial" || name == "--meter-fault";
}

// Each branch checks the value completely before it writes to options, so a refused value leaves
// the earlier setting in place and only error changes.
bool ParseMeterOption(const std::string &name, const std::string &value, MeterOptions &options,
                      std::string &error)
{
    if (name == "--meter-listen") {
        ListenUrl url;
        // A URL that parses but has another scheme is refused too; the parser's own message is
        // appended if there is one.
        if (!ParseListenUrl(value, url, error) || url.scheme != ListenScheme::RtuOverTcp) {
            error = "--meter-listen: \"" + value + "\" is no tcp://HOST:PORT" +
                    (error.empty() ? "" : " (" + error + ")");
            return false;
        }
        options.listen = url;
        return true;
    }
    if (name == "--meter-wired") {
        // last: whatever output was written last, on any line.
        if (Upper(value) == "LAST") {
            options.station = 0;
            options.ch = kWiredLastAnywhere;
            return true;
        }
        // STATION:CHn
        const size_t colon = value.find(':');
        int station = 0, ch = 0;
        const std::string chText = colon == std::string::npos ? "" : Upper(value.substr(colon + 1));
        if (chText == "LAST")
            ch = 0; // -1 below: the output written last
        else if (chText.size() != 3 || chText.rfind("CH", 0) != 0 || !ToInt(chText.substr(2), ch) ||
                 ch < 1 || ch > 4)
            ch = -1;
        // ch is 1 to 4 for a channel, 0 for "last" and -1 for bad text, so one test for ch < 0
        // covers the channel part. "5:ch2" gives station 5 and, after the subtraction below, a
        // stored channel of 1.
        if (colon == std::string::npos || !ToInt(value.substr(0, colon), station) ||
            station < 1 || station > 254 || ch < 0) {
            error = "--meter-wired: \"" + value +
                    "\" is not STATION:CHn, STATION:last or last (1 to 254, CH1 to CH4)";
            return false;
        }
        options.station = station;
        options.ch = ch - 1; // -1: kWiredLastOfStation
        return true;
    }
    if (name == "--meter-error") {
        // GAIN%[,OFFSET]
        const size_t comma = value.find(',');
        std::string gain = value.substr(0, comma);
        const std::string offset = comma == std::string::npos ? "" : value.substr(comma + 1);
        if (!gain.empty() && gain.back() == '%')
            gain.pop_back();
        double g = 0, o = 0;
        // A gain above -100 keeps the factor 1 + g/100 in Reading() positive. A comma must be
        // followed by a number, so "1%," is refused, whereas "1%" alone leaves the offset at 0.
        if (!ToDouble(gain, g) || g <= -100 || g > 100 ||
            (comma != std::string::npos && !ToDouble(offset, o))) {
            error = "--meter-error: \"" + value + "\" is not GAIN%[,OFFSET] (e.g. 1% or -0.5%,0.01)";
            return false;
        }
        options.gainPercent = g;
        options.offset = o;
        return true;
    }
    if (name == "--meter-noise") {
        double n = 0;
        if (!ToDouble(value, n) || n < 0) {
            error = "--meter-noise: \"" + value + "\" is no peak value of 0 or more (mA or V)";
            return false;
        }
        options.noise = n;
        return true;
    }
    if (name == "--meter-settle") {
        int ms = 0;
        if (!ToInt(value, ms) || ms < 0 || ms > 600000) {
            error = "--meter-settle: \"" + value + "\" is not a whole number from 0 to 600000";
            return false;
        }
        options.settleMs = ms;
        return true;
    }
    if (name == "--meter-rate") {
        double r = 0;
        // The lower limit also keeps Take() from dividing by zero when it works out the time per
        // reading.
        if (!ToDouble(value, r) || r < 0.1 || r > 1000) {
            error = "--meter-rate: \"" + value + "\" is not 0.1 to 1000 readings a second";
            return false;
        }
        options.rate = r;
        return true;
    }
    if (name == "--meter-dial") {
        // A blank value has to be refused, since an empty dial means that the function can be set
        // by command.
        if (Trim(value).empty()) {
            error = "--meter-dial needs a function such as VOLT:DC, CURR:DC or RES";
            return false;
        }
        options.dial = FunctionOf(value);
        return true;
    }
    if (name == "--meter-fault") {
        // KIND[@N]
        const size_t at = value.find('@');
        const std::string kind = value.substr(0, at);
        MeterFault f;
        if (kind == "no-answer")
            f.kind = MeterFaultKind::NoAnswer;
        else if (kind == "garbage")
            f.kind = MeterFaultKind::Garbage;
        else if (kind == "overload")
            f.kind = MeterFaultKind::Overload;
        else if (kind == "drop")
            f.kind = MeterFaultKind::Drop;
        else {
            error = "--meter-fault: \"" + value +
                    "\" is not no-answer, garbage, overload or drop (with @N: from the Nth reading)";
            return false;
        }
        if (at != std::string::npos && (!ToInt(value.substr(at + 1), f.from) || f.from < 1)) {
            error = "--meter-fault: \"" + value + "\": N in @N counts readings from 1";
            return false;
        }
        // Repeated options add up instead of replacing each other; Take() decides which fault
        // applies to a reading.
        options.faults.push_back(f);
        return true;
    }
    error = "unknown option " + name;
    return false;
}

std::string MeterIdentity()
{
    return "Keysight Technologies,34465A,MY54500128,A.02.14-02.40-02.14-00.49-01-01";
}

// A dial setting replaces the initial function. The seed fixes the noise sequence, so equal seeds
// and equal calls give equal readings.
SimMeter::SimMeter(const MeterOptions &options, Source source, uint32_t seed)
    : options_(options), source_(std::move(source)), rng_(seed)
{
    if (!options_.dial.empty())
        function_ = options_.dial;
}

// Exponential approach from start_ to target_ with settleMs as the time constant. From 4 to 20
// with 100 ms, the input after 100 ms is 20 - 16 * 0.368, about 14.1. Before the first known value
// it is 0.
double SimMeter::InputAt(int64_t nowUs) const
{
    if (!known_)
        return 0;
    if (options_.settleMs <= 0 || nowUs <= sinceUs_)
        return options_.settleMs <= 0 ? target_ : start_;
    const double t = double(nowUs - sinceUs_) / 1000.0 / options_.settleMs;
    return target_ + (start_ - target_) * std::exp(-t);
}

// A change counts from the call that notices it, not from when the source changed. If the source
// has no value, the last target stays in force.
void SimMeter::Update(int64_t nowUs)
{
    if (function_ != "CURR" && function_ != "VOLT")
        return;
    const std::optional<double> now = source_(Current());
    if (!now)
        return;
    if (!known_) {
        // The first value is taken as already settled; there is nothing earlier to settle from.
        target_ = start_ = *now;
        sinceUs_ = nowUs;
        known_ = true;
        return;
    }
    if (*now != target_) {
        // Must come before target_ and sinceUs_ are overwritten, because InputAt() reads both.
        // Starting from the present point on the curve keeps the input free of jumps when a change
        // arrives during settling.
        start_ = InputAt(nowUs);
        target_ = *now;
        sinceUs_ = nowUs;
    }
}

std::string SimMeter::Reading(int64_t atUs)
{
    Update(atUs);
    double value = 0;
    if (function_ == "CURR" || function_ == "VOLT") {
        // Gain, offset and noise act before the conversion to amperes, so for current the offset
        // and noise are in mA. With 12 mA and no error the text is "+1.20000000E-02". Functions
        // other than CURR and VOLT read zero.
        value = InputAt(atUs) * (1 + options_.gainPercent / 100) + options_.offset;
        if (options_.noise > 0)
            value += std::uniform_real_distribution<double>(-options_.noise, options_.noise)(rng_);
        if (Current())
            value /= 1000; // mA to A
    }
    char text[40];
    std::snprintf(text, sizeof text, "%+.8E", value);
    return text;
}

std::vector<SimMeter::Answer> SimMeter::Take(const std::string &line, int64_t nowUs)
{
    std::vector<Answer> answers;
    Update(nowUs);
    size_t start = 0;
    // An end at line.size() moves start one past it and stops the loop. A trailing ';' yields one
    // empty command, which is skipped.
    while (start <= line.size()) {
        size_t end = line.find(';', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string command = Upper(Trim(line.substr(start, end - start)));
        start = end + 1;
        if (command.empty())
            continue;
        // Once silent, the meter still consumes commands but neither answers nor obeys them,
        // including the rest of the same line.
        if (silent_)
            continue;
        if (command == "*IDN?") {
            answers.push_back({MeterIdentity(), nowUs});
        } else if (command == "*OPC?") {
            answers.push_back({"1", nowUs});
        } else if (command == "CONF?" || command == "FUNC?") {
            std::string conf;
            if (function_ == "CURR")
                conf = "\"CURR +1.000000E-01,+1.000000E-07\"";
            else if (function_ == "VOLT")
                conf = "\"VOLT +1.000000E+01,+1.000000E-06\"";
            else
                conf = "\"" + function_ + " +1.000000E+03,+1.000000E-03\"";
            answers.push_back({conf, nowUs});
        } else if (command.rfind("CONF:", 0) == 0 || command.rfind("CONFIGURE:", 0) == 0 ||
                   command.rfind("FUNC ", 0) == 0) {
            // Set at the front panel, a dial takes no function from afar.
            if (options_.dial.empty()) {
                const size_t colon = command.find(':');
                const std::string f =
                    FunctionOf(command.rfind("FUNC ", 0) == 0 ? command.substr(5)
                                                               : command.substr(colon + 1));
                if (f != function_) {
                    function_ = f;
                    // Forgetting the old value makes Update() take the new quantity as settled,
                    // instead of settling from mA towards V.
                    known_ = false;
                    Update(nowUs);
                }
            }
        } else if (command == "READ?" || command == "FETC?" || command.rfind("MEAS", 0) == 0) {
            if (command.back() != '?')
                continue; // MEAS without '?' starts a measurement: nothing to answer
            ++readings_;
            // One reading after another, each taking the integration time.
            const int64_t periodUs = int64_t(1e6 / options_.rate);
            // Readings queue behind each other. At 10 readings a second, "READ?;READ?" received at
            // time 0 falls due at 100000 and 200000 µs. Readings that end in a fault use up their
            // time as well.
            const int64_t due = std::max(nowUs, busyUntilUs_) + periodUs;
            busyUntilUs_ = due;
            std::optional<MeterFaultKind> fault;
            // The last listed fault that applies wins. A drop is passed over once it has happened,
            // so with overload from 1 and then drop from 3, reading 3 drops and reading 4 is an
            // overload again.
            for (const MeterFault &f : options_.faults) {
                if (readings_ >= f.from && !(f.kind == MeterFaultKind::Drop && dropped_))
                    fault = f.kind;
            }
            if (fault == MeterFaultKind::NoAnswer) {
                silent_ = true;
                continue;
            }
            if (fault == MeterFaultKind::Drop) {
                dropped_ = true;
                answers.push_back({{}, due, true});
                continue;
            }
            if (fault == MeterFaultKind::Garbage) {
                answers.push_back({"#?!\x7f garbage", due});
                continue;
            }
            if (fault == MeterFaultKind::Overload) {
                answers.push_back({"+9.90000000E+37", due});
                continue;
            }
            // The text stays empty because the value is not formed here: the input may still
            // change or settle before due, and Reading() works it out for the time it is given.
            answers.push_back({{}, due, false, true});
        }
        // Other commands (*RST, *CLS, SYST:REM, INIT, ABORT, ...) are taken
        // without an answer, as a meter does.
    }
    return answers;
}

} // namespace sim
