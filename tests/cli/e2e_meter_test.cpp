// End to end with a meter: the real tq08r program on the Qt serial layer
// drives the simulated module tq08r-sim on a pseudo-terminal behind port 3,
// and reads the simulated bench meter of the same tq08r-sim (a SCPI meter on
// a loopback TCP port) through libsigrok's scpi-dmm driver in its meter
// module, as a real bench meter on the LAN is read.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");
const QString Station = QStringLiteral("--station=1");

class MeterEndToEnd : public SimEndToEnd
{
protected:
    MeterEndToEnd() : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    QString meter; // --meter=scpi-dmm:conn=tcp-raw/127.0.0.1/PORT

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        const QFileInfo cli(QStringLiteral(TQ08R_CLI_PATH));
        ASSERT_TRUE(QFileInfo::exists(cli.dir().filePath(QStringLiteral("tq08r-meter.so"))))
            << "the meter module is not beside tq08r";
    }

    // The module behind port 3 and the meter beside it, with `meterArgs`
    // (a fast meter unless they say otherwise).
    void Start(const QStringList &meterArgs)
    {
        StartSim(QStringList{QStringLiteral("--meter-listen"), QStringLiteral("tcp://127.0.0.1:0"),
                             QStringLiteral("--meter-rate"), QStringLiteral("25")} +
                 meterArgs);
        if (HasFatalFailure())
            return;
        const QUrl url(sim->meterUrl());
        ASSERT_GT(url.port(), 0) << sim->stderrText().toStdString();
        meter = QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/%1").arg(url.port());
    }

    int OutputRaw(const QString &ch)
    {
        const CliRun r = Tq08r({QStringLiteral("get"), QStringLiteral("output"), ch, Port,
                                QStringLiteral("--json")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return r.json().value(QLatin1String("raw")).toInt(-1);
    }

    // Frames the module received (the meter's own notes are not frames).
    int FramesToModule()
    {
        static const QRegularExpression frame(QStringLiteral("\\] rx [0-9A-F]{2} "));
        return int(sim->stderrText().count(frame));
    }
};

QList<QJsonObject> Points(const QJsonObject &json, int channel)
{
    QList<QJsonObject> points;
    for (const QJsonValue &p : json.value(QLatin1String("channels"))
                                   .toArray()
                                   .at(channel)
                                   .toObject()
                                   .value(QLatin1String("points"))
                                   .toArray())
        points.append(p.toObject());
    return points;
}

TEST_F(MeterEndToEnd, MeterCommandShowsWhatTheMeterMeasures)
{
    Start({QStringLiteral("--meter-wired"), QStringLiteral("1:CH2")});
    CliRun r = Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH2"),
                      QStringLiteral("12"), QStringLiteral("--unit=mA"), Port, Station});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const int frames = FramesToModule();

    r = Tq08r({QStringLiteral("meter"), meter, QStringLiteral("--unit=mA"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << sim->stderrText().toStdString();
    const QJsonObject id = r.json().value(QLatin1String("meter")).toObject();
    // The key the loop check's JSON gives it too.
    EXPECT_EQ(id.value(QLatin1String("address")).toString(), meter.mid(int(strlen("--meter="))));
    EXPECT_EQ(id.value(QLatin1String("vendor")).toString(), QLatin1String("Keysight Technologies"));
    EXPECT_EQ(id.value(QLatin1String("model")).toString(), QLatin1String("34465A"));
    EXPECT_EQ(id.value(QLatin1String("serial")).toString(), QLatin1String("MY54500128"));
    const QJsonArray readings = r.json().value(QLatin1String("readings")).toArray();
    ASSERT_EQ(readings.size(), 3) << r.out.toStdString();
    for (const QJsonValue &v : readings) {
        const QJsonObject o = v.toObject();
        EXPECT_EQ(o.value(QLatin1String("quantity")).toString(), QLatin1String("DC current"));
        EXPECT_EQ(o.value(QLatin1String("unit")).toString(), QLatin1String("A"));
        EXPECT_NEAR(o.value(QLatin1String("value")).toDouble(), 0.012, 1e-7);
    }

    // Without --unit the meter is read as it is set (DC current now), in text.
    r = Tq08r({QStringLiteral("meter"), meter});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("meter  Keysight Technologies 34465A, serial "
                                               "MY54500128")))
        << r.out.toStdString();
    EXPECT_EQ(r.out.count(QRegularExpression(QStringLiteral("\nDC current +0.012 +A"))), 3)
        << r.out.toStdString();
    // The meter command sends nothing to the module.
    EXPECT_EQ(FramesToModule(), frames) << sim->stderrText().toStdString();
}

