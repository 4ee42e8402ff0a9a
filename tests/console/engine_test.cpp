// The request and reply engine of the main window against the fake serial library.
#include <stdexcept>

#include <QPlainTextEdit>
#include <QLineEdit>
#include <QTimer>

#include "console/window_fixture.h"

namespace
{
// A reply in Modbus RTU form: station 1, function 3, two data bytes holding 0x0005, then the CRC
// with its low byte first. Tests that index into it rely on its seven bytes, so the low data byte
// is at index 4 and the last CRC byte at index 6.
const std::vector<uint8_t> BaudReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
// Written without a CRC because SendHexCommand appends it; the log text below therefore ends in B5
// CC, which this string lacks.
const QString BaudRequest = QStringLiteral("01 03 00 1F 00 01");
const QString BaudRequestLog = QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC\r\n");
const QString BaudReplyLog = QStringLiteral("接收: \r\n01 03 02 00 05 78 47\r\n");
// A code no button uses, so the test's own decode is the only one.
constexpr int32_t TestCode = 4711;
} // namespace

using EngineTest = WindowTest;

TEST_F(EngineTest, SentFrameCarriesItsCrcAndIsLoggedAsTwoLines)
{
    loadAndOpen();
    w->SendHexCommand(BaudRequest);

    EXPECT_EQ(serial.written[3],
              (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC}));
    EXPECT_EQ(w->MonitorText(), InitialMonitor + BaudRequestLog);
    EXPECT_TRUE(w->txtMonitor->textCursor().atEnd());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(EngineTest, ClosedPortRefusesTheRequestWithAnInformationBox)
{
    // The window is loaded but no port is opened, so the request must stop at the message box,
    // before any write or log line.
    load();
    w->PendingCmd = 10;
    w->SendHexCommand(BaudRequest);

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(boxes.shown[0].title, AppTitle());
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_TRUE(serial.callsNamed("sio_write").empty());
    EXPECT_EQ(w->MonitorText(), InitialMonitor);
    // A refused request leaves the pending code as the caller set it.
    EXPECT_EQ(w->PendingCmd, 10);
}

TEST_F(EngineTest, ValidReplyIsDecodedByItsCodeThenLogged)
{
    loadAndOpen();
    std::optional<uint8_t> seen;
    QString monitorDuringDecode;
    // The decode runs inside Timer1_Timer, so copying the monitor text here captures the order of
    // the two steps, which the final text alone could not show.
    w->RegisterDecode(TestCode, [&] {
        seen = w->RxByte(4);
        monitorDuringDecode = w->MonitorText();
    });
    w->PendingCmd = TestCode;

    arrive(BaudReply);
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 300);
    // Calling the handler directly stands in for the 300 ms timeout, so the test does not have to
    // wait for it.
    w->Timer1_Timer();

    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(seen, std::optional<uint8_t>(5));
    EXPECT_EQ(monitorDuringDecode, InitialMonitor); // decoded before it is logged
    EXPECT_EQ(w->MonitorText(), InitialMonitor + BaudReplyLog);
    EXPECT_EQ(w->RxFrame, BaudReply);
    EXPECT_EQ(w->PendingCmd, TestCode); // a later burst is decoded by the same code
}

TEST_F(EngineTest, CodeWithoutDecodeOnlyLogsTheReply)
{
    loadAndOpen();
    for (int32_t code : {0, 999}) {
        w->PendingCmd = code;
        // Emptying the monitor in each round lets the expected text be the reply alone, without
        // the initial text or the previous round's line.
        w->txtMonitor->setPlainText(QString());
        arrive(BaudReply);
        w->Timer1_Timer();
        EXPECT_EQ(w->MonitorText(), BaudReplyLog) << code;
    }
}

// One case of received bytes that must be dropped. The bursts of a case all arrive before the
// single timer call, so together they are judged as one frame.
struct Burst {
    const char *what;
    std::vector<std::vector<uint8_t>> bursts; // each followed by its silence
};

// WindowTest is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DroppedBurstTest : public WindowTest, public ::testing::WithParamInterface<Burst>
{
};

