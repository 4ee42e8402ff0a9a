// A hostile serial line, end to end: the real window and Qt serial layer on a
// pseudo-terminal, with either the simulated module (its fault options) or the
// test itself on the other end writing exactly the bytes of each fault: noise,
// partial and joined frames, bad CRCs, a frame split by a long pause, exception
// replies and answers from another station, bursts beyond the receive buffer
// and a 1 MiB flood, the device vanishing while open, a module that does not
// answer. The console must drop what is no frame without a word, decode by
// position what is one, never read or write beyond a buffer, stay responsive
// and work again once the line is sane.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <thread>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "codec/codec.h"
#include "console/frmMain.h"
#include "module/number_text.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/pty_pair.h"
#include "support/sim_harness.h"
#include "support/rtu_frame.h"

#ifndef _WIN32
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr int LinePort = 44;
constexpr int RequestTimeoutMs = 3000;
// Idle gap (more than 100 ms, seen at a 50 ms tick) plus the 300 ms response
// timer, with room for a loaded machine.
constexpr int HandledTimeoutMs = 5000;

// The process's CPU time in milliseconds.
double CpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

QByteArray Bytes(const ByteArray &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray Bytes(const char *text)
{
    return Bytes(GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" ")).value());
}

// The window on the program's own serial layer and clock, with one port mapped to
// `device` and every other port number to a path that does not exist, whatever
// serial devices this machine has. Message boxes are recorded.
class FaultsEndToEnd : public ::testing::Test
{
protected:
    FakeMessageBox boxes;
    QTemporaryDir nowhere;
    std::unique_ptr<frmMain> w;

    void Load(const QString &device)
    {
        ASSERT_TRUE(nowhere.isValid());
        OpenAppSettings()->clear();
        MapNoPorts(nowhere);
        {
            const auto settings = OpenAppSettings();
            settings->setValue(QStringLiteral("Ports/COM%1").arg(LinePort), device);
            settings->sync();
        }
        ConsoleServices services = ConsoleServices::defaults();
        services.messages = &boxes;
        w = std::make_unique<frmMain>(services);
        w->Form_Load();
        ASSERT_EQ(w->ComboPort->count(), 1);
        ASSERT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM%1").arg(LinePort));
        w->ComboPort->setCurrentIndex(0);
        w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("9600")));
        w->cmdOpenPort->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        w->Slaveaddr->setText(QStringLiteral("1"));
    }

    void TearDown() override
    {
        if (w) {
            w->cmdClosePort->click();
            w.reset();
        }
        OpenAppSettings()->clear();
    }

    QPushButton *Button(const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    int ReceivedLines() const { return w->MonitorText().count(QStringLiteral("接收: ")); }

    // Waits until the channel has announced `bursts` bursts on `spy` and the window's
    // response timer has run HandleResponse for the last of them.
    bool WaitHandled(QSignalSpy &spy, int bursts = 1, int timeoutMs = HandledTimeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                return spy.count() >= bursts && !w->Timer1->isActive() && w->oComm->DataLen() == 0;
            },
            timeoutMs);
    }
};

// ------------------------------------------------------------------ raw peer

class RawPeer : public FaultsEndToEnd
{
protected:
    PtyPair pty;

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        Load(pty.linkPath());
    }

    // Presses a read button and takes its request off the line.
    QByteArray Ask(const char *button, int requestSize = 8)
    {
        Button(button)->click();
        return pty.read(requestSize, RequestTimeoutMs);
    }

    // The peer writes `bytes` and the window handles them; false when it did not.
    bool Answer(const QByteArray &bytes)
    {
        QSignalSpy spy(w->oComm, &cComm::OnComm);
        if (!pty.write(bytes))
            return false;
        return WaitHandled(spy);
    }
};

// A valid answer to "read station address" (code 9): 300.
const ByteArray Reply300 = WithCrc("01 03 02 01 2C");

