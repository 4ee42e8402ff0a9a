// tq08r-perf: the console's performance figures in one table. It runs the in-process
// benchmarks (Google Benchmark programs beside it), measures the whole program against the
// simulated module, and prints every figure with its target and a verdict. It measures; it
// never fails because a figure is slow (its exit status says only whether it could measure).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "support/private_environment.h"
#include "support/sim_harness.h"

#include "perf_children.h"
#include "perf_common.h"
#include "perf_figures.h"
#include "perf_tools.h"

using namespace perf;

namespace
{

// A row is finished text: the BenchRows-style functions format the values and decide the verdict,
// and PrintTable writes the four strings as cells between "|" signs. A cell must therefore contain
// no "|" or line break of its own, and SortByFigure reads the figure's number back out of the
// first string.
struct Row {
    QString figure; // begins with the figure's number; a detail row begins with spaces
    QString measured;
    QString target;
    QString verdict; // PASS, MISS, info, or why it was not measured
};

// Formats a number without a unit and without converting it. Callers also use it for microseconds,
// MiB and wake-ups per second, so the value must already be in the unit that the surrounding text
// names.
QString Ms(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

// Turns a series of milliseconds into the text of a "Measured" cell. An empty series is caught
// first, because minimum, median and maximum mean nothing without a sample.
QString SpreadText(const std::vector<double> &values)
{
    const Spread s = SpreadOf(values);
    if (s.count == 0)
        return QStringLiteral("no sample");
    return QStringLiteral("min %1 / median %2 / p95 %3 / max %4 ms")
        .arg(Ms(s.min), Ms(s.median), Ms(s.p95), Ms(s.max));
}

QString Verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("MISS");
}

// Progress goes to stderr so that stdout carries the table alone and can be redirected to a file.
// Qt::endl flushes, which makes the note appear before the long measurement that follows it.
void Note(const QString &text)
{
    QTextStream(stderr) << "tq08r-perf: " << text << Qt::endl;
}

// ----------------------------------------------------------------- child processes

void StartChild(QProcess &p, const QStringList &args)
{
    // The child is this same executable; main sees --child in the arguments and branches off
    // before it measures anything.
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(args);
    // The child's stderr passes straight through to ours, while its stdout stays readable here.
    // WaitForReady and ChildResult depend on that, as READY and RESULT arrive on stdout.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
}

// Waits for a child and returns its RESULT line (empty when it printed none in time).
QJsonObject ChildResult(QProcess &p, int timeoutMs)
{
    // waitForFinished also returns false for a process that did not start or has already ended, so
    // the call has to come while the child is still running. After a timeout the child is killed
    // and given 2 s to go, and the caller sees an empty object.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    // Looks through what is left on stdout; lines that WaitForReady has read are gone by now. The
    // first line with the prefix wins, and mid(7) cuts off the 7 characters of "RESULT ". Text
    // that is not valid JSON gives an empty object, the same answer as no line.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT "))
            return QJsonDocument::fromJson(line.mid(7)).object();
    }
    return {};
}

// Starts a child and blocks until it has ended or the time is up. StartupRows uses it, where one
// child runs at a time; RunToolsRound calls StartChild itself because its programs must run side
// by side.
QJsonObject RunChild(const QStringList &args, int timeoutMs)
{
    QProcess p;
    StartChild(p, args);
    return ChildResult(p, timeoutMs);
}

// ----------------------------------------------------------------- benchmarks

