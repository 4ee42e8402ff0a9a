// End to end: tq08r loopcheck, the real program on the Qt serial layer,
// against the simulated module tq08r-sim on a pseudo-terminal behind port 3.
// The technician's terminal is a second pseudo-terminal: the test types the
// readings into it. mbpoll, an independent Modbus master, reads what the
// module's output holds before and after (tq08r get when it is missing).

#include <gtest/gtest.h>

#include <csignal>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "cli/cli_run.h"
#include "module/registers.h"
#include "support/pty_pair.h"
#include "support/mbpoll_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"
#include "support/small_disk.h"
#include "support/sheet_reader.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");
const QString Station = QStringLiteral("--station=1");
const QString Prompt = QStringLiteral("(Enter: as seen, s: skip, q: quit): ");

// One run of tq08r loopcheck at a terminal the test types into.
class TerminalRun
{
public:
    explicit TerminalRun(const QStringList &args)
    {
        if (!pty_.ok())
            return;
        process_.setStandardInputFile(pty_.slavePath());
        StartTq08r(process_, args);
    }
    ~TerminalRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ok() const { return pty_.ok(); }

    // Waits until the program has asked `count` times in all.
    bool WaitForPrompt(int count, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (err_.count(Prompt) < count) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
            err_ += QString::fromUtf8(process_.readAllStandardError());
            pty_.readAll(0); // the terminal's echo
        }
        return true;
    }
    // Types one line at the terminal.
    bool Type(const char *text) { return pty_.write(QByteArray(text) + '\n'); }
    // Waits for `count` prompts and answers the last one.
    bool Answer(int count, const char *text) { return WaitForPrompt(count) && Type(text); }
    void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

    CliRun Finish()
    {
        CliRun r = FinishTq08r(process_);
        r.err = err_ + r.err;
        return r;
    }

private:
    PtyPair pty_;
    QProcess process_;
    QString err_;
};

class LoopCheckEndToEnd : public SimEndToEnd
{
protected:
    LoopCheckEndToEnd()
        : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    // The present output value of channel `ch` (0 for CH1), raw, as mbpoll
    // reads it; tq08r get where mbpoll is missing.
    std::optional<int> Output(int ch)
    {
        const uint16_t reg = static_cast<uint16_t>(tq08::Reg::OutPresent + ch);
        if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty()) {
            const CliRun r = Tq08r({QStringLiteral("get"), QStringLiteral("output"),
                                    QStringLiteral("CH%1").arg(ch + 1), Port,
                                    QStringLiteral("--json")});
            if (r.status != 0)
                return std::nullopt;
            return r.json().value(QLatin1String("raw")).toInt();
        }
        return MbpollReadRegister(sim->devicePath(), reg);
    }

    // Puts the output at `raw` before a check, with tq08r set.
    void Preset(int ch, int raw)
    {
        const CliRun r = Tq08r({QStringLiteral("set"), QStringLiteral("output"),
                                QStringLiteral("CH%1").arg(ch + 1), QString::number(raw), Port,
                                Station});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        ASSERT_EQ(Output(ch), raw);
    }

    // The values the module was told to take, in the order it was told,
    // from its log: "06 01 A5 hh ll" for CH2.
    QList<int> WritesTo(int ch)
    {
        QList<int> values;
        const QString reg = QStringLiteral("%1").arg(0xA4 + ch, 2, 16, QLatin1Char('0')).toUpper();
        const QRegularExpression write(QStringLiteral("01 06 01 %1 ([0-9A-F]{2}) ([0-9A-F]{2})")
                                           .arg(reg));
        const QString log = sim->stderrText();
        for (const QString &line : log.split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1String("] rx ")))
                continue; // what the module received, not its echo
            const auto m = write.match(line);
            if (m.hasMatch())
                values << m.captured(1).toInt(nullptr, 16) * 256 + m.captured(2).toInt(nullptr, 16);
        }
        return values;
    }

    QJsonObject Point(const QJsonObject &json, int channelIndex, int point)
    {
        return json.value(QLatin1String("channels"))
            .toArray()[channelIndex]
            .toObject()
            .value(QLatin1String("points"))
            .toArray()[point]
            .toObject();
    }
};

