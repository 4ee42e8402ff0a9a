// Ports as objects: opened by their devices, held by the caller. The Qt
// serial port on a pseudo-terminal, the network ports on a loopback server,
// the reasons a device does not open, the window's numbers over the same
// ports, and the link on a port it owns.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "codec/codec.h"
#include "link/blocking_link.h"
#include "serial/network_port.h"
#include "serial/port_library.h"
#include "serial/qt_serial_port.h"
#include "support/fake_port.h"
#include "support/pty_pair.h"

namespace
{

QByteArray Raw(const char *hex)
{
    const ByteArray b = GetByteArrForHexString(QString::fromLatin1(hex), QStringLiteral(" ")).value();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

int WriteTo(Port &port, const QByteArray &bytes)
{
    return port.Write(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
}

// Reads the port until `atLeast` bytes came, at most `ms`; stops at a failure.
QByteArray ReadFrom(Port &port, int atLeast, int ms = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    uint8_t buf[256];
    while (got.size() < atLeast && t.elapsed() < ms) {
        port.WaitForInput(20);
        const int n = port.Read(buf, sizeof buf);
        if (n < 0)
            break;
        got.append(reinterpret_cast<const char *>(buf), n);
    }
    return got;
}

QTcpSocket *PeerOf(QTcpServer &server)
{
    if (!server.hasPendingConnections())
        server.waitForNewConnection(5000);
    QTcpSocket *s = server.nextPendingConnection();
    if (s)
        s->setParent(&server);
    return s;
}

QByteArray Receive(QTcpSocket *peer, int atLeast)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < atLeast && t.elapsed() < 5000) {
        peer->waitForReadyRead(50);
        got += peer->readAll();
    }
    return got;
}

#ifdef Q_OS_UNIX
TEST(QtSerialPort, MovesBytesBothWaysTellsOfArrivalsAndOfTheOtherEndGoing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QtSerialPortFactory factory;
    OpenedPort opened = factory.Open(pty.linkPath());
    ASSERT_TRUE(opened) << opened.error.toStdString();
    Port &port = *opened.port;
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.SetLine(19200, SioMode::BIT_8 | SioMode::P_EVEN), 0);
    EXPECT_EQ(port.Rate(), 19200);
    EXPECT_EQ(port.SetLine(19200, 0x30), PortResult::BadParam);
    EXPECT_EQ(port.SetDtr(true), 0);
    EXPECT_EQ(port.SetRts(true), 0);

    EXPECT_EQ(WriteTo(port, Raw("01 03 00 1E 00 01 E4 0C")), 8);
    EXPECT_EQ(pty.read(8, 5000), Raw("01 03 00 1E 00 01 E4 0C"));

    int notices = 0;
    ASSERT_TRUE(port.OnArrival([&] { ++notices; }));
    ASSERT_TRUE(pty.write(Raw("01 03 02 01 2C")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices > 0; }, 5000)) << "notices > 0";
    EXPECT_EQ(ReadFrom(port, 5), Raw("01 03 02 01 2C"));
    EXPECT_GE(port.RxIdle(), 0);

    // The other end goes: one notice, and reads fail.
    notices = 0;
    pty.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.IsOpen(); }, 5000)) << "!port.IsOpen()";
    EXPECT_EQ(notices, 1);
    uint8_t byte = 0;
    EXPECT_LT(port.Read(&byte, 1), 0);
    EXPECT_FALSE(port.OnArrival([] {}));
}

TEST(QtSerialPort, ClosingLetsTheDeviceOpenAgain)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QtSerialPortFactory factory;
    OpenedPort first = factory.Open(pty.linkPath());
    ASSERT_TRUE(first);
    first.port->Close();
    EXPECT_FALSE(first.port->IsOpen());
    EXPECT_LT(WriteTo(*first.port, Raw("01")), 0);
    OpenedPort second = factory.Open(pty.linkPath());
    ASSERT_TRUE(second) << second.error.toStdString();
    EXPECT_EQ(WriteTo(*second.port, Raw("42")), 1);
    EXPECT_EQ(pty.read(1, 5000), Raw("42"));
}
#endif

