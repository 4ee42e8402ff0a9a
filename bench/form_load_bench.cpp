// Start-up of the main window on a machine without serial ports: every port number is
// mapped in the settings to a device path that does not exist, so Form_Load probes all 100
// numbers through the real Qt serial layer, finds none and records its "no port" message
// (through a message box that does not block).
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "console/frmMain.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"

namespace
{

class MissingPorts
{
public:
    MissingPorts()
    {
        auto settings = OpenAppSettings();
        for (int n = 1; n <= 100; ++n)
            settings->setValue(QStringLiteral("Ports/COM%1").arg(n),
                               dir_.filePath(QStringLiteral("missing/ttyX%1").arg(n)));
        settings->sync();
    }
    ~MissingPorts() { OpenAppSettings()->remove(QStringLiteral("Ports")); }

private:
    QTemporaryDir dir_;
};

bool SawNoPortMessage(const FakeMessageBox &boxes)
{
    return !boxes.shown.empty() && boxes.shown.back().text == QStringLiteral("未发现串口!");
}

// Form_Load alone: the channel, the probe of ports 1 to 100, the port list and the saved
// choices. The window is built outside the timed part.
void FormLoadWithoutPorts(benchmark::State &state)
{
    MissingPorts ports;
    FakeMessageBox boxes;
    for (auto _ : state) {
        state.PauseTiming();
        auto w =
            std::make_unique<frmMain>(ConsoleServices{&linkedPortLibrary(), &systemClock(), &boxes});
        boxes.shown.clear();
        state.ResumeTiming();

        w->Form_Load();

        state.PauseTiming();
        if (!SawNoPortMessage(boxes)) {
            state.SkipWithError("a port opened, or no message");
            break;
        }
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FormLoadWithoutPorts)->Unit(benchmark::kMillisecond);

// A device server that never completes a connection: a listener on 127.0.0.1
// whose queue is full, so the system answers no further connection request.
class UnreachableDeviceServer
{
public:
    UnreachableDeviceServer()
    {
        server_.setListenBacklogSize(0);
        if (!server_.listen(QHostAddress::LocalHost, 0))
            return;
        server_.pauseAccepting();
        for (int i = 0; i < 16; ++i) {
            fillers_.push_back(std::make_unique<QTcpSocket>());
            fillers_.back()->connectToHost(QHostAddress::LocalHost, server_.serverPort());
            if (!fillers_.back()->waitForConnected(300)) {
                full_ = true;
                break;
            }
        }
    }
    bool full() const { return full_; }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    QTcpServer server_;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
    bool full_ = false;
};

// Form_Load with one port number mapped to that device server: the port is
// listed without a connection being tried, as fast as without it.
void FormLoadWithUnreachableDeviceServer(benchmark::State &state)
{
    MissingPorts ports;
    UnreachableDeviceServer server;
    if (!server.full()) {
        state.SkipWithError("the listener's queue did not fill");
        return;
    }
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM7"), server.url());
    FakeMessageBox boxes;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<frmMain>(ConsoleServices{&linkedPortLibrary(), &systemClock(), &boxes});
        boxes.shown.clear();
        state.ResumeTiming();

        w->Form_Load();

        state.PauseTiming();
        if (w->ComboPort->count() != 1 || !boxes.shown.empty()) {
            state.SkipWithError("the mapped network port is not the one port listed");
            break;
        }
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FormLoadWithUnreachableDeviceServer)->Unit(benchmark::kMillisecond);

// The whole way to a drawn window: building every control, Form_Load, showing it and
// letting it paint once.
void WindowToFirstPaintWithoutPorts(benchmark::State &state)
{
    MissingPorts ports;
    FakeMessageBox boxes;
    for (auto _ : state) {
        auto w =
            std::make_unique<frmMain>(ConsoleServices{&linkedPortLibrary(), &systemClock(), &boxes});
        w->Show();
        QApplication::processEvents();

        state.PauseTiming();
        if (!w->isVisible()) {
            state.SkipWithError("the window is not shown");
            break;
        }
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(WindowToFirstPaintWithoutPorts)->Unit(benchmark::kMillisecond);

} // namespace
