#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// An Ethernet serial device server played in the test's own process, on
// 127.0.0.1: what a connection brings is passed to a serial device (the
// simulated module's pseudo-terminal) and what the device answers goes back.
// Transparent: byte for byte. Gateway: Modbus TCP on the network side (MBAP
// frames, no CRC), RTU on the line; the reply's end is 5 ms of silence.
// It serves while the test runs the event loop.
class DeviceServerRelay : public QObject
{
public:
    enum class Mode { Transparent, Gateway };
    DeviceServerRelay(Mode mode, const QString &device);
    ~DeviceServerRelay() override;

    bool listen();
    // "tcp://127.0.0.1:N" or "modbus-tcp://127.0.0.1:N".
    QString url() const;
    quint16 port() const { return server_.serverPort(); }
    // Ends every connection at once, as a device server that restarts.
    void dropAll();
    int accepted() const { return accepted_; }
    // Transparent: what comes from the line goes to every client, not only
    // to the one that asked last (a device server that shares its line).
    void shareLine(bool share) { share_ = share; }
    // MBAP frames received (Gateway), in order.
    const std::vector<QByteArray> &requests() const { return requests_; }

private:
    void accept();
    void fromNetwork(QTcpSocket *s);
    void fromLine();
    void replyEnded();

    Mode mode_;
    QString device_;
    QTcpServer server_;
    QSerialPort line_;
    std::vector<QPointer<QTcpSocket>> clients_;
    QPointer<QTcpSocket> asking_;
    QByteArray fromNet_;
    QByteArray reply_;
    QByteArray header_; // transaction and protocol of the request on the line
    QTimer silence_;
    int accepted_ = 0;
    bool share_ = false;
    std::vector<QByteArray> requests_;
};
