// The port panel, the window's life and its two settings, against the fake serial library.
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "console/window_fixture.h"
#include "serial/serial_library.h"

using PortPanelTest = WindowTest;

namespace
{
// Expected enabled state of the panel's controls. The tests use three combinations: port closed
// {true, true, false, true, true}, port open {false, false, true, false, false}, and after a
// failed opening {true, true, false, false, false}, where the port can be chosen again but the
// line lists stay disabled.
struct PanelState {
    bool comboPort, open, close, lineLists, command1;
};

// Compares with EXPECT rather than ASSERT, so one call reports every control that differs. The
// single lineLists flag stands for Combt, StopBit and Parity, which must change together.
void ExpectPanel(const frmMain &w, PanelState s)
{
    EXPECT_EQ(w.ComboPort->isEnabled(), s.comboPort);
    EXPECT_EQ(w.cmdOpenPort->isEnabled(), s.open);
    EXPECT_EQ(w.cmdClosePort->isEnabled(), s.close);
    EXPECT_EQ(w.Combt->isEnabled(), s.lineLists);
    EXPECT_EQ(w.StopBit->isEnabled(), s.lineLists);
    EXPECT_EQ(w.Parity->isEnabled(), s.lineLists);
    EXPECT_EQ(w.Command1->isEnabled(), s.command1);
}

// Returns the item texts in list order, so comparing the result checks the number, the order and
// the wording of the entries at once.
QStringList Entries(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}
} // namespace

TEST_F(PortPanelTest, FirstStartWithoutSettings)
{
    load({1, 3, 12});

    // An entry's position is not its port number: COM12 stands at position 2 here. The tests below
    // rely on that difference.
    EXPECT_EQ(Entries(w->ComboPort), (QStringList{"COM1", "COM3", "COM12"}));
    // Index -1 means that no entry is chosen. The port list starts that way when nothing is
    // stored, while the rate, stop bit and parity lists start with an entry chosen.
    EXPECT_EQ(w->ComboPort->currentIndex(), -1);
    EXPECT_EQ(w->ComboPort->currentText(), QString());
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("300"));
    EXPECT_EQ(w->StopBit->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w->Parity->currentText(), QStringLiteral("None"));
    ExpectPanel(*w, {true, true, false, true, true});
    EXPECT_TRUE(w->AllowMonitor);
    EXPECT_EQ(w->PendingCmd, 0);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->oComm->pollTimer(), w->timerPCComm);
    EXPECT_TRUE(boxes.shown.empty());
    // The probe opened and closed every port number from 1 to 100.
    EXPECT_EQ(serial.callsNamed("sio_open").size(), 100u);
    // The ports that did open during the probe must have been released again, or the open button
    // would later find them taken.
    EXPECT_TRUE(serial.openPorts.empty());
}

TEST_F(PortPanelTest, NoPortPresentWarnsAndTheOpenButtonDoesNothing)
{
    load({});

    // ASSERT, because the lines below index shown[0] and must not run on an empty list.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("警告"));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(w->ComboPort->count(), 0);
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("300"));

    // Drops the calls the probe made during load, so that an empty list after the click proves
    // that the press reached no library function.
    serial.clearCalls();
    w->cmdOpenPort->click();
    EXPECT_TRUE(serial.calls.empty());
    ExpectPanel(*w, {true, true, false, true, true});
    // A press with no port chosen stores nothing. This differs from a press that fails to open a
    // chosen port, which still writes the settings.
    EXPECT_FALSE(OpenAppSettings()->contains(QStringLiteral("Config/ComPort")));
}

