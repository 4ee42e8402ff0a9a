// The loop check without a module: its test points and their rounding, the
// judgement of a reading, the verdict, the printable sheet, and the
// arguments it refuses before anything is sent.

#include <gtest/gtest.h>

#include <limits>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QXmlStreamReader>

#include "cli/cli.h"
#include "cli/refusal_run.h"
#include "loopcheck/loop_sheet.h"
#include "loopcheck/loopcheck.h"
#include "support/fake_port_library.h"
#include "support/sheet_reader.h"

using namespace tq08cli;
using tq08::Unit;

namespace
{

// Runs the steps of a loop check one by one on figures worked out by hand, from the option texts
// to the printed page. SampleReport gives one channel with five points of known outcome; the
// verdict and sheet tests each take their own copy and change it as needed. Sheets come from
// LoopSheetHtml and pass through Parse, so the checks can look at decoded elements, table cells
// and text as well as at the raw HTML. The command line tests run whole argument lists and compare
// exit status and message.
TEST(LoopCheckPoints, EachPointSetsTheRoundedRawValueOfItsShareOfTheSpan)
{
    // The percentage is taken of the span, but the raw value is scaled by the module's full range
    // of 20 mA or 10 V. So 25 % of 4 to 20 mA is 8 mA, and 8 × 16000 / 20 gives 6400.
    struct Case {
        Unit unit;
        double low, high, percent;
        int32_t raw; // worked out by hand: value × 16000 / full scale
    } cases[] = {
        {Unit::Milliamps, 0, 20, 0, 0},
        {Unit::Milliamps, 0, 20, 100, 16000},
        {Unit::Milliamps, 4, 20, 0, 3200},     // 4 mA
        {Unit::Milliamps, 4, 20, 25, 6400},    // 8 mA
        {Unit::Milliamps, 4, 20, 50, 9600},    // 12 mA
        {Unit::Milliamps, 4, 20, 75, 12800},   // 16 mA
        {Unit::Volts, 2, 10, 50, 9600},        // 6 V
        {Unit::Volts, 0, 10, 33.3, 5328},      // 3.33 V
        {Unit::Volts, 0, 10, 0.01, 2},         // 0.001 V = 1.6, rounded up
        {Unit::Milliamps, 0, 20, 12.34567, 1975}, // 2.469134 mA = 1975.31
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RawOfPercent(c.percent, {c.low, c.high}, c.unit), c.raw)
            << c.low << "-" << c.high << " at " << c.percent << " %";
    }
}

