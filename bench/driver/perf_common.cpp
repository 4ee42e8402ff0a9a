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
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void MapPorts(const QString &missingDir, const std::vector<std::pair<int, QString>> &mapped)
{
    auto settings = OpenAppSettings();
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
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Nearest-rank percentiles.
    const auto rank = [&](double p) {
        size_t r = size_t(std::ceil(p * double(values.size())));
        return values[std::clamp<size_t>(r, 1, values.size()) - 1];
    };
    s.min = values.front();
    s.max = values.back();
    s.median = values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    s.p95 = rank(0.95);
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    return s;
}

void PrintResult(const QJsonObject &result)
{
    const QByteArray line = "RESULT " + QJsonDocument(result).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace perf
