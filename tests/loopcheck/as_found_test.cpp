// As found and as left without a module: the earlier result read and
// refused, its points paired with this check's, the deviation chart's
// reach, and the sheet and the JSON that carry both checks.

#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "cli/refusal_run.h"
#include "files/files.h"
#include "loopcheck/as_found.h"
#include "loopcheck/loop_sheet.h"
#include "loopcheck/sheet_charts.h"
#include "support/sheet_reader.h"

#include <sys/stat.h>

using namespace tq08cli;
using tq08::Unit;

namespace
{

// The --json result of a check of CH2 on a 4-20 mA loop, as tq08r writes
// it: 0 % measured 4.01, 50 % seen, 75 % measured 16.16 (1 % of the span
// off: a fail at 0.5 %), 100 % measured 19.98.
const char *const FoundJson = R"({
  "port": "COM3", "device": "/dev/pts/7", "station": 1, "id": 4711, "unit": "mA",
  "span": [4, 20], "tolerance": 0.08, "tolerancePercent": 0.5,
  "date": "2026-12-01T08:15:00",
  "channels": [
    {"channel": "CH2", "restored": true, "left": false, "before": 5, "beforeRaw": 4000,
     "points": [
       {"point": 0, "set": 4, "raw": 3200, "readBack": 4, "readBackRaw": 3200,
        "measured": 4.01, "deviation": 0.01, "deviationPercent": 0.063, "result": "pass"},
       {"point": 50, "set": 12, "raw": 9600, "result": "seen"},
       {"point": 75, "set": 16, "raw": 12800, "measured": 16.16, "deviation": 0.16,
        "deviationPercent": 1, "result": "fail"},
       {"point": 100, "set": 20, "raw": 16000, "measured": 19.98, "result": "pass"}]},
    {"channel": "CH3", "restored": true, "left": false,
     "points": [{"point": 0, "set": 4, "raw": 3200, "measured": 4, "result": "pass"}]}],
  "verdict": "fail",
  "summary": "FAIL: 1 measured point outside ±0.0800 mA; 4 of 5 points measured, 1 seen"
})";

