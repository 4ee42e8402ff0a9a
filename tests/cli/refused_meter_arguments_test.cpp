// The meter's arguments the command line refuses: each with its one line
// and status 2, before the meter module is loaded, a port is opened or
// anything is sent. (An unknown driver needs the module to be told apart:
// see e2e_meter_test.cpp.)

#include <gtest/gtest.h>

#include "cli/commands/meter.h"
#include "cli/refusal_run.h"
#include "loopcheck/loopcheck.h"
#include "loopcheck/settling.h"
#include "meter/meter_address.h"

namespace
{

// One row: args is the command line without the program's name, beginning with the command. line
// is kept as a plain literal and read as Latin-1 when compared, so it has to stay ASCII or
// Latin-1.
struct Refusal {
    QStringList args;
    const char *line; // the whole line after "tq08r: " starts with this
};

// A complete meter address in the form the address rows below vary. Rows that use it are refused
// for something else, such as a settle option or a second argument.
const QString Meter = QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/5025");

// Most rows add one wrong argument to a complete loopcheck command. The later ones put meter
// options on commands that do not take them, or give the meter command too little or too much.
TEST(RefusedMeterArguments, EachGivesOneLineAndStatusTwo)
{
    // Channel, unit, port and station are all present, so what a row appends is the one thing left
    // to refuse.
    const QStringList check = {QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                               QStringLiteral("--unit=mA"), QStringLiteral("--port=3"),
                               QStringLiteral("--station=1")};
    const Refusal cases[] = {
        {check + QStringList{QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1")},
         "--meter \"scpi-dmm:conn=tcp-raw/127.0.0.1\" refused: conn=\"tcp-raw/127.0.0.1\" is no "
         "place a meter is reached"},
        {check + QStringList{QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.010/5025")},
         "--meter \"scpi-dmm:conn=tcp-raw/127.0.0.010/5025\" refused: "
         "conn=\"tcp-raw/127.0.0.010/5025\": \"127.0.0.010\" is no IPv4 address (four numbers of "
         "0 to 255, none written with a leading zero), and it is not looked up"},
        {check + QStringList{QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/256.1.1.1/5025")},
         "--meter \"scpi-dmm:conn=tcp-raw/256.1.1.1/5025\" refused: "
         "conn=\"tcp-raw/256.1.1.1/5025\": \"256.1.1.1\" is no IPv4 address (four numbers of 0 "
         "to 255, none written with a leading zero), and it is not looked up"},
        {check + QStringList{QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/1.2.3/5025")},
         "--meter \"scpi-dmm:conn=tcp-raw/1.2.3/5025\" refused: conn=\"tcp-raw/1.2.3/5025\": "
         "\"1.2.3\" is no IPv4 address"},
        // libsigrok would take the last of two without a word.
        {check + QStringList{QStringLiteral(
                     "--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/5025:conn=/dev/ttyUSB0")},
         "--meter \"scpi-dmm:conn=tcp-raw/127.0.0.1/5025:conn=/dev/ttyUSB0\" refused: conn= is "
         "given twice: give the meter's place once"},
        {check + QStringList{QStringLiteral(
                     "--meter=fluke-dmm:conn=/dev/ttyUSB0:serialcomm=2400/8n1:serialcomm=9600")},
         "--meter \"fluke-dmm:conn=/dev/ttyUSB0:serialcomm=2400/8n1:serialcomm=9600\" refused: "
         "serialcomm= is given twice: give the meter's line once"},
        {check + QStringList{QStringLiteral("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/99999")},
         "--meter \"scpi-dmm:conn=tcp-raw/127.0.0.1/99999\" refused: conn="},
        {check + QStringList{QStringLiteral("--meter=fluke-dmm:conn=ttyUSB0")},
         "--meter \"fluke-dmm:conn=ttyUSB0\" refused: conn=\"ttyUSB0\" is no place"},
        {check + QStringList{QStringLiteral("--meter=fluke-dmm:port=/dev/ttyUSB0")},
         "--meter \"fluke-dmm:port=/dev/ttyUSB0\" refused: \"port=/dev/ttyUSB0\" is no meter "
         "option"},
        {check + QStringList{QStringLiteral("--meter=Fluke 287")},
         "--meter \"Fluke 287\" refused: give the driver as sigrok-cli names it"},
        {check + QStringList{QStringLiteral("--meter=fluke-dmm:conn=/dev/ttyUSB0:serialcomm=fast")},
         "--meter \"fluke-dmm:conn=/dev/ttyUSB0:serialcomm=fast\" refused: serialcomm=\"fast\""},
        {check + QStringList{Meter, QStringLiteral("--settle-band=x")},
         "--settle-band \"x\" refused: give how far"},
        {check + QStringList{Meter, QStringLiteral("--settle-band=-0.01")},
         "--settle-band \"-0.01\" refused"},
        {check + QStringList{Meter, QStringLiteral("--settle-readings=three")},
         "--settle-readings \"three\" refused: give how many readings"},
        {check + QStringList{Meter, QStringLiteral("--settle-readings=1")},
         "--settle-readings \"1\" refused"},
        {check + QStringList{Meter, QStringLiteral("--settle-timeout=soon")},
         "--settle-timeout \"soon\" refused: give the seconds"},
        {check + QStringList{Meter, QStringLiteral("--dwell=2")},
         "give --meter (a meter reads each point) or --dwell (each point held), not both"},
        {check + QStringList{QStringLiteral("--settle-band=0.01")},
         "--settle-band goes with loopcheck and campaign --meter only"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=3"), Meter},
         "--meter goes with loopcheck, campaign and meter only"},
        {{QStringLiteral("meter"), Meter, QStringLiteral("--settle-readings=4")},
         "--settle-readings goes with loopcheck and campaign --meter only"},
        {{QStringLiteral("loopcheck"), QStringLiteral("CH1"), QStringLiteral("--scan")},
         "--scan goes with meter only"},
        {{QStringLiteral("meter")}, "meter needs --meter DRIVER:conn=... or --scan"},
        {{QStringLiteral("meter"), Meter, QStringLiteral("--scan")},
         "meter needs --meter DRIVER:conn=... or --scan"},
        {{QStringLiteral("meter"), Meter, QStringLiteral("--port=3")},
         "meter talks to the meter only: leave out --port"},
        {{QStringLiteral("meter"), Meter, QStringLiteral("CH1")}, "meter takes no argument \"CH1\""},
    };
    for (const Refusal &c : cases) {
        // Adds the row's command line to each failure reported until the end of this pass, so the
        // checks below need not name it themselves.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const RefusalRun r = RunRefused(c.args);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        // The text after the program's name is compared as a beginning, so a row may stop before
        // the explanation, as the one for port 99999 does after conn=.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tq08r: ") + QLatin1String(c.line)))
            << r.err.toStdString();
        // The messages quote what the user typed, and the count makes sure that the whole still
        // takes a single line.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

// The places a meter is reached that are taken, as sigrok writes them.
TEST(MeterAddress, TakesWhatSigrokTakes)
{
    // text is what a user writes after --meter=, and the other three are the parts it must be
    // split into.
    struct Case {
        const char *text;
        const char *driver;
        const char *conn;
        const char *serialcomm;
    };
    // Colons separate the parts, while the slashes and dots inside a part stay in its value:
    // 19200/7o1 and 1a86.e008 come out as written. A part that is not given comes out empty, so
    // victor-dmm alone is accepted with neither conn nor serialcomm.
    const Case cases[] = {
        {"scpi-dmm:conn=tcp-raw/192.0.2.80/5025", "scpi-dmm", "tcp-raw/192.0.2.80/5025", ""},
        {"fluke-dmm:conn=/dev/ttyUSB0", "fluke-dmm", "/dev/ttyUSB0", ""},
        {"uni-t-ut61e-ser:conn=/dev/ttyUSB1:serialcomm=19200/7o1", "uni-t-ut61e-ser",
         "/dev/ttyUSB1", "19200/7o1"},
        {"uni-t-ut61e:conn=1a86.e008", "uni-t-ut61e", "1a86.e008", ""},
        {"scpi-dmm:conn=usbtmc/1.7", "scpi-dmm", "usbtmc/1.7", ""},
        {"victor-dmm", "victor-dmm", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString refusal;
        const auto address = tq08cli::ParseMeterAddress(QString::fromLatin1(c.text), refusal);
        // This is an ASSERT because the lines below look into the optional, which must not be done
        // when it is empty. It ends the test at the first address refused, and prints the reason
        // that the parser left in refusal.
        ASSERT_TRUE(address.has_value()) << refusal.toStdString();
        EXPECT_EQ(address->driver, QLatin1String(c.driver));
        EXPECT_EQ(address->conn, QLatin1String(c.conn));
        EXPECT_EQ(address->serialcomm, QLatin1String(c.serialcomm));
    }
}

// N readings in a row within the band: the spread is of the last N only,
// and a band is met at its edge.
TEST(Settling, SettlesOnTheLastReadingsWithinTheBand)
{
    struct Case {
        QList<double> readings;
        double band;
        int settledAt; // 0: never
        double spread; // of the last three at the end
    };
    // In the second row the fifth reading leaves 11.9, 11.995 and 12.0, a spread of 0.1. The sixth
    // drops 11.9, and the spread from 11.995 to 12.002 is 0.007, within 0.01. The fourth row has a
    // spread inside its band but only two readings, so it does not settle.
    const Case cases[] = {
        {{12.0, 12.0, 12.0}, 0.01, 3, 0},
        {{10.0, 11.5, 11.9, 11.995, 12.0, 12.002}, 0.01, 6, 0.007},
        {{12.0, 12.02, 12.0, 12.02, 12.0}, 0.01, 0, 0.02},
        {{12.0, 12.01}, 0.01, 0, 0.01},
        // A spread equal to the band settles (binary fractions, exact).
        {{12.5, 12.0, 12.25, 12.0}, 0.25, 4, 0.25},
        {{12.5, 12.0, 12.375, 12.0}, 0.25, 0, 0.375},
    };
    for (const Case &c : cases) {
        // A new object for each row, so no reading of the row before counts towards the three
        // needed.
        tq08cli::Settling s({3, c.band, 10});
        int settledAt = 0;
        for (int i = 0; i < c.readings.size(); ++i) {
            // Take tells whether the rule is met with this reading. Only the first time is kept,
            // counted from 1 so that 0 can stand for never, and the readings after it are still
            // fed in.
            if (s.Take(c.readings[i]) && !settledAt)
                settledAt = i + 1;
        }
        EXPECT_EQ(settledAt, c.settledAt);
        // The spread gets a tolerance because values such as 12.002 and 11.995 have no exact
        // binary form. The last reading is handed back unchanged, so it can be compared exactly.
        EXPECT_NEAR(s.Spread(), c.spread, 1e-9);
        EXPECT_EQ(s.Last(), c.readings.back());
    }
}

// The line for a point with fewer readings than the settle rule needs: how
// many came, and a settle time that holds twice the rule's readings at the
// pace they came.
TEST(MeterWords, TooFewReadingsSayHowManyCameAndWhatToChange)
{
    // Each arg() call below fills the lowest numbered place still open, so the calls must come in
    // the order %1 to %4. The sign in 25 % is left alone because no digit follows it.
    const QString start = QStringLiteral("the meter gave %1 at CH2 25 % in the settle time of %2 s, "
                                         "and the settle rule needs %3 in a row: the point cannot "
                                         "be judged; give a longer --settle-timeout%4, fewer "
                                         "--settle-readings, or set the meter to read faster");
    const struct {
        int count, readings;
        double timeoutS;
        const char *got, *longer;
    } cases[] = {
        {0, 3, 0.3, "no reading", ""},
        {1, 3, 1.5, "1 reading", " (this meter gave one about every 1.5 s: 9 s or more)"},
        {2, 3, 1.5, "2 readings", " (this meter gave one about every 0.8 s: 5 s or more)"},
        {4, 5, 2, "4 readings", " (this meter gave one about every 0.5 s: 5 s or more)"},
        {1, 100, 3000, "1 reading", " (this meter gave one about every 3000.0 s: 3600 s or more)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.got);
        // Point and rule are made anew for each row, because the call also writes its verdict into
        // the point.
        tq08cli::LoopPoint p;
        tq08cli::LoopMeter rule;
        rule.settleReadings = c.readings;
        rule.settleTimeoutS = c.timeoutS;
        // The function gives its outcome in two ways: the returned Failure carries the exit code
        // and the line to print, and p is marked so that the point's own result says the same.
        const tq08cli::Failure f = tq08cli::TooFewReadings(p, rule, QStringLiteral("CH2 25 %"), c.count);
        EXPECT_EQ(f.code, tq08cli::ExitNotJudged);
        EXPECT_EQ(f.line, start.arg(QLatin1String(c.got))
                              .arg(c.timeoutS)
                              .arg(c.readings)
                              .arg(QLatin1String(c.longer)));
        EXPECT_EQ(p.result, tq08cli::PointResult::TooFewReadings);
    }
}

} // namespace
