// A reply whose decode shows a message box (the reset's "复位成功") waits for the
// box to be closed before it is logged. The box is modal, and the window's timers
// keep running behind it: the line may bring more bytes, which are handled while
// the box is still open. The first reply must still be logged as it came.
#include <functional>
#include <utility>
#include <memory>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "module/module_words.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"
#include "support/rtu_frame.h"

namespace
{

// Records the boxes and, while the first one is open, runs what the test gives it
// (as the modal box's own event loop would run the window's timers).
class BoxWithEventsBehind : public FakeMessageBox
{
public:
    std::function<void()> whileOpen;
    void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) override
    {
        FakeMessageBox::show(parent, text, title, icon);
        if (auto f = std::exchange(whileOpen, nullptr))
            f();
    }
};

class ReplyDuringBox : public ::testing::Test
{
protected:
    FakeSerialLibrary serial;
    FakeClock clock;
    BoxWithEventsBehind boxes;
    std::unique_ptr<frmMain> w;

    void SetUp() override
    {
        serial.availablePorts = {1};
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        w->Form_Load();
        boxes.shown.clear();
        w->ComboPort->setCurrentIndex(w->ComboPort->findText(QStringLiteral("COM1")));
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        w->Slaveaddr->setText(QStringLiteral("1"));
    }

    // A burst arrives, its silence passes and the response timer fires.
    void Deliver(const ByteArray &bytes)
    {
        serial.serve(bytes);
        w->oComm->PollTick();
        clock.advance(150);
        w->oComm->PollTick();
        ASSERT_TRUE(w->Timer1->isActive());
        w->Timer1_Timer();
    }

    static QString Received(const ByteArray &frame)
    {
        return QStringLiteral("接收: \r\n") + GetHEXString(frame) + QStringLiteral("\r\n");
    }
};

// The reset's echo repeats the reset word.
static_assert(ModuleWords::ResetWord == 0x5AA5);

TEST_F(ReplyDuringBox, NoiseBehindTheBoxIsNotLoggedInPlaceOfTheReply)
{
    const ByteArray echo = WithCrc("01 06 01 09 5A A5");
    const ByteArray noise = {0x13, 0x37, 0x00, 0xFF, 0x42};
    w->Command22->click();
    boxes.whileOpen = [&] { Deliver(noise); };
    Deliver(echo);

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("复位成功")));
    const QString monitor = w->MonitorText();
    EXPECT_TRUE(monitor.endsWith(Received(echo))) << monitor.toStdString();
    EXPECT_FALSE(monitor.contains(GetHEXString(noise))) << "noise was logged as a reply";
}

TEST_F(ReplyDuringBox, ReplyBehindTheBoxAndTheFirstAreEachLoggedOnce)
{
    const ByteArray echo = WithCrc("01 06 01 09 5A A5");
    const ByteArray other = WithCrc("01 06 01 09 00 00");
    w->Command22->click();
    boxes.whileOpen = [&] { Deliver(other); };
    Deliver(echo);

    // The one behind the box is handled (and logged) first; the first reply's line
    // follows once the box is closed.
    const QString monitor = w->MonitorText();
    EXPECT_TRUE(monitor.endsWith(Received(other) + Received(echo))) << monitor.toStdString();
    EXPECT_EQ(monitor.count(Received(echo)), 1);
    EXPECT_EQ(monitor.count(Received(other)), 1);
}

} // namespace