TEST(OpenFailure, EachKindSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QtSerialPortFactory serial;
    OpenedPort missing = serial.Open(dir.filePath(QStringLiteral("nothing")));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, QStringLiteral("no such device"));
#ifdef Q_OS_UNIX
    OpenedPort plain = serial.Open(file);
    EXPECT_FALSE(plain);
    EXPECT_EQ(plain.error, QStringLiteral("not a serial device"));
#endif

    // A loopback port nobody listens on: the server is closed again.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = server.serverPort();
    server.close();
    NetworkPortFactory network;
    OpenedPort refused = network.Open(QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, QStringLiteral("connection refused"));
    OpenedPort malformed = network.Open(QStringLiteral("tcp://127.0.0.1"));
    EXPECT_FALSE(malformed);
    EXPECT_EQ(malformed.error, QStringLiteral("not a network address"));
}

TEST(OpenFailure, AFactoryThatCannotBeHadIsTheReason)
{
    int fetched = 0;
    PortLibrary ports(
        [&](QString &why) -> PortFactory * {
            ++fetched;
            why = QStringLiteral("no serial module here");
            return nullptr;
        },
        [&](QString &why) -> PortFactory * {
            ++fetched;
            why = QStringLiteral("no network module here");
            return nullptr;
        });
    OpenedPort serial = ports.Open(QStringLiteral("/dev/ttyUSB7"));
    EXPECT_FALSE(serial);
    EXPECT_EQ(serial.error, QStringLiteral("no serial module here"));
    EXPECT_EQ(ports.SerialUnavailable(), QStringLiteral("no serial module here"));
    bool called = false;
    OpenedPort later;
    ports.Open(QStringLiteral("tcp://127.0.0.1:1"), [&](OpenedPort o) {
        called = true;
        later = std::move(o);
    });
    EXPECT_FALSE(called); // never from within the call
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000)) << "called";
    EXPECT_FALSE(later);
    EXPECT_EQ(later.error, QStringLiteral("no network module here"));
    EXPECT_EQ(ports.NetworkUnavailable(), QStringLiteral("no network module here"));
    EXPECT_FALSE(ports.Open(QString()));
    EXPECT_EQ(fetched, 2);
}

TEST(NetworkPort, TransparentCarriesTheBytesAsTheyAre)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    PortLibrary ports([](QString &) -> PortFactory * { return nullptr; },
                      [](QString &) -> PortFactory * {
                          static NetworkPortFactory network;
                          return &network;
                      });
    OpenedPort opened = ports.Open(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    ASSERT_TRUE(opened) << opened.error.toStdString();
    QTcpSocket *peer = PeerOf(server);
    ASSERT_NE(peer, nullptr);
    Port &port = *opened.port;
    EXPECT_EQ(WriteTo(port, Raw("01 03 00 1E 00 01 E4 0C")), 8);
    EXPECT_EQ(Receive(peer, 8), Raw("01 03 00 1E 00 01 E4 0C"));
    int notices = 0;
    ASSERT_TRUE(port.OnArrival([&] { ++notices; }));
    peer->write(Raw("01 03 02 01 2C B8 09"));
    ASSERT_TRUE(peer->waitForBytesWritten(5000));
    EXPECT_EQ(ReadFrom(port, 7), Raw("01 03 02 01 2C B8 09"));
    EXPECT_GT(notices, 0);
    // The peer drops the connection: a notice, then reads fail.
    notices = 0;
    peer->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.IsOpen(); }, 5000)) << "!port.IsOpen()";
    EXPECT_EQ(notices, 1);
    uint8_t byte = 0;
    EXPECT_LT(port.Read(&byte, 1), 0);
}

