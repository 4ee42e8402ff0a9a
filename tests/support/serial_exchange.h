#pragma once

#include <memory>

#include <QByteArray>
#include <QSerialPort>
#include <QString>

// The test's own end of a serial line (the simulator's pseudo-terminal), for
// tests that speak Modbus RTU to the simulated module without the console.

// Opens `device` at `baud`, 8 data bits, no parity, `stop` stop bits, no flow
// control; nothing when it does not open.
std::unique_ptr<QSerialPort> OpenLine(const QString &device, int baud,
                                      QSerialPort::StopBits stop = QSerialPort::OneStop);

// How long an exchange waits where the test expects no answer.
constexpr int kSilenceMs = 300;

// Writes a frame and gathers the answer: everything until `quietMs` without
// bytes after the first one, or nothing when none comes within `waitMs`.
// Expected silences pass kSilenceMs; answers return as soon as they are whole.
QByteArray Exchange(QSerialPort &port, const QByteArray &request, int waitMs = 1000,
                    int quietMs = 60);
