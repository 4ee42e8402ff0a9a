// End to end on lines that are not ideal: the real tq08r program on the Qt
// serial layer (a pseudo-terminal) or a loopback TCP connection, tq08r-sim
// on the other end playing an adapter that echoes, a device server that
// passes replies on in pieces, and a module whose answers come late.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QUrl>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

enum class Kind { Serial, DeviceServer };

const char *KindName(Kind kind)
{
    return kind == Kind::Serial ? "a serial line" : "a device server (tcp://)";
}

class LineEndToEnd : public SimEndToEnd
{
protected:
    LineEndToEnd() : SimEndToEnd(Options{3, true, true, true, false, {}}) {}

    // The module on `kind` with `simArgs`; the --port option that reaches it.
    QString Start(Kind kind, const QStringList &simArgs)
    {
        sim = std::make_unique<SimModule>(simArgs);
        if (kind == Kind::Serial) {
            EXPECT_TRUE(sim->start()) << sim->stderrText().toStdString();
            return S("--port=") + sim->devicePath();
        }
        const QString url = sim->startListening(S("tcp"));
        EXPECT_FALSE(url.isEmpty()) << sim->stderrText().toStdString();
        return S("--port=") + url;
    }

    // The --meter option for the simulator's own bench meter.
    QString Meter()
    {
        const QUrl url(sim->meterUrl());
        EXPECT_GT(url.port(), 0) << sim->stderrText().toStdString();
        return S("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/%1").arg(url.port());
    }

