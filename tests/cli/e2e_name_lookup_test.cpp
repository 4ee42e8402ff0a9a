// End to end: the real tq08r program on a network port named by a host name
// whose name server never answers. The lookup is given up at the bound of the
// connection (3 s), and the program ends then, not when the system's resolver
// gives up (10 s with its defaults): `get` and `scan` exit within 3.5 s of
// their start, with status 3 and the line that says so.
//
// The name server is the test's own. The test runs itself again in a user,
// network and mount namespace of its own (unshare; no root needed where the
// system allows user namespaces), where /etc/resolv.conf is a file of the
// test's naming 127.0.0.1 alone and a UDP socket of the test's on 127.0.0.1:53
// hears every question and answers none. The machine's resolver and network
// are never touched; the system's resolver library is the one the program
// uses everywhere, so what is measured is the program's own exit.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "cli/cli_run.h"

namespace
{

const char *const Inside = "TQ08R_CLI_NAME_LOOKUP_INSIDE";

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

void RunInTheNamespace()
{
#ifndef TQ08R_CLI_PATH
    FAIL() << "tq08r is not built";
#endif
    // The only name server: it hears every question and answers none.
    QUdpSocket nameServer;
    ASSERT_TRUE(nameServer.bind(QHostAddress::LocalHost, 53))
        << nameServer.errorString().toStdString();
    int questions = 0;
    QObject::connect(&nameServer, &QUdpSocket::readyRead, [&] {
        while (nameServer.hasPendingDatagrams()) {
            nameServer.receiveDatagram();
            ++questions;
        }
    });
    const QString port = S("tcp://gateway.tq08r.test:4001");
    const QString why = S("cannot connect to gateway.tq08r.test:4001 (the name was not resolved "
                          "within 3 s): check the device server's address and port");
    struct Case {
        QStringList args;
        QString err;
    } cases[] = {
        {{S("get"), S("id"), S("--port"), port}, S("tq08r: %1\n").arg(why)},
        {{S("scan"), S("--ports"), port, S("--json")},
         S("tq08r: %1\ntq08r: none of the 1 port(s) to scan opens: see above\n").arg(why)},
    };
    for (const Case &c : cases) {
        const int asked = questions;
        QElapsedTimer took;
        took.start();
        // The name server's questions are taken meanwhile.
        const CliRun r = Tq08rServed(c.args, 30000);
        const qint64 ms = took.elapsed();
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString() + ": " +
                                 r.err.toStdString();
        EXPECT_EQ(r.status, 3) << what;
        EXPECT_EQ(r.err.toStdString(), c.err.toStdString());
        EXPECT_GT(questions, asked) << "the name was not asked of the test's name server";
        // The bound (its timer may end up to 5 % early), and at most half a
        // second more to the end of the process.
        EXPECT_GE(ms, 2800) << what;
        EXPECT_LT(ms, 3500) << what;
    }
}

TEST(CliNameLookup, AServerThatNeverAnswersEndsTheProgramWithinTheBound)
{
    if (qEnvironmentVariableIsSet(Inside)) {
        RunInTheNamespace();
        return;
    }
#ifndef __linux__
    GTEST_FAIL() << "needs Linux namespaces";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString resolv = dir.filePath(S("resolv.conf"));
    {
        QFile f(resolv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The resolver's own defaults: 5 s a try, two tries.
        f.write("nameserver 127.0.0.1\n");
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(Inside), S("1"));
    env.insert(S("TQ08R_RESOLV"), resolv);
    run.setProcessEnvironment(env);
    run.start(S("unshare"),
              {S("--user"), S("--map-root-user"), S("--net"), S("--mount"), S("sh"), S("-c"),
               S("ip link set lo up && mount --bind \"$TQ08R_RESOLV\" /etc/resolv.conf && exec "
                 "\"$0\" --gtest_filter=CliNameLookup.*"),
               QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(run.waitForStarted(5000)) << "unshare (util-linux) is not installed";
    ASSERT_TRUE(run.waitForFinished(90000));
    const QString out =
        QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(S("[  PASSED  ] 1 test"))) << out.toStdString();
#endif
}

} // namespace
