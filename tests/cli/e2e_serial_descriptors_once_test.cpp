// End to end: the real tq08r program on serial lines with few file
// descriptors left, as `ulimit -n` leaves them. Four pseudo-terminals, each
// the line of a tq08r-sim with three modules; prlimit (util-linux) starts
// tq08r at each limit from the lowest at which it starts at all upwards. At
// every limit an inventory either lists all twelve modules with status 0, or
// names each line it could not open for want of descriptors, lists the
// modules of the others and ends with status 9; a single `get` answers, or
// says the PC ran out of file descriptors, status 9: never "dialout group",
// never "check the wiring", never a module missing with status 0. It runs in
// the plain build only (labelled once): the sanitizers need descriptors of
// their own.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

#include <memory>
#include <vector>

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

const QString Starved = S("the PC ran out of file descriptors: ask fewer lines at once, or raise "
                          "the limit (ulimit -n)");

// tq08r with at most `limit` file descriptors.
CliRun Limited(int limit, const QStringList &args)
{
    QProcess p;
    p.setProgram(S("prlimit"));
#ifdef TQ08R_CLI_PATH
    p.setArguments(QStringList{S("--nofile=%1:%1").arg(limit), S(TQ08R_CLI_PATH)} + args);
#endif
    p.start();
    CliRun r;
    if (!p.waitForStarted(5000)) {
        r.err = S("prlimit (util-linux) did not start: ") + p.errorString();
        return r;
    }
    return FinishTq08r(p, 60000);
}

TEST(DescriptorsEndToEnd, SerialLinesThatCannotBeHadAreSaidAndTheRunFails)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    UseTheWindowsSettings();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::unique_ptr<SimModule>> sims;
    QStringList lines;
    for (int i = 1; i <= 4; ++i) {
        const QString line = dir.filePath(S("line%1").arg(i));
        sims.push_back(std::make_unique<SimModule>(
            QStringList{S("--link"), line, S("--module"), S("address=1"), S("--module"),
                        S("address=2"), S("--module"), S("address=3")}));
        ASSERT_TRUE(sims.back()->start()) << sims.back()->stderrText().toStdString();
        lines << line;
    }
    const QStringList inventory{S("inventory"), S("--stations=1-3"), S("--json"),
                                S("--ports=") + lines.join(QLatin1Char(','))};
    const QStringList get{S("get"), S("id"), S("--station=1"), S("--port"), lines[0]};
    const int id = sims[0]->modules().value(0).id;

    // With descriptors enough: every module, and the ID.
    const CliRun all = Limited(1024, inventory);
    ASSERT_EQ(all.status, 0) << all.err.toStdString();
    ASSERT_EQ(all.json().value(S("modules")).toArray().size(), 12) << all.out.toStdString();
    const CliRun one = Limited(1024, get);
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    ASSERT_EQ(one.out, S("id  %1\n").arg(id));

    // The lowest limit at which the program starts at all (below it the
    // system's loader fails, before tq08r runs).
    int lowest = 3;
    while (lowest < 64 && Limited(lowest, {S("help")}).status != 0)
        ++lowest;
    ASSERT_LT(lowest, 64);

    int partial = 0, none = 0, getStarved = 0;
    for (int limit = lowest; limit <= lowest + 16; ++limit) {
        const CliRun r = Limited(limit, inventory);
        const std::string what =
            "limit " + std::to_string(limit) + ": " + r.err.toStdString() + r.out.toStdString();
        const QJsonArray modules = r.json().value(S("modules")).toArray();
        EXPECT_FALSE(r.err.contains(S("dialout group"))) << what;
        EXPECT_FALSE(r.err.contains(S("check the wiring"))) << what;
        if (r.status == 0) {
            EXPECT_EQ(modules.size(), 12) << what;
        } else {
            ASSERT_EQ(r.status, 9) << what;
            // Each line not had named, with what to do; the others' modules listed.
            QSet<QString> notHad;
            for (const QString &line : lines) {
                if (r.err.contains(
                        S("tq08r: %1: port %1 (%1) does not open: %2\n").arg(line, Starved)))
                    notHad << line;
            }
            EXPECT_TRUE(r.err.endsWith(
                S("tq08r: %1 line(s) were not asked: %2\n").arg(notHad.size()).arg(Starved)))
                << what;
            EXPECT_EQ(modules.size(), 3 * (4 - notHad.size())) << what;
            for (const QJsonValue &m : modules)
                EXPECT_FALSE(notHad.contains(m.toObject().value(S("port")).toString())) << what;
            (modules.isEmpty() ? none : partial) += 1;
        }

        const CliRun g = Limited(limit, get);
        const std::string gWhat = "limit " + std::to_string(limit) + ": " + g.err.toStdString();
        if (g.status == 0) {
            EXPECT_EQ(g.out, S("id  %1\n").arg(id)) << gWhat;
        } else {
            EXPECT_EQ(g.status, 9) << gWhat;
            EXPECT_EQ(g.err.toStdString(),
                      S("tq08r: port %1 (%1) does not open: %2\n").arg(lines[0], Starved)
                          .toStdString());
            ++getStarved;
        }
    }
    // The limits reached every case: no line had, some had, and a get
    // without a descriptor for its line.
    EXPECT_GT(none, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(getStarved, 0);
}

} // namespace
