#pragma once

#include "serial/port_library.h"
#include "support/fake_port.h"

// A port library over fake factories, for the command line run in the
// test's own process: serial ports from `serial`, network ports from
// `network`, each a FakePort. No device opens until a test names it.
class FakePortLibrary
{
public:
    FakePortFactory serial;
    FakePortFactory network;
    PortLibrary ports{serial, [this](QString &) -> PortFactory * { return &network; }};

    // No device was asked for, to open or to be listed.
    bool Untouched() const { return serial.asked.empty() && network.asked.empty(); }
};
