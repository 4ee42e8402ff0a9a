// The driver's child processes: each measures itself (CPU time, peak memory) and prints one
// RESULT line. A child process has nothing in it but what it measures: the console started
// the way the program starts, or a bare Qt window for comparison.
#include "perf_children.h"

#include <cstdio>
#include <map>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include "app/Module1.h"
#include "console/frmMain.h"
#include "console/song_font.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/qt_serial_library.h"
#include "serial/serial_library.h"
#include "support/fake_message_box.h"

#include "perf_common.h"

namespace perf
{
namespace
{

// Counts the events the process handles, by kind and receiver, to show what wakes it.
class EventCensus : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (counting) {
            QString who = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                who += QLatin1Char(' ') + watched->objectName();
            ++counts[QStringLiteral("%1 -> %2").arg(int(event->type())).arg(who)];
        }
        return false;
    }
    QJsonArray top(int n) const
    {
        std::multimap<long, QString, std::greater<>> byCount;
        for (const auto &[key, count] : counts)
            byCount.emplace(count, key);
        QJsonArray out;
        for (const auto &[count, key] : byCount) {
            if (out.size() >= n)
                break;
            out.append(QStringLiteral("%1 x event %2").arg(count).arg(key));
        }
        return out;
    }
    bool counting = false;
    std::map<QString, long> counts;
};

// The Qt serial layer without arrival notices: the channel then polls every 50 ms however
// quiet the line, as it did before its timer could rest.
class NoNoticeLibrary : public ISerialLibrary
{
public:
    explicit NoNoticeLibrary(ISerialLibrary &inner) : in_(inner) {}
    int sio_open(int port) override { return in_.sio_open(port); }
    int sio_close(int port) override { return in_.sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override { return in_.sio_ioctl(port, baud, mode); }
    int sio_flowctrl(int port, int mode) override { return in_.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return in_.sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return in_.sio_RTS(port, mode); }
    int32_t sio_getbaud(int port) override { return in_.sio_getbaud(port); }
    int sio_read(int port, uint8_t *buf, int len) override { return in_.sio_read(port, buf, len); }
    int64_t sio_rxidle(int port) override { return in_.sio_rxidle(port); }
    int sio_write(int port, const uint8_t *buf, int len) override
    {
        return in_.sio_write(port, buf, len);
    }
    int sio_SetWriteTimeouts(int port, int32_t ms) override
    {
        return in_.sio_SetWriteTimeouts(port, ms);
    }
    int sio_GetWriteTimeouts(int port, int32_t &ms) override
    {
        return in_.sio_GetWriteTimeouts(port, ms);
    }

private:
    ISerialLibrary &in_;
};

// Tells the driver that the process now sits idle with its port open.
void SayReady()
{
    std::fputs("READY\n", stdout);
    std::fflush(stdout);
}

QJsonObject UsageJson(const Usage &from, const Usage &to, double wallMs)
{
    QJsonObject o;
    o[QStringLiteral("cpu_ms")] = to.cpuMs() - from.cpuMs();
    o[QStringLiteral("user_ms")] = to.userMs - from.userMs;
    o[QStringLiteral("sys_ms")] = to.sysMs - from.sysMs;
    o[QStringLiteral("wall_ms")] = wallMs;
    o[QStringLiteral("wakeups")] = double(to.voluntarySwitches - from.voluntarySwitches);
    o[QStringLiteral("preempted")] = double(to.involuntarySwitches - from.involuntarySwitches);
    return o;
}

// The idle period: nothing happens but what the program does by itself.
QJsonObject MeasureIdle(int seconds, EventCensus *census)
{
    const Usage before = SelfUsage();
    const int64_t t0 = NowNs();
    if (census)
        census->counting = true;
    Pump(seconds * 1000);
    if (census)
        census->counting = false;
    const int64_t t1 = NowNs();
    const Usage after = SelfUsage();
    QJsonObject o = UsageJson(before, after, double(t1 - t0) / 1e6);
    if (census)
        o[QStringLiteral("census")] = census->top(12);
    return o;
}

} // namespace

