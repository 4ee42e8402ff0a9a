// The simulated bench meter of tq08r-sim (--meter-listen), talked to in raw
// SCPI over a loopback TCP connection: its faults (--meter-fault KIND@N)
// begin at the Nth reading exactly, the ones before it good readings.

#include <gtest/gtest.h>

#include <cmath>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QUrl>

#include "support/sim_harness.h"

namespace
{

// One line from the meter, waiting at most `ms`; empty when none came.
QByteArray ReadLine(QTcpSocket &s, int ms)
{
    // One deadline covers all the waits, so an answer trickling in cannot stretch the time beyond
    // `ms`.
    QDeadlineTimer deadline(ms);
    // The state is checked too, so a connection dropped by the meter ends the wait at once instead
    // of at the deadline.
    while (!s.canReadLine() && !deadline.hasExpired() &&
           s.state() == QAbstractSocket::ConnectedState)
        s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    return s.canReadLine() ? s.readLine().trimmed() : QByteArray();
}

// Each fault gets its own simulator, because readings are counted from its start. Readings 1 to at
// - 1 must be plain numbers and reading `at` must show the fault.
TEST(SimMeter, AFaultBeginsAtTheReadingItNames)
{
#ifndef TQ08R_SIM_PATH
    GTEST_FAIL() << "tq08r-sim is not built";
#else
    const struct {
        const char *fault;
        // Repeats the N of the fault text; a fault without "@N" begins at the first reading.
        int at;
    } cases[] = {{"overload@3", 3}, {"garbage@2", 2}, {"no-answer@4", 4}, {"drop@3", 3},
                 {"overload", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimModule sim(QStringList{QStringLiteral("--meter-listen"), QStringLiteral("tcp://127.0.0.1:0"),
                                  QStringLiteral("--meter-rate"), QStringLiteral("100"),
                                  QStringLiteral("--meter-fault"), QLatin1String(c.fault)});
        ASSERT_TRUE(sim.start()) << sim.stderrText().toStdString();
        const QUrl url(sim.meterUrl());
        ASSERT_GT(url.port(), 0) << sim.stderrText().toStdString();
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(url.port()));
        ASSERT_TRUE(s.waitForConnected(3000)) << s.errorString().toStdString();
        for (int reading = 1; reading <= c.at; ++reading) {
            SCOPED_TRACE(reading);
            ASSERT_EQ(s.write("READ?\n"), 6);
            ASSERT_TRUE(s.waitForBytesWritten(1000));
            // A good reading returns as soon as its line is there. With no-answer the whole wait
            // passes, so the faulty reading gets the shorter one.
            const QByteArray line = ReadLine(s, reading < c.at ? 3000 : 1000);
            if (reading < c.at) {
                bool number = false;
                const double v = line.toDouble(&number);
                // The overload answer, 9.9E+37, is a valid number as well; the bound keeps it from
                // counting as a good reading.
                EXPECT_TRUE(number && std::abs(v) < 1e30) << line.toStdString();
                continue;
            }
            const QString fault = QLatin1String(c.fault);
            if (fault.startsWith(QLatin1String("overload"))) {
                EXPECT_EQ(line, QByteArray("+9.90000000E+37"));
            } else if (fault.startsWith(QLatin1String("garbage"))) {
                EXPECT_TRUE(line.contains("garbage")) << line.toStdString();
            } else if (fault.startsWith(QLatin1String("no-answer"))) {
                EXPECT_TRUE(line.isEmpty()) << line.toStdString();
                // An empty line alone would also fit a dropped connection, so the open state is
                // what tells the two faults apart.
                EXPECT_EQ(s.state(), QAbstractSocket::ConnectedState);
            } else {
                EXPECT_TRUE(line.isEmpty()) << line.toStdString();
                // The close may already have been noticed while reading, and waitForDisconnected
                // is meant only for a socket that is still connected.
                if (s.state() == QAbstractSocket::ConnectedState)
                    s.waitForDisconnected(2000);
                EXPECT_NE(s.state(), QAbstractSocket::ConnectedState) << "not dropped";
            }
        }
        s.abort();
        sim.stop();
    }
#endif
}

} // namespace
