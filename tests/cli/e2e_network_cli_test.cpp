// End to end over the network: the real tq08r program reaches the simulated
// module tq08r-sim through a device server played on 127.0.0.1 by this test
// (transparent, tcp://, or a Modbus TCP gateway, modbus-tcp://), given with
// --port URL or mapped to a port number in [Ports]; and the faults a network
// brings, each with its exit status and its one line.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "cli/cli_run.h"
#include "support/device_server_relay.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 3;


struct Kind {
    const char *name;
    DeviceServerRelay::Mode mode;
};
const Kind Kinds[] = {{"tcp", DeviceServerRelay::Mode::Transparent},
                      {"modbus-tcp", DeviceServerRelay::Mode::Gateway}};

class CliOverNetwork : public SimEndToEnd
{
protected:
    CliOverNetwork() : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    std::unique_ptr<DeviceServerRelay> relay;

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        StartSim();
        if (HasFatalFailure())
            return;
        // Nothing but the device server reaches the module.
        OpenAppSettings()->setValue(QStringLiteral("Ports/COM%1").arg(SimPort),
                                    QStringLiteral("/nonexistent/tty"));
    }

    void TearDown() override
    {
        relay.reset();
        SimEndToEnd::TearDown();
    }

    void Serve(DeviceServerRelay::Mode mode)
    {
        relay.reset();
        relay = std::make_unique<DeviceServerRelay>(mode, sim->devicePath());
        ASSERT_TRUE(relay->listen());
    }
};

