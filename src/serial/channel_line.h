#pragma once

#include <cstdint>
#include <optional>

class ISerialLibrary;
class Port;

// The line of a port just opened, as the window's channel (cComm) sets it.
struct ChannelLine {
    int16_t baudCode = 0; // the line tables' code for the rate
    int mode = 0;         // parity | data bits | stop bits, as sio_ioctl takes it
    int flow = 0;         // the flow mode of sio_flowctrl
    int dtr = 1;
    std::optional<int> rts = 1; // none: RTS is left to hardware flow control
};

// For a rate in bit/s, a parity (0 none, 1 odd, 2 even) and 1 or 2 stop bits:
// 8 data bits, no flow control, DTR and RTS on. None when the line tables have
// no code for the rate.
std::optional<ChannelLine> ChannelLineFor(int32_t baud, int parity, int stopBits);

// Sets `line` call by call, in this order: the rate and the mode word, the
// flow mode, DTR, RTS (unless left to the flow control), then the write
// time-out from the rate the port took (Global::OpenWriteTimeoutMs). The
// first call refused, or no rate, ends it: false.
//
// On a port number of the library (the window's channel).
bool SetChannelLine(ISerialLibrary &library, int port, const ChannelLine &line);
// On a port opened by its device (the link): the rate given is the code's.
bool SetChannelLine(Port &port, const ChannelLine &line);
