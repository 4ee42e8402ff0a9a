// The driver's child processes: each measures itself (CPU time, peak memory) and prints one
// RESULT line. A child process has nothing in it but what it measures: the console started
// the way the program starts, or a bare Qt window for comparison.
#include "perf_children.h"

#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "app/Module1.h"
#include "console/frmMain.h"
#include "console/song_font.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/qt_serial_library.h"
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
    const ConsoleServices services{&qtSerialLibrary(), &systemClock(), &boxes};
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
        opt.closePort ? QStringLiteral("console-closed") : QStringLiteral("console");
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
    // The control case: the same console with its port closed again (the polling timer
    // keeps running, reading nothing).
    if (opt.closePort)
        main->cmdClosePort->click();
    Pump(opt.settleMs);

    out[QStringLiteral("idle")] = MeasureIdle(opt.idleSeconds, opt.census ? &census : nullptr);
    out[QStringLiteral("port_open_after")] = main && main->oComm && main->oComm->PortOpen();
    out[QStringLiteral("peak_rss_kb_end")] = double(SelfUsage().maxRssKb);
    PrintResult(out);
    return open ? 0 : 1;
}

int RunBareIdleChild(const ChildOptions &opt)
{
    EventCensus census;
    if (opt.census)
        qApp->installEventFilter(&census);

    // The floor that polling every 50 ms sets: a plain window of the console's size and a 50 ms
    // timer that does nothing.
    const int64_t start = NowNs();
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(450, 551);
    if (opt.withText) {
        // The floor of any window that shows Chinese in the console's face.
        InstallSongFontSubstitution();
        auto *label = new QLabel(QStringLiteral("本软件不支持43000波特率"), &window);
        label->setFont(SongFont(9));
        label->move(20, 20);
    }
    window.show();
    // As large as the console: memory in ordinary pages, each one touched, so that the process
    // holds as many resident pages as the console does.
    void *held = MAP_FAILED;
    const size_t heldBytes = size_t(opt.extraMiB) << 20;
    if (heldBytes > 0) {
        held = ::mmap(nullptr, heldBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                      0);
        if (held != MAP_FAILED) {
            ::madvise(held, heldBytes, MADV_NOHUGEPAGE);
            std::memset(held, 1, heldBytes);
        }
    }
    QTimer poll;
    poll.setInterval(50);
    // With a device: what any program pays to look at an open serial line every 50 ms the
    // way Qt's serial port does, a read notifier in the event loop and a zero wait per tick.
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    if (!opt.device.isEmpty()) {
        fd = ::open(QFile::encodeName(opt.device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [fd] {
                char buf[256];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
            });
        }
    }
    QObject::connect(&poll, &QTimer::timeout, [fd] {
        if (fd < 0)
            return;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 0);
    });
    poll.start();
    // As long as the console's splash screen stays up, then the same settling.
    Pump(2000);
    const double startMs = double(NowNs() - start) / 1e6;
    Pump(opt.settleMs);

    QJsonObject out;
    out[QStringLiteral("kind")] = opt.withText            ? QStringLiteral("bare-text")
                                  : !opt.device.isEmpty() ? QStringLiteral("bare-line")
                                  : opt.extraMiB > 0      ? QStringLiteral("bare-large")
                                                          : QStringLiteral("bare");
    out[QStringLiteral("line_open")] = fd >= 0;
    out[QStringLiteral("started")] = window.isVisible();
    out[QStringLiteral("start_ms")] = startMs;
    out[QStringLiteral("peak_rss_kb")] = double(SelfUsage().maxRssKb);
    out[QStringLiteral("rss_kb")] = double(CurrentRssKb());
    Pump(opt.settleMs);
    out[QStringLiteral("idle")] = MeasureIdle(opt.idleSeconds, opt.census ? &census : nullptr);
    out[QStringLiteral("peak_rss_kb_end")] = double(SelfUsage().maxRssKb);
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
    if (held != MAP_FAILED)
        ::munmap(held, heldBytes);
    PrintResult(out);
    return 0;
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
