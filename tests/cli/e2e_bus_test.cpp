// End to end on a bus: the real tq08r program, the Qt serial layer and
// simulated modules (tq08r-sim) on pseudo-terminals, several modules on one
// line where the simulator plays them. scan --stations, inventory and the
// commissioning record of apply; mbpoll, an independent Modbus master,
// reads the modules' IDs.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "cli/cli_run.h"
#include "support/pty_pair.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

// A generous turnaround allowance: on a busy machine the simulator may be
// scheduled late, and two requests it reads at once are no frame to it.
const QString Slack = QStringLiteral("--turnaround=100");

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// The random ID of `station` as mbpoll reads it (holding register 33);
// nothing when mbpoll (installed by scripts/deps) is missing or reads nothing.
std::optional<int> MbpollId(const QString &device, int station, int baud = 9600)
{
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    EXPECT_FALSE(mbpoll.isEmpty()) << "mbpoll is not installed: run scripts/deps";
    if (mbpoll.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(mbpoll, {S("-m"), S("rtu"), S("-a"), QString::number(station), S("-b"),
                     QString::number(baud), S("-P"), S("none"), S("-t"), S("4:hex"), S("-0"),
                     S("-r"), S("33"), S("-c"), S("1"), S("-1"), device});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return std::nullopt;
    const auto m = QRegularExpression(QStringLiteral("\\[33\\]:\\s*0x([0-9A-Fa-f]+)"))
                       .match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt(nullptr, 16);
}

QList<QJsonObject> Lines(const QString &path, int *unreadable = nullptr)
{
    QList<QJsonObject> list;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    int bad = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            list.append(doc.object());
        else
            ++bad;
    }
    if (unreadable)
        *unreadable = bad;
    return list;
}

// Several simulators, each on a line of its own (Sim).
class BusEndToEnd : public SimEndToEnd
{
protected:
    BusEndToEnd()
        : SimEndToEnd({.needsCli = true, .windowsSettings = true, .clearSettingsFirst = true})
    {
    }

    std::vector<std::unique_ptr<SimModule>> sims;

    void TearDown() override
    {
        for (auto &s : sims)
            s->stop();
        SimEndToEnd::TearDown();
    }

    SimModule &Sim(const QStringList &options)
    {
        sims.push_back(std::make_unique<SimModule>(options));
        EXPECT_TRUE(sims.back()->start()) << options.join(QLatin1Char(' ')).toStdString();
        return *sims.back();
    }

    static QStringList Modules(std::initializer_list<const char *> specs)
    {
        QStringList args;
        for (const char *spec : specs)
            args << S("--module") << S(spec);
        return args;
    }

    QString Plan(const char *name, const QByteArray &json)
    {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
        return path;
    }
};

// (station, id) pairs of a scan's JSON.
std::vector<std::pair<int, int>> Found(const CliRun &r)
{
    std::vector<std::pair<int, int>> list;
    for (const QJsonValue &v : r.json().value(QLatin1String("found")).toArray())
        list.emplace_back(v.toObject().value(QLatin1String("station")).toInt(),
                          v.toObject().value(QLatin1String("id")).toInt());
    return list;
}

} // namespace