// Runs a Google Benchmark program and returns its JSON report (empty when absent or failed).
QJsonObject RunBenchmark(const QString &dir, const QString &name, const QStringList &args,
                         int timeoutMs)
{
    const QString path = QDir(dir).filePath(name);
    // isExecutable is false for a file that does not exist, so one test covers both cases. The
    // empty report then becomes "not measured" or a dropped detail row, and the other figures are
    // still taken.
    if (!QFileInfo(path).isExecutable()) {
        Note(QStringLiteral("%1 not found in %2").arg(name, dir));
        return {};
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The JSON format is put in front of the caller's arguments because BenchEntry reads nothing
    // else. The report comes on stdout and the program's messages on stderr, which is forwarded
    // and so cannot mix with the JSON.
    p.start(path, QStringList{QStringLiteral("--benchmark_format=json")} + args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        Note(QStringLiteral("%1 did not finish").arg(name));
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The entry of benchmark `name`: its median when repeated, else its only run.
QJsonObject BenchEntry(const QJsonObject &report, const QString &name)
{
    // Holds the latest plain run while the loop goes on looking for a median. It stays empty when
    // no entry matches, and callers test for that with isEmpty().
    QJsonObject single;
    for (const QJsonValue &v : report.value(QStringLiteral("benchmarks")).toArray()) {
        const QJsonObject b = v.toObject();
        // Google Benchmark appends arguments and settings to a run's name after a slash.
        // "MonitorAppend100k" thus matches "MonitorAppend100k/iterations:1", but a longer name
        // that merely begins with the same letters does not match, since the slash is required.
        const QString runName = b.value(QStringLiteral("run_name")).toString();
        if (runName != name && !runName.startsWith(name + QLatin1Char('/')))
            continue;
        // A benchmark that reported an error has no usable times, so the whole answer is empty,
        // even if an earlier entry of the same name had been kept in single.
        if (b.value(QStringLiteral("error_occurred")).toBool())
            return {};
        // A repeated benchmark reports several aggregates under one run name, such as mean, median
        // and standard deviation. Only the median is wanted; the others fall through, as their
        // run_type is not "iteration".
        if (b.value(QStringLiteral("aggregate_name")).toString() == QStringLiteral("median"))
            return b;
        if (b.value(QStringLiteral("run_type")).toString() == QStringLiteral("iteration"))
            single = b;
    }
    return single;
}

// A time of a benchmark entry ("real_time" or "cpu_time") in milliseconds.
double TimeMs(const QJsonObject &entry, const char *field)
{
    // Each entry carries its own unit, so the conversion goes by that field: 2,500,000 ns becomes
    // 2.5 ms and 0.02 s becomes 20 ms. Any other unit is returned unchanged, which is right for
    // "ms". An empty entry would give 0, hence the isEmpty() checks before the calls.
    const QString unit = entry.value(QStringLiteral("time_unit")).toString();
    const double v = entry.value(QLatin1String(field)).toDouble();
    if (unit == QLatin1String("ns"))
        return v / 1e6;
    if (unit == QLatin1String("us"))
        return v / 1e3;
    if (unit == QLatin1String("s"))
        return v * 1e3;
    return v;
}

// Runs the benchmark programs one after another and turns their reports into rows. A headline
// figure that could not be measured still gets a row saying so, while a detail row is left out.
// The rows are not pushed in the order of their numbers; SortByFigure sees to that.
void BenchRows(const QString &dir, std::vector<Row> &rows)
{
    // Five repetitions with aggregates only: the report then has no single runs, and BenchEntry
    // finds the median that the row text calls "median of 5". Changing the count here means
    // changing that text too.
    const QStringList repeat = {QStringLiteral("--benchmark_repetitions=5"),
                                QStringLiteral("--benchmark_report_aggregates_only=true")};

    // 3. Form_Load on a machine without serial ports.
    const QJsonObject load = BenchEntry(
        RunBenchmark(dir, QStringLiteral("form_load_bench"),
                     repeat + QStringList{QStringLiteral("--benchmark_filter=FormLoad")}, 600000),
        QStringLiteral("FormLoadWithoutPorts"));
    if (load.isEmpty()) {
        rows.push_back({QStringLiteral("3. Form_Load without serial ports (benchmark)"),
                        {},
                        QStringLiteral("< 20 ms"),
                        QStringLiteral("not measured")});
    } else {
        // The verdict below rests on wall time, which is what a user waits for. CPU time is
        // printed beside it so that waiting can be told from computing.
        const double wall = TimeMs(load, "real_time");
        const double cpu = TimeMs(load, "cpu_time");
        rows.push_back({QStringLiteral("3. Form_Load without serial ports, 100-port probe "
                                       "(benchmark, median of 5)"),
                        QStringLiteral("%1 ms (CPU %2 ms)").arg(Ms(wall, 2), Ms(cpu, 2)),
                        QStringLiteral("< 20 ms"), Verdict(wall < 20)});
    }

    // Comes from a separate program and explains part of the figure above it. Its row begins with
    // spaces, so it must be pushed right after a figure 3 row to be sorted under that figure.
    const QJsonObject probe =
        BenchEntry(RunBenchmark(dir, QStringLiteral("comport_list_bench"), repeat, 600000),
                   QStringLiteral("GetComPortListWithoutPorts"));
    if (!probe.isEmpty())
        rows.push_back(
            {QStringLiteral("   of which the probe of ports 1 to 100 (benchmark)"),
             QStringLiteral("%1 ms (CPU %2 ms)")
                 .arg(Ms(TimeMs(probe, "real_time"), 2), Ms(TimeMs(probe, "cpu_time"), 2)),
             QStringLiteral("-"), QStringLiteral("info")});

    // Starts form_load_bench a second time with another filter, so that this benchmark gets a
    // process of its own and does not run after FormLoad in the same one.
    const QJsonObject paint = BenchEntry(
        RunBenchmark(dir, QStringLiteral("form_load_bench"),
                     repeat + QStringList{QStringLiteral("--benchmark_filter=WindowToFirstPaint")},
                     600000),
        QStringLiteral("WindowToFirstPaintWithoutPorts"));
    if (!paint.isEmpty())
        rows.push_back({QStringLiteral("   building the window + Form_Load + first paint "
                                       "(benchmark)"),
                        QStringLiteral("%1 ms (CPU %2 ms)")
                            .arg(Ms(TimeMs(paint, "real_time")), Ms(TimeMs(paint, "cpu_time"))),
                        QStringLiteral("-"), QStringLiteral("info")});
    // 2. What one polling tick costs by itself.
    const QJsonObject tick = BenchEntry(
        RunBenchmark(dir, QStringLiteral("poll_tick_bench"),
                     repeat + QStringList{QStringLiteral("--benchmark_filter=PollTickIdle")},
                     600000),
        QStringLiteral("PollTickIdle"));
    // TimeMs gives milliseconds, and the factor 1000 turns them into the microseconds of the text:
    // 0.0123 ms is printed as 12.30 us.
    if (!tick.isEmpty())
        rows.push_back({QStringLiteral("2. One polling tick, port open, nothing to read "
                                       "(benchmark, warm caches)"),
                        QStringLiteral("%1 us (CPU %2 us)")
                            .arg(Ms(TimeMs(tick, "real_time") * 1000, 2),
                                 Ms(TimeMs(tick, "cpu_time") * 1000, 2)),
                        QStringLiteral("-"), QStringLiteral("info")});

    // 4. The traffic monitor.
    const QJsonObject monitor =
        BenchEntry(RunBenchmark(dir, QStringLiteral("monitor_bench"), {}, 1200000),
                   QStringLiteral("MonitorAppend100k"));
    // The monitor benchmark is run without the repeat arguments, so BenchEntry returns its single
    // run instead of a median. The counters read below are fields of that entry.
    if (monitor.isEmpty()) {
        rows.push_back({QStringLiteral("4. Monitor, 100,000 lines"),
                        {},
                        QStringLiteral("<= 1.3x"),
                        QStringLiteral("not measured")});
    } else {
        const double first = monitor.value(QStringLiteral("first10k_cpu_us")).toDouble();
        const double last = monitor.value(QStringLiteral("last10k_cpu_us")).toDouble();
        // The benchmark's own ratio comes first. A missing field reads as 0, and then the ratio is
        // worked out from the two costs: 4.8 us for the last lines and 4.0 us for the first give
        // 1.2. The test on first avoids a division by zero.
        double ratio = monitor.value(QStringLiteral("cpu_last_over_first")).toDouble();
        if (ratio == 0 && first > 0)
            ratio = last / first;
        // The verdict asks for ratio > 0 because 0 means that no counters were found; without that
        // test, absent data would count as a PASS.
        rows.push_back(
            {QStringLiteral("4. Monitor, 100,000 appended lines: cost per line, last 10,000 "
                            "vs first 10,000"),
             QStringLiteral("%1 us vs %2 us CPU per line = %3x")
                 .arg(Ms(last, 1), Ms(first, 1), QString::number(ratio, 'f', 2)),
             QStringLiteral("<= 1.3x"), Verdict(ratio > 0 && ratio <= 1.3)});
    }

    // 5. The codec.
    const QJsonObject codec = BenchEntry(
        RunBenchmark(dir, QStringLiteral("codec_bench"),
                     repeat + QStringList{QStringLiteral("--benchmark_filter=RoundTrip")}, 600000),
        QStringLiteral("CodecRequestRoundTrip"));
    if (codec.isEmpty()) {
        rows.push_back({QStringLiteral("5. Codec, 8-byte request"),
                        {},
                        QStringLiteral("far beyond 1440 frames/s"),
                        QStringLiteral("not measured")});
    } else {
        // The 1440 frames/s in the text follow from 115200 bit/s at 10 bits per byte on the line:
        // 115200 / 10 / 8 bytes = 1440. The target of 100x thus means at least 144,000 frames/s.
        const double fps = codec.value(QStringLiteral("frames_per_s")).toDouble();
        const double ratio = codec.value(QStringLiteral("over_115200")).toDouble();
        rows.push_back(
            {QStringLiteral("5. Codec: text -> bytes + CRC -> hex text, 8-byte request"),
             QStringLiteral("%1 frames/s = %2x what 115200 bit/s carries (1440 frames/s)")
                 .arg(QString::number(fps, 'f', 0), QString::number(ratio, 'f', 0)),
             QStringLiteral("far beyond the line (>= 100x)"), Verdict(ratio >= 100)});
    }
}

// ----------------------------------------------------------------- whole program

void LatencyRows(int rate, int transactions, const QString &missingDir, std::vector<Row> &rows)
{
    Note(QStringLiteral("reply latency at %1 bit/s, %2 transactions").arg(rate).arg(transactions));
    const LatencyRun run = MeasureLatency(rate, transactions, missingDir);
    const QString figure =
        QStringLiteral("1. Reply latency at %1 bit/s: last reply byte -> value shown").arg(rate);
    // The error text takes the place of the measured value, so the table itself says why the
    // figure is missing. The later rates still get their turn, because main calls this function
    // once per rate.
    if (!run.error.isEmpty()) {
        rows.push_back(
            {figure, run.error, QStringLiteral("400-455 ms"), QStringLiteral("not measured")});
        return;
    }
    // A transaction counts as lost when no value appeared, whether or not the simulator answered
    // it. n is the number of latency samples, which the verdict compares with the number of
    // transactions.
    const int lost = run.transactions - run.shown;
    const int n = int(run.latencyMs.size());
    // PASS needs every transaction to be shown, correct, timed and inside the window. With 200
    // transactions, one value at 460 ms gives inside = 199 and so a MISS, however good the median
    // is. Comparing n with transactions also stops an incomplete series from passing.
    rows.push_back(
        {figure,
         QStringLiteral("%1; %2 of %3 shown (%4 wrong), %5 inside")
             .arg(SpreadText(run.latencyMs))
             .arg(run.shown)
             .arg(run.transactions)
             .arg(run.wrong)
             .arg(run.inside),
         QStringLiteral("all %1 in 400-455 ms, none lost").arg(run.transactions),
         Verdict(lost == 0 && run.wrong == 0 && run.inside == n && n == run.transactions)});
    rows.push_back({QStringLiteral("   from the poll tick that stored the reply -> value shown"),
                    SpreadText(run.fromReadMs), QStringLiteral("-"), QStringLiteral("info")});
    // Splits the latency into its three steps. By the targets, OnComm comes 100 to 150 ms after
    // the last byte and the value 300 ms later, 400 to 450 ms together, which fits the window of
    // the headline row. Medians of the parts need not add up to the median of the whole.
    rows.push_back(
        {QStringLiteral("   where the time goes (medians)"),
         QStringLiteral("last byte -> poll that reads it %1, that poll -> OnComm %2, "
                        "OnComm -> shown %3 ms")
             .arg(Ms(Median(run.phaseMs)), Ms(Median(run.gapMs)), Ms(Median(run.responseMs))),
         QStringLiteral("0-50, then 100-150 after the last byte, 300 ms"), QStringLiteral("info")});
}

// ----------------------------------------------------------------- idle, side by side

// Waits until a child prints READY (it then sits idle with its port open).
bool WaitForReady(QProcess &p, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Takes all complete lines already received before looking at the process state, so a
        // child that printed READY and then ended still counts as ready. Lines other than READY
        // are dropped.
        while (p.canReadLine()) {
            if (p.readLine().trimmed() == "READY")
                return true;
        }
        if (p.state() == QProcess::NotRunning)
            return false;
        // Time passes between the loop's test and this call, so the remainder can reach 0 or fall
        // below it. A timeout of -1 would make Qt wait without limit; the lower bound of 1 ms
        // prevents that.
        p.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - waited.elapsed())));
    }
    return false;
}

