// tq08r-sim on a loopback TCP port (--listen): RTU over TCP, as behind a
// serial device server in transparent mode, and Modbus TCP, as behind a
// gateway; talked to with Qt's TCP socket.
#ifdef TQ08R_SIM_PATH

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include "codec/codec.h"
#include "support/mbpoll_run.h"
#include "support/rtu_frame.h"
#include "support/sim_harness.h"

namespace
{

// Runs the simulator on a loopback port and checks it from the client's side, as RTU over TCP and
// as Modbus TCP. Mbap or WithCrc frames a request, Connect opens a socket, Exchange returns the
// bytes that come back, and the simulator's log confirms what the socket cannot show. The
// simulator serves one client at a time, so a test has to let go of one connection before the next
// can be served. The fault tests run the same PDUs through both schemes by way of Scheme, and the
// last tests use mbpoll and socat as clients.
QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A Modbus TCP frame: transaction id, protocol 0, length (unit id and PDU
// bytes), unit id, PDU.
QByteArray Mbap(quint16 transaction, quint8 unit, const char *pduHex)
{
    const QByteArray pdu = Hex(pduHex);
    QByteArray frame;
    // The header's numbers go high byte first, so transaction 0x1234 is sent as 12 34.
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    frame.append('\0').append('\0');
    // The unit id counts towards the length: the 5-byte PDU "03 00 1E 00 01" gives length 6 and a
    // frame of 12 bytes.
    const int length = int(pdu.size()) + 1;
    frame.append(char(length >> 8)).append(char(length & 0xFF));
    frame.append(char(unit));
    return frame + pdu;
}

// How long to wait before taking silence for the result. A check for no answer on an open
// connection lasts this long in full.
constexpr int kSilenceMs = 300;

// Null when there is no connection within 3 s, so callers assert on the result first. Success
// means only that TCP connected; the simulator may still close the connection straight away.
std::unique_ptr<QTcpSocket> Connect(const QHostAddress &host, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(3000))
        return nullptr;
    return socket;
}

std::unique_ptr<QTcpSocket> Connect(const SimModule &sim)
{
    return Connect(QHostAddress(QHostAddress::LocalHost), sim.port());
}

// Everything that comes back until `quietMs` without bytes after the first
// one, or nothing when none comes within `waitMs`.
QByteArray Exchange(QTcpSocket &socket, const QByteArray &request, int waitMs = 1000,
                    int quietMs = 60)
{
    // Drops what an earlier exchange left unread, so that late bytes are not taken for this
    // answer.
    socket.readAll();
    socket.write(request);
    socket.waitForBytesWritten(500);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs && socket.state() == QAbstractSocket::ConnectedState) {
        // Until the first byte the wait may use up all that is left of `waitMs`; after it, a gap
        // of `quietMs` marks the end of the answer. The answer's length need not be known, which
        // lets the same code read spoilt and noisy answers.
        const int slice = answer.isEmpty() ? int(waitMs - timer.elapsed()) : quietMs;
        if (!socket.waitForReadyRead(qMax(1, slice))) {
            if (!answer.isEmpty())
                break;
            // Nothing has come yet: the loop's condition decides whether time is up or the
            // connection has gone.
            continue;
        }
        answer += socket.readAll();
    }
    // Picks up bytes that were still buffered when the loop ended, for instance when the other end
    // sent them and closed.
    return answer + socket.readAll();
}

// Whether the other end closes the connection within `ms`.
bool ClosedByPeer(QTcpSocket &socket, int ms = 3000)
{
    // The close may have been seen during an earlier Exchange. waitForDisconnected returns false
    // on an unconnected socket, so that case has to be caught first.
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    return socket.waitForDisconnected(ms);
}

// Reads register 0x001F, the rate's code. It is the usual probe here, because a module started
// without a rate option answers with a known value, 5.
const QByteArray kReadBaudCode = Hex("01 03 00 1F 00 01 B5 CC");
const QByteArray kBaudCodeIs5 = Hex("01 03 02 00 05 78 47");

