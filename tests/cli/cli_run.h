#pragma once

// Runs the real tq08r program as a child process for end-to-end tests. It
// inherits the test program's private settings folder; the test maps its
// simulated module into the settings file that tq08r reads (the window's).

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include "serial/settings_store.h"
#include "support/sim_end_to_end.h"

struct CliRun {
    int status = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

inline void StartTq08r(QProcess &p, const QStringList &args)
{
#ifdef TQ08R_CLI_PATH
    p.setProgram(QStringLiteral(TQ08R_CLI_PATH));
#endif
    p.setArguments(args);
    p.start();
}

inline CliRun FinishTq08r(QProcess &p, int timeoutMs = 30000)
{
    CliRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("(tq08r did not finish)");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline CliRun Tq08r(const QStringList &args, int timeoutMs = 30000)
{
    QProcess p;
    StartTq08r(p, args);
    return FinishTq08r(p, timeoutMs);
}

// tq08r (or another copy of it) while this process runs its event loop: for
// a device server the test serves itself.
inline CliRun Tq08rServed(const QStringList &args, int timeoutMs = 60000,
                   const QString &program = QString())
{
    QProcess p;
    if (program.isEmpty()) {
        StartTq08r(p, args);
    } else {
        p.setProgram(program);
        p.setArguments(args);
        p.start();
    }
    QDeadlineTimer deadline(timeoutMs);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(5);
    if (p.state() != QProcess::NotRunning)
        return FinishTq08r(p, 0); // kills it
    CliRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
