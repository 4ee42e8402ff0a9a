#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "serial/cComm.h"
#include "serial/line_tables.h"
#include "support/fake_clock.h"
#include "support/fake_serial_library.h"

namespace
{

using Call = FakeSerialLibrary::Call;

// A channel on a fake library and a clock that moves only when told.
struct FakeChannel {
    FakeChannel() : comm(lib, clock)
    {
        lib.availablePorts = {1, 3, 5, 7};
        comm.InitObject(&timer);
    }

    // One tick of the polling timer, `ms` after the previous one.
    void tick(int ms = 50)
    {
        clock.advance(ms);
        comm.PollTick();
    }

    void openAt(int32_t baud, int port = 5)
    {
        ASSERT_EQ(comm.OpenComm(port, baud, 0, 0), 0);
        lib.clearCalls();
    }

    FakeSerialLibrary lib;
    FakeClock clock;
    QTimer timer;
    cComm comm;
};

class CommTest : public ::testing::Test, protected FakeChannel
{
};

ByteArray pattern(size_t n, uint8_t start = 0)
{
    ByteArray out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(start + i);
    return out;
}

TEST(LineTables, LookupBaudCode)
{
    const struct {
        int32_t rate;
        int16_t code;
    } cases[] = {{9600, 12},  {921600, 19}, {50, 0}, {134, 3},    {7200, 11},
                 {43000, -1}, {56000, -1},  {0, -1}, {-9600, -1}, {9601, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(Global::LookupBaudCode(c.rate), c.code) << c.rate;
}

TEST_F(CommTest, InitObjectTakesTheTimerStoppedAt50ms)
{
    QTimer other;
    other.setInterval(999);
    other.start();
    comm.InitObject(&other);
    EXPECT_FALSE(other.isActive());
    EXPECT_EQ(other.interval(), 50);
    EXPECT_EQ(comm.pollTimer(), &other);
    EXPECT_TRUE(lib.calls.empty());
}

TEST_F(CommTest, OpenCommConfiguresThePortInOrder)
{
    EXPECT_EQ(comm.OpenComm(5, 9600, 1, 1), 0);
    const std::vector<Call> expected = {
        {"sio_open", {5}},
        {"sio_ioctl", {5, 12, 15}},
        {"sio_flowctrl", {5, 0}},
        {"sio_DTR", {5, 1}},
        {"sio_RTS", {5, 1}},
        {"sio_getbaud", {5}},
        {"sio_SetWriteTimeouts", {5, 100}},
    };
    EXPECT_EQ(lib.calls, expected);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 50);
}

TEST_F(CommTest, StopBitAndParityIndexesGiveTheModeWord)
{
    // Out-of-range indexes keep the code of the previous open.
    const struct {
        int stop, parity, mode;
    } cases[] = {{0, 0, 3},  {1, 0, 7},  {0, 1, 11}, {0, 2, 27},
                 {1, 1, 15}, {1, 2, 31}, {9, 9, 31}, {0, -1, 27}};
    for (const auto &c : cases) {
        lib.clearCalls();
        ASSERT_EQ(comm.OpenComm(3, 19200, c.stop, c.parity), 0);
        EXPECT_EQ(lib.callsNamed("sio_ioctl"), (std::vector<Call>{{"sio_ioctl", {3, 13, c.mode}}}))
            << c.stop << "/" << c.parity;
        comm.CloseComm();
    }
}

TEST_F(CommTest, WriteTimeoutAfterOpen)
{
    // 1000 / rate rounded half to even, at least 1, times 3, at least 100.
    for (const char *rate : Global::BaudRates) {
        lib.clearCalls();
        ASSERT_EQ(comm.OpenComm(1, std::atol(rate), 0, 0), 0) << rate;
        EXPECT_EQ(lib.writeTimeout[1], 100) << rate;
        comm.CloseComm();
    }
    const struct {
        int32_t reported, timeout;
    } slow[] = {{8, 375}, {16, 186}, {24, 126}, {30, 100}};
    for (const auto &c : slow) {
        lib.baudOverride[1] = c.reported;
        ASSERT_EQ(comm.OpenComm(1, 50, 0, 0), 0);
        EXPECT_EQ(lib.writeTimeout[1], c.timeout) << c.reported;
        comm.CloseComm();
    }
}

TEST_F(CommTest, SecondOpenReturns2AndChangesNothing)
{
    ASSERT_EQ(comm.OpenComm(5, 9600, 0, 0), 0);
    lib.clearCalls();
    EXPECT_EQ(comm.OpenComm(7, 19200, 1, 2), 2);
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(comm.portNumber(), 5);
    EXPECT_EQ(comm.baudCode(), 12);
    EXPECT_EQ(comm.stopBitsCode(), 0);
    EXPECT_EQ(comm.parityCode(), 0);
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(comm.PortOpen());
}

TEST_F(CommTest, RateWithoutCodeReturns3AndLeavesTimerAndPort)
{
    for (int32_t rate : {43000, 56000}) {
        for (bool running : {false, true}) {
            running ? timer.start() : timer.stop();
            lib.clearCalls();
            EXPECT_EQ(comm.OpenComm(3, rate, 1, 2), 3) << rate;
            EXPECT_TRUE(lib.calls.empty());
            EXPECT_FALSE(comm.PortOpen());
            EXPECT_EQ(timer.isActive(), running);
            // The settings taken before the rate was refused stay.
            EXPECT_EQ(comm.portNumber(), 3);
            EXPECT_EQ(comm.baudCode(), -1);
            EXPECT_EQ(comm.stopBitsCode(), 4);
            EXPECT_EQ(comm.parityCode(), 24);
        }
    }
}

TEST_F(CommTest, RefusedOpenOrSetupReturns1ClosesAndStopsTimer)
{
    const struct {
        const char *what;
        int port;
        int FakeSerialLibrary::*result;
        const char *lastCall;
    } cases[] = {
        {"open refused", 2, nullptr, "sio_open"},
        {"ioctl", 5, &FakeSerialLibrary::ioctlResult, "sio_ioctl"},
        {"flowctrl", 5, &FakeSerialLibrary::flowctrlResult, "sio_flowctrl"},
        {"DTR", 5, &FakeSerialLibrary::dtrResult, "sio_DTR"},
        {"RTS", 5, &FakeSerialLibrary::rtsResult, "sio_RTS"},
    };
    for (const auto &c : cases) {
        lib.ioctlResult = lib.flowctrlResult = lib.dtrResult = lib.rtsResult = 0;
        if (c.result)
            lib.*c.result = -5;
        timer.start(); // running from an earlier open
        lib.clearCalls();
        EXPECT_EQ(comm.OpenComm(c.port, 9600, 0, 0), 1) << c.what;
        EXPECT_FALSE(comm.PortOpen()) << c.what;
        EXPECT_FALSE(timer.isActive()) << c.what;
        ASSERT_GE(lib.calls.size(), 2u);
        // Setup stops at the first refusal; then the number is closed.
        EXPECT_EQ(lib.calls[lib.calls.size() - 2].name, c.lastCall) << c.what;
        EXPECT_EQ(lib.calls.back(), (Call{"sio_close", {c.port}})) << c.what;
        EXPECT_TRUE(lib.openPorts.empty()) << c.what;
    }
}

TEST_F(CommTest, CloseCommClosesAndLeavesTimerRunning)
{
    openAt(9600);
    comm.CloseComm();
    EXPECT_EQ(lib.calls, (std::vector<Call>{{"sio_close", {5}}}));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive());
    // Closing again still asks the library.
    comm.CloseComm();
    EXPECT_EQ(lib.callsNamed("sio_close").size(), 2u);
}

TEST_F(CommTest, SendDataScalesTheWriteTimeoutAndRestoresIt)
{
    const struct {
        int32_t baud, temporary;
    } cases[] = {{9600, 512}, {1200, 512}, {921600, 512}, {600, 853}, {300, 1707}, {50, 10240}};
    const ByteArray frame = {0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC};
    for (const auto &c : cases) {
        openAt(c.baud);
        lib.writeTimeout[5] = 77; // the time-out in force before the write
        std::vector<Call> atOnSend;
        ByteArray sent;
        auto conn = QObject::connect(&comm, &cComm::OnSend, [&](const ByteArray &b) {
            atOnSend = lib.calls;
            sent = b;
        });
        lib.written.clear();
        comm.SendData(frame);
        QObject::disconnect(conn);

        const std::vector<Call> expected = {
            {"sio_GetWriteTimeouts", {5}},
            {"sio_getbaud", {5}},
            {"sio_SetWriteTimeouts", {5, c.temporary}},
            {"sio_write", {5, 8}},
            {"sio_SetWriteTimeouts", {5, 77}},
        };
        EXPECT_EQ(lib.calls, expected) << c.baud;
        EXPECT_EQ(atOnSend, expected) << "OnSend comes after the write, " << c.baud;
        EXPECT_EQ(sent, frame);
        EXPECT_EQ(lib.written[5], frame);
        comm.CloseComm();
    }
}

TEST_F(CommTest, BytesOverThreeTicksGiveOneOnCommAfterTheGap)
{
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    lib.serve({0x01, 0x03});
    tick();
    lib.serve({0x02, 0x00});
    tick();
    lib.serve({0x05, 0x78, 0x47});
    tick();
    const int64_t lastBytes = clock.now;
    int64_t raisedAt = -1;
    QObject::connect(&comm, &cComm::OnComm, [&] { raisedAt = clock.now; });
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_GT(raisedAt - lastBytes, 100);
    EXPECT_LE(raisedAt - lastBytes, 150);
    EXPECT_EQ(comm.DataLen(), 7);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}));
    EXPECT_EQ(comm.DataLen(), 0);
    // Every read asks for one chunk of 1024 bytes on the open port.
    for (const Call &c : lib.callsNamed("sio_read"))
        EXPECT_EQ(c.args, (std::vector<long>{5, 1024}));
}

