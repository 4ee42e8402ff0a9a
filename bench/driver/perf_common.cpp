/*
 * Reads clocks and kernel counters, points port numbers at device paths, and reduces samples to
 * statistics for the performance driver. SelfUsage asks getrusage about the calling process, while
 * SampleProcess looks at another process through /proc; two such samples go to DeltaOf, which
 * gives the work done between them. MapPorts leaves its result in the settings store, so it has to
 * run before the code that looks the ports up. PrintResult hands a child's figures over on
 * standard output.
 */
#include "perf_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numeric>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include "serial/settings_store.h"

namespace perf
{

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Usage SelfUsage()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.userMs = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3;
    u.sysMs = ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
    u.maxRssKb = ru.ru_maxrss;
    u.voluntarySwitches = ru.ru_nvcsw;
    u.involuntarySwitches = ru.ru_nivcsw;
    return u;
}

long CurrentRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   51200 kB" loses its six-character name and the padding, and its
    // first word gives 51200.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

namespace
{
long StatusField(const QByteArray &status, const char *name)
{
    // The colon keeps a name from matching a longer field that begins the same way, and the match
    // at the line start keeps "voluntary_ctxt_switches" off the "nonvoluntary_ctxt_switches" line.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

QByteArray ReadProcFile(const QString &path)
{
    // /proc files report no size: read until the end.
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? f.readAll() : QByteArray();
}
} // namespace

ProcSample SampleProcess(qint64 pid)
{
    ProcSample s;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray status = ReadProcFile(base + QStringLiteral("/status"));
    // A process that has ended or cannot be read gives an empty text; the sample then keeps its
    // zeros and ok stays false.
    if (status.isEmpty())
        return s;
    s.peakRssKb = StatusField(status, "VmHWM");
    s.rssKb = StatusField(status, "VmRSS");
    const QStringList tasks =
        QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        const QString task = base + QStringLiteral("/task/") + tid;
        const QByteArray taskStatus = ReadProcFile(task + QStringLiteral("/status"));
        const QByteArray sched = ReadProcFile(task + QStringLiteral("/schedstat"));
        if (taskStatus.isEmpty() || sched.isEmpty())
            continue; // the thread ended meanwhile
        ThreadSample &t = s.threads[tid.toLong()];
        t.switches = StatusField(taskStatus, "voluntary_ctxt_switches") +
                     StatusField(taskStatus, "nonvoluntary_ctxt_switches");
        // The first number of schedstat is the time on a processor in nanoseconds: 2500000 becomes
        // 2.5 ms.
        t.cpuMs = sched.split(' ').value(0).toDouble() / 1e6;
    }
    s.ok = !s.threads.empty();
    return s;
}

ProcDelta DeltaOf(const ProcSample &before, const ProcSample &after)
{
    ProcDelta d;
    for (const auto &[tid, t] : after.threads) {
        const auto was = before.threads.find(tid);
        // A thread missing from the first sample starts from zero. With one thread going from 40
        // to 55 ms and a new one at 3 ms, cpuMs is 15 + 3 = 18.
        const ThreadSample from = was == before.threads.end() ? ThreadSample{} : was->second;
        d.cpuMs += t.cpuMs - from.cpuMs;
        d.switches += t.switches - from.switches;
    }
    for (const auto &[tid, t] : before.threads)
        d.endedThreads += after.threads.count(tid) ? 0 : 1;
    return d;
}

void StopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        // SIGKILL cannot be ignored, so this wait only lets QProcess notice the end before its
        // owner destroys it.
        p.waitForFinished(2000);
    }
}

void MapPorts(const QString &missingDir, const std::vector<std::pair<int, QString>> &mapped)
{
    auto settings = OpenAppSettings();
    // All 100 numbers are rewritten, so no mapping of an earlier call survives. If `mapped` names
    // a port twice the last path wins, and numbers outside 1 to 100 have no effect.
    for (int n = 1; n <= 100; ++n) {
        QString device = QDir(missingDir).filePath(QStringLiteral("missing/ttyX%1").arg(n));
        for (const auto &[port, path] : mapped) {
            if (port == n)
                device = path;
        }
        settings->setValue(QStringLiteral("Ports/COM%1").arg(n), device);
    }
    settings->sync();
}

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Median(std::vector<double> values)
{
    return SpreadOf(std::move(values)).median;
}

Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    s.count = values.size();
    // Without this return an empty list would reach front() and a clamp whose upper bound lies
    // below its lower one. The caller gets count 0 and zeros, and Median gives 0.
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Nearest-rank percentiles.
    const auto rank = [&](double p) {
        // With 30 values, 0.95 * 30 = 28.5 rounds up to rank 29, the second largest; with 10
        // values it is rank 10, the largest.
        size_t r = size_t(std::ceil(p * double(values.size())));
        return values[std::clamp<size_t>(r, 1, values.size()) - 1];
    };
    s.min = values.front();
    s.max = values.back();
    // An even count takes the mean of the two middle values: 1, 2, 4, 9 gives 3.
    s.median = values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    s.p95 = rank(0.95);
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    return s;
}

void PrintResult(const QJsonObject &result)
{
    // Compact JSON holds no line breaks, so the result stays on one line for whoever reads it. The
    // flush matters because standard output into a pipe is buffered.
    const QByteArray line = "RESULT " + QJsonDocument(result).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace perf