// One program of a round, watched from outside over the idle period.
struct Watched {
    // Two samples of the same process. The figures below are differences between them and mean
    // something only when ok() is true, which IdleAndMemoryRows checks for each program before
    // using any.
    ProcSample before, after;
    bool open = false; // its port still open at the end
    bool ok() const { return before.ok && after.ok && open; }
    double cpuMs() const { return DeltaOf(before, after).cpuMs; }
    // Context switches stand for wake-ups. The number covers the whole period; the caller divides
    // it by the measured seconds.
    double wakes() const { return double(DeltaOf(before, after).switches); }
    int endedThreads() const { return DeltaOf(before, after).endedThreads; }
};

// The programs of a round: the console; the same console polling every 50 ms as before its
// timer could rest; the floor window; the floor window with a line of Chinese (memory);
// CuteCom; the console with a network port open (RTU over TCP to the simulated module).
enum Program { kConsole, kPlain, kFloor, kFloorText, kCuteCom, kConsoleNet, kPrograms };

// The outcome of one round, with w indexed by Program. When error is set, the samples were not
// taken and w holds its defaults, so error has to be checked first.
struct ToolsRound {
    QString error;
    double seconds = 0;
    Watched w[kPrograms];
    QJsonArray census; // what woke the console, when asked
};