// Through a scanner that follows the check from channel to channel, every
// point of all four channels passes without a key pressed; the meter's
// identity and every reading are in the JSON and on the sheet.
TEST_F(MeterEndToEnd, AllFourChannelsPassUnattended)
{
    Start({QStringLiteral("--meter-wired"), QStringLiteral("1:last"), QStringLiteral("--meter-noise"),
           QStringLiteral("0.001")});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sheet = dir.filePath(QStringLiteral("sheet.html"));
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("all"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"), meter, Port,
                            Station, QStringLiteral("--json"), QStringLiteral("--sheet=") + sheet},
                           120000);
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
    const QJsonObject json = r.json();
    EXPECT_EQ(json.value(QLatin1String("verdict")).toString(), QLatin1String("pass"));
    const QJsonObject m = json.value(QLatin1String("meter")).toObject();
    EXPECT_EQ(m.value(QLatin1String("address")).toString(), meter.mid(int(strlen("--meter="))));
    EXPECT_EQ(m.value(QLatin1String("model")).toString(), QLatin1String("34465A"));
    EXPECT_EQ(m.value(QLatin1String("serial")).toString(), QLatin1String("MY54500128"));
    EXPECT_EQ(m.value(QLatin1String("settleReadings")).toInt(), 3);
    EXPECT_DOUBLE_EQ(m.value(QLatin1String("settleBand")).toDouble(), 0.008);
    for (int ch = 0; ch < 4; ++ch) {
        const QList<QJsonObject> points = Points(json, ch);
        ASSERT_EQ(points.size(), 5);
        for (const QJsonObject &p : points) {
            EXPECT_EQ(p.value(QLatin1String("result")).toString(), QLatin1String("pass"));
            const QJsonArray readings = p.value(QLatin1String("readings")).toArray();
            ASSERT_GE(readings.size(), 3);
            // The measured value is the last reading taken.
            EXPECT_DOUBLE_EQ(p.value(QLatin1String("measured")).toDouble(),
                             readings.last().toObject().value(QLatin1String("value")).toDouble());
            EXPECT_NEAR(p.value(QLatin1String("measured")).toDouble(),
                        p.value(QLatin1String("set")).toDouble(), 0.0011);
        }
    }
    QFile f(sheet);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(html.contains(QLatin1String("Keysight Technologies 34465A, serial MY54500128")));
    // Every reading, point by point under each channel's table.
    EXPECT_EQ(html.count(QLatin1String("<p class=\"readings\">")), 4);
    EXPECT_EQ(html.count(QLatin1String("<span class=\"point\">")), 20);
    const QJsonArray first = Points(json, 0)[0].value(QLatin1String("readings")).toArray();
    QStringList values;
    for (const QJsonValue &v : first)
        values << QString::number(v.toObject().value(QLatin1String("value")).toDouble(), 'f', 4);
    EXPECT_TRUE(html.contains(QStringLiteral("<b>0 %:</b> ") + values.join(QLatin1Char(' '))))
        << values.join(QLatin1Char(' ')).toStdString();
}

// A meter with a 1 % gain error on a 4-20 mA loop, ±0.1 mA allowed: the
// points at 4 and 8 mA pass (0.04 and 0.08 mA off), 12, 16 and 20 mA fail.
TEST_F(MeterEndToEnd, AGainErrorFailsThePointsItShouldAndNoOther)
{
    Start({QStringLiteral("--meter-wired"), QStringLiteral("1:CH2"), QStringLiteral("--meter-error"),
           QStringLiteral("1%")});
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH2"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--span=4-20"),
                            QStringLiteral("--tolerance=0.1"), meter, Port, Station,
                            QStringLiteral("--json")});
    EXPECT_EQ(r.status, 7) << r.err.toStdString();
    const QList<QJsonObject> points = Points(r.json(), 0);
    ASSERT_EQ(points.size(), 5) << r.out.toStdString();
    const char *expected[] = {"pass", "pass", "fail", "fail", "fail"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(points[i].value(QLatin1String("result")).toString(), QLatin1String(expected[i]))
            << "point " << i;
        EXPECT_NEAR(points[i].value(QLatin1String("deviation")).toDouble(),
                    0.01 * points[i].value(QLatin1String("set")).toDouble(), 0.0005);
    }
}