TEST_F(PortPanelTest, ChosenEntryOpensItsPortNumberWithTheLineSettings)
{
    load({1, 3, 12});
    choosePort(QStringLiteral("COM12"));
    // findText gives -1 for a text that is not in the list, and that would leave no rate chosen,
    // so the text must match an entry exactly.
    w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("115200")));
    w->StopBit->setCurrentIndex(1);
    w->Parity->setCurrentIndex(2);
    // The probe has already made a hundred sio_open calls; without this the count of exactly one
    // below would fail.
    serial.clearCalls();

    w->cmdOpenPort->click();

    ASSERT_EQ(serial.callsNamed("sio_open").size(), 1u);
    // The argument is the number taken from the entry COM12, not its position 2 in the list.
    EXPECT_EQ(serial.callsNamed("sio_open")[0].args, std::vector<long>{12});
    ASSERT_EQ(serial.callsNamed("sio_ioctl").size(), 1u);
    // The third argument of sio_ioctl carries the mode bits. The masks below pick out the stop and
    // parity bits, so the data bits do not affect the comparison. Stop entry 1 must give STOP_2
    // and parity entry 2 must give P_EVEN.
    const long mode = serial.callsNamed("sio_ioctl")[0].args[2];
    EXPECT_EQ(mode & SioMode::STOP_MASK, SioMode::STOP_2);
    EXPECT_EQ(mode & SioMode::PARITY_MASK, SioMode::P_EVEN);
    // Checked before the test itself calls sio_getbaud on the next line, since that call could
    // otherwise be taken for one made by the window.
    EXPECT_EQ(serial.callsNamed("sio_getbaud").empty(), false);
    EXPECT_EQ(serial.sio_getbaud(12), 115200);
    EXPECT_TRUE(w->oComm->PortOpen());
    ExpectPanel(*w, {false, false, true, false, false});
    EXPECT_TRUE(boxes.shown.empty());

    // Closing must undo all that opening changed: the port is released in the library and the line
    // lists are enabled again.
    w->cmdClosePort->click();
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_FALSE(serial.openPorts.count(12));
    ExpectPanel(*w, {true, true, false, true, true});
}

TEST_F(PortPanelTest, RateWithoutCodeLeavesThePortClosedAndTheListsDisabledSilently)
{
    // Both rates can be chosen in the list, yet neither opens the port. Loading again in each
    // round gives a window whose lists are enabled; the settings of the first round are still
    // stored, so port and rate are chosen anew.
    for (const char *rate : {"56000", "43000"}) {
        SCOPED_TRACE(rate);
        load({3});
        choosePort(QStringLiteral("COM3"));
        w->Combt->setCurrentIndex(w->Combt->findText(QString::fromLatin1(rate)));
        w->cmdOpenPort->click();

        EXPECT_FALSE(w->oComm->PortOpen());
        ExpectPanel(*w, {true, true, false, false, false});
        EXPECT_TRUE(boxes.shown.empty());
        // Written whatever the outcome.
        EXPECT_EQ(setting("ComPort"), QStringLiteral("0"));
        // What is stored is the position in the rate list, not the rate itself. In the same way
        // COM3, the only port present, is stored as position 0.
        EXPECT_EQ(setting("Baudrate"), QString::number(w->Combt->currentIndex()));

        // Another try with another port is possible; the lists stay as they are.
        w->cmdOpenPort->click();
        ExpectPanel(*w, {true, true, false, false, false});
    }
}

TEST_F(PortPanelTest, PortThatRefusesToOpenLeavesTheClosedState)
{
    load({3});
    choosePort(QStringLiteral("COM3"));
    // Makes the library refuse the line settings. It has to be set before the click, because the
    // opening calls sio_ioctl.
    serial.ioctlResult = -1;
    w->cmdOpenPort->click();
    EXPECT_FALSE(w->oComm->PortOpen());
    // The panel ends as it does for a rate without a code: another port may be chosen and tried,
    // but the line lists remain disabled.
    ExpectPanel(*w, {true, true, false, false, false});
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PortPanelTest, SettingsAreWrittenAtEveryOpenPressAndRestoredAtTheNextLoad)
{
    load({1, 3, 12});
    choosePort(QStringLiteral("COM12"));
    w->Combt->setCurrentIndex(5);
    w->cmdOpenPort->click();
    // COM12 is the third of COM1, COM3 and COM12, hence position 2. The name is stored beside it
    // because the position changes when other ports are present.
    EXPECT_EQ(setting("ComPort"), QStringLiteral("2"));
    EXPECT_EQ(setting("Baudrate"), QStringLiteral("5"));
    EXPECT_EQ(setting("ComPortName"), QStringLiteral("COM12"));

    // Neither the close button nor unloading writes anything.
    OpenAppSettings()->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("7"));
    w->cmdClosePort->click();
    // Destroys the window, so that anything written while unloading would already have replaced
    // the 7 planted above.
    w.reset();
    EXPECT_EQ(setting("Baudrate"), QStringLiteral("7"));

    // The list is rebuilt from the ports present now: COM12 has moved to position 1.
    load({1, 12});
    // The stored position is still 2, which a list of two entries does not have. Only the stored
    // name can lead to COM12 here.
    EXPECT_EQ(w->ComboPort->currentText(), QStringLiteral("COM12"));
    // Position 7 is the value the test planted, not the 5 that the window wrote, which shows that
    // the rate is read back from the settings.
    EXPECT_EQ(w->Combt->currentText(), QStringLiteral("38400"));

    // A press that changes the choice overwrites both.
    choosePort(QStringLiteral("COM1"));
    w->Combt->setCurrentIndex(0);
    w->cmdOpenPort->click();
    EXPECT_EQ(setting("ComPort"), QStringLiteral("0"));
    EXPECT_EQ(setting("Baudrate"), QStringLiteral("0"));
    EXPECT_EQ(setting("ComPortName"), QStringLiteral("COM1"));
}