int RunConsoleIdleChild(const ChildOptions &opt)
{
    // As the program's main does, before any window.
    InstallProgramFont();
    MapPorts(opt.missingDir, {{1, opt.device}});

    EventCensus census;
    if (opt.census)
        qApp->installEventFilter(&census);

    // The real start: the splash screen, its hand-over to the main window at the 15th tick,
    // its close at the 20th. Message boxes are recorded instead of shown (none is expected).
    FakeMessageBox boxes;
    // The program's own port library: the Qt serial layer, and the network library for a
    // port mapped to a URL.
    NoNoticeLibrary plain(linkedPortLibrary());
    const ConsoleServices services{opt.plainTick ? static_cast<ISerialLibrary *>(&plain)
                                                 : &linkedPortLibrary(),
                                   &systemClock(), &boxes};
    QPointer<frmMain> main;
    const int64_t start = NowNs();
    Module1::Main(
        [&]() -> QWidget * {
            auto *w = new frmMain(services);
            w->setAttribute(Qt::WA_DeleteOnClose, true);
            w->Show();
            main = w;
            return w;
        },
        [](const QString &, const QString &, int) { return QVariant(0); });
    const bool started = PumpUntil(
        [&] {
            if (!main)
                return false;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w != main && w->isVisible())
                    return false; // the splash screen is still up
            }
            return true;
        },
        10000);
    const double startMs = double(NowNs() - start) / 1e6;
    Pump(opt.settleMs);

    QJsonObject out;
    out[QStringLiteral("kind")] =
        opt.plainTick ? QStringLiteral("console-plain") : QStringLiteral("console");
    out[QStringLiteral("started")] = started;
    out[QStringLiteral("start_ms")] = startMs;
    out[QStringLiteral("peak_rss_kb")] = double(SelfUsage().maxRssKb);
    out[QStringLiteral("rss_kb")] = double(CurrentRssKb());
    out[QStringLiteral("boxes")] = int(boxes.shown.size());
    if (!started || !main) {
        PrintResult(out);
        return 1;
    }

    // Open COM1 at the simulated module's rate, as the technician does.
    main->ComboPort->setCurrentIndex(main->ComboPort->findText(QStringLiteral("COM1")));
    main->Combt->setCurrentIndex(main->Combt->findText(QString::number(opt.baud)));
    main->cmdOpenPort->click();
    const bool open = main->oComm && main->oComm->PortOpen();
    out[QStringLiteral("port_open")] = open;
    // The focus on a button: a focused text box would blink its caret, which any window
    // with a text box does and which is not the program's own doing.
    main->cmdClosePort->setFocus();
    Pump(opt.quietMs);
    out[QStringLiteral("resting")] = main->oComm && main->oComm->Resting();
    SayReady();

    out[QStringLiteral("idle")] = MeasureIdle(opt.idleSeconds, opt.census ? &census : nullptr);
    out[QStringLiteral("port_open_after")] = main && main->oComm && main->oComm->PortOpen();
    out[QStringLiteral("peak_rss_kb_end")] = double(SelfUsage().maxRssKb);
    PrintResult(out);
    return open ? 0 : 1;
}

int RunFloorIdleChild(const ChildOptions &opt)
{
    EventCensus census;
    if (opt.census)
        qApp->installEventFilter(&census);

    const int64_t start = NowNs();
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.setFixedSize(450, 551);
    if (opt.withText) {
        InstallSongFontSubstitution();
        auto *label = new QLabel(QStringLiteral("本软件不支持43000波特率"), &window);
        label->setFont(SongFont(9));
        label->move(20, 20);
    }
    window.show();
    QSerialPort port;
    port.setPortName(opt.device);
    const bool open = port.open(QIODevice::ReadWrite);
    QObject::connect(&port, &QSerialPort::readyRead, [&port] { port.readAll(); });
    // As long as the console's splash screen stays up, then the same settling.
    Pump(2000);
    const double startMs = double(NowNs() - start) / 1e6;
    Pump(opt.settleMs);

    QJsonObject out;
    out[QStringLiteral("kind")] =
        opt.withText ? QStringLiteral("floor-text") : QStringLiteral("floor");
    out[QStringLiteral("port_open")] = open;
    out[QStringLiteral("started")] = window.isVisible();
    out[QStringLiteral("start_ms")] = startMs;
    out[QStringLiteral("peak_rss_kb")] = double(SelfUsage().maxRssKb);
    out[QStringLiteral("rss_kb")] = double(CurrentRssKb());
    Pump(opt.quietMs);
    SayReady();
    out[QStringLiteral("idle")] = MeasureIdle(opt.idleSeconds, opt.census ? &census : nullptr);
    out[QStringLiteral("peak_rss_kb_end")] = double(SelfUsage().maxRssKb);
    PrintResult(out);
    return open ? 0 : 1;
}

int RunStartupChild(const ChildOptions &opt)
{
    InstallProgramFont();
    MapPorts(opt.missingDir, {});
    FakeMessageBox boxes;
    const ConsoleServices services{&qtSerialLibrary(), &systemClock(), &boxes};

    // The first window of a fresh process: nothing is warm.
    const int64_t t0 = NowNs();
    frmMain w(services);
    const int64_t t1 = NowNs();
    const int64_t cpu1 = ThreadCpuNs();
    w.Form_Load();
    const int64_t cpu2 = ThreadCpuNs();
    const int64_t t2 = NowNs();
    w.Show();
    QCoreApplication::processEvents();
    const int64_t t3 = NowNs();

    QJsonObject out;
    out[QStringLiteral("kind")] = QStringLiteral("startup");
    out[QStringLiteral("construct_ms")] = double(t1 - t0) / 1e6;
    out[QStringLiteral("form_load_ms")] = double(t2 - t1) / 1e6;
    out[QStringLiteral("form_load_cpu_ms")] = double(cpu2 - cpu1) / 1e6;
    out[QStringLiteral("to_paint_ms")] = double(t3 - t0) / 1e6;
    out[QStringLiteral("ports_found")] = w.ComboPort->count();
    out[QStringLiteral("no_port_message")] =
        !boxes.shown.empty() && boxes.shown.back().text == QStringLiteral("未发现串口!");
    PrintResult(out);
    return 0;
}

} // namespace perf
