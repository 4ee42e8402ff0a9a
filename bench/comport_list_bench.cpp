// GetComPortList over the 100 port numbers through the real Qt serial layer
// on a machine without serial ports: every number is mapped to a device path
// that does not exist.
#include <vector>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"

namespace
{

void GetComPortListWithoutPorts(benchmark::State &state)
{
    QTemporaryDir dir;
    {
        auto settings = OpenAppSettings();
        for (int n = 1; n <= 100; ++n)
            settings->setValue(QStringLiteral("Ports/COM%1").arg(n),
                               dir.filePath(QStringLiteral("missing/ttyX%1").arg(n)));
    }
    cComm comm(qtSerialLibrary(), systemClock());
    std::vector<int32_t> list;
    for (auto _ : state) {
        const int32_t found = comm.GetComPortList(list);
        benchmark::DoNotOptimize(found);
        if (found != 0) {
            state.SkipWithError("a port opened");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    OpenAppSettings()->remove(QStringLiteral("Ports"));
}
BENCHMARK(GetComPortListWithoutPorts)->Unit(benchmark::kMillisecond);

} // namespace