// One row of stored settings with the entries they must choose. A null pointer leaves the key out,
// while an empty string stores the key with an empty value; the two are separate cases.
struct Stored {
    const char *comPort;     // nullptr: absent
    const char *comPortName; // nullptr: absent
    const char *baudrate;    // nullptr: absent
    // -1 when no entry is to be chosen. The rate list has no such case in the table: it falls back
    // to position 0.
    int portIndex;           // chosen with ports COM1, COM3, COM12
    int baudIndex;
};

// TEST_P needs a fixture that carries the parameter. Deriving from WindowTest as well keeps load,
// the fake library and the recorded boxes available.
class RestoreTest : public WindowTest, public ::testing::WithParamInterface<Stored>
{
};

TEST_P(RestoreTest, StoredValuesChooseTheEntries)
{
    // The settings must be in place before load, because the window chooses its entries while
    // loading.
    const Stored s = GetParam();
    auto settings = OpenAppSettings();
    if (s.comPort)
        settings->setValue(QStringLiteral("Config/ComPort"), QString::fromLatin1(s.comPort));
    if (s.comPortName)
        settings->setValue(QStringLiteral("Config/ComPortName"),
                           QString::fromLatin1(s.comPortName));
    if (s.baudrate)
        settings->setValue(QStringLiteral("Config/Baudrate"), QString::fromLatin1(s.baudrate));
    // Writes the pending values out before the window opens the settings for itself.
    settings->sync();

    load({1, 3, 12});
    EXPECT_EQ(w->ComboPort->currentIndex(), s.portIndex);
    EXPECT_EQ(w->Combt->currentIndex(), s.baudIndex);
    // A damaged or outdated value is passed over without a message box.
    EXPECT_TRUE(boxes.shown.empty());
}

// With three ports the last position is 2, so a stored "3" chooses nothing. "COM7" is absent and
// the valid position 2 beside it is not used instead. "com3" finds COM3, so case does not matter.
// For the rate, 11 is accepted and 12 gives 0; "3.0" and " 4 " count as the whole numbers 3 and 4,
// while "2.5" and 99999999999, too large for a 32-bit int, give 0.
INSTANTIATE_TEST_SUITE_P(
    PortPanel, RestoreTest,
    ::testing::Values(
        // Position only (written by an older installation): that position when the list has it.
        Stored{"1", nullptr, "5", 1, 5}, Stored{"0", nullptr, "0", 0, 0},
        Stored{"2", nullptr, "11", 2, 11}, Stored{"3", nullptr, nullptr, -1, 0},
        Stored{"-1", nullptr, nullptr, -1, 0}, Stored{"1.5", nullptr, nullptr, -1, 0},
        Stored{"x", nullptr, nullptr, -1, 0}, Stored{"", nullptr, nullptr, -1, 0},
        // The port's name wins over its position; a port no longer present chooses nothing.
        Stored{"0", "COM12", "3", 2, 3}, Stored{"2", "COM7", nullptr, -1, 0},
        Stored{nullptr, "com3", nullptr, 1, 0},
        // Baud-rate positions outside the list and values that are no whole number.
        Stored{nullptr, nullptr, "12", -1, 0}, Stored{nullptr, nullptr, "-1", -1, 0},
        Stored{nullptr, nullptr, "2.5", -1, 0}, Stored{nullptr, nullptr, "3.0", -1, 3},
        Stored{nullptr, nullptr, "abc", -1, 0}, Stored{nullptr, nullptr, " 4 ", -1, 4},
        Stored{nullptr, nullptr, "99999999999", -1, 0}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and each must be
        // unique. Other characters become underscores, so "2.5" turns into 2_5. Two rows that
        // differ only in such characters, say "1.5" and "1-5", would collide.
        const auto part = [](const char *v) {
            if (!v)
                return std::string("absent");
            std::string s;
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold.
            for (const char *c = v; *c; ++c)
                s += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
            return s.empty() ? std::string("empty") : s;
        };
        // The first row, for example, is named ComPort_1_Name_absent_Baudrate_5.
        return "ComPort_" + part(info.param.comPort) + "_Name_" + part(info.param.comPortName) +
               "_Baudrate_" + part(info.param.baudrate);
    });