TEST_F(RawPeer, NoiseAndBrokenFramesAreDroppedSilently)
{
    // Reproducible noise that carries no valid CRC.
    QByteArray noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 37; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.append(char(seed >> 24));
    }
    const ByteArray noiseBytes(noise.begin(), noise.end());
    ASSERT_FALSE(CheckCRC(noiseBytes, int16_t(noiseBytes.size())));

    QByteArray badCrc = Bytes(Reply300);
    std::swap(badCrc[5], badCrc[6]);
    QByteArray flipped = Bytes(Reply300);
    flipped[3] = char(flipped[3] ^ 0x01);
    const struct {
        const char *name;
        QByteArray bytes;
    } faults[] = {
        {"noise", noise},
        {"one byte", Bytes("01")},
        {"two bytes", Bytes("01 03")},
        {"partial frame", Bytes(Reply300).left(5)},
        {"CRC bytes swapped", badCrc},
        {"one bit flipped", flipped},
        {"two frames run together", Bytes(Reply300) + Bytes(WithCrc("01 03 02 00 05"))},
        // (A stray 00 would pass: a frame followed by 00 ends with the CRC of the rest.)
        {"frame and a stray byte", Bytes(Reply300) + Bytes("7E")},
        {"stray byte and a frame", Bytes("FF") + Bytes(Reply300)},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.name);
        const int before = ReceivedLines();
        ASSERT_EQ(Ask("Command20"), Bytes(WithCrc("01 03 00 1E 00 01")));
        ASSERT_TRUE(Answer(f.bytes)) << "the burst was not handled";
        EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" ")) << "something was decoded";
        EXPECT_EQ(ReceivedLines(), before) << "something was logged";
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(w->PendingCmd, 9);
    }
    // The line still works: the awaited answer, whole, is decoded.
    ASSERT_TRUE(Answer(Bytes(Reply300)));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("300"));
}

TEST_F(RawPeer, FrameSplitByAPauseBeyondTheResponseDelayIsDropped)
{
    const int before = ReceivedLines();
    ASSERT_FALSE(Ask("Command20").isEmpty());
    const QByteArray reply = Bytes(Reply300);
    // Each half is a burst of its own, handled alone: neither passes the CRC.
    ASSERT_TRUE(Answer(reply.left(3)));
    QTest::qWait(300);
    ASSERT_TRUE(Answer(reply.mid(3)));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), before);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(RawPeer, ExceptionRepliesAndOtherStationsAreDecodedByPosition)
{
    // An exception reply (function with its high bit set, five bytes) to the
    // station-address read: its bytes 3 and 4, the CRC, are shown as the value.
    const ByteArray exception = WithCrc("01 83 02");
    ASSERT_FALSE(Ask("Command20").isEmpty());
    ASSERT_TRUE(Answer(Bytes(exception)));
    // 01 83 02 C0 F1: the CRC, 0xC0F1, is the value.
    ASSERT_EQ(exception.size(), 5u);
    ASSERT_EQ(exception[3], 0xC0);
    ASSERT_EQ(exception[4], 0xF1);
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("49393"));
    EXPECT_TRUE(w->MonitorText().endsWith(QStringLiteral("接收: \r\n") + GetHEXString(exception) +
                                          QStringLiteral("\r\n")));

    // "Read all" wants bytes 3 to 18: only CH1's pair is in the frame, the other
    // seven stay cleared.
    ASSERT_FALSE(Ask("Command12").isEmpty());
    ASSERT_TRUE(Answer(Bytes(exception)));
    // 0xC0F1 as a signed number is -16143: in tenths, -1614.3.
    EXPECT_EQ(w->CH1->text(), QStringLiteral("-1614.3"));
    for (QLineEdit *box : {w->CH2, w->CH3, w->CH4, w->CH5, w->CH6, w->CH7, w->CH8})
        EXPECT_EQ(box->text(), QStringLiteral(" ")) << box->objectName().toStdString();

    // The reset's echo check reads bytes 4 and 5; the exception has no byte 5.
    Button("Command22")->click();
    ASSERT_FALSE(pty.read(8, RequestTimeoutMs).isEmpty());
    ASSERT_TRUE(Answer(Bytes(exception)));
    EXPECT_TRUE(boxes.shown.empty());

    // An answer from station 7 to a request for station 1 is decoded all the same.
    ASSERT_FALSE(Ask("Command7").isEmpty());
    ASSERT_TRUE(Answer(Bytes(WithCrc("07 03 02 00 05"))));
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));
    ASSERT_FALSE(Ask("Command58").isEmpty());
    ASSERT_TRUE(Answer(Bytes(WithCrc("07 03 02 FF FE"))));
    EXPECT_EQ(w->random_ID->text(), QStringLiteral("65534"));
}