TEST_F(LoopCheckEndToEnd, ReadingsTypedAtTheTerminalAreJudgedAndTheOutputGoesBack)
{
    StartSim();
    Preset(1, 4000); // 5 mA before the check
    const QString sheet = dir.filePath(QStringLiteral("ch2.html"));
    TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH2"), QStringLiteral("--unit=mA"),
                     QStringLiteral("--span=4-20"), Port, Station, QStringLiteral("--json"),
                     QStringLiteral("--sheet=") + sheet});
    ASSERT_TRUE(run.ok());
    // 0 %: 4.01 mA; 25 %: Enter; 50 %: a typo, then s; 75 %: 16.5 (0.5 off,
    // more than the ±0.08 mA of 0.5 % of 16 mA); 100 %: 19.95.
    ASSERT_TRUE(run.Answer(1, "4.01"));
    ASSERT_TRUE(run.Answer(2, ""));
    ASSERT_TRUE(run.Answer(3, "twelve"));
    ASSERT_TRUE(run.Answer(4, "s"));
    ASSERT_TRUE(run.Answer(5, "16.5 mA"));
    ASSERT_TRUE(run.Answer(6, "19.95"));
    const CliRun r = run.Finish();
    EXPECT_EQ(r.status, 7) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("\"twelve\" is no reading"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("CH2 put back to 5.0000 mA")));

    // Each point was set and read back: 4, 8, 12, 16 and 20 mA.
    const QJsonObject json = r.json();
    const int raws[] = {3200, 6400, 9600, 12800, 16000};
    const char *results[] = {"pass", "seen", "skipped", "fail", "pass"};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject p = Point(json, 0, i);
        EXPECT_EQ(p.value(QLatin1String("raw")).toInt(), raws[i]) << i;
        EXPECT_EQ(p.value(QLatin1String("readBackRaw")).toInt(), raws[i]) << i;
        EXPECT_EQ(p.value(QLatin1String("result")).toString(), QLatin1String(results[i])) << i;
    }
    EXPECT_DOUBLE_EQ(Point(json, 0, 0).value(QLatin1String("measured")).toDouble(), 4.01);
    EXPECT_DOUBLE_EQ(Point(json, 0, 0).value(QLatin1String("deviation")).toDouble(), 0.01);
    EXPECT_DOUBLE_EQ(Point(json, 0, 3).value(QLatin1String("deviation")).toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(Point(json, 0, 3).value(QLatin1String("deviationPercent")).toDouble(),
                     3.125);
    EXPECT_FALSE(Point(json, 0, 1).contains(QLatin1String("measured")));
    EXPECT_EQ(json.value(QLatin1String("verdict")).toString(), QLatin1String("fail"));
    EXPECT_DOUBLE_EQ(json.value(QLatin1String("tolerance")).toDouble(), 0.08);
    const QJsonObject ch2 = json.value(QLatin1String("channels")).toArray()[0].toObject();
    EXPECT_EQ(ch2.value(QLatin1String("beforeRaw")).toInt(), 4000);
    EXPECT_TRUE(ch2.value(QLatin1String("restored")).toBool());

    // The module was driven through the points and back, and holds 5 mA.
    EXPECT_EQ(WritesTo(1), (QList<int>{4000, 3200, 6400, 9600, 12800, 16000, 4000}))
        << sim->stderrText().toStdString();
    EXPECT_EQ(Output(1), 4000);
    EXPECT_TRUE(WritesTo(0).isEmpty());

    // The sheet: the module's random ID as the module tells it, each point.
    QFile f(sheet);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    const Sheet s = ReadSheet(html);
    const auto circles = s.named(QStringLiteral("circle")).size();
    qsizetype rows = 0;
    for (const Sheet::Element &tr : s.named(QStringLiteral("tr")))
        rows += tr.cls == QLatin1String("point");
    EXPECT_TRUE(s.wellFormed) << s.error.toStdString();
    EXPECT_EQ(circles, 6); // three on each chart
    EXPECT_EQ(rows, 5);
    const CliRun id = Tq08r({QStringLiteral("get"), QStringLiteral("id"), Port,
                             QStringLiteral("--json")});
    ASSERT_EQ(id.status, 0);
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Random ID</td><td>%1</td>")
                                  .arg(id.json().value(QLatin1String("id")).toInt())));
    EXPECT_TRUE(html.contains(sim->devicePath()));
    for (const char *figure : {"16.5000", "+0.5000", "+3.125", "19.9500", "-0.0500"})
        EXPECT_TRUE(html.contains(QLatin1String(figure))) << figure;
}

TEST_F(LoopCheckEndToEnd, QuitEndsTheCheckAndPutsTheOutputBack)
{
    StartSim();
    Preset(0, 8000); // 5 V
    TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH1"), QStringLiteral("--unit=V"),
                     QStringLiteral("--points=10,90"), QStringLiteral("--tolerance=0.05"), Port,
                     Station});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.Answer(1, "1.04")); // 1 V expected, within 0.05 V
    ASSERT_TRUE(run.Answer(2, "q"));
    const CliRun r = run.Finish();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The table and the verdict on standard output.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("channel")));
    EXPECT_EQ(lines[1].split(QLatin1Char(' '), Qt::SkipEmptyParts),
              (QStringList{"CH1", "10", "1.0000", "1.0000", "1.0400", "+0.0400", "+0.400",
                           "pass"}));
    EXPECT_EQ(lines[2].split(QLatin1Char(' '), Qt::SkipEmptyParts),
              (QStringList{"CH1", "90", "9.0000", "9.0000", "-", "-", "-", "not", "done"}));
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("INCOMPLETE"))) << lines[3].toStdString();
    EXPECT_EQ(WritesTo(0), (QList<int>{8000, 1600, 14400, 8000}));
    EXPECT_EQ(Output(0), 8000);
}

