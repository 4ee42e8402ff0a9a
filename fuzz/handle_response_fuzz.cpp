// Fuzz target: the reply path of the main window over arbitrary frames, for
// every request code.
//
// The window runs against the fake serial library, clock and message boxes
// with COM1 open. Input: byte 0 selects the pending request code from the
// table below (every code the window knows and a few it does not); byte 1
// sets the window's state that decodes read and how the bytes arrive:
//   bit 0     close the frame with its correct CRC (so the decodes are reached)
//   bit 1, 2  "电压电流值" (AD_OR_MA) and "电流" (V_OR_I) checked
//   bits 3-5  the position selected in Analog_type1 minus 1 (-1 to 6)
//   bit 6     the frame arrives eight times in one burst (beyond the buffer)
// The rest is the frame the fake serves. The bytes travel the real way: the
// channel's polling ticks read them, the idle gap raises OnComm, and the
// response timer's tick runs HandleResponse.
//
// Checked beyond "no crash": the channel never holds more than its buffer;
// HandleResponse takes every byte (except while a search owns the channel,
// code -1); a frame that fails its CRC is neither decoded nor logged; a frame
// that passes is logged exactly, after whatever its decode did.
//
// After every input the events the window posted meanwhile (the monitor's scroll-bar
// and layout updates, deferred deletions) are delivered, as the window's event loop
// does between two replies; otherwise they pile up over a long run. Timers are not
// fired: the polling ticks, the idle gap and the response timer stay driven by hand,
// so a run stays deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTimer>

#include "codec/codec.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

namespace
{

constexpr int32_t Codes[] = {-1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21,
                             22, 28, 31, 32, 33, 50, 51, 54, 55, 56, 57, 60, 61, 62,
                             // codes no button stores: treated like 0
                             1, 18, 19, 23, 29, 52, 63, 99, -2, std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::min()};
constexpr size_t CodeCount = sizeof Codes / sizeof Codes[0];

struct Rig {
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    frmMain *w = nullptr;
};

Rig *rig = nullptr;
QTemporaryDir *configHome = nullptr;
QApplication *app = nullptr;

void Fail(const char *what)
{
    std::fprintf(stderr, "handle response: %s\n", what);
    std::abort();
}

// Delivers every posted event, deferred deletions included, without running timers.
void DeliverPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs one input and delivers what it posted, whichever way it ends.
int RunOne(const uint8_t *data, size_t size);

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private settings folder: the window reads its port and rate at load.
    configHome = new QTemporaryDir;
    if (!configHome->isValid())
        Fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit());
    static int argc = 1;
    static char name[] = "fuzz_handle_response";
    static char *argv[] = {name, nullptr};
    app = new QApplication(argc, argv);

    rig = new Rig;
    rig->serial.availablePorts = {1};
    rig->w = new frmMain(ConsoleServices{&rig->serial, &rig->clock, &rig->boxes});
    rig->w->Form_Load();
    rig->w->ComboPort->setCurrentIndex(rig->w->ComboPort->findText(QStringLiteral("COM1")));
    rig->w->Combt->setCurrentIndex(rig->w->Combt->findText(QStringLiteral("9600")));
    rig->w->cmdOpenPort_Click();
    if (!rig->w->oComm->PortOpen())
        Fail("COM1 did not open");
    DeliverPostedEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int result = RunOne(data, size);
    DeliverPostedEvents();
    return result;
}

namespace
{

int RunOne(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    frmMain &w = *rig->w;
    const int32_t code = Codes[data[0] % CodeCount];
    const uint8_t flags = data[1];
    ByteArray frame(data + 2, data + size);
    if ((flags & 0x01) && !frame.empty() && frame.size() + 2 <= 32767) {
        const auto n = static_cast<int16_t>(frame.size());
        frame.resize(frame.size() + 2);
        GetCRC(frame, n, frame[frame.size() - 2], frame[frame.size() - 1]);
    }
    const int repeats = (flags & 0x40) ? 8 : 1;

    // The window as the user left it.
    w.AD_OR_MA->setChecked(flags & 0x02);
    w.V_OR_I->setChecked(flags & 0x04);
    w.Analog_type1->setCurrentIndex(((flags >> 3) & 0x07) - 1);
    w.Command23_Click();
    rig->boxes.shown.clear();
    rig->serial.clearCalls();
    w.PendingCmd = code;

    // The burst arrives and its silence passes.
    ByteArray burst;
    for (int i = 0; i < repeats; ++i) {
        rig->serial.serve(frame);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    while (!rig->serial.readQueue.empty())
        w.oComm->PollTick();
    const size_t held = std::min<size_t>(burst.size(), cComm::RecvBufferSize);
    if (static_cast<size_t>(w.oComm->DataLen()) != held)
        Fail("the channel holds a wrong count of bytes");
    rig->clock.advance(150);
    w.oComm->PollTick();
    if (!burst.empty() && code != -1 && !w.Timer1->isActive())
        Fail("the end of the burst did not start the response timer");
    w.Timer1_Timer();
    if (w.Timer1->isActive())
        Fail("the response timer runs on after its tick");

    const QString monitor = w.MonitorText();
    if (code == -1) {
        // A search owns the channel: the bytes stay for it.
        if (static_cast<size_t>(w.oComm->DataLen()) != held)
            Fail("the window took bytes while a search owns the channel");
        if (monitor != QStringLiteral(" "))
            Fail("the window logged while a search owns the channel");
        w.oComm->GetData();
        return 0;
    }
    if (w.oComm->DataLen() != 0)
        Fail("bytes left in the channel after HandleResponse");
    if (held >= 1) {
        // Whole frame taken; a full buffer keeps either its first or its last bytes.
        const ByteArray first(burst.begin(), burst.begin() + static_cast<long>(held));
        const ByteArray last(burst.end() - static_cast<long>(held), burst.end());
        if (w.RxFrame != first && w.RxFrame != last)
            Fail("RxFrame is not what arrived");
    }
    const bool good = w.RxFrame.size() >= 3 && w.RxFrame.size() <= 32767 &&
                      CheckCRC(w.RxFrame, static_cast<int16_t>(w.RxFrame.size()));
    const QString logged =
        good ? QStringLiteral(" 接收: \r\n") + GetHEXString(w.RxFrame) + QStringLiteral("\r\n")
             : QStringLiteral(" ");
    if (monitor != logged)
        Fail(good ? "a good frame was not logged exactly" : "a bad frame was logged");
    if (!good && !rig->boxes.shown.empty())
        Fail("a bad frame showed a message");
    return 0;
}

} // namespace
