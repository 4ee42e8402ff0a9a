// End to end: the real window and the real Qt serial layer on a pseudo-terminal mapped to a
// port number, with the simulated module on the other end.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/sim_window_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 12;

class WindowEndToEnd : public SimWindowEndToEnd
{
protected:
    WindowEndToEnd() : SimWindowEndToEnd({.simPort = SimPort}) {}

    void SetUp() override
    {
        SimWindowEndToEnd::SetUp();
        if (!HasFatalFailure())
            MakeWindow(Start::Shown);
    }
};

TEST_F(WindowEndToEnd, OpensThePortAndShowsTheRequestAndTheModulesAnswer)
{
    ASSERT_EQ(w->ComboPort->count(), 1);
    EXPECT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM12"));
    w->ComboPort->setCurrentIndex(0);
    w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
    QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_FALSE(w->cmdOpenPort->isEnabled());
    EXPECT_TRUE(w->cmdClosePort->isEnabled());

    // The read of the baud rate at station 1, as its button sends it.
    w->Slaveaddr->setText(QStringLiteral("1"));
    const auto prefix = w->StationPrefix();
    ASSERT_TRUE(prefix.has_value());
    w->PendingCmd = 10;
    w->SendHexCommand(*prefix + QStringLiteral(" 03 00 1F 00 01"));

    const QString expected = QStringLiteral("本软件不支持43000波特率\r\n"
                                            "发送: \r\n01 03 00 1F 00 01 B5 CC\r\n"
                                            "接收: \r\n01 03 02 00 05 78 47\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->MonitorText() == expected; }, 5000))
        << w->MonitorText().toStdString() << "\nsimulator:\n"
        << sim->stderrText().toStdString();
    EXPECT_TRUE(sim->stderrText().contains(QStringLiteral("rx 01 03 00 1F 00 01 B5 CC")));
    EXPECT_TRUE(boxes.shown.empty());

    // Closing the window closes the port; the module notices nothing else.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(w->oComm, nullptr);
}

} // namespace