// The parsers return an empty result for text they refuse. Those for points and spans also take a
// string for the reason; those for tolerances and channels don't, so their callers have to word
// the message.
TEST(LoopCheckPoints, ListsSpansTolerancesAndChannelsAreReadOrRefused)
{
    QString refusal;
    EXPECT_EQ(ParsePercentPoints(QStringLiteral("0,25,50,75,100"), refusal),
              (QList<double>{0, 25, 50, 75, 100}));
    // One bad entry refuses the whole list: a gap between two commas is not skipped, and an empty
    // text is not taken as a list without points.
    for (const char *bad : {"0,110", "-5", "10,,20", "a", ""})
        EXPECT_FALSE(ParsePercentPoints(QString::fromLatin1(bad), refusal)) << bad;
    // Values within the module's range, also outside the span.
    EXPECT_EQ(ParseValuePoints(QStringLiteral("4,12,3.8"), Unit::Milliamps, refusal),
              (QList<double>{4, 12, 3.8}));
    // A value below the span has a negative share: (3 - 4) / 16 is -6.25 %. Points given as values
    // may thus lie outside the 0 to 100 that points given in percent must keep to.
    EXPECT_EQ(PercentOfValue(3, {4, 20}), -6.25);
    EXPECT_EQ(PercentOfValue(12, {4, 20}), 50);
    for (const char *bad : {"20.5", "-1", "x", "4,,8"})
        EXPECT_FALSE(ParseValuePoints(QString::fromLatin1(bad), Unit::Milliamps, refusal)) << bad;

    const auto span = ParseSpan(QStringLiteral("4-20"), Unit::Milliamps, refusal);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->low, 4);
    EXPECT_EQ(span->high, 20);
    EXPECT_TRUE(ParseSpan(QStringLiteral("2-10"), Unit::Volts, refusal));
    // A span needs two ends in rising order within the module's range. Equal ends are refused too,
    // since a span of no width has no percentages.
    for (const char *bad : {"4-21", "20-4", "5-5", "4", "4-12-20", "a-b"})
        EXPECT_FALSE(ParseSpan(QString::fromLatin1(bad), Unit::Milliamps, refusal)) << bad;
    // The limit follows the unit: 12 would fit within 20 mA but not within 10 V.
    EXPECT_FALSE(ParseSpan(QStringLiteral("2-12"), Unit::Volts, refusal));

    struct Tol {
        // A percent sign makes the number a share of the span; without one it is in the output's
        // own unit, written out or not. A space before the sign or the unit is accepted.
        const char *text;
        double number;
        bool percent;
    } tols[] = {{"0.5%", 0.5, true}, {"1 %", 1, true}, {"0.05", 0.05, false},
                {"0.05mA", 0.05, false}, {"0.1 mA", 0.1, false}};
    for (const Tol &t : tols) {
        const auto tol = ParseTolerance(QString::fromLatin1(t.text), Unit::Milliamps);
        ASSERT_TRUE(tol) << t.text;
        EXPECT_EQ(tol->number, t.number) << t.text;
        EXPECT_EQ(tol->percentOfSpan, t.percent) << t.text;
    }
    // A tolerance in volts is refused for a milliamp output, not converted, and a negative one is
    // no tolerance.
    for (const char *bad : {"abc", "%", "-1%", "0.5 V", "half"})
        EXPECT_FALSE(ParseTolerance(QString::fromLatin1(bad), Unit::Milliamps)) << bad;
    const LoopSpan live{4, 20};
    // The two conversions are each other's inverse over the width of the span, here 16 mA: 0.5 %
    // of 16 is 0.08 mA, and 0.08 of 16 is 0.5 %.
    EXPECT_DOUBLE_EQ((LoopTolerance{0.5, true}.InUnit(live)), 0.08);
    EXPECT_DOUBLE_EQ((LoopTolerance{0.08, false}.InPercent(live)), 0.5);

    // Channels are written from CH1 but counted from 0, so CH2 gives 1. Case doesn't matter, and
    // the second end of a range may repeat the CH or leave it out.
    const QMap<QString, QList<int>> channels = {{QStringLiteral("CH2"), {1}},
                                                {QStringLiteral("ch4"), {3}},
                                                {QStringLiteral("CH1-4"), {0, 1, 2, 3}},
                                                {QStringLiteral("CH2-CH3"), {1, 2}},
                                                {QStringLiteral("all"), {0, 1, 2, 3}}};
    for (auto it = channels.begin(); it != channels.end(); ++it)
        EXPECT_EQ(ParseChannels(it.key()), it.value()) << it.key().toStdString();
    // A range that runs backwards or leaves CH1 to CH4 is refused as a whole, not cut down to the
    // channels that exist.
    for (const char *bad : {"CH5", "CH0", "CH3-1", "CH1-5", "every", ""})
        EXPECT_FALSE(ParseChannels(QString::fromLatin1(bad))) << bad;
}

TEST(LoopCheckJudgement, AReadingPassesUpToTheToleranceItself)
{
    struct Case {
        // The limit counts as a pass, so the comparison must absorb binary noise without widening
        // the tolerance noticeably. The sum 0.1 + 0.2 is slightly above 0.3 as a double and still
        // passes with a tolerance of 0, while 8.0001 against 8 fails.
        double measured, expected, tolerance;
        bool pass;
    } cases[] = {
        {8.08, 8, 0.08, true}, // exactly at the limit, though 8.08 - 8 > 0.08 in binary
        {7.92, 8, 0.08, true},
        {8.0801, 8, 0.08, false},
        {7.9199, 8, 0.08, false},
        {8, 8, 0, true},
        {8.0001, 8, 0, false},
        {0.3, 0.1 + 0.2, 0, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WithinTolerance(Deviation(c.measured, c.expected), c.tolerance), c.pass)
            << c.measured << " against " << c.expected << " ± " << c.tolerance;
    }
    // Deviations are written with four decimals in the unit and three in percent. A plus sign is
    // written out, so that the direction of an error can be read from the text alone.
    EXPECT_EQ(SignedUnitText(Deviation(8.02, 8)), QStringLiteral("+0.0200"));
    EXPECT_EQ(SignedUnitText(Deviation(7.99, 8)), QStringLiteral("-0.0100"));
    EXPECT_EQ(SignedPercentText(0.02 * 100 / 16), QStringLiteral("+0.125"));
    EXPECT_EQ(SignedPercentText(-0.3125), QStringLiteral("-0.313")); // halves away from zero
    // The sign is decided after rounding: -0.0001 rounds to zero and loses its minus, so no text
    // reads as a negative zero.
    EXPECT_EQ(SignedPercentText(-0.0001), QStringLiteral("0.000"));
    EXPECT_EQ(SignedUnitText(0), QStringLiteral("0.0000"));
    EXPECT_EQ(SignedUnitText(-0.00004), QStringLiteral("0.0000"));
    EXPECT_EQ(SignedUnitText(0.00005), QStringLiteral("+0.0001"));
}

