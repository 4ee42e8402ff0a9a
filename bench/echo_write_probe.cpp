// tq08r-echo-write-probe: writes of one register through the link, one at a
// time, on a serial line to the simulated module, and how long each took
// beside its wire floor: the silence of three and a half characters that
// comes before a request, the request on the wire, the module's turnaround
// and its reply on the wire (on a line that echoes, the echo comes back
// while the request goes and adds nothing). Prints one line per figure:
//   floor_ms F
//   median_ms M
//   p90_ms P
//   echoes yes|no
// Usage: tq08r-echo-write-probe DEVICE RATE TURNAROUND_MS COUNT [on|off|auto]
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "link/blocking_link.h"
#include "link/line_timing.h"
#include "module/registers.h"
#include "module/requests.h"
#include "serial/qt_serial_port.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: tq08r-echo-write-probe DEVICE RATE TURNAROUND_MS COUNT "
                             "[on|off|auto]\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    const int rate = std::atoi(argv[2]);
    const int turnaroundMs = std::atoi(argv[3]);
    const int count = std::max(1, std::atoi(argv[4]));
    const QByteArray mode = argc > 5 ? QByteArray(argv[5]) : QByteArray("auto");

    tq08link::BlockingLink link;
    link.Async().SetEcho(mode == "on"    ? tq08link::EchoMode::On
                         : mode == "off" ? tq08link::EchoMode::Off
                                         : tq08link::EchoMode::Auto);
    QtSerialPortFactory ports;
    OpenedPort opened = ports.Open(device, PortOptions{});
    tq08link::LineSettings line;
    line.baud = rate;
    if (!opened.port || link.Open(std::move(opened.port), line) != 0) {
        std::fprintf(stderr, "tq08r-echo-write-probe: %s does not open\n", argv[1]);
        return 1;
    }
    const tq08link::Framing framing = tq08link::FramingOf(line);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const ByteArray write = tq08::WriteRequest(1, tq08::Reg::OutPresent,
                                                   static_cast<uint16_t>(1000 + i % 100));
        QElapsedTimer t;
        t.start();
        const tq08link::Exchange ex = link.Ask(write, 500, 0);
        const double took = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (ex.status != tq08link::ReplyStatus::Complete || ex.reply != write) {
            std::fprintf(stderr, "tq08r-echo-write-probe: write %d was not confirmed\n", i);
            return 1;
        }
        ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    const double silenceMs = double(tq08link::SilenceUs(framing)) / 1000;
    const double floor = silenceMs + tq08link::WireMs(8, framing) +
                         std::max<double>(turnaroundMs, silenceMs) +
                         tq08link::WireMs(8, framing);
    std::printf("floor_ms %.2f\nmedian_ms %.2f\np90_ms %.2f\nechoes %s\n", floor, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], link.Async().Echoes().value_or(false) ? "yes" : "no");
    return 0;
}
