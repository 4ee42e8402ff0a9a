// The real serial layer against pseudo-terminals that the tests create and
// map onto port numbers through the settings store. Unix only.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>

#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/line_tables.h"
#include "serial/posix_tty.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"
#include "support/pty_pair.h"

#ifdef Q_OS_UNIX

namespace
{

constexpr int kPort = 41;

QByteArray toQt(const ByteArray &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

ByteArray toBytes(const QByteArray &b)
{
    return ByteArray(b.begin(), b.end());
}

// Process CPU time in milliseconds.
double cpuMs()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Counts how often the event loop wakes up; a device that keeps signalling
// makes it wake without end, however busy the machine is otherwise.
class WakeCounter
{
public:
    WakeCounter()
    {
        conn_ = QObject::connect(QAbstractEventDispatcher::instance(),
                                 &QAbstractEventDispatcher::awake, [this] { ++count; });
    }
    ~WakeCounter() { QObject::disconnect(conn_); }
    int count = 0;

private:
    QMetaObject::Connection conn_;
};

class QtSerialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        mapping = std::make_unique<ScopedPortMapping>(kPort, pty.linkPath());
        comm.InitObject(&timer);
    }
    void TearDown() override
    {
        comm.CloseComm();
        timer.stop();
    }

    PtyPair pty;
    std::unique_ptr<ScopedPortMapping> mapping;
    QtSerialLibrary lib;
    QTimer timer;
    cComm comm{lib, systemClock()};
};

