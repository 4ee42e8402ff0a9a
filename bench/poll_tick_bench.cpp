// One polling tick of the channel with the port open and nothing to read: what the console
// pays 20 times a second while it waits. Through the real Qt serial layer on a pseudo-terminal
// whose other end stays silent.
#include <vector>

#include <QTimer>

#include <benchmark/benchmark.h>

#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/qt_serial_library.h"
#include "support/pty_pair.h"

namespace
{

// The channel open on a pseudo-terminal through the real Qt serial layer; the benchmarks
// tick it themselves, its timer stays stopped.
struct OpenChannel {
    PtyPair pty;
    ScopedPortMapping mapping{7, pty.linkPath()};
    QTimer timer;
    cComm comm{qtSerialLibrary(), systemClock()};
    bool open = false;

    OpenChannel()
    {
        comm.InitObject(&timer);
        open = pty.ok() && comm.OpenComm(7, 9600, 0, 0) == 0;
        timer.stop();
    }
    ~OpenChannel() { comm.CloseComm(); }
};

void PollTickIdle(benchmark::State &state)
{
    OpenChannel ch;
    if (!ch.open) {
        state.SkipWithError("no pseudo-terminal to open");
        return;
    }
    for (auto _ : state)
        ch.comm.PollTick();
    if (ch.comm.DataLen() != 0)
        state.SkipWithError("bytes came from nowhere");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PollTickIdle);

// The same tick with bytes waiting: an 7-byte reply read at once.
void PollTickWithReply(benchmark::State &state)
{
    OpenChannel ch;
    if (!ch.open) {
        state.SkipWithError("no pseudo-terminal to open");
        return;
    }
    const QByteArray reply("\x01\x03\x02\x00\x05\x78\x47", 7);
    for (auto _ : state) {
        state.PauseTiming();
        ch.pty.write(reply);
        ch.comm.GetData();
        state.ResumeTiming();
        // The bytes are in the kernel's buffer; one tick takes them.
        int ticks = 0;
        do {
            ch.comm.PollTick();
        } while (ch.comm.DataLen() < reply.size() && ++ticks < 1000);
        if (ch.comm.DataLen() < reply.size()) {
            state.SkipWithError("the reply did not come");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PollTickWithReply);

} // namespace
