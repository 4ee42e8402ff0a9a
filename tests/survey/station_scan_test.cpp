// One line's station scan against a fake bus: which stations answer, what a
// damaged, foreign or gateway reply means, the wait per station, and the
// station lists the command line takes.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "codec/codec.h"
#include "module/registers.h"
#include "module/requests.h"
#include "support/fake_port.h"
#include "survey/station_scan.h"

using namespace tq08cli;

namespace
{

ByteArray Frame(const QString &text)
{
    return tq08::RequestFrame(text).value();
}

// The reply of `station` to the ID read, with ID `id`.
ByteArray IdReply(int station, uint16_t id)
{
    return Frame(QStringLiteral("%1 03 02 %2 %3")
                     .arg(station, 2, 16, QLatin1Char('0'))
                     .arg(id >> 8, 2, 16, QLatin1Char('0'))
                     .arg(id & 0xFF, 2, 16, QLatin1Char('0')));
}

// Whether the Modbus PDU `pdu` (function, then its data) is the read a module
// answers with its ID: one holding register, the ID register.
bool IsIdRead(const uint8_t *pdu, size_t size)
{
    return size == 5 && pdu[0] == tq08::Fn::ReadHolding &&
           pdu[1] * 256 + pdu[2] == tq08::Reg::RandomId && pdu[3] * 256 + pdu[4] == 1;
}

// Whether `bytes` is an RTU frame of the ID read, its check sum right.
bool IsIdRequest(const std::vector<uint8_t> &bytes)
{
    return bytes.size() == 8 && CheckCRC(ByteArray(bytes.begin(), bytes.end()), 8) &&
           IsIdRead(bytes.data() + 1, 5);
}

// A line of modules behind a fake port: each request to a station gets that
// station's scripted answers, one per request, a moment later. The modules
// answer the ID read only: any other request, of another register, count or
// function, goes unanswered.
class FakeBus
{
public:
    // Answers per station, in order; the last one repeats. Empty: silence.
    std::map<int, std::vector<ByteArray>> answers;
    std::map<int, int> asked;
    int delayMs = 1;
    // Whether the port tells of arrivals; without, the link polls.
    bool notifies = false;

    // The bus's port, for a link to hold.
    std::unique_ptr<Port> OpenPort()
    {
        auto line = std::make_shared<FakePort::Line>();
        line->notifies = notifies;
        const std::weak_ptr<FakePort::Line> weak = line;
        line->onWrite = [this, weak](const std::vector<uint8_t> &bytes) {
            const int station = bytes[0];
            const int k = asked[station]++;
            if (!IsIdRequest(bytes))
                return;
            auto it = answers.find(station);
            if (it == answers.end() || it->second.empty())
                return;
            const ByteArray reply = it->second[std::min<size_t>(k, it->second.size() - 1)];
            if (reply.empty())
                return;
            QTimer::singleShot(delayMs, Qt::PreciseTimer, [weak, reply] {
                if (const auto l = weak.lock())
                    l->Arrive(reply);
            });
        };
        return std::make_unique<FakePort>(line);
    }
};

struct Scanned {
    std::vector<StationFinding> found;
    std::vector<int> reported; // the stations onStation told of, in order
    bool finished = false;
};

Scanned Scan(FakeBus &bus, std::vector<int> stations, int turnaroundMs = 15,
             int stopAfter = 0)
{
    Link link;
    EXPECT_EQ(link.Open(bus.OpenPort(), LineSettings{9600, 0, 1}), 0);
    StationScan scan(link, std::move(stations), StationWait{turnaroundMs, std::nullopt});
    Scanned r;
    QEventLoop loop;
    scan.onStation = [&](int done, int, const StationFinding &f) {
        r.reported.push_back(f.station);
        if (stopAfter > 0 && done == stopAfter)
            scan.Stop();
    };
    scan.onFinished = [&] {
        r.finished = true;
        loop.quit();
    };
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    scan.Start();
    if (scan.Running())
        loop.exec();
    r.found = scan.Found();
    return r;
}

} // namespace

