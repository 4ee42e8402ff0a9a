#pragma once

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QTimer>

#include "cli/transport.h"
#include "codec/bytearray.h"

class IClock;
class ISerialLibrary;

// One line (one port) for programs that work on several lines at once on one
// event loop: the port is opened as the window's channel opens it, and each
// request-reply exchange runs on timers and the library's arrival notices,
// returning at once; the reply comes back through a callback. One exchange
// at a time per line, as a bus needs.
namespace tq08cli
{

// Milliseconds that `bytes` characters take on the wire at `line`: a start
// bit, eight data bits, the parity bit if any and the stop bits each.
double WireMs(int bytes, const LineSettings &line);

class LineLink
{
public:
    using Done = std::function<void(const Exchange &)>;

    // `monitor` receives each frame as the window's monitor records it.
    LineLink(ISerialLibrary &library, IClock &clock,
             std::function<void(const QString &)> monitor = {});
    ~LineLink();
    LineLink(const LineLink &) = delete;
    LineLink &operator=(const LineLink &) = delete;

    // As Transport::Open: 0 opened, 1 the library failed, 3 no code for the rate.
    int Open(int port, const LineSettings &line);
    void Close();
    bool IsOpen() const;
    bool Busy() const { return waiting_; }
    const LineSettings &Line() const { return transport_.Line(); }

    // Sends `request`; the reply must begin within `firstByteMs` of the
    // send, and is complete as soon as it is a whole frame (or damaged when
    // the line falls silent before: for `gapMs`, at least three and a half
    // characters; an adapter may hand on a reply in pieces). `done` is called
    // once, from the event loop, never from within Ask; it may start the
    // next exchange.
    void Ask(const ByteArray &request, int firstByteMs, Done done, int gapMs = 0);
    // Drops the exchange in flight: its callback is not called.
    void Cancel();

private:
    void Send();
    void Arrived();
    void Finish(ReplyStatus status);
    void Drain();

    ISerialLibrary &lib_;
    std::function<void(const QString &)> monitor_;
    Transport transport_;
    bool notices_ = false;
    bool waiting_ = false;
    int expected_ = 0;
    Done done_;
    Exchange ex_;
    ByteArray request_;
    int firstByteMs_ = 0;
    int gapMs_ = 0;
    // Frames on the line are kept apart by three and a half characters of
    // silence: the moment (on `since_`) from which the line counts as quiet.
    QElapsedTimer since_;
    double quietAtMs_ = 0;
    QTimer gap_;
    QTimer firstByte_; // no reply began in time
    QTimer silence_;   // the reply stopped before it was whole
    QTimer limit_;     // a line that never falls silent
    QTimer poll_;      // looks for bytes where the library gives no notices
};

} // namespace tq08cli