// Returns a new report by value each time, so a test can change its copy freely. The points are
// chosen so that the verdict has something to count in each group: three measured, one of them
// failed, one seen and one skipped.
LoopReport SampleReport()
{
    LoopReport r;
    r.port = QStringLiteral("COM3");
    // The brackets and the ampersand have a meaning in HTML, so this name shows whether the sheet
    // escapes what it is given.
    r.device = QStringLiteral("/dev/pts/<7>&x");
    r.station = 1;
    r.randomId = 4711;
    r.unit = Unit::Milliamps;
    r.span = {4, 20};
    r.tolerance = {0.5, true}; // ±0.08 mA
    r.when = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 15));
    LoopChannel c;
    c.ch = 1;
    // Raw 3200 is 4 mA (3200 × 20 / 16000), the figure the sheet gives for the output before the
    // check.
    c.before = 3200;
    c.restored = true;
    // 0 %: 4 mA measured 4.01; 25 %: seen; 50 %: skipped; 75 %: 16.5 fails;
    // 100 %: 19.95 passes.
    c.points = {{0, 3200, 3200, 4.01, PointResult::Pass},
                {25, 6400, 6400, std::nullopt, PointResult::Seen},
                {50, 9600, 9600, std::nullopt, PointResult::Skipped},
                {75, 12800, 12800, 16.5, PointResult::Fail},
                {100, 16000, 16000, 19.95, PointResult::Pass}};
    r.channels = {c};
    return r;
}

// The cases build on one another: each changes the report left by the one before, so their order
// matters.
TEST(LoopCheckVerdict, EachEndingHasItsWord)
{
    LoopReport r = SampleReport();
    LoopVerdict v = Verdict(r);
    EXPECT_EQ(v.word, QStringLiteral("fail"));
    EXPECT_TRUE(v.anyFailed);
    // The tolerance of 0.5 % appears in milliamps, 0.0800. Measured points are counted whether
    // they passed or failed: those at 0, 75 and 100 % make three of five.
    EXPECT_EQ(v.line, QStringLiteral("FAIL: 1 measured point outside ±0.0800 mA; 3 of 5 points "
                                     "measured, 1 seen, 1 skipped"));

    // Now 0.05 mA off the expected 16 mA and within the 0.08 allowed. The result is set along with
    // the figure, so that the two agree.
    r.channels[0].points[3].measured = 16.05;
    r.channels[0].points[3].result = PointResult::Pass;
    v = Verdict(r);
    EXPECT_EQ(v.word, QStringLiteral("pass"));
    EXPECT_FALSE(v.anyFailed);

    // From here on no point has failed, so the way the check ended decides the word, although two
    // points still stand as passed.
    r.end = LoopEnd::Quit;
    r.channels[0].points[4].result = PointResult::NotDone;
    EXPECT_EQ(Verdict(r).word, QStringLiteral("incomplete"));
    r.end = LoopEnd::Interrupted;
    EXPECT_EQ(Verdict(r).word, QStringLiteral("interrupted"));
    r.end = LoopEnd::LineLost;
    EXPECT_EQ(Verdict(r).word, QStringLiteral("lost"));

    // The check is complete again, but no point has a measured value any more. That earns the word
    // held, because a pass would claim measurements that were not made.
    r.end = LoopEnd::Done;
    r.dwellSeconds = 2;
    for (LoopPoint &p : r.channels[0].points) {
        p.measured.reset();
        p.result = PointResult::Held;
    }
    EXPECT_EQ(Verdict(r).word, QStringLiteral("held"));
}