TEST(ParseStations, TakesRangesAndListsAndRefusesTheRest)
{
    struct Case {
        const char *text;
        std::vector<int> stations; // empty: refused
    };
    std::vector<int> all;
    for (int s = 1; s <= 254; ++s)
        all.push_back(s);
    const Case cases[] = {
        {"1-254", all},
        {"1-10,20", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20}},
        {"5", {5}},
        {" 3 , 1-2 ", {3, 1, 2}},
        {"2,2,1-3", {2, 1, 3}},
        {"254", {254}},
        {"0", {}},
        {"255", {}},
        {"1-255", {}},
        {"0-5", {}},
        {"10-5", {}},
        {"a", {}},
        {"1-", {}},
        {"", {}},
        {"1-2-3", {}},
        {"3.5", {}},
        {"1,,2", {}},
        {"-3", {}},
    };
    for (const Case &c : cases) {
        QString refusal;
        const auto list = ParseStations(QString::fromLatin1(c.text), refusal);
        if (c.stations.empty()) {
            EXPECT_FALSE(list.has_value()) << c.text;
            EXPECT_FALSE(refusal.isEmpty()) << c.text;
        } else {
            ASSERT_TRUE(list.has_value()) << c.text << ": " << refusal.toStdString();
            EXPECT_EQ(*list, c.stations) << c.text;
        }
    }
}

TEST(StationWait, IsTheRequestOnTheWirePlusTheTurnaroundOrAGatewaysWait)
{
    struct Case {
        LineSettings line;
        int turnaround;
        int budget;
        Link::Kind kind = Link::Kind::Rtu;
        std::optional<int> timeout;
    };
    // Eight request bytes: 8 x 10 bits at 8 N 1, 8 x 11 with parity or a
    // second stop bit, rounded up to whole milliseconds.
    const Case cases[] = {
        {{9600, 0, 1}, 15, 9 + 15},   // 80 bits: 8.33 ms
        {{9600, 2, 1}, 15, 10 + 15},  // 88 bits: 9.17 ms
        {{9600, 0, 2}, 20, 10 + 20},  // 88 bits
        {{115200, 0, 1}, 15, 1 + 15}, // 0.69 ms
        {{1200, 0, 1}, 0, 67},        // 66.7 ms
        // --timeout counts on a serial line no more than it did.
        {{9600, 0, 1}, 15, 9 + 15, Link::Kind::Rtu, 700},
        // Through a device server --timeout, where given, is the wait.
        {{9600, 0, 1}, 15, 9 + 15, Link::Kind::RtuOverTcp},
        {{9600, 0, 1}, 15, 700, Link::Kind::RtuOverTcp, 700},
        // Behind a gateway: the gateway's own wait, whatever the line.
        {{9600, 0, 1}, 15, DefaultGatewayWaitMs, Link::Kind::ModbusTcp},
        {{1200, 0, 1}, 15, 2500, Link::Kind::ModbusTcp, 2500},
    };
    for (const Case &c : cases) {
        Link link;
        ASSERT_EQ(link.Open(std::make_unique<FakePort>(std::make_shared<FakePort::Line>()), c.line,
                            c.kind),
                  0);
        EXPECT_EQ(StationWaitMs(link, {c.turnaround, c.timeout}), c.budget)
            << c.line.baud << " kind " << int(c.kind);
    }
}