// One round: start a simulated module for each program, start all programs, wait until they are
// ready, sample every process, let the idle period pass and sample again. Running them side by
// side exposes them to the same load on the machine, which makes their figures comparable within
// the round.
ToolsRound RunToolsRound(const VirtualX &x, int idleSeconds, bool census)
{
    ToolsRound r;
    SimModule sims[kPrograms];
    for (int i = 0; i < kPrograms; ++i) {
        // Each program talks to a module of its own, so no two share a device. The last one
        // listens on TCP instead of a pseudo-terminal, and an empty return from startListening
        // means it failed.
        const bool started = i == kConsoleNet
                                 ? !sims[i].startListening(QStringLiteral("tcp")).isEmpty()
                                 : sims[i].start();
        if (!started) {
            r.error = QStringLiteral("tq08r-sim did not start");
            return r;
        }
    }
    // The children measure themselves for longer than the watched period, so that they sit
    // idle throughout it; they are stopped at its end.
    const QString childSeconds = QString::number(idleSeconds + 20);
    // The children by program; CuteCom, not a child, has an empty slot.
    const char *kinds[] = {"console", "console-plain", "floor", "floor-text", "", "console"};
    QProcess children[kPrograms];
    const auto isChild = [](int i) { return i != kCuteCom; };
    const auto deviceOf = [&sims](int i) {
        return i == kConsoleNet ? sims[i].url() : sims[i].devicePath();
    };
    for (int i = 0; i < kPrograms; ++i) {
        if (!isChild(i))
            continue;
        // kinds is indexed by Program, so its order must follow the enum, and its words must be
        // ones that main knows after --child. The network console is an ordinary "console" child;
        // only its device, a URL instead of a path, makes it different.
        QStringList args = {QStringLiteral("--child"),        QLatin1String(kinds[i]),
                            QStringLiteral("--device"),       deviceOf(i),
                            QStringLiteral("--idle-seconds"), childSeconds};
        // The census is asked of the serial console alone, whose result is read at the end of the
        // round.
        if (census && i == kConsole)
            args << QStringLiteral("--census");
        children[i].setProcessEnvironment(x.environment());
        StartChild(children[i], args);
    }
    CuteCom cutecom;
    QString error;
    const bool cutecomOpen = cutecom.start(x, sims[kCuteCom].devicePath(), &error);
    // Waiting starts after all programs have been launched, so their start-ups overlap.
    // WaitForReady stands before the test on r.error, so each child is waited for even after a
    // failure, and the error kept is that of the first one.
    for (int i = 0; i < kPrograms; ++i) {
        if (isChild(i) && !WaitForReady(children[i], 120000) && r.error.isEmpty())
            r.error = QStringLiteral("the %1 child did not get ready").arg(QLatin1String(kinds[i]));
    }
    if (!cutecomOpen && r.error.isEmpty())
        r.error = error;
    if (r.error.isEmpty()) {
        // The entries stand in the order of Program, like kinds. A swapped pair would compile and
        // quietly credit one program's cost to another.
        const qint64 pids[kPrograms] = {children[kConsole].processId(),
                                        children[kPlain].processId(), children[kFloor].processId(),
                                        children[kFloorText].processId(), cutecom.pid(),
                                        children[kConsoleNet].processId()};
        // Leaves 2 s between the last READY and the first sample, so that work trailing on from
        // the start does not count as idle cost.
        Pump(2000);
        QElapsedTimer period;
        period.start();
        // Both sampling loops go through the programs in the same order, so the time spent on
        // sampling shifts each program's window without changing its length much.
        for (int i = 0; i < kPrograms; ++i)
            r.w[i].before = SampleProcess(pids[i]);
        Pump(idleSeconds * 1000);
        for (int i = 0; i < kPrograms; ++i) {
            r.w[i].after = SampleProcess(pids[i]);
            // A program that dropped its port would look cheaper than it is, so the connection is
            // checked at the end of the period, and a closed one makes ok() false.
            r.w[i].open = i == kConsoleNet ? HoldsConnection(pids[i], sims[i].port())
                                           : HoldsOpen(pids[i], sims[i].devicePath());
        }
        // Uses the time that really passed, sampling included, instead of the requested
        // idleSeconds, since the wake-up rates are divided by it.
        r.seconds = double(period.elapsed()) / 1000;
        if (census) {
            // The census arrives with the child's RESULT line, so the child must end by itself
            // before StopProcess is reached. It was told to idle for idleSeconds + 20 and about
            // idleSeconds + 2 have been used, which leaves at most some 18 s, well within the 60 s
            // allowed.
            const QJsonObject result = ChildResult(children[kConsole], 60000);
            r.census = result.value(QStringLiteral("idle"))
                           .toObject()
                           .value(QStringLiteral("census"))
                           .toArray();
        }
    }
    // Reached after a failed start too, so the programs that did start are stopped. The programs
    // go first and the modules last, so no program loses its port while it is still running.
    for (QProcess &child : children)
        StopProcess(child);
    cutecom.stop();
    for (SimModule &sim : sims)
        sim.stop();
    return r;
}