// Gives a test a folder of its own that goes away with it, and the means to put a result file
// there, whole or edited, so that the reader works on real files.
class AsFoundFile : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    // Truncate lets a second call with the same name replace the first file, which the loops over
    // cases rely on, as they reuse found.json. The file is closed, and so written out, when `f`
    // goes out of scope, before the caller can read it.
    QString Write(const QByteArray &text, const QString &name = QStringLiteral("found.json"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    // The sample with `from` replaced by `to` (once, where it must be).
    QString Edited(const char *from, const char *to)
    {
        // QByteArray::replace changes each occurrence, so `from` has to be long enough to fit one
        // place: "raw": 12800 is, while "result": "pass" stands in the sample three times.
        QByteArray text(FoundJson);
        // Guards the tables of edits: if the sample were reworded, an edit that no longer fits
        // would leave a valid file, and the failure would point at the reader.
        EXPECT_TRUE(text.contains(from)) << from;
        text.replace(from, to);
        return Write(text);
    }
};

TEST_F(AsFoundFile, AResultOfTheCommandIsReadWithEveryPoint)
{
    // Says why when nothing is read; the result itself is then empty.
    QString refusal;
    const auto found = ReadAsFound(Write(FoundJson), Unit::Milliamps, refusal);
    // Ends the test on a failure, as the lines below dereference `found`.
    ASSERT_TRUE(found) << refusal.toStdString();
    EXPECT_EQ(found->randomId, 4711);
    EXPECT_EQ(found->span.low, 4);
    EXPECT_EQ(found->span.high, 20);
    EXPECT_DOUBLE_EQ(found->tolerance, 0.08);
    // The date in the file names no zone, so it is compared as local time.
    EXPECT_EQ(found->when, QDateTime(QDate(2026, 12, 1), QTime(8, 15)));
    EXPECT_EQ(found->verdict, QStringLiteral("fail"));
    ASSERT_EQ(found->channels.size(), 2);
    // Channels count from 0 inside the program: CH2 of the file is 1 here.
    EXPECT_EQ(found->channels[0].ch, 1);
    EXPECT_EQ(found->channels[1].ch, 2);
    const QList<AsFoundPoint> &p = found->channels[0].points;
    ASSERT_EQ(p.size(), 4);
    // The sample has 800 raw steps to a milliampere (3200 for 4 mA, 16000 for 20 mA), so 12800 is
    // the point at 16 mA.
    EXPECT_EQ(p[2].raw, 12800);
    EXPECT_EQ(p[2].measured, 16.16);
    EXPECT_EQ(p[2].result, QStringLiteral("fail"));
    // A point that was seen but not measured has no value at all, as a 0 would be a reading.
    EXPECT_FALSE(p[1].measured);
    // Channel() points into the list that `found` owns, so the pointer is good as long as that
    // list stands unchanged. For a channel the check does not hold it is null, here CH1.
    EXPECT_EQ(found->Channel(2), &found->channels[1]);
    EXPECT_EQ(found->Channel(0), nullptr);
}

// Each way a file can fail to be a check's result, and the refusal's words.
TEST_F(AsFoundFile, WhatIsNoResultOfTheCommandIsRefusedWithItsReason)
{
    // The refusals about the content open with this and then name the field, with channels and
    // points counted from 0, as in channels[0].points[2].raw.
    const QString noResult = QStringLiteral("it is no result of tq08r loopcheck --json: ");
    // A row breaks one rule by one edit. A measured 16.04 marked "fail" lies 0.04 mA from the set
    // 16, inside the 0.08, so mark and number contradict each other. A point can lie from -25 % to
    // 100 % because the module gives 0 to 20 mA: 0 mA on the 4-20 mA span is (0 - 4) / 16 = -25 %.
    struct Case {
        const char *from, *to; // the edit of the sample
        const char *refusal;   // after "it is no result ...: " unless it starts with "!"
    } cases[] = {
        {"\"id\": 4711,", "", "\"id\" is missing"},
        {"\"id\": 4711", "\"id\": null", "\"id\" is empty: that check did not read"},
        {"\"id\": 4711", "\"id\": 65536", "\"id\" is no random ID from 0 to 65535"},
        {"\"id\": 4711", "\"id\": \"4711\"", "\"id\" is no random ID"},
        {"\"unit\": \"mA\"", "\"unit\": \"raw\"", "\"unit\" is neither V nor mA"},
        {"\"unit\": \"mA\"", "\"unit\": \"V\"",
         "!it is a check in V, and this one is in mA: give --unit V"},
        {"\"span\": [4, 20]", "\"span\": [20, 4]", "\"span\" is no [low, high] within 0 to 20 mA"},
        {"\"span\": [4, 20]", "\"span\": [4, 25]", "\"span\" is no [low, high]"},
        {"\"tolerance\": 0.08", "\"tolerance\": -1", "\"tolerance\" is no number of 0 or more"},
        {"\"2026-12-01T08:15:00\"", "\"yesterday\"", "\"date\" is no date and time"},
        {"\"verdict\": \"fail\"", "\"verdict\": 7", "\"verdict\" is no word"},
        {"\"verdict\": \"fail\"", "\"verdict\": \"bogus\"",
         "\"verdict\" is \"bogus\", which no check gives"},
        // The verdict is judged again from the points and the tolerance.
        {"\"verdict\": \"fail\"", "\"verdict\": \"pass\"",
         "\"verdict\" is \"pass\", and its points and tolerance give \"fail\" (FAIL: 1 measured "
         "point outside ±0.0800 mA; 4 of 5 points measured, 1 seen)"},
        {"\"verdict\": \"fail\"", "\"verdict\": \"incomplete\"",
         "\"verdict\" is \"incomplete\", and its points and tolerance give \"fail\""},
        {"\"measured\": 16.16, \"deviation\": 0.16,\n        \"deviationPercent\": 1, \"result\": \"fail\"",
         "\"measured\": 16.04, \"result\": \"fail\"",
         "\"channels[0].points[2].result\" is \"fail\", and its measured 16.0400 mA lies +0.0400 "
         "mA from the set 16.0000 mA, within the tolerance ±0.0800 mA"},
        // A forged pass 30 % of the span off (4.8 mA on 4-20 mA).
        {"\"measured\": 19.98, \"result\": \"pass\"", "\"measured\": 24.8, \"result\": \"pass\"",
         "\"channels[0].points[3].result\" is \"pass\", and its measured 24.8000 mA lies +4.8000 "
         "mA from the set 20.0000 mA, outside the tolerance ±0.0800 mA"},
        {"\"tolerance\": 0.08", "\"tolerance\": 5",
         "\"channels[0].points[2].result\" is \"fail\", and its measured 16.1600 mA lies +0.1600 "
         "mA from the set 16.0000 mA, within the tolerance ±5.0000 mA"},
        {"\"result\": \"seen\"", "\"result\": \"fine\"",
         "\"channels[0].points[1].result\" is \"fine\", which no point of a check gets"},
        // Numbers no check writes: no reading is that large, no tolerance
        // that wide, no point that far off the span.
        {"\"measured\": 19.98", "\"measured\": 1e308",
         "\"channels[0].points[3].measured\" is 1e+308, beyond any reading (at most 100000 mA "
         "either way)"},
        {"\"measured\": 19.98", "\"measured\": -100001",
         "\"channels[0].points[3].measured\" is -100001, beyond any reading"},
        {"\"tolerance\": 0.08", "\"tolerance\": 1e308",
         "\"tolerance\" is 1e+308 mA, wider than the module's whole range (20 mA)"},
        {"\"point\": 50,", "\"point\": 1e308,",
         "\"channels[0].points[1].point\" is 1e+308 %, where no value of the module lies on the "
         "span (-25 % to 100 %)"},
        {"\"point\": 50,", "\"point\": -25.5,", "\"channels[0].points[1].point\" is -25.5 %"},
        {"\"date\":", "\"dwell\": 1e308, \"date\":",
         "\"dwell\" is no number of seconds, more than 0 and at most 3600"},
        {"\"date\":", "\"dwell\": \"soon\", \"date\":", "\"dwell\" is no number of seconds"},
        {"\"date\":", "\"dwell\": 0, \"date\":", "\"dwell\" is no number of seconds"},
        {"\"date\":", "\"dwell\": 3601, \"date\":", "\"dwell\" is no number of seconds"},
        {"\"channel\": \"CH3\"", "\"channel\": \"CH2\"",
         "\"channels[1].channel\" names CH2 a second time"},
        {"\"channel\": \"CH3\"", "\"channel\": \"CH5\"", "\"channels[1].channel\" is none of"},
        {"\"channel\": \"CH3\"", "\"channel\": 3", "\"channels[1].channel\" is none of"},
        {"\"raw\": 12800", "\"raw\": 16001",
         "\"channels[0].points[2].raw\" is no DA value from 0 to 16000"},
        {"\"raw\": 12800", "\"raw\": 12800.5", "\"channels[0].points[2].raw\" is no DA value"},
        {"\"set\": 16, \"raw\": 12800", "\"set\": 16.0001, \"raw\": 12800",
         "\"channels[0].points[2].set\" is not the value of raw 12800 (16.0000 mA)"},
        {"\"measured\": 16.16,", "",
         "\"channels[0].points[2].measured\" is missing from a point "
         "judged fail"},
        {"\"measured\": 16.16", "\"measured\": \"16.16\"",
         "\"channels[0].points[2].measured\" is no number"},
        {"\"result\": \"seen\"", "\"result\": \"\"", "\"channels[0].points[1].result\" is no word"},
        {"\"point\": 50,", "", "\"channels[0].points[1].point\" is no number"},
        {"\"channels\": [", "\"channels\": [], \"x\": [",
         "\"channels\" is no list of 1 to 4 channels"},
        {"\"station\": 1,", "\"station\": 1, \"station\": 2,", "\"station\" is given twice"},
        {"\"result\": \"seen\"", "\"result\": \"seen\", \"result\": \"pass\"",
         "\"channels.points.result\" is given twice"},
    };
    for (const Case &c : cases) {
        QString refusal;
        // Writes over the file of the row before.
        const QString path = Edited(c.from, c.to);
        EXPECT_FALSE(ReadAsFound(path, Unit::Milliamps, refusal)) << c.to;
        // The "!" marks a result that is refused because it does not go with this check, here one
        // in V. That refusal lacks the common opening, so the mark is skipped and the rest stands
        // alone.
        const QString want = c.refusal[0] == '!' ? QString::fromUtf8(c.refusal + 1)
                                                 : noResult + QString::fromUtf8(c.refusal);
        // Compared from the start, so a row may give just the beginning of a long refusal.
        EXPECT_TRUE(refusal.startsWith(want))
            << c.to << "\n  got:  " << refusal.toStdString() << "\n  want: " << want.toStdString();
    }
    // More points on a channel than one check takes.
    const QByteArray seen = R"({"point": 0, "set": 4, "raw": 3200, "result": "seen"})";
    // 21 points with a comma and one without make 22, one over the limit. They take the place of
    // the points of CH3, the second channel, hence channels[1] in the refusal.
    const QByteArray many = "\"points\": [" + (seen + ',').repeated(21) + seen + ']';
    QString refusal;
    EXPECT_FALSE(ReadAsFound(
        Edited(
            R"("points": [{"point": 0, "set": 4, "raw": 3200, "measured": 4, "result": "pass"}])",
            many.constData()),
        Unit::Milliamps, refusal));
    // The whole text is compared here, so nothing may follow it.
    EXPECT_EQ(refusal, noResult + QStringLiteral("\"channels[1].points\" is no list of 1 to 21 "
                                                 "points"));
}

// The verdict and its line are the points' own: a line the file gives is
// not believed, a check that ran its course took every point, and each way a
// check can end is read.
TEST_F(AsFoundFile, TheVerdictIsJudgedAgainFromThePoints)
{
    QString refusal;
    // The line in the file claims a pass, yet it is read without complaint, and the summary that
    // comes back is built anew: four of five points have a value, and 16.16 is 0.16 mA off where
    // 0.08 is allowed.
    auto found = ReadAsFound(Edited("\"summary\": \"FAIL: 1 measured point outside ±0.0800 mA; 4 "
                                    "of 5 points measured, 1 seen\"",
                                    "\"summary\": \"PASS: every point as good as new\""),
                             Unit::Milliamps, refusal);
    ASSERT_TRUE(found) << refusal.toStdString();
    EXPECT_EQ(found->verdict, QStringLiteral("fail"));
    EXPECT_EQ(found->summary, QStringLiteral("FAIL: 1 measured point outside ±0.0800 mA; 4 of 5 "
                                             "points measured, 1 seen"));

    // The verdict has to go with the points. A pass can stand with a "skipped" point, but not with
    // one that is "not done", "differs" or has "too few readings"; "not done" goes with a check
    // that was cut short, so with "incomplete", "interrupted" or "lost".
    struct Case {
        // Takes the place of the measured value, the deviation and the result together. With it
        // goes the one failing reading of the sample, so the verdict hangs on the kind of point
        // left there.
        const char *result16; // the result of the point at 16 mA
        const char *verdict;
        const char *refusal; // empty: read, with this verdict
    } cases[] = {
        {R"("result": "not done")", "pass",
         "\"verdict\" is \"pass\", and a point of it is \"not done\": a check that ran its "
         "course took every point"},
        {R"("result": "differs")", "pass",
         "\"verdict\" is \"pass\", and a point of it is \"differs\""},
        {R"("result": "differs")", "differs", ""},
        {R"("result": "not done")", "incomplete", ""},
        {R"("result": "not done")", "interrupted", ""},
        {R"("result": "not done")", "lost", ""},
        {R"("result": "unsettled")", "meter failed", ""},
        {R"("result": "unsettled")", "fail", ""},
        {R"("result": "too few readings")", "not judged", ""},
        {R"("result": "too few readings")", "pass",
         "\"verdict\" is \"pass\", and a point of it is \"too few readings\""},
        {R"("result": "skipped")", "pass", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.result16) + " " + c.verdict);
        // Two edits are needed, so this starts from the sample itself; Edited() makes one.
        QByteArray text(FoundJson);
        text.replace(R"("measured": 16.16, "deviation": 0.16,
        "deviationPercent": 1, "result": "fail")",
                     c.result16);
        text.replace(R"("verdict": "fail")", QByteArray(R"("verdict": ")") + c.verdict + '"');
        // Assigned anew for each row, so a refusal leaves `found` empty and no result of an
        // earlier row can stand in for it.
        found = ReadAsFound(Write(text), Unit::Milliamps, refusal);
        // An empty refusal marks a row that has to be read. The ASSERT ends the whole test and not
        // just the row, since the line after it dereferences `found`.
        if (*c.refusal == 0) {
            ASSERT_TRUE(found) << refusal.toStdString();
            EXPECT_EQ(found->verdict, QLatin1String(c.verdict));
            continue;
        }
        EXPECT_FALSE(found);
        EXPECT_TRUE(refusal.startsWith(
            QStringLiteral("it is no result of tq08r loopcheck --json: ") + c.refusal))
            << refusal.toStdString();
    }
}