TEST(ClassifyStationReply, TellsModulesFromGatewaysNoiseAndOtherStations)
{
    struct Case {
        const char *name;
        ReplyStatus status;
        ByteArray reply;
        StationAnswer answer;
    };
    const Case cases[] = {
        {"silence", ReplyStatus::None, {}, StationAnswer::Absent},
        {"the ID", ReplyStatus::Complete, IdReply(3, 0x1A2B), StationAnswer::Module},
        {"another station's ID", ReplyStatus::Complete, IdReply(4, 0x1A2B),
         StationAnswer::Foreign},
        {"gateway: path unavailable", ReplyStatus::Exception, Frame(QStringLiteral("03 83 0A")),
         StationAnswer::Absent},
        {"gateway: no response", ReplyStatus::Exception, Frame(QStringLiteral("03 83 0B")),
         StationAnswer::Absent},
        {"illegal address", ReplyStatus::Exception, Frame(QStringLiteral("03 83 02")),
         StationAnswer::Refused},
        {"another station's exception", ReplyStatus::Exception, Frame(QStringLiteral("09 83 02")),
         StationAnswer::Foreign},
        {"damaged", ReplyStatus::Damaged, {0x03, 0x03, 0x02, 0x55}, StationAnswer::Damaged},
        {"a good frame of another function", ReplyStatus::Complete,
         Frame(QStringLiteral("03 04 02 00 01")), StationAnswer::Damaged},
        {"a good frame of two registers", ReplyStatus::Complete,
         Frame(QStringLiteral("03 03 04 00 01 00 02")), StationAnswer::Damaged},
        {"port gone", ReplyStatus::PortLost, {}, StationAnswer::PortLost},
    };
    for (const Case &c : cases) {
        Exchange ex;
        ex.status = c.status;
        ex.reply = c.reply;
        EXPECT_EQ(ClassifyStationReply(ex, 3), c.answer) << c.name;
    }
}

TEST(StationScan, FindsEveryModuleWithItsIdAndReportsCollisionsAndStrangers)
{
    FakeBus bus;
    bus.notifies = true;
    const ByteArray garbled = {0x03, 0x03, 0x02, 0x5A, 0xA5, 0x00, 0x00};
    bus.answers[1] = {IdReply(1, 0x1111)};
    bus.answers[2] = {IdReply(2, 0xBEEF)};
    bus.answers[3] = {garbled};                      // two modules at once, every time
    bus.answers[4] = {Frame(QStringLiteral("04 83 0B"))}; // a gateway: nobody there
    bus.answers[6] = {garbled, IdReply(6, 0x0606)};  // noise once, then the module
    bus.answers[7] = {IdReply(9, 0x0909)};           // someone answers for station 9
    bus.answers[8] = {Frame(QStringLiteral("08 83 01"))};
    const Scanned r = Scan(bus, {1, 2, 3, 4, 5, 6, 7, 8, 10});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.reported, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
    ASSERT_EQ(r.found.size(), 6u);
    EXPECT_EQ(r.found[0].station, 1);
    EXPECT_EQ(r.found[0].answer, StationAnswer::Module);
    EXPECT_EQ(r.found[0].id, 0x1111);
    EXPECT_EQ(r.found[1].station, 2);
    EXPECT_EQ(r.found[1].id, 0xBEEF);
    EXPECT_EQ(r.found[2].station, 3);
    EXPECT_EQ(r.found[2].answer, StationAnswer::Damaged);
    EXPECT_EQ(r.found[2].Problem().toStdString(),
              "collision or noise at station 3 (two modules may share this address)");
    EXPECT_EQ(r.found[3].station, 6);
    EXPECT_EQ(r.found[3].answer, StationAnswer::Module);
    EXPECT_EQ(r.found[3].id, 0x0606);
    EXPECT_EQ(r.found[4].station, 7);
    EXPECT_EQ(r.found[4].answer, StationAnswer::Foreign);
    EXPECT_EQ(r.found[4].from, 9);
    EXPECT_EQ(r.found[5].station, 8);
    EXPECT_EQ(r.found[5].answer, StationAnswer::Refused);
    EXPECT_EQ(r.found[5].exception, 1);
    // A damaged reply is asked again once; nothing else is.
    const std::map<int, int> asked = {{1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 1},
                                      {6, 2}, {7, 1}, {8, 1}, {10, 1}};
    EXPECT_EQ(bus.asked, asked);
}

TEST(StationScan, WorksWhereTheLibraryGivesNoNotices)
{
    FakeBus bus;
    bus.notifies = false;
    bus.answers[2] = {IdReply(2, 0x0002)};
    const Scanned r = Scan(bus, {1, 2, 3});
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].station, 2);
    EXPECT_EQ(r.found[0].id, 2);
}

