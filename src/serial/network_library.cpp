/*
 * Carries the serial library's calls over TCP sockets, so that a port whose device is a network
 * address is read and written like a serial line. A port passes through three maps: connecting_
 * while its socket is being set up, parked_ when connected but not yet opened, and ports_ once
 * sio_open() has taken it over. Received bytes reach a port's input through Pump(), which turns a
 * gateway's replies into RTU bytes; socket signals, reads and waits all go through it. Connecting
 * and arrival notices depend on a running event loop.
 */
#include "serial/network_library.h"

#include <utility>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include "codec/mbap.h"
#include "serial/line_tables.h"

namespace
{
// Negative, so that they cannot be confused with the byte counts that reads and writes return.
constexpr int kBadPort = -1;
constexpr int kOpenFail = -2;
constexpr int kBadParam = -3;
constexpr int kFail = -4;
constexpr int32_t kDefaultWriteTimeoutMs = 500;

QString ConnectErrorText(const QTcpSocket &socket, int timeoutMs)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        // A limit of 2500 ms reads "2.5 s".
        return QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0);
    case QAbstractSocket::NetworkError: return QStringLiteral("network unreachable");
    case QAbstractSocket::SocketResourceError: return QString::fromLatin1(OutOfDescriptors);
    default: return socket.errorString().toLower();
    }
}
} // namespace

struct NetworkLibrary::Port {
    NetworkAddress address;
    std::unique_ptr<QTcpSocket> socket;
    // Set once the connection has ended. Input gathered before that stays readable, and sio_read()
    // reports kFail when it is used up.
    bool dead = false;
    int32_t baudRate = 9600;
    int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // Bytes for the reader: the stream itself (tcp://), or the RTU form of
    // the replies taken (modbus-tcp://).
    QByteArray input;
    // Not valid until the first bytes arrive, which is how sio_rxidle() knows that nothing has
    // come yet.
    QElapsedTimer lastInput;
    std::function<void()> notify;
    // modbus-tcp://: the replies as they come, and the transaction id of
    // the request last sent.
    Mbap::ReplyStream replies;
    uint16_t transaction = 0;

    bool live() const
    {
        return !dead && socket && socket->state() == QAbstractSocket::ConnectedState;
    }

    // Takes what the connection holds into `input`; true when it grew.
    bool Pump()
    {
        if (!socket)
            return false;
        const qsizetype before = input.size();
        if (address.kind == NetworkAddress::Kind::RtuOverTcp) {
            // Takes no more than fits. The rest waits in the socket, whose own buffer is bounded
            // too, so TCP flow control slows the sender instead of bytes being lost here.
            const qint64 room = InputLimit - input.size();
            if (room > 0 && socket->bytesAvailable() > 0)
                input.append(socket->read(room));
        } else {
            while (socket->bytesAvailable() > 0) {
                const QByteArray got = socket->read(Mbap::MaxFrameSize);
                const ByteArray rtu = replies.Feed(reinterpret_cast<const uint8_t *>(got.constData()),
                                                   int(got.size()));
                // The socket is emptied here even when the input is full, so that the reply parser
                // sees the whole stream. A converted piece that would pass the limit is dropped
                // whole, never cut.
                if (input.size() + qsizetype(rtu.size()) <= InputLimit)
                    input.append(reinterpret_cast<const char *>(rtu.data()), qsizetype(rtu.size()));
            }
        }
        // Only growth restarts the idle time; bytes from a gateway that yield no RTU bytes do not
        // count as an arrival.
        if (input.size() > before) {
            lastInput.start();
            return true;
        }
        return false;
    }
};

struct NetworkLibrary::Connecting {
    QTcpSocket *socket = nullptr; // deleted later: it may be in its own signal
    NetworkAddress address;
    // Callers that ask for the same port during an attempt share it and are all told its result.
    std::vector<std::function<void(bool)>> done;
};

NetworkLibrary::NetworkLibrary(std::function<QString(int)> deviceForPort)
    : devices_(std::move(deviceForPort))
{
}

