// One polling tick of the channel with the port open and nothing to read: what the console
// pays 20 times a second while it waits. Through the real Qt serial layer on a pseudo-terminal
// whose other end stays silent.
#include <vector>

#include <QTimer>

#include <benchmark/benchmark.h>

#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/qt_serial_library.h"
#include "support/pty_pair.h"

namespace
{

void PollTickIdle(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    ScopedPortMapping mapping(7, pty.linkPath());
    QTimer timer;
    cComm comm(qtSerialLibrary(), systemClock());
    comm.InitObject(&timer);
    if (comm.OpenComm(7, 9600, 0, 0) != 0) {
        state.SkipWithError("the port did not open");
        return;
    }
    timer.stop(); // the benchmark ticks by itself
    for (auto _ : state)
        comm.PollTick();
    if (comm.DataLen() != 0)
        state.SkipWithError("bytes came from nowhere");
    comm.CloseComm();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PollTickIdle);

// The same tick with bytes waiting: an 7-byte reply read at once.
void PollTickWithReply(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    ScopedPortMapping mapping(7, pty.linkPath());
    QTimer timer;
    cComm comm(qtSerialLibrary(), systemClock());
    comm.InitObject(&timer);
    if (comm.OpenComm(7, 9600, 0, 0) != 0) {
        state.SkipWithError("the port did not open");
        return;
    }
    timer.stop();
    const QByteArray reply("\x01\x03\x02\x00\x05\x78\x47", 7);
    for (auto _ : state) {
        state.PauseTiming();
        pty.write(reply);
        comm.GetData();
        state.ResumeTiming();
        // The bytes are in the kernel's buffer; one tick takes them.
        int ticks = 0;
        do {
            comm.PollTick();
        } while (comm.DataLen() < reply.size() && ++ticks < 1000);
        if (comm.DataLen() < reply.size()) {
            state.SkipWithError("the reply did not come");
            break;
        }
    }
    comm.CloseComm();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PollTickWithReply);

} // namespace