// The sheet parsed as XML: well formed, so a browser reads it as meant.
struct ParsedSheet {
    // Stays false until Parse copies the reader's answer. Tests assert it before they look at the
    // other fields and print the error text if it fails.
    bool wellFormed = false;
    QString error;
    QStringList elements;                    // every element's name in order
    QList<QXmlStreamAttributes> circles;     // the chart's points
    QList<QStringList> rows;                 // the cells of each table row of points
    QStringList sections;                    // the id of each channel section
    QString text;                            // all text
};

// Sorts what ReadSheet found into the lists the tests need. Circles and sections keep the order in
// which the reader lists the elements, which the chart checks rely on when they address circles by
// index.
ParsedSheet Parse(const QString &html)
{
    const Sheet sheet = ReadSheet(html);
    ParsedSheet s;
    for (const Sheet::Element &e : sheet.elements) {
        s.elements << e.name;
        if (e.name == QLatin1String("circle"))
            s.circles << e.attributes;
        if (e.name == QLatin1String("section"))
            s.sections << e.attributes.value(QLatin1String("id")).toString();
    }
    // Only rows of class point are taken, so the number of rows equals the number of test points
    // and other table rows can't upset the comparison.
    for (const Sheet::Row &row : sheet.rows)
        if (row.cls == QLatin1String("point"))
            s.rows << row.cells;
    s.text = sheet.text;
    s.wellFormed = sheet.wellFormed;
    s.error = sheet.error;
    return s;
}