TEST_F(AsFoundFile, WhatIsNoPlainFileOrTooLargeIsRefusedUnopened)
{
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    // Opening a pipe to read it blocks until somebody opens it to write, so a reader that opened
    // first and looked at the type later would hang here. Mode 0600 lets the owner read and write,
    // so the refusal does not come from missing rights.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("null.json"));
    // What counts is the type of the link's target: a link to a device is refused as a device.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    const QString dangling = dir.filePath(QStringLiteral("gone.json"));
    // The link itself is there and its target is not, which is told apart from a path with nothing
    // at it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nothing")), dangling));
    // One byte over the limit, to test the edge itself. The content is blanks, so a reader that
    // let the size pass would refuse the file in other words.
    const QString large = Write(QByteArray(InputFileLimit + 1, ' '), QStringLiteral("large.json"));
    const struct {
        QString path;
        QString refusal;
    } cases[] = {
        {fifo, QStringLiteral("it is a device, a pipe or a socket, not a file")},
        {link, QStringLiteral("it is a device, a pipe or a socket, not a file")},
        {dangling, QStringLiteral("it is a link to nothing")},
        {dir.path(), QStringLiteral("it is a folder")},
        {dir.filePath(QStringLiteral("missing.json")), QStringLiteral("there is no such file")},
        {large, large + QStringLiteral(" is larger than 1048576 bytes: the result of a loop check "
                                       "is a few kilobytes")},
        {Write("[1, 2]", QStringLiteral("list.json")),
         QStringLiteral("it is no result of tq08r loopcheck --json: no JSON object (not an "
                        "object")},
        {Write("{\"id\": ", QStringLiteral("cut.json")),
         QStringLiteral("it is no result of tq08r loopcheck --json: no JSON object (")},
    };
    for (const auto &c : cases) {
        // New for each path, so words left from the row before cannot satisfy the comparison.
        QString refusal;
        EXPECT_FALSE(ReadAsFound(c.path, Unit::Milliamps, refusal)) << c.path.toStdString();
        EXPECT_TRUE(refusal.startsWith(c.refusal))
            << c.path.toStdString() << "\n  got:  " << refusal.toStdString();
    }
    // The pipe is still a pipe, with nobody waiting at it.
    struct stat st {
    };
    // The type is asked again by path, so this also fails if the pipe was removed or replaced by a
    // file.
    ASSERT_EQ(stat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Refused before the port is opened, one line, status 2; with any other
// command the option is refused as well.
TEST_F(AsFoundFile, TheCommandRefusesABadFileBeforeAnythingIsSent)
{
    // Has a name of its own, because `volts` below takes found.json.
    const QString notJson = Write("no json", QStringLiteral("notes.txt"));
    const QString volts = Edited("\"unit\": \"mA\"", "\"unit\": \"V\"");
    // Names everything but the earlier file, so that the refusal is about that file. It is split
    // at the blanks before the path is added, as the path of a temporary folder may hold blanks
    // itself.
    const QString base = QStringLiteral("loopcheck CH2 --unit=mA --port=3 --station=1 --dwell=1");
    // The file given with `get` would be refused for its unit as well, yet the line expected
    // speaks of the option: whether it goes with the command is judged first.
    const struct {
        QStringList args;
        QString line;
    } cases[] = {
        {base.split(QLatin1Char(' ')) << QStringLiteral("--as-found=") + notJson,
         QStringLiteral("tq08r: --as-found \"%1\" refused: it is no result of tq08r loopcheck "
                        "--json: no JSON object")
             .arg(notJson)},
        {base.split(QLatin1Char(' ')) << QStringLiteral("--as-found=") + volts,
         QStringLiteral("tq08r: --as-found \"%1\" refused: it is a check in V, and this one is in "
                        "mA: give --unit V")
             .arg(volts)},
        {base.split(QLatin1Char(' ')) << QStringLiteral("--as-found=") + dir.path(),
         QStringLiteral("tq08r: --as-found \"%1\" refused: it is a folder").arg(dir.path())},
        {QStringList{QStringLiteral("get"), QStringLiteral("id"), QStringLiteral("--port=3"),
                     QStringLiteral("--as-found=") + volts},
         QStringLiteral("tq08r: --as-found goes with loopcheck only")},
    };
    for (const auto &c : cases) {
        const RefusalRun r = RunRefused(c.args);
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.status, ExitUsage) << label;
        // A caller that reads a result from standard output finds nothing there after a refusal.
        EXPECT_TRUE(r.out.isEmpty()) << label;
        // One newline is one line: no usage text or second message may follow the refusal.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << label << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.line)) << label << "\n  got:  " << r.err.toStdString();
    }
}

// The points differ in their raw value alone. With 0 % in each of them, a pairing that went by the
// percentage would join the wrong points and be noticed.
LoopChannel ChannelOf(int ch, const QList<int32_t> &raws)
{
    LoopChannel c;
    c.ch = ch;
    for (const int32_t raw : raws)
        c.points.append({0, raw, raw, std::nullopt, PointResult::Seen});
    return c;
}

// The counterpart for the earlier check. Its result is a word, as in the file, and not a
// PointResult.
AsFoundChannel FoundOf(int ch, const QList<int32_t> &raws)
{
    AsFoundChannel c;
    c.ch = ch;
    for (const int32_t raw : raws)
        c.points.append({0, raw, std::nullopt, QStringLiteral("seen")});
    return c;
}

TEST(AsFoundPairs, PointsPairOnTheValueSetInTheirOrder)
{
    struct Case {
        const char *name;
        QList<int32_t> left, found;
        // Points of this check come first in their order, with -1 for a missing partner, then the
        // earlier check's leftovers in theirs. In "one more then", 3200 and 9600 take the found
        // points 0 and 2, and 1 and 3 follow alone. In "twice the same", the two points at 3200
        // take 0 and 2: a found point is used once.
        QList<QPair<int, int>> pairs; // (as left, as found) indices
    } cases[] = {
        {"alike", {3200, 9600, 16000}, {3200, 9600, 16000}, {{0, 0}, {1, 1}, {2, 2}}},
        {"another order", {3200, 9600, 16000}, {16000, 3200, 9600}, {{0, 1}, {1, 2}, {2, 0}}},
        {"one more now", {3200, 6400, 9600}, {3200, 9600}, {{0, 0}, {1, -1}, {2, 1}}},
        {"one more then",
         {3200, 9600},
         {3200, 6400, 9600, 12800},
         {{0, 0}, {1, 2}, {-1, 1}, {-1, 3}}},
        {"twice the same", {3200, 3200, 9600}, {3200, 9600, 3200}, {{0, 0}, {1, 2}, {2, 1}}},
        {"none alike", {3200}, {3201}, {{0, -1}, {-1, 0}}},
    };
    for (const Case &c : cases) {
        const AsFoundChannel found = FoundOf(1, c.found);
        QList<QPair<int, int>> got;
        for (const PointPair &p : PairPoints(ChannelOf(1, c.left), &found))
            got.append({p.asLeft, p.asFound});
        EXPECT_EQ(got, c.pairs) << c.name;
    }
    // A channel the earlier check did not have: every point alone.
    QList<QPair<int, int>> got;
    // A null pointer stands for a channel missing from the earlier check; the points are still
    // listed, so none is lost from the sheet.
    for (const PointPair &p : PairPoints(ChannelOf(1, {3200, 9600}), nullptr))
        got.append({p.asLeft, p.asFound});
    EXPECT_EQ(got, (QList<QPair<int, int>>{{0, -1}, {1, -1}}));
}

TEST(AsFoundPairs, PointsThatDifferAreSaid)
{
    // Set against 3200, 9600, 12800 and 16000, this leaves 9600 and 16000 without a partner on one
    // side and 6400 on the other, hence the 2 and the 1 in the text.
    const AsFoundChannel found = FoundOf(1, {3200, 6400, 12800});
    EXPECT_EQ(UnpairedText(ChannelOf(1, {3200, 9600, 12800, 16000}), &found),
              QStringLiteral("The points differ: 2 points of this check had no as-found point at "
                             "the same value; 1 as-found point had no point of this check at the "
                             "same value (listed last)."));
    // The same values in another order are no difference, and the empty text says so.
    EXPECT_EQ(UnpairedText(ChannelOf(1, {12800, 3200, 6400}), &found), QString());
    // Channel 3, counted from 0, is written as CH4.
    EXPECT_EQ(UnpairedText(ChannelOf(3, {3200}), nullptr),
              QStringLiteral("The as-found check did not check CH4."));
}

TEST(DeviationChartReach, HoldsTheBandAndTheDeviationsUpToEightTimesTheBand)
{
    struct Case {
        // May be 0: the band then has no width, but the reach must not become 0 too, or the chart
        // would have no scale. Without deviations it is 0.1.
        double tolerance;
        QList<double> deviations;
        double reach;
    } cases[] = {
        {0.5, {}, 1},                             // twice the band
        {0.5, {0.1, -0.3}, 1}, {0.5, {1.0}, 2},   // 1.15 rounds up to the next step, 2
        {0.5, {-1.9}, 2.5},    {0.5, {3.125}, 4}, // past the cap of 8 × 0.5 = 4: drawn at the edge
        {0.5, {900}, 4},       {0.25, {}, 0.5},   {0.1, {0.15}, 0.2},
        {0.1, {5}, 1}, // the cap is at least 1 %
        {0, {}, 0.1},          {0, {0.3}, 0.5},   {2, {}, 5},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(DeviationReach(c.tolerance, c.deviations), c.reach)
            << "tolerance " << c.tolerance << " %, first deviation "
            << (c.deviations.isEmpty() ? 0 : c.deviations[0]);
    }
}

// This check of CH2 after the work: 0, 25, 75 and 100 % measured and all
// within ±0.08 mA; the earlier check had 50 % where this one has 25 %.
LoopReport AsLeftReport()
{
    LoopReport r;
    r.port = QStringLiteral("COM3");
    r.station = 1;
    r.randomId = 4711;
    r.unit = Unit::Milliamps;
    r.span = {4, 20};
    // The true says that 0.5 is in % of the span: 0.5 % of 16 mA is 0.08 mA, the tolerance of the
    // sample file, so both checks count as set up alike.
    r.tolerance = {0.5, true};
    r.when = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 15));
    LoopChannel c;
    c.ch = 1;
    // At 800 raw steps to a milliampere this is 5 mA, what the sample gives as the value before.
    c.before = 4000;
    c.restored = true;
    // The raw values have to fit the percentages: 25 % of the 4-20 mA span is 8 mA, and 8 × 800 is
    // 6400.
    c.points = {{0, 3200, 3200, 4.0, PointResult::Pass},
                {25, 6400, 6400, 8.01, PointResult::Pass},
                {75, 12800, 12800, 16.02, PointResult::Pass},
                {100, 16000, 16000, 19.99, PointResult::Pass}};
    r.channels = {c};
    return r;
}

