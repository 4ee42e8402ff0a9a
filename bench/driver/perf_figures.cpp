/*
 * Clicks through the real main window and times what follows: MeasureLatency from a simulated
 * module's answer to the value on screen, MeasureSearch through a port search in which no port
 * opens. Both run nested event loops in the calling thread, so they need a running QApplication.
 * Signal handlers only note times while a request or search is under way, and the figures are
 * worked out afterwards. The simulator's log times can be subtracted from NowNs values because
 * both come from the same monotonic clock. A run that cannot go on returns early with its reason
 * in `error`.
 */
#include "perf_figures.h"

#include <random>

#include <QComboBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "autodetect/cAutoComm.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/qt_serial_library.h"
#include "support/fake_message_box.h"
#include "support/sim_harness.h"

#include "perf_common.h"

namespace perf
{
namespace
{

constexpr double WindowLowMs = 400;
constexpr double WindowHighMs = 455;
constexpr int ReplyTimeoutMs = 2000;

// The simulator's "tx" lines: when the last byte of each answer went to the line, in ns.
std::vector<int64_t> TxTimes(const QString &log)
{
    // MultilineOption lets ^ match at the start of every log line; without it only the first line
    // could match.
    static const QRegularExpression tx(QStringLiteral(R"(^\[(\d+)\.(\d+)\] tx )"),
                                       QRegularExpression::MultilineOption);
    std::vector<int64_t> times;
    auto it = tx.globalMatch(log);
    while (it.hasNext()) {
        const auto m = it.next();
        // "[milliseconds.fraction]": six digits of fraction are nanoseconds.
        const QString frac = m.captured(2).leftJustified(6, QLatin1Char('0')).left(6);
        // For "[12.5] tx" the fraction is padded to 500000, which gives 12 * 1000000 + 500000 =
        // 12500000 ns.
        times.push_back(m.captured(1).toLongLong() * 1000000 + frac.toLongLong());
    }
    return times;
}

bool Inside(double ms)
{
    return ms >= WindowLowMs && ms <= WindowHighMs;
}

} // namespace

LatencyRun MeasureLatency(int rate, int transactions, const QString &missingDir)
{
    LatencyRun run;
    run.rate = rate;
    run.transactions = transactions;

    SimModule sim({QStringLiteral("--verbose"), QStringLiteral("--baud"), QString::number(rate),
                   QStringLiteral("--seed"), QStringLiteral("1")});
    if (!sim.start()) {
        run.error = QStringLiteral("tq08r-sim did not start");
        return run;
    }
    // Written before the window exists, so that COM1 already leads to the simulator when the
    // window looks for ports.
    MapPorts(missingDir, {{1, sim.devicePath()}});

    FakeMessageBox boxes;
    frmMain w(ConsoleServices{&qtSerialLibrary(), &systemClock(), &boxes});
    w.Show();
    Pump(300);
    w.ComboPort->setCurrentIndex(w.ComboPort->findText(QStringLiteral("COM1")));
    w.Combt->setCurrentIndex(w.Combt->findText(QString::number(rate)));
    w.cmdOpenPort->click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        run.error = QStringLiteral("COM1 did not open");
        return run;
    }
    // The row that a correct answer selects. A rate missing from the list gives -1, and each
    // answer shown then counts as wrong.
    const int expected = w.bt->findText(QString::number(rate));
    Pump(300);

    // Observers, each connected after the program's own handler of the same signal, so
    // each runs right after the program did its part.
    struct Marks {
        // Zero means that the moment has not come. Each handler fills its field once, so later
        // ticks and signals of the same request do not move it.
        int64_t click = 0, read = 0, onComm = 0, shown = 0;
        int index = -1;
    };
    std::vector<Marks> marks;
    Marks cur;
    bool waiting = false;
    QEventLoop *loop = nullptr;
    // The context of the connections below. It is declared after the locals they capture and after
    // the window, so it goes first on return, and signals sent while the window is torn down
    // cannot reach dead variables.
    QObject guard;
    QObject::connect(w.timerPCComm, &QTimer::timeout, &guard, [&] {
        if (waiting && cur.read == 0 && w.oComm && w.oComm->DataLen() > 0)
            cur.read = NowNs();
    });
    QObject::connect(w.oComm, &cComm::OnComm, &guard, [&] {
        if (waiting && cur.onComm == 0)
            cur.onComm = NowNs();
    });
    QObject::connect(w.bt, &QComboBox::currentIndexChanged, &guard, [&](int index) {
        // A negative index is a cleared selection, not an answer. The signal comes only on a
        // change, so an answer equal to the row already selected is seen only if the selection was
        // cleared first.
        if (!waiting || index < 0 || cur.shown != 0)
            return;
        cur.shown = NowNs();
        cur.index = index;
        if (loop)
            loop->quit();
    });