TEST_F(BusEndToEnd, ScanStationsFindsTheOneModuleOfALineWithTheIdMbpollReads)
{
    SimModule &sim = Sim({S("--address"), S("5")});
    const auto id = MbpollId(sim.devicePath(), 5);
    ASSERT_TRUE(id.has_value()) << "mbpoll read no ID at station 5";
    const CliRun r = Tq08r({S("scan"), S("--stations=1-20"), S("--ports"), sim.devicePath(),
                            S("--json"), Slack});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(Found(r).size(), 1u) << r.out.toStdString();
    EXPECT_EQ(Found(r)[0].first, 5);
    EXPECT_EQ(Found(r)[0].second, *id);
    const QJsonObject hit = r.json().value(QLatin1String("found")).toArray()[0].toObject();
    EXPECT_EQ(hit.value(QLatin1String("port")).toString(), sim.devicePath());
    EXPECT_EQ(hit.value(QLatin1String("baud")).toInt(), 9600);
    EXPECT_TRUE(r.json().value(QLatin1String("problems")).toArray().isEmpty());
    // Standard error is no terminal here: no progress on it.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // The table: one row, the ID in decimal.
    const CliRun human =
        Tq08r({S("scan"), S("--stations=4-6"), S("--ports"), sim.devicePath(), Slack});
    EXPECT_EQ(human.status, 0);
    const QStringList rows = human.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << human.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith(QLatin1String("port")));
    EXPECT_EQ(rows[1].split(QLatin1Char(' '), Qt::SkipEmptyParts),
              (QStringList{sim.devicePath(), sim.devicePath(), S("9600"), S("5"),
                           QString::number(Found(r)[0].second)}));

    // Nobody at the stations asked: status 4 and one line.
    const CliRun none = Tq08r({S("scan"), S("--stations=1-4,6"), S("--ports"), sim.devicePath(), Slack});
    EXPECT_EQ(none.status, 4);
    EXPECT_TRUE(none.out.isEmpty());
    EXPECT_TRUE(none.err.startsWith(S("tq08r: no module answered at 5 station(s) on 1 port(s)")))
        << none.err.toStdString();
    // With --json the empty list is printed all the same: a scan that ran
    // its course.
    const CliRun noneJson = Tq08r({S("scan"), S("--stations=1-4,6"), S("--ports"),
                                   sim.devicePath(), Slack, S("--json")});
    EXPECT_EQ(noneJson.status, 4);
    EXPECT_TRUE(noneJson.json().value(S("found")).toArray().isEmpty()) << noneJson.out.toStdString();
    EXPECT_EQ(noneJson.json().value(S("interrupted")), QJsonValue(false)) << noneJson.out.toStdString();
}

TEST_F(BusEndToEnd, ScanStationsFindsEveryModuleOfABusWithItsId)
{
    SimModule &sim = Sim(Modules({"address=1,id=0x1A2B", "address=2,id=0x0102",
                                  "address=5,id=0xBEEF"}));
    const CliRun r = Tq08r({S("scan"), S("--stations=1-254"), S("--ports"), sim.devicePath(),
                            S("--json"), S("--turnaround=40")},
                           60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(Found(r), (std::vector<std::pair<int, int>>{{1, 0x1A2B}, {2, 0x0102}, {5, 0xBEEF}}))
        << r.out.toStdString();
}

TEST_F(BusEndToEnd, TwoModulesAtOneStationAreReportedAsACollision)
{
    SimModule &sim = Sim(Modules({"address=1,id=0x0001", "address=3,id=0x3333",
                                  "address=3,id=0x4444"}));
    const CliRun r = Tq08r({S("scan"), S("--stations=1-5"), S("--ports"), sim.devicePath(),
                            S("--json"), Slack});
    EXPECT_EQ(r.status, 5) << r.err.toStdString();
    EXPECT_EQ(Found(r), (std::vector<std::pair<int, int>>{{1, 0x0001}}));
    EXPECT_TRUE(r.err.contains(S("collision or noise at station 3 (two modules may share this "
                                 "address)")))
        << r.err.toStdString();
    const QJsonArray problems = r.json().value(QLatin1String("problems")).toArray();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].toObject().value(QLatin1String("station")).toInt(), 3);
}

TEST_F(BusEndToEnd, AModuleAtAnotherRateIsFoundOnlyAtItsRate)
{
    SimModule &sim =
        Sim(Modules({"address=2,baud=9600,id=0x0202", "address=7,baud=19200,id=0x0707"}));
    const CliRun r = Tq08r({S("scan"), S("--stations=1-10"), S("--rates=9600,19200,38400"),
                            S("--ports"), sim.devicePath(), S("--json"), Slack});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const QJsonValue &v : r.json().value(QLatin1String("found")).toArray()) {
        const QJsonObject o = v.toObject();
        const int station = o.value(QLatin1String("station")).toInt();
        const int baud = o.value(QLatin1String("baud")).toInt();
        EXPECT_TRUE((station == 7 && baud == 19200) || (station == 2 && baud == 9600))
            << "station " << station << " at " << baud;
    }
    const int count = r.json().value(QLatin1String("found")).toArray().size();
    EXPECT_EQ(count, 2) << r.out.toStdString();
}

