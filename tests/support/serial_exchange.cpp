/*
 * Opens a serial line and makes one blocking exchange on it, taking silence as the end of the
 * answer.
 */
#include "support/serial_exchange.h"

#include <QElapsedTimer>

std::unique_ptr<QSerialPort> OpenLine(const QString &device, int baud, QSerialPort::StopBits stop)
{
    auto port = std::make_unique<QSerialPort>(device);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    port->setBaudRate(baud);
    port->setStopBits(stop);
    port->setParity(QSerialPort::NoParity);
    port->setDataBits(QSerialPort::Data8);
    port->setFlowControl(QSerialPort::NoFlowControl);
    return port;
}

QByteArray Exchange(QSerialPort &port, const QByteArray &request, int waitMs, int quietMs)
{
    // Bytes left from an earlier exchange would otherwise count as this answer.
    port.clear(QSerialPort::Input);
    port.write(request);
    port.waitForBytesWritten(500);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        // Until the first byte comes, the wait is what remains of waitMs; after that it is
        // quietMs, and no new wait begins once waitMs is over.
        const int slice = answer.isEmpty() ? int(waitMs - timer.elapsed()) : quietMs;
        if (!port.waitForReadyRead(qMax(1, slice))) {
            if (!answer.isEmpty())
                break;
            continue;
        }
        answer += port.readAll();
    }
    return answer;
}
