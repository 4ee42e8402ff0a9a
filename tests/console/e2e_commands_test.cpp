// End to end through the communication-parameter and analog-output buttons: the
// real window and Qt serial layer on a pseudo-terminal, with the simulated module
// on its other end, driven as a technician would.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "codec/codec.h"
#include "console/frmMain.h"
#include "module/number_text.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/sim_window_end_to_end.h"
#include "support/sim_harness.h"
#include "support/rtu_frame.h"

namespace
{

constexpr int SimPort = 43;
constexpr int ReplyTimeoutMs = 5000;

// The window on the real serial layer against the simulated module. Its reset
// window is long enough for any pace of the test, except where it is what is
// tested.
class CommandsEndToEnd : public SimWindowEndToEnd
{
protected:
    explicit CommandsEndToEnd(const QStringList &simOptions = {QStringLiteral("--verbose"),
                                                               QStringLiteral("--reset-window"),
                                                               QStringLiteral("600000")})
        : SimWindowEndToEnd({.simPort = SimPort, .simOptions = simOptions})
    {
    }

    QElapsedTimer sincePowerUp;

    void SetUp() override
    {
        SimWindowEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        sincePowerUp.start();
        // One stop bit and no parity, as the window loads.
        MakeWindowOnTheOpenPort();
    }

    // Closes the port if open and opens it with the given PC-side line settings.
    void OpenAt(const char *rate, int stopBit, int parity)
    {
        w->cmdClosePort->click();
        w->Combt->setCurrentIndex(w->Combt->findText(QString::fromLatin1(rate)));
        w->StopBit->setCurrentIndex(stopBit);
        w->Parity->setCurrentIndex(parity);
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
    }

    QPushButton *button(const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // Presses a button and lets the window run until it has logged one more reply
    // (the decode runs just before the reply is logged).
    bool Press(const char *name)
    {
        const int before = w->MonitorText().count(QStringLiteral("接收: "));
        button(name)->click();
        const bool replied = QTest::qWaitFor(
            [&] { return w->MonitorText().count(QStringLiteral("接收: ")) > before; },
            ReplyTimeoutMs);
        if (!replied)
            ADD_FAILURE() << "no reply to " << name << "\n" << sim->stderrText().toStdString();
        return replied;
    }

    // A frame's hex text with its CRC.
    static std::string FrameText(const char *text)
    {
        return GetHEXString(WithCrc(text)).toStdString();
    }

    std::string LastReceived() const
    {
        const QString text = w->MonitorText();
        const int at = text.lastIndexOf(QStringLiteral("接收: \r\n"));
        return at < 0 ? std::string() : text.mid(at + 6).trimmed().toStdString();
    }

    // The module restarts after its echo and opens a fresh reset window. The
    // clock starts before the press, so it never shows less than the module's.
    void Restart()
    {
        sincePowerUp.restart();
        ASSERT_TRUE(Press("Command59"));
    }
};

TEST_F(CommandsEndToEnd, CommunicationParametersResetAndRestart)
{
    // Factory settings, as the module reports them.
    ASSERT_TRUE(Press("Command7"));
    EXPECT_EQ(w->bt->currentText(), "9600");
    ASSERT_TRUE(Press("Command57"));
    EXPECT_EQ(w->usart_PS->currentText(), "NONE");
    ASSERT_TRUE(Press("Command65"));
    EXPECT_EQ(w->usart_stop->currentText(), "1.0");
    ASSERT_TRUE(Press("Command20"));
    EXPECT_EQ(w->fhGPRSaddr->text(), "1");
    ASSERT_TRUE(Press("Command58"));
    // The ID the module drew at its power-up.
    const auto drawn = QRegularExpression(QStringLiteral("module up: .*, random ID (\\d+)"))
                           .match(sim->stderrText());
    ASSERT_TRUE(drawn.hasMatch()) << sim->stderrText().toStdString();
    EXPECT_EQ(w->random_ID->text(), drawn.captured(1));

    // New settings for the next start: 19200 bit/s, even parity, 2 stop bits, station 7.
    w->bt->setCurrentIndex(w->bt->findText("19200"));
    ASSERT_TRUE(Press("Command6"));
    w->usart_PS->setCurrentIndex(w->usart_PS->findText("EVEN"));
    ASSERT_TRUE(Press("Command60"));
    w->usart_stop->setCurrentIndex(w->usart_stop->findText("2.0"));
    ASSERT_TRUE(Press("Command64"));
    w->fhGPRSaddr->setText("7");
    ASSERT_TRUE(Press("Command21"));
    EXPECT_EQ(LastReceived(), FrameText("01 06 00 1E 00 07"));
    ASSERT_TRUE(Press("Command7"));
    EXPECT_EQ(w->bt->currentText(), "19200");
    ASSERT_TRUE(Press("Command57"));
    EXPECT_EQ(w->usart_PS->currentText(), "EVEN");
    ASSERT_TRUE(Press("Command65"));
    EXPECT_EQ(w->usart_stop->currentText(), "2.0");
    EXPECT_TRUE(boxes.shown.empty());

    // Restart: the module now listens at 19200 8E2 as station 7.
    Restart();
    OpenAt("19200", 1, 2);
    w->Slaveaddr->setText("7");

    // Within its window after the restart the reset succeeds.
    ASSERT_TRUE(Press("Command22"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功"));

    // Station 7 answers; the address it keeps for the next start is the reset's 1.
    ASSERT_TRUE(Press("Command20"));
    EXPECT_EQ(LastReceived(), FrameText("07 03 02 00 01"));
    EXPECT_EQ(w->fhGPRSaddr->text(), "1");
    Restart();
    OpenAt("9600", 0, 0);
    w->Slaveaddr->setText("1");
    ASSERT_TRUE(Press("Command7"));
    EXPECT_EQ(w->bt->currentText(), "9600");
    ASSERT_TRUE(Press("Command20"));
    EXPECT_EQ(w->fhGPRSaddr->text(), "1");
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(CommandsEndToEnd, OutputValueInEveryModeAndPowerUpValue)
{
    // CH2 to 5 V.
    w->DACch->setCurrentIndex(1);
    w->AD_OR_MA->click();
    w->DAC1->setText("5");
    ASSERT_TRUE(Press("Command13"));
    EXPECT_EQ(w->DAC1->text(), "5");

    // Read back as volts, milliamps and the raw DA value.
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "5.0000");
    w->V_OR_I->click();
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "10.0000");
    w->AD_OR_MA->click();
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "8000");

    // CH1's power-up value, present from the next start on.
    w->DACch->setCurrentIndex(0);
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "0");
    w->init_data->setText("12345");
    ASSERT_TRUE(Press("Command37"));
    ASSERT_TRUE(Press("Command36"));
    EXPECT_EQ(w->init_data->text(), "12345");
    ASSERT_TRUE(Press("Command59"));
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "12345");
    // CH2 came up at its own power-up value, no longer at 5 V.
    w->DACch->setCurrentIndex(1);
    ASSERT_TRUE(Press("Command14"));
    EXPECT_EQ(w->DAC1->text(), "0");
    EXPECT_TRUE(boxes.shown.empty());
}

