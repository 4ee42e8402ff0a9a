#pragma once

#include <QString>

// The device behind a port number: section "Ports", key COM<n> of the
// settings store, else the default. Port number n is COMn on Windows; on
// Linux COM1-COM32 are /dev/ttyS0-31, COM33-COM64 /dev/ttyUSB0-31,
// COM65-COM96 /dev/ttyACM0-31 and COM97-COM100 /dev/ttyAMA0-3. Empty for a
// number with no device.
QString PortDevice(int port);
