#pragma once

#include <cstdint>
#include <vector>

// Frames travel between the codec, the serial channel and the window as a
// zero-based array of unsigned bytes; its length is its upper bound + 1.
using ByteArray = std::vector<uint8_t>;