TEST_F(CommTest, GapMustExceed100ms)
{
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    lib.serve({0xAA});
    tick();
    tick(100);
    EXPECT_EQ(spy.count(), 0) << "exactly 100 ms of silence is not yet a gap";
    tick(1);
    EXPECT_EQ(spy.count(), 1);
    // Bytes within the gap extend the burst.
    lib.serve({0xBB});
    tick();
    tick(60);
    lib.serve({0xCC});
    tick(40);
    tick(60);
    EXPECT_EQ(spy.count(), 1);
    tick(60);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(comm.GetData(), (ByteArray{0xAA, 0xBB, 0xCC}));
}

// The gap counts from the arrival of the last bytes when the library can
// tell how long ago that was, so a reply is announced 100 to 150 ms after its
// last byte wherever in the 50 ms polling cycle it came.
TEST_F(CommTest, GapCountsFromWhenTheLastBytesArrived)
{
    struct Case {
        int64_t idleAtRead;  // what the library reports when the tick reads them
        int64_t announcedAt; // ms after the storing tick
    };
    const Case cases[] = {
        {-1, 150}, // the library cannot tell: counted from the storing tick
        {0, 150},  // arrived just now
        {1, 100},  // 101 ms after arrival at the second tick
        {20, 100}, {49, 100},
        {120, 0}, // the tick ran late: the line has been silent long enough already
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idleAtRead);
        FakeChannel fresh;
        fresh.openAt(9600);
        int64_t raisedAt = -1;
        QObject::connect(&fresh.comm, &cComm::OnComm, [&] { raisedAt = fresh.clock.now; });
        fresh.lib.serve({0x01, 0x03});
        fresh.lib.rxIdleMs = c.idleAtRead;
        fresh.tick();
        const int64_t storedAt = fresh.clock.now;
        for (int i = 0; i < 3 && raisedAt < 0; ++i)
            fresh.tick();
        EXPECT_EQ(raisedAt - storedAt, c.announcedAt);
    }
}

