/*
 * Sends a request on a serial port and gathers the reply until it is complete, broken off, overdue
 * or the port fails. Ask repeats AskOnce, which empties the input, writes, then reads in a loop
 * where ReplyCompletion judges the bytes so far and the clock decides when to give up. Between
 * empty reads the idle function waits. Open must have succeeded first; otherwise an exchange ends
 * at once as PortLost.
 */
#include "cli/transport.h"

#include <algorithm>
#include <cmath>

#include <QEventLoop>
#include <QTimer>

#include "codec/codec.h"
#include "module/requests.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/serial_ports.h"
#include "serial/serial_library.h"

namespace tq08cli
{

namespace
{
void WaitOneMs()
{
    // Serial notifiers and the timer both end the wait; a precise timer keeps
    // the 1 ms a millisecond.
    QEventLoop loop;
    QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CRC covers just the first five bytes, so bytes trailing a good exception frame do not spoil
// it.
bool IsExceptionFrame(const ByteArray &bytes)
{
    return bytes.size() >= static_cast<size_t>(tq08::ExceptionReplyLength) &&
           (bytes[1] & 0x80) != 0 && CheckCRC(bytes, tq08::ExceptionReplyLength);
}
} // namespace

std::optional<ReplyStatus> ReplyCompletion(const ByteArray &bytes, int expected)
{
    // The second byte tells a normal reply from an exception, so nothing can be said before it is
    // there.
    if (bytes.size() < 2)
        return std::nullopt;
    if ((bytes[1] & 0x80) != 0) {
        if (bytes.size() < static_cast<size_t>(tq08::ExceptionReplyLength))
            return std::nullopt;
        return IsExceptionFrame(bytes) ? std::optional(ReplyStatus::Exception)
                                       : std::optional(ReplyStatus::Damaged);
    }
    // With 7 expected, 4 bytes mean wait, 7 with a good CRC are Complete, and 9 are Damaged even
    // if the first 7 check out. With 0 expected, only an exception frame can settle the matter
    // here.
    if (expected > 0 && bytes.size() >= static_cast<size_t>(expected)) {
        if (CheckCRC(bytes, static_cast<int16_t>(expected)))
            return bytes.size() == static_cast<size_t>(expected) ? ReplyStatus::Complete
                                                                 : ReplyStatus::Damaged;
        return ReplyStatus::Damaged;
    }
    return std::nullopt;
}

int SilenceMs(int32_t baud)
{
    if (baud <= 0)
        return 50;
    // At 1200 bit/s this is 32.08, rounded up to 33 ms; at 9600 it is 4.01, so 5. Faster lines
    // fall below the minimum and get 5 as well.
    const int ms = static_cast<int>(std::ceil(3.5 * 11 * 1000.0 / baud));
    return std::max(ms, MinSilenceMs);
}

Transport::Transport(ISerialLibrary &library, IClock &clock,
                     std::function<void(const QString &)> monitor, std::function<void()> idle)
    : lib_(library), clock_(clock), monitor_(std::move(monitor)), idle_(std::move(idle))
{
    // An idle function handed in wins. The default one reads port_ at each call, so it follows a
    // later Open.
    if (idle_)
        return;
    // A library that can wait on the port itself returns as soon
    // as bytes arrive (a reply is seen about a millisecond earlier than by
    // looking every millisecond).
    if (auto *ports = dynamic_cast<SerialPorts *>(&lib_))
        idle_ = [this, ports] { ports->WaitForInput(port_, 1); };
    else
        idle_ = WaitOneMs;
}

Transport::~Transport()
{
    Close();
}

int Transport::Open(int port, const LineSettings &line)
{
    Close();
    comm_ = std::make_unique<cComm>(lib_, clock_);
    port_ = port;
    line_ = line;
    // cComm: stop bit 0 is one, 1 is two.
    const int result = comm_->OpenComm(port, line.baud, line.stopBits == 2 ? 1 : 0, line.parity);
    // Dropping the channel makes IsOpen false after a failure; port_ and line_ still hold the
    // values just tried.
    if (result != 0)
        comm_.reset();
    return result;
}

void Transport::Close()
{
    if (comm_) {
        comm_->CloseComm();
        comm_.reset();
    }
}

bool Transport::IsOpen() const
{
    return comm_ && comm_->PortOpen();
}

void Transport::Drain()
{
    uint8_t chunk[256];
    while (lib_.sio_read(port_, chunk, sizeof chunk) > 0) {
    }
}

Exchange Transport::AskOnce(const ByteArray &request, int timeoutMs)
{
    Exchange ex;
    ex.attempts = 1;
    if (!IsOpen()) {
        ex.status = ReplyStatus::PortLost;
        return ex;
    }
    // Bytes left from an earlier exchange, such as a reply that came after its time-out, would
    // otherwise be taken for the start of this one.
    Drain();
    if (monitor_)
        monitor_(tq08::SentRecord(request));
    const int written = lib_.sio_write(port_, request.data(), static_cast<int>(request.size()));
    if (written != static_cast<int>(request.size())) {
        // A short write counts as None, which lets Ask send again; an error does not.
        ex.status = written < 0 ? ReplyStatus::PortLost : ReplyStatus::None;
        return ex;
    }
    // The time-out runs from the end of the write call, and the silence from the last byte read.
    const int expected = tq08::ExpectedReplyLength(request);
    const int silence = SilenceMs(line_.baud);
    const int64_t start = clock_.nowMs();
    int64_t lastByte = 0;
    uint8_t chunk[256];
    std::optional<ReplyStatus> done;
    while (!done) {
        const int n = lib_.sio_read(port_, chunk, sizeof chunk);
        const int64_t now = clock_.nowMs();
        if (n > 0) {
            ex.reply.insert(ex.reply.end(), chunk, chunk + n);
            lastByte = now;
            done = ReplyCompletion(ex.reply, expected);
            // Reading goes on without idling while bytes are there, so the time limits are tested
            // only after an empty read.
            continue;
        }
        if (n < 0) {
            done = ReplyStatus::PortLost;
        } else if (!ex.reply.empty() && now - lastByte >= silence) {
            // The line fell silent before a whole frame came.
            done = ReplyStatus::Damaged;
        } else if (ex.reply.empty() && now - start >= timeoutMs) {
            done = ReplyStatus::None;
        } else if (!ex.reply.empty() && now - start >= timeoutMs + silence) {
            // This bounds a reply that trickles in with gaps shorter than the silence. With a 100
            // ms time-out and 5 ms silence, a reply begun at 99 ms may run on, but an empty read
            // from 105 ms ends it.
            done = ReplyStatus::Damaged;
        } else {
            idle_();
        }
    }
    ex.status = *done;
    if (!ex.reply.empty() && monitor_)
        monitor_(tq08::ReceivedRecord(ex.reply));
    return ex;
}

Exchange Transport::Ask(const ByteArray &request, int timeoutMs, int retries)
{
    Exchange ex;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        // AskOnce returns a fresh Exchange that counts 1, so the earlier count is saved and added:
        // with two retries and no answer it goes 1, 2, 3. The reply kept is that of the last
        // attempt.
        const int attempts = ex.attempts;
        ex = AskOnce(request, timeoutMs);
        ex.attempts += attempts;
        // An exception is an answer and ends the loop like a complete reply; a lost port ends it
        // because sending again would not help.
        if (ex.status != ReplyStatus::None && ex.status != ReplyStatus::Damaged)
            break;
    }
    return ex;
}

} // namespace tq08cli
