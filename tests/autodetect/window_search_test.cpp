// The window's side of the port search: Command1, the monitor lines, the port
// and rate selected, and the window's timer handling while a search runs. The
// fake serial library, a driven clock and virtual time.

#include <memory>
#include <set>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "autodetect/cAutoComm.h"
#include "autodetect/search_rig.h"
#include "codec/codec.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

namespace
{

const ByteArray &Probe = SearchProbe;
const std::vector<int32_t> &Rates = SearchRates;
const ByteArray &Answer = SearchAnswer;
const QString InitialMonitor = QStringLiteral("本软件不支持43000波特率\r\n");


// The lines of a port that does not open.
QString absentLines(int port)
{
    return startLine(port, 300) + endLine(port, 300, false);
}
// The lines of the rates of a port that opens, up to (not with) `upTo`.
QString silentLines(int port, int32_t upTo = 0)
{
    QString out;
    for (int32_t r : Rates) {
        if (r == upTo)
            break;
        out += startLine(port, r) + endLine(port, r, false);
    }
    return out;
}
QString foundLines(int port, int rate, const ByteArray &answer)
{
    return startLine(port, rate) + QStringLiteral("收到: \r\n    ") + GetHEXString(answer) +
           QStringLiteral("\r\n") + endLine(port, rate, true) + QStringLiteral("检测完成!\r\n");
}

enum class TickOrder { WindowFirst, SearchFirst };
void PrintTo(TickOrder order, std::ostream *os)
{
    *os << (order == TickOrder::WindowFirst ? "window first" : "search first");
}

class WindowSearchTest : public ::testing::TestWithParam<TickOrder>
{
protected:
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<SearchRig> rig;
    QPointer<cAutoComm> search;

    void SetUp() override { OpenAppSettings()->clear(); }
    void TearDown() override
    {
        rig.reset();
        w.reset();
        OpenAppSettings()->clear();
    }

    void load(std::set<int> ports)
    {
        serial.availablePorts = std::move(ports);
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        w->Form_Load();
        // The channel's polling tick comes from the rig, in virtual time.
        QObject::disconnect(w->timerPCComm, &QTimer::timeout, w->oComm, nullptr);
        rig = std::make_unique<SearchRig>(serial, clock, *w->oComm, *w->Timer1);
        rig->tick = [this, order = GetParam()] {
            // Both listen to Timer1; the search's object is taken before the tick,
            // as the timer's own delivery would.
            QPointer<cAutoComm> ac = w->oAC;
            if (order == TickOrder::WindowFirst) {
                w->Timer1_Timer();
                if (ac)
                    ac->oTimer_Timer();
            } else {
                if (ac)
                    ac->oTimer_Timer();
                w->Timer1_Timer();
            }
        };
    }

    void clickSearch()
    {
        w->Command1->click();
        search = w->oAC;
        ASSERT_NE(search, nullptr);
        rig->listen(search);
        rig->started();
    }

    // The object released in AllOK goes once control is back in the event loop.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_P(WindowSearchTest, Command1StartsASearch)
{
    load({3});
    w->CH1->setText(QStringLiteral("12.3"));
    w->just1->setText(QStringLiteral("5"));
    w->fhGPRSaddr->setText(QStringLiteral("7"));
    w->bt->setCurrentIndex(5);
    w->PendingCmd = 10;
    w->Timer1->start(50);

    clickSearch();
    EXPECT_EQ(w->CH1->text(), QStringLiteral(" "));
    EXPECT_EQ(w->just1->text(), QStringLiteral(" "));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(w->bt->currentIndex(), 0);
    EXPECT_FALSE(w->Command1->isEnabled());
    EXPECT_EQ(w->PendingCmd, -1);
    EXPECT_EQ(search->ProbeFrame, Probe);
    EXPECT_EQ(search->DetectState, 1);
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 300);
    EXPECT_EQ(w->MonitorText(), InitialMonitor) << "nothing is logged before the first probe";
}

TEST_P(WindowSearchTest, ModuleFoundIsSelectedAndLogged)
{
    load({1, 3, 5});
    w->ComboPort->setCurrentIndex(0);
    w->Combt->setCurrentIndex(0);
    rig->modules = {{3, 19200, Answer, 20}};
    const bool openEnabled = w->cmdOpenPort->isEnabled();
    const bool closeEnabled = w->cmdClosePort->isEnabled();
    clickSearch();
    // The open and close buttons keep their state while the search runs.
    rig->run(100000, [&] { return rig->events.size() >= 30; });
    EXPECT_EQ(w->cmdOpenPort->isEnabled(), openEnabled);
    EXPECT_EQ(w->cmdClosePort->isEnabled(), closeEnabled);
    rig->run();
    ASSERT_TRUE(rig->finished());

    EXPECT_EQ(w->MonitorText(), InitialMonitor + silentLines(1) + absentLines(2) +
                                    silentLines(3, 19200) + foundLines(3, 19200, Answer));
    EXPECT_EQ(w->ComboPort->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("19200"));
    EXPECT_TRUE(w->Command1->isEnabled());
    EXPECT_EQ(w->cmdOpenPort->isEnabled(), openEnabled);
    EXPECT_EQ(w->cmdClosePort->isEnabled(), closeEnabled);
    EXPECT_FALSE(w->oComm->PortOpen());
    // After AllOK: PendingCmd stays -1 and Timer1 keeps the last interval, stopped.
    EXPECT_EQ(w->PendingCmd, -1);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 300);
    // The search object is let go once its step has returned.
    EXPECT_EQ(w->oAC, nullptr);
    EXPECT_FALSE(search.isNull());
    settle();
    EXPECT_TRUE(search.isNull());
}

