// End to end: tq08r scan --ports over network ports, some of which do not
// connect. The real tq08r program; tq08r-sim listening on a loopback port as
// a transparent device server (tcp://), and loopback ports where nothing
// listens (the connection refused). Every port that did not open is named
// with its own reason, in the human output and in --json; the modules of
// the others are listed; a JSON document comes even when no port opened; the
// exit status says a port did not open. A network port is never blamed on
// the dialout group. And on a serial line (a pseudo-terminal) a rate of the
// search list the port does not take is left out, said in a note, and the
// rates after it are still tried.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// A loopback address where nothing listens: a port taken and let go.
QString Refused()
{
    QTcpServer gone;
    if (!gone.listen(QHostAddress::LocalHost, 0))
        return {};
    const QString url = S("tcp://127.0.0.1:%1").arg(gone.serverPort());
    gone.close();
    return url;
}

QString CannotConnect(const QString &url)
{
    return S("cannot connect to %1 (connection refused): check the device server's address and "
             "port")
        .arg(url.mid(6));
}

TEST(ScanPortsEndToEnd, APortThatDoesNotConnectIsNamedWithItsReasonAndTheStatusSaysSo)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    UseTheWindowsSettings();
    SimModule sim({S("--address"), S("7")});
    const QString live = sim.startListening(S("tcp"));
    ASSERT_FALSE(live.isEmpty()) << sim.stderrText().toStdString();
    const QString first = Refused(), second = Refused();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const QStringList scan{S("scan"), S("--timeout=20")};

    // One port connects, one does not.
    {
        const CliRun r =
            Tq08r(scan + QStringList{S("--ports=%1,%2").arg(first, live), S("--json")});
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(),
                  S("tq08r: %1\ntq08r: 1 of the 2 port(s) to scan did not open: see above\n")
                      .arg(CannotConnect(first))
                      .toStdString());
        const QJsonObject expected =
            QJsonDocument::fromJson(
                S(R"({"found": [{"port": "%1", "device": "%1", "baud": null, "station": 7}],
                      "interrupted": false,
                      "problems": [{"port": "%2", "device": "%2", "baud": null,
                                    "problem": "%3"}]})")
                    .arg(live, first, CannotConnect(first))
                    .toUtf8())
                .object();
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(r.json(), expected) << r.out.toStdString();

        const CliRun human = Tq08r(scan + QStringList{S("--ports=%1,%2").arg(live, first)});
        EXPECT_EQ(human.status, 3) << human.err.toStdString();
        EXPECT_EQ(human.err, r.err);
        EXPECT_EQ(human.out.toStdString(),
                  S("port%1  device%2  baud  station\n%3  %3  -     7\n")
                      .arg(QString(live.size() - 4, QLatin1Char(' ')),
                           QString(live.size() - 6, QLatin1Char(' ')), live)
                      .toStdString());
    }

    // None connects: each named, and the JSON document all the same.
    {
        const CliRun r =
            Tq08r(scan + QStringList{S("--ports=%1,%2").arg(first, second), S("--json")});
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(),
                  S("tq08r: %1\ntq08r: %2\ntq08r: none of the 2 port(s) to scan opens: see above\n")
                      .arg(CannotConnect(first), CannotConnect(second))
                      .toStdString());
        EXPECT_FALSE(r.err.contains(S("dialout")));
        const QJsonObject json = r.json();
        EXPECT_EQ(json.value(S("found")).toArray(), QJsonArray()) << r.out.toStdString();
        const QJsonArray problems = json.value(S("problems")).toArray();
        ASSERT_EQ(problems.size(), 2) << r.out.toStdString();
        EXPECT_EQ(problems[0].toObject().value(S("port")).toString(), first);
        EXPECT_EQ(problems[0].toObject().value(S("problem")).toString(), CannotConnect(first));
        EXPECT_EQ(problems[1].toObject().value(S("port")).toString(), second);
        EXPECT_EQ(problems[1].toObject().value(S("problem")).toString(), CannotConnect(second));

        const CliRun human = Tq08r(scan + QStringList{S("--ports=%1,%2").arg(first, second)});
        EXPECT_EQ(human.status, 3);
        EXPECT_EQ(human.err, r.err);
        EXPECT_TRUE(human.out.isEmpty()) << human.out.toStdString();
    }

    // Every port connects: nothing to name, status 0.
    const CliRun r = Tq08r(scan + QStringList{S("--ports=") + live, S("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(r.json().value(S("problems")).toArray(), QJsonArray()) << r.out.toStdString();
    EXPECT_EQ(r.json().value(S("found")).toArray().size(), 1) << r.out.toStdString();
}

TEST(ScanPortsEndToEnd, ARateThePortDoesNotTakeIsLeftOutAndTheRatesAfterItAreTried)
{
#if !defined(TQ08R_SIM_PATH) || !defined(TQ08R_CLI_PATH)
    GTEST_FAIL() << "tq08r-sim or tq08r is not built";
#endif
    UseTheWindowsSettings();
    // A pseudo-terminal takes the standard rates only: 56000 of the window's
    // search list it refuses, and the module talks at 115200, after it.
    SimModule sim({S("--baud"), S("115200"), S("--address"), S("5")});
    ASSERT_TRUE(sim.start()) << sim.stderrText().toStdString();
    const QString device = sim.devicePath();
    const CliRun r = Tq08r({S("scan"), S("--ports"), device, S("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject expected =
        QJsonDocument::fromJson(
            S(R"({"found": [{"port": "%1", "device": "%1", "baud": 115200, "station": 5}],
                  "interrupted": false, "problems": []})")
                .arg(device)
                .toUtf8())
            .object();
    EXPECT_EQ(r.json(), expected) << r.out.toStdString();
    EXPECT_EQ(r.err.toStdString(),
              S("tq08r: note: port %1 (%1) opens at 38400 bit/s but does not take 56000 bit/s: "
                "that rate was not tried\n")
                  .arg(device)
                  .toStdString());
}

} // namespace