TEST_P(DroppedBurstTest, IsNeitherDecodedNorLogged)
{
    loadAndOpen();
    int decodes = 0;
    w->RegisterDecode(TestCode, [&] { ++decodes; });
    w->PendingCmd = TestCode;

    // With two replies, the second arrives while the timer is still pending, so the handler finds
    // 14 bytes. Each half has a valid CRC, but the joined bytes do not, and neither half may be
    // decoded.
    for (const auto &bytes : GetParam().bursts) {
        arrive(bytes);
        // Each announcement (re)starts the response timer before it fires.
        EXPECT_TRUE(w->Timer1->isActive());
    }
    w->Timer1_Timer();

    EXPECT_EQ(decodes, 0);
    EXPECT_EQ(w->MonitorText(), InitialMonitor);
    EXPECT_EQ(w->oComm->DataLen(), 0); // taken from the channel all the same
}

INSTANTIATE_TEST_SUITE_P(
    Engine, DroppedBurstTest,
    ::testing::Values(Burst{"one byte changed", {{0x01, 0x03, 0x02, 0x00, 0x06, 0x78, 0x47}}},
                      Burst{"one byte", {{0x01}}}, Burst{"two bytes", {{0x78, 0x47}}},
                      Burst{"two replies 200 ms apart",
                            {{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47},
                             {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}}}),
    [](const auto &info) {
        std::string name = info.param.what;
        // gtest accepts only letters, digits and underscores here, so "one byte changed" becomes
        // "one_byte_changed". Names must also stay unique within the suite after this replacement.
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(EngineTest, SearchCodeLeavesTimerAndBytesAlone)
{
    loadAndOpen();
    int decodes = 0;
    // Registering a decode under -1 makes the check meaningful: the count stays at zero because
    // the handler skips this code, not because nothing was registered.
    w->RegisterDecode(-1, [&] { ++decodes; });
    w->PendingCmd = -1;

    arrive(BaudReply);
    EXPECT_FALSE(w->Timer1->isActive());

    // Arrival did not start the timer, so it is started by hand to show that the handler still
    // stops it while leaving the seven bytes in the channel.
    w->Timer1->start();
    w->Timer1_Timer();
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(decodes, 0);
    EXPECT_EQ(w->oComm->DataLen(), static_cast<int32_t>(BaudReply.size()));
    EXPECT_EQ(w->MonitorText(), InitialMonitor);
}

TEST_F(EngineTest, DecodeStepsBeyondTheFrameAreSkippedAndTheFrameIsLogged)
{
    loadAndOpen();
    std::vector<std::optional<uint8_t>> read;
    w->RegisterDecode(TestCode, [&] {
        // The frame has seven bytes, so 0 and 6 are its ends, while -1, 7 and 100 fall outside and
        // must give nullopt.
        for (int i : {-1, 0, 6, 7, 100})
            read.push_back(w->RxByte(i));
        // An exception from a decode must not escape the timer handler or keep the frame out of
        // the log.
        throw std::out_of_range("a step that cannot be done");
    });
    w->PendingCmd = TestCode;
    arrive(BaudReply);
    w->Timer1_Timer();

    EXPECT_EQ(read, (std::vector<std::optional<uint8_t>>{std::nullopt, 0x01, 0x47, std::nullopt,
                                                         std::nullopt}));
    EXPECT_EQ(w->MonitorText(), InitialMonitor + BaudReplyLog);
}

TEST_F(EngineTest, ClearLeavesOneSpaceAndLaterLinesFollowIt)
{
    loadAndOpen();
    w->SendHexCommand(BaudRequest);
    w->Command23->click();
    EXPECT_EQ(w->MonitorText(), QStringLiteral(" "));

    w->SendHexCommand(BaudRequest);
    // The space left by clearing has no line ending, so the next entry continues on the same line.
    EXPECT_EQ(w->MonitorText(), QStringLiteral(" ") + BaudRequestLog);
    // The edit control's plain text separates lines with \n, whereas MonitorText gives \r\n.
    EXPECT_EQ(w->txtMonitor->toPlainText(), QStringLiteral(" 发送: \n01 03 00 1F 00 01 B5 CC\n"));
}

TEST_F(EngineTest, AppendMonitorKeepsEveryLineInOrder)
{
    load();
    w->AppendMonitor(QStringLiteral("a"));
    w->AppendMonitor(QStringLiteral("b\r\nc"));
    // An empty text still adds its line ending, hence the two \r\n in a row at the end of the
    // expected text.
    w->AppendMonitor(QString());
    EXPECT_EQ(w->MonitorText(), InitialMonitor + QStringLiteral("a\r\nb\r\nc\r\n\r\n"));
    EXPECT_TRUE(w->txtMonitor->textCursor().atEnd());
}

TEST(ByteToInteger, SignedSixteenBitValue)
{
    struct Row {
        uint8_t high, low;
        int32_t value;
    };
    // The bytes form a big-endian two's complement number: 0xF8 0x00 is 63488, and 63488 - 65536 =
    // -2048.
    const Row rows[] = {{0x80, 0x00, -32768}, {0x7F, 0xFF, 32767}, {0xFF, 0xFF, -1},
                        {0xF8, 0x00, -2048},  {0x00, 0x7B, 123},   {0x00, 0x00, 0},
                        {0x01, 0x00, 256}};
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    frmMain w(ConsoleServices{&serial, &clock, &boxes});
    for (const auto &r : rows) {
        // Neither 12345 nor 99999 is the result of a row, so an output left unwritten fails the
        // comparison.
        float value = 12345;
        w.RawValue = 99999;
        w.byte_to_Integer(value, r.high, r.low);
        EXPECT_EQ(value, static_cast<float>(r.value)) << int(r.high) << " " << int(r.low);
        EXPECT_EQ(w.RawValue, r.value);
    }
}

TEST(FormatTenths, ShowsTenthsOrTheErrorMark)
{
    struct Row {
        float reg;
        const char *shown;      // FormatTenths
        const char *shownPlain; // without the error mark
    };
    // The register value is divided by ten and a trailing zero is dropped, so 120 gives "12". The
    // error mark belongs to exactly -2048; its neighbour -2047 is an ordinary -204.7.
    const Row rows[] = {
        {-2048, "错误", "-204.8"}, {-2047, "-204.7", "-204.7"}, {0, "0", "0"},
        {5, "0.5", "0.5"},         {123, "12.3", "12.3"},       {120, "12", "12"},
        {-5, "-0.5", "-0.5"},      {32767, "3276.7", "3276.7"}, {-32768, "-3276.8", "-3276.8"},
        {1, "0.1", "0.1"},         {-10, "-1", "-1"},
    };
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    frmMain w(ConsoleServices{&serial, &clock, &boxes});
    for (const auto &r : rows) {
        w.RegValue = r.reg;
        EXPECT_EQ(w.FormatTenths(), QString::fromUtf8(r.shown)) << r.reg;
        EXPECT_EQ(w.FormatTenthsPlain(), QString::fromUtf8(r.shownPlain)) << r.reg;
    }
}

TEST_F(EngineTest, StationPrefixIsTheLowByteOfTheRoundedAddress)
{
    load();
    // Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. The low byte is then
    // taken in two's complement: 300 is 0x12C and gives 2C, and -2.5 becomes -2 and gives FE.
    const std::pair<const char *, const char *> rows[] = {
        {"0", "00"},    {"1", "01"},    {"254", "FE"},        {"255", "FF"},        {"300", "2C"},
        {"-1", "FF"},   {" 16 ", "10"}, {"2.5", "02"},        {"3.5", "04"},        {"1.4", "01"},
        {"-2.5", "FE"}, {"1e2", "64"},  {"2147483647", "FF"}, {"-2147483648", "00"}};
    for (const auto &[text, prefix] : rows) {
        w->Slaveaddr->setText(QString::fromLatin1(text));
        EXPECT_EQ(w->StationPrefix(), std::optional<QString>(QString::fromLatin1(prefix))) << text;
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(EngineTest, StationPrefixRefusesTextsThatGiveNoAddress)
{
    load();
    // The accepted range is that of a signed 32-bit integer, so 2147483648 and -2147483649 each
    // miss it by one. Hexadecimal notation, a decimal comma and trailing letters are refused as
    // well.
    for (const char *text :
         {"", " ", "abc", "1a", "0x10", "4294967296", "2147483648", "-2147483649", "1,5", "inf"}) {
        // Clearing the record for each text makes the count of one below mean one box per refusal.
        boxes.shown.clear();
        w->Slaveaddr->setText(QString::fromLatin1(text));
        EXPECT_EQ(w->StationPrefix(), std::nullopt) << text;
        ASSERT_EQ(boxes.shown.size(), 1u) << text;
        EXPECT_EQ(boxes.shown[0].text,
                  QStringLiteral("站地址无效，请在站地址框中输入整数（广播请用0）!"));
        EXPECT_EQ(boxes.shown[0].title, AppTitle());
    }
}