TEST(SimNetwork, RtuOverTcpCarriesTheLinesFramesUnchanged)
{
    // The received frames appear in the log only with --verbose, and the checks at the end depend
    // on them.
    SimModule sim({"--verbose"});
    const QString url = sim.startListening(QStringLiteral("tcp"));
    // The URL must name the port really in use, so a 0 is refused by the pattern.
    ASSERT_TRUE(QRegularExpression(QStringLiteral(R"(^tcp://127\.0\.0\.1:[1-9]\d*$)"))
                    .match(url)
                    .hasMatch())
        << url.toStdString();
    auto socket = Connect(sim);
    ASSERT_TRUE(socket);
    EXPECT_EQ(Exchange(*socket, kReadBaudCode), kBaudCodeIs5);
    const QByteArray setCh2 = WithCrc<QByteArray>("01 06 01 A5 1F 40");
    EXPECT_EQ(Exchange(*socket, setCh2), setCh2);
    // Two registers from 0x01A4: CH1 is untouched at 0 and CH2 holds the 0x1F40 (8000) just
    // written.
    EXPECT_EQ(Exchange(*socket, WithCrc<QByteArray>("01 03 01 A4 00 02")), WithCrc<QByteArray>("01 03 04 00 00 1F 40"));
    // Station 0 is answered with the module's own address, another station not.
    EXPECT_EQ(Exchange(*socket, WithCrc<QByteArray>("00 03 00 1F 00 01")), kBaudCodeIs5);
    EXPECT_EQ(Exchange(*socket, WithCrc<QByteArray>("07 03 00 1F 00 01"), kSilenceMs), QByteArray());
    // A wrong CRC and garbage go unanswered, as on a line; the connection stays.
    EXPECT_EQ(Exchange(*socket, Hex("01 03 00 1F 00 01 CC B5"), kSilenceMs), QByteArray());
    // Bytes that form no frame must neither close the connection nor spoil the next request, which
    // the two checks after this one show.
    EXPECT_EQ(Exchange(*socket, QByteArray("GET / HTTP/1.0\r\n\r\n"), kSilenceMs), QByteArray());
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(Exchange(*socket, kReadBaudCode), kBaudCodeIs5);
    // The device server's serial side is taken to match: a restart at another
    // rate keeps the module answering on the same connection.
    const QByteArray setRate = WithCrc<QByteArray>("01 06 00 1F 00 06");
    EXPECT_EQ(Exchange(*socket, setRate), setRate);
    // The new code is only stored by the write before; writing A5 5A to 0x0025 restarts the module
    // with it. Code 6 is the 19200 bit/s looked for in the log.
    const QByteArray restart = WithCrc<QByteArray>("01 06 00 25 A5 5A");
    EXPECT_EQ(Exchange(*socket, restart), restart);
    EXPECT_EQ(Exchange(*socket, kReadBaudCode), WithCrc<QByteArray>("01 03 02 00 06"));
    const QString log = sim.stderrText();
    EXPECT_TRUE(log.contains(QStringLiteral("restarted: 19200 bit/s"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] rx 01 06 01 A5 1F 40"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ignored: CRC error"))) << log.toStdString();
}

