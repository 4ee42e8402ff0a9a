// apply against a module played behind a fake port: the order of its
// writes, and a module that does not keep a value (a read-back that differs,
// exit status 6).

#include <gtest/gtest.h>

#include <map>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "cli/cli.h"
#include "codec/codec.h"
#include "module/registers.h"
#include "module/requests.h"
#include "serial/port_devices.h"
#include "support/fake_port_library.h"
#include "support/rtu_frame.h"

namespace
{

// Answers reads and writes of single registers at once; registers in
// `forgets` take a write's echo but keep their value. It sits behind the
// device of port 3.
class FakeModule : public FakePortLibrary
{
public:
    FakeModule()
    {
        serial.devices = {PortDevice(3)};
        serial.onOpen = [this](const QString &, const std::shared_ptr<FakePort::Line> &line) {
            const std::weak_ptr<FakePort::Line> weak = line;
            line->onWrite = [this, weak](const std::vector<uint8_t> &bytes) {
                const ByteArray reply = Answer(bytes.data(), int(bytes.size()));
                if (reply.empty())
                    return;
                QTimer::singleShot(ReplyDueMs(bytes.size()), Qt::PreciseTimer, [weak, reply] {
                    if (const auto l = weak.lock(); l && l->open)
                        l->Arrive(reply);
                });
            };
        };
    }

    // The values the module holds before apply runs. CH1 to CH4 power-up values sit in four
    // consecutive registers, so CHn is OutPowerUp + n - 1. A register missing here reads as 0,
    // because the lookup inserts it.
    std::map<uint16_t, uint16_t> regs = {
        {tq08::Reg::Address, 1},        {tq08::Reg::BaudCode, 5},
        {tq08::Reg::StopCode, 0},       {tq08::Reg::ParityCode, 0},
        {tq08::Reg::OutPowerUp, 0},     {tq08::Reg::OutPowerUp + 1, 0},
        {tq08::Reg::OutPowerUp + 2, 0}, {tq08::Reg::OutPowerUp + 3, 0}};
    std::set<uint16_t> forgets;
    // Each buffer written, kept in order and recorded before the length and CRC check, so frames
    // that get no answer are listed too.
    std::vector<ByteArray> requests;

    // The answer to one write; nothing for what it does not take.
    ByteArray Answer(const uint8_t *buf, int len)
    {
        const ByteArray req(buf, buf + len);
        requests.push_back(req);
        if (len != 8 || !CheckCRC(req, 8))
            return {};
        const uint16_t reg = req[2] * 256 + req[3];
        const uint16_t value = req[4] * 256 + req[5];
        ByteArray reply;
        // It answers with the station asked for (station 0: its own, 1).
        const uint8_t station = req[0] == 0 ? 1 : req[0];
        if (req[1] == tq08::Fn::ReadHolding) {
            // `value` is the count of registers read.
            reply = {station, req[1], static_cast<uint8_t>(2 * value)};
            for (uint16_t r = reg; r < reg + value; ++r) {
                const uint16_t v = regs[r];
                reply.push_back(static_cast<uint8_t>(v >> 8));
                reply.push_back(static_cast<uint8_t>(v & 0xFF));
            }
        } else if (req[1] == tq08::Fn::WriteOne) {
            if (!forgets.count(reg))
                regs[reg] = value;
            reply.assign(req.begin(), req.begin() + 6);
            reply[0] = station;
        }
        if (reply.empty())
            return {};
        return WithCrc(reply);
    }
};

class ApplyOnFakeModule : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FakeModule module;
    QString out, err;

    int Apply(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("module.json"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QTextStream o(&out), e(&err);
        const int status = tq08cli::Run({QStringLiteral("apply"), path, QStringLiteral("--port=3"),
                                       QStringLiteral("--station=1")},
                                        module.ports, o, e);
        o.flush();
        e.flush();
        return status;
    }

    // The register of each write, in order.
    std::vector<uint16_t> Writes() const
    {
        std::vector<uint16_t> regs;
        for (const ByteArray &r : module.requests)
            if (r[1] == tq08::Fn::WriteOne)
                regs.push_back(r[2] * 256 + r[3]);
        return regs;
    }
};

TEST_F(ApplyOnFakeModule, WritesPowerUpValuesThenTheLineThenTheStationThenRestarts)
{
    EXPECT_EQ(Apply(R"({"station": 9, "baud": 9600, "parity": "odd", "stop": 2,
                        "powerup": {"CH4": 100, "CH2": 200}})"),
              tq08cli::ExitOk)
        << err.toStdString();
    // The order differs from the JSON, which names the station first and CH4 before CH2: power-up
    // registers go out in ascending order, and the restart comes last.
    EXPECT_EQ(Writes(),
              (std::vector<uint16_t>{tq08::Reg::OutPowerUp + 1, tq08::Reg::OutPowerUp + 3,
                                     tq08::Reg::StopCode, tq08::Reg::ParityCode,
                                     tq08::Reg::BaudCode, tq08::Reg::Address, tq08::Reg::Restart}));
    // Everything before the restart goes to the station given (1);
    // everything after it to the new station.
    bool restarted = false;
    // The flag is updated after the comparison, so the restart frame itself must still carry
    // station 1. The fake answers any station, so only this loop catches a wrong one.
    for (const ByteArray &r : module.requests) {
        EXPECT_EQ(r[0], restarted ? 9 : 1);
        restarted =
            restarted || (r[1] == tq08::Fn::WriteOne && r[2] * 256 + r[3] == tq08::Reg::Restart);
    }
    EXPECT_TRUE(out.contains(QLatin1String("CH4 powerup  100     100   ok"))) << out.toStdString();
}

TEST_F(ApplyOnFakeModule, AValueTheModuleDoesNotKeepEndsWithStatusSix)
{
    // Parity stays at its initial 0, which is read back as "none", while CH1 is kept; one
    // differing row is enough for ExitDiffers.
    module.forgets = {tq08::Reg::ParityCode};
    EXPECT_EQ(Apply(R"({"parity": "even", "powerup": {"CH1": 5}})"), tq08cli::ExitDiffers);
    EXPECT_EQ(out, QStringLiteral("setting      wanted  read  ok\n"
                                  "parity       even    none  DIFFERS\n"
                                  "CH1 powerup  5       5     ok\n"));
    EXPECT_TRUE(err.startsWith(QLatin1String("tq08r: the module does not hold every value of ")))
        << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1);
}

} // namespace