TEST_F(BusEndToEnd, CtrlCEndsTheScanWithWhatWasFoundSoFar)
{
    SimModule &sim = Sim({S("--address"), S("1")});
    // A long allowance: the whole range would take about 50 s.
    // Its progress goes to a terminal: Ctrl+C comes once it has found the
    // module and gone on.
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    QProcess p;
    p.setStandardErrorFile(terminal.slavePath());
    StartTq08r(p, {S("scan"), S("--stations=1-254"), S("--turnaround=200"), S("--ports"),
                   sim.devicePath(), S("--json")});
    ASSERT_TRUE(p.waitForStarted(5000));
    QString shown;
    QDeadlineTimer deadline(30000);
    while (!shown.contains(S("of 254, 1 found")) && !deadline.hasExpired() &&
           p.state() == QProcess::Running)
        shown += QString::fromUtf8(terminal.readAll(100));
    ASSERT_TRUE(shown.contains(S("of 254, 1 found"))) << shown.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CliRun r = FinishTq08r(p, 10000);
    EXPECT_EQ(r.status, 130) << r.err.toStdString();
    EXPECT_EQ(Found(r).size(), 1u) << r.out.toStdString();
    shown += QString::fromUtf8(terminal.readAll(200));
    EXPECT_TRUE(shown.contains(S("interrupted"))) << shown.toStdString();
}

TEST_F(BusEndToEnd, ProgressShowsOnATerminal)
{
    SimModule &sim = Sim({S("--address"), S("2")});
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    QProcess p;
    p.setStandardErrorFile(terminal.slavePath());
    StartTq08r(p, {S("scan"), S("--stations=1-3"), S("--ports"), sim.devicePath(), Slack});
    const CliRun r = FinishTq08r(p);
    EXPECT_EQ(r.status, 0);
    const QString shown = QString::fromUtf8(terminal.readAll(500));
    EXPECT_TRUE(shown.contains(S("station 3 of 3, 1 found"))) << shown.toStdString();
}

