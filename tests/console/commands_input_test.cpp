// The hidden analog-input panels and the raw readings: the request each button
// sends, the checks that stop it, and how each reply is shown.
#include <functional>
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "console/frmMain.h"
#include "console/message_box.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"
#include "support/rtu_frame.h"

namespace
{

// The tests compare message texts exactly, so this line break has to stand at the end of those
// check messages that carry one. The window's last error text follows directly behind it, as
// CheckMessagesCarryTheLastErrorText shows.
const QString CrLf = QStringLiteral("\r\n");

class InputPanels : public ::testing::Test
{
protected:
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    // Declared last, so it is destroyed first: the window gets pointers to the three fakes above
    // and must not outlive them.
    std::unique_ptr<frmMain> w;

    void SetUp() override
    {
        // Runs before the window is built, so settings stored by an earlier test cannot reach
        // Form_Load().
        OpenAppSettings()->clear();
        serial.availablePorts = {1};
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        w->Form_Load();
        boxes.shown.clear();
        // The fake library offers a single port, so the first entry is the one wanted.
        w->ComboPort->setCurrentIndex(0);
        w->Combt->setCurrentIndex(5); // 9600
        w->cmdOpenPort->click();
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a
        // closed port by accident.
        ASSERT_TRUE(w->oComm->PortOpen());
        w->Slaveaddr->setText(QStringLiteral("1"));
        // Dropped last, so that takeRequest() sees nothing but what the test itself causes.
        serial.written.clear();
    }

    // The error text is set through a free function and outlives the fixture. Left in place, it
    // would be appended to the check messages of later tests, which expect none.
    void TearDown() override { SetLastErrorText(QString()); }

