// The traffic monitor growing to 100,000 logged frames: the cost of one AppendMonitor call
// over the first 10,000 calls and over the last 10,000, with the window shown (offscreen)
// and its events processed every 100 calls, as between the frames of a real session.
#include <chrono>
#include <ctime>

#include <QCoreApplication>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include "console/frmMain.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

namespace
{

constexpr int Lines = 100000;
constexpr int Window = 10000;

void MonitorAppend100k(benchmark::State &state)
{
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    const QString sent = QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC");
    const QString received = QStringLiteral("接收: \r\n01 03 02 00 05 78 47");
    // Wall-clock time and the process's CPU time (the machine may be shared), per call.
    double firstUs = 0, lastUs = 0, firstCpuUs = 0, lastCpuUs = 0;
    const auto cpuUs = [](std::clock_t from) {
        return 1e6 * static_cast<double>(std::clock() - from) / CLOCKS_PER_SEC;
    };
    for (auto _ : state) {
        state.PauseTiming();
        frmMain w(ConsoleServices{&serial, &clock, &boxes});
        w.Show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        using Clock = std::chrono::steady_clock;
        auto windowStart = Clock::now();
        std::clock_t cpuStart = std::clock();
        for (int i = 0; i < Lines; ++i) {
            if (i == Lines - Window) {
                windowStart = Clock::now();
                cpuStart = std::clock();
            }
            w.AppendMonitor(i % 2 ? received : sent);
            if (i % 100 == 99)
                QCoreApplication::processEvents();
            if (i == Window - 1) {
                firstCpuUs = cpuUs(cpuStart) / Window;
                firstUs =
                    std::chrono::duration<double, std::micro>(Clock::now() - windowStart).count() /
                    Window;
            }
        }
        lastCpuUs = cpuUs(cpuStart) / Window;
        lastUs =
            std::chrono::duration<double, std::micro>(Clock::now() - windowStart).count() / Window;

        state.PauseTiming();
        if (w.txtMonitor->document()->blockCount() != 2 * Lines + 2)
            state.SkipWithError("the monitor lost lines");
        w.Form_Unload();
        state.ResumeTiming();
    }
    state.counters["first10k_cpu_us"] = firstCpuUs;
    state.counters["last10k_cpu_us"] = lastCpuUs;
    state.counters["first10k_wall_us"] = firstUs;
    state.counters["last10k_wall_us"] = lastUs;
    state.counters["cpu_last_over_first"] = firstCpuUs > 0 ? lastCpuUs / firstCpuUs : 0;
}
BENCHMARK(MonitorAppend100k)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