TEST_F(LoopCheckEndToEnd, CtrlCAtThePromptPutsTheOutputBackAndEndsWith130)
{
    StartSim();
    Preset(2, 1234);
    TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH3"),
                     QStringLiteral("--unit=mA"), Port, Station, QStringLiteral("--leave")});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.Answer(1, "0"));
    ASSERT_TRUE(run.WaitForPrompt(2));
    // 25 % of 0-20 mA, held while the prompt waits. Read from the module's log:
    // a second master on the line tq08r holds open could take the reply away.
    ASSERT_EQ(WritesTo(2), (QList<int>{1234, 0, 4000}));
    run.Signal(SIGINT);
    const CliRun r = run.Finish();
    EXPECT_EQ(r.status, 130) << r.err.toStdString();
    // Put back even with --leave: it leaves only a check that ran its course.
    EXPECT_TRUE(r.err.contains(QLatin1String("CH3 put back to 1.5425 mA"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("INTERRUPTED"))) << r.out.toStdString();
    EXPECT_EQ(Output(2), 1234);
}

// Every other signal a terminal sends, or a termination request, at the
// prompt: the output goes back and the status tells the signal.
TEST_F(LoopCheckEndToEnd, EachSignalATerminalSendsAtThePromptPutsTheOutputBack)
{
    StartSim();
    const struct {
        int number;
        const char *name;
    } sent[] = {{SIGQUIT, "SIGQUIT (Ctrl+\\)"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}};
    for (const auto &sig : sent) {
        Preset(1, 2345);
        TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                         QStringLiteral("--unit=mA"), Port, Station});
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.Answer(1, "0")) << sig.name;
        ASSERT_TRUE(run.WaitForPrompt(2)) << sig.name;
        ASSERT_EQ(WritesTo(1).mid(WritesTo(1).lastIndexOf(2345)), (QList<int>{2345, 0, 4000}))
            << sig.name;
        run.Signal(sig.number);
        const CliRun r = run.Finish();
        EXPECT_EQ(r.status, 128 + sig.number) << sig.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("CH2 put back to 2.9313 mA")))
            << sig.name << ": " << r.err.toStdString();
        EXPECT_EQ(Output(1), 2345) << sig.name;
    }
}

// The sheet is there whole or not at all: on a full disk the command says
// so, ends with status 8, and the sheet there before is as it was.
TEST_F(LoopCheckEndToEnd, ASheetThatDoesNotFitLeavesTheOldOneAndEndsWith8)
{
    SmallDisk disk(64);
    ASSERT_TRUE(disk.ok()) << "no full disk to be had (the tests run as root, as scripts/test "
                              "does): "
                           << disk.why().toStdString();
    StartSim();
    const QString sheet = disk.filePath(QStringLiteral("ch1.html"));
    {
        QFile old(sheet);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the sheet of last week");
    }
    ASSERT_TRUE(disk.Fill());
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--dwell=0.05"), Port,
                            Station, QStringLiteral("--sheet"), sheet});
    EXPECT_EQ(r.status, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("tq08r: the sheet %1 could not be written (No space "
                                              "left on device)")
                                   .arg(sheet)))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("loop-check sheet:"))) << r.err.toStdString();
    QFile old(sheet);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "the sheet of last week");
    // The check itself ran and the output went back.
    EXPECT_TRUE(r.err.contains(QLatin1String("CH1 put back"))) << r.err.toStdString();
}

// A module that takes a write's echo for done but does not keep the value
// (the simulator's fault "forget", on the fifth answer: four answers pass
// first): the put-back counts only when it reads back, and a read-back that
// differs at a point still puts the output back.
TEST_F(LoopCheckEndToEnd, APutBackIsProvedByItsReadBackAndADifferingPointIsPutBack)
{
    const struct {
        const char *what;
        const char *points;
        int status;
        const char *says;
        int after; // the output's value after the check
        bool restored;
    } cases[] = {
        // The ID, the value before, the point's write and read-back, then the
        // put-back forgotten.
        {"the put-back forgotten", "50", 4,
         "tq08r: CH1 could NOT be put back to 0.0000 mA (it read back 10.0000 mA after 0.0000 mA "
         "was written): it may still be at the last point; set it with tq08r set output CH1 "
         "0.0000 --unit mA\n",
         8000, false},
        // ... the first point's write and read-back, then the second point's
        // write forgotten.
        {"a point forgotten", "25,50", 6,
         "CH1 put back to 0.0000 mA\ntq08r: CH1 50 %: 10.0000 mA was set and the module read back "
         "5.0000 mA\n",
         0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StartSim({QStringLiteral("--fault"), QStringLiteral("late=1:4"), QStringLiteral("--fault"),
                  QStringLiteral("forget:1")});
        const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                                QStringLiteral("--unit=mA"),
                                QStringLiteral("--points=") + QLatin1String(c.points),
                                QStringLiteral("--dwell=0.05"), Port, Station,
                                QStringLiteral("--json")});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        const QJsonObject ch = r.json().value(QLatin1String("channels")).toArray()[0].toObject();
        EXPECT_EQ(ch.value(QLatin1String("restored")).toBool(), c.restored) << r.out.toStdString();
        EXPECT_EQ(Output(0), c.after);
        sim->stop();
    }
}

