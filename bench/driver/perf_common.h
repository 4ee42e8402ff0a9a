#pragma once

// Shared pieces of the whole-program performance driver: the clock it times with (the one
// tq08r-sim stamps its log with), process resource figures, the settings that point port
// numbers at devices, and small statistics.

#include <cstdint>
#include <map>
#include <vector>

#include <QJsonObject>
#include <QString>

class QProcess;

namespace perf
{

// CLOCK_MONOTONIC in nanoseconds: the clock of tq08r-sim's log and of QElapsedTimer on Linux.
int64_t NowNs();
// CPU time of the calling thread in nanoseconds.
int64_t ThreadCpuNs();

// Resource use of this process so far.
struct Usage {
    double userMs = 0;
    double sysMs = 0;
    double cpuMs() const { return userMs + sysMs; }
    long maxRssKb = 0;            // peak resident set
    long voluntarySwitches = 0;   // the process went to sleep and was woken
    long involuntarySwitches = 0; // the scheduler took the processor away
};
Usage SelfUsage();
// The resident set now, from /proc/self/status (0 where unavailable).
long CurrentRssKb();

// Another process as /proc shows it from outside, thread by thread; the same counters for
// every program measured side by side, whatever it is built with.
struct ThreadSample {
    double cpuMs = 0;  // time on a processor (schedstat)
    long switches = 0; // context switches, voluntary and involuntary
};
struct ProcSample {
    bool ok = false;
    std::map<long, ThreadSample> threads; // by thread id
    long peakRssKb = 0;                   // VmHWM
    long rssKb = 0;                       // VmRSS
};
// What a process did between two samples: the threads alive at the second one, each from
// its first sample or from its start. A thread that ended in between takes its counts with
// it; `endedThreads` says how many did.
struct ProcDelta {
    double cpuMs = 0;
    long switches = 0;
    int endedThreads = 0;
};
ProcDelta DeltaOf(const ProcSample &before, const ProcSample &after);
ProcSample SampleProcess(qint64 pid);

// Points COM<n> at `device` for n in `mapped` and every other number from 1 to 100 at a path
// under `missingDir` that does not exist, in the settings of this program.
void MapPorts(const QString &missingDir, const std::vector<std::pair<int, QString>> &mapped);

// Ends a started process: asks it to terminate, and kills it if it has not ended within 5 s.
void StopProcess(QProcess &p);

// Runs the event loop for `ms` milliseconds.
void Pump(int ms);
// Runs the event loop until `done` returns true or `timeoutMs` has passed; true when done.
template <typename Pred> bool PumpUntil(Pred done, int timeoutMs);

struct Spread {
    size_t count = 0;
    double min = 0, median = 0, p95 = 0, max = 0, mean = 0;
};
Spread SpreadOf(std::vector<double> values);
double Median(std::vector<double> values);

// One child result line: "RESULT {json}" on stdout.
void PrintResult(const QJsonObject &result);

} // namespace perf

#include <QEventLoop>
#include <QTimer>

template <typename Pred> bool perf::PumpUntil(Pred done, int timeoutMs)
{
    if (done())
        return true;
    // The loop sleeps between checks: a spinning driver would steal the processor from the
    // program it measures.
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}
