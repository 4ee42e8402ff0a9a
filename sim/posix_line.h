#pragma once

#include <cstdint>
#include <string>

#include "sim/line_check.h"
#include "sim/module_model.h"

// The simulator's side of the serial line: a pseudo-terminal it creates, or a
// real serial device. POSIX only.
namespace sim::posix
{

struct PseudoTerminal {
    int master = -1;
    int slave = -1; // held open so that the other end can close and reopen
    std::string path;
};

// Opens a pseudo-terminal whose device side starts raw at the module's line
// settings; the master is non-blocking.
bool OpenPseudoTerminal(const LineSettings &line, PseudoTerminal &pty, std::string &error);

// Opens a serial device non-blocking and sets it to the module's settings.
bool OpenDevice(const std::string &path, const LineSettings &line, int &fd, std::string &error);

// Raw 8-bit line at the module's rate, parity and stop bits (1.5 becomes 2,
// the nearest a UART driver offers), no flow control.
bool ConfigureLine(int fd, const LineSettings &line, std::string &error);

// Rate and stop bits that the other end of a pseudo-terminal has set, read on
// the master side.
bool ObserveLine(int masterFd, ObservedLine &observed);

// Bytes waiting unread in a terminal's input (on a pseudo-terminal's device
// side: what the simulator wrote that the program there has not read yet);
// -1 when it cannot tell.
int Unread(int fd);

// Linux: the exact rate of a line (also non-standard ones) and setting one
// that has no Bxxx constant. Elsewhere they fail.
bool ReadLineRate(int fd, int32_t &rate);
bool WriteCustomRate(int fd, int32_t rate);

} // namespace sim::posix