TEST(StationScan, AnAbsentStationCostsItsBudgetAndAReplyEndsTheWaitAtOnce)
{
    // Generous bounds: this checks the wait is the line's budget (24 ms at
    // 9600 bit/s with 15 ms), not a fixed half second.
    FakeBus bus;
    bus.notifies = true;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(Scan(bus, {1, 2, 3, 4, 5}).found.empty());
    const qint64 absent = t.elapsed();
    EXPECT_GE(absent, 5 * 24);
    EXPECT_LT(absent, 5 * 24 + 1500);

    FakeBus answering;
    answering.notifies = true;
    for (int s = 1; s <= 5; ++s)
        answering.answers[s] = {IdReply(s, static_cast<uint16_t>(s))};
    // With a long allowance, five answers that come after 1 ms still take
    // far less than one allowance each.
    t.restart();
    const Scanned r = Scan(answering, {1, 2, 3, 4, 5}, 2000);
    EXPECT_EQ(r.found.size(), 5u);
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(StationScan, StopEndsAtOnceWithWhatWasFound)
{
    FakeBus bus;
    bus.notifies = true;
    bus.answers[1] = {IdReply(1, 0x0101)};
    bus.answers[5] = {IdReply(5, 0x0505)};
    const Scanned r = Scan(bus, {1, 2, 3, 4, 5}, 15, 2);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.reported, (std::vector<int>{1, 2}));
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].station, 1);
    EXPECT_EQ(bus.asked.count(3), 0u);
}

// Behind a Modbus TCP gateway that works through its requests one at a time
// and answers exception 11 after its own wait (70 ms, longer than the 30 ms
// given here and the hold of one more wait after it): the module at station
// 5 answers at once, but only once the gateway is through with station 4,
// after 5's wait is over. Its transaction
// id makes the late answer certainly 5's: 5 is found, in its place. The
// module answers the ID read only; for anything else the gateway answers
// exception 11 too.
TEST(StationScan, BehindABusyGatewayALateAnswerFindsItsOwnStation)
{
    struct Gateway {
        QElapsedTimer clock;
        double busyUntil = 0;
        std::shared_ptr<FakePort::Line> line = std::make_shared<FakePort::Line>();
        void Heard(const uint8_t *buf, size_t size)
        {
            const int unit = buf[6];
            const bool module = unit == 5 && IsIdRead(buf + 7, size - 7);
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            busyUntil = std::max(now, busyUntil) + (module ? 1 : 70);
            const ByteArray pdu = module ? ByteArray{0x03, 0x02, 0x05, 0x55}
                                         : ByteArray{0x83, 0x0B};
            ByteArray mbap = {buf[0], buf[1], 0, 0, 0, uint8_t(pdu.size() + 1), uint8_t(unit)};
            mbap.insert(mbap.end(), pdu.begin(), pdu.end());
            const std::weak_ptr<FakePort::Line> weak = line;
            QTimer::singleShot(static_cast<int>(busyUntil - now), Qt::PreciseTimer,
                               [weak, mbap] {
                                   if (const auto l = weak.lock())
                                       l->Arrive(mbap);
                               });
        }
    } gateway;
    gateway.line->onWrite = [&gateway](const std::vector<uint8_t> &bytes) { gateway.Heard(bytes.data(), bytes.size()); };
    gateway.clock.start();
    Link link;
    ASSERT_EQ(link.Open(std::make_unique<FakePort>(gateway.line), LineSettings{9600, 0, 1},
                        Link::Kind::ModbusTcp),
              0);
    StationScan scan(link, {3, 4, 5, 6, 7}, StationWait{15, 30});
    std::vector<std::pair<int, bool>> reported; // station, late
    QEventLoop loop;
    scan.onStation = [&](int, int, const StationFinding &f) { reported.emplace_back(f.station, f.late); };
    scan.onFinished = [&] { loop.quit(); };
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    scan.Start();
    if (scan.Running())
        loop.exec();
    ASSERT_FALSE(scan.Running());
    ASSERT_EQ(scan.Found().size(), 1u);
    EXPECT_EQ(scan.Found()[0].station, 5);
    EXPECT_EQ(scan.Found()[0].answer, StationAnswer::Module);
    EXPECT_EQ(scan.Found()[0].id, 0x0555);
    EXPECT_TRUE(scan.Found()[0].late);
    // Every station once in turn, and 5 again when its answer came.
    ASSERT_EQ(std::count(reported.begin(), reported.end(), std::make_pair(5, true)), 1);
    std::vector<int> inTurn;
    for (const auto &[station, late] : reported)
        if (!late)
            inTurn.push_back(station);
    EXPECT_EQ(inTurn, (std::vector<int>{3, 4, 5, 6, 7}));
}

