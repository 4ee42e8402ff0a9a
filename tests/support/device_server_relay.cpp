/*
 * Carries bytes between TCP clients on the loopback address and one serial device, driven by Qt
 * signals. Transparent mode passes each chunk on as it came. Gateway mode gathers network bytes
 * into whole frames, swaps their header for a CRC, and converts the line's reply back once the
 * silence timer fires. A reply goes to the socket that sent last, under the header saved from the
 * latest request.
 */
#include "support/device_server_relay.h"

#include "codec/codec.h"
#include "support/rtu_frame.h"

DeviceServerRelay::DeviceServerRelay(Mode mode, const QString &device)
    : mode_(mode), device_(device)
{
    silence_.setSingleShot(true);
    silence_.setInterval(5);
    connect(&silence_, &QTimer::timeout, this, &DeviceServerRelay::replyEnded);
    connect(&server_, &QTcpServer::newConnection, this, &DeviceServerRelay::accept);
    connect(&line_, &QSerialPort::readyRead, this, &DeviceServerRelay::fromLine);
}

DeviceServerRelay::~DeviceServerRelay()
{
    dropAll();
    server_.close();
    line_.close();
}

bool DeviceServerRelay::listen()
{
    line_.setPortName(device_);
    if (!line_.open(QIODevice::ReadWrite))
        return false;
    // Port 0 lets the system pick a free one, so the URL is usable only after this succeeds.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QString DeviceServerRelay::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(QLatin1String(mode_ == Mode::Transparent ? "tcp" : "modbus-tcp"))
        .arg(server_.serverPort());
}

void DeviceServerRelay::dropAll()
{
    for (const auto &c : clients_) {
        if (c) {
            c->abort();
            c->deleteLater();
        }
    }
    clients_.clear();
    fromNet_.clear();
}

void DeviceServerRelay::accept()
{
    while (QTcpSocket *s = server_.nextPendingConnection()) {
        ++accepted_;
        clients_.push_back(s);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { fromNetwork(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

void DeviceServerRelay::fromNetwork(QTcpSocket *s)
{
    asking_ = s;
    if (mode_ == Mode::Transparent) {
        line_.write(s->readAll());
        return;
    }
    fromNet_ += s->readAll();
    while (fromNet_.size() >= 6) {
        // The length is big-endian and counts what follows these six bytes: 0x00 0x06 gives 6, so
        // the frame is whole at 12 bytes. A shorter one waits in fromNet_ for more.
        const int length = (uchar(fromNet_[4]) << 8) | uchar(fromNet_[5]);
        if (fromNet_.size() < 6 + length)
            return;
        const QByteArray frame = fromNet_.left(6 + length);
        fromNet_.remove(0, 6 + length);
        requests_.push_back(frame);
        header_ = frame.left(4);
        const ByteArray rtu = WithCrc(ByteArray(frame.begin() + 6, frame.end()));
        reply_.clear();
        line_.write(reinterpret_cast<const char *>(rtu.data()), qint64(rtu.size()));
    }
}

void DeviceServerRelay::fromLine()
{
    const QByteArray got = line_.readAll();
    if (mode_ == Mode::Transparent) {
        if (share_) {
            for (const QPointer<QTcpSocket> &c : clients_)
                if (c)
                    c->write(got);
        } else if (asking_) {
            asking_->write(got);
        }
        return;
    }
    reply_ += got;
    // Each chunk restarts the 5 ms, so a reply that comes in pieces ends only after its last one.
    silence_.start();
}

void DeviceServerRelay::replyEnded()
{
    const ByteArray rtu(reply_.begin(), reply_.end());
    reply_.clear();
    // A reply damaged on the line goes no further, as with a real gateway.
    if (!asking_ || rtu.size() < 4 || !CheckCRC(rtu, int16_t(rtu.size())))
        return;
    // The CRC's two bytes are left out: 7 bytes from the line give a length of 5.
    const int length = int(rtu.size()) - 2;
    QByteArray frame = header_;
    frame.append(char(length >> 8));
    frame.append(char(length & 0xFF));
    frame.append(reinterpret_cast<const char *>(rtu.data()), length);
    asking_->write(frame);
}
