/*
 * Plays a serial device server over TCP. The bytes of each socket gather in a buffer of their own,
 * are cut into requests and join one queue shared by all connections. A busy flag lets one request
 * at a time leave the queue; a timer sends its answer and then fetches the next. Replies are
 * framed first and then sent with the configured faults. url() holds the real port only once
 * listen() has succeeded.
 */
#include "support/scripted_gateway.h"

#include <QTimer>

#include "codec/codec.h"
#include "support/rtu_frame.h"

namespace
{
// The high bit marks the reply as an exception: function 0x03 with code 0x0B gives the bytes 83
// 0B.
QByteArray Exception(uint8_t function, uint8_t code)
{
    QByteArray pdu;
    pdu.append(char(function | 0x80)).append(char(code));
    return pdu;
}

// High byte first: 01 2C gives 300. Without the casts a byte above 0x7F would be sign-extended
// where char is signed.
uint16_t Word(const QByteArray &b, int at)
{
    return static_cast<uint16_t>((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}
} // namespace

bool ScriptedGateway::listen()
{
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    // No port is given, so the system picks a free one, which url() reads back.
    return server_.listen(QHostAddress::LocalHost);
}

QString ScriptedGateway::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(b_.modbusTcp ? QStringLiteral("modbus-tcp") : QStringLiteral("tcp"))
        .arg(server_.serverPort());
}

void ScriptedGateway::accept()
{
    while (QTcpSocket *s = server_.nextPendingConnection()) {
        s->setParent(this);
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { take(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

void ScriptedGateway::take(QTcpSocket *s)
{
    // A reference, so that the part of a request left over here waits for the next readyRead.
    QByteArray &in = pending_[s];
    in += s->readAll();
    while (true) {
        Request r;
        r.from = s;
        if (b_.modbusTcp) {
            if (in.size() < 7)
                return;
            // The MBAP length counts the unit byte and the PDU: a register read has length 6, so
            // 12 bytes are taken from the buffer and 5 of them, from offset 7, are the PDU.
            const int length = Word(in, 4);
            if (in.size() < 6 + length)
                return;
            r.transaction = Word(in, 0);
            r.unit = uint8_t(in[6]);
            r.pdu = in.mid(7, length - 1);
            in.remove(0, 6 + length);
        } else {
            // The requests the program sends are eight bytes (reads, a write
            // of one register).
            if (in.size() < 8)
                return;
            r.unit = uint8_t(in[0]);
            r.pdu = in.mid(1, 5);
            in.remove(0, 8);
        }
        ++requests_;
        queue_.push_back(r);
        // While the gateway is busy, the timer of the request in hand calls next() itself.
        if (!busy_)
            next();
    }
}

void ScriptedGateway::next()
{
    if (queue_.empty()) {
        busy_ = false;
        return;
    }
    busy_ = true;
    const Request r = queue_.front();
    queue_.pop_front();
    const auto m = modules.find(r.unit);
    if (m == modules.end()) {
        // The gateway stays busy during this wait even when it will send no answer, so requests to
        // modules that exist are held up behind an absent one.
        QTimer::singleShot(b_.gatewayWaitMs, Qt::PreciseTimer, this, [this, r] {
            if (b_.absentException != 0)
                answer(r, Exception(uint8_t(r.pdu[0]), b_.absentException));
            next();
        });
        return;
    }
    QByteArray pdu;
    const uint8_t fn = uint8_t(r.pdu[0]);
    if (fn == 0x03 && r.pdu.size() >= 5) {
        const uint16_t first = Word(r.pdu, 1);
        const uint16_t count = Word(r.pdu, 3);
        pdu.append(char(0x03)).append(char(2 * count));
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t reg = first + i;
            const auto v = m->second.registers.find(reg);
            // Register 0x21 reads as the module's ID whatever the map holds; a register not in the
            // map reads as 0.
            const uint16_t value = reg == 0x21 ? m->second.id
                                   : v != m->second.registers.end() ? v->second
                                                                    : 0;
            pdu.append(char(value >> 8)).append(char(value & 0xFF));
        }
    } else {
        pdu = r.pdu; // a write: the echo
    }
    QTimer::singleShot(m->second.delayMs, Qt::PreciseTimer, this, [this, r, pdu] {
        answer(r, pdu);
        next();
    });
}

QByteArray ScriptedGateway::frame(const Request &r, const QByteArray &pdu,
                                  uint16_t transaction) const
{
    if (!b_.modbusTcp) {
        ByteArray rtu;
        rtu.push_back(r.unit);
        for (const char c : pdu)
            rtu.push_back(uint8_t(c));
        return WithCrc<QByteArray>(rtu);
    }
    QByteArray f;
    // The unit byte counts too: a reply with one register has a PDU of 4 bytes and a length of 5.
    const int length = int(pdu.size()) + 1;
    f.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append('\0').append('\0');
    f.append(char(length >> 8)).append(char(length & 0xFF)).append(char(r.unit)).append(pdu);
    return f;
}

void ScriptedGateway::answer(const Request &r, const QByteArray &pdu)
{
    QTcpSocket *s = r.from;
    // The client may have gone while its request was queued; the answer is then dropped.
    if (!s)
        return;
    const QByteArray reply = frame(r, pdu, r.transaction);
    if (b_.staleFirst && b_.modbusTcp) {
        // An answer of the transaction before (a late one, or another
        // client's) ahead of the reply.
        const QByteArray stale =
            frame(r, Exception(uint8_t(pdu[0]), 0x0B), uint16_t(r.transaction - 1));
        if (b_.joined) {
            send(s, stale + reply);
        } else {
            send(s, stale);
            send(s, reply, 3);
        }
    } else {
        send(s, reply);
    }
    if (b_.duplicate)
        send(s, reply, 2);
    if (b_.repeatAfterMs > 0)
        send(s, reply, b_.repeatAfterMs);
}

void ScriptedGateway::send(QTcpSocket *s, const QByteArray &bytes, int laterMs)
{
    if (laterMs > 0) {
        // The socket may be deleted before the timer fires; the QPointer is then null and the
        // bytes are dropped.
        QPointer<QTcpSocket> to(s);
        QTimer::singleShot(laterMs, Qt::PreciseTimer, this, [this, to, bytes] {
            if (to)
                send(to, bytes);
        });
        return;
    }
    if (!b_.byteByByte) {
        s->write(bytes);
        s->flush();
        return;
    }
    QPointer<QTcpSocket> to(s);
    // Byte i goes out after i milliseconds, so a reply of 7 bytes is spread over about 6 ms.
    for (int i = 0; i < bytes.size(); ++i)
        QTimer::singleShot(i, Qt::PreciseTimer, this, [to, byte = bytes.mid(i, 1)] {
            if (to) {
                to->write(byte);
                to->flush();
            }
        });
}
