// A device put on a port number for the process (the command line's --port
// PATH), and waiting for input on a port of the Qt serial library. Unix only.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"
#include "support/pty_pair.h"

#ifdef Q_OS_UNIX

namespace
{

constexpr int kPort = 43;

TEST(ProcessPortDevice, ComesBeforeTheSettingsAndIsNeverWritten)
{
    const QString configured = QStringLiteral("/dev/configured-device");
    ScopedPortMapping mapping(kPort, configured);
    EXPECT_EQ(PortDevice(kPort), configured);

    SetProcessPortDevice(kPort, QStringLiteral("/dev/given-device"));
    EXPECT_EQ(PortDevice(kPort), QStringLiteral("/dev/given-device"));
    EXPECT_EQ(OpenAppSettings()->value(QStringLiteral("Ports/COM%1").arg(kPort)).toString(),
              configured);
    // A number outside 1 to 100 has no default device; a given one opens.
    SetProcessPortDevice(0, QStringLiteral("/dev/another"));
    EXPECT_EQ(PortDevice(0), QStringLiteral("/dev/another"));

    SetProcessPortDevice(kPort, QString());
    SetProcessPortDevice(0, QString());
    EXPECT_EQ(PortDevice(kPort), configured);
    EXPECT_TRUE(PortDevice(0).isEmpty());
}

TEST(WaitForInput, ReturnsAtTheFirstByteOrAfterItsTime)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SetProcessPortDevice(kPort, pty.linkPath());
    QtSerialLibrary lib;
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
    SetProcessPortDevice(kPort, QString());
}

} // namespace

#endif
