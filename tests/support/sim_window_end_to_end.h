#pragma once

#include <memory>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/frmMain.h"
#include "console/services.h"
#include "serial/cComm.h"
#include "support/fake_message_box.h"
#include "support/sim_end_to_end.h"

// The real window against the simulated module: SimEndToEnd with the module
// started in SetUp, and a window the test makes on the program's own serial
// layer and clock (or the services it gives), its message boxes recorded, not
// shown. TearDown closes the port if it is open, then the window, before the
// module stops.
class SimWindowEndToEnd : public SimEndToEnd
{
protected:
    explicit SimWindowEndToEnd(Options options) : SimEndToEnd(StartingTheSim(std::move(options)))
    {
    }

    FakeMessageBox boxes;
    std::unique_ptr<frmMain> w;

    enum class Start {
        Loaded, // Form_Load
        Shown,  // Show, as the program shows it
    };

    void MakeWindow(Start start, ConsoleServices services = ConsoleServices::defaults())
    {
        services.messages = &boxes;
        w = std::make_unique<frmMain>(services);
        if (start == Start::Shown)
            w->Show();
        else
            w->Form_Load();
    }

    // Loads the window, whose only port is the module's, opens that port at
    // 9600 baud and addresses station 1.
    void MakeWindowOnTheOpenPort(ConsoleServices services = ConsoleServices::defaults())
    {
        MakeWindow(Start::Loaded, services);
        ASSERT_EQ(w->ComboPort->count(), 1);
        ASSERT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM%1").arg(simSetup().simPort));
        w->ComboPort->setCurrentIndex(0);
        w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        w->Slaveaddr->setText(QStringLiteral("1"));
    }

    // Closes the port if it is open, and the window.
    void CloseWindow()
    {
        if (w && w->oComm && w->oComm->PortOpen())
            w->cmdClosePort->click();
        w.reset();
    }

    void TearDown() override
    {
        CloseWindow();
        SimEndToEnd::TearDown();
    }

private:
    static Options StartingTheSim(Options options)
    {
        options.startSim = true;
        return options;
    }
};
