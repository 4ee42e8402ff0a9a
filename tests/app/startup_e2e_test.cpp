// End to end from the program's start: the splash screen hands over to the real
// main window on the real Qt serial layer, whose only port is the simulated
// module on a pseudo-terminal, mapped to a port number the way scripts/run maps
// it; the newcomer opens the preselected port and reads the module at once.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/splash_fixture.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 99; // the number scripts/run gives the simulator

class StartupEndToEnd : public SplashTest
{
protected:
    SimModule sim;

    void SetUp() override
    {
        SplashTest::SetUp();
#ifndef TQ08R_SIM_PATH
        GTEST_SKIP() << "tq08r-sim is not built";
#endif
        ASSERT_TRUE(sim.startAsOnlyPort(SimPort));
        {
            const auto settings = OpenAppSettings();
            // What scripts/run presets on a first run: the simulator's port and 9600.
            settings->setValue(QStringLiteral("Config/ComPortName"),
                               QStringLiteral("COM%1").arg(SimPort));
            settings->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("5"));
            settings->sync();
        }
    }

    void TearDown() override
    {
        SplashTest::TearDown(); // closes the main window, and with it the port
        sim.stop();
        OpenAppSettings()->clear();
    }
};

} // namespace

TEST_F(StartupEndToEnd, SplashHandsOverAndTheModuleAnswersOnThePreselectedPort)
{
    // The program's own serial layer and clock; only the boxes are recorded.
    ConsoleServices real = ConsoleServices::defaults();
    real.messages = &boxes;
    const frmSplash::MainWindowFactory showReal = Module1::MainWindowWith(real);
    splash = Module1::Main(
        [&] {
            QWidget *w = showReal();
            mains.emplace_back(w);
            return w;
        },
        recorder());

    // About 1.5 s later the main window is there; the splash screen goes 0.5 s after.
    QTRY_COMPARE_WITH_TIMEOUT(mains.size(), size_t(1), 5000);
    auto *w = qobject_cast<frmMain *>(mains[0].data());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000);
    EXPECT_TRUE(w->isVisible());

    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_EQ(w->ComboPort->count(), 1);
    EXPECT_EQ(w->ComboPort->currentText(), QStringLiteral("COM99"));
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("9600"));

    w->cmdOpenPort->click();
    ASSERT_TRUE(w->oComm->PortOpen()) << sim.stderrText().toStdString();
    w->Slaveaddr->setText(QStringLiteral("1"));
    auto *read = w->findChild<QPushButton *>(QStringLiteral("Command7"));
    ASSERT_NE(read, nullptr);
    read->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->MonitorText().contains(QStringLiteral("接收: ")), 5000);
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));

    // Closing the main window ends the program: no window is left.
    w->close();
    flushDeletes();
    EXPECT_TRUE(visibleWindows().empty());
}