TEST_F(CommTest, BytesStillWaitingInTheLibraryCountAsArrivingNow)
{
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    // 1500 bytes arrived long ago; a tick takes at most 1024 of them.
    lib.rxIdleMs = 500;
    lib.serve(pattern(1500));
    tick();
    EXPECT_EQ(spy.count(), 0) << "the rest still waits: the burst has not ended";
    tick();
    EXPECT_EQ(spy.count(), 1) << "the last bytes came 500 ms ago";
    EXPECT_EQ(comm.GetData(), pattern(1500));
}

TEST_F(CommTest, GapHoldsAcrossA32BitTickWrap)
{
    clock.now = (int64_t{1} << 32) - 60;
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    lib.serve({0x11});
    tick();
    tick();
    tick();
    EXPECT_EQ(spy.count(), 0);
    tick();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(CommTest, NoBytesNoOnComm)
{
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    for (int i = 0; i < 200; ++i)
        tick();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST_F(CommTest, GetDataOfNothingGivesOneByte)
{
    EXPECT_EQ(comm.GetData().size(), 1u);
    openAt(9600);
    lib.serve({1, 2, 3});
    tick();
    EXPECT_EQ(comm.GetData().size(), 3u);
    EXPECT_EQ(comm.GetData().size(), 1u);
}

TEST_F(CommTest, GetComPortListProbesAllHundredNumbers)
{
    lib.availablePorts = {1, 3, 7};
    std::vector<int32_t> list = {42};
    EXPECT_EQ(comm.GetComPortList(list), 3);
    std::vector<int32_t> expected(100, 0);
    expected[0] = 1;
    expected[1] = 3;
    expected[2] = 7;
    EXPECT_EQ(list, expected);
    std::vector<Call> opens, closes;
    for (long n = 1; n <= 100; ++n) {
        opens.push_back({"sio_open", {n}});
        closes.push_back({"sio_close", {n}});
    }
    EXPECT_EQ(lib.callsNamed("sio_open"), opens);
    EXPECT_EQ(lib.callsNamed("sio_close"), closes);
    EXPECT_TRUE(lib.openPorts.empty());

    lib.availablePorts.clear();
    EXPECT_EQ(comm.GetComPortList(list), 0);
    EXPECT_EQ(list, std::vector<int32_t>(100, 0));
}

TEST_F(CommTest, FullBufferDropsFurtherBytes)
{
    openAt(9600);
    // 21 chunks of 1024 (a 20 KiB buffer plus one more), then a short one.
    const ByteArray all = pattern(21 * 1024 + 100, 7);
    lib.serve(all);
    QSignalSpy spy(&comm, &cComm::OnComm);
    for (int i = 0; i < 22; ++i)
        tick(10);
    EXPECT_TRUE(lib.readQueue.empty());
    EXPECT_EQ(comm.DataLen(), cComm::RecvBufferSize);
    const ByteArray got = comm.GetData();
    EXPECT_EQ(got, ByteArray(all.begin(), all.begin() + cComm::RecvBufferSize));
    // The burst is still announced, and the buffer takes bytes again.
    tick(101);
    EXPECT_EQ(spy.count(), 1);
    lib.serve({0x42});
    tick();
    EXPECT_EQ(comm.GetData(), ByteArray{0x42});
}

TEST_F(CommTest, AfterCloseHeldBytesAndOpenBurstStillDelivered)
{
    openAt(9600);
    QSignalSpy spy(&comm, &cComm::OnComm);
    lib.serve({0x10, 0x20});
    tick();
    comm.CloseComm();
    EXPECT_TRUE(timer.isActive());
    tick();
    tick();
    EXPECT_EQ(spy.count(), 0);
    tick();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(comm.DataLen(), 2);
    // The bytes survive a reopen until GetData takes them.
    ASSERT_EQ(comm.OpenComm(5, 9600, 0, 0), 0);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x10, 0x20}));
}

