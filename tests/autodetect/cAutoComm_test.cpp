// The port search on its own: a fake serial library, a driven clock and the
// search timer's ticks delivered in virtual time.

#include <algorithm>
#include <map>

#include <QCoreApplication>
#include <QVariant>
#include <QTimer>
#include <gtest/gtest.h>

#include "autodetect/cAutoComm.h"
#include "autodetect/search_rig.h"
#include "codec/codec.h"
#include "serial/cComm.h"
#include "support/fake_clock.h"
#include "support/fake_serial_library.h"

namespace
{

const ByteArray &Probe = SearchProbe;
const std::vector<int32_t> &Rates = SearchRates;
const ByteArray &Answer = SearchAnswer;

SearchEvent start(int32_t p, int32_t r)
{
    return {0, SearchEvent::Start, p, r, false, {}};
}
SearchEvent end(int32_t p, int32_t r, bool ok)
{
    return {0, SearchEvent::End, p, r, ok, {}};
}
SearchEvent recv(int32_t p, int32_t r, ByteArray d)
{
    return {0, SearchEvent::Recv, p, r, false, std::move(d)};
}
SearchEvent allOk()
{
    return {0, SearchEvent::All, 0, 0, false, {}};
}

// The events a port produces when it opens at every rate and nothing answers.
std::vector<SearchEvent> silentPort(int32_t port)
{
    std::vector<SearchEvent> out;
    for (int32_t r : Rates) {
        out.push_back(start(port, r));
        out.push_back(end(port, r, false));
    }
    return out;
}

// The events of a port that does not open.
std::vector<SearchEvent> absentPort(int32_t port)
{
    return {start(port, 300), end(port, 300, false)};
}

class AutoCommTest : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeClock clock;
    cComm comm{lib, clock};
    QTimer timer;
    QPointer<cAutoComm> ac = new cAutoComm(nullptr, &clock);
    SearchRig rig{lib, clock, comm, timer};
    // The answer of RecvData's listener: go on after these (port, rate).
    std::function<bool(int32_t, int32_t)> goOn = [](int32_t, int32_t) { return false; };

    void SetUp() override
    {
        rig.tick = [this] {
            if (ac)
                ac->oTimer_Timer();
        };
        QObject::connect(
            ac, &cAutoComm::RecvData, ac,
            [this](const ByteArray &, bool &isContinue) {
                EXPECT_FALSE(isContinue) << "the flag is false on entry";
                isContinue = goOn(ac->ComPort(), ac->Baudrate());
            },
            Qt::DirectConnection);
        rig.listen(ac);
    }
    void TearDown() override { delete ac.data(); }

    void startSearch()
    {
        ac->InitComm(&comm, &timer, Probe);
        ac->StartAutoDetect();
        rig.started();
    }
};

void expectEvents(const std::vector<SearchEvent> &got, const std::vector<SearchEvent> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << "event " << i;
        EXPECT_EQ(got[i].port, want[i].port) << "event " << i;
        EXPECT_EQ(got[i].rate, want[i].rate) << "event " << i;
        EXPECT_EQ(got[i].ok, want[i].ok) << "event " << i;
        EXPECT_EQ(got[i].data, want[i].data) << "event " << i;
    }
}