    QString File(const char *name, const QByteArray &content)
    {
        const QString path = dir.filePath(S(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
};

// Every byte the PC sends comes straight back: no write counts as done on
// its echo, and every command reads and writes right through it.
TEST_F(LineEndToEnd, AnAdapterThatEchoesIsToldFromTheModule)
{
    for (const Kind kind : {Kind::Serial, Kind::DeviceServer}) {
        SCOPED_TRACE(KindName(kind));
        const QString port =
            Start(kind, {S("--echo"), S("--meter-listen"), S("tcp://127.0.0.1:0"), S("--meter-rate"),
                         S("25"), S("--meter-wired"), S("1:CH2")});
        if (HasFailure())
            return;
        const QString meter = Meter();

        // Nobody at station 2: the echo of each write is all that comes.
        struct Write {
            QStringList args;
        } empty[] = {
            {{S("set"), S("output"), S("CH1"), S("5"), S("--unit=V")}},
            {{S("set"), S("station"), S("9")}},
            {{S("set"), S("powerup"), S("CH2"), S("1000")}},
            {{S("restart")}},
        };
        for (const Write &w : empty) {
            SCOPED_TRACE(w.args.join(QLatin1Char(' ')).toStdString());
            const CliRun r = Tq08r(w.args + QStringList{port, S("--station=2"), S("--retries=0")});
            EXPECT_EQ(r.status, 4) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(S("no reply from station 2"))) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        }

        // The module at station 1: a write done and held, reads right.
        CliRun r = Tq08r({S("set"), S("output"), S("CH1"), S("5"), S("--unit=V"), port, S("--station=1")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        r = Tq08r({S("get"), S("output"), S("CH1"), S("--json"), port});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.json().value(S("raw")).toInt(-1), 8000) << r.out.toStdString();
        r = Tq08r({S("show"), S("--json"), port});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.json().value(S("station")).toInt(), 1) << r.out.toStdString();

        const QString ports = S("--ports=") + port.mid(7);
        r = Tq08r({S("scan"), ports, S("--stations=1-3"), S("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonArray found = r.json().value(S("found")).toArray();
        ASSERT_EQ(found.size(), 1) << r.out.toStdString();
        EXPECT_EQ(found[0].toObject().value(S("station")).toInt(), 1);

        r = Tq08r({S("inventory"), ports, S("--stations=1-3"), S("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonArray modules = r.json().value(S("modules")).toArray();
        ASSERT_EQ(modules.size(), 1) << r.out.toStdString();
        EXPECT_EQ(modules[0].toObject().value(S("station")).toInt(), 1);

        const QString settings = File("echo.json", R"({"powerup": {"CH3": 1234, "CH4": 4321}})");
        r = Tq08r({S("apply"), settings, port, S("--station=1"), S("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
        EXPECT_TRUE(r.json().value(S("ok")).toBool()) << r.out.toStdString();

        r = Tq08r({S("loopcheck"), S("CH2"), S("--unit=mA"), S("--span=4-20"), meter, port,
                   S("--station=1"), S("--json")},
                  120000);
        EXPECT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
        EXPECT_EQ(r.json().value(S("verdict")).toString(), S("pass")) << r.out.toStdString();
        sim.reset();
    }
}

// A module that does not keep CH3's power-up value and answers the first
// read-back late: the late answer is never taken for CH3's value. The same
// module keeping every value is not refused for being slow.
TEST_F(LineEndToEnd, ALateReplyIsNeverTakenForAnotherValue)
{
    const QByteArray settings = R"({"powerup": {"CH1": 1, "CH3": 7}})";
    struct Case {
        const char *name;
        bool loses;
        int status;
    } cases[] = {{"CH3 lost", true, 6}, {"every value kept", false, 0}};
    for (const Kind kind : {Kind::Serial, Kind::DeviceServer}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ": " + c.name);
            // The answers in turn: CH1's write, CH3's write, the restart and
            // the first question after it, then the read-back: 900 ms late,
            // its retry at once, and a read after it 450 ms late.
            QStringList faults = {S("--fault=late=1:1")};
            faults << (c.loses ? S("--fault=forget:1") : S("--fault=late=1:1"));
            faults << S("--fault=late=1:2") << S("--fault=late=900:1") << S("--fault=late=1:1")
                   << S("--fault=late=450:1");
            const QString port = Start(kind, faults);
            if (HasFailure())
                return;
            const CliRun r = Tq08r({S("apply"), File("late.json", settings), port, S("--station=1"),
                                    S("--timeout=500"), S("--json")});
            EXPECT_EQ(r.status, c.status) << r.err.toStdString() << r.out.toStdString();
            const QJsonArray applied = r.json().value(S("applied")).toArray();
            ASSERT_EQ(applied.size(), 2) << r.out.toStdString();
            const QJsonObject ch3 = applied[1].toObject();
            EXPECT_EQ(ch3.value(S("setting")).toString(), S("CH3 powerup"));
            EXPECT_EQ(ch3.value(S("ok")).toBool(), !c.loses) << r.out.toStdString();
            EXPECT_EQ(ch3.value(S("read")).toString(), c.loses ? S("0") : S("7"));
            EXPECT_EQ(applied[0].toObject().value(S("read")).toString(), S("1"));
            sim.reset();
        }
    }
}

// A device server passing each reply on a byte at a time, 10 ms apart: a
// reply is whole at its length, not cut at the first pause.
TEST_F(LineEndToEnd, ADeviceServersReplyInPiecesIsOneReply)
{
    const QString port = Start(Kind::DeviceServer, {S("--pieces=10")});
    if (HasFailure())
        return;
    CliRun r = Tq08r({S("get"), S("baud"), port, S("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(S("baud")).toInt(), 9600) << r.out.toStdString();
    r = Tq08r({S("show"), port, S("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value(S("station")).toInt(), 1) << r.out.toStdString();
    EXPECT_EQ(r.json().value(S("parity")).toString(), S("none")) << r.out.toStdString();
}

// What --echo says is heeded by every kind of command: "on" on a line that
// does not echo finds no module (what comes first is not the request), "off"
// on a line that echoes takes the copy for the reply.
TEST_F(LineEndToEnd, EchoAsSaidIsHeeded)
{
    QString port = Start(Kind::Serial, {});
    if (HasFailure())
        return;
    const QString ports = S("--ports=") + port.mid(7);
    struct Case {
        QStringList args;
        int status;
    } clean[] = {
        {{S("get"), S("baud"), port}, 5},
        {{S("scan"), ports, S("--stations=1-2")}, 5},
        {{S("inventory"), ports, S("--stations=1-2")}, 4},
    };
    for (const Case &c : clean) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        CliRun r = Tq08r(c.args + QStringList{S("--echo=auto"), S("--retries=0")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        r = Tq08r(c.args + QStringList{S("--echo=on"), S("--retries=0")});
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(S("station"))) << r.out.toStdString();
    }
    sim.reset();
    port = Start(Kind::Serial, {S("--echo")});
    if (HasFailure())
        return;
    const CliRun r = Tq08r({S("set"), S("output"), S("CH1"), S("100"), port, S("--station=2"),
                            S("--echo=off"), S("--retries=0")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

} // namespace