TEST(LoopSheet, IsOneSelfContainedPageWithEveryPointsFiguresAndItsChart)
{
    const QString html = LoopSheetHtml(SampleReport());
    const ParsedSheet s = Parse(html);
    ASSERT_TRUE(s.wellFormed) << s.error.toStdString();
    EXPECT_TRUE(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    EXPECT_EQ(s.elements.count(QStringLiteral("html")), 1);
    EXPECT_EQ(s.elements.count(QStringLiteral("body")), 1);
    // Nothing to run and nothing to fetch.
    EXPECT_EQ(s.elements.count(QStringLiteral("script")), 0);
    EXPECT_EQ(s.elements.count(QStringLiteral("img")), 0);
    EXPECT_EQ(s.elements.count(QStringLiteral("link")), 0);
    // These are searched in the raw HTML because a style sheet can fetch through url() or @import
    // without any element that the counts above would notice.
    for (const char *fetch : {"src=", "href=", "url(", "@import"})
        EXPECT_FALSE(html.contains(QLatin1String(fetch))) << fetch;
    EXPECT_TRUE(html.contains(QLatin1String("size: A4")));

    // The module, the channel, the unit and the date.
    for (const char *fact : {"COM3 (/dev/pts/<7>&x)", "4711", "CH2", "4 to 20 mA",
                             "2026-12-14 09:30:15", "±0.0800 mA (0.5 % of span)"})
        EXPECT_TRUE(s.text.contains(QString::fromUtf8(fact))) << fact;
    // Its port went in escaped.
    EXPECT_TRUE(html.contains(QLatin1String("/dev/pts/&lt;7&gt;&amp;x")));
    EXPECT_FALSE(html.contains(QLatin1String("<7>")));

    // Each point: percent, set, read back, measured, deviation, % of span,
    // result.
    const QList<QStringList> rows = {
        {"0", "4.0000", "4.0000", "4.0100", "+0.0100", "+0.063", "pass"},
        {"25", "8.0000", "8.0000", "", "", "", "seen"},
        {"50", "12.0000", "12.0000", "", "", "", "skipped"},
        {"75", "16.0000", "16.0000", "16.5000", "+0.5000", "+3.125", "fail"},
        {"100", "20.0000", "20.0000", "19.9500", "-0.0500", "-0.313", "pass"},
    };
    EXPECT_EQ(s.rows, rows);

    // The chart: one point per measured reading, placed by expected (right)
    // and measured (up), the failed one marked so; the deviation chart
    // beside it has the same points.
    ASSERT_EQ(s.circles.size(), 6);
    // Three readings appear on two charts, which makes six circles: 0 to 2 belong to the first
    // chart and 3 to 5 to the second, in the same order. The arrays serve both.
    const char *expected[] = {"4.0000", "16.0000", "20.0000"};
    const char *measured[] = {"4.0100", "16.5000", "19.9500"};
    const char *cls[] = {"measured pass", "measured fail", "measured pass"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.circles[i].value(QLatin1String("data-expected")), QLatin1String(expected[i]));
        EXPECT_EQ(s.circles[i].value(QLatin1String("data-measured")), QLatin1String(measured[i]));
        EXPECT_EQ(s.circles[i].value(QLatin1String("class")), QLatin1String(cls[i]));
    }
    auto at = [&](int i, const char *a) {
        return s.circles[i].value(QLatin1String(a)).toDouble();
    };
    // The range drawn is the span, 4 to 20 mA, and 0.8 mA on either side,
    // on both axes.
    using G = SheetChart;
    // Drawing units per milliamp. The axis starts at 3.2 mA and is 16 + 2 × 0.8 = 17.6 mA long, so
    // the expected 4, 16 and 20 mA lie 0.8, 12.8 and 16.8 mA from the left edge.
    const double per = (G::Right - G::Left) / 17.6;
    EXPECT_NEAR(at(0, "cx"), G::Left + 0.8 * per, 0.1);
    EXPECT_NEAR(at(1, "cx"), G::Left + 12.8 * per, 0.1);
    EXPECT_NEAR(at(2, "cx"), G::Left + 16.8 * per, 0.1);
    // In SVG, y grows downwards, so a higher reading is subtracted from the bottom edge: 16.5 mA
    // lies 16.5 - 3.2 = 13.3 mA above it.
    const double up = (G::Bottom - G::Top) / 17.6;
    EXPECT_NEAR(at(0, "cy"), G::Bottom - 0.81 * up, 0.1);
    EXPECT_NEAR(at(1, "cy"), G::Bottom - 13.3 * up, 0.1);
    EXPECT_NEAR(at(2, "cy"), G::Bottom - 16.75 * up, 0.1);
    EXPECT_EQ(s.elements.count(QStringLiteral("svg")), 2);
    EXPECT_EQ(s.elements.count(QStringLiteral("polygon")), 1); // the tolerance band
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(s.circles[i].value(QLatin1String("data-expected")), QLatin1String(expected[i - 3]));
        // The second chart's circles carry the same outcome behind another first word, so
        // "measured fail" becomes "deviation fail".
        EXPECT_EQ(s.circles[i].value(QLatin1String("class")),
                  QString::fromLatin1(cls[i - 3]).replace(QLatin1String("measured"),
                                                          QLatin1String("deviation")));
    }

    // The verdict and both signatures.
    EXPECT_TRUE(s.text.contains(Verdict(SampleReport()).line));
    EXPECT_TRUE(s.text.contains(QLatin1String("Technician")));
    EXPECT_TRUE(s.text.contains(QLatin1String("Witness")));
    EXPECT_TRUE(s.text.contains(QLatin1String("Before the check 4.0000 mA; put back afterwards.")));
}

TEST(LoopSheet, AllChannelsMakeOneSheetWithASectionEach)
{
    LoopReport r = SampleReport();
    // Copied before the list is cleared, because a reference into it would then point at a
    // destroyed channel.
    const LoopChannel one = r.channels[0];
    r.channels.clear();
    for (int ch = 0; ch < 4; ++ch) {
        LoopChannel c = one;
        c.ch = ch;
        r.channels.append(c);
    }
    r.channels[3].restored = false;
    // Brackets once more, this time in a message. They have to be escaped for the page to stay
    // well formed, and come back as written in the decoded text.
    r.channels[3].restoreNote = QStringLiteral("no reply <from> station 1");
    const QString html = LoopSheetHtml(r);
    const ParsedSheet s = Parse(html);
    ASSERT_TRUE(s.wellFormed) << s.error.toStdString();
    EXPECT_EQ(s.sections, (QStringList{"CH1", "CH2", "CH3", "CH4"}));
    // Four times the single sheet: two charts, six circles and five rows for each channel, still
    // within one html element.
    EXPECT_EQ(s.elements.count(QStringLiteral("svg")), 8);
    EXPECT_EQ(s.circles.size(), 24);
    EXPECT_EQ(s.rows.size(), 20);
    EXPECT_EQ(s.elements.count(QStringLiteral("html")), 1);
    EXPECT_TRUE(s.text.contains(QLatin1String("not put back: no reply <from> station 1")));
}

