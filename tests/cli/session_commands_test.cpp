// Commands run in the test's own process against the simulator's register
// model behind a fake port: what get, set and show print, what the module
// holds afterwards, and what a port that does not open means, without a
// process or a line between them.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "cli/cli.h"
#include "module/registers.h"
#include "support/module_port.h"

namespace
{

// The name is only what the fake port library knows the module by, so no such device has to exist
// on the PC.
const QString Device = QStringLiteral("/dev/tq08-module");
const QString PortOption = QStringLiteral("--port=") + Device;

// What one command left behind. status starts at -1, which the exit statuses checked here do not
// use. json() parses out each time it is called, and output that is not a JSON object gives an
// empty one, whose missing values then fail the comparison.
struct Ran {
    int status = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs one command as the program would, with its two output streams led into strings. ports is
// taken by reference, so the caller can look afterwards at what was opened and sent.
Ran Tq08r(PortLibrary &ports, const QStringList &args)
{
    Ran r;
    QTextStream o(&r.out), e(&r.err);
    r.status = tq08cli::Run(args, ports, o, e);
    // Both streams write into members of r, so they are emptied before r is handed back.
    o.flush();
    e.flush();
    return r;
}

// Reads a register straight from the model and not through a command, so a fault that set and get
// share cannot hide, and nothing is added to the ports opened. A failed read is reported by the
// EXPECT. The 0 returned then only keeps values[0] from being read out of an empty vector.
uint16_t Held(const sim::ModuleModel &model, uint16_t reg)
{
    std::vector<uint16_t> values;
    EXPECT_EQ(model.readHolding(reg, 1, values), sim::Ok) << reg;
    return values.empty() ? 0 : values[0];
}

// Each row makes a round trip: set through the command line, a look into the model's register,
// then get through the command line. The register check in the middle tells a fault in set from
// one in get.
TEST(CommandsInProcess, EachSettingIsSetThenGetReadsItBackAndTheModuleHoldsIt)
{
    struct Case {
        const char *what;
        const char *value;
        uint16_t reg;
        int stored;
    };
    // stored is the code held in the register, which need not be the value typed: 19200 is held as
    // 6 and even parity as 2. Baud and parity come twice, so a setting is also changed from a
    // value set earlier and not only from the one the module starts with.
    const Case cases[] = {
        {"baud", "19200", tq08::Reg::BaudCode, 6},   {"parity", "even", tq08::Reg::ParityCode, 2},
        {"stop", "2", tq08::Reg::StopCode, 2},       {"station", "7", tq08::Reg::Address, 7},
        {"baud", "115200", tq08::Reg::BaudCode, 11}, {"parity", "odd", tq08::Reg::ParityCode, 1},
    };
    // One module serves all the rows, so what is set stays set. The rows after station 7 therefore
    // also show that the module is still reached as station 1.
    ModulePort module(Device);
    for (const Case &c : cases) {
        const QString what = QLatin1String(c.what);
        const Ran set = Tq08r(module.Ports(), {QStringLiteral("set"), what, QLatin1String(c.value),
                                               PortOption, QStringLiteral("--station=1")});
        EXPECT_EQ(set.status, tq08cli::ExitOk) << c.what << ": " << set.err.toStdString();
        // Only the beginning is compared, which leaves the rest of what set prints free to change.
        EXPECT_TRUE(set.out.startsWith(what)) << set.out.toStdString();
        EXPECT_TRUE(set.err.isEmpty()) << set.err.toStdString();
        // Stored for the next restart: the module still answers as station 1.
        EXPECT_EQ(Held(module.model, c.reg), c.stored) << c.what;
        const Ran get = Tq08r(module.Ports(), {QStringLiteral("get"), what, PortOption,
                                               QStringLiteral("--station=1")});
        EXPECT_EQ(get.status, tq08cli::ExitOk) << c.what << ": " << get.err.toStdString();
        // The whole output is compared: name, two spaces, the value exactly as it was typed, and
        // one line end.
        EXPECT_EQ(get.out, what + QStringLiteral("  ") + QLatin1String(c.value) + QLatin1Char('\n'));
    }
    const Ran id = Tq08r(module.Ports(), {QStringLiteral("get"), QStringLiteral("id"), PortOption,
                                          QStringLiteral("--json")});
    EXPECT_EQ(id.status, tq08cli::ExitOk) << id.err.toStdString();
    // The id comes as a JSON number, which show prints in decimal as 6699. A missing or
    // non-numeric value would read as 0 and fail here.
    EXPECT_EQ(id.json().value(QLatin1String("id")).toInt(), 0x1A2B) << id.out.toStdString();
    // Every command opened the device as it was named, and let it go.
    EXPECT_EQ(module.library.serial.opened.size(), std::size(cases) * 2 + 1);
    // lines maps each device name to its line, and open must be false again on each one once the
    // commands have returned.
    for (const auto &[device, line] : module.library.serial.lines)
        EXPECT_FALSE(line->open) << device.toStdString();
}

// Most rows write in one unit and read back in another, so both directions of the conversion are
// checked against the same raw number in the register.
TEST(CommandsInProcess, OutputValuesAreConvertedLikeTheWindow)
{
    struct Case {
        const char *what; // output or powerup
        const char *channel;
        const char *value;
        const char *unit;
        uint16_t reg;
        int raw; // what the module holds afterwards
        const char *readUnit;
        const char *shown;
    };
    // The raw scale runs 16000 to 10 V and to 20 mA: 5 V is 8000, 12.5 mA is 10000, and 4 mA is
    // 3200, which reads back as 2 V. The channel is taken as CH2, ch1 or a bare 4, and its
    // register is the first one of its group plus the channel number less one.
    const Case cases[] = {
        {"output", "CH2", "5", "V", tq08::Reg::OutPresent + 1, 8000, "raw", "CH2 output  8000\n"},
        {"output", "ch1", "16000", "raw", tq08::Reg::OutPresent, 16000, "V",
         "CH1 output  10.0000 V\n"},
        {"output", "4", "12.5", "mA", tq08::Reg::OutPresent + 3, 10000, "mA",
         "CH4 output  12.5000 mA\n"},
        {"powerup", "CH3", "4", "mA", tq08::Reg::OutPowerUp + 2, 3200, "V",
         "CH3 powerup  2.0000 V\n"},
        {"output", "CH3", "12.5", "raw", tq08::Reg::OutPresent + 2, 12, "raw",
         "CH3 output  12\n"}, // halves to even
    };
    // The module is shared by the rows, but each row writes a register of its own, so their order
    // does not matter.
    ModulePort module(Device);
    for (const Case &c : cases) {
        const QString what = QLatin1String(c.what);
        const QString channel = QLatin1String(c.channel);
        // The unit is a separate argument after --unit here, and after the short -u in the get
        // below, so both spellings are covered.
        const Ran set = Tq08r(module.Ports(),
                              {QStringLiteral("set"), what, channel, QLatin1String(c.value),
                               QStringLiteral("--unit"), QLatin1String(c.unit), PortOption,
                               QStringLiteral("--station=1")});
        EXPECT_EQ(set.status, tq08cli::ExitOk) << c.what << " " << c.channel << ": "
                                               << set.err.toStdString();
        // The raw number is checked before get converts it back. Two errors that cancel each other
        // would otherwise pass unseen.
        EXPECT_EQ(Held(module.model, c.reg), c.raw) << c.what << " " << c.channel;
        const Ran get = Tq08r(module.Ports(), {QStringLiteral("get"), what, channel,
                                               QStringLiteral("-u"), QLatin1String(c.readUnit),
                                               PortOption});
        EXPECT_EQ(get.status, tq08cli::ExitOk) << get.err.toStdString();
        EXPECT_EQ(get.out, QLatin1String(c.shown));
    }
}

TEST(CommandsInProcess, ShowReadsEverySettingAndAllFourOutputs)
{
    ModulePort module(Device);
    // Both values are written past the commands, straight into the model, so show is tested
    // without relying on set. They differ, and they sit in different groups and on different
    // channels, so a swapped row would be noticed.
    ASSERT_EQ(module.model.writeRegister(tq08::Reg::OutPresent + 2, 4000), sim::Ok);
    ASSERT_EQ(module.model.writeRegister(tq08::Reg::OutPowerUp + 3, 16000), sim::Ok);
    const Ran human = Tq08r(module.Ports(), {QStringLiteral("show"), PortOption});
    EXPECT_EQ(human.status, tq08cli::ExitOk) << human.err.toStdString();
    // The first column is as wide as its longest name, CH1 powerup, plus two spaces, and the
    // comparison includes this padding. No unit is asked for, so the outputs appear as raw
    // numbers.
    EXPECT_EQ(human.out, QStringLiteral("setting      value\n"
                                        "station      1\n"
                                        "baud         9600\n"
                                        "parity       none\n"
                                        "stop         1\n"
                                        "id           6699\n"
                                        "CH1 output   0\n"
                                        "CH1 powerup  0\n"
                                        "CH2 output   0\n"
                                        "CH2 powerup  0\n"
                                        "CH3 output   4000\n"
                                        "CH3 powerup  0\n"
                                        "CH4 output   0\n"
                                        "CH4 powerup  16000\n"));
}

// Behind a Modbus TCP gateway: the port opens on the address as the user
// gave it, as a plain stream, and the link frames MBAP itself.
TEST(CommandsInProcess, BehindAGatewayThePortOpensOnTheAddressAsGivenAsAStream)
{
    // The scheme in front of the address is what tells a gateway from the plain device server used
    // further down.
    const QString address = QStringLiteral("modbus-tcp://127.0.0.1:1502");
    ModulePort module(Device);
    // Puts the module at the gateway's address, so the request below gets its answer through the
    // network side of the library and not the serial one.
    module.BehindGateway(address);
    const Ran get = Tq08r(module.Ports(), {QStringLiteral("get"), QStringLiteral("baud"),
                                           QStringLiteral("--port=") + address});
    EXPECT_EQ(get.status, tq08cli::ExitOk) << get.err.toStdString();
    EXPECT_EQ(get.out, QStringLiteral("baud  9600\n"));
    // The whole list is compared, so this also proves that the port was opened once, and under the
    // full address with its scheme.
    EXPECT_EQ(module.library.network.opened, std::vector<QString>{address});
    EXPECT_EQ(module.library.network.streams, std::vector<bool>{true});
    // One MBAP request, unit 0 (every module), register 0x001F.
    ASSERT_EQ(module.requests.size(), 1u);
    // The length field, 0x0006, counts the unit and the five bytes after it. No checksum follows,
    // as Modbus TCP frames carry none.
    EXPECT_EQ(module.requests[0], (ByteArray{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x03, 0x00,
                                             0x1F, 0x00, 0x01}));
    // Through a transparent device server the bytes are RTU, opened as named.
    const QString server = QStringLiteral("tcp://127.0.0.1:4001");
    // The fake network lets only known names open, so the server is added first.
    module.library.network.devices.insert(server);
    // Without the hook nothing is attached to the new line: the port opens, but no module answers.
    // That is why the status below is that of a missing reply.
    module.library.network.onOpen = {};
    // The short wait keeps the test quick, and without retries the line holds exactly one request
    // to compare.
    const Ran plain = Tq08r(module.Ports(), {QStringLiteral("get"), QStringLiteral("baud"),
                                             QStringLiteral("--port=") + server,
                                             QStringLiteral("--timeout=50"),
                                             QStringLiteral("--retries=0")});
    EXPECT_EQ(plain.status, tq08cli::ExitNoReply);
    // The lists go on from the first command, as both use the same library. The new entry is the
    // second one.
    EXPECT_EQ(module.library.network.opened, (std::vector<QString>{address, server}));
    EXPECT_EQ(module.library.network.streams, (std::vector<bool>{true, false}));
    // The same request as above from the unit on, now without the header in front and with the two
    // checksum bytes of Modbus RTU behind it, the low byte first.
    EXPECT_EQ(module.library.network.lines.at(server)->written,
              (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB4, 0x1D}));
}

// Why a port does not open, as the port library gives it: one line each,
// exit status 3 (9 when the PC has no file descriptor left for it, a serial
// line or a network port alike), nothing sent.
TEST(CommandsInProcess, APortThatDoesNotOpenSaysWhy)
{
    // One way in which opening fails. The last members have defaults, so only the rows with
    // another status or another reason for the missing network module spell them out.
    struct Case {
        const char *name;
        QString port;
        QString refusal;     // why the device does not open; empty: no such device
        bool noNetwork;      // the network ports cannot be had
        QString line;
        int status = tq08cli::ExitPort;
        QString missing = QStringLiteral("the module tq08r-network did not load");
    };
    // A reason from a serial port is not repeated: no such device and Permission denied give the
    // same advice. One from a network port is shown in brackets. The text out of file descriptors
    // is treated apart wherever it turns up, on a serial line, on a connection or while the
    // network module loads, and changes both the line and the status.
    const Case cases[] = {
        {"no such device", QStringLiteral("/dev/tq08-missing"), QString(), false,
         QStringLiteral("tq08r: port /dev/tq08-missing (/dev/tq08-missing) does not open at 9600 "
                        "bit/s N 1: check the device and its permissions (dialout group), or see "
                        "tq08r ports\n")},
        {"no rights", Device, QStringLiteral("Permission denied"), false,
         QStringLiteral("tq08r: port /dev/tq08-module (/dev/tq08-module) does not open at 9600 "
                        "bit/s N 1: check the device and its permissions (dialout group), or see "
                        "tq08r ports\n")},
        {"refused", QStringLiteral("tcp://127.0.0.1:4001"), QStringLiteral("connection refused"),
         false,
         QStringLiteral("tq08r: cannot connect to 127.0.0.1:4001 (connection refused): check the "
                        "device server's address and port\n")},
        {"out of descriptors", QStringLiteral("modbus-tcp://127.0.0.1:1502"),
         QStringLiteral("out of file descriptors"), false,
         QStringLiteral("tq08r: cannot connect to 127.0.0.1:1502: the PC ran out of file "
                        "descriptors: ask fewer lines at once, or raise the limit (ulimit -n)\n"),
         tq08cli::ExitResources},
        {"serial line out of descriptors", Device, QStringLiteral("out of file descriptors"), false,
         QStringLiteral("tq08r: port /dev/tq08-module (/dev/tq08-module) does not open: the PC ran "
                        "out of file descriptors: ask fewer lines at once, or raise the limit "
                        "(ulimit -n)\n"),
         tq08cli::ExitResources},
        {"no network module", QStringLiteral("tcp://127.0.0.1:4001"), QString(), true,
         QStringLiteral("tq08r: network ports are not available: the module tq08r-network did "
                        "not load\n")},
        {"no descriptor to load the network module", QStringLiteral("tcp://127.0.0.1:4001"),
         QString(), true,
         QStringLiteral("tq08r: cannot connect to 127.0.0.1:4001: the PC ran out of file "
                        "descriptors: ask fewer lines at once, or raise the limit (ulimit -n)\n"),
         tq08cli::ExitResources, QStringLiteral("out of file descriptors")},
    };
    for (const Case &c : cases) {
        // New factories for each row, so refusals and lists of opened ports do not carry over.
        FakePortFactory serial;
        FakePortFactory network;
        // Device is the only serial name that exists, which is what makes /dev/tq08-missing fail
        // without a refusal being set.
        serial.devices = {Device};
        // A name with :// belongs to the network factory and any other to the serial one. The
        // refusal is filed under the name as the user gives it, as that is the name the port is
        // opened by.
        if (!c.refusal.isEmpty())
            (c.port.contains(QLatin1String("://")) ? network : serial).refusals[c.port] = c.refusal;
        const bool noNetwork = c.noNetwork;
        const QString missing = c.missing;
        // The library asks for the network side through this function. A null return means that it
        // cannot be had, with the reason left in why. Otherwise it gets a pointer to network,
        // which this pass of the loop still owns and which outlives ports because it is declared
        // before it.
        PortLibrary ports(serial, [&network, noNetwork, missing](QString &why) -> PortFactory * {
            if (noNetwork) {
                why = missing;
                return nullptr;
            }
            return &network;
        });
        const Ran r = Tq08r(ports, {QStringLiteral("get"), QStringLiteral("baud"),
                                    QStringLiteral("--port=") + c.port});
        EXPECT_EQ(r.status, c.status) << c.name;
        // The comparison takes in the whole output with its line end, so a second line would fail
        // here as well.
        EXPECT_EQ(r.err, c.line) << c.name;
        EXPECT_TRUE(r.out.isEmpty()) << c.name;
        // No port on either side counts as opened, so there was no line on which a request could
        // have gone out.
        EXPECT_TRUE(serial.opened.empty() && network.opened.empty()) << c.name;
    }
}

// On a line that echoes, what comes back of the request different from
// what was sent is another master's or the line's doing: said as such, and
// never taken for the module's reply.
TEST(CommandsInProcess, AnEchoThatDiffersIsACollisionNotAReply)
{
    ModulePort module(Device);
    // The hook that joins the line to the module is kept, because the new one replaces it and has
    // to call it.
    const auto toModule = module.library.serial.onOpen;
    module.library.serial.onOpen = [toModule](const QString &device,
                                              const std::shared_ptr<FakePort::Line> &line) {
        // This must come first: it puts the module's handler on the line, and the handler is then
        // picked up and wrapped below.
        toModule(device, line);
        const auto write = line->onWrite;
        // The handler is stored in the line itself. A shared pointer in it would make the line
        // keep itself alive for good, so it holds a weak one.
        const std::weak_ptr<FakePort::Line> weak = line;
        line->onWrite = [write, weak](const std::vector<uint8_t> &bytes) {
            // Another master's bit lands on the register while it goes.
            std::vector<uint8_t> heard = bytes;
            // Byte 3 of the request is the low half of the register number, after the station, the
            // function and the high half. One bit of it is flipped and the checksum stays as it
            // was sent.
            heard[3] ^= 0x40;
            // The changed bytes come back as the echo before the module is given anything, in the
            // order in which a real line would deliver them.
            if (const auto l = weak.lock())
                l->Arrive(heard);
            // The module gets the same changed bytes, as all on the line hear the same thing.
            write(heard);
        };
    };
    QElapsedTimer took;
    took.start();
    // With --echo=on the command expects to hear its own request first. The timeout is set high on
    // purpose: waiting it out on both tries would take about 4 s, far beyond the limit of 1 s
    // checked below.
    const Ran r = Tq08r(module.Ports(), {QStringLiteral("set"), QStringLiteral("output"),
                                         QStringLiteral("CH1"), QStringLiteral("100"), PortOption,
                                         QStringLiteral("--station=1"), QStringLiteral("--echo=on"),
                                         QStringLiteral("--retries=1"), QStringLiteral("--timeout=2000")});
    EXPECT_LT(took.elapsed(), 1000); // told as it came, not at the end of the wait
    // The status is that of a bad reply and not of a missing one, since something did come back.
    EXPECT_EQ(r.status, tq08cli::ExitBadReply) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("was not what was sent"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(module.requests.size(), 2u); // sent again once
}

} // namespace