// A library that tells of arrivals lets the polling timer rest while the
// open port is quiet; one that cannot keeps the plain 50 ms tick.
TEST_F(CommTest, TimerRestsOnAQuietPortOnlyWhenTheLibraryTellsOfArrivals)
{
    for (bool notifies : {false, true}) {
        SCOPED_TRACE(notifies);
        FakeChannel fresh;
        fresh.lib.notifies = notifies;
        fresh.openAt(9600);
        EXPECT_TRUE(fresh.timer.isActive()) << "the open starts the ticks";
        EXPECT_FALSE(fresh.comm.Resting());
        fresh.tick();
        EXPECT_EQ(fresh.timer.isActive(), !notifies);
        EXPECT_EQ(fresh.comm.Resting(), notifies);
        EXPECT_EQ(fresh.lib.rxNotify.count(5), notifies ? 1u : 0u);
        EXPECT_EQ(fresh.timer.interval(), cComm::PollInterval);
    }
}

// Arrivals end the rest; the next tick comes when it would have come had the
// timer ticked on, and from there every 50 ms again.
TEST_F(CommTest, ArrivalWakesTheTimerOnItsRhythm)
{
    const struct {
        int sinceLastTick; // ms from the tick before the rest to the arrival
        int firstTickIn;   // ms from the arrival to the next tick
    } cases[] = {{1, 49}, {20, 30}, {49, 1}, {50, 0}, {70, 30}, {1234, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sinceLastTick);
        FakeChannel fresh;
        fresh.lib.notifies = true;
        fresh.openAt(9600);
        fresh.tick();
        ASSERT_TRUE(fresh.comm.Resting());
        fresh.clock.advance(c.sinceLastTick);
        fresh.lib.arrive(5, {0x01});
        EXPECT_FALSE(fresh.comm.Resting());
        EXPECT_TRUE(fresh.timer.isActive());
        EXPECT_EQ(fresh.timer.interval(), c.firstTickIn);
        // A second notice while awake changes nothing.
        fresh.lib.arrive(5, {0x02});
        EXPECT_EQ(fresh.timer.interval(), c.firstTickIn);
        fresh.tick(c.firstTickIn);
        EXPECT_EQ(fresh.timer.interval(), cComm::PollInterval);
        EXPECT_TRUE(fresh.timer.isActive()) << "a burst is being gathered";
    }
}