    // Looks the button up by object name, which lets the tables below hold plain strings. EXPECT
    // is used because the ASSERT macros need a function that returns void.
    QPushButton *button(const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // The request written since the last call, as hex text without its CRC; the CRC
    // itself must close the frame.
    std::string takeRequest()
    {
        // Copied before the clear, so each call covers the time since the previous one and a
        // second call without a press gives an empty string.
        ByteArray bytes = serial.written[1];
        serial.written.clear();
        if (bytes.empty())
            return "";
        // The check gets the whole frame with its two CRC bytes; they are cut off only afterwards,
        // so the tables can list the readable part alone.
        EXPECT_TRUE(CheckCRC(bytes, static_cast<int16_t>(bytes.size())));
        bytes.resize(bytes.size() - 2);
        return GetHEXString(bytes).toStdString();
    }

    // The module answers with `body` (CRC appended), and the engine handles it.
    void reply(const ByteArray &body)
    {
        // The order matters. The first poll picks the bytes up, the clock then moves on without
        // new data, and the second poll sees that silence as the end of the burst. Timer1_Timer()
        // is called directly, so no test waits for a real timer.
        serial.serve(WithCrc(body));
        w->oComm->PollTick();
        clock.advance(150);
        w->oComm->PollTick();
        w->Timer1_Timer();
    }

    // A read reply of one register.
    void replyWord(uint8_t high, uint8_t low) { reply({0x01, 0x03, 0x02, high, low}); }
};

// Builds the expected frame of the buttons that write all eight channels at once. The head "01 10
// 00 C8 00 08 10" is station 1, function 10 hex, first register C8, 8 registers and 16 data bytes;
// the same register value then follows eight times. The space goes in front of each pair, so the
// head must not end with one.
std::string hex8(const char *head, const char *pair)
{
    std::string s = head;
    for (int i = 0; i < 8; ++i)
        s += std::string(" ") + pair;
    return s;
}

// ---------------------------------------------------------------- requests

struct RequestCase {
    const char *label;
    // May be null for buttons that need nothing chosen; it runs after the loop has reset the
    // window.
    std::function<void(frmMain &)> setup;
    const char *button;
    std::string request; // hex text before the CRC
    int32_t code;        // PendingCmd afterwards
};

// The index counts from 0, so 1 selects CH2, and -1 elsewhere in the tests means that no channel
// is chosen.
void channel(frmMain &w, int ch)
{
    w.CHx->setCurrentIndex(ch);
}

// Walks a table on one window: reset, set up the row, click, then compare the frame and the stored
// code. The code matters as much as the frame, because replies are decoded by it: Command43 and
// Command44 send the same read of register 259 and differ just in 56 and 57.
TEST_F(InputPanels, EveryButtonSendsItsRequestAndStoresItsCode)
{
    // Per-channel registers are a base plus the channel index. With CH2 the analog type read asks
    // for C8 + 1 = C9, and the upper limit read for 3C + 1 = 3D. A sensor type goes out as the
    // list index plus 0E hex in the rows here: entry 4 gives 12, entry 9 gives 17.
    const RequestCase cases[] = {
        // live values and temperature: no checks
        {"CH1", nullptr, "Command8", "01 03 00 28 00 01", 2},
        {"CH2", nullptr, "Command9", "01 03 00 29 00 01", 3},
        {"CH3", nullptr, "Command10", "01 03 00 2A 00 01", 4},
        {"CH4", nullptr, "Command11", "01 03 00 2B 00 01", 5},
        {"CH5", nullptr, "Command31", "01 03 00 2C 00 01", 11},
        {"CH6", nullptr, "Command30", "01 03 00 2D 00 01", 12},
        {"CH7", nullptr, "Command29", "01 03 00 2E 00 01", 13},
        {"CH8", nullptr, "Command28", "01 03 00 2F 00 01", 14},
        {"all", nullptr, "Command12", "01 03 00 28 00 08", 6},
        {"temperature", nullptr, "Command25", "01 03 00 20 00 01", 8},
        {"sensor type read", nullptr, "Command27", "01 03 00 DC 00 01", 20},
        // reads of channel CH2
        {"analog type read", [](frmMain &w) { channel(w, 1); }, "Command40", "01 03 00 C9 00 01",
         21},
        {"display mode read", [](frmMain &w) { channel(w, 1); }, "Command34", "01 03 01 19 00 01",
         22},
        {"rate read", [](frmMain &w) { channel(w, 1); }, "Command43", "01 03 02 59 00 01", 56},
        {"enable read", [](frmMain &w) { channel(w, 1); }, "Command44", "01 03 02 59 00 01", 57},
        {"upper limit read", [](frmMain &w) { channel(w, 1); }, "Command51", "01 03 00 3D 00 01",
         54},
        {"lower limit read", [](frmMain &w) { channel(w, 1); }, "Command49", "01 03 00 51 00 01",
         55},
        {"calibration read", [](frmMain &w) { channel(w, 1); }, "Command2", "01 03 01 7C 00 01",
         31},
        {"raw protocol 1", [](frmMain &w) { channel(w, 1); }, "Command47", "01 03 00 01 00 01", 60},
        {"raw protocol 2", [](frmMain &w) { channel(w, 1); }, "Command46", "01 04 00 01 00 01", 61},
        {"raw KESTRA", [](frmMain &w) { channel(w, 1); }, "Command52", "01 03 01 91 00 01", 62},
        {"raw KESTRA CH8", [](frmMain &w) { channel(w, 7); }, "Command52", "01 03 01 97 00 01", 62},
        {"raw protocol 2 CH8", [](frmMain &w) { channel(w, 7); }, "Command46", "01 04 00 07 00 01",
         61},
        {"raw protocol 1 CH1", [](frmMain &w) { channel(w, 0); }, "Command47", "01 03 00 00 00 01",
         60},
        // writes
        {"sensor type R", [](frmMain &w) { w.Array_type->setCurrentIndex(4); }, "Command26",
         "01 06 00 DC 00 12", 0},
        {"sensor type N", [](frmMain &w) { w.Array_type->setCurrentIndex(9); }, "Command26",
         "01 06 00 DC 00 17", 0},
        {"analog type 4~20mA on CH2",
         [](frmMain &w) {
             channel(w, 1);
             // Entry 5 goes out as 42 hex while entry 4 in the next row gives 40, so the code sent
             // is not the index plus a fixed offset.
             w.Analog_type1->setCurrentIndex(5);
         },
         "Command41", "01 06 00 C9 00 42", 0},
        {"analog type 0~20mA on all", [](frmMain &w) { w.Analog_type1->setCurrentIndex(4); },
         "Command24", hex8("01 10 00 C8 00 08 10", "00 40"), 0},
        {"display mode on CH8",
         [](frmMain &w) {
             // Index 7 gives register 118 + 7 = 11F, the last of the eight that the write to all
             // channels covers.
             channel(w, 7);
             w.disp_m->setCurrentIndex(1);
         },
         "Command35", "01 06 01 1F 00 01", 0},
        {"display mode on all", [](frmMain &w) { w.disp_m->setCurrentIndex(1); }, "Command33",
         hex8("01 10 01 18 00 08 10", "00 01"), 0},
        {"no rate chosen on CH1", [](frmMain &w) { channel(w, 0); }, "Command42",
         "01 06 02 58 00 FF", 0},
        {"rate 128SPS on CH3",
         [](frmMain &w) {
             channel(w, 2);
             // The rate is sent as its list index. With nothing selected the index is -1 and the
             // frame carries its low byte, 00 FF, as the "no rate chosen" row shows; this button
             // does not refuse it.
             w.CV_EN->setCurrentIndex(5);
         },
         "Command42", "01 06 02 5A 00 05", 0},
        {"rate 860SPS on all", [](frmMain &w) { w.CV_EN->setCurrentIndex(8); }, "Command32",
         hex8("01 10 02 58 00 08 10", "00 08"), 0},
        {"enable on CH1",
         [](frmMain &w) {
             // The enable switch shares its registers with the rate: both writes start from 258
             // hex plus the channel index.
             channel(w, 0);
             w.Sensor_EN->setCurrentIndex(1);
         },
         "Command45", "01 06 02 58 00 01", 0},
        {"no enable chosen on CH2", [](frmMain &w) { channel(w, 1); }, "Command45",
         "01 06 02 59 00 FF", 0},
        {"upper limit -12 on CH2",
         [](frmMain &w) {
             channel(w, 1);
             // Limits travel in tenths as signed 16-bit words: -12 becomes -120, which is FF 88.
             w.Conversion_H->setText("-12");
         },
         "Command50", "01 06 00 3D FF 88", 0},
        {"upper limit 12.5",
         [](frmMain &w) {
             channel(w, 1);
             // The limit is rounded to a whole number before it is multiplied by ten, and a half
             // goes to the even neighbour: 12.5 becomes 12, then 120, which is 78 hex.
             w.Conversion_H->setText("12.5");
         },
         "Command50", "01 06 00 3D 00 78", 0},
        {"upper limit 13.5",
         [](frmMain &w) {
             channel(w, 1);
             // The other side of the same rule: 13.5 rounds up to the even 14, then 140, which is
             // 8C hex. Rounding halves down would give 82 here.
             w.Conversion_H->setText("13.5");
         },
         "Command50", "01 06 00 3D 00 8C", 0},
        {"lower limit 3276 on CH1",
         [](frmMain &w) {
             channel(w, 0);
             // The largest limit accepted: 3276 * 10 = 32760, or 7F F8, still fits a signed word,
             // while 3277 would give 32770.
             w.Conversion_L->setText("3276");
         },
         "Command48", "01 06 00 50 7F F8", 0},
        {"lower limit -3276 on CH8",
         [](frmMain &w) {
             channel(w, 7);
             // The lower end: -32760 is 80 08 in two's complement, and register 50 + 7 = 57
             // belongs to CH8.
             w.Conversion_L->setText("-3276");
         },
         "Command48", "01 06 00 57 80 08", 0},
        {"calibration -5",
         [](frmMain &w) {
             // The fifth channel still writes register 17C, just as CH1 does in the next row: a
             // channel must be chosen, but it does not move the address. The value is sent
             // unscaled, so -5 is FF FB.
             channel(w, 4);
             w.just1->setText("-5");
         },
         "Command3", "01 06 01 7C FF FB", 0},
        {"calibration 0 as the window starts", [](frmMain &w) { channel(w, 0); }, "Command3",
         "01 06 01 7C 00 00", 0},
        {"station 254",
         [](frmMain &w) {
             // The station is the first byte of the frame, 254 = FE; the channel index 3 gives
             // register C8 + 3 = CB.
             w.Slaveaddr->setText("254");
             channel(w, 3);
         },
         "Command40", "FE 03 00 CB 00 01", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The rows share one window, so whatever an earlier row chose is undone here. A leftover
        // selection would end up in the next request, or hide that a button works without one.
        w->CHx->setCurrentIndex(-1);
        w->Slaveaddr->setText("1");
        for (QComboBox *list : {w->Array_type, w->Analog_type1, w->disp_m, w->CV_EN, w->Sensor_EN})
            list->setCurrentIndex(-1);
        w->just1->setText("0");
        // A value that no row expects, so a row with code 0 proves that the click stored the 0.
        w->PendingCmd = 99;
        if (c.setup)
            c.setup(*w);
        button(c.button)->click();
        EXPECT_EQ(takeRequest(), c.request);
        EXPECT_EQ(w->PendingCmd, c.code);
        // The text after << is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
        // Keeps an unexpected box from failing all the rows that follow.
        boxes.shown.clear();
    }
}

// No reply is served here, so every change comes from the press itself. A cleared box holds one
// space, not an empty text, and a cleared list has index -1.
TEST_F(InputPanels, ReadButtonsClearTheirAnswer)
{
    // Sorted by channel, to run in step with the boxes below; the button numbers of CH5 to CH8
    // count downwards.
    const char *buttons[] = {"Command8",  "Command9",  "Command10", "Command11",
                             "Command31", "Command30", "Command29", "Command28"};
    // The trailing underscore keeps the fixture's message box fake, boxes, from being hidden.
    QLineEdit *boxes_[] = {w->CH1, w->CH2, w->CH3, w->CH4, w->CH5, w->CH6, w->CH7, w->CH8};
    for (int i = 0; i < 8; ++i) {
        for (QLineEdit *box : boxes_)
            box->setText("7");
        button(buttons[i])->click();
        // Checks the other seven boxes too, so a button that clears a neighbour's answer is
        // noticed.
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(boxes_[j]->text().toStdString(), i == j ? " " : "7") << buttons[i];
    }
    for (QLineEdit *box : boxes_)
        box->setText("7");
    button("Command12")->click();
    for (QLineEdit *box : boxes_)
        EXPECT_EQ(box->text(), " ");

    // The per-channel reads clear their answer only after the channel check has passed, so a
    // channel has to be chosen first.
    channel(*w, 0);
    w->Analog_type1->setCurrentIndex(2);
    w->disp_m->setCurrentIndex(1);
    w->CV_EN->setCurrentIndex(3);
    w->Sensor_EN->setCurrentIndex(1);
    w->Array_type->setCurrentIndex(5);
    w->NtcTemp->setText("30");
    w->Conversion_H->setText("5");
    w->Conversion_L->setText("6");
    w->just1->setText("8");
    w->MAV->setText("1.000V");
    button("Command40")->click();
    EXPECT_EQ(w->Analog_type1->currentIndex(), -1);
    button("Command34")->click();
    EXPECT_EQ(w->disp_m->currentIndex(), -1);
    button("Command43")->click();
    EXPECT_EQ(w->CV_EN->currentIndex(), -1);
    button("Command44")->click();
    EXPECT_EQ(w->Sensor_EN->currentIndex(), 1); // not cleared
    button("Command27")->click();
    EXPECT_EQ(w->Array_type->currentIndex(), 5); // not cleared
    button("Command25")->click();
    EXPECT_EQ(w->NtcTemp->text(), "30"); // not cleared
    button("Command51")->click();
    EXPECT_EQ(w->Conversion_H->text(), " ");
    button("Command49")->click();
    EXPECT_EQ(w->Conversion_L->text(), " ");
    button("Command2")->click();
    EXPECT_EQ(w->just1->text(), ""); // empty once the channel is known
    // The three raw readings share MAV but have a box each. The fields are refilled on each round,
    // so each button is seen to clear its own box and leave the other two.
    for (const char *name : {"Command47", "Command46", "Command52"}) {
        w->CH_data16Bit->setText("1");
        w->CH_data16BitX2->setText("2");
        w->CH_data16BitKE->setText("3");
        w->MAV->setText("1.000V");
        button(name)->click();
        EXPECT_EQ(w->MAV->text(), "---") << name;
        EXPECT_EQ(w->CH_data16Bit->text(), std::string(name) == "Command47" ? " " : "1");
        EXPECT_EQ(w->CH_data16BitX2->text(), std::string(name) == "Command46" ? " " : "2");
        EXPECT_EQ(w->CH_data16BitKE->text(), std::string(name) == "Command52" ? " " : "3");
    }
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    const char *label;
    std::function<void(frmMain &)> setup;
    const char *button;
    QString message;
    int32_t code; // PendingCmd afterwards (99 before)
    // Optional look at what the refused press did to the window; null where the code and the
    // message say enough.
    std::function<void(frmMain &)> check;
};

// Pins the order of steps inside each handler. The expected PendingCmd shows whether the code was
// stored before the check that failed: 99 means the handler stopped before storing anything.
TEST_F(InputPanels, FailedChecksSendNothingAndSayWhy)
{
    // This message has no line break at its end, unlike the "choose" ones; the texts are compared
    // in full, so the difference counts.
    const QString noChannel = QStringLiteral("请先选择通道");
    const QString choose = QStringLiteral("请先选择") + CrLf;
    const QString chooseMode = QStringLiteral("请先选择模式") + CrLf;
    const QString chooseType = QStringLiteral("请先选择类型") + CrLf;
    const QString notNumber = QStringLiteral("请先输入数值\r\n");
    const QString limitRange = QStringLiteral("数值超出范围（-3276~3276）");
    const QString wordRange = QStringLiteral("数值超出范围（-32768~32767）");
    // Gives the two rows that use it a chosen type, so that the missing channel is the one thing
    // left to refuse.
    auto typeChosen = [](frmMain &w) { w.Analog_type1->setCurrentIndex(2); };

    const RefusalCase cases[] = {
        // reads that store their code before the channel check; their answer is not cleared
        {"analog type read", typeChosen, "Command40", noChannel, 21,
         [](frmMain &w) { EXPECT_EQ(w.Analog_type1->currentIndex(), 2); }},
        {"rate read", [](frmMain &w) { w.CV_EN->setCurrentIndex(4); }, "Command43", noChannel, 56,
         [](frmMain &w) { EXPECT_EQ(w.CV_EN->currentIndex(), 4); }},
        {"enable read", nullptr, "Command44", noChannel, 57, nullptr},
        {"upper limit read", [](frmMain &w) { w.Conversion_H->setText("5"); }, "Command51",
         noChannel, 54, [](frmMain &w) { EXPECT_EQ(w.Conversion_H->text(), "5"); }},
        {"lower limit read", [](frmMain &w) { w.Conversion_L->setText("6"); }, "Command49",
         noChannel, 55, [](frmMain &w) { EXPECT_EQ(w.Conversion_L->text(), "6"); }},
        {"calibration read", nullptr, "Command2", noChannel, 31,
         [](frmMain &w) { EXPECT_EQ(w.just1->text(), " "); }},
        // the display-mode read stores its code only after the check
        {"display mode read", [](frmMain &w) { w.disp_m->setCurrentIndex(1); }, "Command34",
         noChannel, 99, [](frmMain &w) { EXPECT_EQ(w.disp_m->currentIndex(), 1); }},
        // raw readings: code, cleared box and "---" stay
        {"raw protocol 1", nullptr, "Command47", noChannel, 60,
         [](frmMain &w) {
             EXPECT_EQ(w.CH_data16Bit->text(), " ");
             EXPECT_EQ(w.MAV->text(), "---");
         }},
        {"raw protocol 2", nullptr, "Command46", noChannel, 61,
         [](frmMain &w) {
             EXPECT_EQ(w.CH_data16BitX2->text(), " ");
             EXPECT_EQ(w.MAV->text(), "---");
         }},
        {"raw KESTRA", nullptr, "Command52", noChannel, 62,
         [](frmMain &w) {
             EXPECT_EQ(w.CH_data16BitKE->text(), " ");
             EXPECT_EQ(w.MAV->text(), "---");
         }},
        // writes that store 0 only once their checks pass
        {"sensor type without a type", nullptr, "Command26", choose, 99, nullptr},
        {"analog type without a channel", typeChosen, "Command41", noChannel, 99, nullptr},
        {"analog type without a type", [](frmMain &w) { channel(w, 0); }, "Command41", choose, 99,
         nullptr},
        // writes that store 0 before their checks
        {"analog type on all without a type", [](frmMain &w) { channel(w, 0); }, "Command24",
         chooseType, 0, nullptr},
        {"display mode without a channel", [](frmMain &w) { w.disp_m->setCurrentIndex(0); },
         "Command35", noChannel, 0, nullptr},
        {"display mode without a mode", [](frmMain &w) { channel(w, 0); }, "Command35", chooseMode,
         0, nullptr},
        {"display mode on all without a mode", nullptr, "Command33", chooseType, 0, nullptr},
        {"rate without a channel", [](frmMain &w) { w.CV_EN->setCurrentIndex(1); }, "Command42",
         noChannel, 0, nullptr},
        {"rate on all without a rate", nullptr, "Command32", chooseType, 0, nullptr},
        {"enable without a channel", [](frmMain &w) { w.Sensor_EN->setCurrentIndex(1); },
         "Command45", noChannel, 0, nullptr},
        {"upper limit without a channel", [](frmMain &w) { w.Conversion_H->setText("12"); },
         "Command50", noChannel, 0, nullptr},
        {"lower limit without a channel", [](frmMain &w) { w.Conversion_L->setText("12"); },
         "Command48", noChannel, 0, nullptr},
        {"calibration without a channel", nullptr, "Command3", noChannel, 0, nullptr},
        // texts that cannot be sent; the value is looked at before the channel
        {"upper limit not a number", [](frmMain &w) { w.Conversion_H->setText("abc"); },
         "Command50", notNumber, 0, nullptr},
        {"upper limit empty", [](frmMain &w) { w.Conversion_H->setText(""); }, "Command50",
         notNumber, 0, nullptr},
        {"upper limit tenfold too big",
         [](frmMain &w) {
             channel(w, 0);
             // One step above the limit: 3277 * 10 = 32770 no longer fits a signed word, whose
             // maximum is 32767.
             w.Conversion_H->setText("3277");
         },
         "Command50", limitRange, 0, nullptr},
        {"lower limit too small",
         [](frmMain &w) {
             channel(w, 0);
             w.Conversion_L->setText("-40000");
         },
         "Command48", limitRange, 0, nullptr},
        {"lower limit cleared by its read",
         [](frmMain &w) {
             channel(w, 0);
             // A single space is what the read button leaves until its reply arrives, so pressing
             // write in between is refused as no number.
             w.Conversion_L->setText(" ");
         },
         "Command48", notNumber, 0, nullptr},
        {"calibration beyond 16 bits",
         [](frmMain &w) {
             channel(w, 0);
             // Calibration is not multiplied by ten, so it may use the full signed word; 32768 is
             // the first value above it.
             w.just1->setText("32768");
         },
         "Command3", wordRange, 0, nullptr},
        {"calibration not a number",
         [](frmMain &w) {
             channel(w, 0);
             // A comma is not taken as a decimal mark, and the text is refused as a whole rather
             // than read as 1.
             w.just1->setText("1,5");
         },
         "Command3", notNumber, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        w->CHx->setCurrentIndex(-1);
        for (QComboBox *list : {w->Array_type, w->Analog_type1, w->disp_m, w->CV_EN, w->Sensor_EN})
            list->setCurrentIndex(-1);
        // Valid texts by default, so a row fails for the reason its setup creates and not for an
        // empty field.
        w->just1->setText("0");
        w->Conversion_H->setText("1");
        w->Conversion_L->setText("1");
        w->MAV->setText("0");
        w->PendingCmd = 99;
        boxes.shown.clear();
        if (c.setup)
            c.setup(*w);
        button(c.button)->click();
        EXPECT_EQ(takeRequest(), "");
        // The monitor must not claim a transmission either: its label for sent frames may not
        // appear at all.
        EXPECT_EQ(w->MonitorText().count(QStringLiteral("发送")), 0);
        EXPECT_EQ(w->PendingCmd, c.code);
        // Guards the shown[0] lines below; when it fails, the test ends and the remaining rows are
        // not run.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text.toStdString(), c.message.toStdString());
        EXPECT_EQ(boxes.shown[0].title, AppTitle());
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);
        if (c.check)
            c.check(*w);
    }
}

// Four refusals collect in boxes.shown, one for each form of message. The error text is appended
// with no separator of its own, so it runs straight on after the channel message and starts a new
// line after the others.
TEST_F(InputPanels, CheckMessagesCarryTheLastErrorText)
{
    SetLastErrorText(QStringLiteral("端口忙"));
    button("Command40")->click();
    // With a channel chosen, Command41 gets past its first check and reaches the one for the type.
    w->CHx->setCurrentIndex(0);
    button("Command41")->click();
    button("Command33")->click();
    w->Conversion_H->setText("x");
    button("Command50")->click();
    ASSERT_EQ(boxes.shown.size(), 4u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("请先选择通道端口忙"));
    EXPECT_EQ(boxes.shown[1].text, QStringLiteral("请先选择\r\n端口忙"));
    EXPECT_EQ(boxes.shown[2].text, QStringLiteral("请先选择类型\r\n端口忙"));
    EXPECT_EQ(boxes.shown[3].text, QStringLiteral("请先输入数值\r\n端口忙"));
}

TEST_F(InputPanels, PortClosedLeavesTheReadingCleared)
{
    w->cmdClosePort->click();
    ASSERT_FALSE(w->oComm->PortOpen());
    // A chosen channel takes the press past the channel check, so the closed port is what stops
    // it. By then code 62 is stored and the fields are cleared, and the failure does not restore
    // them.
    channel(*w, 2);
    w->CH_data16BitKE->setText("123");
    button("Command52")->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(w->PendingCmd, 62);
    EXPECT_EQ(w->CH_data16BitKE->text(), " ");
    EXPECT_EQ(w->MAV->text(), "---");
    EXPECT_EQ(takeRequest(), "");
}

TEST_F(InputPanels, StationThatIsNoNumberSendsNothing)
{
    w->Slaveaddr->setText("abc");
    // Command12 needs no channel, so the station text is the single thing that can stop it.
    button("Command12")->click();
    EXPECT_EQ(takeRequest(), "");
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// ---------------------------------------------------------------- decodes

TEST_F(InputPanels, LiveValuesShowTenthsOrTheErrorMark)
{
    // The two bytes form a signed word in tenths: 00 7B is 123, shown as 12.3, and 00 78 is 120,
    // shown as 12 without a trailing zero. F8 00 would be -204.8 but is the module's error mark;
    // its neighbour F8 01 is an ordinary -204.7.
    const struct {
        uint8_t high, low;
        const char *text;
    } values[] = {{0x00, 0x7B, "12.3"},    {0x00, 0x78, "12"},     {0xFF, 0xFB, "-0.5"},
                  {0xF8, 0x00, "错误"},    {0xF8, 0x01, "-204.7"}, {0x7F, 0xFF, "3276.7"},
                  {0x80, 0x00, "-3276.8"}, {0x00, 0x00, "0"}};
    for (const auto &v : values) {
        button("Command10")->click();
        replyWord(v.high, v.low);
        EXPECT_EQ(w->CH3->text().toStdString(), v.text);
    }

    const char *buttons[] = {"Command8",  "Command9",  "Command10", "Command11",
                             "Command31", "Command30", "Command29", "Command28"};
    QLineEdit *targets[] = {w->CH1, w->CH2, w->CH3, w->CH4, w->CH5, w->CH6, w->CH7, w->CH8};
    for (int i = 0; i < 8; ++i) {
        for (QLineEdit *box : targets)
            box->setText("x");
        button(buttons[i])->click();
        // Each channel gets its own value: 11 for CH1, shown as 1.1, up to 81 for CH8, shown as
        // 8.1. A value that lands in the wrong box therefore stands out against the "x" there.
        replyWord(0x00, static_cast<uint8_t>(10 * (i + 1) + 1));
        for (int j = 0; j < 8; ++j) {
            const QString expected = i == j ? QStringLiteral("%1.1").arg(i + 1) : "x";
            EXPECT_EQ(targets[j]->text(), expected) << buttons[i] << " into CH" << j + 1;
        }
    }

    button("Command25")->click();
    replyWord(0x01, 0x2C);
    EXPECT_EQ(w->NtcTemp->text(), "30");
    button("Command25")->click();
    // The temperature follows the same rules as the live values, including the error mark; 01 2C
    // above is 300, shown as 30.
    replyWord(0xF8, 0x00);
    EXPECT_EQ(w->NtcTemp->text(), QStringLiteral("错误"));
}

TEST_F(InputPanels, ReadAllShowsEveryChannelThatArrived)
{
    button("Command12")->click();
    // The count byte 10 hex announces 16 data bytes. The data start at byte 3, two bytes for each
    // channel, so CH2 takes bytes 5 and 6, here the error mark, and does not disturb the channels
    // after it.
    reply({0x01, 0x03, 0x10, 0x00, 0x0A, 0xF8, 0x00, 0x00, 0x1E, 0x00, 0x28, 0xFF, 0xFB, 0x00, 0x3C,
           0x00, 0x46, 0x01, 0x2C});
    const char *expected[] = {"1", "错误", "3", "4", "-0.5", "6", "7", "30"};
    QLineEdit *targets[] = {w->CH1, w->CH2, w->CH3, w->CH4, w->CH5, w->CH6, w->CH7, w->CH8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(targets[i]->text().toStdString(), expected[i]) << "CH" << i + 1;

    // Three registers and the CRC: bytes 3 to 10 exist, so CH4 takes the CRC bytes as
    // its pair (the decode reads by position), CH5 to CH8 stay cleared.
    button("Command12")->click();
    ByteArray shortReply = {0x01, 0x03, 0x06, 0x00, 0x0B, 0x00, 0x16, 0x00, 0x21};
    // reply() appends the CRC on its own, so the complete frame is built here once more to learn
    // its bytes 9 and 10.
    const ByteArray withCrc = WithCrc(shortReply);
    reply(shortReply);
    EXPECT_EQ(w->CH1->text(), "1.1");
    EXPECT_EQ(w->CH2->text(), "2.2");
    EXPECT_EQ(w->CH3->text(), "3.3");
    float crcValue = 0;
    // The expected text is made with the window's own conversion and FormatTenths(), which formats
    // RegValue; this way the test needs no CRC worked out by hand.
    w->byte_to_Integer(crcValue, withCrc[9], withCrc[10]);
    w->RegValue = crcValue;
    EXPECT_EQ(w->CH4->text(), w->FormatTenths());
    for (QLineEdit *box : {w->CH5, w->CH6, w->CH7, w->CH8})
        EXPECT_EQ(box->text(), " ");

    // Two bytes and the CRC: byte 3 is there, byte 4 is not; nothing changes.
    button("Command12")->click();
    reply({0x01, 0x83});
    for (QLineEdit *box : targets)
        EXPECT_EQ(box->text(), " ");
    // A reply too short to decode is still written to the monitor.
    EXPECT_NE(w->MonitorText().indexOf(QStringLiteral("接收: \r\n01 83")), -1);
}

// Two bytes and the CRC make four, so the low data byte at position 4 is missing and no
// single-value decode may run, although byte 3 exists.
TEST_F(InputPanels, ShortSingleReplyChangesNothing)
{
    w->CHx->setCurrentIndex(0);
    // With a type chosen, a decode that did run would replace the "---" in MAV.
    w->Analog_type1->setCurrentIndex(0);
    button("Command8")->click();
    reply({0x01, 0x03});
    EXPECT_EQ(w->CH1->text(), " ");
    button("Command47")->click();
    reply({0x01, 0x03});
    EXPECT_EQ(w->CH_data16Bit->text(), " ");
    EXPECT_EQ(w->MAV->text(), "---");
    button("Command44")->click();
    // Set after the press and before the reply, so the check shows that the reply left the choice
    // alone.
    w->Sensor_EN->setCurrentIndex(1);
    reply({0x01, 0x03});
    EXPECT_EQ(w->Sensor_EN->currentIndex(), 1);
}

// Codes without an entry are handled differently by list: an unknown sensor code falls back to
// entry 0, while unknown analog, display and rate codes leave nothing selected. The high byte
// plays no part: 7F 16 still selects sensor entry 8.
TEST_F(InputPanels, ListDecodesSelectTheEntryOfTheLowByte)
{
    channel(*w, 0);
    const struct {
        const char *label;
        const char *button;
        QComboBox *list;
        uint8_t high, low;
        int before, expected;
    } cases[] = {
        {"sensor R", "Command27", w->Array_type, 0x00, 0x12, 9, 4},
        {"sensor B, high byte ignored", "Command27", w->Array_type, 0x7F, 0x16, -1, 8},
        {"sensor unknown gives PT100", "Command27", w->Array_type, 0x00, 0x25, 9, 0},
        {"analog 4~20mA", "Command40", w->Analog_type1, 0x00, 0x42, -1, 5},
        {"analog 0~5V", "Command40", w->Analog_type1, 0x01, 0x2A, -1, 0},
        {"analog unknown", "Command40", w->Analog_type1, 0x00, 0x2B, -1, -1},
        {"analog unknown after a choice", "Command40", w->Analog_type1, 0x00, 0x2B, 3, -1},
        {"display 物理量", "Command34", w->disp_m, 0x00, 0x01, -1, 1},
        {"display 2 does not exist", "Command34", w->disp_m, 0x00, 0x02, -1, -1},
        {"rate 128SPS", "Command43", w->CV_EN, 0x00, 0x05, -1, 5},
        {"rate 9 does not exist", "Command43", w->CV_EN, 0x00, 0x09, -1, -1},
        {"enable on", "Command44", w->Sensor_EN, 0x00, 0x01, 0, 1},
        {"rate code at the enable list", "Command44", w->Sensor_EN, 0x00, 0x05, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        button(c.button)->click();
        // Has to follow the press, since some of these buttons set their list to -1 and would wipe
        // the starting choice.
        c.list->setCurrentIndex(c.before);
        replyWord(c.high, c.low);
        EXPECT_EQ(c.list->currentIndex(), c.expected);
    }
}

// Limits come back as signed tenths and calibration as a plain signed word, so FF 88 reads -12 in
// one and FF FB reads -5 in the other. F8 00 is an ordinary number for both, unlike in the live
// values.
TEST_F(InputPanels, LimitsAndCalibrationReadBack)
{
    channel(*w, 1);
    const struct {
        const char *button;
        QLineEdit *box;
        uint8_t high, low;
        const char *text;
    } cases[] = {
        {"Command51", w->Conversion_H, 0xFF, 0x88, "-12"},
        {"Command51", w->Conversion_H, 0xF8, 0x00, "-204.8"}, // no error mark
        {"Command51", w->Conversion_H, 0x00, 0x7B, "12.3"},
        {"Command49", w->Conversion_L, 0x80, 0x00, "-3276.8"},
        {"Command49", w->Conversion_L, 0x00, 0x05, "0.5"},
        {"Command2", w->just1, 0xFF, 0xFB, "-5"},
        {"Command2", w->just1, 0x00, 0x7F, "127"},
        {"Command2", w->just1, 0xF8, 0x00, "-2048"},
    };
    for (const auto &c : cases) {
        button(c.button)->click();
        replyWord(c.high, c.low);
        EXPECT_EQ(c.box->text().toStdString(), c.text) << c.button;
    }
    // What is read back goes out again as it came.
    button("Command51")->click();
    replyWord(0xFF, 0x88);
    // Drops the read requests sent so far, so that the write stands alone in takeRequest(). The
    // limit used is a whole number, which the rounding before sending leaves as it is: -12 becomes
    // -120, again FF 88.
    serial.written.clear();
    button("Command50")->click();
    EXPECT_EQ(takeRequest(), "01 06 00 3D FF 88");
}

// Each protocol scales differently. For Command47, 32767 is zero, so 49152 lies half way up and
// gives 2.500V of 5V. For Command46, zero is at 0, so the same 49152 is three quarters, 3.750V.
// For Command52, 32752 and 32767 can be marks for a broken line, a short circuit or an exceeded
// range; list entries 0 and 2 treat them as plain numbers.
TEST_F(InputPanels, RawReadingsShowTheValueAndItsPhysicalValue)
{
    const struct {
        const char *button;
        QLineEdit *box;
        int type;
        // Unsigned, unlike the live values: FF FF has to show as 65535 and not as -1.
        uint16_t raw;
        const char *mav;
    } cases[] = {
        {"Command47", w->CH_data16Bit, 0, 0, "-5.000V"},
        {"Command47", w->CH_data16Bit, 0, 32767, "0.000V"},
        {"Command47", w->CH_data16Bit, 0, 49152, "2.500V"},
        {"Command47", w->CH_data16Bit, 0, 65535, "5.000V"},
        {"Command47", w->CH_data16Bit, 4, 0, "-19.999mA"},
        {"Command47", w->CH_data16Bit, 3, 0, "2.000V"},
        {"Command46", w->CH_data16BitX2, 0, 49152, "3.750V"},
        {"Command46", w->CH_data16BitX2, 4, 32767, "10.000mA"},
        {"Command46", w->CH_data16BitX2, 5, 65535, "20.000mA"},
        {"Command52", w->CH_data16BitKE, 5, 10000, "12.000mA"},
        {"Command52", w->CH_data16BitKE, 5, 32752, "开路"},
        {"Command52", w->CH_data16BitKE, 5, 32767, "短路"},
        {"Command52", w->CH_data16BitKE, 1, 25000, "3.000V"},
        {"Command52", w->CH_data16BitKE, 1, 32767, "超限"},
        {"Command52", w->CH_data16BitKE, 3, 32752, "开路"},
        {"Command52", w->CH_data16BitKE, 0, 32767, "3.277V"},
        {"Command52", w->CH_data16BitKE, 2, 32752, "32.752V"},
        // no type selected: the value shows, MAV keeps "---"
        {"Command47", w->CH_data16Bit, -1, 1234, "---"},
        {"Command46", w->CH_data16BitX2, -1, 65535, "---"},
        {"Command52", w->CH_data16BitKE, -1, 32767, "---"},
    };
    channel(*w, 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " raw " + std::to_string(c.raw));
        // Starts each row without a type, so a choice left from the previous row cannot supply the
        // result.
        w->Analog_type1->setCurrentIndex(-1);
        button(c.button)->click();
        // The type selected when the reply is handled counts, not the one at the press.
        w->Analog_type1->setCurrentIndex(c.type);
        // Registers travel with the high byte first: 49152 is C0 00.
        replyWord(static_cast<uint8_t>(c.raw >> 8), static_cast<uint8_t>(c.raw & 0xFF));
        EXPECT_EQ(c.box->text().toStdString(), std::to_string(c.raw));
        EXPECT_EQ(w->MAV->text().toStdString(), c.mav);
    }
}

// Changing the channel between request and reply has no influence, because the answer goes to the
// field named by the stored code: 00 64 is 100 and shows as 10 in the upper limit.
TEST_F(InputPanels, ReplyDecodesByThePendingCodeNotTheChannel)
{
    channel(*w, 0);
    button("Command51")->click();
    channel(*w, 5);
    replyWord(0x00, 0x64);
    EXPECT_EQ(w->Conversion_H->text(), "10");
    // A write leaves code 0: its echo is only logged.
    w->Conversion_H->setText("7");
    button("Command50")->click();
    EXPECT_EQ(w->PendingCmd, 0);
    // The echo of the write just sent: register 3C + 5 = 41 for the sixth channel and 7 * 10 = 70
    // = 46 hex. Decoded by position as a limit, bytes 3 and 4 would be 41 00 and show 1664, so the
    // unchanged 7 proves that code 0 decodes nothing.
    reply({0x01, 0x06, 0x00, 0x41, 0x00, 0x46});
    EXPECT_EQ(w->Conversion_H->text(), "7");
    EXPECT_NE(w->MonitorText().indexOf(QStringLiteral("接收: \r\n01 06 00 41 00 46")), -1);
}

} // namespace