TEST_F(CliOverNetwork, EveryCommandOverBothKinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("m.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"powerup": {"CH2": 1200}})");
    }
    for (const Kind &k : Kinds) {
        SCOPED_TRACE(k.name);
        Serve(k.mode);
        const QString port = QStringLiteral("--port=") + relay->url();

        CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"), port});
        EXPECT_EQ(r.status, 0) << r.err.toStdString() << sim->stderrText().toStdString();
        EXPECT_EQ(r.out, QStringLiteral("baud  9600\n"));

        r = Tq08rServed({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
                 QStringLiteral("4321"), port, QStringLiteral("--station=1")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        r = Tq08rServed({QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH1"), port,
                 QStringLiteral("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("4321"))) << r.out.toStdString();

        r = Tq08rServed({QStringLiteral("apply"), file, port, QStringLiteral("--station=1")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        r = Tq08rServed({QStringLiteral("show"), port, QStringLiteral("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonArray outputs = r.json().value(QLatin1String("outputs")).toArray();
        ASSERT_EQ(outputs.size(), 4) << r.out.toStdString();
        // apply restarted the module: every output is at its power-up value.
        EXPECT_EQ(outputs[1].toObject().value(QLatin1String("powerup_raw")).toInt(), 1200);
        EXPECT_EQ(outputs[1].toObject().value(QLatin1String("output_raw")).toInt(), 1200);

        r = Tq08rServed({QStringLiteral("restart"), port, QStringLiteral("--station=1")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QLatin1String("restart  sent"))) << r.out.toStdString();

        // The bus commands: the device server's settings rule its line, so
        // its stations are asked once whatever --rates says, and what answers
        // is shown with no rate. A second address that refuses is named.
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        const QString refused =
            QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(k.name)).arg(gone.serverPort());
        gone.close();
        // A turnaround allowance a loaded machine keeps to: the replies pass
        // through the test's relay and two other processes.
        const QString turnaround = QStringLiteral("--turnaround=300");
        const QStringList bus{QStringLiteral("--stations=1-2"), turnaround,
                              QStringLiteral("--rates=9600,19200"),
                              QStringLiteral("--ports=") + relay->url(), QStringLiteral("--json")};
        r = Tq08rServed(QStringList{QStringLiteral("scan")} + bus);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        QJsonArray rows = r.json().value(QLatin1String("found")).toArray();
        ASSERT_EQ(rows.size(), 1) << r.out.toStdString();
        EXPECT_EQ(rows[0].toObject().value(QLatin1String("station")).toInt(), 1);
        EXPECT_TRUE(rows[0].toObject().value(QLatin1String("baud")).isNull())
            << r.out.toStdString();
        r = Tq08rServed(QStringList{QStringLiteral("inventory")} + bus);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        rows = r.json().value(QLatin1String("modules")).toArray();
        ASSERT_EQ(rows.size(), 1) << r.out.toStdString();
        EXPECT_TRUE(rows[0].toObject().value(QLatin1String("rate")).isNull())
            << r.out.toStdString();
        EXPECT_EQ(rows[0].toObject().value(QLatin1String("baud")).toInt(), 9600);
        r = Tq08rServed({QStringLiteral("inventory"), QStringLiteral("--stations=1"), turnaround,
                         QStringLiteral("--ports=%1,%2").arg(relay->url(), refused)});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(QLatin1Char('\n')), 2) << r.out.toStdString(); // header, one module
        EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("\n\\S+ +- +1 "))))
            << r.out.toStdString();
        const QString cannotConnect =
            QStringLiteral("cannot connect to 127.0.0.1:%1 (connection refused): check the device "
                           "server's address and port\n")
                .arg(refused.section(QLatin1Char(':'), -1));
        EXPECT_EQ(r.err.toStdString(),
                  (QStringLiteral("tq08r: %1: ").arg(refused) + cannotConnect).toStdString());
        // scan --stations lists what it found and ends as a port that failed.
        r = Tq08rServed({QStringLiteral("scan"), QStringLiteral("--stations=1"), turnaround,
                         QStringLiteral("--ports=%1,%2").arg(relay->url(), refused)});
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_EQ(r.out.count(QLatin1Char('\n')), 2) << r.out.toStdString();
        EXPECT_EQ(r.err.toStdString(),
                  (QStringLiteral("tq08r: ") + cannotConnect +
                   QStringLiteral("tq08r: 1 port(s) of --ports did not open: see above\n"))
                      .toStdString());

        // The module talks at 9600 bit/s; the rate given does not matter on a
        // network port, and --verbose says so. The monitor shows RTU frames.
        r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"), port, QStringLiteral("--baud=38400"),
                 QStringLiteral("--parity=even"), QStringLiteral("--verbose")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("tq08r: --baud, --parity and --stop do not apply to the "
                                        "network port %1: the device server's own settings rule "
                                        "the line\n发送: \n00 03 00 1F 00 01 B4 1D\n接收: \n01 03 02 "
                                        "00 05 78 47\n")
                             .arg(relay->url()));

        // A port number mapped to the address, and scan over it: stations, not rates.
        OpenAppSettings()->setValue(QStringLiteral("Ports/COM7"), relay->url());
        r = Tq08rServed({QStringLiteral("get"), QStringLiteral("station"), QStringLiteral("--port=COM7")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("station  1\n"));
        r = Tq08rServed({QStringLiteral("scan"), QStringLiteral("--ports=7"), QStringLiteral("--timeout=40"),
                 QStringLiteral("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonArray found = r.json().value(QLatin1String("found")).toArray();
        ASSERT_EQ(found.size(), 1) << r.out.toStdString();
        EXPECT_EQ(found[0].toObject().value(QLatin1String("station")).toInt(), 1);
        EXPECT_TRUE(found[0].toObject().value(QLatin1String("baud")).isNull());
        EXPECT_EQ(found[0].toObject().value(QLatin1String("device")).toString(), relay->url());
        OpenAppSettings()->remove(QStringLiteral("Ports/COM7"));
    }
}

TEST_F(CliOverNetwork, PortsListsAMappedAddressWithoutConnecting)
{
    Serve(DeviceServerRelay::Mode::Gateway);
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM8"), relay->url());
    // An address nothing answers at is listed just the same, at once.
    OpenAppSettings()->setValue(QStringLiteral("Ports/COM9"),
                                QStringLiteral("tcp://[::1]:9"));
    const CliRun r = Tq08rServed({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray ports = r.json().value(QLatin1String("ports")).toArray();
    ASSERT_EQ(ports.size(), 2) << r.out.toStdString();
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("number")).toInt(), 8);
    EXPECT_EQ(ports[0].toObject().value(QLatin1String("device")).toString(), relay->url());
    EXPECT_EQ(ports[1].toObject().value(QLatin1String("device")).toString(),
              QStringLiteral("tcp://[::1]:9"));
    EXPECT_EQ(relay->accepted(), 0);
}

// The simulator's own listeners: tcp:// passes the line's bytes, modbus-tcp://
// is libmodbus's Modbus TCP server, an implementation apart from this program's.
TEST_F(CliOverNetwork, TheSimulatorsOwnListeners)
{
    for (const char *scheme : {"tcp", "modbus-tcp"}) {
        SimModule listening(QStringList{QStringLiteral("--verbose")});
        const QString url = listening.startListening(QLatin1String(scheme));
        ASSERT_FALSE(url.isEmpty()) << scheme << listening.stderrText().toStdString();
        CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"),
                                QStringLiteral("--port=") + url, QStringLiteral("--station=1")});
        EXPECT_EQ(r.status, 0) << scheme << r.err.toStdString() << listening.stderrText().toStdString();
        EXPECT_EQ(r.out, QStringLiteral("baud  9600\n")) << scheme;
        r = Tq08rServed({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH3"),
                         QStringLiteral("777"), QStringLiteral("--port=") + url,
                         QStringLiteral("--station=1")});
        EXPECT_EQ(r.status, 0) << scheme << r.err.toStdString();
        r = Tq08rServed({QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH3"),
                         QStringLiteral("--port=") + url, QStringLiteral("--station=1"),
                         QStringLiteral("--json")});
        EXPECT_EQ(r.status, 0) << scheme << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("777"))) << r.out.toStdString();
        listening.stop();
    }
}

TEST_F(CliOverNetwork, HostNamesWork)
{
    Serve(DeviceServerRelay::Mode::Transparent);
    const CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("station"),
                          QStringLiteral("--port=tcp://localhost:%1").arg(relay->port())});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("station  1\n"));
}

