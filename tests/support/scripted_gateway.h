#pragma once

#include <deque>
#include <map>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A device server played in the test's own process on 127.0.0.1, with
// modules that exist only as station numbers and IDs: a Modbus TCP gateway
// (MBAP frames) or a transparent one (RTU frames). Like a real one it works
// through its requests one at a time; where no module is, a gateway answers
// with an exception once its own wait is over. Its faults are the ones real
// device servers show. It serves while the test runs the event loop.
class ScriptedGateway : public QObject
{
public:
    struct Behaviour {
        bool modbusTcp = true;
        int gatewayWaitMs = 50;          // before the answer for a station with no module
        uint8_t absentException = 0x0B;  // 0x0A, 0x0B, or 0: no answer at all
        bool staleFirst = false;         // a frame of the previous transaction before each reply
        bool joined = false;             // ... in the same segment as the reply
        bool byteByByte = false;         // each reply one byte per segment
        bool duplicate = false;          // each reply sent twice
        int repeatAfterMs = 0;           // each reply sent again this much later
    };
    struct Module {
        uint16_t id = 0;
        int delayMs = 0; // before it answers
        std::map<uint16_t, uint16_t> registers;
    };

    explicit ScriptedGateway(Behaviour b) : b_(b) {}
    std::map<int, Module> modules;

    bool listen();
    QString url() const;
    int requests() const { return requests_; }

private:
    struct Request {
        QPointer<QTcpSocket> from;
        uint16_t transaction = 0;
        uint8_t unit = 0;
        QByteArray pdu;
    };
    void accept();
    void take(QTcpSocket *s);
    void next();
    void answer(const Request &r, const QByteArray &pdu);
    QByteArray frame(const Request &r, const QByteArray &pdu, uint16_t transaction) const;
    void send(QTcpSocket *s, const QByteArray &bytes, int laterMs = 0);

    Behaviour b_;
    QTcpServer server_;
    std::map<QTcpSocket *, QByteArray> pending_;
    std::deque<Request> queue_;
    bool busy_ = false;
    int requests_ = 0;
    uint16_t lastTransaction_ = 0;
    QByteArray lastRtuReply_;
};