// Attempts still running end here without their callbacks being called.
NetworkLibrary::~NetworkLibrary()
{
    for (auto &[number, c] : connecting_) {
        if (c->socket) {
            // abort() can emit signals, and the handlers use this object and its ports, so they
            // are cut off first.
            QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
            c->socket->abort();
            delete c->socket;
        }
    }
    // Connected() already removed the handlers of parked sockets.
    for (auto &[number, port] : parked_)
        port->socket->abort();
    for (auto &[number, port] : ports_) {
        if (port->socket) {
            QObject::disconnect(port->socket.get(), nullptr, nullptr, nullptr);
            port->socket->abort();
        }
    }
}

QString NetworkLibrary::OpenError(int port) const
{
    const auto it = openErrors_.find(port);
    return it == openErrors_.end() ? QString() : it->second;
}

NetworkLibrary::Port *NetworkLibrary::find(int port)
{
    const auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second.get();
}

// Starts an attempt, or joins the one under way for this port. A new attempt discards an earlier
// parked connection and the last error text.
void NetworkLibrary::Connect(int port, std::function<void(bool)> done)
{
    if (const auto it = connecting_.find(port); it != connecting_.end()) {
        it->second->done.push_back(std::move(done));
        return;
    }
    openErrors_.erase(port);
    parked_.erase(port);
    const auto address = ParseNetworkAddress(devices_.DeviceOf(port));
    auto c = std::make_shared<Connecting>();
    c->done.push_back(std::move(done));
    connecting_[port] = c;
    if (!address || find(port)) {
        const QString why = address ? QStringLiteral("already open")
                                    : QStringLiteral("not a network address");
        // Reported from the event loop, so that the caller is out of Connect() before its callback
        // runs. The entry is compared with c because another attempt may have taken its place by
        // then; holding c keeps its address from being reused.
        QTimer::singleShot(0, [this, port, c, why] {
            if (connecting_.count(port) && connecting_[port] == c)
                Connected(port, false, why);
        });
        return;
    }
    c->address = *address;
    c->socket = new QTcpSocket;
    QTcpSocket *s = c->socket;
    // Straight to the address: no proxy from the environment.
    s->setProxy(QNetworkProxy::NoProxy);
    s->setReadBufferSize(InputLimit);
    const int limitMs = connectTimeoutMs_;
    QObject::connect(s, &QAbstractSocket::connected, s, [this, port] { Connected(port, true, {}); });
    QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this, port, s, limitMs] {
        Connected(port, false, ConnectErrorText(*s, limitMs));
    });
    // The lookup of a name counts against the same bound as the connection:
    // a name server that never answers does not hold the port for long.
    QTimer::singleShot(limitMs, s, [this, port, s, limitMs] {
        // The socket's state when time runs out tells whether the name lookup or the connection
        // itself was too slow. Success does not cancel this timer; it lasts as long as the socket
        // does.
        Connected(port, false,
                  s->state() == QAbstractSocket::HostLookupState
                      ? QStringLiteral("the name was not resolved within %1 s").arg(limitMs / 1000.0)
                      : QStringLiteral("no connection within %1 s").arg(limitMs / 1000.0));
    });
    s->connectToHost(address->host, address->port);
}

void NetworkLibrary::Connected(int port, bool ok, const QString &why)
{
    // The first result settles an attempt; a later signal or time-out finds no entry and does
    // nothing.
    const auto it = connecting_.find(port);
    if (it == connecting_.end())
        return;
    // The entry leaves the map before the callbacks run, so one of them may call Connect() for the
    // same port again. This copy keeps the callback list alive meanwhile.
    const std::shared_ptr<Connecting> c = it->second;
    connecting_.erase(it);
    if (c->socket) {
        // A parked socket has no handlers; sio_open() checks its state to notice a connection lost
        // in the meantime.
        QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
        if (ok) {
            auto p = std::make_unique<Port>();
            p->address = c->address;
            p->socket.reset(c->socket);
            parked_[port] = std::move(p);
        } else {
            c->socket->abort();
            c->socket->deleteLater();
        }
    }
    // Stored before the callbacks, so that they can already ask OpenError() for the reason.
    if (!ok)
        openErrors_[port] = why;
    for (auto &done : c->done)
        done(ok);
}

