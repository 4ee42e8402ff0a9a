#pragma once

// Another program a test runs (xmllint, sqlite3, curl ...) and what it said.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace tq08test
{

// A tool the test needs: its path; a missing one fails the test.
inline QString Tool(const char *name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is not installed (scripts/deps)";
    return path;
}

struct ToolRun {
    int status = -1; // -1: not run, killed, or it did not finish in time
    QString out;
    QString err;
};

// Runs `tool` (a path from Tool; empty: nothing is run) to its end.
inline ToolRun RunTool(const QString &tool, const QStringList &args, int timeoutMs = 60000)
{
    ToolRun r;
    if (tool.isEmpty())
        return r;
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        ADD_FAILURE() << tool.toStdString() << " did not finish";
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace tq08test
