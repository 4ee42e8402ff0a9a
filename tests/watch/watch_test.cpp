// tq08r watch without a line: what it makes of frames (the witness and the
// words for them), and the command on a fake port, which shows
// that it never writes to the port.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <csignal>

#include "cli/cli.h"
#include "codec/codec.h"
#include "serial/port_devices.h"
#include "support/fake_port_library.h"
#include "watch/describe.h"
#include "watch/witness.h"
#include "support/rtu_frame.h"

using namespace tq08cli;
using tq08link::FoundFrame;
using tq08link::Verdict;

namespace
{

// Hand-built Modbus frames are checked at three levels: the words for a single frame, the witness
// that turns timed frames into events and per-station counts, and the whole watch command on a
// fake port. The witness tests feed frames through Frame in time order and then move the clock on
// with Tick, so they run on made-up times. The command tests wait in real time. The constants
// below are shared by these levels, and SetCh2 stands for both a request and its reply, because a
// single-register write is echoed unchanged and only its verdict or its place in the order tells
// the two apart.
const ByteArray SetCh2 = WithCrc({0x03, 0x06, 0x01, 0xA5, 0x25, 0x80});
const ByteArray GetBaud = WithCrc({0x03, 0x03, 0x00, 0x1F, 0x00, 0x01});
// The register's value is the code 6, which the words give as baud 19200; GetBaud has to be known
// to tell which register it belongs to.
const ByteArray BaudReply = WithCrc({0x03, 0x03, 0x02, 0x00, 0x06});
const ByteArray GetOutputs = WithCrc({0x01, 0x03, 0x01, 0xA4, 0x00, 0x02});
const ByteArray OutputsReply = WithCrc({0x01, 0x03, 0x04, 0x1F, 0x40, 0x00, 0x00});
const ByteArray Plain = WithCrc({0x09, 0x03, 0x10, 0x00, 0x00, 0x02});
const ByteArray PlainReply = WithCrc({0x09, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
// Function 16 from register 0x01F4, count 2, with 4 data bytes: 0x1F40 is 8000 and 0x3E80 is
// 16000, which read as 10 and 20 mA at 800 steps per mA.
const ByteArray ManyWrite = WithCrc({0x02, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x1F, 0x40, 0x3E, 0x80});
const ByteArray NoRequest; // a reply seen with no request before it
// The function byte is 0x06 with its top bit set, so this answers SetCh2 and not GetBaud, though
// both go to station 3; the byte after it is the exception code.
const ByteArray Exception = WithCrc({0x03, 0x86, 0x02});

// The same bytes can need different words. SetCh2 is "set CH2 output" as a request and "done" as a
// reply, and a read reply holds values without addresses, so those come from its request.
TEST(WatchWords, RequestsAndRepliesInTheModulesTerms)
{
    using tq08::Unit;
    struct Case {
        ByteArray frame;
        // Three states share this pointer: null picks DescribeRequest, a filled frame gives the
        // reply its context, and the empty NoRequest is a reply whose request was not seen. That
        // is why PlainReply reads "0x1000 = 1, 0x1001 = 2" with Plain but only "values 1, 2" with
        // NoRequest.
        const ByteArray *request; // null: the frame is a request
        // The unit changes only the words: raw 8000 is 10.0000 mA or 5.0000 V, and with Unit::Raw
        // the number stands alone.
        Unit unit;
        const char *want;
    } cases[] = {
        {SetCh2, nullptr, Unit::Milliamps, "set CH2 output 12.0000 mA (9600)"},
        {SetCh2, nullptr, Unit::Raw, "set CH2 output 9600"},
        {SetCh2, &SetCh2, Unit::Raw, "done"},
        {GetBaud, nullptr, Unit::Raw, "get baud"},
        {BaudReply, &GetBaud, Unit::Raw, "baud 19200"},
        {GetOutputs, nullptr, Unit::Volts, "get CH1 output, CH2 output"},
        {OutputsReply, &GetOutputs, Unit::Volts,
         "CH1 output 5.0000 V (8000), CH2 output 0.0000 V (0)"},
        {Plain, nullptr, Unit::Raw, "read holding registers 0x1000 count 2"},
        {PlainReply, &Plain, Unit::Raw, "0x1000 = 1, 0x1001 = 2"},
        {PlainReply, &NoRequest, Unit::Raw, "values 1, 2"},
        {ManyWrite, nullptr, Unit::Milliamps,
         "set CH1 powerup 10.0000 mA (8000), CH2 powerup 20.0000 mA (16000)"},
        {WithCrc({0x01, 0x06, 0x00, 0x25, 0xA5, 0x5A}), nullptr, Unit::Raw, "restart"},
        {WithCrc({0x01, 0x06, 0x00, 0x23, 0x00, 0x02}), nullptr, Unit::Raw, "set parity even"},
        {WithCrc({0x01, 0x06, 0x12, 0x34, 0x00, 0x07}), nullptr, Unit::Raw,
         "write register 0x1234 = 7"},
        {WithCrc({0x01, 0x01, 0x00, 0x00, 0x00, 0x0A}), nullptr, Unit::Raw,
         "read coils 0x0000 count 10"},
        {Exception, &SetCh2, Unit::Raw, "exception 2 (illegal data address)"},
    };
    for (const Case &c : cases) {
        const QString got = c.request ? DescribeReply(c.frame, c.request, c.unit)
                                      : DescribeRequest(c.frame, c.unit);
        // The frame's hex goes with a failure, because the cases have no names and the loop runs
        // on after a mismatch.
        EXPECT_EQ(got.toStdString(), c.want) << GetHEXString(c.frame).toStdString();
    }
}

// Places a frame on the line by its start in milliseconds. The end is derived from the length at 1
// ms a byte, so the 8 bytes of SetCh2 started at 20 ms run from 20000 to 28000 microseconds. Gaps
// in the tests are to be reckoned from that end, not from the start.
FoundFrame At(double ms, const ByteArray &bytes, Verdict v)
{
    return FoundFrame{ms * 1000, ms * 1000 + 1000.0 * bytes.size(), bytes, v};
}

using Kind = WatchEvent::Kind;

// Each case gets a fresh witness, since an open request or a collision left over from one case
// would change what the next one's frames mean.
TEST(Witness, PairsExchangesAndNamesTheTroubleOnTheLine)
{
    struct Case {
        const char *name;
        std::vector<FoundFrame> frames;
        // Needed because silence brings no frame: a time-out shows only when the clock is moved
        // on. GetBaud ends at 8 ms, so a tick at 1100 ms is past the 1000 ms allowed for its
        // reply.
        double tickMs; // told after the frames
        std::vector<Kind> kinds;
        // One flag for three causes, so a case has to be built so that only the meant one can
        // apply. The reply to GetOutputs starts 12 ms after its request and is not slow, so its
        // true comes from the second master; the reply at 350 ms starts 342 ms after its request's
        // end, over the limit of 200. A collision also closes the open request: no NoReply follows
        // it, and a good reply after it is unsolicited.
        std::vector<bool> trouble; // second master, collision or slow, per event
    } cases[] = {
        {"an answered write",
         {At(0, SetCh2, Verdict::Request), At(20, SetCh2, Verdict::Reply)},
         30,
         {Kind::Request, Kind::Reply},
         {false, false}},
        {"no reply within the time-out",
         {At(0, GetBaud, Verdict::Request)},
         1100,
         {Kind::Request, Kind::NoReply},
         {false, false}},
        {"a reply nobody asked for",
         {At(0, BaudReply, Verdict::Reply)},
         10,
         {Kind::Unsolicited},
         {false}},
        {"damage where the reply was due: a collision",
         {At(0, GetBaud, Verdict::Request), At(15, {0x00, 0x01, 0x30}, Verdict::Damaged)},
         20,
         {Kind::Request, Kind::Damaged},
         {false, true}},
        {"a collision's garbled bytes in two pieces: one collision",
         {At(0, GetBaud, Verdict::Request), At(15, {0x00, 0x01, 0x30}, Verdict::Damaged),
          At(40, {0x7F, 0x02}, Verdict::Damaged)},
         50,
         {Kind::Request, Kind::Damaged, Kind::Damaged},
         {false, true, true}},
        {"damage long after a collision is damage of its own",
         {At(0, GetBaud, Verdict::Request), At(15, {0x00, 0x01, 0x30}, Verdict::Damaged),
          At(1500, {0x7F, 0x02}, Verdict::Damaged)},
         1600,
         {Kind::Request, Kind::Damaged, Kind::Damaged},
         {false, true, false}},
        {"damage after a collision and a frame between is damage of its own",
         {At(0, GetBaud, Verdict::Request), At(15, {0x00, 0x01, 0x30}, Verdict::Damaged),
          At(40, BaudReply, Verdict::Reply), At(60, {0x7F, 0x02}, Verdict::Damaged)},
         70,
         {Kind::Request, Kind::Damaged, Kind::Unsolicited, Kind::Damaged},
         {false, true, false, false}},
        {"a request while a reply was due, then its answer",
         {At(0, GetBaud, Verdict::Request), At(100, GetOutputs, Verdict::Request),
          At(120, OutputsReply, Verdict::Reply)},
         130,
         {Kind::Request, Kind::NoReply, Kind::Request, Kind::Reply},
         {false, false, true, true}},
        {"a slow reply and an exception",
         {At(0, SetCh2, Verdict::Request), At(350, SetCh2, Verdict::Reply),
          At(400, SetCh2, Verdict::Request), At(410, Exception, Verdict::Exception)},
         420,
         {Kind::Request, Kind::Reply, Kind::Request, Kind::Exception},
         {false, true, false, false}},
    };
    for (const Case &c : cases) {
        // A reply time-out of 1000 ms and a slow limit of 200 ms. These are milliseconds, while
        // the times given to Frame and Tick are microseconds.
        Witness w(1000, 200);
        std::vector<WatchEvent> events;
        for (const FoundFrame &f : c.frames)
            w.Frame(f, events);
        // Comes after all the frames, as the witness's time must not run backwards; in the cases
        // where nothing is pending it must add no event.
        w.Tick(c.tickMs * 1000, events);
        // Stops the test on a wrong count, because the loop below uses the events' index on kinds
        // and trouble as well.
        ASSERT_EQ(events.size(), c.kinds.size()) << c.name;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(int(events[i].kind), int(c.kinds[i])) << c.name << " #" << i;
            EXPECT_EQ(events[i].secondMaster || events[i].collision || events[i].slow,
                      c.trouble[i])
                << c.name << " #" << i;
        }
    }
}

// Follows the counters rather than the events: the later pieces are still events with the
// collision mark, but they must not raise the station's count or land among the damage that
// belongs to no station.
TEST(Witness, ACollisionInPiecesCountsOnceAtItsStationAndNothingElsewhere)
{
    Witness w(1000, 200);
    std::vector<WatchEvent> events;
    w.Frame(At(0, GetBaud, Verdict::Request), events);
    w.Frame(At(15, {0x00, 0x01, 0x30}, Verdict::Damaged), events);
    w.Frame(At(40, {0x7F, 0x02}, Verdict::Damaged), events);
    w.Frame(At(60, {0x7F}, Verdict::Damaged), events);
    ASSERT_EQ(events.size(), 4u);
    // The station comes from the request that was waiting, not from the damaged bytes: this piece
    // is the single byte 0x7F, yet it is put down to station 3.
    EXPECT_EQ(events[3].station, GetBaud[0]);
    const Witness::Station &s = w.Stations().at(GetBaud[0]);
    EXPECT_EQ(s.collisions, 1);
    EXPECT_EQ(w.DamagedUnattributed(), 0);
    // Nearly three seconds after the last piece the collision is over and no request is open, so
    // the same byte now has no station to go to.
    w.Frame(At(3000, {0x7F}, Verdict::Damaged), events);
    EXPECT_EQ(w.DamagedUnattributed(), 1);
    EXPECT_EQ(w.Stations().at(GetBaud[0]).collisions, 1);
}

// The reply times are the whole numbers 1 to 100, once each, so the expected figures can be read
// off by rank.
TEST(Witness, SummaryCountsPerStationWithReplyTimesAndLastWrites)
{
    Witness w(1000, 200);
    std::vector<WatchEvent> events;
    double t = 0;
    for (int i = 1; i <= 100; ++i) { // replies after 1 to 100 ms
        w.Frame(At(t, SetCh2, Verdict::Request), events);
        // The request's end in milliseconds, which holds only because At gives each byte 1 ms.
        // Starting the reply at end + i makes the measured time exactly i, with the request's own
        // 8 ms left out.
        const double end = t + SetCh2.size();
        w.Frame(At(end + i, SetCh2, Verdict::Reply), events);
        // The reply takes 8 of these 50 ms, so the next request starts 42 ms after it ends and
        // frames never overlap.
        t = end + i + 50;
    }
    // One more request to the same station, left open until the tick 2000 ms after its start. It
    // makes 101 requests against 100 replies and 1 missing reply, and must not disturb the reply
    // times.
    w.Frame(At(t, GetBaud, Verdict::Request), events);
    w.Tick((t + 2000) * 1000, events);
    const QJsonObject summary =
        SummaryJson(w, tq08::Unit::Milliamps, 12.5).value(QStringLiteral("summary")).toObject();
    const QJsonArray stations = summary.value(QStringLiteral("stations")).toArray();
    ASSERT_EQ(stations.size(), 1);
    const QJsonObject s = stations[0].toObject();
    EXPECT_EQ(s.value(QStringLiteral("station")).toInt(), 3);
    EXPECT_EQ(s.value(QStringLiteral("requests")).toInt(), 101);
    EXPECT_EQ(s.value(QStringLiteral("replies")).toInt(), 100);
    EXPECT_EQ(s.value(QStringLiteral("no_replies")).toInt(), 1);
    const QJsonObject ms = s.value(QStringLiteral("reply_ms")).toObject();
    EXPECT_NEAR(ms.value(QStringLiteral("min")).toDouble(), 1, 1e-6);
    // The median is a time that was really measured, the 50th of 100 in order; averaging the two
    // middle ones would give 50.5. By the same rule p99 is the 99th, not the maximum.
    EXPECT_NEAR(ms.value(QStringLiteral("median")).toDouble(), 50, 1e-6);
    EXPECT_NEAR(ms.value(QStringLiteral("p99")).toDouble(), 99, 1e-6);
    EXPECT_NEAR(ms.value(QStringLiteral("max")).toDouble(), 100, 1e-6);
    const QJsonObject ch2 =
        s.value(QStringLiteral("written")).toObject().value(QStringLiteral("CH2 output")).toObject();
    // A hundred writes of one register leave a single entry under its name, with the value both
    // raw and in the unit asked for.
    EXPECT_EQ(ch2.value(QStringLiteral("raw")).toInt(), 9600);
    EXPECT_EQ(ch2.value(QStringLiteral("value")).toString(), QStringLiteral("12.0000 mA (9600)"));
}

// The doubt is told in two places by different rules. JSON marks the event whose own frame is
// uncertain, and a missing reply takes over its request's doubt. The text line carries the mark
// where the exchange closes, so the request's line stays plain and the line of its reply or
// missing reply has it.
TEST(Witness, AFrameWhoseCrcMayHaveFittedByChanceIsSaidToBeUncertain)
{
    // An uncertain request (a function the module does not speak), its
    // reply, a certain exchange, and an uncertain request left unanswered.
    const ByteArray coils = WithCrc({0x05, 0x01, 0x00, 0x00, 0x00, 0x0A});
    const ByteArray bits = WithCrc({0x05, 0x01, 0x02, 0xFF, 0x03});
    // Takes the frame by value, so the flag is set on a copy and At needs no parameter for it.
    auto uncertain = [](FoundFrame f) {
        f.uncertain = true;
        return f;
    };
    Witness w(1000, 200);
    std::vector<WatchEvent> events;
    w.Frame(uncertain(At(0, coils, Verdict::Request)), events);
    w.Frame(At(20, bits, Verdict::Reply), events);
    w.Frame(At(100, SetCh2, Verdict::Request), events);
    w.Frame(At(120, SetCh2, Verdict::Reply), events);
    w.Frame(uncertain(At(200, coils, Verdict::Request)), events);
    // The request ended at 208 ms, so at 1300 ms it has waited 1092 ms and is closed as event 5.
    // Without this tick the next request would find it still open and be taken for a second
    // master's.
    w.Tick(1300 * 1000, events);
    // A certain request left unanswered, a certain reply nobody asked for.
    w.Frame(At(1400, GetBaud, Verdict::Request), events);
    w.Tick(2500 * 1000, events);
    // The tick before has already closed GetBaud as unanswered, so this fitting reply comes too
    // late to pair with it.
    w.Frame(At(2600, BaudReply, Verdict::Reply), events);
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(int(events[7].kind), int(Kind::NoReply));
    EXPECT_EQ(int(events[8].kind), int(Kind::Unsolicited));
    // The time of day has no bearing on the result, since only the uncertain mark is looked at.
    const WatchClock clock{QDateTime::currentDateTimeUtc()};
    const QString mark = QStringLiteral("uncertain: a CRC that may fit by chance");
    const struct {
        size_t event;
        bool json; // "uncertain" in its JSON
        bool line; // the mark on its line
    } cases[] = {{0, true, false}, {1, false, true}, {2, false, false},
                 {3, false, false}, {4, true, false}, {5, true, true},
                 {6, false, false}, {7, false, false}, {8, false, false}};
    // Event 1 shows the two rules apart: the reply itself is certain, so its JSON is unmarked, but
    // its line is marked for the request it answers. Event 5 is marked in both.
    for (const auto &c : cases) {
        const WatchEvent &e = events[c.event];
        EXPECT_EQ(EventJson(e, tq08::Unit::Raw, clock).value(QStringLiteral("uncertain")).toBool(),
                  c.json)
            << c.event;
        EXPECT_EQ(EventLine(e, tq08::Unit::Raw, clock, 200).contains(mark), c.line)
            << c.event << " " << EventLine(e, tq08::Unit::Raw, clock, 200).toStdString();
    }
    EXPECT_EQ(int(events[5].kind), int(Kind::NoReply));
    const QJsonArray stations = SummaryJson(w, tq08::Unit::Raw, 2)
                                    .value(QStringLiteral("summary"))
                                    .toObject()
                                    .value(QStringLiteral("stations"))
                                    .toArray();
    ASSERT_EQ(stations.size(), 2);
    // Stations come in order of their number, not of appearance: station 5 spoke first but is
    // second here. Its count is 2, for events 0 and 4; the missing reply in event 5 is no frame
    // and is not counted again.
    EXPECT_EQ(stations[0].toObject().value(QStringLiteral("uncertain")).toInt(), 0); // station 3
    EXPECT_EQ(stations[1].toObject().value(QStringLiteral("uncertain")).toInt(), 2); // station 5
    EXPECT_TRUE(SummaryText(w, tq08::Unit::Raw, 2).contains(QStringLiteral("2 uncertain frames")));
}

// Runs the command through the same entry point as the program, from option parsing to printed
// lines, with only the port library replaced.
TEST(WatchCommand, ListensWithoutWritingAndTellsEachFrameAsJson)
{
    FakePortLibrary lib;
    const QString device = PortDevice(3);
    lib.serial.devices = {device};
    // A request and its echo in one lump, as an adapter hands them on.
    ByteArray lump = SetCh2;
    // Sixteen bytes without a pause, so silence cannot part the two frames. They are also
    // identical, so only their order makes the first the request and the second the reply.
    lump.insert(lump.end(), SetCh2.begin(), SetCh2.end());
    int writes = 0;
    // The bytes are queued as the port opens, so they are there before the first read. The
    // callbacks hold lump and writes by reference, so both must outlive the run.
    lib.serial.onOpen = [&](const QString &, const std::shared_ptr<FakePort::Line> &line) {
        line->input.push_back(lump);
        line->onWrite = [&](const std::vector<uint8_t> &) { ++writes; };
    };
    QString out, err;
    QTextStream o(&out), e(&err);
    const int status = tq08cli::Run({QStringLiteral("watch"), QStringLiteral("--port=3"),
                            QStringLiteral("--json"), QStringLiteral("--unit=mA"),
                            QStringLiteral("--duration=0.2")},
                           lib.ports, o, e);
    // The streams may still hold text in their buffers, so out and err are complete only after the
    // flush.
    o.flush();
    e.flush();
    EXPECT_EQ(status, ExitOk) << err.toStdString();
    EXPECT_EQ(writes, 0);
    // A second check on the same promise, from the fake line's own record of bytes instead of the
    // callback's count.
    EXPECT_TRUE(lib.serial.lines.at(device)->written.empty());
    EXPECT_EQ(lib.serial.opened.size(), 1u);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line each for the request, the reply and the closing summary. The check stops the test
    // here because the lines are taken by index below.
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    const QJsonObject request = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    const QJsonObject reply = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(request.value(QStringLiteral("kind")).toString(), QStringLiteral("request"));
    EXPECT_EQ(request.value(QStringLiteral("hex")).toString(), GetHEXString(SetCh2));
    EXPECT_EQ(request.value(QStringLiteral("text")).toString(),
              QStringLiteral("set CH2 output 12.0000 mA (9600)"));
    EXPECT_EQ(reply.value(QStringLiteral("kind")).toString(), QStringLiteral("reply"));
    EXPECT_EQ(reply.value(QStringLiteral("station")).toInt(), 3);
    EXPECT_TRUE(QDateTime::fromString(request.value(QStringLiteral("time")).toString(),
                                      Qt::ISODateWithMs)
                    .isValid());
    EXPECT_TRUE(QJsonDocument::fromJson(lines[2].toUtf8()).object().contains(QStringLiteral("summary")));
}

// The watch's own timer: a frame cut short is given out once the line has been
// quiet long enough, and --duration still ends the watch after that.
TEST(WatchCommand, EndsAtItsDurationAfterGivingOutAFrameCutShort)
{
    FakePortLibrary lib;
    const QString device = PortDevice(3);
    lib.serial.devices = {device};
    lib.serial.onOpen = [&](const QString &, const std::shared_ptr<FakePort::Line> &line) {
        // Five of the request's eight bytes and then nothing more, so no later byte can prompt the
        // watch to let go of them.
        line->input.push_back(ByteArray(GetBaud.begin(), GetBaud.begin() + 5));
    };
    // Should --duration be forgotten, Ctrl+C ends the watch within a bound.
    QObject guard;
    // Lets the timer below raise the signal only while the command runs; after that it would
    // strike the test program itself. The guard object as the timer's context also drops the call
    // once the test has returned, when this variable is gone.
    bool running = true;
    QTimer::singleShot(5000, &guard, [&] {
        if (running)
            std::raise(SIGINT);
    });
    QString out, err;
    QTextStream o(&out), e(&err);
    QElapsedTimer took;
    took.start();
    const int status = tq08cli::Run({QStringLiteral("watch"), QStringLiteral("--port=3"),
                                     QStringLiteral("--json"), QStringLiteral("--duration=0.5")},
                                    lib.ports, o, e);
    running = false;
    o.flush();
    EXPECT_EQ(status, ExitOk) << err.toStdString();
    // Tells an end by --duration, due at 0.5 s, from one forced by the timer at 5 s, which might
    // otherwise go unnoticed.
    EXPECT_LT(took.elapsed(), 2000) << "the watch did not end at its duration";
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    const QJsonObject cut = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    // The start of a good request is not enough to be called one: without its last three bytes it
    // is given as damaged, with just the bytes that came, and ahead of the summary.
    EXPECT_EQ(cut.value(QStringLiteral("kind")).toString(), QStringLiteral("damaged"));
    EXPECT_EQ(cut.value(QStringLiteral("hex")).toString(), QStringLiteral("03 03 00 1F 00"));
    EXPECT_TRUE(QJsonDocument::fromJson(lines[1].toUtf8()).object().contains(QStringLiteral("summary")));
}

} // namespace
