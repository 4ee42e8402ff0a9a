#pragma once

#include "serial/port_library.h"

class ISerialLibrary;

// The process's one numbered Qt serial library, linked into the program.
ISerialLibrary &qtSerialLibrary();

// The process's port library for the window: Qt serial and network ports,
// both linked into the program.
PortLibrary &linkedPortLibrary();