int NetworkLibrary::sio_open(int port)
{
    if (find(port))
        return kOpenFail;
    auto parked = parked_.find(port);
    const auto address = ParseNetworkAddress(devices_.DeviceOf(port));
    // A parked connection is used if it still stands and leads to the host and port the device
    // names now; otherwise a new one is made.
    if (parked == parked_.end() || !address || parked->second->address.host != address->host ||
        parked->second->address.port != address->port ||
        parked->second->socket->state() != QAbstractSocket::ConnectedState) {
        // Connect now, and wait for it: the event loop runs meanwhile (user
        // input waits), and the wait has its bound.
        bool finished = false;
        bool connected = false;
        QEventLoop loop;
        Connect(port, [&](bool ok) {
            finished = true;
            connected = ok;
            loop.quit();
        });
        // If the attempt failed inside Connect(), quit() came before exec() and had no effect, so
        // entering the loop would wait for a callback that has already run.
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!connected)
            return kOpenFail;
        // Looked up again, as Connect() and whatever ran in the event loop may have changed the
        // map.
        parked = parked_.find(port);
        if (parked == parked_.end())
            return kOpenFail;
    }
    std::unique_ptr<Port> p = std::move(parked->second);
    parked_.erase(parked);
    openErrors_.erase(port);
    if (address)
        p->address = *address;
    QTcpSocket &s = *p->socket;
    // A request goes out at once, not held back to gather more.
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // Stays valid when the owning pointer moves into ports_, because the Port itself does not
    // move. sio_close() and the destructor remove the handlers that use it before it is destroyed.
    Port *raw = p.get();
    // One loss can raise both an error and a disconnect; the dead flag lets the first through
    // alone. The notice is taken out and called once, so that a resting reader wakes and finds the
    // failure.
    auto fail = [raw] {
        if (raw->dead)
            return;
        raw->Pump(); // what came before the end is still read
        raw->dead = true;
        if (const auto notify = std::exchange(raw->notify, {}))
            notify();
    };
    QObject::connect(&s, &QAbstractSocket::disconnected, &s, fail);
    QObject::connect(&s, &QAbstractSocket::errorOccurred, &s,
                     [fail](QAbstractSocket::SocketError error) {
                         // The bounded waits in sio_write() and WaitForInput() raise this error
                         // when their time runs out, which does not mean that the connection is
                         // lost.
                         if (error != QAbstractSocket::SocketTimeoutError)
                             fail();
                     });
    QObject::connect(&s, &QIODevice::readyRead, &s, [raw] {
        if (raw->Pump()) {
            // A copy is called, since the callback may replace the stored notice while it runs.
            if (const auto notify = raw->notify)
                notify();
        }
    });
    ports_[port] = std::move(p);
    return 0;
}

int NetworkLibrary::sio_close(int port)
{
    const auto it = ports_.find(port);
    if (it == ports_.end())
        return kBadPort;
    if (it->second->socket) {
        // With the handlers gone, abort() does not run the fail handler, so closing a port drops
        // its notice without calling it.
        QObject::disconnect(it->second->socket.get(), nullptr, nullptr, nullptr);
        it->second->socket->abort();
    }
    ports_.erase(it);
    return 0;
}

int NetworkLibrary::sio_ioctl(int port, int baud, int mode)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    // Code 12 gives 9600; a code without a row gives 0 and is refused.
    const int32_t rate = Global::BaudRateOfCode(baud);
    if (baud < 0 || rate <= 0)
        return kBadParam;
    const int parity = mode & SioMode::PARITY_MASK;
    if (parity != SioMode::P_NONE && parity != SioMode::P_ODD && parity != SioMode::P_EVEN &&
        parity != SioMode::P_MRK && parity != SioMode::P_SPC)
        return kBadParam;
    if (!p->live())
        return kFail;
    // Kept for the time-outs the caller derives from it; the line itself is
    // set on the device server.
    p->baudRate = rate;
    return 0;
}

int NetworkLibrary::sio_flowctrl(int port, int)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    // A connection has no such line to set. Success is reported while it stands, because callers
    // such as cComm::ConfigurePort() take a nonzero result as a failed open.
    return p->live() ? 0 : kFail;
}

int NetworkLibrary::sio_DTR(int port, int)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    return p->live() ? 0 : kFail;
}

int NetworkLibrary::sio_RTS(int port, int)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    return p->live() ? 0 : kFail;
}