// The marks of the sheet's charts and the rows of its tables.
struct SheetMarks {
    // To be asserted first: from a sheet that does not parse to its end, the lists below may be
    // cut short.
    bool wellFormed = false;
    QString error;
    struct Mark {
        QString element, cls;
        QXmlStreamAttributes attributes;
        QString chart; // the class of the svg it lies in
    };
    QList<Mark> marks;
    QList<QXmlStreamAttributes> bands; // the deviation charts' bands
    QList<QStringList> rows;
    // Runs alongside `rows`: a class belongs to the row at the same index.
    QStringList rowClasses;
    QString text;
};

// Reads the sheet as a document through ReadSheet and sorts out what these tests look at, so they
// go by elements and their attributes and not by searches in the HTML text.
SheetMarks ParseMarks(const QString &html)
{
    const Sheet sheet = ReadSheet(html);
    SheetMarks s;
    for (const Sheet::Element &e : sheet.elements) {
        // The blank after "deviation" asks for a further class behind it, as in "deviation pass",
        // so an element with the bare class is not taken for a mark.
        if (e.cls.startsWith(QLatin1String("measured")) ||
            e.cls.startsWith(QLatin1String("deviation ")))
            s.marks.append({e.name, e.cls, e.attributes, e.chart});
        // The element's name is checked as well, so that nothing but a rectangle is measured as a
        // band.
        if (e.cls == QLatin1String("band") && e.name == QLatin1String("rect"))
            s.bands.append(e.attributes);
    }
    for (const Sheet::Row &row : sheet.rows) {
        s.rows.append(row.cells);
        s.rowClasses.append(row.cls);
    }
    s.text = sheet.text;
    s.wellFormed = sheet.wellFormed;
    s.error = sheet.error;
    return s;
}

