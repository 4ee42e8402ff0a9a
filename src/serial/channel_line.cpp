/*
 * Applies line settings to an opened port in one fixed sequence, SetLine, whether the port is
 * reached by library number or as a Port object. ChannelLineFor builds the settings, and each
 * SetChannelLine overload wraps its target in a small adapter that gives SetLine the same six
 * calls. A refusal ends the sequence without undoing the settings already made.
 */
#include "serial/channel_line.h"

#include "serial/line_tables.h"
#include "serial/port.h"
#include "serial/serial_library.h"

namespace
{
// The one sequence, on whatever makes the calls.
template <class Calls>
bool SetLine(Calls &&calls, const ChannelLine &line)
{
    if (calls.Line(line.baudCode, line.mode) != 0)
        return false;
    if (calls.Flow(line.flow) != 0)
        return false;
    if (calls.Dtr(line.dtr) != 0)
        return false;
    if (line.rts && calls.Rts(*line.rts) != 0)
        return false;
    // The time-out follows the rate the port reports, not the one asked for. Stopping at 0 also
    // keeps OpenWriteTimeoutMs from dividing by zero.
    const int32_t baud = calls.Rate();
    if (baud <= 0)
        return false;
    calls.WriteTimeout(Global::OpenWriteTimeoutMs(baud));
    return true;
}

struct LibraryCalls {
    ISerialLibrary &lib;
    int port;
    int Line(int16_t code, int mode) { return lib.sio_ioctl(port, code, mode); }
    int Flow(int mode) { return lib.sio_flowctrl(port, mode); }
    int Dtr(int on) { return lib.sio_DTR(port, on); }
    int Rts(int on) { return lib.sio_RTS(port, on); }
    int32_t Rate() { return lib.sio_getbaud(port); }
    void WriteTimeout(int32_t ms) { lib.sio_SetWriteTimeouts(port, ms); }
};

struct PortCalls {
    Port &port;
    // A Port takes bit/s where the library takes the code, so the code is turned back into its
    // rate.
    int Line(int16_t code, int mode) { return port.SetLine(Global::BaudRateOfCode(code), mode); }
    int Flow(int mode) { return port.SetFlow(mode); }
    int Dtr(int on) { return port.SetDtr(on != 0); }
    int Rts(int on) { return port.SetRts(on != 0); }
    int32_t Rate() { return port.Rate(); }
    void WriteTimeout(int32_t ms) { port.SetWriteTimeout(ms); }
};
} // namespace

std::optional<ChannelLine> ChannelLineFor(int32_t baud, int parity, int stopBits)
{
    Global::InitLineTables();
    const int16_t code = Global::LookupBaudCode(baud);
    if (code == -1)
        return std::nullopt;
    ChannelLine line;
    line.baudCode = code;
    // Parity values other than 1 and 2 fall back to none, as stop bits other than 2 fall back to
    // one.
    const int parityCode = parity == 1 ? SioMode::P_ODD : parity == 2 ? SioMode::P_EVEN : SioMode::P_NONE;
    line.mode = parityCode | SioMode::BIT_8 | (stopBits == 2 ? SioMode::STOP_2 : SioMode::STOP_1);
    return line;
}

bool SetChannelLine(ISerialLibrary &library, int port, const ChannelLine &line)
{
    return SetLine(LibraryCalls{library, port}, line);
}

bool SetChannelLine(Port &port, const ChannelLine &line)
{
    return SetLine(PortCalls{port}, line);
}