    // A pause of random length before each request, so that the replies fall at every
    // point of the 50 ms polling cycle.
    std::mt19937 random(20240610u + unsigned(rate));
    // Together with the fixed 20 ms the pause is 20 to 79 ms, a span of 60 ms that covers more
    // than one polling cycle. The seed depends only on the rate, so a repeated run uses the same
    // pauses.
    std::uniform_int_distribution<int> pause(0, 59);
    for (int i = 0; i < transactions; ++i) {
        Pump(20 + pause(random));
        cur = Marks{};
        waiting = true;
        cur.click = NowNs();
        w.Command7->click();
        QEventLoop wait;
        loop = &wait;
        QTimer::singleShot(ReplyTimeoutMs, &wait, &QEventLoop::quit);
        // An answer shown during click() itself finds `loop` still null and has nothing to quit,
        // so waiting here would last until the timeout.
        if (cur.shown == 0)
            wait.exec();
        loop = nullptr;
        waiting = false;
        marks.push_back(cur);
        if (cur.shown == 0)
            Pump(1000); // a late reply must not be taken for the next one
    }
    Pump(200);
    w.cmdClosePort->click();
    // The port is closed and the log read before the simulator is stopped; the 200 ms above give
    // its last lines time to arrive.
    const std::vector<int64_t> tx = TxTimes(sim.stderrText());
    sim.stop();

    // The answer to request i went out after its click and before the next one.
    size_t t = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        const Marks &m = marks[i];
        const int64_t next = i + 1 < marks.size() ? marks[i + 1].click : INT64_MAX;
        // `t` only moves forward. With clicks at 100 and 700 ms and a single answer at 760, the
        // first request stays unanswered because 760 is past 700, and the second one takes it.
        while (t < tx.size() && tx[t] < m.click)
            ++t;
        const bool answered = t < tx.size() && tx[t] < next;
        const int64_t txAt = answered ? tx[t] : 0;
        if (answered)
            ++run.answered;
        if (m.shown == 0)
            continue;
        ++run.shown;
        // A wrong value is counted but its times still enter the lists below.
        if (m.index != expected)
            ++run.wrong;
        if (!answered)
            continue;
        const double latency = double(m.shown - txAt) / 1e6;
        run.latencyMs.push_back(latency);
        run.inside += Inside(latency);
        // With the answer sent at 150 ms, read at 170, OnComm at 200 and the value shown at 580,
        // the phase is 20, the gap 30, the response 380 and fromRead 410. The latency is 20 + 30 +
        // 380 = 430, inside the window.
        if (m.read != 0) {
            run.phaseMs.push_back(double(m.read - txAt) / 1e6);
            const double fromRead = double(m.shown - m.read) / 1e6;
            run.fromReadMs.push_back(fromRead);
            if (m.onComm != 0)
                run.gapMs.push_back(double(m.onComm - m.read) / 1e6);
        }
        if (m.onComm != 0)
            run.responseMs.push_back(double(m.shown - m.onComm) / 1e6);
    }
    return run;
}

SearchRun MeasureSearch(int runs, const QString &missingDir)
{
    SearchRun run;
    // The search's own timing: its first step 300 ms after the start; a port that does not
    // open costs one step, and the next step follows 10 ms later; the step after port 16
    // ends the search.
    run.waitsMs = 300 + cAutoComm::LastPort * 10;

    MapPorts(missingDir, {});
    FakeMessageBox boxes;
    frmMain w(ConsoleServices{&qtSerialLibrary(), &systemClock(), &boxes});
    w.Show();
    Pump(300);
    for (int r = 0; r < runs; ++r) {
        w.Command23_Click();
        Pump(100);
        QEventLoop wait;
        int64_t end = 0;
        const int64_t start = NowNs();
        w.Command1->click();
        if (!w.oAC) {
            run.error = QStringLiteral("Command1 started no search");
            return run;
        }
        std::vector<int64_t> steps;
        // Connecting after the click misses nothing, as the first step comes 300 ms later. `wait`
        // is the context, so the connections end with this round and do not pile up.
        QObject::connect(w.oAC, &cAutoComm::StartDetect, &wait,
                         [&](int32_t, int32_t) { steps.push_back(NowNs()); });
        QObject::connect(w.oAC, &cAutoComm::AllOK, &wait, [&] {
            end = NowNs();
            wait.quit();
        });
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        wait.exec();
        // Still zero when the 5 s limit ended the wait; the rounds measured so far stay in the
        // result.
        if (end == 0) {
            run.error = QStringLiteral("the search did not end");
            return run;
        }
        run.totalMs.push_back(double(end - start) / 1e6);
        if (!steps.empty()) {
            // With steps at 300, 310 and 320 ms and the end at 330, the first step is 300, the
            // step times are 10 and 10, and the last step is 10.
            run.firstStepMs.push_back(double(steps.front() - start) / 1e6);
            for (size_t i = 1; i < steps.size(); ++i)
                run.stepMs.push_back(double(steps[i] - steps[i - 1]) / 1e6);
            run.lastStepMs.push_back(double(end - steps.back()) / 1e6);
        }
        const QString log = w.MonitorText();
        // The timeout text must appear exactly once for each port up to LastPort, so text left
        // over from an earlier search would also count the log as wrong.
        if (log.count(QStringLiteral("通讯超时")) != cAutoComm::LastPort ||
            !log.contains(QStringLiteral("检测完成!")))
            ++run.wrongLogs;
        Pump(50);
    }
    return run;
}

} // namespace perf