TEST_P(WindowSearchTest, SixteenPortsWithoutAModule)
{
    load({2, 4});
    w->ComboPort->setCurrentIndex(1);
    w->Combt->setCurrentIndex(5);
    clickSearch();
    rig->run();
    ASSERT_TRUE(rig->finished());
    QString want = InitialMonitor;
    for (int p = 1; p <= 16; ++p)
        want += (p == 2 || p == 4) ? silentLines(p) : absentLines(p);
    want += QStringLiteral("检测完成!\r\n");
    EXPECT_EQ(w->MonitorText(), want);
    EXPECT_FALSE(want.contains(QStringLiteral("收到")));
    EXPECT_TRUE(w->Command1->isEnabled());
    // Nothing selected, the port closed.
    EXPECT_EQ(w->ComboPort->currentIndex(), 1);
    EXPECT_EQ(w->Combt->currentIndex(), 5);
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_EQ(w->PendingCmd, -1);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 10);
    EXPECT_EQ(w->oAC, nullptr);
}

TEST_P(WindowSearchTest, ModuleAt115200FoundAfter56000IsSkipped)
{
    load({3});
    rig->modules = {{3, 115200, Answer, 5}};
    clickSearch();
    rig->run();
    EXPECT_EQ(w->MonitorText(), InitialMonitor + absentLines(1) + absentLines(2) +
                                    silentLines(3, 115200) + foundLines(3, 115200, Answer));
    EXPECT_TRUE(w->MonitorText().contains(endLine(3, 56000, false) + startLine(3, 57600)));
    EXPECT_EQ(w->ComboPort->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("115200"));
}

TEST_P(WindowSearchTest, AnyBytesAreShownAndTaken)
{
    load({1});
    const ByteArray noise{0xFF, 0x00, 0x7E};
    rig->modules = {{1, 600, noise, 5}};
    clickSearch();
    rig->run();
    EXPECT_TRUE(w->MonitorText().endsWith(foundLines(1, 600, noise)));
    EXPECT_TRUE(w->MonitorText().contains(QStringLiteral("收到: \r\n    FF 00 7E\r\n")));
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("600"));
}

TEST_P(WindowSearchTest, PortFoundWithoutAnEntryLeavesThePortListAsItWas)
{
    load({1, 2});
    w->ComboPort->setCurrentIndex(1);
    // Port 7 appears after the window loaded.
    serial.availablePorts.insert(7);
    rig->modules = {{7, 9600, Answer, 5}};
    clickSearch();
    rig->run();
    ASSERT_TRUE(rig->finished());
    EXPECT_TRUE(w->MonitorText().endsWith(foundLines(7, 9600, Answer)));
    ASSERT_EQ(w->ComboPort->count(), 2);
    EXPECT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(w->ComboPort->itemText(1), QStringLiteral("COM2"));
    EXPECT_EQ(w->ComboPort->currentIndex(), 1);
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("9600"));
}

TEST_P(WindowSearchTest, WindowTakesNoPartWhileSearching)
{
    load({1});
    rig->modules = {{1, 1200, Answer, 5}};
    clickSearch();
    rig->run();
    ASSERT_TRUE(rig->finished());
    // The monitor logged the search only: no frame went through the window's
    // engine (no send or receive lines).
    EXPECT_FALSE(w->MonitorText().contains(QStringLiteral("发送: ")));
    EXPECT_FALSE(w->MonitorText().contains(QStringLiteral("接收: ")));
    // A later tick of Timer1 switches it off and handles nothing.
    settle();
    serial.serve(Answer);
    w->oComm->PollTick();
    w->Timer1->start();
    w->Timer1_Timer();
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->oComm->DataLen(), static_cast<int32_t>(Answer.size()))
        << "the bytes stay in the channel";
    // A search can start again.
    ASSERT_TRUE(w->Command1->isEnabled());
    w->Command1->click();
    EXPECT_NE(w->oAC, nullptr);
    EXPECT_TRUE(w->oAC->IsRunning());
}

TEST_P(WindowSearchTest, WindowClosedWhileTheStepLetsEventsRun)
{
    load({1});
    clickSearch();
    // The window goes (Form_Unload releases the search and the channel) while
    // the first step lets pending events run.
    QObject::connect(search, &cAutoComm::StartDetect, search, [this](int32_t, int32_t) {
        QTimer::singleShot(0, [this] {
            rig.reset();
            w.reset();
        });
    });
    search->oTimer_Timer();
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(search.isNull());
    EXPECT_TRUE(serial.written.empty());
}

TEST_P(WindowSearchTest, WindowClosedDuringASearch)
{
    load({1});
    clickSearch();
    rig->run(100000, [&] { return rig->events.size() >= 3; });
    ASSERT_TRUE(search->IsRunning());
    w->close();
    EXPECT_TRUE(search.isNull());
    EXPECT_FALSE(w->Timer1->isActive());
    rig.reset();
    w.reset();
}

INSTANTIATE_TEST_SUITE_P(TickOrders, WindowSearchTest,
                         ::testing::Values(TickOrder::WindowFirst, TickOrder::SearchFirst),
                         [](const auto &info) {
                             return info.param == TickOrder::WindowFirst ? "WindowFirst"
                                                                         : "SearchFirst";
                         });

} // namespace
