#pragma once

#include <memory>
#include <set>
#include <vector>

#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <gtest/gtest.h>

#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

// The main window against the fake serial library, clock and message boxes, with empty
// settings. Tests drive the channel's polling tick and the response timer by hand.
class WindowTest : public ::testing::Test
{
protected:
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    std::unique_ptr<frmMain> w;

    static inline const QString InitialMonitor = QStringLiteral("本软件不支持43000波特率\r\n");

    void SetUp() override { OpenAppSettings()->clear(); }

    void load(std::set<int> ports = {3})
    {
        serial.availablePorts = std::move(ports);
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        w->Form_Load();
    }

    void choosePort(const QString &entry)
    {
        const int index = w->ComboPort->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        w->ComboPort->setCurrentIndex(index);
    }

    // Loads with port 3 present and opens it at 9600 baud.
    void loadAndOpen()
    {
        load({3});
        choosePort(QStringLiteral("COM3"));
        w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        serial.clearCalls();
    }

    // One burst arrives and its silence passes: the channel announces it.
    void arrive(std::vector<uint8_t> bytes)
    {
        serial.serve(std::move(bytes));
        w->oComm->PollTick();
        clock.advance(150);
        w->oComm->PollTick();
    }

    QString setting(const char *key) const
    {
        return OpenAppSettings()->value(QStringLiteral("Config/") + QLatin1String(key)).toString();
    }
};