// Writes `bytes` to the master side from a thread of its own, so that the window's
// event loop (this thread) keeps reading meanwhile.
class FloodWriter
{
public:
    FloodWriter(int fd, QByteArray bytes) : bytes_(std::move(bytes))
    {
        thread_ = std::thread([this, fd] { run(fd); });
    }
    ~FloodWriter() { join(); }
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return written_ == bytes_.size(); }
    qsizetype written() const { return written_; }

private:
    void run(int fd)
    {
        while (written_ < bytes_.size()) {
            const ssize_t n = ::write(fd, bytes_.constData() + written_,
                                      size_t(std::min<qsizetype>(bytes_.size() - written_, 4096)));
            if (n > 0) {
                written_ += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (stop_ && !done())
                return;
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 20);
        }
    }

    QByteArray bytes_;
    std::atomic<qsizetype> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Bytes arriving without a pause fill the receive buffer, which keeps what fits and
// drops the rest; the overfull burst fails the CRC, and the next reply is decoded.
TEST_F(RawPeer, BurstBeyondTheReceiveBufferIsCutAndTheNextReplyHandled)
{
    ASSERT_FALSE(Ask("Command20").isEmpty());
    QSignalSpy spy(w->oComm, &cComm::OnComm);
    const int before = ReceivedLines();
    FloodWriter writer(pty.masterFd(), QByteArray(cComm::RecvBufferSize + 9 * 1024, '\x55'));
    int most = 0;
    const bool handled = QTest::qWaitFor(
        [&] {
            most = std::max(most, int(w->oComm->DataLen()));
            return writer.done() && spy.count() >= 1 && !w->Timer1->isActive() &&
                   w->oComm->DataLen() == 0;
        },
        30000);
    ASSERT_TRUE(handled);
    EXPECT_EQ(most, cComm::RecvBufferSize) << "the buffer did not fill, or overflowed";
    EXPECT_EQ(spy.count(), 1) << "the overfull burst was announced in pieces";
    EXPECT_EQ(w->RxFrame.size(), size_t(cComm::RecvBufferSize));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), before);

    ASSERT_EQ(Ask("Command20"), Bytes(WithCrc("01 03 00 1E 00 01")));
    ASSERT_TRUE(Answer(Bytes(Reply300)));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("300"));
}

