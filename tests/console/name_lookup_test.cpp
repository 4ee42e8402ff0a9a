// The window on a port mapped to a device server by name, when the name
// server never answers: the port's opening ends within its bound, and all the
// while the window goes on painting. The test runs itself again in a network
// and mount namespace of its own, where 127.0.0.1 is the only name server and
// a socket of this test's takes its questions and answers none; the machine's
// own resolver is never touched.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/network_library.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/pty_pair.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace
{

constexpr int Port = 12;
const char *const Inside = "TQ08R_NAME_LOOKUP_TEST_INSIDE";

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void LookUpInTheNamespace()
{
    // The only name server: it hears every question and answers none.
    QUdpSocket nameServer;
    ASSERT_TRUE(nameServer.bind(QHostAddress::LocalHost, 53)) << nameServer.errorString().toStdString();
    int questions = 0;
    QObject::connect(&nameServer, &QUdpSocket::readyRead, [&] {
        while (nameServer.hasPendingDatagrams()) {
            nameServer.receiveDatagram();
            ++questions;
        }
    });

    // The window probes its ports as it starts: none of them is one of the
    // machine's, the one mapped to the device server aside.
    OpenAppSettings()->clear();
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    MapNoPorts(nowhere);
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM%1").arg(Port),
                                QStringLiteral("tcp://gateway.tq08r.test:4001"));
    FakeMessageBox boxes;
    ConsoleServices services = ConsoleServices::defaults();
    services.messages = &boxes;
    frmMain w(services);
    w.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    PaintCounter counter;
    w.installEventFilter(&counter);
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &w, [&w] { w.update(); });
    repaint.start(50);

    w.ComboPort->setCurrentIndex(w.ComboPort->findText(QStringLiteral("COM%1").arg(Port)));
    QElapsedTimer took;
    took.start();
    const int paintsBefore = counter.paints;
    QTest::mouseClick(w.cmdOpenPort, Qt::LeftButton);
    const qint64 ms = took.elapsed();
    const int paintsDuring = counter.paints - paintsBefore;
    OpenAppSettings()->clear();

    EXPECT_FALSE(w.oComm->PortOpen());
    EXPECT_GT(questions, 0) << "the name was not asked of the test's name server";
    // The bound is 3 s, the lookup included (its timer may end up to 5 %
    // early); a little more for a busy machine.
    EXPECT_GE(ms, NetworkLibrary::ConnectTimeoutMs * 9 / 10);
    EXPECT_LT(ms, NetworkLibrary::ConnectTimeoutMs + 2000);
    // Every 50 ms asked to paint: at least one paint in each of most of them.
    EXPECT_GE(paintsDuring, 20) << "the window did not paint while the name was looked up";
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
}

TEST(WindowNameLookup, AHangingLookupEndsWithinTheBoundAndTheWindowKeepsPainting)
{
    if (qEnvironmentVariableIsSet(Inside)) {
        LookUpInTheNamespace();
        return;
    }
#ifndef __linux__
    GTEST_SKIP() << "needs a Linux network namespace";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString resolv = dir.filePath(QStringLiteral("resolv.conf"));
    {
        QFile f(resolv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One server, asked once, and waited for longer than the bound.
        f.write("nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(Inside), QStringLiteral("1"));
    env.insert(QStringLiteral("TQ08R_RESOLV"), resolv);
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"),
               QStringLiteral("-c"),
               QStringLiteral("ip link set lo up || exit 97; mount --bind \"$TQ08R_RESOLV\" "
                              "/etc/resolv.conf || exit 97; exec \"$0\" "
                              "--gtest_filter=WindowNameLookup.*"),
               QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(run.waitForStarted(5000)) << "unshare (util-linux) is not installed";
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    if (run.exitCode() == 97 || out.startsWith(QLatin1String("unshare:")))
        GTEST_SKIP() << "no network namespace here: " << out.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
#endif
}

} // namespace
