// Request texts of the communication-parameter and analog-output buttons, their
// refusals and the request code each leaves behind.
#include <functional>

#include <QCheckBox>

#include "module/module_words.h"
#include "console/message_box.h"
#include "commands_fixture.h"
#include "support/rtu_frame.h"

namespace
{

// Presses buttons of the frmMain window and compares three results with what is expected: the
// bytes written to the serial port, the message box shown, and the code left in PendingCmd. Most
// checks are rows of tables: small functions build a setup step for a row, and Run brings the
// window to a neutral state, applies the step, presses the button and compares. All rows of a
// table share one window, so Run must reset whatever an earlier row could have left behind. The
// tests after the tables cover what one press cannot show, such as sequences of presses, emptied
// boxes, captions and a closed port.
struct RequestCase {
    const char *name;
    // Runs after Run has set its defaults, so it names only what differs from them. May be empty
    // (nullptr in the tables), which means the defaults are the case.
    std::function<void(frmMain &)> setup;
    // Object name of the button, not its caption.
    const char *button;
    // The whole request text without CRC; empty when nothing may go out.
    QString sent;
    // The one box expected; empty for none.
    QString message;
    // Reads leave their own nonzero code, and sets leave 0, except the reset, which leaves 7. A
    // refusal leaves Outstanding, except for Command13 and Command37, which end at 0 even when
    // they refuse.
    int32_t pendingAfter;
};

// PendingCmd holds this before every press, so a refusal that leaves it alone shows.
constexpr int32_t Outstanding = 99;

// Writes a word high byte first, as the frames carry it: 0x1F40 becomes "1F 40". The zero fill
// keeps two digits per byte, so 0x0005 gives "00 05" and not "0 5".
QString Word(uint16_t word)
{
    return QStringLiteral("%1 %2")
        .arg(word >> 8, 2, 16, QLatin1Char('0'))
        .arg(word & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Replaces the station "1" that Run enters before each case.
void Station(frmMain &w, const char *text)
{
    w.Slaveaddr->setText(QString::fromUtf8(text));
}

// Returns the step instead of doing it, because the tables are built before any window exists. The
// pointer to member names the list, and Run supplies the window later.
auto Select(QComboBox *frmMain::*list, int position)
{
    return [list, position](frmMain &w) { (w.*list)->setCurrentIndex(position); };
}

// Channel, value mode (0 raw, 1 volt, 2 milliamp, 3 raw with V_OR_I checked) and the
// text of a box.
auto Output(int channel, int mode, QLineEdit *frmMain::*box, const char *text)
{
    // Captures by value, since the step runs long after this call has returned. Only the pointer
    // to the text is copied, so the text must outlive the tables, as string literals do.
    return [=](frmMain &w) {
        // A channel of -1 clears the selection, which is how the "no channel" cases are made.
        w.DACch->setCurrentIndex(channel);
        // AD_OR_MA separates scaled values from raw ones; V_OR_I then picks between volt and
        // milliamp.
        w.AD_OR_MA->setChecked(mode == 1 || mode == 2);
        // Mode 3 checks this box while AD_OR_MA stays off, to show that a raw value is sent the
        // same either way.
        w.V_OR_I->setChecked(mode == 2 || mode == 3);
        (w.*box)->setText(QString::fromUtf8(text));
    };
}

// The closing line break belongs to the expected text: the last error text follows it directly,
// and with no such text the message ends in the bare break.
const QString NoChannel = QStringLiteral("请先选择通道\r\n");
const QString NoSelection = QStringLiteral("请先选择\r\n");
const QString NoNumber = QStringLiteral("请先输入数值\r\n");

// Reads are function 03 with a count of one register, sets are function 06 with the value. The
// list position itself is the value sent: position 11 goes out as 00 0B. Only the low byte of the
// station is used, so 300 (0x012C) addresses station 2C.
const RequestCase CommCases[] = {
    {"read baud, station 1", nullptr, "Command7", "01 03 00 1F 00 01", "", 10},
    {"read baud, station 300", [](frmMain &w) { Station(w, "300"); }, "Command7",
     "2C 03 00 1F 00 01", "", 10},
    {"read baud, station 0", [](frmMain &w) { Station(w, "0"); }, "Command7", "00 03 00 1F 00 01",
     "", 10},
    {"read baud, station 254", [](frmMain &w) { Station(w, "254"); }, "Command7",
     "FE 03 00 1F 00 01", "", 10},
    {"set baud 115200", Select(&frmMain::bt, 11), "Command6", "01 06 00 1F 00 0B", "", 0},
    {"set baud 9600", Select(&frmMain::bt, 5), "Command6", "01 06 00 1F 00 05", "", 0},
    {"set baud unsupported 0", Select(&frmMain::bt, 0), "Command6", "01 06 00 1F 00 00", "", 0},
    {"set baud unsupported 1", Select(&frmMain::bt, 1), "Command6", "01 06 00 1F 00 01", "", 0},
    {"set baud without choice", nullptr, "Command6", "", NoSelection, Outstanding},
    {"read parity", nullptr, "Command57", "01 03 00 23 00 01", "", 51},
    {"set parity EVEN", Select(&frmMain::usart_PS, 2), "Command60", "01 06 00 23 00 02", "", 0},
    {"set parity NONE", Select(&frmMain::usart_PS, 0), "Command60", "01 06 00 23 00 00", "", 0},
    {"set parity without choice", nullptr, "Command60", "", NoSelection, Outstanding},
    {"read stop bits", nullptr, "Command65", "01 03 00 22 00 01", "", 50},
    {"set stop bits 2.0", Select(&frmMain::usart_stop, 2), "Command64", "01 06 00 22 00 02", "", 0},
    {"set stop bits without choice", nullptr, "Command64", "", NoSelection, Outstanding},
    {"read address", nullptr, "Command20", "01 03 00 1E 00 01", "", 9},
    {"read random ID", nullptr, "Command58", "01 03 00 21 00 01", "", 15},
    {"reset", nullptr, "Command22", "01 06 01 09 " + Word(ModuleWords::ResetWord), "", 7},
    {"reset, station 0", [](frmMain &w) { Station(w, "0"); }, "Command22",
     "00 06 01 09 " + Word(ModuleWords::ResetWord), "", 7},
    {"restart", nullptr, "Command59", "01 06 00 25 " + Word(ModuleWords::RestartWord), "", 0},
};

// Text goes in unchanged, spaces and signs included, because how it is parsed is what these cases
// test.
auto Address(const char *text)
{
    return [text](frmMain &w) { w.fhGPRSaddr->setText(QString::fromUtf8(text)); };
}

// Fractions round to the nearest integer, halves to the even one: 12.5 gives 12 (0C), 13.5 gives
// 14 (0E). The expected high byte is the quotient by 256 cut toward zero, the low byte the lowest
// eight bits: -1 gives 00 FF, and -257 gives quotient -1, so FF FF. 65536 wraps to 00 00. Only
// text that is no number or a value outside 32 bits is refused.
const RequestCase AddressCases[] = {
    {"address 5", Address("5"), "Command21", "01 06 00 1E 00 05", "", 0},
    {"address 300", Address("300"), "Command21", "01 06 00 1E 01 2C", "", 0},
    {"address 254", Address("254"), "Command21", "01 06 00 1E 00 FE", "", 0},
    {"address 65535", Address("65535"), "Command21", "01 06 00 1E FF FF", "", 0},
    {"address -1", Address("-1"), "Command21", "01 06 00 1E 00 FF", "", 0},
    {"address -257", Address("-257"), "Command21", "01 06 00 1E FF FF", "", 0},
    {"address 65536", Address("65536"), "Command21", "01 06 00 1E 00 00", "", 0},
    {"address 12.5", Address("12.5"), "Command21", "01 06 00 1E 00 0C", "", 0},
    {"address 13.5", Address("13.5"), "Command21", "01 06 00 1E 00 0E", "", 0},
    {"address with spaces", Address(" 7 "), "Command21", "01 06 00 1E 00 07", "", 0},
    {"address 1e2", Address("1e2"), "Command21", "01 06 00 1E 00 64", "", 0},
    {"address largest", Address("2147483647"), "Command21", "01 06 00 1E FF FF", "", 0},
    {"address not a number", Address("abc"), "Command21", "", NoNumber, Outstanding},
    {"address empty", Address(""), "Command21", "", NoNumber, Outstanding},
    {"address hex", Address("0x10"), "Command21", "", NoNumber, Outstanding},
    {"address beyond 32 bits", Address("2147483648"), "Command21", "",
     QStringLiteral("站地址超出范围（-2147483648~2147483647）"), Outstanding},
};

// The register is a base plus the channel position: 01 A4 for the output, 01 F4 for the power-up
// value. One volt is 1600 steps and one milliamp 800, so 5 V is 8000 (1F 40) and 20 mA is 16000
// (3E 80). Scaled negatives are plain two's complement (-1 V is -1600, F9 C0), while raw ones
// follow the address rule, so raw -1 is 00 FF. The 32-bit limit applies after scaling: 2000000 V
// would be 3200000000 steps. Command36 does not refuse a missing channel; position -1 gives 01 F3.
const RequestCase OutputCases[] = {
    {"CH2 volt 5", Output(1, 1, &frmMain::DAC1, "5"), "Command13", "01 06 01 A5 1F 40", "", 0},
    {"CH1 volt -1", Output(0, 1, &frmMain::DAC1, "-1"), "Command13", "01 06 01 A4 F9 C0", "", 0},
    {"CH1 mA 4", Output(0, 2, &frmMain::DAC1, "4"), "Command13", "01 06 01 A4 0C 80", "", 0},
    {"CH4 mA 20", Output(3, 2, &frmMain::DAC1, "20"), "Command13", "01 06 01 A7 3E 80", "", 0},
    {"CH3 volt 2.5", Output(2, 1, &frmMain::DAC1, "2.5"), "Command13", "01 06 01 A6 0F A0", "", 0},
    // 1/128 V is 12.5 DA steps exactly: rounds to the even 12 ...
    {"volt half step down", Output(0, 1, &frmMain::DAC1, "0.0078125"), "Command13",
     "01 06 01 A4 00 0C", "", 0},
    // ... and 3/128 V, 37.5 steps, to the even 38.
    {"volt half step up", Output(0, 1, &frmMain::DAC1, "0.0234375"), "Command13",
     "01 06 01 A4 00 26", "", 0},
    {"raw 16000", Output(0, 0, &frmMain::DAC1, "16000"), "Command13", "01 06 01 A4 3E 80", "", 0},
    {"raw 12.5", Output(0, 0, &frmMain::DAC1, "12.5"), "Command13", "01 06 01 A4 00 0C", "", 0},
    {"raw 13.5", Output(0, 0, &frmMain::DAC1, "13.5"), "Command13", "01 06 01 A4 00 0E", "", 0},
    {"raw -1", Output(0, 0, &frmMain::DAC1, "-1"), "Command13", "01 06 01 A4 00 FF", "", 0},
    {"raw -257", Output(0, 0, &frmMain::DAC1, "-257"), "Command13", "01 06 01 A4 FF FF", "", 0},
    {"raw 65536", Output(0, 0, &frmMain::DAC1, "65536"), "Command13", "01 06 01 A4 00 00", "", 0},
    {"raw ignores V_OR_I", Output(1, 3, &frmMain::DAC1, "8000"), "Command13", "01 06 01 A5 1F 40",
     "", 0},
    {"no channel", Output(-1, 1, &frmMain::DAC1, "5"), "Command13", "", NoChannel, 0},
    {"blank value", Output(0, 1, &frmMain::DAC1, " "), "Command13", "", NoNumber, 0},
    {"letters", Output(0, 0, &frmMain::DAC1, "5V"), "Command13", "", NoNumber, 0},
    {"raw beyond 32 bits", Output(0, 0, &frmMain::DAC1, "3000000000"), "Command13", "",
     QStringLiteral("数值超出范围"), 0},
    {"volt scaled beyond 32 bits", Output(0, 1, &frmMain::DAC1, "2000000"), "Command13", "",
     QStringLiteral("数值超出范围"), 0},
    {"power-up CH1 raw 16000", Output(0, 0, &frmMain::init_data, "16000"), "Command37",
     "01 06 01 F4 3E 80", "", 0},
    {"power-up CH4 volt 10", Output(3, 1, &frmMain::init_data, "10"), "Command37",
     "01 06 01 F7 3E 80", "", 0},
    {"power-up no channel", Output(-1, 0, &frmMain::init_data, "1"), "Command37", "", NoChannel, 0},
    {"power-up not a number", Output(0, 0, &frmMain::init_data, "x"), "Command37", "", NoNumber, 0},
    {"read output CH3", Output(2, 0, &frmMain::DAC1, "7"), "Command14", "01 03 01 A6 00 01", "",
     16},
    {"read output no channel", Output(-1, 0, &frmMain::DAC1, "7"), "Command14", "", NoChannel,
     Outstanding},
    {"read power-up CH2", Output(1, 0, &frmMain::init_data, "7"), "Command36", "01 03 01 F5 00 01",
     "", 17},
    {"read power-up no channel", Output(-1, 0, &frmMain::init_data, "7"), "Command36",
     "01 03 01 F3 00 01", "", 17},
};

// Unlike Output it leaves the mode boxes alone, so these cases run with both unchecked, as Run
// sets them.
auto Limit(int channel, QLineEdit *frmMain::*box, const char *text)
{
    return [=](frmMain &w) {
        w.DACch->setCurrentIndex(channel);
        (w.*box)->setText(QString::fromUtf8(text));
    };
}

// Limits are sent in tenths as a signed 16-bit number: 3276 gives 32760, which fits, while 3277
// would give 32770, above 32767.
const QString LimitRange = QStringLiteral("数值超出范围（-3276~3276）");

const RequestCase HiddenCases[] = {
    {"upper -3276", Limit(0, &frmMain::ADCOUT1_H, "-3276"), "Command16", "01 06 02 1C 80 08", "",
     0},
    {"upper 12", Limit(0, &frmMain::ADCOUT1_H, "12"), "Command16", "01 06 02 1C 00 78", "", 0},
    {"upper 12.3", Limit(0, &frmMain::ADCOUT1_H, "12.3"), "Command16", "01 06 02 1C 00 78", "", 0},
    {"upper 12.5", Limit(0, &frmMain::ADCOUT1_H, "12.5"), "Command16", "01 06 02 1C 00 78", "", 0},
    {"upper 13.5", Limit(1, &frmMain::ADCOUT1_H, "13.5"), "Command16", "01 06 02 1D 00 8C", "", 0},
    {"upper -1", Limit(3, &frmMain::ADCOUT1_H, "-1"), "Command16", "01 06 02 1F FF F6", "", 0},
    {"upper 3276", Limit(0, &frmMain::ADCOUT1_H, "3276"), "Command16", "01 06 02 1C 7F F8", "", 0},
    {"upper 3276.5 rounds to 3276", Limit(0, &frmMain::ADCOUT1_H, "3276.5"), "Command16",
     "01 06 02 1C 7F F8", "", 0},
    {"upper 3277", Limit(0, &frmMain::ADCOUT1_H, "3277"), "Command16", "", LimitRange, Outstanding},
    {"upper -3277", Limit(0, &frmMain::ADCOUT1_H, "-3277"), "Command16", "", LimitRange,
     Outstanding},
    {"upper 40000", Limit(0, &frmMain::ADCOUT1_H, "40000"), "Command16", "", LimitRange,
     Outstanding},
    {"upper not a number", Limit(0, &frmMain::ADCOUT1_H, "abc"), "Command16", "", NoNumber,
     Outstanding},
    {"upper no channel", Limit(-1, &frmMain::ADCOUT1_H, "12"), "Command16", "", NoChannel,
     Outstanding},
    {"lower 0 CH4", Limit(3, &frmMain::ADCOUT1_L, "0"), "Command53", "01 06 02 33 00 00", "", 0},
    {"lower -3276", Limit(0, &frmMain::ADCOUT1_L, "-3276"), "Command53", "01 06 02 30 80 08", "",
     0},
    {"lower empty", Limit(0, &frmMain::ADCOUT1_L, ""), "Command53", "", NoNumber, Outstanding},
    {"lower no channel", Limit(-1, &frmMain::ADCOUT1_L, "1"), "Command53", "", NoChannel,
     Outstanding},
    {"read upper CH1", Limit(0, &frmMain::ADCOUT1_H, "1"), "Command17", "01 03 02 1C 00 01", "",
     32},
    {"read upper no channel", Limit(-1, &frmMain::ADCOUT1_H, "1"), "Command17", "01 03 02 1B 00 01",
     "", 32},
    {"read lower CH2", Limit(1, &frmMain::ADCOUT1_L, "1"), "Command15", "01 03 02 31 00 01", "",
     33},
    {"read lower no channel", Limit(-1, &frmMain::ADCOUT1_L, "1"), "Command15", "01 03 02 2F 00 01",
     "", 33},
    {"source CH3 on CH1",
     [](frmMain &w) {
         w.DACch->setCurrentIndex(0);
         // The list position is the value sent: 3 stands for CH3 and 0 for the set value.
         w.DACOUT_Type1->setCurrentIndex(3);
     },
     "Command18", "01 06 02 08 00 03", "", 0},
    {"source set value on CH4",
     [](frmMain &w) {
         w.DACch->setCurrentIndex(3);
         w.DACOUT_Type1->setCurrentIndex(0);
     },
     "Command18", "01 06 02 0B 00 00", "", 0},
    {"source without choice", Select(&frmMain::DACch, 0), "Command18", "", NoSelection,
     Outstanding},
    {"source no channel", Select(&frmMain::DACOUT_Type1, 2), "Command18", "", NoChannel,
     Outstanding},
    {"read source CH2", Select(&frmMain::DACch, 1), "Command19", "01 03 02 09 00 01", "", 28},
    {"read source no channel", nullptr, "Command19", "01 03 02 07 00 01", "", 28},
};

// Adds the table runner to the shared fixture; each test gets a window of its own, each table row
// does not.
class RequestTest : public CommandsTest
{
protected:
    // The order matters: defaults, the case's setup, emptied records, the marker in PendingCmd,
    // then the press. Value boxes such as DAC1 and fhGPRSaddr are not reset here, so a case that
    // depends on their text must set it.
    void Run(const RequestCase &c)
    {
        // Puts the case name into each failure message; without it all rows would fail at the same
        // lines with nothing to tell them apart.
        SCOPED_TRACE(c.name);
        // Position -1 is no selection. The cases for a missing channel or choice rely on it, some
        // with no setup at all.
        w->DACch->setCurrentIndex(-1);
        w->AD_OR_MA->setChecked(false);
        w->V_OR_I->setChecked(false);
        w->Slaveaddr->setText(QStringLiteral("1"));
        for (QComboBox *list : {w->bt, w->usart_PS, w->usart_stop, w->DACOUT_Type1})
            list->setCurrentIndex(-1);
        // Calling an empty std::function throws, so cases without a setup are skipped here.
        if (c.setup)
            c.setup(*w);
        // Emptied only after the setup, so that nothing the setup may cause counts as a result of
        // the press.
        boxes.shown.clear();
        serial.written.clear();
        // Set last before the press, so the check at the end sees the effect of the button alone.
        w->PendingCmd = Outstanding;

        // No event loop runs between this click and the checks, so the request and the box must
        // come out within the click itself. A disabled button would ignore it.
        button(c.button)->click();

        // The CRC is added here, which keeps the tables readable. An empty expectation means not a
        // single byte may be written.
        EXPECT_EQ(GetHEXString(serial.written[Port]).toStdString(),
                  c.sent.isEmpty() ? std::string() : GetHEXString(WithCrc(c.sent)).toStdString());
        if (c.message.isEmpty()) {
            // The streamed text is evaluated only when the check fails, so front() is never called
            // on an empty list.
            EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
        } else {
            // Guards the access to shown[0]. A failure leaves only Run, so the loop in the test
            // goes on with the next case, but PendingCmd is not checked for this one.
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text.toStdString(), c.message.toStdString());
            EXPECT_EQ(boxes.shown[0].title, AppTitle());
            EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);
        }
        EXPECT_EQ(w->PendingCmd, c.pendingAfter);
    }
};

TEST_F(RequestTest, CommunicationParameters)
{
    for (const auto &c : CommCases)
        Run(c);
}

TEST_F(RequestTest, StationAddressWrite)
{
    for (const auto &c : AddressCases)
        Run(c);
}

TEST_F(RequestTest, OutputValues)
{
    for (const auto &c : OutputCases)
        Run(c);
}

TEST_F(RequestTest, NeverShownOutputCommands)
{
    for (const auto &c : HiddenCases)
        Run(c);
}

// Each target gets a value first, so that its emptying shows. Lists go to -1 and text boxes to a
// single space, not to an empty text. No reply arrives here to fill them again.
TEST_F(RequestTest, ReadsEmptyTheirTargetBeforeSending)
{
    w->bt->setCurrentIndex(3);
    button("Command7")->click();
    EXPECT_EQ(w->bt->currentIndex(), -1);
    w->usart_PS->setCurrentIndex(1);
    button("Command57")->click();
    EXPECT_EQ(w->usart_PS->currentIndex(), -1);
    w->usart_stop->setCurrentIndex(1);
    button("Command65")->click();
    EXPECT_EQ(w->usart_stop->currentIndex(), -1);
    w->fhGPRSaddr->setText("12");
    button("Command20")->click();
    EXPECT_EQ(w->fhGPRSaddr->text(), " ");
    w->random_ID->setText("12");
    button("Command58")->click();
    EXPECT_EQ(w->random_ID->text(), " ");
    // Command14 needs a channel: without one it refuses and leaves DAC1 as it was.
    w->DACch->setCurrentIndex(0);
    w->DAC1->setText("12");
    button("Command14")->click();
    EXPECT_EQ(w->DAC1->text(), " ");
    w->init_data->setText("12");
    button("Command36")->click();
    EXPECT_EQ(w->init_data->text(), " ");
    w->DACOUT_Type1->setCurrentIndex(2);
    button("Command19")->click();
    EXPECT_EQ(w->DACOUT_Type1->currentIndex(), -1);
    w->ADCOUT1_H->setText("12");
    button("Command17")->click();
    EXPECT_EQ(w->ADCOUT1_H->text(), " ");
    w->ADCOUT1_L->setText("12");
    button("Command15")->click();
    EXPECT_EQ(w->ADCOUT1_L->text(), " ");
    // None of the reads above may have been refused, or the emptied targets would prove nothing
    // about sending.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(RequestTest, RefusalsKeepOrEmptyTheirBoxes)
{
    // A value box that is no number is emptied; the set buttons keep a good value.
    w->DACch->setCurrentIndex(0);
    w->DAC1->setText("abc");
    button("Command13")->click();
    // Truly empty, unlike the single space a read leaves.
    EXPECT_EQ(w->DAC1->text(), "");
    // A number, but beyond 32 bits: it is refused like "abc", yet its text stays for correction.
    w->init_data->setText("3000000000");
    button("Command37")->click();
    EXPECT_EQ(w->init_data->text(), "3000000000");
    w->DAC1->setText("5");
    button("Command13")->click();
    EXPECT_EQ(w->DAC1->text(), "5");
    // A refused read leaves its target as it was.
    w->DACch->setCurrentIndex(-1);
    w->DAC1->setText("42");
    button("Command14")->click();
    EXPECT_EQ(w->DAC1->text(), "42");
}

TEST_F(RequestTest, MessagesCarryTheLastErrorText)
{
    // The text is appended to whichever refusal comes next, so the three presses below trip three
    // different ones: no choice, no channel, no number.
    SetLastErrorText(QStringLiteral("端口忙"));
    button("Command6")->click();
    button("Command13")->click();
    w->DACch->setCurrentIndex(0);
    w->DAC1->setText("x");
    button("Command13")->click();
    // Cleared before the ASSERT, which would leave the test on failure and skip this line.
    SetLastErrorText(QString());
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("请先选择\r\n端口忙"));
    EXPECT_EQ(boxes.shown[1].text, QStringLiteral("请先选择通道\r\n端口忙"));
    EXPECT_EQ(boxes.shown[2].text, QStringLiteral("请先输入数值\r\n端口忙"));
}

// The text "10" stays untouched while the boxes change, and gives three different words: 10 V is
// 16000 (3E 80), 10 mA is 8000 (1F 40), raw 10 is 00 0A.
TEST_F(RequestTest, ValueModeIsReadWhenTheValueIsSent)
{
    // Text read in one mode and sent after the boxes changed is a value of the new kind.
    w->DACch->setCurrentIndex(0);
    w->AD_OR_MA->setChecked(true);
    w->DAC1->setText("10");
    button("Command13")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 01 A4 3E 80")));
    w->V_OR_I->setChecked(true);
    button("Command13")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 01 A4 1F 40")));
    // V_OR_I stays checked here and must have no effect on the raw value.
    w->AD_OR_MA->setChecked(false);
    button("Command13")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 01 A4 00 0A")));
}

TEST_F(RequestTest, CheckBoxCaptionsFollowTheirState)
{
    EXPECT_EQ(w->AD_OR_MA->text(), QStringLiteral("DA值"));
    EXPECT_EQ(w->V_OR_I->text(), QStringLiteral("电压"));
    w->AD_OR_MA->click();
    EXPECT_TRUE(w->AD_OR_MA->isChecked());
    EXPECT_EQ(w->AD_OR_MA->text(), QStringLiteral("电压电流值"));
    w->AD_OR_MA->click();
    // Unchecking sets a caption different from the one the window starts with, so both are tested.
    EXPECT_EQ(w->AD_OR_MA->text(), QStringLiteral("AD值"));
    w->V_OR_I->click();
    EXPECT_EQ(w->V_OR_I->text(), QStringLiteral("电流"));
    w->V_OR_I->click();
    EXPECT_EQ(w->V_OR_I->text(), QStringLiteral("电压"));
    // The boxes change no text already shown and send nothing.
    w->DAC1->setText("20.0000");
    // Turns the mode to milliamp by both boxes; a conversion of the shown text would change
    // "20.0000".
    w->AD_OR_MA->click();
    w->V_OR_I->click();
    EXPECT_EQ(w->DAC1->text(), "20.0000");
    EXPECT_TRUE(serial.written[Port].empty());
}

TEST_F(RequestTest, RefusedStationAddressSendsNothing)
{
    // The window refuses a station address that is no number; the buttons
    // then send nothing and a set keeps the outstanding code.
    w->Slaveaddr->setText("abc");
    // A valid choice, so that the station address is the only reason left for a refusal. The 5
    // entered for Command21 serves the same end.
    w->bt->setCurrentIndex(5);
    w->PendingCmd = Outstanding;
    button("Command6")->click();
    EXPECT_EQ(w->PendingCmd, Outstanding);
    button("Command59")->click();
    EXPECT_EQ(w->PendingCmd, Outstanding);
    w->fhGPRSaddr->setText("5");
    button("Command21")->click();
    EXPECT_EQ(w->PendingCmd, Outstanding);
    // A read records its code even though the send is refused, so 10 replaces the outstanding one.
    button("Command7")->click();
    EXPECT_EQ(w->PendingCmd, 10);
    EXPECT_TRUE(serial.written[Port].empty());
    // One box for each of the four presses.
    EXPECT_EQ(boxes.shown.size(), 4u);
}

// The read empties its box and records code 9 although the closed port takes no request, so the
// old "7" cannot pass for a fresh answer.
TEST_F(RequestTest, ClosedPortLeavesTheReadTargetEmpty)
{
    w->cmdClosePort->click();
    ASSERT_FALSE(w->oComm->PortOpen());
    // Drops whatever was written before, so the last check covers this press only.
    serial.written.clear();
    w->fhGPRSaddr->setText("7");
    button("Command20")->click();
    EXPECT_EQ(w->fhGPRSaddr->text(), " ");
    EXPECT_EQ(w->PendingCmd, 9);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_TRUE(serial.written[Port].empty());
}

} // namespace