TEST(PortDevices, DefaultMappingAndOverride)
{
#ifdef Q_OS_LINUX
    const struct {
        int port;
        const char *device;
    } cases[] = {{1, "/dev/ttyS0"},
                 {32, "/dev/ttyS31"},
                 {33, "/dev/ttyUSB0"},
                 {64, "/dev/ttyUSB31"},
                 {65, "/dev/ttyACM0"},
                 {96, "/dev/ttyACM31"},
                 {97, "/dev/ttyAMA0"},
                 {100, "/dev/ttyAMA3"},
                 {0, ""},
                 {101, ""},
                 {-3, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(PortDevice(c.port), QLatin1String(c.device)) << c.port;
#endif
    {
        ScopedPortMapping m(5, QStringLiteral("  /dev/serial/by-id/usb-adapter-port0 "));
        EXPECT_EQ(PortDevice(5), QStringLiteral("/dev/serial/by-id/usb-adapter-port0"));
    }
#ifdef Q_OS_LINUX
    EXPECT_EQ(PortDevice(5), QStringLiteral("/dev/ttyS4"));
#endif
}

TEST(PortDevices, PseudoTerminalDetectedFromTheDeviceNode)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const QString file = dir.filePath("plain");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString dangling = dir.filePath("dangling");
    ASSERT_TRUE(QFile::link(dir.filePath("nothing"), dangling));

    using K = PosixTty::DeviceKind;
    const struct {
        QString path;
        K kind;
    } cases[] = {{pty.slavePath(), K::PseudoTerminal}, {pty.linkPath(), K::PseudoTerminal},
                 {"/dev/null", K::CharDevice},         {file, K::NotCharDevice},
                 {dir.path(), K::NotCharDevice},       {dangling, K::Missing},
                 {dir.filePath("absent"), K::Missing}, {"", K::Missing}};
    for (const auto &c : cases)
        EXPECT_EQ(PosixTty::InspectDevice(c.path).kind, c.kind) << c.path.toStdString();
    EXPECT_EQ(PosixTty::InspectDevice(pty.linkPath()).resolvedPath, pty.slavePath());
}

TEST_F(QtSerialTest, OpensWithEveryStopBitAndParityAndWritesFrames)
{
    const ByteArray frame = {0x01, 0x06, 0x00, 0x1E, 0x00, 0x02, 0xA9, 0xCD};
    for (int stop : {0, 1}) {
        for (int parity : {0, 1, 2}) {
            ASSERT_EQ(comm.OpenComm(kPort, 9600, stop, parity), 0) << stop << "/" << parity;
            EXPECT_TRUE(comm.PortOpen());
            EXPECT_EQ(lib.sio_getbaud(kPort), 9600);
            comm.SendData(frame);
            EXPECT_EQ(pty.read(static_cast<int>(frame.size()), 2000), toQt(frame))
                << stop << "/" << parity;
            comm.CloseComm();
            EXPECT_FALSE(comm.PortOpen());
        }
    }
}

TEST_F(QtSerialTest, OpensAtEveryRateOfTheTable)
{
    for (const char *text : Global::BaudRates) {
        const int32_t rate = std::atol(text);
        ASSERT_EQ(comm.OpenComm(kPort, rate, 0, 0), 0) << rate;
        EXPECT_EQ(lib.sio_getbaud(kPort), rate);
        comm.CloseComm();
    }
}

TEST_F(QtSerialTest, LibraryCodesOnAPseudoTerminal)
{
    ASSERT_EQ(lib.sio_open(kPort), 0);
    // Modem lines and parity a pty cannot carry count as set.
    EXPECT_EQ(lib.sio_DTR(kPort, 1), 0);
    EXPECT_EQ(lib.sio_RTS(kPort, 1), 0);
    for (int parity : {SioMode::P_ODD, SioMode::P_EVEN, SioMode::P_MRK, SioMode::P_SPC})
        EXPECT_EQ(lib.sio_ioctl(kPort, 12, parity | SioMode::BIT_8), 0) << parity;
    EXPECT_EQ(lib.sio_ioctl(kPort, 16, SioMode::BIT_7 | SioMode::STOP_2), 0);
    EXPECT_EQ(lib.sio_getbaud(kPort), 115200);
    // Codes outside the tables are refused and change nothing.
    EXPECT_NE(lib.sio_ioctl(kPort, 20, SioMode::BIT_8), 0);
    EXPECT_NE(lib.sio_ioctl(kPort, -1, SioMode::BIT_8), 0);
    EXPECT_NE(lib.sio_ioctl(kPort, 12, 0x10 | SioMode::BIT_8), 0);
    EXPECT_EQ(lib.sio_getbaud(kPort), 115200);
    EXPECT_EQ(lib.sio_flowctrl(kPort, 0), 0);

    // Each port keeps its own write time-out.
    PtyPair second;
    ASSERT_TRUE(second.ok());
    ScopedPortMapping m(kPort + 1, second.slavePath());
    ASSERT_EQ(lib.sio_open(kPort + 1), 0);
    EXPECT_EQ(lib.sio_SetWriteTimeouts(kPort, 250), 0);
    EXPECT_EQ(lib.sio_SetWriteTimeouts(kPort + 1, 1707), 0);
    int32_t t = 0;
    EXPECT_EQ(lib.sio_GetWriteTimeouts(kPort, t), 0);
    EXPECT_EQ(t, 250);
    EXPECT_EQ(lib.sio_GetWriteTimeouts(kPort + 1, t), 0);
    EXPECT_EQ(t, 1707);

    // Nothing answers for a number that is not open.
    EXPECT_EQ(lib.sio_close(kPort + 1), 0);
    EXPECT_NE(lib.sio_close(kPort + 1), 0);
    EXPECT_NE(lib.sio_GetWriteTimeouts(kPort + 1, t), 0);
    EXPECT_NE(lib.sio_SetWriteTimeouts(kPort + 1, 100), 0);
    EXPECT_LE(lib.sio_getbaud(kPort + 1), 0);
    uint8_t buf[16];
    EXPECT_LE(lib.sio_read(kPort + 1, buf, 16), 0);
    EXPECT_LE(lib.sio_write(kPort + 1, buf, 16), 0);
    EXPECT_NE(lib.sio_DTR(kPort + 1, 1), 0);
    EXPECT_EQ(lib.sio_close(kPort), 0);
}

TEST_F(QtSerialTest, ReadReturnsAtOnceWithWhatArrived)
{
    ASSERT_EQ(lib.sio_open(kPort), 0);
    uint8_t buf[1024];
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(lib.sio_read(kPort, buf, 1024), 0);
    EXPECT_LT(took.elapsed(), 50);

    ASSERT_TRUE(pty.write(QByteArray("\x01\x03\x02\x00\x05", 5)));
    // No event loop in between: the read itself takes in what arrived.
    QByteArray got;
    QElapsedTimer wait;
    wait.start();
    while (got.size() < 5 && wait.elapsed() < 2000) {
        const int n = lib.sio_read(kPort, buf, 3);
        ASSERT_LE(n, 3);
        if (n > 0)
            got.append(reinterpret_cast<const char *>(buf), n);
    }
    EXPECT_EQ(got, QByteArray("\x01\x03\x02\x00\x05", 5));
    EXPECT_EQ(lib.sio_close(kPort), 0);
}

TEST_F(QtSerialTest, IdleTimeCountsFromTheLastArrival)
{
    EXPECT_LT(lib.sio_rxidle(kPort), 0) << "port not open";
    ASSERT_EQ(lib.sio_open(kPort), 0);
    EXPECT_LT(lib.sio_rxidle(kPort), 0) << "nothing came yet";
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    ASSERT_TRUE(pty.write(QByteArray("\x01\x03", 2)));
    // The event loop takes the bytes in as they come; until read they wait.
    while (lib.sio_rxidle(kPort) != 0 && sinceWrite.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lib.sio_rxidle(kPort), 0);
    uint8_t buf[16];
    ASSERT_EQ(lib.sio_read(kPort, buf, 16), 2);
    QElapsedTimer sinceRead;
    sinceRead.start();
    QTest::qWait(80);
    const int64_t idle = lib.sio_rxidle(kPort);
    EXPECT_GE(idle, sinceRead.elapsed() - 1);
    EXPECT_LE(idle, sinceWrite.elapsed());
    EXPECT_EQ(lib.sio_close(kPort), 0);
}

TEST_F(QtSerialTest, BytesFromTheOtherEndArriveAsOneBurst)
{
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    const ByteArray reply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
    // The reply comes in three pieces, each well within the gap of the one
    // before, across polling ticks.
    QElapsedTimer between;
    qint64 longestPause = 0;
    ASSERT_TRUE(pty.write(toQt({reply.begin(), reply.begin() + 2})));
    between.start();
    QTest::qWait(30);
    longestPause = between.restart();
    ASSERT_TRUE(pty.write(toQt({reply.begin() + 2, reply.begin() + 5})));
    QTest::qWait(30);
    longestPause = std::max(longestPause, between.elapsed());
    ASSERT_TRUE(pty.write(toQt({reply.begin() + 5, reply.end()})));
    ASSERT_TRUE(spy.wait(1000));
    QTest::qWait(300);
    if (longestPause >= 100)
        GTEST_SKIP() << "the machine stalled " << longestPause << " ms between two pieces";
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(comm.GetData(), reply);

    // A second reply is a second burst.
    ASSERT_TRUE(pty.write(QByteArray("\x01\x06", 2)));
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x06}));
}