// The sheet reaches the disk before it takes its name: the new file is
// synced (fsync) before it is linked or renamed into the sheet's place, so
// that a power cut leaves the old sheet or the whole new one, never an empty
// file. Seen in the system calls the real program makes (strace).
TEST_F(LoopCheckEndToEnd, TheSheetIsOnTheDiskBeforeItTakesItsName)
{
    StartSim();
    const QString sheet = dir.filePath(QStringLiteral("ch1.html"));
    ASSERT_TRUE(QFile(sheet).open(QIODevice::WriteOnly)); // a sheet there before
    const QString log = dir.filePath(QStringLiteral("calls.log"));
    QProcess p;
    // The leak checker of a sanitizer build cannot work under a tracer: it
    // is left out of the traced run (the rest of the suite runs it).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral("strace"));
    p.setArguments(QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), log,
                               QStringLiteral("-e"),
                               QStringLiteral("trace=openat,fsync,fdatasync,rename,renameat,"
                                              "renameat2,linkat"),
                               QStringLiteral(TQ08R_CLI_PATH), QStringLiteral("loopcheck"),
                               QStringLiteral("CH1"), QStringLiteral("--unit=mA"),
                               QStringLiteral("--points=50"), QStringLiteral("--dwell=0.05"), Port,
                               Station, QStringLiteral("--sheet=") + sheet});
    p.start();
    ASSERT_TRUE(p.waitForStarted()) << "strace: " << p.errorString().toStdString();
    const CliRun r = FinishTq08r(p);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList calls = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The new file: opened for writing in the sheet's folder (unnamed, or
    // named after the sheet), its descriptor; then where it takes the name.
    const QRegularExpression opened(QStringLiteral("openat\\(.*(O_TMPFILE|%1\\.[^\"]+\", "
                                                   "O_[A-Z|]*(O_WRONLY|O_RDWR)).*\\) = ([0-9]+)<")
                                        .arg(QRegularExpression::escape(sheet)));
    const QRegularExpression named(QStringLiteral("(rename|renameat2?|linkat)\\(.*\"%1\".*\\) = 0")
                                       .arg(QRegularExpression::escape(sheet)));
    int openedAt = -1, namedAt = -1;
    QString fd;
    for (int i = 0; i < calls.size(); ++i) {
        if (const auto m = opened.match(calls[i]); m.hasMatch() && calls[i].contains(dir.path())) {
            openedAt = i;
            fd = m.captured(3);
        }
        if (named.match(calls[i]).hasMatch() && namedAt < 0)
            namedAt = i;
    }
    ASSERT_GE(openedAt, 0) << calls.join(QLatin1Char('\n')).toStdString();
    ASSERT_GT(namedAt, openedAt) << calls.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression synced(QStringLiteral("f(data)?sync\\(%1<").arg(fd));
    bool syncedBefore = false;
    for (int i = openedAt + 1; i < namedAt; ++i)
        syncedBefore = syncedBefore || synced.match(calls[i]).hasMatch();
    EXPECT_TRUE(syncedBefore) << calls.mid(openedAt, namedAt - openedAt + 1)
                                     .join(QLatin1Char('\n'))
                                     .toStdString();
    QFile written(sheet);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("CH1"));
}

// A sheet named by a device, a link to one or a pipe is refused with one
// line before the port is opened, and the node stays what it was.
TEST_F(LoopCheckEndToEnd, ASheetThatIsNoPlainFileIsRefusedBeforeAnythingIsSent)
{
    StartSim();
    // A null device of the test's own where root may make one: nothing here
    // may replace the system's.
    QString device = dir.filePath(QStringLiteral("null"));
    if (mknod(device.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        device = QStringLiteral("/dev/null");
    const QString link = dir.filePath(QStringLiteral("sheet-link.html"));
    ASSERT_TRUE(QFile::link(device, link));
    const QString fifo = dir.filePath(QStringLiteral("fifo.html"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString &path : {device, link, fifo, dir.path()}) {
        const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                                QStringLiteral("--unit=mA"), QStringLiteral("--dwell=0.05"), Port,
                                Station, QStringLiteral("--sheet=") + path});
        EXPECT_EQ(r.status, 2) << path.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tq08r: --sheet \"%1\" cannot be written (")
                                         .arg(path)))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo(path).isFile()) << path.toStdString() << " was replaced";
    }
    EXPECT_FALSE(sim->stderrText().contains(QLatin1String("] rx "))) << "something was sent";
}

TEST_F(LoopCheckEndToEnd, LeaveKeepsTheLastPointAfterACheckThatRanItsCourse)
{
    StartSim();
    Preset(3, 100);
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH4"),
                            QStringLiteral("--unit=V"), QStringLiteral("--values=2.5,7.5"),
                            QStringLiteral("--dwell=0.1"), QStringLiteral("--leave"), Port,
                            Station});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(WritesTo(3), (QList<int>{100, 4000, 12000}));
    EXPECT_EQ(Output(3), 12000);
}