int32_t NetworkLibrary::sio_getbaud(int port)
{
    Port *p = find(port);
    return p ? p->baudRate : kBadPort;
}

int NetworkLibrary::sio_read(int port, uint8_t *buf, int len)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (len <= 0)
        return 0;
    // Buffered bytes are handed out first, even from a dead port, so the end of the connection
    // shows only after the last byte.
    if (p->input.isEmpty())
        p->Pump();
    if (p->input.isEmpty())
        return p->dead ? kFail : 0;
    const int n = int(std::min<qsizetype>(len, p->input.size()));
    std::copy_n(p->input.constData(), n, reinterpret_cast<char *>(buf));
    p->input.remove(0, n);
    // Room again: take in what waited in the connection.
    if (p->input.isEmpty() && !p->dead)
        p->Pump();
    return n;
}

int64_t NetworkLibrary::sio_rxidle(int port)
{
    Port *p = find(port);
    if (!p)
        return -1;
    // Checked before the connection, so that bytes left by an ended connection still count as
    // waiting.
    if (!p->input.isEmpty())
        return 0;
    if (!p->live())
        return -1;
    return p->lastInput.isValid() ? p->lastInput.elapsed() : -1;
}

// Returns len when everything went out, counted in the caller's bytes and not in those of the
// gateway frame. The result is 0 when nothing was sent or bytes are still queued, and negative on
// failure.
int NetworkLibrary::sio_write(int port, const uint8_t *buf, int len)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (!p->live())
        return kFail;
    if (len <= 0)
        return 0;
    QByteArray out;
    if (p->address.kind == NetworkAddress::Kind::ModbusTcp) {
        // The next transaction id is tried first and taken only if a frame results, so a refused
        // request uses none up. After 65535 both expressions wrap to 0 and still agree.
        const auto frame = Mbap::WrapRequest(ByteArray(buf, buf + len), uint16_t(p->transaction + 1));
        if (!frame)
            return 0; // not a request a gateway can carry: nothing is sent
        p->replies.Expect(++p->transaction);
        out = QByteArray(reinterpret_cast<const char *>(frame->data()), qsizetype(frame->size()));
    } else {
        out = QByteArray(reinterpret_cast<const char *>(buf), len);
    }
    QTcpSocket &s = *p->socket;
    if (s.write(out) != out.size())
        return kFail;
    QDeadlineTimer deadline(p->writeTimeoutMs);
    // Each round waits for what is left of the one deadline, so several partial writes together
    // stay within the time-out. A time-out of 0 does not wait at all.
    while (p->live() && s.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!s.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    if (!p->live())
        return kFail;
    return s.bytesToWrite() > 0 ? 0 : len;
}

int NetworkLibrary::sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    // QDeadlineTimer takes a negative time as "forever", which would leave sio_write() without a
    // bound.
    if (totalTimeoutMs < 0)
        return kBadParam;
    p->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int NetworkLibrary::sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    totalTimeoutMs = p->writeTimeoutMs;
    return 0;
}

bool NetworkLibrary::sio_rxnotify(int port, std::function<void()> notify)
{
    Port *p = find(port);
    // Refusing on a lost connection makes cComm go on polling rather than rest for a notice that
    // would never come.
    if (!p || !p->live()) {
        if (p)
            p->notify = {};
        return false;
    }
    p->notify = std::move(notify);
    return true;
}

// Waits at most once. Arrivals from a gateway that yield no RTU bytes can therefore end it with
// false before the time is up.
bool NetworkLibrary::WaitForInput(int port, int ms)
{
    Port *p = find(port);
    if (!p)
        return false;
    if (!p->input.isEmpty())
        return true;
    if (!p->live())
        return false;
    if (!p->Pump() && p->socket->waitForReadyRead(ms))
        p->Pump();
    // The readyRead handler may have emptied the socket during the wait, so the input decides and
    // not what Pump() returned.
    return !p->input.isEmpty();
}

bool NetworkLibrary::sio_bind(int port, const QString &device)
{
    if (device.isEmpty()) {
        // The port is given up: a connection made ready for it goes too.
        parked_.erase(port);
        // A port already open is left alone here; it goes on until sio_close().
        openErrors_.erase(port);
    }
    devices_.Bind(port, device);
    return true;
}