std::vector<SearchEvent> concat(std::initializer_list<std::vector<SearchEvent>> parts)
{
    std::vector<SearchEvent> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(AutoCommBasics, RateListAndStartingValues)
{
    cAutoComm ac;
    EXPECT_EQ(ac.BaudList, Rates);
    EXPECT_EQ(ac.DetectState, 0);
    EXPECT_EQ(ac.BaudIndex, -1);
    EXPECT_EQ(ac.ComPort(), 0);
    EXPECT_EQ(ac.Baudrate(), 0) << "no rate is being tried yet";
    EXPECT_FALSE(ac.IsRunning());
    EXPECT_EQ(ac.property("ComPort").toInt(), 0);
}

TEST(AutoCommBasics, HexTextOfTheCodec)
{
    cAutoComm ac;
    EXPECT_EQ(ac.GetHEXString(Probe), QStringLiteral("00 03 00 00 00 05 84 18"));
    EXPECT_EQ(ac.GetHEXString({0xAB, 0x0C}), QStringLiteral("AB 0C"));
}

struct WaitCase {
    size_t bytes;
    int32_t rate;
    int32_t ms;
};

TEST(AutoCommBasics, WaitPerRate)
{
    const WaitCase cases[] = {
        {8, 300, 1200},
        {8, 600, 600},
        {8, 1200, 300},
        {8, 2400, 150},
        {8, 4800, 100},
        {8, 9600, 100},
        {8, 115200, 100},
        {8, 56000, 100},
        // halves go to the even neighbour: 112.5 -> 112, 337.5 -> 338
        {1, 400, 112},
        {3, 400, 338},
        // 45000 * 8 / 2000 = 180; 45000 * 8 / 1800 = 200; 8 / 3000 = 120
        {8, 2000, 180},
        {8, 1800, 200},
        {8, 3000, 120},
        // 101.1 -> 101, 100.9... -> 101 (never below 100 otherwise)
        {8, 3560, 101},
        {8, 3570, 101},
        {8, 3700, 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cAutoComm::ProbeWaitMs(c.bytes, c.rate), c.ms)
            << c.bytes << " bytes at " << c.rate;
}

TEST_F(AutoCommTest, InitCommClosesTheChannelAndSetsTheTimer)
{
    lib.availablePorts = {2};
    ASSERT_EQ(comm.OpenComm(2, 9600, 0, 0), 0);
    timer.setInterval(50);
    timer.start();
    ac->InitComm(&comm, &timer, Probe);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
    EXPECT_EQ(ac->ProbeFrame, Probe);
    EXPECT_EQ(ac->DetectState, 0);

    // Idle: a tick does nothing and leaves the timer stopped.
    lib.clearCalls();
    ac->oTimer_Timer();
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(timer.isActive());
}

TEST_F(AutoCommTest, FirstProbe300msAfterTheStartOnPort1At300)
{
    lib.availablePorts = {1};
    startSearch();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
    EXPECT_EQ(ac->DetectState, 1);
    EXPECT_TRUE(lib.written.empty());

    rig.run(100000, [&] { return !rig.events.empty(); });
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].t, 300);
    EXPECT_EQ(rig.events[0], start(1, 300));
    EXPECT_EQ(lib.written[1], Probe);
    EXPECT_EQ(lib.lastBaudCode[1], 5) << "300 bit/s";
    // one stop bit, no parity, 8 data bits
    EXPECT_EQ(lib.callsNamed("sio_ioctl").back().args, (std::vector<long>{1, 5, 3}));
    EXPECT_EQ(ac->DetectState, 2);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 1200);
}

TEST_F(AutoCommTest, AbsentPortsCostOnePairAndTenMilliseconds)
{
    startSearch();
    rig.run();
    std::vector<SearchEvent> want;
    for (int p = 1; p <= 16; ++p)
        want = concat({want, absentPort(p)});
    want.push_back(allOk());
    expectEvents(rig.events, want);
    for (int p = 1; p <= 16; ++p) {
        EXPECT_EQ(rig.events[2 * (p - 1)].t, 300 + 10 * (p - 1)) << "port " << p;
        EXPECT_EQ(rig.events[2 * (p - 1) + 1].t, 300 + 10 * (p - 1)) << "port " << p;
    }
    EXPECT_EQ(rig.events.back().t, 300 + 160);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 10);
    EXPECT_EQ(ac->ComPort(), 17);
    EXPECT_FALSE(ac->IsRunning());
    EXPECT_TRUE(lib.written.empty());
    // Every absent port was asked once, at 300 bit/s.
    EXPECT_EQ(lib.callsNamed("sio_open").size(), 16u);
}

