// The adapter behind a device as a device tree of the test's own tells it:
// an FTDI chip with its latency timer, another USB chip, a serial port on no
// USB bus, a device the tree does not know; the name a device has there; the
// latency timer set.

#include <gtest/gtest.h>

#include <QFile>

#include "doctor/adapter.h"
#include "doctor/fake_sysfs.h"

using namespace tq08cli;

// The kernel cannot have a slash in a sysfs name and puts an exclamation mark in its place, so
// /dev/pts/3 loses its /dev/ and becomes pts!3. A name without /dev/, such as COM5, comes back
// unchanged.
TEST(DoctorAdapter, TreeNamesAsTheKernelGivesThem)
{
    EXPECT_EQ(TreeName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(TreeName(QStringLiteral("/dev/pts/3")), QStringLiteral("pts!3"));
    EXPECT_EQ(TreeName(QStringLiteral("COM5")), QStringLiteral("COM5"));
}

TEST(DoctorAdapter, AnFtdiChipWithItsLatencyTimer)
{
    for (const bool busLink : {false, true}) {
        // Each pass needs a tree of its own: the fix below leaves 1 in the timer file, and the
        // second pass expects to read 16 again.
        FakeSysfs sys;
        ASSERT_TRUE(sys.ok());
        const QString timer =
            sys.addUsb(QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"),
                       QStringLiteral("ftdi_sio"), QStringLiteral("FT232R USB UART"), 16, busLink);
        const AdapterFacts a = ReadAdapter(sys.root(), QStringLiteral("/dev/ttyUSB0"));
        EXPECT_EQ(a.kind, AdapterFacts::Kind::Usb);
        EXPECT_EQ(a.name, QStringLiteral("ttyUSB0"));
        EXPECT_EQ(a.vendorId, QStringLiteral("0403"));
        EXPECT_EQ(a.productId, QStringLiteral("6001"));
        EXPECT_EQ(a.driver, QStringLiteral("ftdi_sio"));
        EXPECT_EQ(a.product, QStringLiteral("FT232R USB UART"));
        EXPECT_TRUE(a.Ftdi());
        // An assert, not an expect, because the next line dereferences the optional.
        ASSERT_TRUE(a.latencyMs.has_value());
        EXPECT_EQ(*a.latencyMs, 16);
        EXPECT_EQ(QFile(a.latencyFile).exists(), true);
        // The timer is reached through the usb-serial bus folder exactly when the tree was built
        // with busLink; otherwise its path must not mention that folder.
        EXPECT_EQ(busLink, a.latencyFile.contains(QStringLiteral("/bus/usb-serial/devices/")))
            << a.latencyFile.toStdString();

        const LatencyFix fix = SetLatencyTimer(a);
        EXPECT_TRUE(fix.done) << fix.why.toStdString();
        EXPECT_EQ(fix.now, WantedLatencyMs);
        // Read back through the path the fake tree gave, so the check does not rest on what
        // SetLatencyTimer reports about itself.
        EXPECT_EQ(FakeSysfs::read(timer), QStringLiteral("1"));
    }
}

TEST(DoctorAdapter, OtherChipsPortsAndDevicesTheTreeDoesNotKnow)
{
    FakeSysfs sys;
    ASSERT_TRUE(sys.ok());
    sys.addUsb(QStringLiteral("ttyUSB0"), QStringLiteral("10c4"), QStringLiteral("ea60"),
               QStringLiteral("cp210x"), QStringLiteral("CP2102 USB to UART Bridge Controller"));
    sys.addPlain(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));

    const AdapterFacts cp = ReadAdapter(sys.root(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(cp.kind, AdapterFacts::Kind::Usb);
    EXPECT_EQ(cp.vendorId, QStringLiteral("10c4"));
    EXPECT_FALSE(cp.Ftdi());
    EXPECT_FALSE(cp.latencyMs.has_value());

    const AdapterFacts plain = ReadAdapter(sys.root(), QStringLiteral("/dev/ttyS0"));
    // A port that the tree knows but that hangs on no USB bus still gives its driver; only the USB
    // ids stay empty.
    EXPECT_EQ(plain.kind, AdapterFacts::Kind::NotUsb);
    EXPECT_EQ(plain.driver, QStringLiteral("serial8250"));
    EXPECT_TRUE(plain.vendorId.isEmpty());

    EXPECT_EQ(ReadAdapter(sys.root(), QStringLiteral("/dev/ttyACM7")).kind,
              AdapterFacts::Kind::NotInTree);
    // A root that does not exist gives the same answer as a device missing from a good tree.
    EXPECT_EQ(
        ReadAdapter(sys.root() + QStringLiteral("/nowhere"), QStringLiteral("/dev/ttyUSB0")).kind,
        AdapterFacts::Kind::NotInTree);
}

TEST(DoctorAdapter, ALatencyTimerThatCannotBeWrittenSaysWhy)
{
    // Filled in by hand, without a tree. The folder in latencyFile does not exist, so opening the
    // file for writing fails whatever rights the test runs with.
    AdapterFacts a;
    a.driver = QStringLiteral("ftdi_sio");
    a.latencyMs = 16;
    a.latencyFile = QStringLiteral("/nonexistent-folder/latency_timer");
    const LatencyFix fix = SetLatencyTimer(a);
    EXPECT_FALSE(fix.done);
    EXPECT_FALSE(fix.why.isEmpty());
    // Facts with nothing filled in must not count as done either; the reason is not checked here.
    EXPECT_FALSE(SetLatencyTimer(AdapterFacts{}).done);
}