TEST_F(LoopCheckEndToEnd, DwellWithoutATerminalSweepsEveryChannelAndPutsEachBack)
{
    StartSim();
    const int before[] = {111, 222, 333, 444};
    for (int ch = 0; ch < 4; ++ch)
        Preset(ch, before[ch]);
    const QString sheet = dir.filePath(QStringLiteral("all.html"));
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("all"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                            QStringLiteral("--points=0,50,100"), QStringLiteral("--dwell=0.3"),
                            Port, Station, QStringLiteral("--json"),
                            QStringLiteral("--sheet=") + sheet});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject json = r.json();
    EXPECT_EQ(json.value(QLatin1String("verdict")).toString(), QLatin1String("held"));
    EXPECT_EQ(json.value(QLatin1String("interrupted")), QJsonValue(false));
    const QJsonArray chans = json.value(QLatin1String("channels")).toArray();
    ASSERT_EQ(chans.size(), 4);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(WritesTo(ch), (QList<int>{before[ch], 3200, 9600, 16000, before[ch]})) << ch;
        EXPECT_EQ(Output(ch), before[ch]) << ch;
        EXPECT_EQ(Point(json, ch, 1).value(QLatin1String("result")).toString(),
                  QLatin1String("held"));
    }
    // Each of the twelve points held.
    EXPECT_EQ(r.err.count(QLatin1String("holding 0.3 s")), 12);
    QFile f(sheet);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_EQ(html.count(QLatin1String("<section class=\"channel\"")), 4);
    EXPECT_EQ(html.count(QLatin1String("<svg")), 8); // two charts each
}

TEST_F(LoopCheckEndToEnd, WithoutATerminalOrADwellNothingIsSent)
{
    StartSim();
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=mA"), Port, Station});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: loopcheck asks for each reading at a "
                                               "terminal")))
        << r.err.toStdString();
    EXPECT_FALSE(sim->stderrText().contains(QLatin1String("01 03")));
}

TEST_F(LoopCheckEndToEnd, SigintDuringADwellPutsTheOutputBack)
{
    StartSim();
    Preset(1, 2000);
    QProcess p;
    StartTq08r(p, {QStringLiteral("loopcheck"), QStringLiteral("CH2"), QStringLiteral("--unit=V"),
                   QStringLiteral("--dwell=30"), Port, Station});
    QString err;
    QDeadlineTimer deadline(20000);
    while (!err.contains(QLatin1String("holding 30 s")) && !deadline.hasExpired() &&
           p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        err += QString::fromUtf8(p.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(QLatin1String("holding 30 s"))) << err.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    CliRun r = FinishTq08r(p, 10000);
    r.err = err + r.err;
    EXPECT_EQ(r.status, 130) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("CH2 put back to 1.2500 V"))) << r.err.toStdString();
    EXPECT_EQ(Output(1), 2000);
}

// Every other signal whose default is to end a program, and that a program
// can catch, during a held point: the check ends as on Ctrl+C, the output is
// put back and proved by its read-back before the program ends, and the
// status tells the signal. SIGPIPE comes as it would to a program whose
// standard output is a pipe nobody reads any more.
TEST_F(LoopCheckEndToEnd, EverySignalThatWouldEndTheProgramPutsTheOutputBackFirst)
{
    StartSim();
    const struct {
        int number;
        const char *name;
        bool outputClosed; // standard output a pipe whose reader has gone
    } sent[] = {
        {SIGUSR1, "SIGUSR1", false},   {SIGUSR2, "SIGUSR2", false}, {SIGALRM, "SIGALRM", false},
        {SIGPIPE, "SIGPIPE", true},    {SIGXCPU, "SIGXCPU", false}, {SIGXFSZ, "SIGXFSZ", false},
        {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},
    };
    int preset = 1000;
    for (const auto &sig : sent) {
        SCOPED_TRACE(sig.name);
        preset += 8; // a value of whole hundredths of a mA, and another each time
        Preset(1, preset);
        QProcess p;
        int closed[2] = {-1, -1};
        if (sig.outputClosed) {
            ASSERT_EQ(::pipe(closed), 0);
            ::close(closed[0]);
            const int into = closed[1];
            p.setChildProcessModifier([into] { ::dup2(into, STDOUT_FILENO); });
        }
        StartTq08r(p, {QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                       QStringLiteral("--unit=mA"), QStringLiteral("--points=50"),
                       QStringLiteral("--dwell=60"), Port, Station, QStringLiteral("--json")});
        if (closed[1] >= 0)
            ::close(closed[1]);
        QString err;
        QDeadlineTimer deadline(20000);
        while (!err.contains(QLatin1String("holding 60 s")) && !deadline.hasExpired() &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(QLatin1String("holding 60 s"))) << err.toStdString();
        // The module holds the point: 10 mA.
        ASSERT_EQ(WritesTo(1).mid(WritesTo(1).indexOf(preset)), (QList<int>{preset, 8000}));
        ::kill(static_cast<pid_t>(p.processId()), sig.number);
        CliRun r = FinishTq08r(p, 10000);
        r.err = err + r.err;
        EXPECT_EQ(r.status, 128 + sig.number) << r.err.toStdString();
        // Said only once the read-back showed the value before.
        EXPECT_TRUE(r.err.contains(QStringLiteral("CH2 put back to %1 mA")
                                       .arg(preset * 20.0 / 16000, 0, 'f', 4)))
            << r.err.toStdString();
        EXPECT_EQ(WritesTo(1).mid(WritesTo(1).indexOf(preset)),
                  (QList<int>{preset, 8000, preset}));
        EXPECT_EQ(Output(1), preset);
        if (!sig.outputClosed) {
            const QJsonObject json = r.json();
            EXPECT_EQ(json.value(QLatin1String("verdict")).toString(),
                      QLatin1String("interrupted"))
                << r.out.toStdString();
            EXPECT_EQ(json.value(QLatin1String("interrupted")), QJsonValue(true))
                << r.out.toStdString();
        }
    }
}