// 1 MiB as fast as the pseudo-terminal takes it. The channel reads 1024 bytes a
// tick, so the flood takes about 50 s to pass through; meanwhile the window answers
// the user at once, sends requests, and holds no more than its buffer.
TEST_F(RawPeer, MebibyteFloodLeavesTheWindowResponsiveAndTheNextReplyHandled)
{
    ASSERT_FALSE(Ask("Command20").isEmpty());
    QSignalSpy spy(w->oComm, &cComm::OnComm);
    FloodWriter writer(pty.masterFd(), QByteArray(1024 * 1024, '\x55'));
    QElapsedTimer took;
    took.start();

    // While the flood runs: the event loop keeps its pace, the clear button and a
    // request button work.
    int most = 0;
    qint64 worstLateness = 0;
    bool cleared = false;
    bool asked = false;
    while (!(writer.done() && spy.count() >= 1 && !w->Timer1->isActive() &&
             w->oComm->DataLen() == 0) &&
           took.elapsed() < 100000) {
        QElapsedTimer step;
        step.start();
        QTest::qWait(50);
        worstLateness = std::max(worstLateness, step.elapsed() - 50);
        most = std::max(most, int(w->oComm->DataLen()));
        if (!cleared && took.elapsed() > 3000) {
            w->Command23->click();
            EXPECT_EQ(w->MonitorText(), QStringLiteral(" "));
            cleared = true;
        }
        if (!asked && took.elapsed() > 5000) {
            EXPECT_EQ(Ask("Command20"), Bytes(WithCrc("01 03 00 1E 00 01")))
                << "no request went out during the flood";
            asked = true;
        }
    }
    ASSERT_TRUE(writer.done()) << "only " << writer.written() << " bytes went in";
    ASSERT_EQ(spy.count(), 1) << "the flood did not end in time: " << took.elapsed() << " ms";
    ASSERT_TRUE(cleared && asked);
    EXPECT_LT(worstLateness, 1000) << "the event loop stalled";
    EXPECT_EQ(most, cComm::RecvBufferSize);
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), 0) << "the flood was decoded";
    std::printf("flood of %lld bytes: through the channel in %lld ms, event loop at most %lld ms "
                "late, at most %d bytes held\n",
                static_cast<long long>(writer.written()), static_cast<long long>(took.elapsed()),
                static_cast<long long>(worstLateness), most);

    ASSERT_EQ(Ask("Command20"), Bytes(WithCrc("01 03 00 1E 00 01")));
    ASSERT_TRUE(Answer(Bytes(Reply300)));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("300"));
}

// The adapter is pulled while the port is open: requests go nowhere without a
// crash or a busy loop, and once the device is back, close and open make the line
// work again.
TEST_F(RawPeer, DeviceVanishingWhileOpenThenBack)
{
    ASSERT_FALSE(Ask("Command20").isEmpty());
    pty.closeMaster();
    QTest::qWait(200);

    w->DACch->setCurrentIndex(0);
    w->DAC1->setText(QStringLiteral("8000"));
    const double cpuBefore = CpuMs();
    QElapsedTimer wall;
    wall.start();
    for (const char *button : {"Command7", "Command20", "Command13", "Command58", "Command22"}) {
        QElapsedTimer press;
        press.start();
        Button(button)->click();
        EXPECT_LT(press.elapsed(), 2000) << button << " hung on the vanished device";
    }
    QTest::qWait(int(std::max<qint64>(0, 2000 - wall.elapsed())));
    const double cpu = CpuMs() - cpuBefore;
    const qint64 elapsed = wall.elapsed();
    EXPECT_LT(cpu, 0.15 * double(elapsed))
        << "busy on a vanished device: " << cpu << " ms CPU in " << elapsed << " ms";
    std::printf("vanished device: %.1f ms CPU time in %lld ms\n", cpu,
                static_cast<long long>(elapsed));
    EXPECT_TRUE(w->timerPCComm->isActive());
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), 0);

    // The device is back under the same name: close, open, and the line works.
    ASSERT_TRUE(pty.reopen());
    ASSERT_TRUE(w->cmdClosePort->isEnabled());
    w->cmdClosePort->click();
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_TRUE(w->cmdOpenPort->isEnabled());
    EXPECT_FALSE(w->cmdClosePort->isEnabled());
    w->cmdOpenPort->click();
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_FALSE(w->cmdOpenPort->isEnabled());
    EXPECT_TRUE(w->cmdClosePort->isEnabled());
    ASSERT_EQ(Ask("Command20"), Bytes(WithCrc("01 03 00 1E 00 01")));
    ASSERT_TRUE(Answer(Bytes(Reply300)));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("300"));
}

// ------------------------------------------------------------------ simulated module

class SimulatedFaults : public FaultsEndToEnd
{
protected:
    std::unique_ptr<SimModule> sim;

