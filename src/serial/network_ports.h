#pragma once

#include "serial/serial_ports.h"

// Why a connection could not be made when the process has no file
// descriptor left for it (OpenError).
inline constexpr char OutOfDescriptors[] = "out of file descriptors";

// The network module's exported function (see SerialPortsEntry).
#define TQ08R_NETWORK_PORTS_ENTRY "tq08r_network_ports"
using NetworkPortsEntry = PortsEntry;