// Each step's own work (here 3 ms: logging, repainting, opening) and a tick
// that fires late do not add up over the ports: every probe is due 10 ms
// after the one before was due.
TEST_F(AutoCommTest, StepWorkAndLateTicksDoNotAddUp)
{
    int steps = 0;
    QObject::connect(ac, &cAutoComm::StartDetect, ac, [&](int32_t, int32_t) {
        clock.advance(++steps == 5 ? 14 : 3); // the fifth step runs long
    });
    startSearch();
    rig.run();
    ASSERT_EQ(rig.only(SearchEvent::Start).size(), 16u);
    const auto starts = rig.only(SearchEvent::Start);
    for (int p = 1; p <= 16; ++p) {
        // After the long step the next one comes at once and the grid is
        // taken up again from there.
        const int64_t due = p <= 5 ? 300 + 10 * (p - 1) : 300 + 10 * (p - 1) + 4;
        EXPECT_EQ(starts[static_cast<size_t>(p - 1)].t, due) << "port " << p;
    }
    EXPECT_EQ(rig.events.back().t, 300 + 160 + 4);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 10) << "the search leaves its nominal step on the timer";
}

TEST_F(AutoCommTest, WaitsPerRateOnASilentPortAnd56000Skipped)
{
    lib.availablePorts = {1};
    startSearch();
    rig.run();
    expectEvents(rig.events, concat({silentPort(1), [] {
                                         std::vector<SearchEvent> v;
                                         for (int p = 2; p <= 16; ++p)
                                             v = concat({v, absentPort(p)});
                                         v.push_back(allOk());
                                         return v;
                                     }()}));
    // From each probe to its end: the wait of the rate; 56000 has no probe.
    const std::map<int32_t, int64_t> wait{{300, 1200}, {600, 600},   {1200, 300},  {2400, 150},
                                          {4800, 100}, {9600, 100},  {19200, 100}, {38400, 100},
                                          {56000, 0},  {57600, 100}, {115200, 100}};
    int64_t expectStart = 300;
    for (size_t i = 0; i < Rates.size(); ++i) {
        const auto &s = rig.events[2 * i];
        const auto &e = rig.events[2 * i + 1];
        EXPECT_EQ(s.t, expectStart) << s.rate;
        EXPECT_EQ(e.t - s.t, wait.at(s.rate)) << s.rate;
        expectStart = e.t + 10;
    }
    // One probe for every rate with a code, at that rate's code, on port 1.
    ByteArray probes;
    for (int i = 0; i < 10; ++i)
        probes.insert(probes.end(), Probe.begin(), Probe.end());
    EXPECT_EQ(lib.written[1], probes);
    std::vector<long> codes;
    for (const auto &c : lib.callsNamed("sio_ioctl"))
        codes.push_back(c.args[1]);
    EXPECT_EQ(codes, (std::vector<long>{5, 6, 7, 9, 10, 12, 13, 14, 15, 16}));
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(AutoCommTest, ModuleAt115200FoundAfter56000IsSkipped)
{
    lib.availablePorts = {1, 4};
    rig.modules = {{4, 115200, Answer, 5}};
    startSearch();
    rig.run();
    expectEvents(rig.events, concat({silentPort(1), absentPort(2), absentPort(3), [] {
                                         auto v = silentPort(4);
                                         v.pop_back(); // 115200 answers
                                         v.push_back(recv(4, 115200, Answer));
                                         v.push_back(end(4, 115200, true));
                                         v.push_back(allOk());
                                         return v;
                                     }()}));
    // 56000 opens nothing and costs a 10 ms step; 57600 follows on the same port.
    const auto it = std::find(rig.events.begin(), rig.events.end(), start(4, 56000));
    ASSERT_NE(it, rig.events.end());
    EXPECT_EQ((it + 1)->t, it->t);
    EXPECT_EQ(*(it + 2), start(4, 57600));
    EXPECT_EQ((it + 2)->t, it->t + 10);
    EXPECT_EQ(ac->ComPort(), 4);
    EXPECT_EQ(ac->Baudrate(), 115200);
    EXPECT_EQ(ac->ReplyBytes, Answer);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
}

TEST_F(AutoCommTest, ModuleAt57600Found)
{
    lib.availablePorts = {2};
    rig.modules = {{2, 57600, Answer, 5}};
    startSearch();
    rig.run();
    const auto recvs = rig.only(SearchEvent::Recv);
    ASSERT_EQ(recvs.size(), 1u);
    EXPECT_EQ(recvs[0], recv(2, 57600, Answer));
    EXPECT_EQ(rig.events[rig.events.size() - 2], end(2, 57600, true));
}

TEST_F(AutoCommTest, PortThatRefusesIsLeftAtOnce)
{
    lib.availablePorts = {3, 4};
    // Port 3 opens at the first rates but refuses from 2400 bit/s on.
    rig.onEvent = [&](const SearchEvent &e) {
        if (e.kind == SearchEvent::Start)
            lib.ioctlResult = (e.port == 3 && e.rate >= 2400) ? -1 : 0;
    };
    rig.modules = {{4, 300, Answer, 5}};
    startSearch();
    rig.run();
    expectEvents(rig.events,
                 concat({absentPort(1),
                         absentPort(2),
                         {start(3, 300), end(3, 300, false), start(3, 600), end(3, 600, false),
                          start(3, 1200), end(3, 1200, false), start(3, 2400), end(3, 2400, false)},
                         {start(4, 300), recv(4, 300, Answer), end(4, 300, true), allOk()}}));
    const auto it = std::find(rig.events.begin(), rig.events.end(), start(4, 300));
    EXPECT_EQ(it->t, (it - 1)->t + 10);
}

TEST_F(AutoCommTest, AnyBytesCountAsAnAnswer)
{
    const ByteArray noise{0x55};
    const ByteArray badCrc{0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00};
    for (const auto &reply : {noise, badCrc}) {
        FakeSerialLibrary lib2;
        FakeClock clock2;
        cComm comm2{lib2, clock2};
        QTimer timer2;
        cAutoComm ac2;
        SearchRig rig2{lib2, clock2, comm2, timer2};
        rig2.tick = [&] { ac2.oTimer_Timer(); };
        rig2.listen(&ac2);
        lib2.availablePorts = {2};
        rig2.modules = {{2, 9600, reply, 30}};
        ac2.InitComm(&comm2, &timer2, Probe);
        ac2.StartAutoDetect();
        rig2.started();
        rig2.run();
        const auto recvs = rig2.only(SearchEvent::Recv);
        ASSERT_EQ(recvs.size(), 1u);
        EXPECT_EQ(recvs[0], recv(2, 9600, reply));
        EXPECT_TRUE(rig2.finished());
        EXPECT_EQ(rig2.events[rig2.events.size() - 2], end(2, 9600, true));
    }
}

TEST_F(AutoCommTest, AnswerComingAfterTheWaitGoesToTheRateTriedThen)
{
    lib.availablePorts = {1};
    // At 300 bit/s the wait is 1200 ms and nothing comes in it. The module
    // answers 1215 ms after the probe, when the next rate is being tried.
    rig.modules = {{1, 300, Answer, 1215}};
    startSearch();
    rig.run();
    expectEvents(rig.events, {start(1, 300), end(1, 300, false), start(1, 600),
                              recv(1, 600, Answer), end(1, 600, true), allOk()});
    EXPECT_EQ(rig.events[1].t, 300 + 1200);
    EXPECT_EQ(rig.events[2].t, 300 + 1200 + 10);
    // stored at the poll of 1550, announced at 1700, handled 300 ms later
    EXPECT_EQ(rig.events[3].t, 1700 + 300);
    EXPECT_FALSE(comm.PortOpen());
}

// The channel announces the end of a burst only after 100 ms of silence, later
// than the waits of the fast rates: an answer that started to come in within
// the wait belongs to the rate probed.
TEST_F(AutoCommTest, AnswerArrivingWithinTheWaitStaysWithTheRateProbed)
{
    for (int32_t rate : Rates) {
        if (rate == 56000)
            continue;
        FakeSerialLibrary lib2;
        FakeClock clock2;
        cComm comm2{lib2, clock2};
        QTimer timer2;
        cAutoComm ac2;
        SearchRig rig2{lib2, clock2, comm2, timer2};
        rig2.tick = [&] { ac2.oTimer_Timer(); };
        rig2.listen(&ac2);
        lib2.availablePorts = {3};
        rig2.modules = {{3, rate, Answer, 20}};
        ac2.InitComm(&comm2, &timer2, Probe);
        ac2.StartAutoDetect();
        rig2.started();
        rig2.run();
        const auto recvs = rig2.only(SearchEvent::Recv);
        ASSERT_EQ(recvs.size(), 1u) << rate;
        EXPECT_EQ(recvs[0], recv(3, rate, Answer)) << rate;
        EXPECT_EQ(rig2.events[rig2.events.size() - 2], end(3, rate, true)) << rate;
        EXPECT_EQ(ac2.ComPort(), 3);
        EXPECT_EQ(ac2.Baudrate(), rate);
        // Only the rates before it were probed on port 3.
        const auto starts = rig2.only(SearchEvent::Start);
        EXPECT_EQ(starts.back(), start(3, rate)) << rate;
    }
}

TEST_F(AutoCommTest, BytesThatStopWithoutAnnouncementDoNotHoldTheSearch)
{
    lib.availablePorts = {1};
    startSearch();
    rig.run(100000, [&] { return !rig.events.empty(); });
    // A byte is stored during the wait but its burst is never announced
    // (nothing polls any more): the search holds once, then moves on.
    lib.serve({0x42});
    comm.PollTick();
    ac->oTimer_Timer(); // the wait ran out: bytes came in, so hold
    EXPECT_EQ(ac->DetectState, 2);
    EXPECT_EQ(timer.interval(), 300);
    EXPECT_TRUE(rig.only(SearchEvent::End).empty());
    ac->oTimer_Timer(); // nothing more came in
    expectEvents(rig.events, {start(1, 300), end(1, 300, false)});
    EXPECT_EQ(ac->DetectState, 1);
}

TEST_F(AutoCommTest, AnswerHandled300msAfterItsEnd)
{
    lib.availablePorts = {1};
    rig.modules = {{1, 300, Answer, 200}};
    startSearch();
    rig.run();
    expectEvents(rig.events, {start(1, 300), recv(1, 300, Answer), end(1, 300, true), allOk()});
    // bytes at 500, announced at the poll of 650, step at 950
    EXPECT_EQ(rig.events[1].t, 950);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(AutoCommTest, ListenerThatAsksToGoOnGetsTheNextRateOnTheSamePort)
{
    lib.availablePorts = {1};
    rig.modules = {{1, 300, Answer, 20}, {1, 600, Answer, 20}, {1, 1200, Answer, 20}};
    goOn = [](int32_t, int32_t rate) { return rate < 1200; };
    startSearch();
    rig.run();
    expectEvents(rig.events, {start(1, 300), recv(1, 300, Answer), end(1, 300, true), start(1, 600),
                              recv(1, 600, Answer), end(1, 600, true), start(1, 1200),
                              recv(1, 1200, Answer), end(1, 1200, true), allOk()});
    EXPECT_EQ(rig.events[3].t, rig.events[2].t + 10);
}

TEST_F(AutoCommTest, EventsRunAfterTheCloseAndAfterTheProbe)
{
    lib.availablePorts = {1};
    std::vector<std::string> seen;
    // Posted before the close: runs when the step lets events run, before
    // the port is opened.
    QObject::connect(ac, &cAutoComm::StartDetect, ac, [&](int32_t, int32_t) {
        QTimer::singleShot(0, ac, [&] {
            seen.push_back(comm.PortOpen() ? "open" : "closed");
            seen.push_back(lib.callsNamed("sio_open").empty() ? "not yet opened" : "opened");
        });
    });
    // Posted by the write: runs before the step sets its wait.
    QObject::connect(&comm, &cComm::OnSend, ac, [&](const ByteArray &) {
        QTimer::singleShot(
            0, ac, [&] { seen.push_back(ac->DetectState == 2 ? "waiting" : "not waiting"); });
    });
    startSearch();
    rig.run(100000, [&] { return !rig.events.empty(); });
    EXPECT_EQ(seen, (std::vector<std::string>{"closed", "not yet opened", "not waiting"}));
    EXPECT_EQ(ac->DetectState, 2);
}

TEST_F(AutoCommTest, TickDuringTheStepDoesNotStartASecondStep)
{
    lib.availablePorts = {1};
    int reentries = 0;
    QObject::connect(ac, &cAutoComm::StartDetect, ac, [&](int32_t, int32_t) {
        QTimer::singleShot(0, ac, [&] {
            ++reentries;
            ac->oTimer_Timer();
        });
    });
    startSearch();
    rig.run(100000, [&] { return !rig.events.empty(); });
    EXPECT_EQ(reentries, 1);
    expectEvents(rig.events, {start(1, 300)});
    EXPECT_EQ(lib.written[1], Probe);
    EXPECT_EQ(ac->DetectState, 2);
    EXPECT_EQ(timer.interval(), 1200);
    // The search goes on normally afterwards.
    rig.run(100000, [&] { return rig.events.size() >= 3; });
    expectEvents(rig.events, {start(1, 300), end(1, 300, false), start(1, 600)});
}

TEST_F(AutoCommTest, AnnouncementInAnyStateLeadsToAnAnswer300msLater)
{
    lib.availablePorts = {1};
    startSearch();
    rig.run(100000, [&] { return !rig.events.empty(); });
    ASSERT_EQ(ac->DetectState, 2);
    comm.OnComm(); // as the channel does at the end of a burst
    EXPECT_EQ(ac->DetectState, 3);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
}

TEST_F(AutoCommTest, ObjectReleasedInsideAllOkIsNotTouchedAfterwards)
{
    startSearch();
    QObject::connect(ac, &cAutoComm::AllOK, [&] { delete ac.data(); });
    rig.tick = [&] {
        if (ac)
            ac->oTimer_Timer();
    };
    rig.run(100000, [&] { return ac.isNull(); });
    EXPECT_TRUE(ac.isNull());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 10);
}

TEST_F(AutoCommTest, ObjectDestroyedWhileTheStepLetsEventsRun)
{
    lib.availablePorts = {1};
    QObject::connect(ac, &cAutoComm::StartDetect, ac,
                     [&](int32_t, int32_t) { QTimer::singleShot(0, [&] { delete ac.data(); }); });
    startSearch();
    lib.clearCalls();
    ac->oTimer_Timer();
    EXPECT_TRUE(ac.isNull());
    // The step ended with its object: no port opened, nothing written, the
    // timer stopped and no longer driving anything.
    EXPECT_TRUE(lib.callsNamed("sio_open").empty());
    EXPECT_TRUE(lib.written.empty());
    EXPECT_FALSE(timer.isActive());
    comm.OnComm();
    EXPECT_FALSE(timer.isActive());
}

TEST_F(AutoCommTest, DestroyingARunningSearchStopsTheTimer)
{
    lib.availablePorts = {1};
    startSearch();
    rig.run(100000, [&] { return !rig.events.empty(); });
    ASSERT_TRUE(timer.isActive());
    delete ac.data();
    EXPECT_FALSE(timer.isActive());
    comm.OnComm();
    EXPECT_FALSE(timer.isActive()) << "no longer listening to the channel";
}

TEST_F(AutoCommTest, DestroyingAFinishedSearchLeavesTheTimerToItsOwner)
{
    startSearch();
    rig.run();
    ASSERT_TRUE(rig.finished());
    timer.start(300); // the owner uses its timer again
    delete ac.data();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 300);
}

TEST(AutoCommLifetime, DestroyedIdleOrWithoutChannelIsSafe)
{
    FakeSerialLibrary lib;
    FakeClock clock;
    QTimer timer;
    {
        cAutoComm ac;
    }
    {
        auto comm = std::make_unique<cComm>(lib, clock);
        cAutoComm ac;
        ac.InitComm(comm.get(), &timer, Probe);
        ac.StartAutoDetect();
        comm.reset(); // the channel goes first
        ac.oTimer_Timer();
        EXPECT_EQ(ac.ComPort(), 1);
    }
    EXPECT_FALSE(timer.isActive());
}

} // namespace
