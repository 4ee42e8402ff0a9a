/*
 * Runs the command-line Modbus master as a child process and blocks until it ends, once to hand
 * back its whole output and once to pick a single register value out of it.
 */
#include "support/mbpoll_run.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

QString RunMbpoll(const QStringList &args, int *exitCode)
{
    QProcess p;
    p.setProgram(QStringLiteral("mbpoll"));
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // Also false when the program could not be started at all, so a missing mbpoll gives -1 and
    // the same text.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
        *exitCode = -1;
        return QStringLiteral("mbpoll did not finish");
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

std::optional<int> MbpollReadRegister(const QString &device, int reg, int station, int baud)
{
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
                     QString::number(station), QStringLiteral("-b"), QString::number(baud),
                     QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-t"),
                     QStringLiteral("4"), QStringLiteral("-0"), QStringLiteral("-r"),
                     QString::number(reg), QStringLiteral("-c"), QStringLiteral("1"),
                     QStringLiteral("-1"), device});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return std::nullopt;
    // The number in brackets must be the register asked for: with reg 420, a line "[420]: -5"
    // gives -5, and a line for another register does not match.
    const auto m = QRegularExpression(QStringLiteral("\\[%1\\]:\\s*(-?\\d+)").arg(reg))
                       .match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}