TEST_F(PortPanelTest, ClosingTheWindowClosesThePortAndReleasesTheChannel)
{
    load({3});
    choosePort(QStringLiteral("COM3"));
    w->Combt->setCurrentIndex(5);
    w->Show();
    w->cmdOpenPort->click();
    // Without an open port the checks after closing would pass without proving anything.
    ASSERT_TRUE(serial.openPorts.count(3));
    // The probe also called sio_close; clearing the record ensures that a call found below comes
    // from closing the window.
    serial.clearCalls();

    // close() only ends the window's life on screen. The object still exists, so its released
    // members can be examined afterwards.
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(serial.openPorts.count(3));
    EXPECT_FALSE(serial.callsNamed("sio_close").empty());
    EXPECT_EQ(w->oComm, nullptr);
    EXPECT_EQ(w->oAC, nullptr);
    EXPECT_FALSE(w->timerPCComm->isActive());

    // The request engine after unloading refuses instead of touching a released channel.
    w->SendHexCommand(QStringLiteral("01 03 00 1F 00 01"));
    // Exactly one box, the refusal, which also shows that closing the window brought up none.
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(PortPanelTest, DestroyingAnOpenWindowClosesThePort)
{
    load({3});
    choosePort(QStringLiteral("COM3"));
    w->Combt->setCurrentIndex(5);
    w->cmdOpenPort->click();
    ASSERT_TRUE(serial.openPorts.count(3));
    // Here the window is destroyed without being closed first, so releasing the port must not
    // depend on a close event. Only the fake library can be asked afterwards, as the window is
    // gone.
    w.reset();
    EXPECT_TRUE(serial.openPorts.empty());
}

TEST_F(PortPanelTest, ModuleBaudList43000BecomesNineSixHundred)
{
    load();
    // Position 8 is 43000 in the module's list; choosing it moves the choice to position 5, which
    // is 9600.
    w->bt->setCurrentIndex(8);
    EXPECT_EQ(w->bt->currentIndex(), 5);
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));
    // The entries around it must stay as chosen, among them the two unsupported ones at 0 and 1
    // and 56000 at 9.
    for (int pos : {0, 1, 9, 11}) {
        w->bt->setCurrentIndex(pos);
        EXPECT_EQ(w->bt->currentIndex(), pos);
    }
    // Clearing the choice is also a change of index and must not be redirected to an entry.
    w->bt->setCurrentIndex(-1);
    EXPECT_EQ(w->bt->currentIndex(), -1);
}

TEST_F(PortPanelTest, WindowIsFixedWithCaptionAndIcon)
{
    load();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TQ08-R 调试软件 HTTP://WWW.CORVANE.COM/"));
    EXPECT_EQ(w->size(), QSize(450, 551));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->MonitorText(), InitialMonitor);
    EXPECT_EQ(w->Slaveaddr->text(), QStringLiteral("0"));
    EXPECT_EQ(w->font().pointSizeF(), 14.25);
}