// All requests go over one connection in order, so the answers also show that the module keeps its
// state between them and that an ignored request does not block the next one.
TEST(SimNetwork, ModbusTcpAnswersWithTheRequestsTransactionAndUnit)
{
    SimModule sim({"--address", "3"});
    const QString url = sim.startListening(QStringLiteral("modbus-tcp"));
    ASSERT_TRUE(QRegularExpression(QStringLiteral(R"(^modbus-tcp://127\.0\.0\.1:[1-9]\d*$)"))
                    .match(url)
                    .hasMatch())
        << url.toStdString();
    auto socket = Connect(sim);
    ASSERT_TRUE(socket);
    struct Case {
        QByteArray request;
        QByteArray answer;
    };
    // Transactions 7 and 8 write CH2 to CH4, and transaction 9 reads them back. An exception
    // answers with the function plus 0x80: 86 03 for a value refused, 83 02 for a register
    // refused, AB 01 for an unknown function. Unit 0 is answered as unit 0, whereas over RTU
    // station 0 gets the module's own address.
    const Case cases[] = {
        {Mbap(0x1234, 3, "03 00 1E 00 01"), Mbap(0x1234, 3, "03 02 00 03")},
        {Mbap(0xFFFF, 0, "03 00 1F 00 01"), Mbap(0xFFFF, 0, "03 02 00 05")},
        {Mbap(7, 3, "06 01 A5 1F 40"), Mbap(7, 3, "06 01 A5 1F 40")},
        {Mbap(8, 3, "10 01 A6 00 02 04 03 E8 07 D0"), Mbap(8, 3, "10 01 A6 00 02")},
        {Mbap(9, 3, "03 01 A4 00 04"), Mbap(9, 3, "03 08 00 00 1F 40 03 E8 07 D0")},
        {Mbap(10, 3, "06 00 1F 00 01"), Mbap(10, 3, "86 03")},
        {Mbap(11, 3, "03 00 24 00 01"), Mbap(11, 3, "83 02")},
        {Mbap(12, 3, "2B 0E 01 00"), Mbap(12, 3, "AB 01")},
        {Mbap(13, 1, "03 00 1E 00 01"), QByteArray()}, // not this module's unit
        {Mbap(14, 3, "03 00 1E 00 01"), Mbap(14, 3, "03 02 00 03")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.toHex(' ').toStdString());
        // An empty answer in the table means silence, which is waited for only briefly. Both sides
        // are compared as hex text so that a failure can be read.
        EXPECT_EQ(Exchange(*socket, c.request, c.answer.isEmpty() ? kSilenceMs : 1000).toHex(' '),
                  c.answer.toHex(' '));
    }
    // Input registers (the readings move, so only the frame is checked).
    const QByteArray inputs = Exchange(*socket, Mbap(15, 3, "04 00 00 00 02"));
    // The 7-byte header, the function, the byte count and two registers of 2 bytes.
    ASSERT_EQ(inputs.size(), 7 + 2 + 4);
    // The length field is 7: unit id, function, byte count and 4 data bytes. 0x0F is transaction
    // 15.
    EXPECT_EQ(inputs.left(9), Hex("00 0F 00 00 00 07 03 04 04"));
}

// The printed URL keeps the scheme and the host as given and replaces port 0 by the real one; an
// empty host becomes 127.0.0.1. IPv6 hosts keep their brackets.
TEST(SimNetwork, ListensWhereTheUrlSays)
{
    struct Case {
        const char *listen;
        const char *printed; // pattern of the printed URL
        QHostAddress::SpecialAddress connectTo;
    };
    const Case cases[] = {
        {"tcp://[::1]:0", R"(^tcp://\[::1\]:[1-9]\d*$)", QHostAddress::LocalHostIPv6},
        {"tcp://localhost:0", R"(^tcp://localhost:[1-9]\d*$)", QHostAddress::LocalHost},
        {"tcp://:0", R"(^tcp://127\.0\.0\.1:[1-9]\d*$)", QHostAddress::LocalHost},
        {"modbus-tcp://[::1]:0", R"(^modbus-tcp://\[::1\]:[1-9]\d*$)",
         QHostAddress::LocalHostIPv6},
        {"modbus-tcp://localhost:0", R"(^modbus-tcp://localhost:[1-9]\d*$)",
         QHostAddress::LocalHost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listen);
        SimModule sim({"--listen", c.listen});
        ASSERT_TRUE(sim.start());
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.printed)).match(sim.url()).hasMatch())
            << sim.url().toStdString();
        // Connects to the address the case names and not to the printed host, so a listener bound
        // to another address would be noticed.
        auto socket = Connect(QHostAddress(c.connectTo), sim.port());
        ASSERT_TRUE(socket);
        if (sim.url().startsWith(QLatin1String("modbus-tcp")))
            EXPECT_EQ(Exchange(*socket, Mbap(1, 1, "03 00 1F 00 01")), Mbap(1, 1, "03 02 00 05"));
        else
            EXPECT_EQ(Exchange(*socket, kReadBaudCode), kBaudCodeIs5);
    }
}

