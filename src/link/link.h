#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "codec/bytearray.h"
#include "link/exchange.h"
#include "link/port_framing.h"

class Port;

// One port to modules: ask a station with a request (an RTU frame), get back
// its reply, on the event loop. Its line is set as the window's channel sets
// a port's; each exchange runs on timers and the port's arrival notices and reports
// through a callback, so many lines run side by side on one event loop. One
// exchange at a time per port, as a bus needs. Retries and waits live here.
//
// How a reply is told from everything else depends on the kind of port: its
// framing (src/link/port_framing.h) says it. RTU on a serial line
// (RtuFraming), RTU through a transparent device server, tcp://
// (DeviceServerFraming), Modbus TCP through a gateway, modbus-tcp://
// (MbapFraming).
namespace tq08link
{

class Link
{
public:
    enum class Kind { Rtu, RtuOverTcp, ModbusTcp };
    using Done = std::function<void(const Exchange &)>;
    using Monitor = std::function<void(const QString &)>;
    // What came that answered no request: whole frames (late or repeated
    // replies) and loose bytes.
    using Dropped = tq08link::Dropped;

    // `monitor` receives each frame as the window's monitor records it.
    explicit Link(Monitor monitor = {});
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // On a port opened by its device: the line is set as the window's
    // channel sets it (the rate, 8 data bits, the parity and stop bits, no
    // flow control, DTR and RTS on, the write time-out from the rate). The
    // link owns the port from now on and closes it when it closes (or fails
    // to open: 1 the port refused the line, 3 no code for the rate).
    int Open(std::unique_ptr<::Port> port, const LineSettings &line, Kind kind = Kind::Rtu);
    void Close();
    bool IsOpen() const;
    Kind PortKind() const { return kind_; }
    const LineSettings &Line() const { return line_; }
    const Dropped &DroppedSoFar() const { return dropped_; }

    // Sends `request` and waits up to `waitMs` for its reply to begin; sends
    // again up to `retries` times after no reply or a damaged one. A reply cut
    // short ends after `gapMs` of silence (at least three and a half
    // characters; an adapter may hand a reply on in pieces). `done` is called
    // once, from the event loop, never from within Ask; it may start the next
    // exchange.
    void Ask(const ByteArray &request, int waitMs, Done done, int retries = 0, int gapMs = 0);
    // Drops the exchange in flight: its callback is not called.
    void Cancel();

    // Whether the line hands the PC's own bytes back: found out (Auto, as
    // the link starts) or said. Serial lines and tcp:// only.
    void SetEcho(EchoMode mode);
    // What is known of it: true or false, std::nullopt while not known.
    std::optional<bool> Echoes() const { return framing_->Echoes(); }

    // Behind a Modbus TCP gateway, a module's answer that came after its
    // request's wait was over, offered with that request: its transaction id
    // makes it certainly that request's answer (the gateway may have been
    // busy with an earlier request meanwhile). True when it is taken; what is
    // not taken is dropped and counted. The gateway's own late exception 10
    // or 11 is offered too (the gateway is through with that request: a
    // scan learns that no more answers are owed); repeats and answers to
    // requests long past are not offered.
    std::function<bool(const ByteArray &request, const ByteArray &reply)> onLateAnswer;

    // The framing of a kind of port.
    static std::unique_ptr<PortFraming> FramingFor(Kind kind);

private:
    // Takes `line` and the framing of `kind` for the port about to open.
    void UseLine(const LineSettings &line, Kind kind);
    double NowMs() const;
    void TrySend();
    void Send();
    void Arrived();
    bool ReadIn(ByteArray &into);
    void DropPending();
    // Asks the framing what the bytes that came mean, step by step.
    void Judge();
    // Counts what `v` dropped and does what it says; true when the framing
    // has more to look at.
    bool Act(Reading v);
    // Offers a late answer through onLateAnswer; true when it is taken.
    bool OfferLate(const ByteArray &request, const ByteArray &reply);
    void Expire(Timeout timeout);
    void Finish(ReplyStatus status, ByteArray reply = {}, uint8_t gateway = 0);
    void Deliver();
    void RestartWait();

    Monitor monitor_;
    // What is read and written: the port opened by its device.
    std::unique_ptr<::Port> wire_;
    bool open_ = false;
    LineSettings line_;
    Kind kind_ = Kind::Rtu;
    EchoMode echo_ = EchoMode::Auto;
    std::unique_ptr<PortFraming> framing_;
    bool notices_ = false;
    Dropped dropped_;

    // The exchange.
    bool waiting_ = false;
    bool sent_ = false;
    bool writing_ = false;            // within the port's Write
    bool arrivedWhileWriting_ = false; // bytes were noticed meanwhile
    Asked asked_;
    int retriesLeft_ = 0;
    Done done_;
    Exchange ex_;

    QElapsedTimer since_; // the link's clock (NowMs)
    QTimer gap_;       // holds the request until the framing lets it go
    QTimer wait_;      // no reply began in time
    QTimer silence_;   // the reply stopped before it was whole
    QTimer limit_;     // a line that never falls silent
    QTimer hold_;      // a reply held back as a possible repeat
    QTimer poll_;      // looks for bytes where the library gives no notices
    QTimer deliver_;   // hands the result on from a fresh turn of the loop
};

} // namespace tq08link