// Noise wider than the band: the point never settles, and is said to be
// unsettled with the spread seen.
TEST_F(MeterEndToEnd, NoiseWiderThanTheBandIsUnsettled)
{
    // Five readings within 0.01 mA of each other out of noise 1 mA wide:
    // about one chance in a hundred million each time.
    Start({QStringLiteral("--meter-noise"), QStringLiteral("0.5"), QStringLiteral("--seed"),
           QStringLiteral("7")});
    const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=mA"), QStringLiteral("--points=50"), meter, Port,
                            Station, QStringLiteral("--settle-readings=5"),
                            QStringLiteral("--settle-timeout=1.5"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 7) << r.err.toStdString();
    const QList<QJsonObject> points = Points(r.json(), 0);
    ASSERT_EQ(points.size(), 1) << r.out.toStdString();
    EXPECT_EQ(points[0].value(QLatin1String("result")).toString(), QLatin1String("unsettled"));
    EXPECT_GT(points[0].value(QLatin1String("spread")).toDouble(), 0.01);
    EXPECT_LT(points[0].value(QLatin1String("spread")).toDouble(), 1.0);
    EXPECT_FALSE(points[0].contains(QLatin1String("measured")));
    EXPECT_GE(points[0].value(QLatin1String("readings")).toArray().size(), 5);
    EXPECT_EQ(r.json().value(QLatin1String("verdict")).toString(), QLatin1String("fail"));
    EXPECT_TRUE(r.err.contains(QLatin1String("unsettled after 1.5 s"))) << r.err.toStdString();
}

// A meter too slow for the settle rule: one reading a second, three needed
// within 1.5 s. The point is not judged (no spread of one reading says it
// settled or not), the check ends with the output put back, the line says
// what to change, and the status is not that of a failed point.
TEST_F(MeterEndToEnd, TooFewReadingsForTheSettleRuleAreSaidAndNotAFailedPoint)
{
    Start({QStringLiteral("--meter-rate"), QStringLiteral("1")});
    CliRun r = Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
                      QStringLiteral("4321"), Port, Station});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"), QStringLiteral("--unit=mA"),
               QStringLiteral("--points=50,100"), meter, Port, Station,
               QStringLiteral("--settle-timeout=1.5"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 11) << r.err.toStdString();
    const QList<QJsonObject> points = Points(r.json(), 0);
    ASSERT_EQ(points.size(), 2) << r.out.toStdString();
    EXPECT_EQ(points[0].value(QLatin1String("result")).toString(),
              QLatin1String("too few readings"));
    EXPECT_FALSE(points[0].contains(QLatin1String("spread"))) << r.out.toStdString();
    EXPECT_EQ(points[1].value(QLatin1String("result")).toString(), QLatin1String("not done"));
    EXPECT_EQ(r.json().value(QLatin1String("verdict")).toString(), QLatin1String("not judged"));
    EXPECT_EQ(r.json().value(QLatin1String("summary")).toString(),
              QLatin1String("NOT JUDGED, the meter gave too few readings for the settle rule: 0 "
                            "of 2 points measured, 1 with too few readings, 1 not done"));
    // One reading a second gives one or two in 1.5 s: one every 1.5 s or
    // 0.75 s, and room for twice the three readings is 9 s or 5 s.
    static const QRegularExpression said(QStringLiteral(
        "tq08r: the meter gave (1 reading|2 readings) at CH1 50 % in the settle time of 1.5 s, "
        "and the settle rule needs 3 in a row: the point cannot be judged; give a longer "
        "--settle-timeout \\(this meter gave one about every (1.5 s: 9|0.8 s: 5) s or more\\), "
        "fewer --settle-readings, or set the meter to read faster\n"));
    const auto m = said.match(r.err);
    ASSERT_TRUE(m.hasMatch()) << r.err.toStdString();
    EXPECT_EQ(m.captured(1) == QLatin1String("1 reading"), m.captured(2).startsWith(QLatin1String("1.5")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("spread"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("CH1 put back to"))) << r.err.toStdString();
    EXPECT_EQ(OutputRaw(QStringLiteral("CH1")), 4321);
}

// The meter fails in the middle of the second channel: the check ends, the
// output goes back to where it was, one line says what happened to the
// meter, and the status is the meter's own.
TEST_F(MeterEndToEnd, AMeterThatFailsEndsTheCheckAndTheOutputIsPutBack)
{
    struct Case {
        const char *fault;
        const char *line;
    };
    // Reading 1 proves the quantity; each point then takes three: reading 20
    // is the second point of CH2.
    const Case cases[] = {
        {"drop@20", "tq08r: the meter's connection dropped at CH2 25 %: the meter closed the "
                    "connection\n"},
        {"no-answer@20", "tq08r: the meter stopped answering at CH2 25 %: no reading came for 5 s\n"},
        {"overload@20", "tq08r: the meter reads overload at CH2 25 % (OL, or no reading)"},
        {"garbage@20", "tq08r: the meter failed at CH2 25 %: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Start({QStringLiteral("--meter-wired"), QStringLiteral("1:last"),
               QStringLiteral("--meter-fault"), QLatin1String(c.fault)});
        CliRun r = Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH2"),
                          QStringLiteral("1234"), Port, Station});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1-2"), QStringLiteral("--unit=mA"),
                   meter, Port, Station});
        EXPECT_EQ(r.status, 10) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("CH2 put back to"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.line))) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("NOT FINISHED, the meter stopped giving readings")))
            << r.out.toStdString();
        EXPECT_EQ(OutputRaw(QStringLiteral("CH2")), 1234);
        sim->stop();
    }
}

