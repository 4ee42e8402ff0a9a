// The window keeps no memory per reply: thousands of replies to every request
// code (each decode, message boxes, frames the module never sends) leave the
// heap the program holds where the first ones left it. A leak that the leak
// checker cannot see, such as an object parented to the window for each reply,
// shows here.
#include <cstddef>
#include <cstdint>
#include <random>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>

#include "console/commands_fixture.h"
#include "support/heap_in_use.h"
#include "support/rtu_frame.h"

namespace
{

// Every code a button stores, and two it does not.
constexpr int32_t Codes[] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 20,
                             21, 22, 28, 31, 32, 33, 50, 51, 54, 55, 56, 57, 60, 61, 62, 1,  99};

using ReplyMemoryTest = CommandsTest;

TEST_F(ReplyMemoryTest, ThousandsOfRepliesLeaveTheHeapWhereItWas)
{
    if (HeapInUse() == 0)
        GTEST_SKIP() << "no heap count on this platform";
    std::mt19937 random(7);
    // One reply as the user meets it: the window in some state, the monitor
    // cleared, a reply with a good CRC for the request awaited, and the events
    // that posted delivered, as the event loop does.
    auto reply = [&] {
        const uint32_t flags = random();
        w->AD_OR_MA->setChecked(flags & 1);
        w->V_OR_I->setChecked(flags & 2);
        w->Analog_type1->setCurrentIndex(static_cast<int>((flags >> 2) % 8) - 1);
        w->Command23_Click();
        w->PendingCmd = Codes[random() % std::size(Codes)];
        ByteArray frame(1 + random() % 12);
        for (uint8_t &b : frame)
            b = static_cast<uint8_t>(random());
        frame[0] = 1;
        Deliver(WithCrc(frame));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the fakes record is the test's, not the window's.
        boxes.shown.clear();
        serial.written.clear();
        serial.clearCalls();
    };
    // The first replies fill Qt's caches (fonts, text layouts).
    for (int i = 0; i < 3000; ++i)
        reply();
    const size_t before = HeapInUse();
    constexpr int Replies = 20000;
    for (int i = 0; i < Replies; ++i)
        reply();
    const size_t after = HeapInUse();
    // A few kilobytes come and go with Qt's caches; one small object kept per
    // reply would be hundreds.
    EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes over "
                                         << Replies << " replies";
}

} // namespace
