#pragma once

#include "app/splash_fixture.h"
#include "console/services.h"
#include "serial/settings_store.h"
#include "support/sim_harness.h"

// The whole program from its start: the splash screen hands over to the real
// main window on the real Qt serial layer, whose only port is the simulated
// module on a pseudo-terminal, mapped to the port number scripts/run gives the
// simulator and preselected at 9600 as scripts/run presets a first run. The
// test fails when the simulator is not built.
class ProgramOnSimTest : public SplashTest
{
protected:
    static constexpr int SimPort = 99;

    SimModule sim;

    void SetUp() override
    {
        SplashTest::SetUp();
#ifndef TQ08R_SIM_PATH
        FAIL() << "tq08r-sim is not built";
#endif
        ASSERT_TRUE(sim.startAsOnlyPort(SimPort));
        const auto settings = OpenAppSettings();
        settings->setValue(QStringLiteral("Config/ComPortName"), QStringLiteral("COM%1").arg(SimPort));
        settings->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("5"));
        settings->sync();
    }

    void TearDown() override
    {
        SplashTest::TearDown(); // closes the main window, and with it the port
        sim.stop();
        OpenAppSettings()->clear();
    }

    // Starts the program as its main does, with the program's own serial layer
    // and clock; only the boxes are recorded. The main window it makes goes to
    // mains.
    void StartTheProgram()
    {
        ConsoleServices real = ConsoleServices::defaults();
        real.messages = &boxes;
        const frmSplash::MainWindowFactory showReal = Module1::MainWindowWith(real);
        splash = Module1::Main(
            [this, showReal] {
                QWidget *w = showReal();
                mains.emplace_back(w);
                return w;
            },
            recorder());
    }
};
