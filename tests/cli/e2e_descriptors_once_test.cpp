// End to end with few file descriptors: the real tq08r, given a low limit by
// prlimit (util-linux) as `ulimit -n` would, must say that the PC ran out of
// them, with what to do, and end with status 9, whether the limit is hit by
// its lines or already by the loading of its port modules.
//
// These tests run in the plain build only (a *_once_test file, labelled
// "once"): the sanitizers' own work needs descriptors of the process too (its
// reports, its checks of memory), which the low limit takes away.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include "cli/cli_run.h"
#include "support/scripted_gateway.h"
#include "support/sim_harness.h"

namespace
{

const QString OutOfDescriptors = QStringLiteral(
    "the PC ran out of file descriptors: ask fewer lines at once, or raise the limit (ulimit -n)");

ScriptedGateway::Behaviour Gateway(int waitMs)
{
    ScriptedGateway::Behaviour b;
    b.gatewayWaitMs = waitMs;
    return b;
}

// tq08r with `args` under a limit of `descriptors` open files, through bash,
// which first closes every descriptor but the standard three that this
// process (or whatever started it) passed on, and standard input too with
// `closeInput` (the program's loader itself needs one free descriptor). The
// event loop runs, for gateways this process serves.
CliRun Limited(int descriptors, const QStringList &args, bool closeInput = false)
{
    QStringList quoted;
    for (const QString &a : QStringList{QStringLiteral(TQ08R_CLI_PATH)} + args)
        quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
    return Tq08rServed({QStringLiteral("-c"),
                        QStringLiteral("for f in /proc/$$/fd/*; do n=${f##*/}; "
                                       "if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\"; fi; "
                                       "done; %1exec prlimit --nofile=%2:%2 %3")
                            .arg(closeInput ? QStringLiteral("exec 0<&-; ") : QString())
                            .arg(descriptors)
                            .arg(quoted.join(QLatin1Char(' ')))},
                       60000, QStringLiteral("bash"));
}

// With no file descriptor left for more connections, the lines that could
// not be had are said as such, with what to do, and the status is not 0.
TEST(InventoryOverTheNetwork, RunningOutOfDescriptorsIsSaidAndFails)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#else
    UseTheWindowsSettings();
    std::vector<std::unique_ptr<ScriptedGateway>> lines;
    QStringList ports;
    for (int i = 0; i < 40; ++i) {
        lines.push_back(std::make_unique<ScriptedGateway>(Gateway(5)));
        lines.back()->modules[1] = {uint16_t(0x100 + i), 0, {}};
        ASSERT_TRUE(lines.back()->listen());
        ports << lines.back()->url();
    }
    const CliRun r = Limited(32, {QStringLiteral("inventory"), QStringLiteral("--stations=1"),
                                  QStringLiteral("--json"),
                                  QStringLiteral("--ports=") + ports.join(QLatin1Char(','))});
    EXPECT_EQ(r.status, 9) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(OutOfDescriptors)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("check the device server's address")))
        << r.err.toStdString();
    // The lines that were had are listed.
    EXPECT_GT(r.json().value(QStringLiteral("modules")).toArray().size(), 0) << r.out.toStdString();
#endif
}

// A limit so low that the port module of the kind asked for cannot be
// loaded: that is said as running out of descriptors (status 9), not as a
// missing module (3); also with only one descriptor above the standard
// three, standard input closed.
TEST(PortModules, ALimitTooLowToLoadThemIsSaidAsSuch)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#else
    UseTheWindowsSettings();
    SimModule line;
    ASSERT_TRUE(line.start()) << line.stderrText().toStdString();
    ScriptedGateway gateway(Gateway(5));
    gateway.modules[1] = {0x1111, 0, {}};
    ASSERT_TRUE(gateway.listen());
    const QString network = gateway.url();
    const struct {
        const char *what;
        int descriptors;
        bool closeInput;
        QStringList args;
        QString says;
    } cases[] = {
        {"get over the network", 4, false,
         {QStringLiteral("get"), QStringLiteral("id"), QStringLiteral("--port=") + network},
         QStringLiteral("tq08r: cannot connect to %1: ").arg(QUrl(network).authority()) +
             OutOfDescriptors + QLatin1Char('\n')},
        {"get on a serial line", 4, false,
         {QStringLiteral("get"), QStringLiteral("id"),
          QStringLiteral("--port=") + line.devicePath()},
         QStringLiteral("tq08r: port %1 (%1) does not open: ").arg(line.devicePath()) +
             OutOfDescriptors + QLatin1Char('\n')},
        {"get at three, standard input closed", 3, true,
         {QStringLiteral("get"), QStringLiteral("id"), QStringLiteral("--port=") + network},
         QStringLiteral("tq08r: cannot connect to %1: ").arg(QUrl(network).authority()) +
             OutOfDescriptors + QLatin1Char('\n')},
        {"inventory over the network", 4, false,
         {QStringLiteral("inventory"), QStringLiteral("--stations=1"),
          QStringLiteral("--ports=") + network},
         QStringLiteral("tq08r: 1 line(s) were not asked: ") + OutOfDescriptors +
             QLatin1Char('\n')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = Limited(c.descriptors, c.args, c.closeInput);
        EXPECT_EQ(r.status, 9) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(c.says)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // With the descriptors it needs, the same commands reach the modules.
    CliRun r = Limited(64, {QStringLiteral("get"), QStringLiteral("id"),
                            QStringLiteral("--station=1"), QStringLiteral("--port=") + network});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("id  4369\n"));
    r = Limited(64, {QStringLiteral("get"), QStringLiteral("station"),
                     QStringLiteral("--port=") + line.devicePath()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("station  1\n"));
#endif
}

} // namespace
