#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "codec/bytearray.h"
#include "codec/mbap.h"
#include "link/exchange.h"

class cComm;
class IClock;
class ISerialLibrary;
class Port;

// One port to modules: ask a station with a request (an RTU frame), get back
// its reply, on the event loop. Opened as the window's channel opens a port;
// each exchange runs on timers and the library's arrival notices and reports
// through a callback, so many lines run side by side on one event loop. One
// exchange at a time per port, as a bus needs. Retries and waits live here.
//
// How a reply is told from everything else depends on the port:
// - RTU (a serial line, or a transparent device server, tcp://): a reply is
//   whole at the length its request calls for with a good CRC, or as an
//   exception; it is damaged when the line falls silent before. Between
//   frames the line is left quiet for three and a half characters; bytes that
//   come outside an exchange are dropped and counted. A reply that fits the
//   previous request, after that one got none, is that request's late reply:
//   dropped and counted, and the wait goes on. A late reply of the very same
//   shape (the same station, function and count) cannot be told from the
//   current reply. Through a device server a reply equal to a recent one is
//   held back (four times the last reply's time, 200 ms at least, within the
//   wait): when another fitting frame follows, the first was a
//   repeat (dropped and counted).
// - Modbus TCP (a gateway, modbus-tcp://): each request carries a
//   transaction id; only the frame with the current id, protocol 0 and a
//   length that fits is the reply. A late, repeated or unknown frame is
//   dropped and counted, frames joined in one segment or split over many are
//   taken apart. Exceptions 10 and 11 are the gateway saying that no module
//   answered: status None, with `gateway` set. A gateway works through its
//   requests one at a time: once it has been seen to answer an earlier
//   request late, a request that got no answer holds the next one until the
//   gateway answers the old one, at most one more wait, so that requests do
//   not pile up behind it.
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
    struct Dropped {
        int frames = 0;
        int bytes = 0;
    };

    // `monitor` receives each frame as the window's monitor records it.
    Link(ISerialLibrary &library, IClock &clock, Monitor monitor = {});
    // A link on Port objects only (no numbered library).
    explicit Link(IClock &clock, Monitor monitor = {});
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // As the window's channel opens a port number of the library: 0 opened,
    // 1 the library failed, 3 no code for the rate.
    int Open(int port, const LineSettings &line, Kind kind = Kind::Rtu);
    // On a port opened by its device: the line is set as the window's
    // channel sets it (the rate, 8 data bits, the parity and stop bits, no
    // flow control, DTR and RTS on, the write time-out from the rate). The
    // link owns the port from now on and closes it when it closes (or fails
    // to open: 1 the port refused the line, 3 no code for the rate).
    int Open(std::unique_ptr<::Port> port, const LineSettings &line, Kind kind = Kind::Rtu);
    void Close();
    bool IsOpen() const;
    int Port() const { return port_; }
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

    // Behind a Modbus TCP gateway, a module's answer that came after its
    // request's wait was over, offered with that request: its transaction id
    // makes it certainly that request's answer (the gateway may have been
    // busy with an earlier request meanwhile). True when it is taken; what is
    // not taken is dropped and counted. The gateway's own exceptions 10 and
    // 11, repeats and answers to requests long past are not offered.
    std::function<bool(const ByteArray &request, const ByteArray &reply)> onLateAnswer;

private:
    double NowMs() const;
    void TrySend();
    void Send();
    void Arrived();
    bool ReadIn(ByteArray &into);
    void DropPending();
    void TakeRtu();
    void TakeMbap();
    // The next whole frame of the gateway's stream, taken off it; nothing
    // while the stream holds no whole frame (or was out of step: dropped).
    std::optional<Mbap::Unwrapped> NextMbapFrame();
    void Finish(ReplyStatus status, ByteArray reply = {}, uint8_t gateway = 0);
    void Deliver();
    void RestartWait();
    bool RecentlySeen(const ByteArray &frame) const;
    void NoteLate(uint16_t transaction);
    // A Modbus TCP frame that is not the current reply: offered through
    // onLateAnswer when it answers a request still waiting for its answer;
    // true when it was taken.
    bool OfferLate(const Mbap::Unwrapped &u);

    ISerialLibrary *lib_ = nullptr;
    IClock &clock_;
    Monitor monitor_;
    // Opened by number: the window's channel opened it, and closes it.
    std::unique_ptr<cComm> comm_;
    int port_ = 0;
    // What is read and written: the port opened by its device, or the
    // numbered port seen as a Port.
    std::unique_ptr<::Port> wire_;
    bool open_ = false;
    LineSettings line_;
    Kind kind_ = Kind::Rtu;
    bool notices_ = false;
    Dropped dropped_;

    // The exchange.
    bool waiting_ = false;
    bool sent_ = false;
    ByteArray request_;
    int waitMs_ = 0;
    int gapMs_ = 0;
    int retriesLeft_ = 0;
    int expected_ = 0;
    Done done_;
    Exchange ex_;
    double sentAtMs_ = 0;
    double deadlineMs_ = 0;
    ByteArray in_; // bytes of the reply so far (RTU), or of the stream (Modbus TCP)

    // RTU: the request before, when it got no answer; replies lately seen
    // through a device server, and one held back as a possible repeat.
    ByteArray unanswered_;
    // Modbus TCP: the requests sent lately whose answer has not come, by
    // transaction id (the oldest first).
    std::deque<std::pair<uint16_t, ByteArray>> awaiting_;
    struct Seen {
        ByteArray frame;
        double atMs = 0;
    };
    std::deque<Seen> recent_;
    std::optional<ByteArray> held_;
    double lastReplyMs_ = 0; // from the send to a whole reply, the last time

    // Modbus TCP.
    uint16_t transaction_ = 0;
    std::optional<uint16_t> unansweredTransaction_;
    double holdUntilMs_ = 0;
    bool gatewayQueues_ = false; // a late answer has been seen

    // Frames on the line are kept apart by three and a half characters of
    // silence: the moment (on `since_`) from which the line counts as quiet.
    QElapsedTimer since_;
    double quietAtMs_ = 0;
    QTimer gap_;       // holds the request until the line is quiet
    QTimer wait_;      // no reply began in time
    QTimer silence_;   // the reply stopped before it was whole
    QTimer limit_;     // a line that never falls silent
    QTimer hold_;      // a reply held back as a possible repeat
    QTimer poll_;      // looks for bytes where the library gives no notices
    QTimer deliver_;   // hands the result on from a fresh turn of the loop
};

} // namespace tq08link
