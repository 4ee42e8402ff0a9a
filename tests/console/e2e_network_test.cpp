// End to end over the network: the real window and its serial layer on a port
// number mapped in [Ports] to a device server (tcp:// transparent, or a
// modbus-tcp:// gateway) that this test plays on 127.0.0.1 in front of the
// simulated module's pseudo-terminal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/device_server_relay.h"
#include "support/fake_message_box.h"
#include "support/sim_window_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 12;

class WindowOverNetwork : public SimWindowEndToEnd,
                          public ::testing::WithParamInterface<DeviceServerRelay::Mode>
{
protected:
    WindowOverNetwork() : SimWindowEndToEnd({.simPort = SimPort}) {}

    std::unique_ptr<DeviceServerRelay> relay;

    void SetUp() override
    {
        SimWindowEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        relay = std::make_unique<DeviceServerRelay>(GetParam(), sim->devicePath());
        ASSERT_TRUE(relay->listen());
        OpenAppSettings()->setValue(QStringLiteral("Ports/COM%1").arg(SimPort), relay->url());
        MakeWindow(Start::Shown);
        w->Slaveaddr->setText(QStringLiteral("1"));
    }

    void TearDown() override
    {
        CloseWindow();
        relay.reset();
        SimWindowEndToEnd::TearDown();
    }

    QPushButton *Button(const char *name)
    {
        return w->findChild<QPushButton *>(QLatin1String(name));
    }
    int Received() const { return int(w->MonitorText().count(QStringLiteral("接收"))); }
    int Sent() const { return int(w->MonitorText().count(QStringLiteral("发送"))); }
    // The last frame the monitor shows as sent.
    QString LastSent() const
    {
        const QString text = w->MonitorText();
        const qsizetype at = text.lastIndexOf(QStringLiteral("发送: \r\n"));
        return at < 0 ? QString() : text.mid(at + 6).section(QStringLiteral("\r\n"), 0, 0);
    }
    void Open()
    {
        w->ComboPort->setCurrentIndex(w->ComboPort->findText(QStringLiteral("COM%1").arg(SimPort)));
        w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
    }
    // Reads the module's station count register with its button; true when
    // the module's answer came back and was shown.
    bool ReadWorks()
    {
        const int before = Received();
        w->fhGPRSaddr->setText(QString());
        Button("Command20")->click();
        return QTest::qWaitFor([&] { return Received() > before; }, 5000) &&
               QTest::qWaitFor([&] { return !w->fhGPRSaddr->text().trimmed().isEmpty(); }, 2000);
    }
};

TEST_P(WindowOverNetwork, OpenReadWriteMonitorDropAndReopen)
{
    // Listed without a connection.
    ASSERT_EQ(w->ComboPort->count(), 1);
    EXPECT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM%1").arg(SimPort));
    QTest::qWait(50);
    EXPECT_EQ(relay->accepted(), 0);

    Open();
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_FALSE(w->cmdOpenPort->isEnabled());
    EXPECT_TRUE(w->cmdClosePort->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay->accepted() == 1; }, 2000));

    // A read: the monitor shows RTU frames, CRC and all, on either kind.
    ASSERT_TRUE(ReadWorks()) << w->MonitorText().toStdString() << sim->stderrText().toStdString();
    const QRegularExpression rtuLine(QStringLiteral("接收: \r\n01 03 02 [0-9A-F]{2} [0-9A-F]{2} "
                                                    "[0-9A-F]{2} [0-9A-F]{2}\r\n"));
    EXPECT_TRUE(rtuLine.match(w->MonitorText()).hasMatch()) << w->MonitorText().toStdString();
    EXPECT_EQ(LastSent(), QStringLiteral("01 03 00 1E 00 01 E4 0C"));
    EXPECT_TRUE(sim->stderrText().contains(QStringLiteral("rx 01 03 00 1E 00 01 E4 0C")));
    if (GetParam() == DeviceServerRelay::Mode::Gateway) {
        ASSERT_FALSE(relay->requests().empty());
        EXPECT_EQ(relay->requests().back().toHex(' ').toUpper(),
                  QByteArray("00 01 00 00 00 06 01 03 00 1E 00 01"));
    }

    // A write of output CH1: the module gets the frame the monitor shows and answers.
    const int before = Received();
    w->DACch->setCurrentIndex(0);
    w->DAC1->setText(QStringLiteral("8000"));
    Button("Command13")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Received() > before; }, 5000))
        << w->MonitorText().toStdString();
    const QString written = LastSent();
    EXPECT_TRUE(written.startsWith(QLatin1String("01 10")) || written.startsWith(QLatin1String("01 06")))
        << written.toStdString();
    EXPECT_TRUE(sim->stderrText().contains(QStringLiteral("rx ") + written))
        << sim->stderrText().toStdString();

    // The device server drops the connection: requests go nowhere, nothing
    // hangs, the window stays as it is.
    relay->dropAll();
    QTest::qWait(100);
    const int heard = Received();
    for (const char *button : {"Command20", "Command7", "Command13"}) {
        QElapsedTimer press;
        press.start();
        Button(button)->click();
        EXPECT_LT(press.elapsed(), 2000) << button;
    }
    QTest::qWait(500);
    EXPECT_EQ(Received(), heard);
    EXPECT_TRUE(w->cmdClosePort->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    // Closing and opening again reconnects and the line works.
    QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
    EXPECT_FALSE(w->oComm->PortOpen());
    Open();
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay->accepted() == 2; }, 2000));
    EXPECT_TRUE(ReadWorks()) << w->MonitorText().toStdString();

    EXPECT_TRUE(w->close());
    EXPECT_EQ(w->oComm, nullptr);
}

TEST_P(WindowOverNetwork, FailedConnectIsAFailedOpenAndTheWindowGoesOn)
{
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = gone.serverPort();
    gone.close();
    const QString scheme = GetParam() == DeviceServerRelay::Mode::Gateway
                               ? QStringLiteral("modbus-tcp")
                               : QStringLiteral("tcp");
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM%1").arg(SimPort),
                                QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(closed));
    Open();
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_TRUE(w->cmdOpenPort->isEnabled());
    EXPECT_FALSE(w->cmdClosePort->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    // The device server is back at its address: the same entry opens.
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM%1").arg(SimPort), relay->url());
    Open();
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(ReadWorks()) << w->MonitorText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowOverNetwork,
                         ::testing::Values(DeviceServerRelay::Mode::Transparent,
                                           DeviceServerRelay::Mode::Gateway),
                         [](const auto &info) {
                             return info.param == DeviceServerRelay::Mode::Transparent
                                        ? std::string("RtuOverTcp")
                                        : std::string("ModbusTcp");
                         });

} // namespace