TEST_F(QtSerialTest, OtherEndClosingNeitherCrashesNorSpins)
{
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    QTest::qWait(100);
    pty.closeMaster();

    const double cpuBefore = cpuMs();
    WakeCounter wakes;
    QTest::qWait(1000); // twenty ticks of the polling timer
    const double cpuUsed = cpuMs() - cpuBefore;
    EXPECT_LT(cpuUsed, 200.0) << "the dead device keeps the process busy";
    EXPECT_LT(wakes.count, 500) << "the dead device keeps waking the event loop";
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(comm.DataLen(), 0);

    // Reads fail, as on a dropped network connection; writes fail quietly.
    uint8_t buf[64] = {};
    EXPECT_LT(lib.sio_read(kPort, buf, 64), 0);
    EXPECT_LE(lib.sio_write(kPort, buf, 8), 0);
    comm.SendData({0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC});

    // Once the device is back, closing and opening again works.
    ASSERT_TRUE(pty.reopen());
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    comm.SendData({0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC});
    EXPECT_EQ(pty.read(8, 2000), QByteArray("\x01\x03\x00\x1F\x00\x01\xB5\xCC", 8));
    ASSERT_TRUE(pty.write(QByteArray("\x01\x03\x02\x00\x05\x78\x47", 7)));
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}));
}