// Every visible control at its place (twips, 15 to a pixel), with its kind and font.
TEST_F(PortPanelTest, VisibleControlsStandWhereTheLayoutPutsThem)
{
    // Positions count from the control's parent, as geometry() does: ComboPort at 120, 240 lies
    // inside Frame1, not at that place in the window.
    struct Row {
        const char *name;
        const char *kind;
        int l, t, wd, h;
        qreal pt; // 0: the window's font
    };
    const Row rows[] = {
        {"Label5", "QLabel", 225, 120, 6360, 615, 27.75},
        {"Frame1", "QGroupBox", 240, 840, 3810, 1095, 9},
        {"ComboPort", "QComboBox", 120, 240, 975, 300, 9},
        {"Combt", "QComboBox", 1200, 240, 1215, 330, 10.5},
        {"StopBit", "QComboBox", 2520, 240, 1215, 330, 10.5},
        {"Parity", "QComboBox", 2520, 600, 1215, 330, 10.5},
        {"cmdClosePort", "QPushButton", 480, 600, 555, 345, 9},
        {"cmdOpenPort", "QPushButton", 1440, 585, 585, 345, 9},
        {"Frame15", "QGroupBox", 4200, 1080, 975, 810, 10.5},
        {"Slaveaddr", "QLineEdit", 105, 315, 735, 375, 0},
        {"Command22", "QPushButton", 5280, 840, 1335, 495, 9},
        {"Command59", "QPushButton", 5280, 1440, 1335, 495, 0},
        {"Frame7", "QGroupBox", 240, 2280, 3135, 855, 10.5},
        {"Command6", "QPushButton", 120, 360, 735, 375, 0},
        {"bt", "QComboBox", 960, 360, 1215, 330, 10.5},
        {"Command7", "QPushButton", 2280, 360, 735, 375, 0},
        {"Frame23", "QGroupBox", 240, 3240, 3135, 795, 10.5},
        {"Command60", "QPushButton", 120, 240, 735, 375, 0},
        {"usart_PS", "QComboBox", 960, 240, 1095, 330, 10.5},
        {"Command57", "QPushButton", 2280, 240, 735, 375, 0},
        {"Frame24", "QGroupBox", 240, 4200, 3135, 855, 10.5},
        {"Command64", "QPushButton", 120, 360, 735, 375, 0},
        {"usart_stop", "QComboBox", 960, 360, 1215, 330, 10.5},
        {"Command65", "QPushButton", 2280, 360, 735, 375, 0},
        {"Frame11", "QGroupBox", 240, 5160, 2895, 810, 10.5},
        {"random_ID", "QLineEdit", 105, 315, 1695, 375, 0},
        {"Command58", "QPushButton", 1920, 315, 855, 375, 0},
        {"Label1", "QLabel", 3600, 2400, 855, 255, 10.5},
        {"DACch", "QComboBox", 4560, 2400, 1215, 330, 10.5},
        {"AD_OR_MA", "QCheckBox", 3600, 2760, 1335, 285, 9},
        {"V_OR_I", "QCheckBox", 5160, 2760, 855, 255, 9.75},
        {"Frame21", "QGroupBox", 3600, 3120, 3015, 855, 10.5},
        {"Command13", "QPushButton", 120, 360, 735, 375, 10.5},
        {"DAC1", "QLineEdit", 960, 360, 1095, 375, 0},
        {"Command14", "QPushButton", 2160, 360, 735, 375, 10.5},
        {"Frame18", "QGroupBox", 3600, 4200, 2910, 855, 10.5},
        {"Command37", "QPushButton", 75, 360, 855, 375, 0},
        {"init_data", "QLineEdit", 1035, 360, 855, 375, 0},
        {"Command36", "QPushButton", 1935, 360, 855, 375, 0},
        {"Frame5", "QGroupBox", 3600, 5160, 2910, 855, 10.5},
        {"Command21", "QPushButton", 75, 360, 855, 375, 0},
        {"fhGPRSaddr", "QLineEdit", 1035, 360, 855, 375, 0},
        {"Command20", "QPushButton", 1935, 360, 855, 375, 0},
        {"Command23", "QPushButton", 5280, 6240, 825, 330, 0},
        {"txtMonitor", "QPlainTextEdit", 240, 6480, 6255, 1605, 9},
    };
    load();
    // isVisible() is true only once the window and every parent of the control are shown.
    w->Show();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Searches all levels by object name, so controls inside frames are found too. A renamed
        // control gives null and ends the test at the ASSERT.
        auto *c = w->findChild<QWidget *>(QString::fromLatin1(r.name));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->inherits(r.kind));
        EXPECT_TRUE(c->isVisible());
        // For example Frame1, 3810 by 1095 twips, must measure 254 by 73 pixels.
        EXPECT_EQ(c->geometry(), QRect(qRound(r.l / 15.0), qRound(r.t / 15.0), qRound(r.wd / 15.0),
                                       qRound(r.h / 15.0)));
        EXPECT_EQ(c->font().pointSizeF(), r.pt == 0 ? 14.25 : r.pt);
    }
    EXPECT_EQ(w->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(w->Label5->font().bold());
    for (auto *box : {w->Slaveaddr, w->random_ID, w->DAC1, w->init_data, w->fhGPRSaddr})
        EXPECT_EQ(box->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // Lists are chosen from, never typed into.
    for (auto *list : {w->ComboPort, w->Combt, w->StopBit, w->Parity, w->bt, w->usart_PS,
                       w->usart_stop, w->DACch})
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
    // The order matters as well as the texts: the replacement of 43000 works on positions 8 and 5,
    // and the first two entries have the same text.
    EXPECT_EQ(Entries(w->bt), (QStringList{"不支持", "不支持", "1200", "2400", "4800", "9600",
                                           "19200", "38400", "43000", "56000", "57600", "115200"}));
    EXPECT_EQ(w->Command22->toolTip(),
              QStringLiteral(
                  "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
}

TEST_F(PortPanelTest, ControlsNeverShownExistHiddenOutsideTheView)
{
    load();
    // Before the window is shown every control counts as invisible, and the check below would pass
    // for all of them.
    w->Show();
    const char *names[] = {"Command1",     "Command16",
                           "Command17",    "ADCOUT1_H",
                           "Command53",    "Command15",
                           "ADCOUT1_L",    "Command18",
                           "Command19",    "DACOUT_Type1",
                           "Frame2",       "Frame3",
                           "Frame4",       "Frame6",
                           "Frame8",       "Frame9",
                           "Frame10",      "Frame12",
                           "Frame13",      "Frame16",
                           "Frame14",      "Frame17",
                           "Frame19",      "MAV",
                           "CH1",          "CH8",
                           "Command8",     "Command28",
                           "Command12",    "NtcTemp",
                           "Command25",    "Array_type",
                           "Command26",    "Command27",
                           "Analog_type1", "Command41",
                           "Command40",    "Command24",
                           "disp_m",       "Command35",
                           "Command34",    "Command33",
                           "CV_EN",        "Command42",
                           "Command43",    "Command32",
                           "Sensor_EN",    "Command45",
                           "Command44",    "CHx",
                           "Command50",    "Conversion_H",
                           "Command51",    "Command48",
                           "Conversion_L", "Command49",
                           "Command3",     "just1",
                           "Command2",     "CH_data16Bit",
                           "Command47",    "CH_data16BitX2",
                           "Command46",    "CH_data16BitKE",
                           "Command52"};
    const QRect client = w->rect();
    for (const char *name : names) {
        SCOPED_TRACE(name);
        auto *c = w->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->isVisible());
        // Translates the control's corner into window coordinates, so that it can be compared with
        // the client area.
        const QRect onWindow(c->mapTo(w.get(), QPoint(0, 0)), c->size());
        // Only direct children of the window must lie outside its area. A control inside a frame
        // is checked for being hidden alone, since its place depends on the frame.
        if (c->parentWidget() == w.get())
            EXPECT_FALSE(client.intersects(onWindow));
    }
    // Command1 lies beyond the right edge of its frame.
    EXPECT_GE(w->Command1->x(), w->Frame1->width());
    EXPECT_EQ(w->Command1->text(), QStringLiteral("自动查找"));
    EXPECT_EQ(w->Command1->toolTip(), QStringLiteral("请先关闭串口"));
    EXPECT_EQ(w->MAV->text(), QStringLiteral("0"));
    EXPECT_EQ(w->just1->text(), QStringLiteral("0"));
    // The type, mode, rate and enable lists start with "请选择" and no entry chosen.
    for (auto *list : {w->Array_type, w->Analog_type1, w->disp_m, w->CV_EN, w->Sensor_EN}) {
        // The prompt is text in the edit field, not an entry. A list that is not editable would
        // show an empty text at index -1, so these lists must be editable for the prompt to
        // appear.
        EXPECT_TRUE(list->isEditable());
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(list->currentText(), QStringLiteral("请选择"));
    }
    EXPECT_FALSE(w->CHx->isEditable());
    EXPECT_EQ(w->CHx->count(), 8);
    EXPECT_EQ(w->DACOUT_Type1->count(), 9);
    EXPECT_EQ(w->DACOUT_Type1->itemText(0), QStringLiteral("设定值"));
}