// Runs the rounds on one private X server and draws three groups of figures from the same samples:
// wake-ups, CPU time and peak memory. If any round or program fails, a single "not measured" row
// replaces them all, as the medians would otherwise cover different sets of rounds.
void IdleAndMemoryRows(int idleSeconds, int rounds, bool census, std::vector<Row> &rows)
{
    // At least one round is needed, because runs[0] is read further down and a median of nothing
    // has no meaning.
    rounds = std::max(rounds, 1);
    const QString wakeFigure =
        QStringLiteral("2. Idle wake-ups over %1 s, port open on the module, the console's own "
                       "(median of %2 rounds)")
            .arg(idleSeconds)
            .arg(rounds);
    VirtualX x;
    QString error;
    if (!x.start(&error)) {
        rows.push_back(
            {wakeFigure, error, QStringLiteral("<= 1/s"), QStringLiteral("not measured")});
        return;
    }
    std::vector<ToolsRound> runs;
    for (int i = 0; i < rounds; ++i) {
        Note(QStringLiteral("idle cost over %1 s, round %2 of %3: the console, the console "
                            "polling every 50 ms, the floor window, the floor window with "
                            "Chinese, CuteCom and the console with a network port open "
                            "side by side on X server %4")
                 .arg(idleSeconds)
                 .arg(i + 1)
                 .arg(rounds)
                 .arg(x.display()));
        // The census is taken in the first round alone, which is why it is later read from
        // runs[0].
        runs.push_back(RunToolsRound(x, idleSeconds, census && i == 0));
        if (!runs.back().error.isEmpty()) {
            rows.push_back({wakeFigure, runs.back().error, QStringLiteral("<= 1/s"),
                            QStringLiteral("not measured")});
            return;
        }
        for (int p = 0; p < kPrograms; ++p) {
            // The number in the message is the position in Program, counted from 0, so "program 4"
            // is CuteCom. Once this loop is through, the code below can use every sample without
            // checking again.
            if (!runs.back().w[p].ok()) {
                rows.push_back({wakeFigure,
                                QStringLiteral("program %1 lost its port or could not be "
                                               "watched")
                                    .arg(p),
                                QStringLiteral("<= 1/s"), QStringLiteral("not measured")});
                return;
            }
        }
    }
    if (census) {
        Note(QStringLiteral("the console woke for:"));
        for (const QJsonValue &v : runs[0].census)
            Note(QStringLiteral("   ") + v.toString());
    }

    // Per program: the medians over the rounds, and the rounds themselves.
    const auto median = [&runs](auto figure) {
        // figure is a function from a round to a number, made by wakes, cpu or peakMiB below. One
        // helper can thus take the median of any figure for any program.
        std::vector<double> v;
        for (const ToolsRound &r : runs)
            v.push_back(figure(r));
        return Median(v);
    };
    // Gives the single rounds in the order they ran, so that a reader can see how far they scatter
    // around the median.
    const auto list = [&runs](auto figure, int decimals) {
        QStringList out;
        for (const ToolsRound &r : runs)
            out << QString::number(figure(r), 'f', decimals);
        return out.join(QStringLiteral(", "));
    };
    // Returns a function for program p. The inner lambda captures p by value because it outlives
    // the call that made it. 30 switches in a period of 60 s give 0.5 per second.
    const auto wakes = [](int p) {
        return [p](const ToolsRound &r) { return r.w[p].wakes() / r.seconds; };
    };
    // CPU time is the total over the period and is not divided by seconds, so it can be compared
    // between programs of the same rounds but not between runs with different --idle-seconds.
    const auto cpu = [](int p) { return [p](const ToolsRound &r) { return r.w[p].cpuMs(); }; };
    // The peak is read from the sample at the end, and it covers the life of the process, start-up
    // included. Dividing by 1024 turns the KiB of the sample into MiB.
    const auto peakMiB = [](int p) {
        return [p](const ToolsRound &r) { return double(r.w[p].after.peakRssKb) / 1024; };
    };

    const double consoleWakes = median(wakes(kConsole));
    int ended = 0;
    for (const ToolsRound &r : runs)
        ended += r.w[kConsole].endedThreads();
    // The verdict uses the median before rounding: 1.004 wake-ups per second are printed as 1.00
    // and still give a MISS.
    rows.push_back(
        {wakeFigure,
         QStringLiteral("%1/s (rounds %2)%3; the console polling every 50 ms %4/s, the floor "
                        "%5/s, CuteCom %6/s")
             .arg(Ms(consoleWakes, 2), list(wakes(kConsole), 2),
                  ended ? QStringLiteral(", %1 threads ended while watched").arg(ended) : QString(),
                  Ms(median(wakes(kPlain)), 2), Ms(median(wakes(kFloor)), 2),
                  Ms(median(wakes(kCuteCom)), 2)),
         QStringLiteral("<= 1/s"), Verdict(consoleWakes <= 1.0)});

    // The console with a network port open beside the floor window with its serial port
    // open: no wake-ups beyond the floor's.
    const double netWakes = median(wakes(kConsoleNet));
    const double floorWakes = median(wakes(kFloor));
    int netEnded = 0;
    for (const ToolsRound &r : runs)
        netEnded += r.w[kConsoleNet].endedThreads();
    // The limit is the floor's own median from the same rounds, without a margin: 0.50/s against
    // 0.48/s is a MISS, equal values pass. The CPU times are printed for information and play no
    // part in the verdict.
    rows.push_back(
        {QStringLiteral("2. Idle wake-ups over %1 s, network port open (tcp://127.0.0.1, "
                        "tq08r-sim --listen), the console's own (median of %2 rounds)")
             .arg(idleSeconds)
             .arg(rounds),
         QStringLiteral("%1/s (rounds %2)%3, CPU %4 ms (rounds %5); the floor %6/s, CPU %7 ms")
             .arg(Ms(netWakes, 2), list(wakes(kConsoleNet), 2),
                  netEnded ? QStringLiteral(", %1 threads ended while watched").arg(netEnded)
                           : QString(),
                  Ms(median(cpu(kConsoleNet)), 1), list(cpu(kConsoleNet), 1),
                  Ms(floorWakes, 2), Ms(median(cpu(kFloor)), 1)),
         QStringLiteral("no wake-ups beyond the floor's"), Verdict(netWakes <= floorWakes)});

    // Verdicts on the medians: where a program spent next to nothing, a ratio says nothing.
    const double consoleMs = median(cpu(kConsole));
    // Compares the console with program q. The verdict multiplies the limit instead of dividing,
    // so it also works when the other program used no CPU time: then only 0 ms passes. The ratio
    // is printed from 0.05 ms up, as smaller values show as 0.0 ms. With limit 1.1, 10.5 ms
    // against 10 ms is 1.05x and passes.
    const auto against = [&](int q, double limit, const QString &name) {
        const double otherMs = median(cpu(q));
        const QString ratio =
            otherMs >= 0.05
                ? QStringLiteral(" = %1x").arg(QString::number(consoleMs / otherMs, 'f', 2))
                : QString();
        rows.push_back({QStringLiteral("2. Idle CPU over %1 s, port open on the module, vs %2")
                            .arg(idleSeconds)
                            .arg(name),
                        QStringLiteral("%1 ms vs %2 ms%3 (medians; rounds %4 vs %5 ms)")
                            .arg(Ms(consoleMs, 1), Ms(otherMs, 1), ratio, list(cpu(kConsole), 1),
                                 list(cpu(q), 1)),
                        QStringLiteral("<= %1x").arg(QString::number(limit, 'f', 1)),
                        Verdict(consoleMs <= limit * otherMs)});
    };
    against(kFloor, 1.1,
            QStringLiteral("the floor (a Qt window with a QSerialPort open and a readyRead "
                           "handler)"));
    against(kCuteCom, 1.0, QStringLiteral("CuteCom 0.51 with a port open"));
    // A reference for the console's own figures: the same program with the resting of its timer
    // switched off. It has no target and so no verdict.
    rows.push_back(
        {QStringLiteral("   the console polling every 50 ms however quiet the line (as "
                        "before its timer could rest)"),
         QStringLiteral("%1 ms (rounds %2), %3 wake-ups/s")
             .arg(Ms(median(cpu(kPlain)), 1), list(cpu(kPlain), 1), Ms(median(wakes(kPlain)), 2)),
         QStringLiteral("-"), QStringLiteral("info")});

    const double consolePeak = median(peakMiB(kConsole));
    const double cutecomPeak = median(peakMiB(kCuteCom));
    const double floorTextPeak = median(peakMiB(kFloorText));
    // A ratio of 0 marks a missing peak for CuteCom, and the verdict below rejects it by asking
    // for memRatio > 0. For example, 60 MiB against 120 MiB gives 0.50 and passes.
    const double memRatio = cutecomPeak > 0 ? consolePeak / cutecomPeak : 0;
    // The peaks are medians over the rounds, but the "resident at the end" values come from the
    // first round alone.
    rows.push_back(
        {QStringLiteral("3. Peak resident memory after start (splash, main window) vs CuteCom "
                        "0.51 with a port open"),
         QStringLiteral("%1 MiB vs %2 MiB = %3x (resident at the end %4 vs %5 MiB)")
             .arg(Ms(consolePeak), Ms(cutecomPeak), QString::number(memRatio, 'f', 2),
                  Ms(double(runs[0].w[kConsole].after.rssKb) / 1024),
                  Ms(double(runs[0].w[kCuteCom].after.rssKb) / 1024)),
         QStringLiteral("<= 0.6x"), Verdict(memRatio > 0 && memRatio <= 0.6)});
    rows.push_back(
        {QStringLiteral("   vs the floor window showing one line of Chinese in the console's "
                        "face"),
         QStringLiteral("%1 MiB vs %2 MiB = %3x (the floor window without text %4 MiB)")
             .arg(Ms(consolePeak), Ms(floorTextPeak),
                  QString::number(floorTextPeak > 0 ? consolePeak / floorTextPeak : 0, 'f', 2),
                  Ms(median(peakMiB(kFloor)))),
         QStringLiteral("-"), QStringLiteral("info")});
}

