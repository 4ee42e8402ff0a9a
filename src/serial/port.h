#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

// The error counts a serial port's UART keeps since its driver started
// (Linux: TIOCGICOUNT): characters with a bad stop bit (framing) or parity
// bit, characters lost because nobody read them in time (overrun: the UART's
// or the driver's buffer), and breaks (the line held at space longer than a
// character).
struct LineCounters {
    int64_t framing = 0;
    int64_t parity = 0;
    int64_t overrun = 0;
    int64_t breaks = 0;
};

// A port opened on its device (a serial port, or a connection to a device
// server or gateway), held by whoever opened it: it closes when it goes.
//
// The calls answer as the numbered serial library does (serial_library.h):
// 0 on success, a PortResult code on failure, byte counts for Read and Write.
class Port
{
public:
    static constexpr int32_t DefaultWriteTimeoutMs = 500;

    virtual ~Port() = default;

    // What has arrived, at most `len` bytes, at once: the count moved, 0 when
    // nothing waits, negative once the port failed and nothing is left.
    virtual int Read(uint8_t *buf, int len) = 0;
    // Writes the whole buffer, waiting at most WriteTimeout(): the count
    // that went, negative when the port failed.
    virtual int Write(const uint8_t *buf, int len) = 0;
    // Milliseconds since bytes last came: 0 while unread bytes wait,
    // negative when the port cannot tell.
    virtual int64_t RxIdle() = 0;
    // Waits up to `ms` for input; true when there is input to read.
    virtual bool WaitForInput(int ms) = 0;

    // The line: the rate in bit/s and the mode word of sio_ioctl (parity,
    // data bits, stop bits); the flow mode of sio_flowctrl; the modem lines.
    virtual int SetLine(int32_t rate, int mode) = 0;
    virtual int32_t Rate() const = 0;
    virtual int SetFlow(int mode) = 0;
    virtual int SetDtr(bool on) = 0;
    virtual int SetRts(bool on) = 0;
    // The UART's error counts, where the device keeps them; nothing on a
    // pseudo-terminal, a network connection, or a driver that gives none.
    virtual std::optional<LineCounters> Counters() { return std::nullopt; }
    void SetWriteTimeout(int32_t ms) { writeTimeoutMs_ = ms; }
    int32_t WriteTimeout() const { return writeTimeoutMs_; }

    // Arrival notice: `notify` is called from the event loop whenever bytes
    // come in, and once when the port fails. A new call replaces it. False
    // (and nothing will be called) when the port has failed or is closed.
    virtual bool OnArrival(std::function<void()> notify) = 0;

    // Open and not failed.
    virtual bool IsOpen() const = 0;
    // Closes the device; every later call fails. Going away closes too.
    virtual void Close() = 0;

protected:
    // Keeps `notify` in `held` while the port is open (OnArrival); drops it
    // otherwise.
    bool KeepNotice(std::function<void()> &held, std::function<void()> notify) const
    {
        if (!IsOpen()) {
            held = {};
            return false;
        }
        held = std::move(notify);
        return true;
    }

    int32_t writeTimeoutMs_ = DefaultWriteTimeoutMs;
};

namespace PortResult
{
inline constexpr int BadPort = -1;  // no such port open
inline constexpr int OpenFail = -2; // the device is missing, not a port, held, or unreachable
inline constexpr int BadParam = -3; // a code outside the tables
inline constexpr int Fail = -4;     // the device refused, or the port failed
} // namespace PortResult

// Why a device did not open when the process had no file descriptor left
// for it (OpenedPort::error), for every kind of port.
inline constexpr char OutOfDescriptors[] = "out of file descriptors";

// What opening a device gives: the port, or why there is none.
struct OpenedPort {
    std::unique_ptr<Port> port;
    QString error;
    explicit operator bool() const { return port != nullptr; }
};

// How a port is opened. `stream`: the port carries the bytes unchanged,
// whatever its device's name asks for (a modbus-tcp:// port then speaks no
// MBAP of its own: for a caller that frames Modbus TCP itself).
struct PortOptions {
    bool stream = false;
};

// Opens ports of one kind by their devices.
class PortFactory
{
public:
    using Done = std::function<void(OpenedPort)>;
    virtual ~PortFactory() = default;

    // Opens `device` now. Where that takes long (a network connection) the
    // event loop runs meanwhile, user input waiting, within a bound.
    OpenedPort Open(const QString &device) { return Open(device, PortOptions{}); }
    virtual OpenedPort Open(const QString &device, const PortOptions &options) = 0;
    // Opens `device` without waiting: `done` is called once, from the event
    // loop, never from within the call; not at all once the factory is gone.
    // By default the port is opened on the next turn of the loop.
    void Open(const QString &device, Done done) { Open(device, PortOptions{}, std::move(done)); }
    virtual void Open(const QString &device, const PortOptions &options, Done done);
    // Whether `device` is there to be listed: by default it is opened and
    // closed again.
    virtual bool Probe(const QString &device) { return bool(Open(device)); }

protected:
    // Lives as long as the factory: what waits on the loop looks at it.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};