// Builds on the file fixture, so that the earlier check comes through ReadAsFound as in a run of
// the command and not from a struct filled by hand.
class AsFoundSheet : public AsFoundFile
{
protected:
    AsFoundCheck Found()
    {
        QString refusal;
        const auto found = ReadAsFound(Write(FoundJson), Unit::Milliamps, refusal);
        // ASSERT cannot be used in a function that returns a value. The value_or below gives an
        // empty check instead, so a failed read shows as a failed test and not as a crash.
        EXPECT_TRUE(found) << refusal.toStdString();
        return found.value_or(AsFoundCheck{});
    }
};

TEST_F(AsFoundSheet, BothChecksStandSideBySidePairedByTheValueSet)
{
    const AsFoundCheck found = Found();
    // Handing over the earlier check makes this a sheet of both; without the second argument it is
    // a sheet of this check alone.
    const SheetMarks s = ParseMarks(LoopSheetHtml(AsLeftReport(), &found));
    ASSERT_TRUE(s.wellFormed) << s.error.toStdString();
    // Point %, set, as found (measured, % of span, result), as left (the
    // same); the earlier check's 50 % that this one did not take comes last.
    const QList<QStringList> rows = {
        {"0", "4.0000", "4.0100", "+0.063", "pass", "4.0000", "0.000", "pass"},
        {"25", "8.0000", "", "", "", "8.0100", "+0.063", "pass"},
        {"75", "16.0000", "16.1600", "+1.000", "fail", "16.0200", "+0.125", "pass"},
        {"100", "20.0000", "19.9800", "-0.125", "pass", "19.9900", "-0.063", "pass"},
        {"50", "12.0000", "", "", "seen", "", "", ""},
    };
    // The % of span is the miss over the span of 16 mA: 16.16 for 16 gives 0.16 / 16 = 1 %, and
    // 16.02 gives 0.125 %. Blank cells stand where one check did not take the point, and the
    // "seen" point has a result without numbers.
    EXPECT_EQ(s.rows, rows);
    // The class sets a row with nothing from this check apart from the paired ones.
    EXPECT_EQ(s.rowClasses.last(), QStringLiteral("point as-found-only"));
    // Both verdicts, and what does not line up.
    EXPECT_TRUE(s.text.contains(QString::fromUtf8(
        "As found: FAIL: 1 measured point outside ±0.0800 mA; 4 of 5 points measured, 1 seen")));
    EXPECT_TRUE(s.text.contains(
        QString::fromUtf8("As left: PASS: 4 of 4 points measured, all within ±0.0800 mA")));
    EXPECT_TRUE(s.text.contains(QLatin1String(
        "The points differ: 1 point of this check had no as-found point at the same value; 1 "
        "as-found point had no point of this check at the same value (listed last).")));
    EXPECT_TRUE(s.text.contains(QLatin1String("The as-found check also holds CH3, not checked "
                                              "now.")));
    // Span and tolerance agree, so the remark about another set-up must not appear.
    EXPECT_FALSE(s.text.contains(QLatin1String("set up otherwise")));
    // The date and the file's name say which earlier result was set beside this one.
    EXPECT_TRUE(s.text.contains(QLatin1String("2026-12-01 08:15:00")));
    EXPECT_TRUE(s.text.contains(QLatin1String("found.json")));

    // Each chart: the three measured points of then as diamonds, the four
    // of now as circles.
    for (const char *chart : {"chart", "chart deviation"}) {
        int diamonds = 0, circles = 0;
        for (const auto &m : s.marks) {
            // The marks of both charts lie in one list. The class is compared whole, as "chart
            // deviation" begins with "chart" too.
            if (m.chart != QLatin1String(chart))
                continue;
            diamonds +=
                m.element == QLatin1String("path") && m.cls.contains(QLatin1String("as-found"));
            circles +=
                m.element == QLatin1String("circle") && m.cls.contains(QLatin1String("as-left"));
        }
        // Three and not four, because the earlier 50 % was seen and not measured, and without a
        // value there is nothing to draw.
        EXPECT_EQ(diamonds, 3) << chart;
        EXPECT_EQ(circles, 4) << chart;
    }
}

