#pragma once

#include "serial/port_library.h"

// The process's port library for the window: over qtSerialLibrary(), with
// the network library linked into the program.
PortLibrary &linkedPortLibrary();
