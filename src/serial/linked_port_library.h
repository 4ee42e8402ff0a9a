#pragma once

#include "serial/port_library.h"

class ISerialLibrary;

// The process's one Qt serial library, linked into the program.
ISerialLibrary &qtSerialLibrary();

// The process's port library for the window: over qtSerialLibrary(), with
// the network library linked into the program as well.
PortLibrary &linkedPortLibrary();