// A miss of 0.16 mA on a 4-20 mA loop (1 % of the span, twice the
// tolerance): on the chart of measured against expected it lies within a
// hair of the line, on the deviation chart plainly outside the band.
TEST_F(AsFoundSheet, AMissOfOnePercentIsPlainOnTheDeviationChart)
{
    const AsFoundCheck found = Found();
    const SheetMarks s = ParseMarks(LoopSheetHtml(AsLeftReport(), &found));
    ASSERT_TRUE(s.wellFormed) << s.error.toStdString();
    // One channel was checked this time, so there is one deviation chart with one band; CH3 of the
    // earlier check gets none.
    ASSERT_EQ(s.bands.size(), 1);
    // In SVG y grows downwards, so the top edge has the smaller number, and "above" means less in
    // the comparisons below.
    const double bandTop = s.bands[0].value(QLatin1String("y")).toDouble();
    const double bandBottom = bandTop + s.bands[0].value(QLatin1String("height")).toDouble();
    // Splitting at the letters and blanks leaves x, top, x+r, y and so on, so y stands at index 3.
    auto diamondY = [](const SheetMarks::Mark &m) {
        // "M x top L x+r y L x bottom L x-r y Z": the centre's y is the
        // second point's.
        const QStringList parts = m.attributes.value(QLatin1String("d"))
                                      .toString()
                                      .split(QRegularExpression("[MLZ ]"), Qt::SkipEmptyParts);
        return parts.value(3).toDouble();
    };
    // The path starts at the top corner, whose x is also the centre's.
    auto diamondX = [](const SheetMarks::Mark &m) {
        return m.attributes.value(QLatin1String("d"))
            .toString()
            .split(QRegularExpression("[MLZ ]"), Qt::SkipEmptyParts)
            .value(0)
            .toDouble();
    };
    const SheetMarks::Mark *measured = nullptr, *deviation = nullptr;
    // Both charts hold an as-found mark for the set 16 mA; the class of the chart decides which of
    // the two pointers it fills.
    for (const auto &m : s.marks) {
        if (m.attributes.value(QLatin1String("data-expected")) != QLatin1String("16.0000") ||
            !m.cls.contains(QLatin1String("as-found")))
            continue;
        (m.chart == QLatin1String("chart") ? measured : deviation) = &m;
    }
    // A mark that was not drawn leaves its pointer null, so this has to come before the first use.
    // The pointers reach into s.marks, which is not changed after this.
    ASSERT_TRUE(measured && deviation);
    EXPECT_EQ(deviation->cls, QStringLiteral("deviation as-found fail"));
    EXPECT_EQ(deviation->attributes.value(QLatin1String("data-deviation")),
              QLatin1String("+1.000"));
    // Measured against expected: the range is 3.2 to 20.8 mA both ways, so
    // the ideal line at 16 mA runs through the point's x where y is that of
    // 16 mA; the point is 0.16 mA, about a unit, above it.
    using G = SheetChart;
    // 12.8 / 17.6 is 0.727 of the way from the bottom to the top. The 17.6 mA are the span of 16
    // with 0.8 more at either end.
    const double ideal = G::Bottom - (16 - 3.2) / 17.6 * (G::Bottom - G::Top);
    EXPECT_NEAR(diamondX(*measured), G::Left + (16 - 3.2) / 17.6 * (G::Right - G::Left), 0.1);
    // The miss of 0.16 mA is 0.16 / 17.6 of the range, less than 1 % of the chart's height.
    EXPECT_LT(std::abs(diamondY(*measured) - ideal), 1.5);
    // The deviation chart reaches ±2 %: the band (±0.5 %) is a quarter of
    // the height, and the point at +1 % sits a band's half-width above it.
    const double perPercent = (DeviationChart::Bottom - DeviationChart::Top) / 4;
    // The miss of 1 % times 1.15 rounds up to a reach of 2, so top to bottom is 4 %, and the band
    // from -0.5 to +0.5 % is 1 % high. The 0.2 leaves room for rounded coordinates.
    EXPECT_NEAR(bandBottom - bandTop, perPercent, 0.2);
    // From the band's edge at +0.5 % to the point at +1 % is half a percent; 0.45 allows for
    // rounding.
    EXPECT_LT(diamondY(*deviation), bandTop - 0.45 * perPercent);
    // The as-left point at 75 % lies within the band.
    for (const auto &m : s.marks) {
        // This is the reading of 16.02, +0.125 % off, a quarter of the way from the middle to the
        // band's edge.
        if (m.chart == QLatin1String("chart deviation") && m.element == QLatin1String("circle") &&
            m.attributes.value(QLatin1String("data-expected")) == QLatin1String("16.0000")) {
            const double cy = m.attributes.value(QLatin1String("cy")).toDouble();
            EXPECT_GT(cy, bandTop);
            EXPECT_LT(cy, bandBottom);
        }
    }
}