// From the arrival on, the channel runs as one that never rested: its ticks
// fall on the same 50 ms grid, OnComm comes at the same moment with the same
// bytes; it rests again once the listener has taken them. The polling timer
// is played in virtual time: a tick is due one interval after the timer last
// started or ticked.
TEST_F(CommTest, AfterAWakeBurstsRunAsWithThePlainTick)
{
    struct Trace {
        std::vector<int64_t> tickAt, onCommAt;
        std::vector<ByteArray> taken;
        bool restingAtEnd = false;
    };
    const auto run = [](bool notifies) {
        FakeChannel ch;
        ch.lib.notifies = notifies;
        ch.openAt(9600);
        const int64_t opened = ch.clock.now;
        Trace t;
        QObject::connect(&ch.comm, &cComm::OnComm, [&] { t.onCommAt.push_back(ch.clock.now); });
        // Two replies: the first in three pieces, the second more than one read takes.
        const std::vector<std::pair<int, ByteArray>> arrivals = {{123, {0x01, 0x03}},
                                                                 {131, {0x02, 0x00}},
                                                                 {168, {0x05, 0x78, 0x47}},
                                                                 {1012, pattern(1500)}};
        size_t next = 0;
        int64_t lastArrival = 0;
        int64_t due = opened + ch.timer.interval();
        for (int ms = 1; ms <= 2000; ++ms) {
            ch.clock.advance(1);
            const bool wasActive = ch.timer.isActive();
            while (next < arrivals.size() && arrivals[next].first == ms) {
                lastArrival = ch.clock.now;
                ch.lib.arrive(5, arrivals[next++].second);
            }
            if (!wasActive && ch.timer.isActive())
                due = ch.clock.now + ch.timer.interval();
            if (ch.timer.isActive() && ch.clock.now >= due) {
                // The library knows how long ago the last bytes came.
                ch.lib.rxIdleMs = ch.clock.now - lastArrival;
                t.tickAt.push_back(ch.clock.now);
                ch.comm.PollTick();
                due = ch.clock.now + ch.timer.interval();
            }
            // The listener takes the bytes 300 ms after OnComm, as the window does.
            if (!t.onCommAt.empty() && ch.clock.now == t.onCommAt.back() + 300)
                t.taken.push_back(ch.comm.GetData());
        }
        for (int64_t &at : t.tickAt)
            at -= opened;
        for (int64_t &at : t.onCommAt)
            at -= opened;
        t.restingAtEnd = ch.comm.Resting();
        return t;
    };
    const Trace plain = run(false);
    const Trace resting = run(true);
    EXPECT_EQ(plain.tickAt.size(), 40u);
    EXPECT_EQ(plain.onCommAt, (std::vector<int64_t>{300, 1150}));
    EXPECT_EQ(resting.onCommAt, plain.onCommAt);
    EXPECT_EQ(resting.taken, plain.taken);
    ASSERT_EQ(resting.taken.size(), 2u);
    EXPECT_EQ(resting.taken[0], (ByteArray{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}));
    EXPECT_EQ(resting.taken[1], pattern(1500));
    // The first tick after the open, then from each arrival to the first tick
    // after the bytes were taken.
    const std::vector<int64_t> expectedTicks = {50,   150,  200,  250,  300,  350,  400,  450,
                                                500,  550,  600,  650,  1050, 1100, 1150, 1200,
                                                1250, 1300, 1350, 1400, 1450, 1500};
    EXPECT_EQ(resting.tickAt, expectedTicks);
    EXPECT_TRUE(resting.restingAtEnd);
    EXPECT_FALSE(plain.restingAtEnd);
}

