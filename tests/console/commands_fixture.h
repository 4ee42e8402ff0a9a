#pragma once

#include <memory>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

// The main window on the fake serial library, with COM1 opened through the
// port panel, for the register commands' tests.
class CommandsTest : public ::testing::Test
{
protected:
    static constexpr int Port = 1;

    void SetUp() override
    {
        serial.availablePorts = {Port};
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        w->Form_Load();
        boxes.shown.clear();
        w->ComboPort->setCurrentIndex(w->ComboPort->findText(QStringLiteral("COM1")));
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        w->Slaveaddr->setText(QStringLiteral("1"));
        serial.written.clear();
    }

    QPushButton *button(const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // What went out since the last call, as hex text.
    QString TakeSent()
    {
        const ByteArray sent = serial.written[Port];
        serial.written.clear();
        return GetHEXString(sent);
    }

    // The bytes arrive, the channel's polling sees the gap after them, and the
    // response timer fires.
    void Deliver(const ByteArray &bytes)
    {
        serial.serve(bytes);
        w->oComm->PollTick();
        clock.advance(150);
        w->oComm->PollTick();
        ASSERT_TRUE(w->Timer1->isActive()) << "the burst was not announced";
        w->Timer1_Timer();
    }

    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    std::unique_ptr<frmMain> w;
};
