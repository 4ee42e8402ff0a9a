#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim
{

// The module's non-volatile memory in a text file, one "0xRRRR=value" line
// per register (hexadecimal register, decimal value); '#' starts a comment.

// A missing file is not an error: `exists` is then false and `values` empty.
bool ReadStateFile(const std::string &path, std::map<uint16_t, uint16_t> &values, bool &exists,
                   std::string &error);
// Writes a temporary file beside it and renames it over the old one.
bool WriteStateFile(const std::string &path, const std::map<uint16_t, uint16_t> &values,
                    std::string &error);

} // namespace sim
