#include "serial/network_port.h"

#include <utility>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include "codec/mbap.h"
#include "serial/network_address.h"
#include "serial/network_ports.h"
#include "serial/serial_library.h"

namespace
{
using namespace PortResult;

QString ConnectErrorText(const QTcpSocket &socket, int timeoutMs)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0);
    case QAbstractSocket::NetworkError: return QStringLiteral("network unreachable");
    case QAbstractSocket::SocketResourceError: return QString::fromLatin1(OutOfDescriptors);
    default: return socket.errorString().toLower();
    }
}

class NetworkPort : public Port
{
public:
    NetworkPort(const NetworkAddress &address, std::unique_ptr<QTcpSocket> socket)
        : address_(address), socket_(std::move(socket))
    {
        QTcpSocket &s = *socket_;
        // A request goes out at once, not held back to gather more.
        s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto fail = [this] {
            if (dead_)
                return;
            Pump(); // what came before the end is still read
            dead_ = true;
            if (const auto notify = std::exchange(notify_, {}))
                notify();
        };
        QObject::connect(&s, &QAbstractSocket::disconnected, &s, fail);
        QObject::connect(&s, &QAbstractSocket::errorOccurred, &s,
                         [fail](QAbstractSocket::SocketError error) {
                             if (error != QAbstractSocket::SocketTimeoutError)
                                 fail();
                         });
        QObject::connect(&s, &QIODevice::readyRead, &s, [this] {
            if (Pump()) {
                if (const auto notify = notify_)
                    notify();
            }
        });
    }
    ~NetworkPort() override { Close(); }

    bool IsOpen() const override
    {
        return !dead_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
    }

    void Close() override
    {
        if (!socket_)
            return;
        QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
        socket_->abort();
        socket_.reset();
        dead_ = true;
        notify_ = {};
        input_.clear();
    }

    int SetLine(int32_t rate, int mode) override
    {
        const int parity = mode & SioMode::PARITY_MASK;
        if (parity != SioMode::P_NONE && parity != SioMode::P_ODD && parity != SioMode::P_EVEN &&
            parity != SioMode::P_MRK && parity != SioMode::P_SPC)
            return BadParam;
        if (!IsOpen())
            return Fail;
        // Kept for the time-outs the caller derives from it; the line itself
        // is set on the device server.
        baudRate_ = rate;
        return 0;
    }
    int32_t Rate() const override { return baudRate_; }
    int SetFlow(int) override { return IsOpen() ? 0 : Fail; }
    int SetDtr(bool) override { return IsOpen() ? 0 : Fail; }
    int SetRts(bool) override { return IsOpen() ? 0 : Fail; }

    int Read(uint8_t *buf, int len) override
    {
        if (len <= 0)
            return 0;
        if (input_.isEmpty())
            Pump();
        if (input_.isEmpty())
            return dead_ ? Fail : 0;
        const int n = int(std::min<qsizetype>(len, input_.size()));
        std::copy_n(input_.constData(), n, reinterpret_cast<char *>(buf));
        input_.remove(0, n);
        // Room again: take in what waited in the connection.
        if (input_.isEmpty() && !dead_)
            Pump();
        return n;
    }

    int64_t RxIdle() override
    {
        if (!input_.isEmpty())
            return 0;
        if (!IsOpen())
            return -1;
        return lastInput_.isValid() ? lastInput_.elapsed() : -1;
    }

    int Write(const uint8_t *buf, int len) override
    {
        if (!IsOpen())
            return Fail;
        if (len <= 0)
            return 0;
        QByteArray out;
        if (address_.kind == NetworkAddress::Kind::ModbusTcp) {
            const auto frame = Mbap::WrapRequest(ByteArray(buf, buf + len), uint16_t(transaction_ + 1));
            if (!frame)
                return 0; // not a request a gateway can carry: nothing is sent
            replies_.Expect(++transaction_);
            out = QByteArray(reinterpret_cast<const char *>(frame->data()), qsizetype(frame->size()));
        } else {
            out = QByteArray(reinterpret_cast<const char *>(buf), len);
        }
        QTcpSocket &s = *socket_;
        if (s.write(out) != out.size())
            return Fail;
        QDeadlineTimer deadline(writeTimeoutMs_);
        while (IsOpen() && s.bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!s.waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
        if (!IsOpen())
            return Fail;
        return s.bytesToWrite() > 0 ? 0 : len;
    }

    bool OnArrival(std::function<void()> notify) override
    {
        return KeepNotice(notify_, std::move(notify));
    }

    bool WaitForInput(int ms) override
    {
        if (!input_.isEmpty())
            return true;
        if (!IsOpen())
            return false;
        if (!Pump() && socket_->waitForReadyRead(ms))
            Pump();
        return !input_.isEmpty();
    }

private:
    // Takes what the connection holds into `input_`; true when it grew.
    bool Pump()
    {
        if (!socket_)
            return false;
        const qsizetype before = input_.size();
        if (address_.kind == NetworkAddress::Kind::RtuOverTcp) {
            const qint64 room = NetworkPortFactory::InputLimit - input_.size();
            if (room > 0 && socket_->bytesAvailable() > 0)
                input_.append(socket_->read(room));
        } else {
            while (socket_->bytesAvailable() > 0) {
                const QByteArray got = socket_->read(Mbap::MaxFrameSize);
                const ByteArray rtu = replies_.Feed(reinterpret_cast<const uint8_t *>(got.constData()),
                                                    int(got.size()));
                if (input_.size() + qsizetype(rtu.size()) <= NetworkPortFactory::InputLimit)
                    input_.append(reinterpret_cast<const char *>(rtu.data()), qsizetype(rtu.size()));
            }
        }
        if (input_.size() > before) {
            lastInput_.start();
            return true;
        }
        return false;
    }

    NetworkAddress address_;
    std::unique_ptr<QTcpSocket> socket_;
    bool dead_ = false;
    int32_t baudRate_ = 9600;
    // Bytes for the reader: the stream itself (tcp://), or the RTU form of
    // the replies taken (modbus-tcp://).
    QByteArray input_;
    QElapsedTimer lastInput_;
    std::function<void()> notify_;
    // modbus-tcp://: the replies as they come, and the transaction id of the
    // request last sent.
    Mbap::ReplyStream replies_;
    uint16_t transaction_ = 0;
};
} // namespace

