// The network ports of the serial layer against device servers played here
// by QTcpServer on the loopback address: a transparent one (the RTU bytes pass
// unchanged) and a Modbus TCP gateway (MBAP frames), one that refuses, one
// whose connections never complete, one that answers nothing, one that drops
// the connection in the middle of a reply.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "codec/codec.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/network_library.h"
#include "serial/port_library.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"
#include "support/fake_serial_library.h"
#include "support/fake_port.h"
#include "support/pty_pair.h"

namespace
{

constexpr int kPort = 41; // a window port number mapped to an address here

ByteArray Hex(const char *text)
{
    return GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" ")).value();
}

QByteArray Raw(const char *text)
{
    const ByteArray b = Hex(text);
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

QString HexOf(const QByteArray &b)
{
    return GetHEXString(ByteArray(b.begin(), b.end()));
}

// A device server on 127.0.0.1 and port number kPort mapped to it.
class DeviceServer : public ::testing::Test
{
protected:
    void TearDown() override
    {
        lib.sio_close(kPort);
        mapping.reset();
    }

    void Listen(const char *scheme)
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        Map(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server.serverPort()));
    }
    // As the window's settings map a port number to a device.
    void Map(const QString &device)
    {
        mapping.reset();
        mapping.emplace(kPort, device);
    }
    std::optional<ScopedPortMapping> mapping;

    // Whether the server was left alone: a connection of the test's own,
    // made now, is the first one the server takes (any connection made
    // before it would have come first).
    bool NoConnectionCameBefore()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!probe.waitForConnected(5000))
            return false;
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, 5000))
            return false;
        QTcpSocket *first = server.nextPendingConnection();
        const bool ours = first && first->peerPort() == probe.localPort();
        delete first;
        return ours && !server.hasPendingConnections();
    }
    // The server's side of the connection lib.sio_open made.
    QTcpSocket *Peer()
    {
        if (!server.hasPendingConnections())
            server.waitForNewConnection(5000);
        QTcpSocket *s = server.nextPendingConnection();
        if (s)
            s->setParent(&server);
        return s;
    }
    // What the peer receives within `ms`, at least `atLeast` bytes.
    static QByteArray Receive(QTcpSocket *peer, int atLeast, int ms = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < atLeast && t.elapsed() < ms) {
            peer->waitForReadyRead(50);
            got += peer->readAll();
        }
        return got;
    }
    // Reads the port until `atLeast` bytes came, at most `ms`.
    QByteArray Read(int atLeast, int ms = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        uint8_t buf[512];
        while (got.size() < atLeast && t.elapsed() < ms) {
            lib.WaitForInput(kPort, 20);
            const int n = lib.sio_read(kPort, buf, sizeof buf);
            if (n < 0)
                break;
            got.append(reinterpret_cast<const char *>(buf), n);
        }
        return got;
    }
    int Write(const char *hex)
    {
        const ByteArray b = Hex(hex);
        return lib.sio_write(kPort, b.data(), int(b.size()));
    }

    QTcpServer server;
    NetworkLibrary lib{&PortDevice};
};