TEST(NetworkPort, ModbusTcpWrapsTheRequestAndHandsUpTheRtuReply)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    NetworkPortFactory network;
    // Opened without waiting: the event loop runs on meanwhile.
    bool called = false;
    OpenedPort opened;
    network.Open(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(server.serverPort()),
                 [&](OpenedPort o) {
                     called = true;
                     opened = std::move(o);
                 });
    EXPECT_FALSE(called);
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000)) << "called";
    ASSERT_TRUE(opened) << opened.error.toStdString();
    QTcpSocket *peer = PeerOf(server);
    ASSERT_NE(peer, nullptr);
    Port &port = *opened.port;
    EXPECT_EQ(WriteTo(port, Raw("01 03 00 1E 00 01 E4 0C")), 8);
    EXPECT_EQ(Receive(peer, 12), Raw("00 01 00 00 00 06 01 03 00 1E 00 01"));
    // A reply to another transaction is dropped; the fitting one comes up
    // with its CRC.
    peer->write(Raw("00 07 00 00 00 05 01 03 02 00 01 00 01 00 00 00 05 01 03 02 01 2C"));
    ASSERT_TRUE(peer->waitForBytesWritten(5000));
    EXPECT_EQ(ReadFrom(port, 7), Raw("01 03 02 01 2C B8 09"));
    EXPECT_EQ(WriteTo(port, Raw("01 03 00 1E 00 01 E4 0C")), 8);
    EXPECT_EQ(Receive(peer, 12), Raw("00 02 00 00 00 06 01 03 00 1E 00 01"));
}

// A modbus-tcp:// port opened as a stream speaks no MBAP of its own: the
// bytes go and come as they are (the caller frames Modbus TCP itself), both
// when the factory waits and when it calls back. The address is the user's.
TEST(NetworkPort, ModbusTcpOpenedAsAStreamCarriesTheBytesAsTheyAre)
{
    struct Case {
        const char *name;
        bool wait;
    };
    for (const Case c : {Case{"waiting", true}, Case{"called back", false}}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        NetworkPortFactory network;
        const QString device = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(server.serverPort());
        PortOptions stream;
        stream.stream = true;
        OpenedPort opened;
        if (c.wait) {
            opened = network.Open(device, stream);
        } else {
            bool called = false;
            network.Open(device, stream, [&](OpenedPort o) {
                called = true;
                opened = std::move(o);
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000)) << "called";
        }
        ASSERT_TRUE(opened) << c.name << ": " << opened.error.toStdString();
        QTcpSocket *peer = PeerOf(server);
        ASSERT_NE(peer, nullptr) << c.name;
        Port &port = *opened.port;
        const QByteArray mbap = Raw("00 01 00 00 00 06 01 03 00 1E 00 01");
        EXPECT_EQ(WriteTo(port, mbap), int(mbap.size())) << c.name;
        EXPECT_EQ(Receive(peer, int(mbap.size())), mbap) << c.name;
        const QByteArray reply = Raw("00 01 00 00 00 05 01 03 02 01 2C");
        peer->write(reply);
        ASSERT_TRUE(peer->waitForBytesWritten(5000));
        EXPECT_EQ(ReadFrom(port, int(reply.size())), reply) << c.name;
    }
}