TEST_F(BusEndToEnd, InventoryOfEightLinesGivesEveryModuleOnce)
{
    // Line i: its modules (station, id).
    const std::vector<QStringList> lines = {
        Modules({"address=1,id=0x1001", "address=2,id=0x1002", "address=9,id=0x1009"}),
        {S("--address"), S("3")},
        Modules({"address=4,id=0x3004", "address=5,id=0x3005"}),
        {S("--address"), S("1")},
        {S("--address"), S("7")},
        Modules({"address=1,id=0x6001", "address=200,id=0x6200"}),
        {S("--address"), S("6")},
    };
    QStringList devices;
    for (const QStringList &options : lines)
        devices << Sim(options).devicePath();
    // The eighth line is dead: nothing on its other end.
    PtyPair dead;
    ASSERT_TRUE(dead.ok());
    devices.insert(3, dead.slavePath());

    // What every module holds, by station per line, from mbpoll.
    std::multiset<std::tuple<QString, int, int>> expected;
    auto add = [&](int line, int station) {
        const auto id = MbpollId(devices[line], station);
        ASSERT_TRUE(id.has_value()) << "mbpoll read nothing at " << station;
        expected.insert({devices[line], station, *id});
    };
    for (int s : {1, 2, 9})
        add(0, s);
    add(1, 3);
    for (int s : {4, 5})
        add(2, s);
    add(4, 1);
    add(5, 7);
    for (int s : {1, 200})
        add(6, s);
    add(7, 6);

    const CliRun r = Tq08r({S("inventory"), S("--ports"), devices.join(QLatin1Char(',')),
                            S("--json"), S("--unit=V"), S("--stations=1-12,200"), Slack},
                           60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    std::multiset<std::tuple<QString, int, int>> got;
    for (const QJsonValue &v : r.json().value(QLatin1String("modules")).toArray()) {
        const QJsonObject m = v.toObject();
        got.insert({m.value(QLatin1String("port")).toString(),
                    m.value(QLatin1String("station")).toInt(), m.value(QLatin1String("id")).toInt()});
        // A fresh module: 9600 bit/s, 8 N 1, outputs at 0.
        EXPECT_EQ(m.value(QLatin1String("baud")).toInt(), 9600);
        EXPECT_EQ(m.value(QLatin1String("parity")).toString(), S("none"));
        EXPECT_EQ(m.value(QLatin1String("stop")).toString(), S("1"));
        EXPECT_EQ(m.value(QLatin1String("outputs")).toArray().size(), 4);
    }
    EXPECT_EQ(got, expected) << r.out.toStdString();
    EXPECT_TRUE(r.json().value(QLatin1String("unit")).toString() == S("V"));

    // The same as CSV: a header row and one row per module.
    const CliRun csv = Tq08r({S("inventory"), S("--ports"), devices.join(QLatin1Char(',')),
                              S("--csv"), S("--stations=1-10,200"), Slack},
                             60000);
    EXPECT_EQ(csv.status, 0) << csv.err.toStdString();
    const QStringList rows = csv.out.split(S("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), static_cast<int>(expected.size()) + 1) << csv.out.toStdString();
    EXPECT_EQ(rows[0], S("port,rate,station,id,baud,parity,stop,ch1_output,ch2_output,ch3_output,"
                         "ch4_output,ch1_powerup,ch2_powerup,ch3_powerup,ch4_powerup"));
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].count(QLatin1Char(',')), 14) << rows[i].toStdString();
}

TEST_F(BusEndToEnd, ApplyRecordAppendsOneLinePerModuleAndKeepsEveryEarlierLine)
{
    SimModule &sim = Sim({S("--address"), S("1")});
    const auto id = MbpollId(sim.devicePath(), 1);
    const QString record = dir.filePath(S("bench.jsonl"));
    const QString toSeven = Plan("seven.json", R"({"station": 7, "powerup": {"CH1": 1200}})");
    const QString toEight = Plan("eight.json", R"({"station": 8})");
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    const CliRun first = Tq08r({S("apply"), toSeven, S("--port"), sim.devicePath(),
                                S("--station=1"), S("--record"), record});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    QList<QJsonObject> lines = Lines(record);
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject one = lines[0];
    // Every field of an entry, each time.
    QStringList keys = one.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{S("before"), S("exit_status"), S("file"), S("id"), S("id_after"),
                                 S("port"), S("read_back"), S("station_after"),
                                 S("station_before"), S("time"), S("verdict"), S("wanted"),
                                 S("written")}));
    // Each setting written, in the order it went.
    EXPECT_EQ(one.value(QLatin1String("written")).toArray(),
              QJsonDocument::fromJson(R"([{"setting": "CH1 powerup", "value": "1200"},
                                          {"setting": "station", "value": "7"}])")
                  .array());
    EXPECT_EQ(one.value(QLatin1String("file")).toString(), toSeven);
    const QDateTime at = QDateTime::fromString(one.value(QLatin1String("time")).toString(),
                                               Qt::ISODateWithMs);
    EXPECT_TRUE(at.isValid());
    EXPECT_EQ(at.timeSpec(), Qt::UTC);
    EXPECT_TRUE(at >= before && at <= QDateTime::currentDateTimeUtc());
    EXPECT_EQ(one.value(QLatin1String("port")).toString(), sim.devicePath());
    ASSERT_TRUE(id.has_value()) << "mbpoll read no ID at station 1";
    EXPECT_EQ(one.value(QLatin1String("id")).toInt(), *id);
    EXPECT_EQ(one.value(QLatin1String("station_before")).toInt(), 1);
    EXPECT_EQ(one.value(QLatin1String("station_after")).toInt(), 7);
    EXPECT_EQ(one.value(QLatin1String("before")).toObject().value(QLatin1String("baud")).toInt(),
              9600);
    EXPECT_EQ(one.value(QLatin1String("wanted")).toObject(),
              QJsonDocument::fromJson(R"({"station": 7, "powerup": {"CH1": 1200}})").object());
    EXPECT_EQ(one.value(QLatin1String("read_back")).toArray().size(), 2);
    EXPECT_EQ(one.value(QLatin1String("verdict")).toString(), S("ok"));
    EXPECT_EQ(one.value(QLatin1String("exit_status")).toInt(), 0);

    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = f.readAll();
    f.close();

    // A run that fails is recorded too, after the first line, which stays.
    const CliRun wrong = Tq08r({S("apply"), toEight, S("--port"), sim.devicePath(),
                                S("--station=3"), S("--timeout=100"), S("--retries=0"),
                                S("--record"), record});
    EXPECT_EQ(wrong.status, 4);
    const CliRun second = Tq08r({S("apply"), toEight, S("--port"), sim.devicePath(),
                                 S("--station=7"), S("--record"), record});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    f.close();
    EXPECT_TRUE(all.startsWith(firstBytes));
    lines = Lines(record);
    ASSERT_EQ(lines.size(), 3);
    for (const QJsonObject &line : lines) {
        QStringList fields = line.keys();
        fields.sort();
        EXPECT_EQ(fields, keys) << "a failed run's entry has every field too";
    }
    EXPECT_EQ(lines[1].value(QLatin1String("exit_status")).toInt(), 4);
    EXPECT_TRUE(lines[1].value(QLatin1String("verdict")).toString().startsWith(S("failed: no reply")));
    EXPECT_EQ(lines[2].value(QLatin1String("station_before")).toInt(), 7);
    EXPECT_EQ(lines[2].value(QLatin1String("station_after")).toInt(), 8);
    // The module draws a new ID at each restart: the record has the one
    // before writing and the one after; the next run starts from the latter.
    EXPECT_EQ(lines[2].value(QLatin1String("id")), lines[0].value(QLatin1String("id_after")));
    const auto now = MbpollId(sim.devicePath(), 8);
    ASSERT_TRUE(now.has_value()) << "mbpoll read no ID at station 8";
    EXPECT_EQ(lines[2].value(QLatin1String("id_after")).toInt(), *now);

    // One JSON object to a line, each line ended: a reader of lines takes
    // every one of them.
    int unreadable = -1;
    EXPECT_EQ(Lines(record, &unreadable).size(), 3);
    EXPECT_EQ(unreadable, 0);
    EXPECT_TRUE(all.endsWith('\n'));
    EXPECT_EQ(all.count('\n'), 3);
}