// A device server that misbehaves in one way, on 127.0.0.1.
class BadPeer : public QObject
{
public:
    enum class Does { Nothing, Close, HalfThenClose, Garbage, WrongTransaction, WrongProtocol };
    explicit BadPeer(Does does) : does_(does)
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
            }
        });
    }
    QTcpServer server;

private:
    void Answer(QTcpSocket *s)
    {
        const QByteArray got = s->readAll();
        switch (does_) {
        case Does::Nothing: break;
        case Does::Close: s->abort(); break;
        case Does::HalfThenClose:
            s->write(QByteArray::fromHex("010302"));
            s->flush();
            s->disconnectFromHost();
            break;
        case Does::Garbage: s->write(QByteArray::fromHex("fe0102a5a5a5a5")); break;
        case Does::WrongTransaction:
        case Does::WrongProtocol: {
            // The fitting answer to a read of one register, but for the fault.
            QByteArray reply = got.left(4) + QByteArray::fromHex("0005010302002a");
            if (does_ == Does::WrongTransaction)
                reply[1] = char(reply[1] ^ 0x40);
            else
                reply[3] = 1;
            s->write(reply);
            break;
        }
        }
    }
    Does does_;
};

TEST_F(CliOverNetwork, FaultsGiveTheirExitStatusAndOneLine)
{
    // A refused address.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = gone.serverPort();
    gone.close();
    CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"),
                    QStringLiteral("--port=modbus-tcp://127.0.0.1:%1").arg(closed)});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, QStringLiteral("tq08r: cannot connect to 127.0.0.1:%1 (connection refused): "
                                    "check the device server's address and port\n")
                         .arg(closed));
    EXPECT_TRUE(r.out.isEmpty());

    // An address that is no address.
    r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"),
             QStringLiteral("--port=tcp://127.0.0.1:70000")});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();

    struct Case {
        const char *scheme;
        BadPeer::Does does;
        int status;
        const char *errStart;
    };
    const Case cases[] = {
        {"tcp", BadPeer::Does::Nothing, 4, "tq08r: no reply from station 0 through 127.0.0.1:"},
        {"modbus-tcp", BadPeer::Does::Nothing, 4,
         "tq08r: no single reply from station 0 through the gateway 127.0.0.1:"},
        {"tcp", BadPeer::Does::Close, 3, "tq08r: the connection to 127.0.0.1:"},
        {"modbus-tcp", BadPeer::Does::Close, 3, "tq08r: the connection to 127.0.0.1:"},
        {"tcp", BadPeer::Does::HalfThenClose, 3, "tq08r: the connection to 127.0.0.1:"},
        {"tcp", BadPeer::Does::Garbage, 5, "tq08r: a damaged reply from station 0"},
        {"modbus-tcp", BadPeer::Does::Garbage, 4, "tq08r: no single reply from station 0"},
        {"modbus-tcp", BadPeer::Does::WrongTransaction, 4, "tq08r: no single reply from station 0"},
        {"modbus-tcp", BadPeer::Does::WrongProtocol, 4, "tq08r: no single reply from station 0"},
    };
    for (const Case &c : cases) {
        BadPeer peer(c.does);
        const QString url = QStringLiteral("%1://127.0.0.1:%2")
                                .arg(QLatin1String(c.scheme))
                                .arg(peer.server.serverPort());
        r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=") + url,
                 QStringLiteral("--timeout=200"), QStringLiteral("--retries=1")});
        EXPECT_EQ(r.status, c.status) << url.toStdString() << " " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QLatin1String(c.errStart))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // The sane peer is still reached afterwards (nothing was left behind).
    Serve(DeviceServerRelay::Mode::Gateway);
    r = Tq08rServed({QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=") + relay->url()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// Behind a Modbus TCP gateway with three modules on its line, station 0
// reaches all three: their replies collide and no single one comes back. The
// line says so and what to give instead; each module's own station is read.
TEST_F(CliOverNetwork, StationZeroBehindAGatewayOfSeveralModulesIsSaidSo)
{
    SimModule gateway(QStringList{QStringLiteral("--verbose"), QStringLiteral("--module"),
                                  QStringLiteral("address=1"),
                                  QStringLiteral("--module"), QStringLiteral("address=2"),
                                  QStringLiteral("--module"), QStringLiteral("address=3")});
    const QString url = gateway.startListening(QStringLiteral("modbus-tcp"));
    ASSERT_FALSE(url.isEmpty()) << gateway.stderrText().toStdString();
    CliRun r = Tq08rServed({QStringLiteral("get"), QStringLiteral("id"),
                            QStringLiteral("--port=") + url, QStringLiteral("--retries=0")});
    EXPECT_EQ(r.status, 4) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("tq08r: no single reply from station 0 through the gateway "
                                    "127.0.0.1:%1 after 1 tries: station 0 reaches every module "
                                    "behind it; where several answer at once no single answer "
                                    "can be taken, and where none answers none comes; give the "
                                    "module's own --station (tq08r scan --stations 1-254 --ports "
                                    "%2 lists the modules)\n")
                         .arg(gateway.port())
                         .arg(url));
    EXPECT_TRUE(gateway.stderrText().contains(QLatin1String("3 modules answer at once")))
        << gateway.stderrText().toStdString();
    r = Tq08rServed({QStringLiteral("get"), QStringLiteral("station"),
                     QStringLiteral("--port=") + url, QStringLiteral("--station=2")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("station  2\n"));
}

// No module answers in its wait: what to check is said by the kind of port.
// Behind a gateway the wait is --timeout (--turnaround is a serial line's);
// on a serial line --rates and --turnaround.
TEST_F(CliOverNetwork, NoModuleAnsweringNamesTheWaitOfItsKindOfPort)
{
    using Mode = DeviceServerRelay::Mode;
    const struct {
        const char *command;
        Mode mode;          // the device server before the module
        bool line, network; // the serial line, the device server among --ports
        const char *says;
    } cases[] = {
        {"inventory", Mode::Gateway, false, true,
         "tq08r: no module answered on 1 port(s): check the wiring, the modules' power, the "
         "gateway's line settings and --timeout (above the gateway's own wait on its line)\n"},
        {"scan", Mode::Gateway, false, true,
         "tq08r: no module answered at 2 station(s) on 1 port(s) at 1 rate(s): check the wiring, "
         "the modules' power, the gateway's line settings and --timeout (above the gateway's own "
         "wait on its line)\n"},
        {"inventory", Mode::Transparent, false, true,
         "tq08r: no module answered on 1 port(s): check the wiring, power, --turnaround and "
         "--timeout\n"},
        {"inventory", Mode::Gateway, true, false,
         "tq08r: no module answered on 1 port(s): check the wiring, power, --rates and "
         "--turnaround\n"},
        {"inventory", Mode::Gateway, true, true,
         "tq08r: no module answered on 2 port(s): check the wiring, power, --rates, --turnaround "
         "and --timeout (behind a gateway)\n"},
    };
    for (const auto &c : cases) {
        Serve(c.mode);
        QStringList ports;
        if (c.line)
            ports << sim->devicePath();
        if (c.network)
            ports << relay->url();
        SCOPED_TRACE(std::string(c.command) + " " + ports.join(QLatin1Char(',')).toStdString());
        if (c.line && !c.network)
            relay.reset(); // the line for the command alone
        const CliRun r = Tq08rServed({QLatin1String(c.command), QStringLiteral("--stations=7-8"),
                                      QStringLiteral("--ports=") + ports.join(QLatin1Char(',')),
                                      QStringLiteral("--timeout=300")});
        EXPECT_EQ(r.status, 4) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QLatin1String(c.says))) << r.err.toStdString();
    }
}