TEST(NetworkAddressText, WhatNamesAnAddress)
{
    struct Case {
        const char *device;
        bool ok;
        NetworkAddress::Kind kind;
        const char *host;
        int port;
    };
    using K = NetworkAddress::Kind;
    const Case cases[] = {
        {"tcp://192.0.2.50:4001", true, K::RtuOverTcp, "192.0.2.50", 4001},
        {"modbus-tcp://192.0.2.60:502", true, K::ModbusTcp, "192.0.2.60", 502},
        {"MODBUS-TCP://127.0.0.1:1", true, K::ModbusTcp, "127.0.0.1", 1},
        {"tcp://[::1]:65535", true, K::RtuOverTcp, "::1", 65535},
        {"tcp://[fe80::1:2]:8000/", true, K::RtuOverTcp, "fe80::1:2", 8000},
        {"tcp://localhost:4001", true, K::RtuOverTcp, "localhost", 4001},
        {" tcp://gw-7.plant.example:10001 ", true, K::RtuOverTcp, "gw-7.plant.example", 10001},
        {"tcp://127.0.0.1", false, K::RtuOverTcp, "", 0},
        {"tcp://127.0.0.1:0", false, K::RtuOverTcp, "", 0},
        {"tcp://127.0.0.1:65536", false, K::RtuOverTcp, "", 0},
        {"tcp://:4001", false, K::RtuOverTcp, "", 0},
        {"tcp://::1:4001", false, K::RtuOverTcp, "", 0},
        {"udp://127.0.0.1:4001", false, K::RtuOverTcp, "", 0},
        {"tcp://127.0.0.1:4001/serial", false, K::RtuOverTcp, "", 0},
        {"tcp://127.0.0.1:4001?x=1", false, K::RtuOverTcp, "", 0},
        {"tcp://user@127.0.0.1:4001", false, K::RtuOverTcp, "", 0},
        {"/dev/ttyUSB0", false, K::RtuOverTcp, "", 0},
        {"COM7", false, K::RtuOverTcp, "", 0},
        // Digits alone end no name: such a host is an IPv4 address or nothing.
        {"tcp://256.1.1.1:502", false, K::RtuOverTcp, "", 0},
        {"modbus-tcp://192.0.2.300:502", false, K::ModbusTcp, "", 0},
        {"tcp://192.0.2:502", false, K::RtuOverTcp, "", 0},
        {"tcp://192.0.2.1.7:502", false, K::RtuOverTcp, "", 0},
        // A leading zero would make the resolver read the number as octal.
        {"tcp://127.0.0.010:502", false, K::RtuOverTcp, "", 0},
        {"modbus-tcp://127.00.0.1:502", false, K::ModbusTcp, "", 0},
        {"tcp://192.0.2.00:502", false, K::RtuOverTcp, "", 0},
        {"tcp://192.0.2.0:502", true, K::RtuOverTcp, "192.0.2.0", 502},
        {"tcp://255.255.255.255:502", true, K::RtuOverTcp, "255.255.255.255", 502},
        {"tcp://7gw.plant.example:502", true, K::RtuOverTcp, "7gw.plant.example", 502},
    };
    for (const Case &c : cases) {
        const auto a = ParseNetworkAddress(QString::fromLatin1(c.device));
        ASSERT_EQ(a.has_value(), c.ok) << c.device;
        if (!a)
            continue;
        EXPECT_EQ(a->kind, c.kind) << c.device;
        EXPECT_EQ(a->host, QLatin1String(c.host)) << c.device;
        EXPECT_EQ(a->port, c.port) << c.device;
    }
    EXPECT_TRUE(IsNetworkDevice(QStringLiteral("udp://x:1")));
    EXPECT_FALSE(IsNetworkDevice(QStringLiteral("/dev/serial/by-id/x")));
    EXPECT_EQ(ParseNetworkAddress(QStringLiteral("tcp://[::1]:502"))->HostAndPort(),
              QStringLiteral("[::1]:502"));
}

TEST_F(DeviceServer, RtuOverTcpPassesBytesUnchangedBothWays)
{
    Listen("tcp");
    ASSERT_EQ(lib.sio_open(kPort), 0) << lib.OpenError(kPort).toStdString();
    QTcpSocket *peer = Peer();
    ASSERT_NE(peer, nullptr);
    // Line settings are taken and ignored.
    EXPECT_EQ(lib.sio_ioctl(kPort, 12, SioMode::P_EVEN | SioMode::BIT_8 | SioMode::STOP_2), 0);
    EXPECT_EQ(lib.sio_flowctrl(kPort, 3), 0);
    EXPECT_EQ(lib.sio_DTR(kPort, 1), 0);
    EXPECT_EQ(lib.sio_RTS(kPort, 1), 0);
    EXPECT_EQ(lib.sio_getbaud(kPort), 9600);
    EXPECT_LT(lib.sio_rxidle(kPort), 0); // nothing came yet

    EXPECT_EQ(Write("01 03 00 1E 00 01 E4 0C"), 8);
    EXPECT_EQ(HexOf(Receive(peer, 8)), QStringLiteral("01 03 00 1E 00 01 E4 0C"));

    int notices = 0;
    ASSERT_TRUE(lib.sio_rxnotify(kPort, [&] { ++notices; }));
    // Bytes that are no frame pass just the same.
    peer->write(Raw("01 03 02 01 2C B8 09 FF 00"));
    peer->flush();
    QElapsedTimer t;
    t.start();
    while (notices == 0 && t.elapsed() < 5000)
        QTest::qWait(5);
    EXPECT_GE(notices, 1);
    EXPECT_EQ(lib.sio_rxidle(kPort), 0);
    EXPECT_EQ(HexOf(Read(9)), QStringLiteral("01 03 02 01 2C B8 09 FF 00"));
    EXPECT_GE(lib.sio_rxidle(kPort), 0);
    EXPECT_EQ(lib.sio_close(kPort), 0);
    EXPECT_EQ(lib.sio_close(kPort), -1);
}