TEST_F(BusEndToEnd, ARunKilledInTheMiddleLeavesEveryEarlierLineAndAReadableFile)
{
    SimModule &sim = Sim({S("--address"), S("1")});
    PtyPair silent; // a module that never answers: the run hangs on it
    ASSERT_TRUE(silent.ok());
    const QString record = dir.filePath(S("batch.jsonl"));
    const QString plan = Plan("five.json", R"({"station": 5})");
    const QString same = Plan("same.json", R"({"powerup": {"CH2": 100}})");

    ASSERT_EQ(Tq08r({S("apply"), plan, S("--port"), sim.devicePath(), S("--station=1"),
                     S("--record"), record})
                  .status,
              0);
    // The next module of the batch: killed while it waits for a reply.
    QProcess p;
    StartTq08r(p, {S("apply"), same, S("--port"), silent.slavePath(), S("--station=1"),
                   S("--timeout=20000"), S("--record"), record});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Killed once its first request has reached the line: it waits there.
    EXPECT_FALSE(silent.read(8, 20000).isEmpty()) << "no request came";
    p.kill();
    p.waitForFinished(5000);
    int unreadable = 0;
    ASSERT_EQ(Lines(record, &unreadable).size(), 1);
    EXPECT_EQ(unreadable, 0);

    // A crash while a line was written leaves it cut short: the reader skips
    // it and the next append starts a line of its own.
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(R"({"time":"2026-)");
    }
    ASSERT_EQ(Tq08r({S("apply"), same, S("--port"), sim.devicePath(), S("--station=5"),
                     S("--record"), record})
                  .status,
              0);
    const QList<QJsonObject> lines = Lines(record, &unreadable);
    EXPECT_EQ(unreadable, 1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value(QLatin1String("station_after")).toInt(), 5);
    EXPECT_EQ(lines[1].value(QLatin1String("station_before")).toInt(), 5);
}

namespace
{

// When the module got each frame, in ms of CLOCK_MONOTONIC, from its log.
QList<double> ReceivedAt(SimModule &sim)
{
    QList<double> times;
    const QRegularExpression rx(QStringLiteral("^\\[(\\d+\\.\\d+)\\] rx "));
    for (const QString &line : sim.stderrText().split(QLatin1Char('\n'))) {
        const auto m = rx.match(line);
        if (m.hasMatch())
            times << m.captured(1).toDouble();
    }
    return times;
}

} // namespace

// Lines are worked on at the same time: while one line waits for its slow
// module, the other is asked. The frames each module got overlap in time.
TEST_F(BusEndToEnd, InventoryAsksItsLinesAtOnce)
{
    SimModule &a = Sim({S("--verbose"), S("--address"), S("1"), S("--fault"), S("late=150")});
    SimModule &b = Sim({S("--verbose"), S("--address"), S("1"), S("--fault"), S("late=150")});
    const CliRun r = Tq08r({S("inventory"), S("--ports"), a.devicePath() + S(",") + b.devicePath(),
                            S("--stations=1-2"), S("--turnaround=600"), S("--json")},
                           60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(QLatin1String("modules")).toArray().size(), 2) << r.out.toStdString();
    const QList<double> onA = ReceivedAt(a), onB = ReceivedAt(b);
    ASSERT_GE(onA.size(), 3);
    ASSERT_GE(onB.size(), 3);
    // One after the other, the first line would be done before the second began.
    EXPECT_LT(std::max(onA.first(), onB.first()), std::min(onA.last(), onB.last()))
        << "line A " << onA.first() << "-" << onA.last() << " ms, line B " << onB.first() << "-"
        << onB.last() << " ms";
}