TEST_F(LoopCheckEndToEnd, ALostLineIsMendedWhenTheModuleAnswersAgain)
{
    // Four answers (random ID, value before, first set and its read-back),
    // then none to the second point's set: the put-back gets through.
    StartSim({QStringLiteral("--fault=late=1:4"), QStringLiteral("--fault=silent:1")});
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--dwell=0.1"),
                            QStringLiteral("--retries=0"), QStringLiteral("--timeout=200"), Port,
                            Station});
    EXPECT_EQ(r.status, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("CH2 put back to 0.0000 mA"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("tq08r: no reply from station 1")));
    EXPECT_TRUE(r.out.contains(QLatin1String("NOT FINISHED"))) << r.out.toStdString();
    EXPECT_EQ(WritesTo(1), (QList<int>{0, 4000, 0}));
    EXPECT_EQ(Output(1), 0);
}

// Putting the output back is tried twice: a module that misses the first
// write (no reply) takes the second, and the output is back.
TEST_F(LoopCheckEndToEnd, APutBackThatGetsNoReplyIsTriedAgain)
{
    // Answers: the ID, the value before, the point's write and its read
    // back; then the first put-back write goes unanswered.
    StartSim({QStringLiteral("--fault"), QStringLiteral("late=1:4"), QStringLiteral("--fault"),
              QStringLiteral("silent:1")});
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--values=4"),
                            QStringLiteral("--dwell=0.05"), QStringLiteral("--retries=0"),
                            QStringLiteral("--timeout=300"), Port, Station});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("CH1 put back to 0.0000 mA"))) << r.err.toStdString();
    // The point, the unanswered put-back and the one that was answered.
    EXPECT_EQ(WritesTo(0), (QList<int>{3200, 0, 0})) << sim->stderrText().toStdString();
    EXPECT_EQ(Output(0), 0);
}

TEST_F(LoopCheckEndToEnd, ALostLineThatStaysLostIsSaid)
{
    StartSim({QStringLiteral("--fault=late=1:4"), QStringLiteral("--fault=silent")});
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--dwell=0.1"),
                            QStringLiteral("--retries=0"), QStringLiteral("--timeout=200"), Port,
                            Station});
    EXPECT_EQ(r.status, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("tq08r: CH2 could NOT be put back to 0.0000 mA")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("put back to 0.0000 mA\n")));
}