TEST_F(DeviceServer, ModbusTcpWrapsRequestsAndTakesOnlyTheFittingReply)
{
    Listen("modbus-tcp");
    ASSERT_EQ(lib.sio_open(kPort), 0) << lib.OpenError(kPort).toStdString();
    QTcpSocket *peer = Peer();
    ASSERT_NE(peer, nullptr);

    struct Case {
        const char *what;
        const char *replies; // what the gateway sends back to the request
        const char *handedUp;
    };
    // Transaction ids go 1, 2, 3, ... one per request.
    const Case cases[] = {
        {"fitting", "00 01 00 00 00 05 01 03 02 01 2C", "01 03 02 01 2C B8 09"},
        {"wrong transaction, then the fitting one",
         "00 07 00 00 00 05 01 03 02 00 01 00 02 00 00 00 05 01 03 02 01 2C", "01 03 02 01 2C B8 09"},
        {"wrong protocol", "00 03 00 01 00 05 01 03 02 01 2C", ""},
        {"length beyond Modbus, then a fitting frame",
         "00 04 00 00 01 00 01 03 02 01 2C 00 04 00 00 00 05 01 03 02 01 2C", ""},
        {"length shorter than the frame sent", "00 05 00 00 00 03 01 03 02 01 2C", ""},
        {"length longer than the PDU's own", "00 06 00 00 00 06 01 03 02 01 2C 00", ""},
        {"the reply twice", "00 07 00 00 00 05 01 03 02 01 2C 00 07 00 00 00 05 01 03 02 01 2C",
         "01 03 02 01 2C B8 09"},
        {"an exception, unit id as sent", "00 08 00 00 00 03 11 83 02", "11 83 02 C1 34"},
        {"garbage", "DE AD BE EF", ""},
    };
    int transaction = 0;
    for (const Case &c : cases) {
        ++transaction;
        const char *request = std::string(c.what).rfind("an exception", 0) == 0
                                  ? "11 03 00 1E 00 01 E6 9C"
                                  : "01 03 00 1E 00 01 E4 0C";
        EXPECT_EQ(Write(request), 8) << c.what;
        const QByteArray sent = Receive(peer, 12);
        const ByteArray req = Hex(request);
        const QString expectedSent =
            QStringLiteral("%1 %2 00 00 00 06 ")
                .arg(transaction >> 8, 2, 16, QLatin1Char('0'))
                .arg(transaction & 0xFF, 2, 16, QLatin1Char('0'))
                .toUpper() +
            GetHEXString(ByteArray(req.begin(), req.end() - 2));
        EXPECT_EQ(HexOf(sent), expectedSent) << c.what;
        peer->write(Raw(c.replies));
        peer->flush();
        const QByteArray got = Read(int(std::strlen(c.handedUp) + 1) / 3, *c.handedUp ? 5000 : 300);
        EXPECT_EQ(HexOf(got), QLatin1String(c.handedUp)) << c.what;
        // Nothing more comes of it.
        EXPECT_EQ(HexOf(Read(1, 100)), QString()) << c.what;
    }
    // A frame a gateway cannot carry goes nowhere and says so.
    EXPECT_EQ(Write("01 03 00 1E 00 01 00 00"), 0);
    EXPECT_TRUE(Receive(peer, 1, 200).isEmpty());
}

TEST_F(DeviceServer, RefusedAddressIsAPortThatDoesNotOpen)
{
    // A port number that was listening a moment ago and is no longer.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = server.serverPort();
    server.close();
    for (const char *scheme : {"tcp", "modbus-tcp"}) {
        Map(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(closed));
        QElapsedTimer t;
        t.start();
        EXPECT_NE(lib.sio_open(kPort), 0) << scheme;
        EXPECT_LT(t.elapsed(), 2000) << scheme;
        EXPECT_EQ(lib.OpenError(kPort), QStringLiteral("connection refused")) << scheme;
        EXPECT_EQ(lib.sio_close(kPort), -1) << scheme;
        uint8_t b[4];
        EXPECT_EQ(lib.sio_read(kPort, b, 4), -1);
    }
    Map(QStringLiteral("/dev/ttyS0"));
    EXPECT_NE(lib.sio_open(kPort), 0);
}