// An inventory at several rates opens its line again for each rate after the
// first: a module at the second rate is found there, at that rate.
TEST_F(BusEndToEnd, InventoryAtTwoRatesFindsTheModuleAtTheSecond)
{
    SimModule &sim = Sim({S("--baud"), S("115200"), S("--address"), S("3")});
    const CliRun r = Tq08r({S("inventory"), S("--ports"), sim.devicePath(), S("--rates=9600,115200"),
                            S("--stations=1-3"), S("--json")},
                           60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray modules = r.json().value(QLatin1String("modules")).toArray();
    ASSERT_EQ(modules.size(), 1) << r.out.toStdString();
    EXPECT_EQ(modules[0].toObject().value(QLatin1String("station")).toInt(), 3);
    EXPECT_EQ(modules[0].toObject().value(QLatin1String("rate")).toInt(), 115200) << r.out.toStdString();
    EXPECT_TRUE(modules[0].toObject().value(QLatin1String("read")).toBool()) << r.out.toStdString();
    EXPECT_EQ(r.json().value(S("interrupted")), QJsonValue(false)) << r.out.toStdString();
    // The table: the module's row read whole, and nothing more.
    const CliRun human = Tq08r({S("inventory"), S("--ports"), sim.devicePath(),
                                S("--rates=115200"), S("--stations=1-3")},
                               60000);
    EXPECT_EQ(human.status, 0) << human.err.toStdString();
    const QStringList lines = human.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << human.out.toStdString();
    EXPECT_EQ(lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1, 6),
              (QStringList{S("115200"), S("3"),
                           QString::number(modules[0].toObject().value(S("id")).toInt()),
                           S("115200"), S("none"), S("1")}))
        << human.out.toStdString();
}

// A default inventory asks every station from 1 up to 254; a module found that does
// not answer the read of its settings is named among the problems; CSV cells
// that hold a quote are quoted with it doubled.
TEST_F(BusEndToEnd, InventoryAtTheEdges)
{
    // Stations 1 and 254: the ends of the range an inventory asks by default.
    SimModule &sim = Sim({S("--baud"), S("115200"),
                          S("--module"), S("address=1,id=0x0101"),
                          S("--module"), S("address=2,id=0x0202"),
                          S("--module"), S("address=3,id=0x0303,fault=late=1:1,fault=silent"),
                          S("--module"), S("address=254,id=0x0254")});
    // The port as named: a link whose name holds a quote.
    const QString port = dir.filePath(S("bench \"A\""));
    ASSERT_TRUE(QFile::link(sim.devicePath(), port));
    // 60 ms for a module to answer: what a loaded machine keeps to, while 254
    // stations still take 16 s at the most.
    const CliRun r = Tq08r({S("inventory"), S("--ports"), port, S("--rates=115200"),
                            S("--retries=0"), S("--turnaround=60"), S("--csv")},
                           90000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList rows = r.out.split(S("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << r.out.toStdString();
    const QString quoted = QLatin1Char('"') + QString(port).replace(S("\""), S("\"\"")) +
                           QLatin1Char('"');
    EXPECT_TRUE(rows[1].startsWith(quoted + S(",115200,1,257,"))) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith(quoted + S(",115200,2,514,"))) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].startsWith(quoted + S(",115200,254,596,"))) << rows[3].toStdString();
    EXPECT_TRUE(r.err.contains(S("station 3 (ID 771) was found but did not answer the read of "
                                 "its settings (no reply)")))
        << r.err.toStdString();
}