// Times Form_Load in a new process per run, because the first window also pays for what Qt sets up
// once per process, such as loading fonts. A benchmark that repeats the load in one process does
// not show that cost in its median.
void StartupRows(int runs, std::vector<Row> &rows)
{
    Note(QStringLiteral("Form_Load in %1 fresh processes").arg(runs));
    std::vector<double> wall, cpu, paint;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        const QJsonObject o =
            RunChild({QStringLiteral("--child"), QStringLiteral("startup")}, 60000);
        // A run counts only if the child found no ports and the "no port" message appeared.
        // Otherwise Form_Load took a different path and its time would not belong to this figure.
        // Such a run is skipped and mentioned in the row.
        if (o.isEmpty() || o.value(QStringLiteral("ports_found")).toInt() != 0 ||
            !o.value(QStringLiteral("no_port_message")).toBool()) {
            ok = false;
            continue;
        }
        // The three series grow together, so a non-empty wall means that cpu and paint have
        // samples too.
        wall.push_back(o.value(QStringLiteral("form_load_ms")).toDouble());
        cpu.push_back(o.value(QStringLiteral("form_load_cpu_ms")).toDouble());
        paint.push_back(o.value(QStringLiteral("to_paint_ms")).toDouble());
    }
    if (wall.empty()) {
        rows.push_back({QStringLiteral("3. Form_Load, first window of a fresh process"),
                        QStringLiteral("no child measured"), QStringLiteral("< 20 ms"),
                        QStringLiteral("not measured")});
        return;
    }
    // The verdict below goes by the slowest run, unlike the benchmark row, which goes by the
    // median: a median of 12 ms with one run at 21 ms is a MISS.
    const Spread w = SpreadOf(wall);
    rows.push_back(
        {QStringLiteral("3. Form_Load without serial ports, first window of a fresh process "
                        "(%1 runs)")
             .arg(wall.size()),
         QStringLiteral("median %1 ms, max %2 ms (CPU median %3 ms)%4")
             .arg(Ms(w.median, 2), Ms(w.max, 2), Ms(Median(cpu), 2),
                  ok ? QString() : QStringLiteral("; a run failed")),
         QStringLiteral("< 20 ms"), Verdict(w.max < 20)});
    rows.push_back({QStringLiteral("   building the window + Form_Load + first paint"),
                    QStringLiteral("median %1 ms").arg(Ms(Median(paint))), QStringLiteral("-"),
                    QStringLiteral("info")});
}

