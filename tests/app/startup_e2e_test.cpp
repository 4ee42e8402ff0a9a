// End to end from the program's start: the splash screen hands over to the real
// main window on the real Qt serial layer, whose only port is the simulated
// module on a pseudo-terminal, mapped to a port number the way scripts/run maps
// it; the newcomer opens the preselected port and reads the module at once.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/program_on_sim_fixture.h"
#include "console/frmMain.h"
#include "serial/cComm.h"

namespace
{

using StartupEndToEnd = ProgramOnSimTest;

} // namespace

TEST_F(StartupEndToEnd, SplashHandsOverAndTheModuleAnswersOnThePreselectedPort)
{
    StartTheProgram();

    // About 1.5 s later the main window is there; the splash screen goes 0.5 s after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mains.size() == size_t(1); }, 5000)) << "mains.size()";
    auto *w = qobject_cast<frmMain *>(mains[0].data());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, 5000)) << "splash.isNull()";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->MonitorText().contains(QStringLiteral("接收: ")); }, 5000)) << "w->MonitorText().contains(QStringLiteral(\"接收: \"))";
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));

    // Closing the main window ends the program: no window is left.
    w->close();
    flushDeletes();
    EXPECT_TRUE(visibleWindows().empty());
}