// As found, as left: a check before the work (CH1 and CH2, CH2 off by 1 %
// of the span at 100 %), its --json kept in a file; a check after it of CH2
// alone, at points partly the same, with --as-found. Both verdicts, each
// point beside its partner, on standard output, in the JSON and on the sheet.
TEST_F(LoopCheckEndToEnd, AsFoundAndAsLeftWithDifferentVerdictsGoOnOneSheet)
{
    StartSim();
    Preset(1, 4000);
    const QString foundFile = dir.filePath(QStringLiteral("found.json"));
    {
        TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH1-2"),
                         QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                         QStringLiteral("--points=0,50,100"), Port, Station,
                         QStringLiteral("--json")});
        ASSERT_TRUE(run.ok());
        // CH1 4.00, 12.01, 20.00; CH2 4.02, Enter (seen), 20.16.
        const char *typed[] = {"4.00", "12.01", "20.00", "4.02", "", "20.16"};
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(run.Answer(i + 1, typed[i])) << i;
        const CliRun r = run.Finish();
        ASSERT_EQ(r.status, 7) << r.err.toStdString();
        ASSERT_EQ(r.json().value(QLatin1String("verdict")).toString(), QLatin1String("fail"));
        QFile f(foundFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(r.out.toUtf8());
    }
    const QString sheet = dir.filePath(QStringLiteral("ch2.html"));
    const QStringList asLeft = {QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                                QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                                QStringLiteral("--points=0,25,100"), Port, Station,
                                QStringLiteral("--as-found=") + foundFile,
                                QStringLiteral("--sheet=") + sheet};
    // The check runs as it would alone: set, read back, asked, put back.
    TerminalRun run(asLeft + QStringList{QStringLiteral("--json")});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.Answer(1, "4.01"));
    ASSERT_TRUE(run.Answer(2, "7.99"));
    ASSERT_TRUE(run.Answer(3, "20.03"));
    const CliRun r = run.Finish();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Before: 4, 12 and 20 mA and back; after: 4, 8 and 20 mA and back.
    EXPECT_EQ(WritesTo(1), (QList<int>{4000, 3200, 9600, 16000, 4000, 3200, 6400, 16000, 4000}))
        << sim->stderrText().toStdString();
    EXPECT_EQ(Output(1), 4000);

    const QJsonObject json = r.json();
    EXPECT_EQ(json.value(QLatin1String("verdict")).toString(), QLatin1String("pass"));
    const QJsonObject found = json.value(QLatin1String("asFound")).toObject();
    EXPECT_EQ(found.value(QLatin1String("verdict")).toString(), QLatin1String("fail"));
    EXPECT_EQ(found.value(QLatin1String("file")).toString(), foundFile);
    EXPECT_EQ(found.value(QLatin1String("id")).toInt(), json.value(QLatin1String("id")).toInt());
    EXPECT_EQ(found.value(QLatin1String("unchecked")).toArray(), QJsonArray{QStringLiteral("CH1")});
    // 0 % and 100 % paired; 25 % new; the earlier 50 % (seen) stands alone.
    const QJsonObject at0 = Point(json, 0, 0).value(QLatin1String("asFound")).toObject();
    EXPECT_DOUBLE_EQ(at0.value(QLatin1String("measured")).toDouble(), 4.02);
    EXPECT_EQ(at0.value(QLatin1String("result")).toString(), QLatin1String("pass"));
    EXPECT_FALSE(Point(json, 0, 1).contains(QLatin1String("asFound")));
    const QJsonObject at100 = Point(json, 0, 2).value(QLatin1String("asFound")).toObject();
    EXPECT_DOUBLE_EQ(at100.value(QLatin1String("measured")).toDouble(), 20.16);
    EXPECT_DOUBLE_EQ(at100.value(QLatin1String("deviationPercent")).toDouble(), 1);
    EXPECT_EQ(at100.value(QLatin1String("result")).toString(), QLatin1String("fail"));
    EXPECT_EQ(Point(json, 0, 2).value(QLatin1String("result")).toString(), QLatin1String("pass"));
    const QJsonArray only = json.value(QLatin1String("channels"))
                                .toArray()[0]
                                .toObject()
                                .value(QLatin1String("asFoundOnly"))
                                .toArray();
    ASSERT_EQ(only.size(), 1);
    EXPECT_EQ(only[0].toObject().value(QLatin1String("raw")).toInt(), 9600);
    EXPECT_EQ(only[0].toObject().value(QLatin1String("result")).toString(), QLatin1String("seen"));

    // The sheet: both verdicts, the earlier points as diamonds and this
    // check's as circles on both charts, the points that differ said.
    QFile f(sheet);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    const Sheet s = ReadSheet(html);
    int diamonds = 0, circles = 0, charts = 0;
    for (const Sheet::Element &e : s.elements) {
        charts += e.name == QLatin1String("svg");
        diamonds += e.name == QLatin1String("path") && e.cls.contains(QLatin1String("as-found"));
        circles += e.name == QLatin1String("circle") && e.cls.contains(QLatin1String("as-left"));
    }
    const QString &text = s.text;
    EXPECT_TRUE(s.wellFormed) << s.error.toStdString();
    EXPECT_EQ(charts, 2);
    EXPECT_EQ(diamonds, 4); // 4.02 and 20.16 on each chart
    EXPECT_EQ(circles, 6);  // 4.01, 7.99 and 20.03 on each chart
    EXPECT_TRUE(text.contains(QStringLiteral("As found: ") +
                              found.value(QLatin1String("summary")).toString()));
    EXPECT_TRUE(text.contains(QStringLiteral("As left: ") +
                              json.value(QLatin1String("summary")).toString()));
    EXPECT_TRUE(text.contains(QLatin1String("The points differ")));
    EXPECT_TRUE(text.contains(QLatin1String("The as-found check also holds CH1")));

    // Without --json the two verdicts close the table.
    TerminalRun plain(asLeft);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(plain.Answer(1, "4.01"));
    ASSERT_TRUE(plain.Answer(2, "7.99"));
    ASSERT_TRUE(plain.Answer(3, "20.03"));
    const CliRun p = plain.Finish();
    EXPECT_EQ(p.status, 0) << p.err.toStdString();
    const QStringList lines = p.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << p.out.toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QLatin1String("as found ")));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(found.value(QLatin1String("summary")).toString()));
    EXPECT_EQ(lines.last(), QStringLiteral("as left: ") +
                                json.value(QLatin1String("summary")).toString());
}