// The library tells of arrivals and, once, of the port's failure; a port that
// is not open or has failed takes no notice.
TEST_F(QtSerialTest, NoticesOfArrivalsAndOfFailure)
{
    int first = 0, second = 0;
    EXPECT_FALSE(lib.sio_rxnotify(kPort, [&] { ++first; })) << "port not open";
    ASSERT_EQ(lib.sio_open(kPort), 0);
    ASSERT_TRUE(lib.sio_rxnotify(kPort, [&] { ++first; }));
    QTest::qWait(50);
    EXPECT_EQ(first, 0) << "nothing came";
    ASSERT_TRUE(pty.write(QByteArray("\x01\x03", 2)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first > 0; }, 2000));
    uint8_t buf[16];
    EXPECT_EQ(lib.sio_read(kPort, buf, 16), 2);

    // A new notice replaces the old one.
    ASSERT_TRUE(lib.sio_rxnotify(kPort, [&] { ++second; }));
    const int firstBefore = first;
    ASSERT_TRUE(pty.write(QByteArray("\x05", 1)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second > 0; }, 2000));
    EXPECT_EQ(first, firstBefore);
    EXPECT_EQ(lib.sio_read(kPort, buf, 16), 1);

    // The other end goes away: one notice, then none is taken.
    const int secondBefore = second;
    pty.closeMaster();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second > secondBefore; }, 2000));
    QTest::qWait(100);
    EXPECT_EQ(second, secondBefore + 1);
    EXPECT_FALSE(lib.sio_rxnotify(kPort, [&] { ++first; }));
    EXPECT_EQ(lib.sio_close(kPort), 0);
    EXPECT_FALSE(lib.sio_rxnotify(kPort, [&] { ++first; }));
}

// On the real serial layer the channel's timer rests while the open line is
// quiet and wakes for a burst, which is announced and taken as always.
TEST_F(QtSerialTest, ChannelRestsOnAQuietLineAndWakesForABurst)
{
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    EXPECT_TRUE(QTest::qWaitFor([&] { return comm.Resting(); }, 2000));
    EXPECT_FALSE(timer.isActive());
    {
        // An event loop that sleeps until something happens (QTest::qWait looks every
        // 10 ms by itself), for twenty ticks of a timer that did not rest.
        WakeCounter wakes;
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_LT(wakes.count, 10) << "the quiet line keeps the event loop waking";
    }
    for (const QByteArray &reply :
         {QByteArray("\x01\x03\x02\x00\x05\x78\x47", 7), QByteArray("\x01\x06", 2)}) {
        ASSERT_TRUE(pty.write(reply));
        ASSERT_TRUE(spy.wait(2000));
        EXPECT_FALSE(comm.Resting()) << "bytes held for the listener";
        EXPECT_EQ(comm.GetData(), toBytes(reply));
        EXPECT_TRUE(QTest::qWaitFor([&] { return comm.Resting(); }, 2000));
    }
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(QtSerialTest, OtherEndClosingSeenByADirectRead)
{
    // No event loop runs between the hang-up and the reads.
    ASSERT_EQ(lib.sio_open(kPort), 0);
    pty.closeMaster();
    uint8_t buf[64];
    const double cpuBefore = cpuMs();
    for (int i = 0; i < 20; ++i)
        EXPECT_LT(lib.sio_read(kPort, buf, 64), 0) << i;
    WakeCounter wakes;
    QTest::qWait(300);
    EXPECT_LT(lib.sio_read(kPort, buf, 64), 0);
    EXPECT_LT(cpuMs() - cpuBefore, 100.0);
    EXPECT_LT(wakes.count, 150);
    EXPECT_EQ(lib.sio_close(kPort), 0);
    ASSERT_TRUE(pty.reopen());
    EXPECT_EQ(lib.sio_open(kPort), 0);
    EXPECT_EQ(lib.sio_close(kPort), 0);
}

TEST_F(QtSerialTest, WriteWaitsAtMostTheWriteTimeout)
{
    // Nobody reads the other end, so a big write cannot finish.
    ASSERT_EQ(lib.sio_open(kPort), 0);
    ASSERT_EQ(lib.sio_SetWriteTimeouts(kPort, 200), 0);
    const QByteArray big(4 * 1024 * 1024, 'x');
    QElapsedTimer took;
    took.start();
    const int n = lib.sio_write(kPort, reinterpret_cast<const uint8_t *>(big.constData()),
                                static_cast<int>(big.size()));
    const qint64 ms = took.elapsed();
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 1000);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, big.size());
    EXPECT_EQ(lib.sio_close(kPort), 0);
}