    void Start(const QStringList &faults)
    {
#ifndef TQ08R_SIM_PATH
        GTEST_FAIL() << "tq08r-sim is not built";
#endif
        sim = std::make_unique<SimModule>(QStringList{"--verbose", "--seed", "7"} + faults);
        ASSERT_TRUE(sim->start());
        Load(sim->devicePath());
    }

    void TearDown() override
    {
        FaultsEndToEnd::TearDown();
        if (sim)
            sim->stop();
    }

    // Reads the station address and waits for `bursts` bursts to be handled.
    bool ReadStation(int bursts = 1)
    {
        QSignalSpy spy(w->oComm, &cComm::OnComm);
        Button("Command20")->click();
        return WaitHandled(spy, bursts);
    }
};

TEST_F(SimulatedFaults, EveryFaultOfTheModuleLeavesTheConsoleWorking)
{
    Start({"--fault", "noise=37:1", "--fault", "badcrc:1", "--fault", "split=1000:1", "--fault",
           "exception:1", "--fault", "noise=1:1", "--fault", "silent:1"});
    if (!sim)
        return;

    // Noise, a bad CRC and an answer in two parts a second apart: nothing shown.
    ASSERT_TRUE(ReadStation());
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    ASSERT_TRUE(ReadStation());
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    ASSERT_TRUE(ReadStation(2));
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), 0);

    // The exception reply (illegal-data-address style, code 4) is decoded by position.
    ASSERT_TRUE(ReadStation());
    ASSERT_EQ(w->RxFrame.size(), 5u);
    EXPECT_EQ(w->RxFrame[1], 0x83);
    EXPECT_EQ(w->fhGPRSaddr->text(), QString::number(w->RxFrame[3] * 256 + w->RxFrame[4]));
    EXPECT_EQ(ReceivedLines(), 1);

    // A single noise byte, then no answer at all: nothing hangs, nothing is shown.
    ASSERT_TRUE(ReadStation());
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    QElapsedTimer press;
    press.start();
    Button("Command20")->click();
    EXPECT_LT(press.elapsed(), 1000);
    QTest::qWait(1500);
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), 1);
    EXPECT_TRUE(boxes.shown.empty());

    // The module is sane again.
    ASSERT_TRUE(ReadStation());
    EXPECT_EQ(w->fhGPRSaddr->text(), QStringLiteral("1"));
    EXPECT_EQ(ReceivedLines(), 2);

    const QString log = sim->stderrText();
    for (const char *fault : {"fault noise=37", "fault badcrc", "fault split=1000",
                              "fault exception=4", "fault noise=1", "fault silent"})
        EXPECT_TRUE(log.contains(QLatin1String(fault))) << fault << "\n" << log.toStdString();
}

// The module does not answer at all: every button returns at once, the cleared
// targets stay cleared, no message; a late answer is still decoded when it comes.
TEST_F(SimulatedFaults, ModuleNotAnsweringHangsNothing)
{
    Start({"--fault", "silent:4", "--fault", "late=1500:1"});
    if (!sim)
        return;
    for (const char *button : {"Command7", "Command57", "Command65", "Command58"}) {
        QElapsedTimer press;
        press.start();
        Button(button)->click();
        EXPECT_LT(press.elapsed(), 1000) << button;
        QTest::qWait(300);
    }
    QTest::qWait(1000);
    EXPECT_EQ(w->bt->currentIndex(), -1);
    EXPECT_EQ(w->usart_PS->currentIndex(), -1);
    EXPECT_EQ(w->usart_stop->currentIndex(), -1);
    EXPECT_EQ(w->random_ID->text(), QStringLiteral(" "));
    EXPECT_EQ(ReceivedLines(), 0);
    EXPECT_TRUE(boxes.shown.empty());

    QSignalSpy spy(w->oComm, &cComm::OnComm);
    Button("Command7")->click();
    ASSERT_TRUE(WaitHandled(spy, 1, 8000));
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));
}

} // namespace

#endif