// Both schemes need a TCP port of their own, so a port held by a tcp listener refuses either of
// them. The second simulator must end its start with a message instead of running without a
// listener.
TEST(SimNetwork, PortTakenEndsTheStart)
{
    SimModule first;
    ASSERT_FALSE(first.startListening(QStringLiteral("tcp")).isEmpty());
    for (const char *scheme : {"tcp", "modbus-tcp"}) {
        const QString listen = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(first.port());
        SCOPED_TRACE(listen.toStdString());
        SimModule second({"--listen", listen});
        EXPECT_FALSE(second.start(3000));
        EXPECT_TRUE(second.stderrText().contains(QStringLiteral("tq08r-sim: listen on ")))
            << second.stderrText().toStdString();
    }
}

// Being turned away does not mean a refused connection: the second client connects, gets no answer
// and is closed, while the first goes on undisturbed.
TEST(SimNetwork, OneClientAtATimeTheNextIsClosedAtOnce)
{
    for (const char *scheme : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(scheme);
        const bool rtu = QLatin1String(scheme) == QLatin1String("tcp");
        // The same read in each scheme's framing; the checks after it do not depend on the scheme.
        const QByteArray request = rtu ? kReadBaudCode : Mbap(5, 1, "03 00 1F 00 01");
        const QByteArray answer = rtu ? kBaudCodeIs5 : Mbap(5, 1, "03 02 00 05");
        SimModule sim({"--verbose"});
        ASSERT_FALSE(sim.startListening(QString::fromLatin1(scheme)).isEmpty());
        auto first = Connect(sim);
        ASSERT_TRUE(first);
        EXPECT_EQ(Exchange(*first, request), answer);
        auto second = Connect(sim);
        ASSERT_TRUE(second) << "the connection is accepted";
        EXPECT_EQ(Exchange(*second, request, kSilenceMs), QByteArray());
        EXPECT_TRUE(ClosedByPeer(*second)) << "and closed at once";
        EXPECT_EQ(Exchange(*first, request), answer) << "the first is still served";
        // The place is held for as long as the first client is connected, so it has to leave
        // before the third one tries.
        first->disconnectFromHost();
        first.reset();
        auto third = Connect(sim);
        ASSERT_TRUE(third);
        EXPECT_EQ(Exchange(*third, request), answer) << "the place is free again";
        EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("turned away 127.0.0.1:")))
            << sim.stderrText().toStdString();
    }
}

// A Modbus TCP stream has no pause or CRC by which to find the next frame, so a bad header ends
// the connection. Each case then connects afresh to show that the simulator goes on serving.
TEST(SimNetwork, ModbusTcpClosesOnGarbageAndUnfinishedRequestsAndKeepsServing)
{
    SimModule sim({"--verbose"});
    ASSERT_FALSE(sim.startListening(QStringLiteral("modbus-tcp")).isEmpty());
    const QByteArray request = Mbap(5, 1, "03 00 1F 00 01");
    const QByteArray answer = Mbap(5, 1, "03 02 00 05");
    struct Case {
        const char *what;
        QByteArray bytes;
        bool leave; // the client closes right after sending
        const char *logged;
    };
    // The correct length for these 6 bytes after the header's length field is 6. A length of 4
    // contradicts the request and is refused, while 9 leaves 3 bytes outstanding, so the simulator
    // waits before it gives up. The first 9 bytes of the request are the whole header and 2 bytes
    // of the PDU.
    const Case cases[] = {
        {"text", QByteArray("GET / HTTP/1.0\r\n\r\n"), false, "not a Modbus TCP request"},
        {"protocol 1", Hex("00 05 00 01 00 06 01 03 00 1F 00 01"), false,
         "not a Modbus TCP request (protocol 1"},
        {"length short", Hex("00 05 00 00 00 04 01 03 00 1F 00 01"), false,
         "not a Modbus TCP request (protocol 0, length 4 for 6 bytes"},
        {"length long, the rest missing", Hex("00 05 00 00 00 09 01 03 00 1F 00 01"), false,
         "an unfinished request"},
        {"half a request, then silence", request.left(9), false, "an unfinished request"},
        {"half a request, then gone", request.left(9), true, "client left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto socket = Connect(sim);
            ASSERT_TRUE(socket);
            socket->write(c.bytes);
            ASSERT_TRUE(socket->waitForBytesWritten(1000));
            // abort() closes without any further exchange. The bytes were written out before it,
            // so the simulator is left with half a request.
            if (c.leave)
                socket->abort();
            else
                EXPECT_TRUE(ClosedByPeer(*socket)) << "the simulator closes the connection";
        }
        // The block above has destroyed the old socket by now, which frees the only place for this
        // client.
        auto next = Connect(sim);
        ASSERT_TRUE(next);
        EXPECT_EQ(Exchange(*next, request), answer) << "the next client is served";
        EXPECT_TRUE(sim.stderrText().contains(QString::fromLatin1(c.logged)))
            << sim.stderrText().toStdString();
    }
}

