#pragma once

#include <cstdint>
#include <functional>

#include <QString>

// The serial-port library the channel talks to. Port numbers start at 1
// (COM1); every call answers 0 on success and anything else on failure,
// except sio_getbaud (the rate in bit/s, positive) and sio_read / sio_write
// (the number of bytes moved, 0 or negative when nothing moved).
//
// Baud codes 0..19 are the rows of the channel's line table (50 .. 921600
// bit/s). The mode word of sio_ioctl ORs a parity code (0 none, 0x08 odd,
// 0x18 even, 0x28 mark, 0x38 space), a data-bits code (0..3 for 5..8 bits)
// and a stop-bits code (0 one, 4 two). Flow modes: 3 hardware, 12 software.
// Time-outs are in milliseconds.
class ISerialLibrary
{
public:
    virtual ~ISerialLibrary() = default;

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    virtual int32_t sio_getbaud(int port) = 0;
    // Returns at once with what has arrived, at most `len` bytes.
    virtual int sio_read(int port, uint8_t *buf, int len) = 0;
    // Milliseconds since bytes last came into the port's input queue: 0 while
    // unread bytes wait there, negative when the library cannot tell (the
    // caller then takes the moment of its read as the time of arrival).
    virtual int64_t sio_rxidle(int port) = 0;
    // Writes the whole buffer, waiting at most the port's write time-out.
    virtual int sio_write(int port, const uint8_t *buf, int len) = 0;
    virtual int sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs) = 0;
    virtual int sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs) = 0;

    // Arrival notice, for a caller that polls only while something is on the
    // line: the library calls `notify` from the event loop whenever bytes come
    // into the open port's input queue, and once when the port fails. A new
    // call replaces the function; closing the port drops it. Answers false when
    // the library cannot tell of arrivals on this port (a library without
    // notices, a port that is not open or has failed): nothing will be called,
    // and the caller keeps polling on its own.
    virtual bool sio_rxnotify(int port, std::function<void()> notify)
    {
        (void)port;
        (void)notify;
        return false;
    }

    // Gets a port ready to open without waiting, where opening it can take
    // long (a network port's connection): `done` is called once, true when
    // the port may be opened now (a later sio_open then takes what was made
    // ready). By default the port is ready at once, and `done` is called from
    // within the call.
    virtual void sio_prepare(int port, std::function<void(bool)> done)
    {
        (void)port;
        done(true);
    }

    // Binds port number `port` to `device` itself (a path, a COM name, a
    // network address) in place of the device its number stands for, until
    // it is bound to an empty device again: for a caller that opens ports by
    // their devices (see PortLibrary::Attach). Answers false when the library
    // opens ports by number only.
    virtual bool sio_bind(int port, const QString &device)
    {
        (void)port;
        (void)device;
        return false;
    }

    // Whether port `port` is there to be listed: 0 when it is. By default the
    // port is opened and closed again; a library may answer without opening
    // (a network port is listed without connecting to it).
    virtual int sio_probe(int port)
    {
        const int result = sio_open(port);
        sio_close(port);
        return result;
    }
};

namespace SioMode
{
inline constexpr int P_NONE = 0x00;
inline constexpr int P_ODD = 0x08;
inline constexpr int P_EVEN = 0x18;
inline constexpr int P_MRK = 0x28;
inline constexpr int P_SPC = 0x38;
inline constexpr int BIT_5 = 0x00;
inline constexpr int BIT_6 = 0x01;
inline constexpr int BIT_7 = 0x02;
inline constexpr int BIT_8 = 0x03;
inline constexpr int STOP_1 = 0x00;
inline constexpr int STOP_2 = 0x04;
inline constexpr int PARITY_MASK = 0x38;
inline constexpr int DATABITS_MASK = 0x03;
inline constexpr int STOP_MASK = 0x04;
} // namespace SioMode
