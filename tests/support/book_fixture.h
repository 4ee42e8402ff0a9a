#pragma once

// What the book's tests make their loop-check results of, and the sqlite3
// tool they alter a book file with behind the program's back.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "loopcheck/loopcheck.h"

namespace tq08test
{

// A point at `percent` of the report's span, set and read back, measured
// `errorPercent` of the span off what was set, judged against the report's
// tolerance.
inline tq08cli::LoopPoint PointOff(const tq08cli::LoopReport &r, double percent,
                                   double errorPercent)
{
    using namespace tq08cli;
    LoopPoint p;
    p.percent = percent;
    p.raw = RawOfPercent(percent, r.span, r.unit);
    p.readBack = p.raw;
    const double expected = ValueOfRaw(p.raw, r.unit);
    p.measured = expected + errorPercent * r.span.Width() / 100;
    p.result = WithinTolerance(Deviation(*p.measured, expected), r.tolerance.InUnit(r.span))
                   ? PointResult::Pass
                   : PointResult::Fail;
    return p;
}

// Runs the sqlite3 tool on the book file: its standard output. A missing
// tool fails the test.
inline QString Sqlite3(const QString &book, const QString &sql)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    EXPECT_FALSE(tool.isEmpty()) << "the sqlite3 tool is not installed (scripts/deps)";
    if (tool.isEmpty())
        return {};
    QProcess p;
    p.start(tool, {book, sql});
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace tq08test