// The result of another module (another random ID at the same port and
// station): refused once the ID is read, before anything is written.
TEST_F(LoopCheckEndToEnd, AsFoundOfAnotherModuleIsRefusedBeforeAnythingIsWritten)
{
    StartSim({QStringLiteral("--module"), QStringLiteral("address=1,id=4660")});
    const CliRun first = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                                QStringLiteral("--unit=V"), QStringLiteral("--points=50"),
                                QStringLiteral("--dwell=0.05"), Port, Station,
                                QStringLiteral("--json")});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_EQ(first.json().value(QLatin1String("id")).toInt(), 4660);
    const QString foundFile = dir.filePath(QStringLiteral("other.json"));
    {
        QFile f(foundFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(first.out.toUtf8());
    }
    sim->stop();
    StartSim({QStringLiteral("--module"), QStringLiteral("address=1,id=22136")});
    Preset(0, 1000);
    const int writesBefore = WritesTo(0).size();
    const QString sheet = dir.filePath(QStringLiteral("never.html"));
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=V"), QStringLiteral("--points=50"),
                            QStringLiteral("--dwell=0.05"), Port, Station,
                            QStringLiteral("--as-found=") + foundFile,
                            QStringLiteral("--sheet=") + sheet});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("tq08r: --as-found \"%1\" is the result of the module with "
                                    "random ID 4660, and this module's is 22136: give an earlier "
                                    "result of this module (its random ID is drawn anew at each "
                                    "power-up)\n")
                         .arg(foundFile));
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(WritesTo(0).size(), writesBefore) << "something was written";
    EXPECT_EQ(Output(0), 1000);
    EXPECT_FALSE(QFile::exists(sheet));
}

// A result that is not what a check wrote is refused whole before anything
// is sent: a verdict no check gives, a pass its points do not bear out (30 %
// of the span off, marked pass), a reading no meter gives (1e308, which the
// sheet would print as a number of 309 digits). Status 2, one line naming the
// file and what is wrong. At the prompt such a reading is asked again.
TEST_F(LoopCheckEndToEnd, AForgedOrAbsurdAsFoundResultIsRefusedBeforeAnythingIsSent)
{
    StartSim();
    // A real result: CH1 at 50 % of 4-20 mA, typed 12.01.
    QJsonObject real;
    {
        TerminalRun run({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                         QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                         QStringLiteral("--points=50"), Port, Station, QStringLiteral("--json")});
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.Answer(1, "1e308"));
        ASSERT_TRUE(run.Answer(2, "12.01"));
        const CliRun r = run.Finish();
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("\"1e308\" is no reading: type the value in mA "
                                                 "(at most 100000 either way), or Enter, s or q\n")))
            << r.err.toStdString();
        real = r.json();
        ASSERT_EQ(real.value(QLatin1String("verdict")).toString(), QLatin1String("pass"));
        ASSERT_DOUBLE_EQ(Point(real, 0, 0).value(QLatin1String("measured")).toDouble(), 12.01);
    }
    // The result with its point's measured value and result, and its verdict, set.
    const auto forged = [&](const QJsonValue &measured, const char *result, const char *verdict) {
        QJsonObject o = real;
        QJsonArray channels = o.value(QLatin1String("channels")).toArray();
        QJsonObject ch = channels[0].toObject();
        QJsonArray points = ch.value(QLatin1String("points")).toArray();
        QJsonObject point = points[0].toObject();
        point.insert(QStringLiteral("measured"), measured);
        point.insert(QStringLiteral("result"), QLatin1String(result));
        points[0] = point;
        ch.insert(QStringLiteral("points"), points);
        channels[0] = ch;
        o.insert(QStringLiteral("channels"), channels);
        o.insert(QStringLiteral("verdict"), QLatin1String(verdict));
        return QJsonDocument(o).toJson();
    };
    const struct {
        const char *what;
        QByteArray text;
        const char *refusal;
    } cases[] = {
        {"a verdict no check gives", forged(12.01, "pass", "bogus"),
         "\"verdict\" is \"bogus\", which no check gives"},
        {"a forged pass", forged(16.8, "pass", "pass"),
         "\"channels[0].points[0].result\" is \"pass\", and its measured 16.8000 mA lies "
         "+4.8000 mA from the set 12.0000 mA, outside the tolerance ±0.0800 mA"},
        {"a forged verdict", forged(16.8, "fail", "pass"),
         "\"verdict\" is \"pass\", and its points and tolerance give \"fail\" (FAIL: 1 measured "
         "point outside ±0.0800 mA; 1 of 1 points measured)"},
        {"a reading no meter gives", forged(1e308, "fail", "fail"),
         "\"channels[0].points[0].measured\" is 1e+308, beyond any reading (at most 100000 mA "
         "either way)"},
    };
    const int framesBefore = int(sim->stderrText().count(QLatin1String("] rx ")));
    const QString sheet = dir.filePath(QStringLiteral("never.html"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("found.json"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
        }
        const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                                QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                                QStringLiteral("--points=50"), QStringLiteral("--dwell=0.05"),
                                Port, Station, QStringLiteral("--as-found=") + file,
                                QStringLiteral("--sheet=") + sheet});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("tq08r: --as-found \"%1\" refused: it is no result of "
                                        "tq08r loopcheck --json: %2\n")
                             .arg(file, QString::fromUtf8(c.refusal)));
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(sheet));
    }
    EXPECT_EQ(int(sim->stderrText().count(QLatin1String("] rx "))), framesBefore)
        << "something was sent";
}

} // namespace