// A module whose reset window is over by the time the test presses the button.
class ShortResetWindow : public CommandsEndToEnd
{
protected:
    ShortResetWindow()
        : CommandsEndToEnd({QStringLiteral("--verbose"), QStringLiteral("--reset-window"),
                            QStringLiteral("100")})
    {
    }
};

TEST_F(ShortResetWindow, AResetPastTheWindowIsRefusedAndNoSuccessShown)
{
    // The clock started after the module was up: more than its window ago.
    if (sincePowerUp.elapsed() < 300)
        QTest::qWait(int(300 - sincePowerUp.elapsed()));
    ASSERT_TRUE(Press("Command22"));
    EXPECT_EQ(LastReceived(), FrameText("01 86 03"));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    // Nothing was reset: the module keeps its station for the next start.
    ASSERT_TRUE(Press("Command20"));
    EXPECT_EQ(w->fhGPRSaddr->text(), "1");
}

// A module whose manual names other confirmation words: the console takes them
// from its settings file and the module accepts them.
TEST(WordsEndToEnd, RestartAndResetWithTheWordsOfTheSettings)
{
#ifndef TQ08R_SIM_PATH
    GTEST_FAIL() << "tq08r-sim is not built";
#endif
    SimModule sim({"--reset-word", "1234", "--restart-word", "BEEF", "--reset-window", "600000"});
    ASSERT_TRUE(sim.startAsOnlyPort(SimPort));
    {
        auto settings = OpenAppSettings();
        settings->setValue("Module/ResetWord", "1234");
        settings->setValue("Module/RestartWord", "beef");
    }
    FakeMessageBox boxes;
    ConsoleServices services = ConsoleServices::defaults();
    services.messages = &boxes;
    frmMain w(services);
    w.Form_Load();
    ASSERT_EQ(w.ComboPort->count(), 1);
    w.ComboPort->setCurrentIndex(0);
    w.Combt->setCurrentIndex(w.Combt->findText("9600"));
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.oComm->PortOpen());
    w.Slaveaddr->setText("1");

    auto press = [&](const char *name) {
        const int before = w.MonitorText().count(QStringLiteral("接收: "));
        w.findChild<QPushButton *>(QString::fromLatin1(name))->click();
        return QTest::qWaitFor(
            [&] { return w.MonitorText().count(QStringLiteral("接收: ")) > before; },
            ReplyTimeoutMs);
    };
    // 19200 bit/s from the next start; the restart word brings it in.
    w.bt->setCurrentIndex(w.bt->findText("19200"));
    ASSERT_TRUE(press("Command6"));
    ASSERT_TRUE(press("Command59")) << sim.stderrText().toStdString();
    w.cmdClosePort->click();
    w.Combt->setCurrentIndex(w.Combt->findText("19200"));
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.oComm->PortOpen());
    ASSERT_TRUE(press("Command22")) << "the module did not restart at 19200";
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功"));
    w.cmdClosePort->click();
    OpenAppSettings()->clear();
}

} // namespace