// Behind a gateway that answers every request in turn, late ones too: when
// the last station's wait ends with answers still owed, the scan listens on
// while answers keep coming (each within twice the wait of the one before),
// and ends as soon as the last request's answer is in; an answer shows the
// gateway through with every request before it, so silence before an answer
// owes nothing. 30 ms per station.
TEST(StationScan, AfterTheLastStationTheAnswersAGatewayStillOwesAreWaitedFor)
{
    struct Case {
        const char *name;
        std::map<int, int> delayMs; // after the gateway gets to the request; none: silence
        std::vector<int> stations;
        std::vector<int> found;
    };
    const Case cases[] = {
        // All three answers come after the last wait: 100, 140 and 180 ms.
        {"station 1 takes 100 ms, the others 40 ms each", {{1, 100}, {2, 40}, {3, 40}}, {1, 2, 3},
         {1, 2, 3}},
        {"a silent station, then a module that answers at once", {{2, 0}}, {1, 2}, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Gateway {
            QElapsedTimer clock;
            double busyUntil = 0;
            double lastAnswerMs = 0;
            std::map<int, int> delayMs;
            std::shared_ptr<FakePort::Line> line = std::make_shared<FakePort::Line>();
            void Heard(const uint8_t *buf, size_t)
            {
                const int unit = buf[6];
                if (!delayMs.count(unit))
                    return;
                const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                busyUntil = std::max(now, busyUntil) + delayMs[unit];
                const ByteArray pdu = {0x03, 0x02, 0x00, uint8_t(unit)};
                ByteArray mbap = {buf[0], buf[1], 0, 0, 0, uint8_t(pdu.size() + 1), uint8_t(unit)};
                mbap.insert(mbap.end(), pdu.begin(), pdu.end());
                const std::weak_ptr<FakePort::Line> weak = line;
                QTimer::singleShot(static_cast<int>(busyUntil - now), Qt::PreciseTimer,
                                   [this, weak, mbap] {
                                       lastAnswerMs =
                                           static_cast<double>(clock.nsecsElapsed()) / 1e6;
                                       if (const auto l = weak.lock())
                                           l->Arrive(mbap);
                                   });
            }
        } gateway;
        gateway.delayMs = c.delayMs;
        gateway.line->onWrite = [&gateway](const std::vector<uint8_t> &bytes) {
            gateway.Heard(bytes.data(), bytes.size());
        };
        gateway.clock.start();
        Link link;
        ASSERT_EQ(link.Open(std::make_unique<FakePort>(gateway.line), LineSettings{9600, 0, 1},
                            Link::Kind::ModbusTcp),
                  0);
        StationScan scan(link, c.stations, StationWait{15, 30});
        EXPECT_EQ(scan.LateWaitMs(), LateAnswerWaits * 30);
        QEventLoop loop;
        double endedMs = 0;
        scan.onFinished = [&] {
            endedMs = static_cast<double>(gateway.clock.nsecsElapsed()) / 1e6;
            loop.quit();
        };
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        scan.Start();
        if (scan.Running())
            loop.exec();
        ASSERT_FALSE(scan.Running());
        std::vector<int> found;
        for (const StationFinding &f : scan.Found())
            found.push_back(f.station);
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(scan.Unanswered().empty());
        // Ended by the last answer, not by the end of a wait for another.
        EXPECT_LT(endedMs - gateway.lastAnswerMs, scan.LateWaitMs() / 2.0);
    }
}