// The window's numbers over the same ports: a number stands for its device
// (or the one bound to it) and finds its own port; the book is kept in the
// one adapter.
TEST(NumberedPorts, EachNumberFindsItsOwnPortUntilItsReleased)
{
    FakePortFactory serial;
    serial.devices = {QStringLiteral("/dev/first"), QStringLiteral("/dev/second")};
    PortLibrary ports(serial, [](QString &) -> PortFactory * { return nullptr; });
    const int a = 1001;
    const int b = 1002;
    ASSERT_TRUE(ports.sio_bind(a, QStringLiteral("/dev/first")));
    ASSERT_TRUE(ports.sio_bind(b, QStringLiteral("/dev/second")));
    EXPECT_EQ(ports.DeviceOf(a), QStringLiteral("/dev/first"));
    EXPECT_EQ(ports.sio_read(a, nullptr, 0), PortResult::BadPort); // not open yet
    ASSERT_EQ(ports.sio_open(a), 0);
    ASSERT_EQ(ports.sio_open(b), 0);
    EXPECT_EQ(ports.sio_open(a), PortResult::OpenFail); // already open
    const auto first = serial.lines.at(QStringLiteral("/dev/first"));
    const auto second = serial.lines.at(QStringLiteral("/dev/second"));

    // Baud code 12 is 9600 bit/s.
    EXPECT_EQ(ports.sio_ioctl(b, 12, SioMode::BIT_8 | SioMode::STOP_2), 0);
    EXPECT_EQ(second->rates, std::vector<int32_t>{9600});
    EXPECT_TRUE(first->rates.empty());
    EXPECT_EQ(ports.sio_ioctl(b, 99, 0), PortResult::BadParam);
    EXPECT_EQ(ports.sio_getbaud(b), 9600);
    EXPECT_EQ(ports.sio_SetWriteTimeouts(a, 123), 0);
    int32_t timeout = 0;
    EXPECT_EQ(ports.sio_GetWriteTimeouts(a, timeout), 0);
    EXPECT_EQ(timeout, 123);

    const uint8_t out[] = {0x11, 0x22};
    EXPECT_EQ(ports.sio_write(a, out, 2), 2);
    EXPECT_EQ(first->written, (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_TRUE(second->written.empty());
    int notices = 0;
    ASSERT_TRUE(ports.sio_rxnotify(b, [&] { ++notices; }));
    second->Arrive({0x33});
    EXPECT_EQ(notices, 1);
    uint8_t in[4] = {};
    EXPECT_EQ(ports.sio_read(a, in, 4), 0);
    EXPECT_EQ(ports.sio_read(b, in, 4), 1);
    EXPECT_EQ(in[0], 0x33);

    // Closed and unbound: the number no longer finds the port or the device.
    EXPECT_EQ(ports.sio_close(a), 0);
    ports.sio_bind(a, QString());
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(ports.sio_write(a, out, 2), PortResult::BadPort);
    EXPECT_NE(ports.DeviceOf(a), QStringLiteral("/dev/first"));
    EXPECT_EQ(ports.sio_close(b), 0);
    EXPECT_EQ(second->closes, 1);
}

// The link on a port it owns: the line is set as the window's channel sets
// it, the exchange runs on the port's notices, and closing the link closes
// the port.
TEST(LinkOnAPort, AsksThroughThePortAndClosesIt)
{
    FakePortFactory serial;
    serial.devices = {QStringLiteral("/dev/module")};
    OpenedPort opened = serial.Open(QStringLiteral("/dev/module"));
    ASSERT_TRUE(opened);
    const auto line = serial.lines.at(QStringLiteral("/dev/module"));
    // The factory keeps the line for the whole test: the reply holds it by
    // pointer, not by a share of its own (which the line would keep alive).
    FakePort::Line *wire = line.get();
    line->onWrite = [wire](const std::vector<uint8_t> &) {
        QTimer::singleShot(5, [wire] { wire->Arrive({0x01, 0x03, 0x02, 0x01, 0x2C, 0xB8, 0x09}); });
    };
    tq08link::BlockingLink link;
    ASSERT_EQ(link.Open(std::move(opened.port), tq08link::LineSettings{19200, 2, 2}), 0);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(line->rates, std::vector<int32_t>{19200});
    EXPECT_EQ(line->modes, std::vector<int>{SioMode::P_EVEN | SioMode::BIT_8 | SioMode::STOP_2});
    const ByteArray request{0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C};
    const tq08link::Exchange ex = link.AskOnce(request, 1000);
    EXPECT_EQ(ex.status, tq08link::ReplyStatus::Complete);
    EXPECT_EQ(ex.reply, (ByteArray{0x01, 0x03, 0x02, 0x01, 0x2C, 0xB8, 0x09}));
    EXPECT_EQ(line->written, request);
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(line->closes, 1);
    EXPECT_FALSE(line->open);
}

TEST(LinkOnAPort, ARateWithoutACodeDoesNotOpenAndThePortCloses)
{
    FakePortFactory serial;
    serial.devices = {QStringLiteral("/dev/module")};
    OpenedPort opened = serial.Open(QStringLiteral("/dev/module"));
    ASSERT_TRUE(opened);
    const auto line = serial.lines.at(QStringLiteral("/dev/module"));
    tq08link::Link link;
    EXPECT_EQ(link.Open(std::move(opened.port), tq08link::LineSettings{12345, 0, 1}), 3);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(line->closes, 1);
}

} // namespace