TEST(QtSerialOpen, PathsThatAreNoSerialDeviceDoNotOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("regular");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a port");
    f.close();
    const QString dangling = dir.filePath("link");
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dangling));

    QtSerialLibrary lib;
    for (const QString &path :
         {file, dir.path(), dangling, dir.filePath("absent"), QStringLiteral("/dev/null")}) {
        ScopedPortMapping m(43, path);
        EXPECT_NE(lib.sio_open(43), 0) << path.toStdString();
        lib.sio_close(43);
    }
    // The file was not touched.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a port"));
}

TEST(QtSerialOpen, PortHeldByAnotherOpenerIsNotOpenable)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ScopedPortMapping m(44, pty.linkPath());

    // Another program holds the device (under its own name for it).
    QSerialPort other;
    other.setPortName(pty.slavePath());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    QtSerialLibrary lib;
    EXPECT_NE(lib.sio_open(44), 0);
    lib.sio_close(44);
    other.close();
    ASSERT_EQ(lib.sio_open(44), 0);

    // While open here, a second opener of the same number is refused,
    // whether through this library or another instance.
    EXPECT_NE(lib.sio_open(44), 0);
    QtSerialLibrary second;
    EXPECT_NE(second.sio_open(44), 0);
    second.sio_close(44);
    EXPECT_EQ(lib.sio_close(44), 0);
}

TEST(QtSerialOpen, PortListFindsThePortsThatOpen)
{
    // Every number points somewhere known, so the machine's own ports do
    // not count.
    QTemporaryDir dir;
    {
        auto settings = OpenAppSettings();
        for (int n = 1; n <= 100; ++n)
            settings->setValue(QStringLiteral("Ports/COM%1").arg(n),
                               dir.filePath(QStringLiteral("missing%1").arg(n)));
    }
    struct Cleanup {
        ~Cleanup() { OpenAppSettings()->remove(QStringLiteral("Ports")); }
    } cleanup;
    PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    ScopedPortMapping ma(9, a.linkPath());
    ScopedPortMapping mb(77, b.slavePath());

    QtSerialLibrary lib;
    cComm comm(lib, systemClock());
    std::vector<int32_t> list;
    EXPECT_EQ(comm.GetComPortList(list), 2);
    std::vector<int32_t> expected(100, 0);
    expected[0] = 9;
    expected[1] = 77;
    EXPECT_EQ(list, expected);
    // Every port was closed again.
    EXPECT_EQ(lib.sio_open(9), 0);
    EXPECT_EQ(lib.sio_open(77), 0);
    lib.sio_close(9);
    lib.sio_close(77);
}

} // namespace

#endif