// The command line's port libraries come as modules of their own, loaded when
// a port of their kind is needed. A tq08r without the network module (or
// beside a file that is no such module) still reaches the module on a serial
// line, and on a network port says in one line why it cannot; without the
// serial module it is the other way round.
TEST_F(CliOverNetwork, WithoutItsModules)
{
#ifdef TQ08R_CLI_PATH
    const QDir built = QFileInfo(QStringLiteral(TQ08R_CLI_PATH)).dir();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("tq08r"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ08R_CLI_PATH), program));
    const auto place = [&](const char *module) {
        const QString name = QLatin1String(module) + QStringLiteral(".so");
        QFile::remove(dir.filePath(name));
        ASSERT_TRUE(QFile::copy(built.filePath(name), dir.filePath(name)));
    };
    const auto run = [&](const QStringList &args) { return Tq08rServed(args, 30000, program); };
    // A port of the kind whose module is missing: status 3 and one line naming it.
    const auto expectMissing = [](const CliRun &r, const char *kind) {
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(
            QStringLiteral("tq08r: %1 ports are not available: the module tq08r-%1 did not load: ")
                .arg(QLatin1String(kind))))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    };
    const QStringList serialGet{QStringLiteral("get"), QStringLiteral("baud"),
                                QStringLiteral("--port=") + sim->devicePath()};
    place("tq08r-serial");
    CliRun r = run(serialGet);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("9600"))) << r.out.toStdString();

    // From here the device server holds the simulated module's line.
    Serve(DeviceServerRelay::Mode::Gateway);
    const QStringList networkGet{QStringLiteral("get"), QStringLiteral("baud"),
                                 QStringLiteral("--port=") + relay->url()};
    for (const bool foreignFile : {false, true}) {
        if (foreignFile) {
            QFile bogus(dir.filePath(QStringLiteral("tq08r-network.so")));
            ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
            bogus.write("not a library");
        }
        expectMissing(run(networkGet), "network");
    }

    place("tq08r-network");
    QFile::remove(dir.filePath(QStringLiteral("tq08r-serial.so")));
    r = run(networkGet);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    expectMissing(run(serialGet), "serial");
    r = run({QStringLiteral("ports")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: serial ports are not available: ")))
        << r.err.toStdString();
#else
    GTEST_FAIL() << "tq08r is not built";
#endif
}

} // namespace
