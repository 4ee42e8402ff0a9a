#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

#include "codec/bytearray.h"

class cComm;
class IClock;
class ISerialLibrary;

// The command line's link to the module: one port of the serial layer,
// configured by the window's channel (line tables, DTR and RTS on, no flow
// control, its write time-out), and request-reply exchanges that end as soon
// as the reply is complete instead of on a fixed timer.
namespace tq08cli
{

// The PC's side of the line.
struct LineSettings {
    int32_t baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 1; // 1 or 2
};

enum class ReplyStatus {
    Complete,  // the expected length with a good CRC
    Exception, // a 5-byte exception answer with a good CRC
    Damaged,   // bytes came, then the line fell silent, and they are no good frame
    None,      // nothing came within the time-out
    PortLost,  // the device went away
};

// How a reply in `bytes` stands, to a request that expects `expected` bytes
// (0: any length): Complete or Exception once a whole frame is there, else
// std::nullopt (more may come).
std::optional<ReplyStatus> ReplyCompletion(const ByteArray &bytes, int expected);

// The silence that ends a reply at `baud` bit/s: three and a half characters
// of eleven bits, at least `MinSilenceMs`.
inline constexpr int MinSilenceMs = 5;
int SilenceMs(int32_t baud);

struct Exchange {
    ReplyStatus status = ReplyStatus::None;
    ByteArray reply;
    int attempts = 0;
};

class Transport
{
public:
    // `monitor` receives each frame as the window's monitor records it.
    // `idle` waits about one millisecond (tests drive a fake clock with it);
    // by default it waits for input on the port for at most 1 ms with the
    // Qt serial library, and runs the event loop for a precise 1 ms with
    // any other.
    Transport(ISerialLibrary &library, IClock &clock,
              std::function<void(const QString &)> monitor = {}, std::function<void()> idle = {});
    ~Transport();

    // The window channel's OpenComm: 0 opened, 1 the library failed, 3 no
    // code for the rate.
    int Open(int port, const LineSettings &line);
    void Close();
    bool IsOpen() const;
    int Port() const { return port_; }
    const LineSettings &Line() const { return line_; }

    // Sends `request` and waits for its reply, at most `timeoutMs` each time;
    // sends again up to `retries` times after no reply or a damaged one.
    Exchange Ask(const ByteArray &request, int timeoutMs, int retries);
    // One request, one wait.
    Exchange AskOnce(const ByteArray &request, int timeoutMs);

private:
    void Drain();

    ISerialLibrary &lib_;
    IClock &clock_;
    std::function<void(const QString &)> monitor_;
    std::function<void()> idle_;
    std::unique_ptr<cComm> comm_;
    int port_ = 0;
    LineSettings line_;
};

} // namespace tq08cli