TEST_F(AsFoundSheet, AnEarlierCheckSetUpOtherwiseIsSaid)
{
    const AsFoundCheck found = Found();
    LoopReport r = AsLeftReport();
    // With false the number is in mA and not in % of the span. The span still agrees, so the text
    // has to name the tolerance alone.
    r.tolerance = {0.1, false}; // ±0.1 mA instead of ±0.08 mA
    EXPECT_EQ(SetUpDifference(r, found),
              QString::fromUtf8("The as-found check was set up otherwise (its tolerance ±0.0800 "
                                "mA): its results are as it judged them; % of span and the band "
                                "are this check's."));
    // Now both differ and both are named, each with the earlier check's own value.
    r.span = {0, 20};
    EXPECT_TRUE(SetUpDifference(r, found).contains(
        QString::fromUtf8("(its span was 4 to 20 mA, its tolerance ±0.0800 mA)")));
    // The remark also has to reach the sheet, not just come from the function that words it.
    EXPECT_TRUE(
        ParseMarks(LoopSheetHtml(r, &found)).text.contains(QLatin1String("set up otherwise")));
    // An unchanged report gives an empty text, which means there is nothing to remark on.
    EXPECT_EQ(SetUpDifference(AsLeftReport(), found), QString());
}

// What the sheet shows of the earlier check is text, never markup, though
// its line is the program's own (made anew from its points).
TEST_F(AsFoundSheet, TheAsFoundLineIsTextOnTheSheet)
{
    // Put in after reading, because ReadAsFound makes the line anew, and markup in a file's
    // summary would not get this far.
    AsFoundCheck found = Found();
    found.summary = QStringLiteral("FAIL: <script>alert(1)</script> & <blink>more</blink>");
    const Sheet sheet = ReadSheet(LoopSheetHtml(AsLeftReport(), &found));
    ASSERT_TRUE(sheet.wellFormed) << sheet.error.toStdString();
    // Unescaped, the tags would turn up here as elements of the parsed sheet.
    for (const Sheet::Element &e : sheet.elements) {
        EXPECT_NE(e.name, QLatin1String("script"));
        EXPECT_NE(e.name, QLatin1String("blink"));
    }
    // Parsing gives the characters back as they were put in, which shows that the line was escaped
    // and not cut.
    EXPECT_TRUE(sheet.text.contains(
        QLatin1String("As found: FAIL: <script>alert(1)</script> & <blink>more</blink>")))
        << sheet.text.toStdString();
}