// The timer runs on after a close, as always; the closed port's notice is gone.
TEST_F(CommTest, CloseDuringARestStartsTheTicksAgain)
{
    lib.notifies = true;
    openAt(9600);
    tick();
    ASSERT_TRUE(comm.Resting());
    clock.advance(10);
    comm.CloseComm();
    EXPECT_FALSE(comm.Resting());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 40);
    EXPECT_TRUE(lib.rxNotify.empty());
    tick(40);
    EXPECT_TRUE(timer.isActive()) << "a closed port does not rest";
    EXPECT_EQ(timer.interval(), cComm::PollInterval);
    // Opening again starts a plain tick, and the next quiet tick rests.
    ASSERT_EQ(comm.OpenComm(5, 9600, 0, 0), 0);
    EXPECT_TRUE(timer.isActive());
    tick();
    EXPECT_TRUE(comm.Resting());
}

// A tick run by hand during a rest that finds bytes starts the ticks again.
TEST_F(CommTest, HandTickDuringARestThatFindsBytesStartsTheTicks)
{
    lib.notifies = true;
    openAt(9600);
    tick();
    ASSERT_TRUE(comm.Resting());
    lib.serve({0x42}); // no notice
    tick(20);
    EXPECT_FALSE(comm.Resting());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(comm.DataLen(), 1);
}

TEST(CommLifetime, DestructionStopsTimerAndCloses)
{
    FakeSerialLibrary lib;
    lib.availablePorts = {4};
    FakeClock clock;
    QTimer timer;
    {
        cComm comm(lib, clock);
        comm.InitObject(&timer);
        ASSERT_EQ(comm.OpenComm(4, 9600, 0, 0), 0);
        ASSERT_TRUE(timer.isActive());
        lib.clearCalls();
    }
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(lib.calls, (std::vector<Call>{{"sio_close", {4}}}));
    // The timer no longer reaches the channel.
    timer.start();
    QCoreApplication::processEvents();
}

TEST(CommLifetime, DestructionDuringARestStopsTimerAndDropsTheNotice)
{
    FakeSerialLibrary lib;
    lib.availablePorts = {4};
    lib.notifies = true;
    FakeClock clock;
    QTimer timer;
    {
        cComm comm(lib, clock);
        comm.InitObject(&timer);
        ASSERT_EQ(comm.OpenComm(4, 9600, 0, 0), 0);
        clock.advance(50);
        comm.PollTick();
        ASSERT_TRUE(comm.Resting());
    }
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(lib.rxNotify.empty());
    EXPECT_TRUE(lib.openPorts.empty());
}

} // namespace