TEST_F(DeviceServer, ConnectThatNeverCompletesEndsAtTheTimeOut)
{
    // A listener that takes nothing off its queue: once the queue is full,
    // the system answers no more connection requests.
    server.setListenBacklogSize(0);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    server.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server.serverPort());
        full = !s->waitForConnected(300);
        fillers.push_back(std::move(s));
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";
    Map(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    lib.SetConnectTimeout(400);
    QElapsedTimer t;
    t.start();
    EXPECT_NE(lib.sio_open(kPort), 0);
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(lib.OpenError(kPort), QStringLiteral("no connection within 0.4 s"));
}

TEST_F(DeviceServer, DroppedConnectionIsAPortThatWentAwayAndOpeningReconnects)
{
    Listen("tcp");
    ASSERT_EQ(lib.sio_open(kPort), 0);
    QTcpSocket *peer = Peer();
    ASSERT_NE(peer, nullptr);
    int notices = 0;
    ASSERT_TRUE(lib.sio_rxnotify(kPort, [&] { ++notices; }));
    ASSERT_EQ(Write("01 03 00 1E 00 01 E4 0C"), 8);
    Receive(peer, 8);
    // Half a reply, then the end of the connection.
    peer->write(Raw("01 03 02"));
    peer->flush();
    peer->disconnectFromHost();
    QElapsedTimer t;
    t.start();
    while (lib.sio_rxidle(kPort) >= 0 && lib.sio_rxidle(kPort) != 0 && t.elapsed() < 5000)
        QTest::qWait(5);
    // What came is read, up to the end of the connection, which the port
    // tells by a read that fails.
    uint8_t buf[16];
    QByteArray got;
    int n = 0;
    const bool ended = QTest::qWaitFor(
        [&] {
            while ((n = lib.sio_read(kPort, buf, sizeof buf)) > 0)
                got.append(reinterpret_cast<const char *>(buf), n);
            return n < 0;
        },
        5000);
    EXPECT_GE(notices, 1);
    EXPECT_EQ(HexOf(got), QStringLiteral("01 03 02")) << "what came before the end is read";
    ASSERT_TRUE(ended) << "the end of the connection was not seen";
    EXPECT_LT(Write("01 03 00 1E 00 01 E4 0C"), 0);
    EXPECT_NE(lib.sio_ioctl(kPort, 12, 3), 0);
    EXPECT_FALSE(lib.sio_rxnotify(kPort, [] {}));
    EXPECT_FALSE(lib.WaitForInput(kPort, 10));

    EXPECT_EQ(lib.sio_close(kPort), 0);
    ASSERT_EQ(lib.sio_open(kPort), 0);
    QTcpSocket *again = Peer();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Write("01 06 00 1E 00 02 68 0D"), 8);
    EXPECT_EQ(HexOf(Receive(again, 8)), QStringLiteral("01 06 00 1E 00 02 68 0D"));
}

TEST_F(DeviceServer, PeerThatNeverAnswersLeavesThePortQuiet)
{
    Listen("modbus-tcp");
    ASSERT_EQ(lib.sio_open(kPort), 0);
    QTcpSocket *peer = Peer();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(Write("01 03 00 1E 00 01 E4 0C"), 8);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(lib.WaitForInput(kPort, 200));
    EXPECT_GE(t.elapsed(), 150);
    uint8_t b[4];
    EXPECT_EQ(lib.sio_read(kPort, b, 4), 0);
    EXPECT_EQ(lib.sio_rxidle(kPort), -1);
    EXPECT_TRUE(lib.sio_rxnotify(kPort, [] {}));
}

TEST_F(DeviceServer, FloodIsHeldToTheLimitAndNothingIsLost)
{
    Listen("tcp");
    ASSERT_EQ(lib.sio_open(kPort), 0);
    QTcpSocket *peer = Peer();
    ASSERT_NE(peer, nullptr);
    const int total = 3 * NetworkLibrary::InputLimit;
    QByteArray flood(total, '\0');
    for (int i = 0; i < total; ++i)
        flood[i] = char(i * 7);
    peer->write(flood);
    QByteArray got;
    uint8_t buf[4096];
    QElapsedTimer t;
    t.start();
    while (got.size() < total && t.elapsed() < 10000) {
        peer->waitForBytesWritten(1);
        QCoreApplication::processEvents();
        lib.WaitForInput(kPort, 5);
        const int n = lib.sio_read(kPort, buf, sizeof buf);
        if (n > 0)
            got.append(reinterpret_cast<const char *>(buf), n);
    }
    EXPECT_EQ(got.size(), total);
    EXPECT_TRUE(got == flood);
}