// Bytes left over from one client must not be joined to the next client's first frame, where they
// would spoil its CRC.
TEST(SimNetwork, RtuOverTcpClientLeavingMidRequestLeavesNothingBehind)
{
    SimModule sim({"--verbose"});
    ASSERT_FALSE(sim.startListening(QStringLiteral("tcp")).isEmpty());
    {
        auto socket = Connect(sim);
        ASSERT_TRUE(socket);
        // 5 of the frame's 8 bytes: station, function, register and the first byte of the value.
        socket->write(WithCrc<QByteArray>("01 06 01 A4 1F 40").left(5));
        ASSERT_TRUE(socket->waitForBytesWritten(1000));
        socket->abort();
    }
    auto next = Connect(sim);
    ASSERT_TRUE(next);
    EXPECT_EQ(Exchange(*next, kReadBaudCode), kBaudCodeIs5);
    EXPECT_EQ(Exchange(*next, WithCrc<QByteArray>("01 03 01 A4 00 01")), WithCrc<QByteArray>("01 03 02 00 00"))
        << "half a write is not carried out";
    EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("client left")));
}

// The two listeners side by side: a request and its normal answer in each.
struct Scheme {
    // The URL scheme handed to startListening, also used to label failures.
    const char *name;
    bool rtu;
    // Serves for answers too, as both directions use the same framing. The station or unit is 1,
    // and RTU drops the transaction number. request(3, "83 06") is 01 83 06 and the CRC over RTU,
    // and 00 03 00 00 00 03 01 83 06 over Modbus TCP.
    QByteArray request(quint16 transaction, const char *pdu) const
    {
        return rtu ? WithCrc<QByteArray>((QByteArray("01 ") + pdu).constData()) : Mbap(transaction, 1, pdu);
    }
};
const Scheme kSchemes[] = {{"tcp", true}, {"modbus-tcp", false}};

// The ":1" limits a fault to one answer, so the first exchange must show the fault and the second
// must be normal.
TEST(SimNetworkFaults, SpoilTheNextAnswersThenItAnswersNormally)
{
    struct Case {
        const char *fault;
        // Gets the normal answer beside the received one, since some faults are judged by how they
        // differ from it.
        std::function<void(const Scheme &, const QByteArray &good, const QByteArray &got)> check;
    };
    const Case cases[] = {
        {"silent:1", [](const Scheme &, const QByteArray &,
                        const QByteArray &got) { EXPECT_EQ(got, QByteArray()); }},
        {"badcrc:1",
         [](const Scheme &s, const QByteArray &good, const QByteArray &got) {
             // The sizes have to match before single bytes are compared; this assertion leaves
             // only the lambda, and the second exchange still runs.
             ASSERT_EQ(got.size(), good.size());
             QByteArray spoilt = good;
             // RTU: both CRC bytes inverted; Modbus TCP: the protocol identifier.
             const qsizetype at = s.rtu ? good.size() - 2 : 2;
             // For Modbus TCP the normal protocol bytes 00 00 become FF FF, with the transaction
             // in front of them left intact.
             spoilt[at] = char(~good[at]);
             spoilt[at + 1] = char(~good[at + 1]);
             EXPECT_EQ(got.toHex(' '), spoilt.toHex(' '));
         }},
        {"exception=6:1",
         [](const Scheme &s, const QByteArray &, const QByteArray &got) {
             EXPECT_EQ(got, s.request(3, "83 06"));
         }},
        {"exception=20:1",
         [](const Scheme &s, const QByteArray &, const QByteArray &got) {
             // The fault's number is decimal: 20 is sent as 0x14.
             EXPECT_EQ(got, s.request(3, "83 14"));
         }},
        {"noise=9:1",
         [](const Scheme &, const QByteArray &good, const QByteArray &got) {
             // The length comes from the fault and not from the answer, which has 7 bytes over RTU
             // and 11 over Modbus TCP.
             EXPECT_EQ(got.size(), 9);
             EXPECT_NE(got, good.left(9));
         }},
    };
    for (const Scheme &scheme : kSchemes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(scheme.name) + " " + c.fault);
            // A fresh simulator for each pair, so that the count of faulty answers starts anew.
            SimModule sim({"--fault", c.fault});
            ASSERT_FALSE(sim.startListening(QString::fromLatin1(scheme.name)).isEmpty());
            auto socket = Connect(sim);
            ASSERT_TRUE(socket);
            const QByteArray request = scheme.request(3, "03 00 1F 00 01");
            const QByteArray good = scheme.request(3, "03 02 00 05");
            c.check(scheme, good, Exchange(*socket, request, kSilenceMs));
            EXPECT_EQ(Exchange(*socket, request), good);
        }
    }
}

