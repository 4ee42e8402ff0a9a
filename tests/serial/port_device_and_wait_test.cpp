// A port opened by its device (the command line's --port PATH), and waiting
// for input on a port of the Qt serial library. Unix only.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "serial/port_library.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"
#include "support/pty_pair.h"

#ifdef Q_OS_UNIX

namespace
{

constexpr int kPort = 43;

// A number bound to a device of its own opens that device until it is
// unbound; the window's numbers and the settings are not touched.
TEST(BoundPort, OpensItsOwnDeviceUntilUnboundAndLeavesTheNumbersAlone)
{
    PtyPair first;
    PtyPair second;
    ASSERT_TRUE(first.ok() && second.ok());
    const QString configured = QStringLiteral("/dev/configured-device");
    ScopedPortMapping mapping(kPort, configured);
    const QStringList keysBefore = OpenAppSettings()->allKeys();
    QtSerialPortFactory serial;
    PortLibrary ports(serial, [](QString &) -> PortFactory * { return nullptr; });

    // Numbers above the window's, bound to devices of their own.
    const int a = 1001;
    const int b = 1002;
    ASSERT_TRUE(ports.sio_bind(a, first.linkPath()));
    ASSERT_TRUE(ports.sio_bind(b, second.linkPath()));
    EXPECT_EQ(ports.DeviceOf(a), first.linkPath());
    ASSERT_EQ(ports.sio_open(a), 0);
    ASSERT_EQ(ports.sio_open(b), 0);
    // Each number reads its own device.
    ASSERT_TRUE(second.write(QByteArray("\x02", 1)));
    ASSERT_TRUE(first.write(QByteArray("\x01", 1)));
    uint8_t byte = 0;
    ASSERT_TRUE(ports.WaitForInput(a, 5000));
    ASSERT_EQ(ports.sio_read(a, &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
    ASSERT_TRUE(ports.WaitForInput(b, 5000));
    ASSERT_EQ(ports.sio_read(b, &byte, 1), 1);
    EXPECT_EQ(byte, 0x02);

    EXPECT_EQ(PortDevice(kPort), configured);
    EXPECT_EQ(OpenAppSettings()->allKeys(), keysBefore);

    // Given back: closed, and the number no longer stands for the device.
    ports.sio_close(a);
    ports.sio_bind(a, QString());
    EXPECT_LT(ports.sio_read(a, &byte, 1), 0);
    EXPECT_NE(ports.DeviceOf(a), first.linkPath());
    EXPECT_NE(ports.sio_open(a), 0);
    // The other one is still open.
    EXPECT_EQ(ports.sio_close(b), 0);
    ports.sio_bind(b, QString());
}

TEST(WaitForInput, ReturnsAtTheFirstByteOrAfterItsTime)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QtSerialLibrary lib;
    ASSERT_TRUE(lib.sio_bind(kPort, pty.linkPath()));
    EXPECT_FALSE(lib.WaitForInput(kPort, 5)); // not open
    ASSERT_EQ(lib.sio_open(kPort), 0);

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(lib.WaitForInput(kPort, 30));
    EXPECT_GE(t.elapsed(), 25);

    ASSERT_TRUE(pty.write(QByteArray("\x01\x03", 2)));
    EXPECT_TRUE(lib.WaitForInput(kPort, 5000));
    // Bytes already taken in count as input without waiting.
    EXPECT_TRUE(lib.WaitForInput(kPort, 0));
    uint8_t buf[8] = {};
    EXPECT_EQ(lib.sio_read(kPort, buf, sizeof buf), 2);
    EXPECT_EQ(buf[1], 0x03);
    EXPECT_FALSE(lib.WaitForInput(kPort, 1));

    lib.sio_close(kPort);
}

} // namespace

#endif