void SearchRows(int runs, const QString &missingDir, std::vector<Row> &rows)
{
    Note(QStringLiteral("port search without a module, %1 runs").arg(runs));
    const SearchRun run = MeasureSearch(runs, missingDir);
    const QString figure =
        QStringLiteral("6. Port search over 16 ports without a module vs the sum of its waits");
    if (!run.error.isEmpty() || run.totalMs.empty()) {
        rows.push_back(
            {figure, run.error, QStringLiteral("<= 1.05x"), QStringLiteral("not measured")});
        return;
    }
    // The slowest search decides, and a single wrongly logged run is enough for a MISS. By the
    // targets of the detail row, the waits come to 300 ms before the first probe, 15 steps of 10
    // ms between the 16 ports and 10 ms after the last, 460 ms in all; 1.05x of that is 483 ms.
    const Spread s = SpreadOf(run.totalMs);
    rows.push_back(
        {figure,
         QStringLiteral("median %1 ms, max %2 ms vs %3 ms = %4x (max %5x)%6")
             .arg(Ms(s.median), Ms(s.max), Ms(run.waitsMs, 0),
                  QString::number(s.median / run.waitsMs, 'f', 3),
                  QString::number(s.max / run.waitsMs, 'f', 3),
                  run.wrongLogs ? QStringLiteral("; %1 runs logged wrongly").arg(run.wrongLogs)
                                : QString()),
         QStringLiteral("<= 1.05x"), Verdict(s.max / run.waitsMs <= 1.05 && run.wrongLogs == 0)});
    rows.push_back({QStringLiteral("   where the time goes (medians)"),
                    QStringLiteral("press -> first probe %1 ms, port -> next port %2 ms, "
                                   "port 16 -> end %3 ms")
                        .arg(Ms(Median(run.firstStepMs)), Ms(Median(run.stepMs), 2),
                             Ms(Median(run.lastStepMs), 2)),
                    QStringLiteral("300, 10, 10 ms"), QStringLiteral("info")});
}

// ----------------------------------------------------------------- report