// The two faults take effect in the order given: the first answer is late, the second split. The
// socket is handled directly because Exchange would hide when the bytes arrived.
TEST(SimNetworkFaults, LateAndSplitAnswersKeepTheirTimes)
{
    for (const Scheme &scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        SimModule sim({"--fault", "late=400:1", "--fault", "split=300:1"});
        ASSERT_FALSE(sim.startListening(QString::fromLatin1(scheme.name)).isEmpty());
        auto socket = Connect(sim);
        ASSERT_TRUE(socket);
        const QByteArray request = scheme.request(9, "03 00 1F 00 01");
        const QByteArray good = scheme.request(9, "03 02 00 05");

        QElapsedTimer timer;
        timer.start();
        socket->write(request);
        ASSERT_TRUE(socket->waitForReadyRead(3000));
        // The bound lies a little under the 400 ms asked for, to allow for the difference between
        // the two programs' timers.
        EXPECT_GE(timer.elapsed(), 380) << "late";
        QByteArray late = socket->readAll();
        // TCP may deliver the late answer in pieces, so it is gathered to full length before the
        // comparison.
        while (late.size() < good.size() && socket->waitForReadyRead(500))
            late += socket->readAll();
        EXPECT_EQ(late, good);

        socket->write(request);
        ASSERT_TRUE(socket->waitForReadyRead(3000));
        const QByteArray first = socket->readAll();
        timer.restart();
        // A shorter first piece shows that the answer really was split; otherwise the next wait
        // would have nothing to receive.
        EXPECT_LT(first.size(), good.size()) << "split";
        ASSERT_TRUE(socket->waitForReadyRead(3000));
        // The clock starts when the first piece has been read, which is later than it was sent, so
        // the bound is well below the 300 ms of the fault.
        EXPECT_GE(timer.elapsed(), 200);
        QByteArray whole = first + socket->readAll();
        while (whole.size() < good.size() && socket->waitForReadyRead(500))
            whole += socket->readAll();
        EXPECT_EQ(whole, good);
    }
}

// 0x01F4: CH1's power-up value; 0x0025: the restart word restarts the module,
// which gives CH1 (0x01A4) its power-up value.
const char kSetPowerUp700[] = "06 01 F4 02 BC";
const char kRestart[] = "06 00 25 A5 5A";