// A meter set at its front panel to another quantity than the check's (volts
// for a check in milliamps, AC volts for one in volts): the check does not
// start, nothing reaches the module, and the line says what to set it to.
TEST_F(MeterEndToEnd, TheWrongQuantityIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char *dial, *unit, *line;
    } cases[] = {
        {"VOLT:DC", "mA",
         "tq08r: the meter measures DC voltage though it was set to DC current: set it to DC "
         "current (mA) at the meter and start again\n"},
        {"VOLT:AC", "V",
         "tq08r: the meter measures AC voltage though it was set to DC voltage: set it to DC "
         "voltage (V) at the meter and start again\n"},
        {"CURR:AC", "mA",
         "tq08r: the meter measures AC current though it was set to DC current: set it to DC "
         "current (mA) at the meter and start again\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dial);
        Start({QStringLiteral("--meter-dial"), QLatin1String(c.dial)});
        const CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                                QStringLiteral("--unit=") + QLatin1String(c.unit), meter, Port,
                                Station});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_EQ(r.err, QLatin1String(c.line));
        EXPECT_EQ(FramesToModule(), 0) << sim->stderrText().toStdString();
        sim->stop();
    }
}

// A driver libsigrok does not have is refused (status 2) once the meter
// module is loaded, before anything is sent; without the module the meter
// support is said to be missing (status 3).
TEST_F(MeterEndToEnd, AnUnknownDriverAndAMissingModule)
{
    CliRun r = Tq08r({QStringLiteral("loopcheck"), QStringLiteral("CH1"), QStringLiteral("--unit=mA"),
                      QStringLiteral("--meter=fluke-287x:conn=/dev/ttyUSB0"), Port, Station});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("tq08r: --meter \"fluke-287x:conn=/dev/ttyUSB0\" refused: "
                                    "libsigrok knows no multimeter driver \"fluke-287x\" (sigrok-cli "
                                    "-L lists them)\n"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("tq08r"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ08R_CLI_PATH), program));
    QProcess p;
    p.setProgram(program);
    p.setArguments({QStringLiteral("meter"), QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/9")});
    p.start();
    r = FinishTq08r(p);
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: the meter support is not installed (the "
                                               "module tq08r-meter did not load: ")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
}

// Ctrl+C while the meter is being read at a point that does not settle: the
// read ends at the next reading, the output goes back, status 130. Any other
// signal that would end the program does the same, SIGALRM too, which the
// meter's own watchdog (a timer of the same signal) must not take for its own.
TEST_F(MeterEndToEnd, ASignalDuringAReadPutsTheOutputBack)
{
    Start({QStringLiteral("--meter-noise"), QStringLiteral("0.5")});
    const struct {
        int number;
        const char *name;
    } sent[] = {{SIGINT, "SIGINT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}};
    for (const auto &sig : sent) {
        SCOPED_TRACE(sig.name);
        CliRun r = Tq08r({QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
                          QStringLiteral("777"), Port, Station});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        QProcess p;
        StartTq08r(p, {QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                       QStringLiteral("--unit=mA"), meter, Port, Station,
                       QStringLiteral("--settle-readings=5"), QStringLiteral("--settle-timeout=60")});
        QString err;
        QDeadlineTimer deadline(20000);
        // A reading of the first point came: the meter is being read.
        while (!err.contains(QLatin1String("CH1 0 %: set")) && !deadline.hasExpired() &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(QLatin1String("CH1 0 %: set"))) << err.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), sig.number);
        QElapsedTimer took;
        took.start();
        r = FinishTq08r(p, 15000);
        r.err = err + r.err;
        EXPECT_EQ(r.status, 128 + sig.number) << r.err.toStdString();
        EXPECT_LT(took.elapsed(), 10000) << "the read went on after the signal";
        EXPECT_TRUE(r.err.contains(QLatin1String("CH1 put back to"))) << r.err.toStdString();
        EXPECT_EQ(OutputRaw(QStringLiteral("CH1")), 777);
    }
}

} // namespace
