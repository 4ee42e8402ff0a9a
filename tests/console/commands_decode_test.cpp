// Replies to the communication-parameter and analog-output reads, decoded
// into the window.
#include <functional>

#include <QCheckBox>

#include "module/module_words.h"
#include "commands_fixture.h"
#include "console/message_box.h"
#include "support/rtu_frame.h"

namespace
{

// Builds replies as a module would send them and checks what the window makes of them after a read
// or reset button was clicked. The click sets PendingCmd, which picks the decoder for whatever
// arrives next; the delivered bytes then land in a list, a text box or a message box and are
// logged in the monitor. Table rows go through one routine that sets the mode, clicks, delivers
// and checks. The remaining tests cover what a single row cannot show: values kept between
// replies, reset echoes, mode changes in flight and repeated replies.
ByteArray Bytes(std::initializer_list<int> values)
{
    ByteArray out;
    // The values come in as int so that literals such as 0xFF and computed bytes can share one
    // braced list; the cast keeps only the low eight bits of each.
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A reply with its CRC appended.
ByteArray Reply(std::initializer_list<int> values)
{
    return WithCrc(Bytes(values));
}

// A read reply of one register.
ByteArray Register(int high, int low)
{
    // 0x02 is the count of data bytes. The register follows with its high byte first, so high sits
    // at index 3 and low at index 4, the two positions the decoders read. With the CRC the reply
    // is seven bytes long.
    return Reply({0x01, 0x03, 0x02, high, low});
}

// An exception reply: five bytes with a correct CRC (01 83 02 C0 F1).
const ByteArray Exception = Reply({0x01, 0x83, 0x02});

// A reply too short to hold byte 4: four bytes with a correct CRC.
const ByteArray Short = Reply({0x01, 0x03});

// One table row: optional window setup, the button whose read is pending, the reply, and the check
// on the window afterwards. An empty setup means the default mode that Run selects.
struct DecodeCase {
    const char *name;
    std::function<void(frmMain &)> setup;
    const char *button;
    ByteArray reply;
    std::function<void(frmMain &)> check;
};

// Returns a setup step. Channel is the list position, with -1 for no selection; mode 0 shows DA
// values, 1 volts and 2 milliamperes. V_OR_I is checked for mode 2 alone, and AD_OR_MA for both
// scaled modes. The numbers are captured by copy because the step runs long after this call has
// returned.
auto Mode(int channel, int mode)
{
    return [=](frmMain &w) {
        w.DACch->setCurrentIndex(channel);
        w.AD_OR_MA->setChecked(mode != 0);
        w.V_OR_I->setChecked(mode == 2);
    };
}

// The member pointer names the list without needing a window, so the tables can be built before
// any test creates one. Position -1 is Qt's value for no selection.
auto ListAt(QComboBox *frmMain::*list, int position)
{
    return [=](frmMain &w) { EXPECT_EQ((w.*list)->currentIndex(), position); };
}

auto TextIs(QLineEdit *frmMain::*box, const char *text)
{
    // Captures the pointer, not the characters, so the text has to outlive the table; string
    // literals do.
    return [=](frmMain &w) { EXPECT_EQ((w.*box)->text().toStdString(), std::string(text)); };
}

// An exception reply has no data at bytes 3 and 4, so a decoder that reads by position picks up
// the CRC there: 0xC0 * 256 + 0xF1 = 49393. Exception must be defined above this line and above
// the tables, since objects in one file are initialized in order.
const int ExceptionValue = Exception[3] * 256 + Exception[4];

// The list decoders go by byte 4 alone: FF 02 selects position 2, and the exception's 0xF1 matches
// no entry and gives -1. The address and ID use both bytes as an unsigned number, so 01 2C is 1 *
// 256 + 44 = 300. A reply without byte 4 leaves a single space in a text box and no selection in a
// list.
const DecodeCase CommCases[] = {
    {"baud 9600", nullptr, "Command7", Register(0x00, 0x05), ListAt(&frmMain::bt, 5)},
    {"baud 115200", nullptr, "Command7", Register(0x00, 0x0B), ListAt(&frmMain::bt, 11)},
    {"baud unsupported 0", nullptr, "Command7", Register(0x00, 0x00), ListAt(&frmMain::bt, 0)},
    {"baud code 8 shows 9600", nullptr, "Command7", Register(0x00, 0x08), ListAt(&frmMain::bt, 5)},
    {"baud code 12 no selection", nullptr, "Command7", Register(0x00, 0x0C),
     ListAt(&frmMain::bt, -1)},
    {"baud byte 3 unused", nullptr, "Command7", Register(0xFF, 0x02), ListAt(&frmMain::bt, 2)},
    {"baud exception by position", nullptr, "Command7", Exception, ListAt(&frmMain::bt, -1)},
    {"baud too short", nullptr, "Command7", Short, ListAt(&frmMain::bt, -1)},
    {"parity EVEN", nullptr, "Command57", Register(0x00, 0x02), ListAt(&frmMain::usart_PS, 2)},
    {"parity 3", nullptr, "Command57", Register(0x00, 0x03), ListAt(&frmMain::usart_PS, -1)},
    {"stop bits 2.0", nullptr, "Command65", Register(0x00, 0x02), ListAt(&frmMain::usart_stop, 2)},
    {"stop bits 1.0", nullptr, "Command65", Register(0x00, 0x00), ListAt(&frmMain::usart_stop, 0)},
    {"stop bits 3", nullptr, "Command65", Register(0x00, 0x03), ListAt(&frmMain::usart_stop, -1)},
    {"address 300", nullptr, "Command20", Register(0x01, 0x2C),
     TextIs(&frmMain::fhGPRSaddr, "300")},
    {"address 65535", nullptr, "Command20", Register(0xFF, 0xFF),
     TextIs(&frmMain::fhGPRSaddr, "65535")},
    {"address exception by position", nullptr, "Command20", Exception,
     [](frmMain &w) { EXPECT_EQ(w.fhGPRSaddr->text(), QString::number(ExceptionValue)); }},
    {"address too short", nullptr, "Command20", Short, TextIs(&frmMain::fhGPRSaddr, " ")},
    {"ID 65534", nullptr, "Command58", Register(0xFF, 0xFE), TextIs(&frmMain::random_ID, "65534")},
    {"ID 0", nullptr, "Command58", Register(0x00, 0x00), TextIs(&frmMain::random_ID, "0")},
    {"ID exception by position", nullptr, "Command58", Exception,
     [](frmMain &w) { EXPECT_EQ(w.random_ID->text(), QString::number(ExceptionValue)); }},
};

// Output values are unsigned and scaled by 10 V or 20 mA per 16000, with four decimals: FF FF is
// 65535 * 10 / 16000 = 40.959375, shown as 40.9594. Limits are signed 16-bit tenths without
// trailing zeros: FF F6 is -10, shown as -1, and F8 00 is -2048, shown as -204.8.
const DecodeCase OutputCases[] = {
    {"output raw 16000", Mode(0, 0), "Command14", Register(0x3E, 0x80),
     TextIs(&frmMain::DAC1, "16000")},
    {"output volt 10", Mode(0, 1), "Command14", Register(0x3E, 0x80),
     TextIs(&frmMain::DAC1, "10.0000")},
    {"output mA 20", Mode(0, 2), "Command14", Register(0x3E, 0x80),
     TextIs(&frmMain::DAC1, "20.0000")},
    {"output raw 65535", Mode(0, 0), "Command14", Register(0xFF, 0xFF),
     TextIs(&frmMain::DAC1, "65535")},
    {"output volt 65535", Mode(0, 1), "Command14", Register(0xFF, 0xFF),
     TextIs(&frmMain::DAC1, "40.9594")},
    {"output volt 5", Mode(1, 1), "Command14", Register(0x1F, 0x40),
     TextIs(&frmMain::DAC1, "5.0000")},
    {"output mA 4", Mode(2, 2), "Command14", Register(0x0C, 0x80),
     TextIs(&frmMain::DAC1, "4.0000")},
    {"output volt 16", Mode(0, 1), "Command14", Register(0x00, 0x10),
     TextIs(&frmMain::DAC1, "0.0100")},
    {"output volt 0", Mode(0, 1), "Command14", Register(0x00, 0x00),
     TextIs(&frmMain::DAC1, "0.0000")},
    // Exact decimal halves round away from zero: 3 x 20 / 16000 = 0.00375 mA.
    {"output mA 0.00375", Mode(0, 2), "Command14", Register(0x00, 0x03),
     TextIs(&frmMain::DAC1, "0.0038")},
    {"power-up volt 0.003125", Mode(0, 1), "Command36", Register(0x00, 0x05),
     TextIs(&frmMain::init_data, "0.0031")},
    {"power-up mA 19.99875", Mode(0, 2), "Command36", Register(0x3E, 0x7F),
     TextIs(&frmMain::init_data, "19.9988")},
    {"output exception by position", Mode(0, 0), "Command14", Exception,
     [](frmMain &w) { EXPECT_EQ(w.DAC1->text(), QString::number(ExceptionValue)); }},
    {"output too short", Mode(0, 0), "Command14", Short, TextIs(&frmMain::DAC1, " ")},
    {"power-up raw", Mode(0, 0), "Command36", Register(0x3E, 0x80),
     TextIs(&frmMain::init_data, "16000")},
    {"power-up mA", Mode(3, 2), "Command36", Register(0x3E, 0x80),
     TextIs(&frmMain::init_data, "20.0000")},
    {"power-up volt", Mode(-1, 1), "Command36", Register(0x3E, 0x80),
     TextIs(&frmMain::init_data, "10.0000")},
    {"power-up too short", Mode(0, 0), "Command36", Short, TextIs(&frmMain::init_data, " ")},
    {"source CH3", Mode(0, 0), "Command19", Register(0x00, 0x03),
     ListAt(&frmMain::DACOUT_Type1, 3)},
    {"source set value", Mode(0, 0), "Command19", Register(0x07, 0x00),
     ListAt(&frmMain::DACOUT_Type1, 0)},
    {"source 9", Mode(0, 0), "Command19", Register(0x00, 0x09), ListAt(&frmMain::DACOUT_Type1, -1)},
    {"upper 12", Mode(0, 0), "Command17", Register(0x00, 0x78), TextIs(&frmMain::ADCOUT1_H, "12")},
    {"upper 12.3", Mode(0, 0), "Command17", Register(0x00, 0x7B),
     TextIs(&frmMain::ADCOUT1_H, "12.3")},
    {"upper -1", Mode(0, 0), "Command17", Register(0xFF, 0xF6), TextIs(&frmMain::ADCOUT1_H, "-1")},
    {"upper -3276.8", Mode(0, 0), "Command17", Register(0x80, 0x00),
     TextIs(&frmMain::ADCOUT1_H, "-3276.8")},
    {"upper 3276.7", Mode(0, 0), "Command17", Register(0x7F, 0xFF),
     TextIs(&frmMain::ADCOUT1_H, "3276.7")},
    {"upper -204.8 is no error", Mode(0, 0), "Command17", Register(0xF8, 0x00),
     TextIs(&frmMain::ADCOUT1_H, "-204.8")},
    {"upper -0.5", Mode(0, 0), "Command17", Register(0xFF, 0xFB),
     TextIs(&frmMain::ADCOUT1_H, "-0.5")},
    {"upper 0", Mode(0, 0), "Command17", Register(0x00, 0x00), TextIs(&frmMain::ADCOUT1_H, "0")},
    {"upper too short", Mode(0, 0), "Command17", Short, TextIs(&frmMain::ADCOUT1_H, " ")},
    {"lower -1", Mode(1, 0), "Command15", Register(0xFF, 0xF6), TextIs(&frmMain::ADCOUT1_L, "-1")},
    {"lower -204.8", Mode(1, 0), "Command15", Register(0xF8, 0x00),
     TextIs(&frmMain::ADCOUT1_L, "-204.8")},
    {"lower too short", Mode(1, 0), "Command15", Short, TextIs(&frmMain::ADCOUT1_L, " ")},
};

class DecodeTest : public CommandsTest
{
protected:
    // All rows of a table share one window, so the boxes still hold what the previous row left
    // there.
    void Run(const DecodeCase &c)
    {
        SCOPED_TRACE(c.name);
        // Resets channel and mode first, so that a row without a setup does not inherit the mode
        // of the row before it.
        Mode(-1, 0)(*w);
        // Calling an empty std::function would throw, and the communication rows have none.
        if (c.setup)
            c.setup(*w);
        // The click has to come before the delivery, because it decides which decoder the reply
        // reaches.
        button(c.button)->click();
        // Drops anything the click itself showed, so the check at the end covers only the decoding
        // of the reply.
        boxes.shown.clear();
        Deliver(c.reply);
        c.check(*w);
        // No row expects a message, not even those with an exception or a short reply.
        EXPECT_TRUE(boxes.shown.empty());
        // Every reply with a correct CRC is logged after its decode.
        EXPECT_TRUE(w->MonitorText().endsWith(QStringLiteral("接收: \r\n") + GetHEXString(c.reply) +
                                              QStringLiteral("\r\n")));
    }
};

TEST_F(DecodeTest, CommunicationParameters)
{
    for (const auto &c : CommCases)
        Run(c);
}

TEST_F(DecodeTest, OutputValuesAndLimits)
{
    for (const auto &c : OutputCases)
        Run(c);
}

TEST_F(DecodeTest, TooShortLimitReplyLeavesTheRegisterValue)
{
    // 123 is a marker that neither reply would produce, so finding it again shows that the short
    // reply stored nothing.
    w->RegValue = 123;
    w->RawValue = 123;
    button("Command17")->click();
    Deliver(Short);
    EXPECT_EQ(w->RegValue, 123.0f);
    EXPECT_EQ(w->RawValue, 123);
    button("Command15")->click();
    Deliver(Register(0xFF, 0xF6));
    // Both fields hold the signed register word before the division by ten: FF F6 is -10 here,
    // while the box would show -1. The two limit reads share these fields.
    EXPECT_EQ(w->RegValue, -10.0f);
    EXPECT_EQ(w->RawValue, -10);
}

TEST_F(DecodeTest, ResetEchoShowsSuccess)
{
    // Taken from the constant so that the echo follows any change to ResetWord. A write echo
    // repeats the register, here 01 09, and then the value with its high byte first.
    const int high = ModuleWords::ResetWord >> 8;
    const int low = ModuleWords::ResetWord & 0xFF;
    button("Command22")->click();
    ASSERT_EQ(w->PendingCmd, 7);
    Deliver(Reply({0x01, 0x06, 0x01, 0x09, high, low}));
    // An ASSERT, because the next lines index the first box and must not run when there is none.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功"));
    EXPECT_EQ(boxes.shown[0].title, AppTitle());
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);

    // The last error text follows directly, without a line break.
    boxes.shown.clear();
    SetLastErrorText(QStringLiteral("E1"));
    Deliver(Reply({0x01, 0x06, 0x01, 0x09, high, low}));
    // Cleared before the ASSERT below, which returns from the test on failure and would leave E1
    // set.
    SetLastErrorText(QString());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功E1"));
}

TEST_F(DecodeTest, OtherResetRepliesShowNothing)
{
    const int high = ModuleWords::ResetWord >> 8;
    const int low = ModuleWords::ResetWord & 0xFF;
    button("Command22")->click();
    // The first reply differs from the true echo in one bit. The second swaps the value bytes and
    // is a wrong echo only as long as the two bytes of ResetWord differ.
    const ByteArray replies[] = {
        Reply({0x01, 0x06, 0x01, 0x09, high, low ^ 0x01}),
        Reply({0x01, 0x06, 0x01, 0x09, low, high}),
        Reply({0x01, 0x06, 0x01, 0x09}), // ends before byte 5 with its CRC
        Reply({0x01, 0x06, 0x01}),
        Exception,
    };
    // One click serves all the replies, and the boxes are not cleared in between, so a message
    // from any of them also fails the rounds after it.
    for (const auto &reply : replies) {
        Deliver(reply);
        EXPECT_TRUE(boxes.shown.empty()) << GetHEXString(reply).toStdString();
        EXPECT_TRUE(w->MonitorText().endsWith(GetHEXString(reply) + QStringLiteral("\r\n")));
    }
}

TEST_F(DecodeTest, ReplyIsShownInTheModeOfItsArrival)
{
    // The request goes out while the window is in DA values; decoded in that mode, the reply would
    // read 16000.
    w->DACch->setCurrentIndex(0);
    button("Command14")->click();
    // The boxes change while the reply is on its way.
    w->AD_OR_MA->setChecked(true);
    w->V_OR_I->setChecked(true);
    Deliver(Register(0x3E, 0x80));
    // 0x3E80 is 16000, which is 20 mA: the decoder looks at the mode boxes when the reply arrives,
    // not when the button was clicked.
    EXPECT_EQ(w->DAC1->text(), "20.0000");
    // Changing the mode afterwards leaves the text alone.
    w->V_OR_I->setChecked(false);
    w->AD_OR_MA->setChecked(false);
    EXPECT_EQ(w->DAC1->text(), "20.0000");
}

TEST_F(DecodeTest, WriteEchoIsOnlyLogged)
{
    w->bt->setCurrentIndex(5);
    button("Command6")->click();
    // A write leaves no decoder pending, unlike the reads and the reset.
    ASSERT_EQ(w->PendingCmd, 0);
    w->fhGPRSaddr->setText("9");
    // Read by position, this echo would be visible: byte 4 is 0x00 and would move the baud list to
    // 0, and bytes 3 and 4 would turn the address 9 into 0x1F00 = 7936.
    const ByteArray echo = Reply({0x01, 0x06, 0x00, 0x1F, 0x00, 0x05});
    Deliver(echo);
    EXPECT_EQ(w->bt->currentIndex(), 5);
    EXPECT_EQ(w->fhGPRSaddr->text(), "9");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(w->MonitorText().endsWith(QStringLiteral("接收: \r\n") + GetHEXString(echo) +
                                          QStringLiteral("\r\n")));
}

TEST_F(DecodeTest, ALaterBurstIsDecodedByTheSameCode)
{
    button("Command20")->click();
    Deliver(Register(0x00, 0x05));
    EXPECT_EQ(w->fhGPRSaddr->text(), "5");
    Deliver(Register(0x00, 0x06));
    EXPECT_EQ(w->fhGPRSaddr->text(), "6");
    // PendingCmd survives a decoded reply, which is why the second one still reaches the address
    // box without another click.
    EXPECT_EQ(w->PendingCmd, 9);
}

} // namespace
