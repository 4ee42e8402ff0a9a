// Start-up of the main window on a machine without serial ports: every port number is
// mapped in the settings to a device path that does not exist, so Form_Load probes all 100
// numbers through the real Qt serial layer, finds none and records its "no port" message
// (through a message box that does not block).
#include <memory>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "console/frmMain.h"
#include "serial/clock.h"
#include "serial/qt_serial_library.h"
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
            std::make_unique<frmMain>(ConsoleServices{&qtSerialLibrary(), &systemClock(), &boxes});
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

// The whole way to a drawn window: building every control, Form_Load, showing it and
// letting it paint once.
void WindowToFirstPaintWithoutPorts(benchmark::State &state)
{
    MissingPorts ports;
    FakeMessageBox boxes;
    for (auto _ : state) {
        auto w =
            std::make_unique<frmMain>(ConsoleServices{&qtSerialLibrary(), &systemClock(), &boxes});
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