// A check on its own keeps its single colour per result; its deviation chart
// is drawn all the same, and a wild reading is an arrow at the edge, either
// way: at the top pointing up, at the bottom pointing down.
TEST_F(AsFoundSheet, ACheckOnItsOwnHasTheDeviationChartToo)
{
    LoopReport r = AsLeftReport();
    // (160 - 16) / 16 is +900 %, and for the next point (-19.99 - 20) / 16 is -249.938 %: both far
    // past the cap, which is 8 × 0.5 = 4 % at this tolerance.
    r.channels[0].points[2].measured = 160.0; // a typo: 160 for 16
    r.channels[0].points[2].result = PointResult::Fail;
    r.channels[0].points[3].measured = -19.99; // the leads swapped
    r.channels[0].points[3].result = PointResult::Fail;
    const SheetMarks s = ParseMarks(LoopSheetHtml(r));
    ASSERT_TRUE(s.wellFormed) << s.error.toStdString();
    EXPECT_FALSE(s.text.contains(QLatin1String("As found")));
    QStringList deviation;
    // Shape, classes and deviation go into one string, so that the number, the order and the look
    // of the marks are compared at once.
    for (const auto &m : s.marks) {
        if (m.chart == QLatin1String("chart deviation"))
            deviation << m.element + QLatin1Char(' ') + m.cls + QLatin1Char(' ') +
                             m.attributes.value(QLatin1String("data-deviation")).toString();
    }
    // On its own a check has no as-found or as-left in its classes. A reading within the reach is
    // a circle; one past it becomes a path with the class "beyond" and still carries its true
    // deviation.
    EXPECT_EQ(deviation,
              (QStringList{"circle deviation pass 0.000", "circle deviation pass +0.063",
                           "path deviation beyond fail +900.000",
                           "path deviation beyond fail -249.938"}));
    // Each arrow's tip (its first point) lies at the edge it went past, its
    // base inside the chart.
    QList<std::pair<double, double>> arrows; // tip y, base y
    for (const auto &m : s.marks) {
        if (m.chart != QLatin1String("chart deviation") || !m.cls.contains(QLatin1String("beyond")))
            continue;
        // The numbers alternate between x and y, so index 1 is the tip's y and index 3 the y of
        // the next corner, on the base.
        const QStringList d = m.attributes.value(QLatin1String("d"))
                                  .toString()
                                  .split(QRegularExpression("[MLZ ]"), Qt::SkipEmptyParts);
        // Has to come before d[3] is read, which needs four parts.
        ASSERT_GE(d.size(), 4);
        arrows.append({d[1].toDouble(), d[3].toDouble()});
    }
    ASSERT_EQ(arrows.size(), 2);
    EXPECT_LT(arrows[0].first, arrows[0].second); // up: the tip above the base
    EXPECT_LE(arrows[0].first, 10);               // at the top edge
    EXPECT_GT(arrows[1].first, arrows[1].second); // down
    EXPECT_GE(arrows[1].first, 140);              // at the bottom edge
}

TEST_F(AsFoundSheet, TheJsonCarriesBothChecks)
{
    const AsFoundCheck found = Found();
    const LoopReport r = AsLeftReport();
    // The JSON the command makes, in the part AddAsFound reads.
    QJsonArray points;
    // The points of AsLeftReport are all measured, so `measured` can be dereferenced without a
    // check.
    for (const LoopPoint &p : r.channels[0].points)
        points.append(QJsonObject{{QStringLiteral("point"), p.percent},
                                  {QStringLiteral("raw"), p.raw},
                                  {QStringLiteral("measured"), *p.measured},
                                  {QStringLiteral("result"), PointResultName(p.result)}});
    QJsonObject json{{QStringLiteral("verdict"), QStringLiteral("pass")},
                     {QStringLiteral("channels"),
                      QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("CH2")},
                                             {QStringLiteral("points"), points}}}}};
    // Changes the object in place: the earlier check goes in at the top, its points inside those
    // they pair with, and its leftovers into a list of the channel.
    AddAsFound(json, r, found);
    // The verdict at the top stays that of this check; the earlier fail stands under "asFound" and
    // must not replace it.
    EXPECT_EQ(json.value(QLatin1String("verdict")).toString(), QStringLiteral("pass"));
    const QJsonObject top = json.value(QLatin1String("asFound")).toObject();
    EXPECT_EQ(top.value(QLatin1String("verdict")).toString(), QStringLiteral("fail"));
    EXPECT_EQ(top.value(QLatin1String("id")).toInt(), 4711);
    EXPECT_EQ(top.value(QLatin1String("date")).toString(), QStringLiteral("2026-12-01T08:15:00"));
    // CH3 is in the earlier check and not in this report, so it is named here and does not vanish
    // without a word.
    EXPECT_EQ(top.value(QLatin1String("unchecked")).toArray(), QJsonArray{QStringLiteral("CH3")});
    EXPECT_TRUE(top.value(QLatin1String("summary")).toString().startsWith(QLatin1String("FAIL")));
    // Read back from `json`, because Qt's JSON types are values: the array `points` made above
    // does not see the change.
    const QJsonObject ch2 = json.value(QLatin1String("channels")).toArray()[0].toObject();
    const QJsonArray got = ch2.value(QLatin1String("points")).toArray();
    ASSERT_EQ(got.size(), 4);
    // Index 2 is the point at 75 %, raw 12800, which both checks took.
    const QJsonObject at75 = got[2].toObject().value(QLatin1String("asFound")).toObject();
    EXPECT_EQ(at75.value(QLatin1String("result")).toString(), QStringLiteral("fail"));
    EXPECT_DOUBLE_EQ(at75.value(QLatin1String("measured")).toDouble(), 16.16);
    // The earlier point's miss is 16.16 - 16 = 0.16 mA, which is 1 % of the span of 16 mA.
    EXPECT_DOUBLE_EQ(at75.value(QLatin1String("deviation")).toDouble(), 0.16);
    EXPECT_DOUBLE_EQ(at75.value(QLatin1String("deviationPercent")).toDouble(), 1);
    EXPECT_FALSE(got[1].toObject().contains(QLatin1String("asFound"))); // 25 %: none then
    // Where there is no partner, the point's own fields have to stay as they were.
    EXPECT_EQ(got[1].toObject().value(QLatin1String("result")).toString(), QStringLiteral("pass"));
    // Raw 9600 is the earlier 50 %. It has no point of this check to sit in, so it is kept beside
    // them.
    const QJsonArray only = ch2.value(QLatin1String("asFoundOnly")).toArray();
    ASSERT_EQ(only.size(), 1);
    EXPECT_EQ(only[0].toObject().value(QLatin1String("raw")).toInt(), 9600);
    EXPECT_EQ(only[0].toObject().value(QLatin1String("result")).toString(), QStringLiteral("seen"));
    // The same remark as on the sheet, so a reader of the JSON also learns that the points do not
    // line up.
    EXPECT_TRUE(ch2.value(QLatin1String("asFoundNote"))
                    .toString()
                    .startsWith(QLatin1String("The points differ")));
}

} // namespace