QString MachineText()
{
    // Describes the machine from /proc. Whatever cannot be read stays empty or becomes "unknown
    // CPU", so a missing file does not stop the report.
    QString cpu;
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        // Files in /proc report a size of 0, so a loop that tests atEnd() would stop at once;
        // readAll() reads until no more data comes. The first "model name" stands for all
        // processors.
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                cpu = QString::fromLocal8Bit(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    QString memory, load;
    QFile mem(QStringLiteral("/proc/meminfo"));
    if (mem.open(QIODevice::ReadOnly)) {
        const QByteArray first = mem.readLine();
        // The first line of meminfo is MemTotal in KiB, and mid(9) skips the 9 characters of
        // "MemTotal:". 16384000 KiB become 15.6 GiB.
        memory = QStringLiteral("%1 GiB").arg(
            Ms(first.mid(9).trimmed().split(' ').value(0).toDouble() / 1024 / 1024));
    }
    QFile avg(QStringLiteral("/proc/loadavg"));
    // The first three fields are the averages over 1, 5 and 15 minutes. They are read when the
    // table is printed, after the measurements, so the load these caused is part of them.
    if (avg.open(QIODevice::ReadOnly))
        load = QString::fromLatin1(avg.readAll()).section(QLatin1Char(' '), 0, 2);
    return QStringLiteral("Machine: %1 processors (%2), %3 memory, %4 %5, Qt %6; load average "
                          "%7")
        .arg(QThread::idealThreadCount())
        .arg(cpu.isEmpty() ? QStringLiteral("unknown CPU") : cpu, memory,
             QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
             QString::fromLatin1(qVersion()), load);
}

// The figure's number of a row; detail rows take the number of the row above them.
void SortByFigure(std::vector<Row> &rows)
{
    // Pairs each row with its number, so that detail rows, which have none of their own, can be
    // sorted along with their headline.
    std::vector<std::pair<int, Row>> keyed;
    int last = 0;
    for (const Row &r : rows) {
        // The text before the first dot is the number: "3. Form_Load" gives 3. A detail row keeps
        // the number last seen, so it must have been pushed directly after its headline or another
        // detail of it.
        if (!r.figure.startsWith(QLatin1Char(' ')))
            last = r.figure.section(QLatin1Char('.'), 0, 0).toInt();
        keyed.emplace_back(last, r);
    }
    // The sort must be stable and compare numbers alone, or details would drift away from their
    // headline. With benchmarks and startup measured, the keys 3, 3, 3, 2, 4, 5, 3, 3 become 2, 3,
    // 3, 3, 3, 3, 4, 5, and the startup rows follow the benchmark rows of figure 3.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = keyed[i].second;
}

// Takes the rows by value because it sorts them, which leaves the caller's vector as it was. The
// output is a Markdown table, so it can be pasted into a document as it stands.
void PrintTable(std::vector<Row> rows)
{
    SortByFigure(rows);
    QTextStream out(stdout);
    out << "\n" << MachineText() << "\n\n";
    out << "| Figure | Measured | Target | Verdict |\n|---|---|---|---|\n";
    for (const Row &r : rows)
        out << "| " << r.figure << " | " << r.measured << " | " << r.target << " | " << r.verdict
            << " |\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    // Headless, and with a settings folder of its own: nothing of the user's is read or
    // written, and the port numbers point only where this program says.
    const PrivateEnvironment environment;
    if (!environment.ok())
        return 2;
    // Qt picks its platform plugin and reads its environment while QApplication is constructed, so
    // the private environment has to exist by now. Being declared first, it is also destroyed
    // after the application.
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the console's performance figures and prints them in one table."));
    parser.addHelpOption();
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("Figures to measure, comma-separated, from benches, startup, idle, "
                       "latency, search (default: all)."),
        QStringLiteral("list"));
    const QCommandLineOption transactions(QStringLiteral("transactions"),
                                          QStringLiteral("Transactions per rate (default 200)."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption rates(QStringLiteral("rates"),
                                   QStringLiteral("Rates for the latency (default 9600,115200)."),
                                   QStringLiteral("list"), QStringLiteral("9600,115200"));
    // Serves two purposes: for the main program it is the watched period, and for a child it is
    // how long to stay idle. RunToolsRound passes its children 20 s more than the period.
    const QCommandLineOption idleSeconds(QStringLiteral("idle-seconds"),
                                         QStringLiteral("Length of the idle period (default 60)."),
                                         QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption idleRounds(QStringLiteral("idle-rounds"),
                                        QStringLiteral("Rounds of the idle period; the CPU "
                                                       "figures are their medians (default 3)."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption startupRuns(QStringLiteral("startup-runs"),
                                         QStringLiteral("Fresh processes timing Form_Load "
                                                        "(default 5)."),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption searchRuns(QStringLiteral("search-runs"),
                                        QStringLiteral("Port searches (default 5)."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption benchDir(
        QStringLiteral("bench-dir"),
        QStringLiteral("Folder of the benchmark programs (default: the folder above this one)."),
        QStringLiteral("dir"));
    const QCommandLineOption census(QStringLiteral("census"),
                                    QStringLiteral("Also list what wakes each idle process."));
    // The child processes.
    QCommandLineOption child(QStringLiteral("child"), QStringLiteral("(internal)"),
                             QStringLiteral("kind"));
    QCommandLineOption device(QStringLiteral("device"), QStringLiteral("(internal)"),
                              QStringLiteral("path"));
    child.setFlags(QCommandLineOption::HiddenFromHelp);
    device.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({only, transactions, rates, idleSeconds, idleRounds, startupRuns, searchRuns,
                       benchDir, census, child, device});
    // Ends the program by itself after --help or an unknown option, so the code below sees valid
    // option names. The values are not checked; toInt() makes 0 of text that is not a number.
    parser.process(app);

    // Child processes branch off here and return, so they neither measure figures nor print a
    // table. The kinds must match the names used in RunToolsRound and StartupRows.
    if (parser.isSet(child)) {
        ChildOptions opt;
        opt.device = parser.value(device);
        // Each child has passed through the top of main as well, so this is the folder of its own
        // private environment and not the parent's.
        opt.missingDir = environment.configHome();
        opt.idleSeconds = parser.value(idleSeconds).toInt();
        opt.census = parser.isSet(census);
        const QString kind = parser.value(child);
        if (kind == QLatin1String("console"))
            return RunConsoleIdleChild(opt);
        if (kind == QLatin1String("console-plain")) {
            opt.plainTick = true;
            return RunConsoleIdleChild(opt);
        }
        if (kind == QLatin1String("floor"))
            return RunFloorIdleChild(opt);
        if (kind == QLatin1String("floor-text")) {
            opt.withText = true;
            return RunFloorIdleChild(opt);
        }
        if (kind == QLatin1String("startup"))
            return RunStartupChild(opt);
        // An unknown kind ends with status 2 and prints neither READY nor RESULT, so the parent
        // notices it as a child that did not get ready or gave no result.
        return 2;
    }

    // Empty parts are skipped, so "--only=," counts as an empty list and selects everything. A
    // name that is not one of the five matches nothing below and is ignored.
    QStringList figures = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (figures.isEmpty())
        figures = {QStringLiteral("benches"), QStringLiteral("startup"), QStringLiteral("idle"),
                   QStringLiteral("latency"), QStringLiteral("search")};
    const QString benches =
        parser.isSet(benchDir)
            ? parser.value(benchDir)
            : QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();

    // The groups run strictly one after another, so that none disturbs the timing of the next.
    // Their order matters in the table only among rows with the same number, because PrintTable
    // sorts the rest.
    std::vector<Row> rows;
    if (figures.contains(QLatin1String("benches")))
        BenchRows(benches, rows);
    if (figures.contains(QLatin1String("startup")))
        StartupRows(parser.value(startupRuns).toInt(), rows);
    if (figures.contains(QLatin1String("idle")))
        IdleAndMemoryRows(parser.value(idleSeconds).toInt(), parser.value(idleRounds).toInt(),
                          parser.isSet(census), rows);
    if (figures.contains(QLatin1String("search")))
        SearchRows(parser.value(searchRuns).toInt(), environment.configHome(), rows);
    if (figures.contains(QLatin1String("latency"))) {
        // Each rate adds a headline with its details. All of them carry number 1, and the stable
        // sort keeps the rates in the order given on the command line.
        for (const QString &rate : parser.value(rates).split(QLatin1Char(','), Qt::SkipEmptyParts))
            LatencyRows(rate.toInt(), parser.value(transactions).toInt(), environment.configHome(),
                        rows);
    }
    PrintTable(rows);
    return 0;
}
