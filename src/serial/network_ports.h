#pragma once

#include "serial/serial_ports.h"

// The network module's exported function (see SerialPortsEntry).
#define TQ08R_NETWORK_PORTS_ENTRY "tq08r_network_ports"
using NetworkPortsEntry = PortsEntry;
