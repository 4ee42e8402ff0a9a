/*
 * Loads and saves a register map as text. Reading strips comments and blanks from each line and
 * stops at the first one that does not parse, naming its number in the error. Writing fills a
 * temporary file completely before it takes the place of the old one.
 */
#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim
{

namespace
{

std::string Trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts the text only if strtoul consumes all of it and the result is within `max`. The search
// for '-' is needed because strtoul takes a negative number and wraps it around. `out` may be
// overwritten even when the result is false.
bool ParseNumber(const std::string &text, int base, unsigned long max, unsigned long &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    out = std::strtoul(text.c_str(), &end, base);
    return errno == 0 && end == text.c_str() + text.size() && out <= max &&
           text.find('-') == std::string::npos;
}

} // namespace

bool ReadStateFile(const std::string &path, std::map<uint16_t, uint16_t> &values, bool &exists,
                   std::string &error)
{
    values.clear();
    std::error_code ec;
    exists = std::filesystem::exists(path, ec);
    if (!exists)
        return true;
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        line = Trim(line);
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        unsigned long reg = 0, value = 0;
        // Base 0 lets the prefix decide, so the register may be 0x0010 or 16, while 010 is octal
        // and means 8. The value is always decimal.
        if (eq == std::string::npos || !ParseNumber(Trim(line.substr(0, eq)), 0, 0xFFFF, reg) ||
            !ParseNumber(Trim(line.substr(eq + 1)), 10, 0xFFFF, value)) {
            error = path + ":" + std::to_string(number) + ": expected 0xRRRR=value";
            return false;
        }
        // A register listed twice keeps its last value.
        values[uint16_t(reg)] = uint16_t(value);
    }
    return true;
}

bool WriteStateFile(const std::string &path, const std::map<uint16_t, uint16_t> &values,
                    std::string &error)
{
    // The same directory means the same file system, which rename needs. The inner block closes
    // the stream before the rename.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) {
            error = temp + ": " + std::strerror(errno);
            return false;
        }
        out << "# tq08r-sim non-volatile registers: 0xRRRR=value\n";
        // "0xFFFF" takes six characters and the terminator, so eight bytes are enough.
        char reg[8];
        for (const auto &[r, v] : values) {
            std::snprintf(reg, sizeof reg, "0x%04X", unsigned(r));
            out << reg << '=' << v << '\n';
        }
        // Forces buffered text out now, so that a failed write shows before the old file is
        // replaced.
        out.flush();
        if (!out) {
            error = temp + ": write failed";
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace sim