namespace
{

// Waits until the simulator has logged a frame it received that begins with
// `head` ("04 03 00 21": the ID read of station 4).
bool Received(SimModule &sim, const QString &head, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    const QString rx = QStringLiteral("] rx ") + head;
    while (!sim.stderrText().contains(rx)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

// Ctrl+C, a termination request or a closed terminal in the middle of a long
// command: it ends at once with what it found or wrote so far, marked as
// interrupted, status 128 + the signal's number. An inventory stopped while
// it scans lists the modules its scan had found (with what it had read of
// them, a module read whole among them); an apply stopped between two writes says which went in, writes
// nothing more, restarts nothing, and its record has the attempt; a scan of
// a network port's stations lists what answered so far.
TEST_F(BusEndToEnd, AnInterruptedCommandReportsWhatItDidSoFar)
{
    struct Case {
        const char *command;
        int number;
        const char *name;
        bool json;
    };
    const Case cases[] = {
        {"inventory", SIGINT, "SIGINT", true}, {"inventory", SIGTERM, "SIGTERM", false},
        // While it reads the second module, the first read whole.
        {"inventory", SIGHUP, "SIGHUP", true}, {"apply", SIGINT, "SIGINT", false},
        {"apply", SIGTERM, "SIGTERM", true},   {"apply", SIGHUP, "SIGHUP", true},
        {"scan", SIGTERM, "SIGTERM", true},
    };
    const QString plan = Plan("three.json", R"({"station": 7, "powerup": {"CH1": 1200, "CH2": 1300}})");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.name);
        const bool inventory = QLatin1String(c.command) == QLatin1String("inventory");
        if (QLatin1String(c.command) == QLatin1String("scan")) {
            // A module at station 1 behind a Modbus TCP port that keeps
            // silent for the other stations: 254 stations take 25 s.
            sims.push_back(std::make_unique<SimModule>(
                QStringList{S("--verbose"), S("--address"), S("1")}));
            SimModule &sim = *sims.back();
            const QString url = sim.startListening(S("modbus-tcp"));
            ASSERT_FALSE(url.isEmpty());
            QProcess p;
            StartTq08r(p, {S("scan"), S("--ports"), url, S("--timeout=100"), S("--json")});
            ASSERT_TRUE(p.waitForStarted(5000));
            // Station 5's ID read, after the module answered at 1.
            ASSERT_TRUE(Received(sim, S("00 05 00 00 00 06 05 03 00 21")))
                << sim.stderrText().toStdString();
            ::kill(static_cast<pid_t>(p.processId()), c.number);
            const CliRun r = FinishTq08r(p, 10000);
            EXPECT_EQ(r.status, 128 + c.number) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(c.name)))
                << r.err.toStdString();
            EXPECT_TRUE(r.json().value(S("interrupted")).toBool()) << r.out.toStdString();
            const QJsonArray found = r.json().value(S("found")).toArray();
            ASSERT_EQ(found.size(), 1) << r.out.toStdString();
            EXPECT_EQ(found[0].toObject().value(S("station")).toInt(), 1);
            sim.stop();
            continue;
        }
        const QString record = dir.filePath(QStringLiteral("%1-%2.jsonl").arg(c.command, c.name));
        // Two modules at the start of a long range (the scan takes about
        // 50 s), or of the range 1-2 with every answer 300 ms late, so that
        // the signal comes while the second module is read; an apply's
        // module answers 300 ms late, so that the signal comes while a write
        // waits for its echo.
        const bool reading = c.number == SIGHUP;
        SimModule &sim =
            inventory ? Sim(Modules({"address=1,id=0x0101", "address=2,id=0x0202"}) +
                            (reading ? QStringList{S("--verbose"), S("--fault"), S("late=300")}
                                     : QStringList{S("--verbose")}))
                      : Sim({S("--verbose"), S("--address"), S("1"), S("--fault"),
                             S("late=300")});
        QStringList args =
            inventory ? QStringList{S("inventory"),
                                    reading ? S("--stations=1-2") : S("--stations=1-254"),
                                    reading ? S("--turnaround=600") : S("--turnaround=200"),
                                    S("--ports"), sim.devicePath()}
                      : QStringList{S("apply"), plan, S("--port"), sim.devicePath(),
                                    S("--station=1"), S("--record"), record};
        if (c.json)
            args << S("--json");
        QProcess p;
        StartTq08r(p, args);
        ASSERT_TRUE(p.waitForStarted(5000));
        // The scan has gone past both modules (or the first is read and the
        // second's settings are asked for); the first power-up value is on
        // its way to the module.
        ASSERT_TRUE(Received(sim, !inventory ? S("01 06 01 F4")
                                  : reading  ? S("02 03 00 1E")
                                             : S("04 03 00 21")))
            << sim.stderrText().toStdString();
        ::kill(static_cast<pid_t>(p.processId()), c.number);
        const CliRun r = FinishTq08r(p, 10000);
        EXPECT_EQ(r.status, 128 + c.number) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(c.name)))
            << r.err.toStdString();
        if (inventory) {
            if (c.json) {
                const QJsonObject json = r.json();
                EXPECT_TRUE(json.value(S("interrupted")).toBool()) << r.out.toStdString();
                std::vector<std::pair<int, int>> modules;
                std::vector<bool> read;
                for (const QJsonValue &v : json.value(S("modules")).toArray()) {
                    modules.emplace_back(v.toObject().value(S("station")).toInt(),
                                         v.toObject().value(S("id")).toInt());
                    read.push_back(v.toObject().value(S("read")).toBool());
                }
                EXPECT_EQ(modules, (std::vector<std::pair<int, int>>{{1, 0x0101}, {2, 0x0202}}))
                    << r.out.toStdString();
                EXPECT_EQ(read, (std::vector<bool>{reading, false})) << r.out.toStdString();
                EXPECT_TRUE(r.err.contains(reading ? S("(1 of them not read)")
                                                   : S("(2 of them not read)")))
                    << r.err.toStdString();
                const QJsonArray list = json.value(S("modules")).toArray();
                ASSERT_FALSE(list.isEmpty()) << r.out.toStdString();
                EXPECT_EQ(list[0].toObject().value(S("outputs")).toArray().size(), reading ? 4 : 0)
                    << r.out.toStdString();
            } else {
                const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
                EXPECT_EQ(lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1, 3),
                          (QStringList{S("9600"), S("1"), S("257")}))
                    << r.out.toStdString();
                EXPECT_EQ(lines[2].split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1, 4),
                          (QStringList{S("9600"), S("2"), S("514"), S("-")}))
                    << r.out.toStdString();
                EXPECT_TRUE(lines[3].startsWith(S("INTERRUPTED by SIGTERM")) &&
                            lines[3].contains(S("2 module(s) found, 2 of them not read")))
                    << r.out.toStdString();
            }
            sim.stop();
            continue;
        }
        // What was written: the first power-up value, nothing after it.
        if (c.json) {
            const QJsonObject json = r.json();
            EXPECT_TRUE(json.value(S("interrupted")).toBool()) << r.out.toStdString();
            EXPECT_FALSE(json.value(S("restarted")).toBool()) << r.out.toStdString();
            const QJsonArray written = json.value(S("written")).toArray();
            ASSERT_EQ(written.size(), 1) << r.out.toStdString();
            EXPECT_EQ(written[0].toObject().value(S("setting")).toString(), S("CH1 powerup"));
            EXPECT_EQ(written[0].toObject().value(S("value")).toString(), S("1200"));
        } else {
            const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
            EXPECT_EQ(lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts),
                      (QStringList{S("CH1"), S("powerup"), S("1200")}));
            EXPECT_TRUE(lines[2].startsWith(S("INTERRUPTED by SIGINT"))) << r.out.toStdString();
        }
        const QList<QJsonObject> lines = Lines(record);
        ASSERT_EQ(lines.size(), 1);
        const QJsonObject entry = lines[0];
        EXPECT_EQ(entry.value(S("verdict")).toString(), S("interrupted")) << r.err.toStdString();
        EXPECT_EQ(entry.value(S("exit_status")).toInt(), 128 + c.number);
        const QJsonArray written = entry.value(S("written")).toArray();
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0].toObject().value(S("setting")).toString(), S("CH1 powerup"));
        EXPECT_EQ(entry.value(S("station_after")), QJsonValue(QJsonValue::Null));
        // Nothing more reached the module, and it was not restarted.
        const QString log = sim.stderrText();
        EXPECT_FALSE(log.contains(S("] rx 01 06 01 F5"))) << "CH2's power-up value was written";
        EXPECT_FALSE(log.contains(S("] rx 01 06 00 1E"))) << "the station was written";
        EXPECT_FALSE(log.contains(S("] rx 01 06 00 25"))) << "the module was restarted";
        // It holds the first value, at its old station.
        const CliRun got = Tq08r({S("get"), S("powerup"), S("CH1"), S("--port"), sim.devicePath(),
                                  S("--station=1"), S("--json")});
        EXPECT_EQ(got.json().value(S("raw")).toInt(), 1200) << got.err.toStdString();
        sim.stop();
    }
}