// Listing ports: a port mapped to an address is listed without a connection
// being made, and without the network library being fetched; a mapped address
// that is not well formed is not listed.
TEST_F(DeviceServer, ListingDoesNotConnect)
{
    Listen("modbus-tcp");
    FakePortFactory serial;
    serial.devices = {PortDevice(3)};
    NetworkPortFactory network;
    int fetched = 0;
    PortLibrary ports(serial, [&](QString &) -> PortFactory * {
        ++fetched;
        return &network;
    });
    std::vector<int32_t> list;
    int n = 0;
    {
        const ScopedPortMapping badAddress(kPort + 1, QStringLiteral("tcp://127.0.0.1:99999"));
        cComm comm(ports, systemClock());
        n = comm.GetComPortList(list);
    }
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[1], kPort);
    EXPECT_TRUE(NoConnectionCameBefore()) << "listing the ports connected";
    EXPECT_EQ(fetched, 0);
    // Opening through it does connect, and goes to the network factory.
    ASSERT_EQ(ports.sio_open(kPort), 0);
    EXPECT_EQ(fetched, 1);
    EXPECT_TRUE(ports.Holds(kPort));
    EXPECT_NE(Peer(), nullptr);
    EXPECT_EQ(ports.sio_close(kPort), 0);
    EXPECT_FALSE(ports.Holds(kPort));
    ASSERT_EQ(ports.sio_open(kPort), 0);
    EXPECT_EQ(ports.sio_close(kPort), 0);
    EXPECT_EQ(fetched, 1); // fetched once, kept
}

// Without a network library (the module missing), a network port does not
// open and says why, once and for all; serial ports are not touched by it.
TEST_F(DeviceServer, NetworkLibraryMissing)
{
    Listen("tcp");
    FakePortFactory serial;
    serial.devices = {PortDevice(3)};
    int fetched = 0;
    PortLibrary ports(serial, [&](QString &why) -> PortFactory * {
        ++fetched;
        why = QStringLiteral("no module here");
        return nullptr;
    });
    EXPECT_EQ(ports.sio_open(kPort), -2);
    EXPECT_EQ(ports.sio_open(kPort), -2);
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(ports.NetworkUnavailable(), QStringLiteral("no module here"));
    EXPECT_EQ(ports.OpenError(kPort), QStringLiteral("no module here"));
    EXPECT_TRUE(NoConnectionCameBefore()) << "a port without its library connected";
    ASSERT_EQ(ports.sio_open(3), 0);
    EXPECT_EQ(ports.sio_close(3), 0);
}

// Without a serial library, serial ports neither open nor are listed, and the
// reason is kept; network ports are not touched by it.
TEST_F(DeviceServer, SerialLibraryMissing)
{
    Listen("tcp");
    NetworkPortFactory network;
    int fetched = 0;
    PortLibrary ports(
        [&](QString &why) -> PortFactory * {
            ++fetched;
            why = QStringLiteral("no serial module here");
            return nullptr;
        },
        [&](QString &) -> PortFactory * { return &network; });
    ASSERT_EQ(ports.sio_open(kPort), 0);
    EXPECT_EQ(ports.sio_close(kPort), 0);
    // A network port needs no serial library, nor do calls for a port that
    // is no longer open (a channel closing twice).
    EXPECT_NE(ports.sio_close(kPort), 0);
    EXPECT_FALSE(ports.sio_rxnotify(kPort, {}));
    EXPECT_EQ(fetched, 0);
    {
        const ScopedPortMapping serialDevice(kPort + 1, QStringLiteral("/dev/null"));
        EXPECT_EQ(ports.sio_open(kPort + 1), -2);
        EXPECT_EQ(ports.sio_probe(kPort + 1), -2);
    }
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(ports.SerialUnavailable(), QStringLiteral("no serial module here"));
    EXPECT_LT(ports.sio_read(kPort + 1, nullptr, 0), 0);
}

} // namespace