// A client that loses the connection cannot tell whether its write took effect; here it did.
// "drop:2" covers both writes, and the third request is answered again.
TEST(SimNetworkFaults, DropClosesTheConnectionAndTheRequestIsCarriedOut)
{
    for (const Scheme &scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        SimModule sim({"--fault", "drop:2", "--verbose"});
        ASSERT_FALSE(sim.startListening(QString::fromLatin1(scheme.name)).isEmpty());
        // Each dropped request closes its connection, so every write needs a new one.
        for (const char *pdu : {kSetPowerUp700, kRestart}) {
            auto socket = Connect(sim);
            ASSERT_TRUE(socket);
            EXPECT_EQ(Exchange(*socket, scheme.request(1, pdu), kSilenceMs), QByteArray());
            EXPECT_TRUE(ClosedByPeer(*socket)) << pdu;
        }
        auto socket = Connect(sim);
        ASSERT_TRUE(socket);
        // 0x02BC is 700. CH1 can hold it only if both unanswered writes were carried out: the
        // first stored it as the power-up value and the second restarted the module.
        EXPECT_EQ(Exchange(*socket, scheme.request(2, "03 01 A4 00 01")),
                  scheme.request(2, "03 02 02 BC"))
            << "stored, and the restart gave CH1 its power-up value";
        EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("restarted")));
    }
}

// The stall belongs to the connection, not to the module. The request that starts it is still
// carried out, later ones on that connection are not, and a new connection works normally.
TEST(SimNetworkFaults, StallAnswersNothingMoreOnThatConnection)
{
    for (const Scheme &scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        SimModule sim({"--fault", "stall:1", "--verbose"});
        ASSERT_FALSE(sim.startListening(QString::fromLatin1(scheme.name)).isEmpty());
        auto stalled = Connect(sim);
        ASSERT_TRUE(stalled);
        EXPECT_EQ(Exchange(*stalled, scheme.request(1, kSetPowerUp700), kSilenceMs), QByteArray());
        // A restart here would put 700 into CH1, so the read of CH1 at the end shows whether this
        // request got through.
        EXPECT_EQ(Exchange(*stalled, scheme.request(2, kRestart), kSilenceMs), QByteArray());
        EXPECT_EQ(Exchange(*stalled, scheme.request(3, "03 00 1F 00 01"), kSilenceMs),
                  QByteArray());
        EXPECT_EQ(stalled->state(), QAbstractSocket::ConnectedState) << "held open";
        {
            // The stalled connection still counts as the one client, so another is turned away
            // until it closes.
            auto other = Connect(sim);
            ASSERT_TRUE(other);
            EXPECT_TRUE(ClosedByPeer(*other)) << "the stalled one holds the place";
        }
        stalled->disconnectFromHost();
        stalled.reset();
        auto next = Connect(sim);
        ASSERT_TRUE(next);
        // This reads the stored power-up value, written by the request that stalled, and not the
        // output itself.
        EXPECT_EQ(Exchange(*next, scheme.request(4, "03 01 F4 00 01")),
                  scheme.request(4, "03 02 02 BC"))
            << "the request that stalled was carried out";
        EXPECT_EQ(Exchange(*next, scheme.request(5, "03 01 A4 00 01")),
                  scheme.request(5, "03 02 00 00"))
            << "what came after it never reached the module (no restart)";
        EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("not answered")))
            << sim.stderrText().toStdString();
    }
}

// Independent programs on the client side: mbpoll (libmodbus's master) over
// Modbus TCP, and over RTU through socat, which bridges a pseudo-terminal to
// the RTU-over-TCP listener as a virtual COM port driver does.