// Refused before the port is opened: one line, status 2.
TEST(LoopCheckRefusals, BadInputIsRefusedBeforeAnythingIsSent)
{
    // A new empty folder, so that the check at the end can tell whether a refused run left
    // anything in it.
    QTemporaryDir dir;
    const QString p = QStringLiteral("--port=3");
    const QString w = QStringLiteral("--station=1");
    const QString mA = QStringLiteral("--unit=mA");
    const QString l = QStringLiteral("loopcheck");
    const QString ch2 = QStringLiteral("CH2");
    const QString d = QStringLiteral("--dwell=1");
    const QString noFolder = dir.filePath(QStringLiteral("missing/sheet.html"));
    // Every argument list names a port, so a missing port can't be the reason for a refusal. The
    // tolerance of 126 % is just too large: of a 16 mA span it is 20.16 mA, above the whole range
    // of 20 mA.
    struct Case {
        QStringList args;
        const char *line; // the line after "tq08r: " starts with it
    } cases[] = {
        {{l, ch2, mA, p, d}, "loopcheck writes to the module: give its station"},
        {{l, QStringLiteral("CH5"), mA, p, w, d}, "unknown channel \"CH5\""},
        {{l, QStringLiteral("CH1-6"), mA, p, w, d}, "unknown channel \"CH1-6\""},
        {{l, mA, p, w, d}, "loopcheck takes one channel argument"},
        {{l, ch2, QStringLiteral("CH3"), mA, p, w, d}, "loopcheck takes one channel argument"},
        {{l, ch2, p, w, d}, "loopcheck measures in volts or milliamps"},
        {{l, ch2, QStringLiteral("--unit=raw"), p, w, d},
         "loopcheck measures in volts or milliamps"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--points=0,50,110")},
         "--points refused: \"110\" is no point from 0 to 100 (%)"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--points=-5,50")}, "--points refused: \"-5\""},
        {{l, ch2, mA, p, w, d, QStringLiteral("--values=4,25")},
         "--values refused: \"25\" is no value within 0 to 20 mA"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--values=4"), QStringLiteral("--points=0")},
         "give the test points either in % (--points) or in mA (--values), not both"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--tolerance=abc")},
         "--tolerance \"abc\" refused: give a number"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--tolerance=-1%")}, "--tolerance \"-1%\" refused"},
        // The module's whole range itself is taken: the refusal is the next option's.
        {{l, ch2, mA, p, w, QStringLiteral("--tolerance=20"), QStringLiteral("--dwell=0")},
         "--dwell \"0\" refused"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--tolerance=1e308")},
         "--tolerance \"1e308\" refused: give at most the module's whole range (20 mA)"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--span=4-20"), QStringLiteral("--tolerance=126%")},
         "--tolerance \"126%\" refused: give at most the module's whole range (20 mA)"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--span=4-25")}, "--span \"4-25\" refused"},
        {{l, ch2, QStringLiteral("--unit=V"), p, w, d, QStringLiteral("--span=4-20")},
         "--span \"4-20\" refused: give LOW-HIGH in V within 0 to 10 V"},
        {{l, ch2, mA, p, w, QStringLiteral("--dwell=0")}, "--dwell \"0\" refused"},
        {{l, ch2, mA, p, w, QStringLiteral("--dwell=soon")}, "--dwell \"soon\" refused"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--sheet=") + noFolder},
         "--sheet \"%1\" cannot be written"},
        {{l, ch2, mA, p, w, d, QStringLiteral("--sheet=") + dir.path()},
         "--sheet \"%2\" cannot be written"},
        {{QStringLiteral("get"), QStringLiteral("id"), p, QStringLiteral("--points=0,50")},
         "--points goes with loopcheck only"},
        {{QStringLiteral("show"), p, QStringLiteral("--sheet=x.html")},
         "--sheet goes with loopcheck only"},
    };
    for (const Case &c : cases) {
        const RefusalRun r = RunRefused(c.args);
        const int status = r.status;
        const QString &out = r.out, &err = r.err;
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        // The temporary paths are known only at run time, so the table holds %1 for the file in
        // the missing folder and %2 for the folder itself, which can't be written as a file.
        const QString want = QStringLiteral("tq08r: ") +
                             QString::fromUtf8(c.line).replace(QLatin1String("%1"), noFolder)
                                 .replace(QLatin1String("%2"), dir.path());
        EXPECT_EQ(status, ExitUsage) << label;
        EXPECT_TRUE(out.isEmpty()) << label;
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << label << ": " << err.toStdString();
        EXPECT_TRUE(err.startsWith(want)) << label << "\n  got:  " << err.toStdString()
                                          << "  want: " << want.toStdString();
    }
    // Checked after all rows: the missing folder was not created for the sheet, and nothing else
    // was written beside it.
    EXPECT_FALSE(QFile::exists(noFolder));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(LoopCheckRefusals, TheSheetCheckLeavesNoFileBehind)
{
    // A path that can be written is checked and the check leaves nothing;
    // the command then stops at the missing port, still before sending.
    QTemporaryDir dir;
    const QString sheet = dir.filePath(QStringLiteral("sheet.html"));
    FakePortLibrary lib;
    QString out, err;
    QTextStream o(&out), e(&err);
    const int status = tq08cli::Run({QStringLiteral("loopcheck"), QStringLiteral("CH1"),
                            QStringLiteral("--unit=V"), QStringLiteral("--station=1"),
                            QStringLiteral("--dwell=1"), QStringLiteral("--sheet=") + sheet},
                           lib.ports, o, e);
    e.flush();
    EXPECT_EQ(status, ExitUsage);
    // The complaint about the port shows that the run got past the sheet option, so the path was
    // accepted.
    EXPECT_TRUE(err.startsWith(QLatin1String("tq08r: no port given"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(sheet));
}

} // namespace

namespace
{

TEST(LoopCheckHelp, ItsHelpListsItsOptionsAndTheExitStatusOfAFailedPoint)
{
    FakePortLibrary lib;
    QString out, err;
    QTextStream o(&out), e(&err);
    EXPECT_EQ(tq08cli::Run({QStringLiteral("help"), QStringLiteral("loopcheck")}, lib.ports, o, e),
              ExitOk);
    o.flush();
    EXPECT_TRUE(out.startsWith(QLatin1String("Usage: tq08r loopcheck CHn|CH1-4|all")));
    for (const char *option : {"--points <list>", "--values <list>", "--span <lo-hi>",
                               "--tolerance <t>", "--dwell <seconds>", "--leave",
                               "--sheet <file>", "--as-found <file>"})
        EXPECT_TRUE(out.contains(QLatin1String(option))) << option;
    // Emptied so that the next check can't be met by text from the first help page.
    out.clear();
    EXPECT_EQ(tq08cli::Run({QStringLiteral("--help")}, lib.ports, o, e), ExitOk);
    o.flush();
    EXPECT_TRUE(out.contains(QLatin1String("7 a loop-check point measured outside the tolerance")))
        << out.toStdString();
    // Covers both runs: printing help must not touch the port library.
    EXPECT_TRUE(lib.Untouched());
}

// A reading is a number within 100000 of the unit either way, the limit
// itself included.
TEST(LoopCheckPoints, AReadingIsPlausibleUpToItsLimit)
{
    // Values just past the limit are tried on both sides. NaN needs its own row because it
    // compares false with every limit, so a check that only asks whether a value is too large
    // would let it through.
    const struct {
        double value;
        bool plausible;
    } cases[] = {{0, true},
                 {12.01, true},
                 {100000, true},
                 {-100000, true},
                 {100000.001, false},
                 {-100000.001, false},
                 {1e308, false},
                 {std::numeric_limits<double>::infinity(), false},
                 {std::numeric_limits<double>::quiet_NaN(), false}};
    for (const auto &c : cases)
        EXPECT_EQ(PlausibleReading(c.value), c.plausible) << c.value;
}

} // namespace