struct NetworkPortFactory::Connecting {
    QTcpSocket *socket = nullptr; // deleted later: it may be in its own signal
    NetworkAddress address;
    Done done;
};

NetworkPortFactory::~NetworkPortFactory()
{
    for (const auto &c : connecting_) {
        if (c->socket) {
            QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
            c->socket->abort();
            delete c->socket;
        }
    }
}

bool NetworkPortFactory::Probe(const QString &device)
{
    return ParseNetworkAddress(device).has_value();
}

OpenedPort NetworkPortFactory::Open(const QString &device, const PortOptions &options)
{
    // Connect now, and wait for it: the event loop runs meanwhile (user
    // input waits), and the wait has its bound.
    std::optional<OpenedPort> result;
    QEventLoop loop;
    Open(device, options, [&](OpenedPort opened) {
        result = std::move(opened);
        loop.quit();
    });
    if (!result)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result ? std::move(*result) : OpenedPort{nullptr, QStringLiteral("no connection")};
}

void NetworkPortFactory::Open(const QString &device, const PortOptions &options, Done done)
{
    const auto address = ParseNetworkAddress(device);
    auto c = std::make_shared<Connecting>();
    c->done = std::move(done);
    connecting_.insert(c);
    const std::weak_ptr<Connecting> weak = c;
    if (!address) {
        QTimer::singleShot(0, [this, weak] {
            if (const auto c = weak.lock())
                Finish(c, false, QStringLiteral("not a network address"));
        });
        return;
    }
    c->address = *address;
    // As a stream: the bytes pass unchanged, as through a tcp:// port.
    if (options.stream)
        c->address.kind = NetworkAddress::Kind::RtuOverTcp;
    c->socket = new QTcpSocket;
    QTcpSocket *s = c->socket;
    // Straight to the address: no proxy from the environment.
    s->setProxy(QNetworkProxy::NoProxy);
    s->setReadBufferSize(InputLimit);
    const int limitMs = connectTimeoutMs_;
    QObject::connect(s, &QAbstractSocket::connected, s, [this, weak] {
        if (const auto c = weak.lock())
            Finish(c, true, {});
    });
    QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this, weak, s, limitMs] {
        if (const auto c = weak.lock())
            Finish(c, false, ConnectErrorText(*s, limitMs));
    });
    // The lookup of a name counts against the same bound as the connection:
    // a name server that never answers does not hold the port for long.
    QTimer::singleShot(limitMs, s, [this, weak, s, limitMs] {
        if (const auto c = weak.lock())
            Finish(c, false,
                   s->state() == QAbstractSocket::HostLookupState
                       ? QStringLiteral("the name was not resolved within %1 s").arg(limitMs / 1000.0)
                       : QStringLiteral("no connection within %1 s").arg(limitMs / 1000.0));
    });
    s->connectToHost(address->host, address->port);
}

void NetworkPortFactory::Finish(const std::shared_ptr<Connecting> &c, bool ok, const QString &why)
{
    if (connecting_.erase(c) == 0)
        return;
    OpenedPort opened;
    if (c->socket) {
        QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
        if (ok) {
            opened.port = std::make_unique<NetworkPort>(c->address, std::unique_ptr<QTcpSocket>(c->socket));
        } else {
            c->socket->abort();
            c->socket->deleteLater();
        }
        c->socket = nullptr;
    }
    if (!ok)
        opened.error = why;
    if (!c->done)
        return;
    if (!opened.port) {
        c->done(std::move(opened));
        return;
    }
    // Handed on from a fresh turn of the loop: a caller that lets the port go
    // at once must not delete the socket within its own signal.
    auto held = std::make_shared<OpenedPort>(std::move(opened));
    QTimer::singleShot(0, [alive = std::weak_ptr<int>(alive_), held, done = std::move(c->done)] {
        if (!alive.expired())
            done(std::move(*held));
    });
}