// Writes CH2's output with mbpoll, reads it back, has a value out of range
// refused and reads the stored one again; `target` ends mbpoll's arguments.
void MbpollWritesAndReadsBack(const QStringList &common, const QString &target)
{
    // Holds the exit code of the latest mbpoll run; each check below belongs to the run just
    // before it.
    int rc = 0;
    // Register 31 is 0x001F, whose value is 5. The pattern asks for a space after the digit so
    // that a longer number does not match.
    QString out = RunMbpoll(common + QStringList{"-r", "31", target}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[31\]:\s+5\s)"))) << out.toStdString();
    // A value after the target makes mbpoll write instead of read. Register 421 is 0x01A5, CH2.
    out = RunMbpoll(common + QStringList{"-r", "421", target, "8000"}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    out = RunMbpoll(common + QStringList{"-r", "420", "-c", "2", target}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[420\]:\s+0\s+\[421\]:\s+8000\s)")))
        << out.toStdString();
    // One more than the full scale of 16000, so the module must answer with exception 3, which
    // mbpoll reports in words and by its exit code.
    out = RunMbpoll(common + QStringList{"-r", "421", target, "16001"}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains(QStringLiteral("Illegal data value"))) << out.toStdString();
    // The refused write must leave the earlier 8000 in place.
    out = RunMbpoll(common + QStringList{"-r", "421", target}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\[421\]:\s+8000\s)"))) << out.toStdString();
}

TEST(SimNetworkIndependent, MbpollOverModbusTcpReadsWhatItWrote)
{
    // Without the tool the test fails with a hint instead of passing unchecked.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        << "mbpoll is missing (scripts/deps installs it)";
    SimModule sim({"--verbose"});
    ASSERT_FALSE(sim.startListening(QStringLiteral("modbus-tcp")).isEmpty());
    // "-0" makes mbpoll count registers from 0 as the frames do, "-1" polls once, "-t 4" selects
    // holding registers and "-o 1" sets the timeout to 1 s. The helper runs mbpoll five times with
    // one request each, which is the count expected in the log.
    MbpollWritesAndReadsBack({"-m", "tcp", "-p", QString::number(sim.port()), "-a", "1", "-0",
                              "-1", "-t", "4", "-o", "1"},
                             QStringLiteral("127.0.0.1"));
    // Every request came through libmodbus's Modbus TCP server.
    EXPECT_EQ(sim.stderrText().count(QRegularExpression(QStringLiteral(R"(\] rx 00 )"))), 5)
        << sim.stderrText().toStdString();
}

// The frames go from mbpoll to a pseudo-terminal, through socat and over TCP to the simulator, so
// mbpoll takes the far end for a serial device.
TEST(SimNetworkIndependent, MbpollOverRtuThroughSocatToRtuOverTcp)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        << "mbpoll is missing (scripts/deps installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        << "socat is missing (scripts/deps installs it)";
    SimModule sim({"--verbose"});
    ASSERT_FALSE(sim.startListening(QStringLiteral("tcp")).isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tty = dir.filePath(QStringLiteral("ttyV0"));
    QProcess socat;
    socat.setProgram(QStringLiteral("socat"));
    // ignoreeof: the bridge outlives each mbpoll run closing the device.
    socat.setArguments({QStringLiteral("pty,link=%1,rawer,ignoreeof").arg(tty),
                        QStringLiteral("tcp:127.0.0.1:%1").arg(sim.port())});
    socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat.start();
    ASSERT_TRUE(socat.waitForStarted(3000));
    QElapsedTimer timer;
    timer.start();
    // waitForStarted tells only that the process runs. socat makes the link a little later, and
    // mbpoll cannot open the device before it exists.
    while (!QFileInfo(tty).isSymLink() && timer.elapsed() < 3000)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo(tty).isSymLink());

    MbpollWritesAndReadsBack({"-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0", "-1",
                              "-t", "4", "-o", "1"},
                             tty);
    // One connection, the bridge's, carried the RTU frames unchanged.
    const QString log = sim.stderrText();
    // mbpoll opens and closes the device five times; a single connection in the log shows that the
    // bridge stayed up throughout.
    EXPECT_EQ(log.count(QStringLiteral(" connected")), 1) << log.toStdString();
    // The write of 8000 to CH2 with its CRC bytes 91 D5, as mbpoll made them.
    EXPECT_TRUE(log.contains(QStringLiteral("] rx 01 06 01 A5 1F 40 91 D5"))) << log.toStdString();

    socat.terminate();
    // If socat has not ended within 3 s of being asked, it is killed so that no process outlives
    // the test.
    if (!socat.waitForFinished(3000)) {
        socat.kill();
        socat.waitForFinished(3000);
    }
    // A killed socat has no chance to remove its link, so the test does it.
    if (QFileInfo(tty).isSymLink())
        QFile::remove(tty);
}

} // namespace

#else
// A build without the simulated module fails these tests, never skips them.
#include <gtest/gtest.h>

// Keeps the suite's name in such a build, so a run filtered to SimNetwork reports a failure
// instead of finding no tests.
TEST(SimNetwork, TheSimulatedModuleIsBuilt)
{
    GTEST_FAIL() << "tq08r-sim is not built";
}
#endif // TQ08R_SIM_PATH
