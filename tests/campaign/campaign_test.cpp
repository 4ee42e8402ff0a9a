// A campaign's own reckoning: which tags a run looks at and checks, the
// time left at its pace, the worst point of a check, and its JUnit report as
// CI servers read it (checked against the schema with xmllint).

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "campaign/campaign.h"
#include "files/junit.h"

using namespace tq08cli;

namespace
{

// Decodes as UTF-8 because some expected texts hold characters outside ASCII, such as the ± of
// "±0.5 % allowed".
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Gives the tests one small list whose rows they address by index: FT-1 is 0, FT-2 is 1, PT-3 is 2
// and LT-4 is 3. Reordering the rows changes the expected indexes below. The helper returns a
// value, so it cannot use ASSERT: a failed parse is recorded and an empty list returned.
IoList List()
{
    QList<IoListProblem> problems;
    const auto list = ParseIoList(S("cabinet3.csv"),
                                  "tag,port,station,channel,unit,description,Rail\n"
                                  "FT-1,COM1,1,CH1,mA,Flow,R1\n"
                                  "FT-2,COM1,1,CH2,mA,,R1\n"
                                  "PT-3,COM2,4,CH1,V,Pressure,\n"
                                  "LT-4,COM2,4,CH2,mA,Level,R2\n",
                                  365, problems);
    EXPECT_TRUE(list);
    return list ? *list : IoList{};
}

TEST(CampaignTags, TheScopeAndTheTagsARunChecks)
{
    const IoList list = List();
    QString refusal;
    EXPECT_EQ(CampaignScope(list, {}, refusal), (QList<int>{0, 1, 2, 3}));
    // Named in any case and order: in the list's order.
    EXPECT_EQ(CampaignScope(list, ParseTagNames(S(" lt-4, FT-1 ,,")), refusal),
              (QList<int>{0, 3}));
    // One unknown name refuses the whole scope, although FT-1 is in the list, and the refusal
    // quotes the name that was not found.
    EXPECT_FALSE(CampaignScope(list, {S("FT-1"), S("XX-9")}, refusal));
    EXPECT_EQ(refusal, S("\"XX-9\" is no tag of cabinet3.csv"));

    const QList<int> all = {0, 1, 2, 3};
    const QSet<QString> passed = {S("FT-1"), S("PT-3")};
    // FT-1 and PT-3 are rows 0 and 2, which leaves 1 and 3. With the last argument true, tags that
    // passed before are kept as well.
    EXPECT_EQ(TagsToCheck(list, all, passed, false), (QList<int>{1, 3}));
    EXPECT_EQ(TagsToCheck(list, all, passed, true), all);
    EXPECT_EQ(TagsToCheck(list, {0, 2}, passed, false), QList<int>());
    EXPECT_EQ(TagsToCheck(list, all, {}, false), all);
}

TEST(CampaignProgress, TheTimeLeftAtThePaceSoFar)
{
    struct Case {
        qint64 elapsedMs;
        int done, total;
        const char *text;
    } cases[] = {
        {0, 0, 12, ""},                          // nothing done yet: no pace
        {10000, 12, 12, ""},                     // all done
        {10000, 2, 12, "about 50 s left"},       // 5 s a tag, 10 to go
        {2000, 1, 2, "about 2 s left"},
        {100, 1, 2, "about 1 s left"},           // never "0 s"
        {60000, 2, 12, "about 5 min left"},      // 30 s a tag, 10 to go
        {600000, 1, 12, "about 1 h 50 min left"},
        {89000, 1, 2, "about 89 s left"},         // below a minute and a half: seconds
        {90000, 1, 2, "about 2 min left"},
        {5399000, 1, 2, "about 90 min left"},     // below an hour and a half: minutes
        {5400000, 1, 2, "about 1 h 30 min left"},
    };
    // The expected time is elapsed / done * (total - done). For 600000 ms with 1 of 12 done, that
    // is 600000 * 11 = 6600000 ms, or 110 minutes, shown as 1 h 50 min.
    for (const Case &c : cases)
        EXPECT_EQ(TimeLeftText(c.elapsedMs, c.done, c.total), S(c.text)) << c.done << " " << c.total;
    // 27000 ms for 3 tags is 9 s a tag, and 9 tags remain: 81 s. With all tags done, the next
    // check expects the text to end after the counts, without a trailing comma.
    EXPECT_EQ(ProgressText(3, 12, 2, 1, 27000),
              S("3 of 12 tags done: 2 passed, 1 failed, about 81 s left"));
    EXPECT_EQ(ProgressText(12, 12, 10, 2, 30000), S("12 of 12 tags done: 10 passed, 2 failed"));
}

// A check of one channel at the points given: (percent, measured mA or
// nothing, result).
LoopReport Check(const QList<std::tuple<double, std::optional<double>, PointResult>> &points)
{
    LoopReport r;
    r.unit = tq08::Unit::Milliamps;
    // The span is 16 mA wide, so the tolerance of 0.5 % of span below allows 0.08 mA either way.
    // The percentages and limits in the expected texts rest on this.
    r.span = {4, 20};
    r.tolerance = {0.5, true};
    LoopChannel c;
    // Channels count from 0 here and from 1 in the texts, so this one appears as CH2.
    c.ch = 1;
    for (const auto &[percent, measured, result] : points) {
        LoopPoint p;
        p.percent = percent;
        p.raw = RawOfPercent(percent, r.span, r.unit);
        p.measured = measured;
        p.result = result;
        c.points.append(p);
    }
    // The channel is stored only once its points are complete, since the report takes a copy of
    // it.
    r.channels = {c};
    return r;
}

TEST(CampaignWorstPoint, TheFarthestOutAFailedPointFirst)
{
    using P = PointResult;
    // The results are set by hand and need not agree with the report's tolerance. In the second
    // case 4.2 mA is 1.25 % of span off yet marked as passed, so the failed point at 0.625 % must
    // win by its result and not by its size.
    struct Case {
        const char *what;
        LoopReport report;
        std::optional<double> percent; // the worst point's, none: no worst point
        const char *text;
    } cases[] = {
        {"the largest deviation of points that passed",
         Check({{0, 4.01, P::Pass}, {50, 11.96, P::Pass}, {100, 20.02, P::Pass}}), 50,
         "CH2 at 50 %: 11.9600 mA measured for 12.0000 mA, -0.250 % of span (±0.5 % allowed)"},
        {"a failed point before a larger one that passed (a tolerance in the unit)",
         Check({{0, 4.2, P::Pass}, {100, 20.1, P::Fail}}), 100,
         "CH2 at 100 %: 20.1000 mA measured for 20.0000 mA, +0.625 % of span (±0.5 % allowed)"},
        {"a point that did not settle when no measured point failed",
         Check({{0, 4.0, P::Pass}, {50, std::nullopt, P::Unsettled}}), 50,
         "CH2 at 50 %: did not settle"},
        {"a measured failure before an unsettled point",
         Check({{0, std::nullopt, P::Unsettled}, {100, 20.3, P::Fail}}), 100,
         "CH2 at 100 %: 20.3000 mA measured for 20.0000 mA, +1.875 % of span (±0.5 % allowed)"},
        {"nothing measured", Check({{0, std::nullopt, P::Seen}}), std::nullopt, ""},
    };
    for (const Case &c : cases) {
        // In the first case the deviations are +0.01, -0.04 and +0.02 mA. The largest by magnitude
        // is -0.04 / 16 = -0.25 % of span, so the sign must not count when points are compared.
        const auto worst = FindWorstPoint(c.report);
        // An ASSERT, because the loop body dereferences both optionals: once they agree, the check
        // of worst alone covers c.percent too.
        ASSERT_EQ(worst.has_value(), c.percent.has_value()) << c.what;
        if (!worst)
            continue;
        EXPECT_DOUBLE_EQ(worst->percent, *c.percent) << c.what;
        EXPECT_EQ(WorstPointText(c.report, *worst), S(c.text)) << c.what;
    }
}

// The JUnit file against the schema CI servers' readers are written after
// (tests/support/junit.xsd); xmllint must be there.
void ExpectValidJUnit(const QByteArray &xml)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // ASSERT leaves only this helper: the calling test is marked as failed but carries on with its
    // own checks.
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint is not installed (scripts/deps: libxml2-utils)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(S("result.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    // Closing flushes the buffered bytes, so that xmllint finds the complete file.
    f.close();
    QProcess p;
    p.start(xmllint, {S("--noout"), S("--schema"),
                      S(TQ08R_SOURCE_DIR "/tests/support/junit.xsd"), path});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << xml.toStdString();
}

// Four outcomes, one for each way a tag can appear in the report: passed, failed, error and
// skipped. They go through CampaignJUnit and JUnitXml, and the bytes are first validated, then
// read back element by element.
TEST(CampaignJUnit, OneCasePerTagAFailureWithItsWorstPoint)
{
    const IoList list = List();
    QList<TagOutcome> outcomes;
    TagOutcome passed;
    passed.index = 0;
    passed.state = TagOutcome::State::Checked;
    passed.report = Check({{0, 4.0, PointResult::Pass}, {100, 20.0, PointResult::Pass}});
    passed.verdict = Verdict(*passed.report);
    passed.seconds = 1.25;
    // The copy brings along state and seconds. The report is replaced below, so the verdict has to
    // be worked out again from the new one.
    TagOutcome failed = passed;
    failed.index = 1;
    failed.report = Check({{0, 4.0, PointResult::Pass}, {100, 20.3, PointResult::Fail}});
    failed.verdict = Verdict(*failed.report);
    failed.status = 7;
    TagOutcome lost;
    lost.index = 2;
    lost.state = TagOutcome::State::NotReached;
    lost.status = 4;
    // The angle brackets are there to see that a message is escaped in the file and comes back
    // unchanged.
    lost.failure = S("no reply from station 4 at 9600 bit/s N 1 on COM2 after 3 tries: <check>");
    TagOutcome before;
    before.index = 3;
    before.state = TagOutcome::State::PassedBefore;
    outcomes << passed << failed << lost << before;

    const QByteArray xml =
        JUnitXml({CampaignJUnit(list, outcomes, QDateTime(QDate(2027, 1, 4), QTime(9, 30), Qt::UTC),
                                S("plant.sqlite"), 3)});
    ExpectValidJUnit(xml);

    QXmlStreamReader r(xml);
    QStringList seen; // case name: what it holds
    // The failure, error and skipped elements stand inside their testcase, so the name last read
    // tells which tag they belong to.
    QString current;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        const auto a = r.attributes();
        if (r.name() == QLatin1String("testsuites")) {
            EXPECT_EQ(a.value(S("tests")), S("4"));
            EXPECT_EQ(a.value(S("failures")), S("1"));
            EXPECT_EQ(a.value(S("errors")), S("1"));
            EXPECT_EQ(a.value(S("skipped")), S("1"));
        } else if (r.name() == QLatin1String("testsuite")) {
            EXPECT_EQ(a.value(S("name")), S("campaign cabinet3"));
            EXPECT_EQ(a.value(S("timestamp")), S("2027-01-04T09:30:00"));
        } else if (r.name() == QLatin1String("property")) {
            seen << a.value(S("name")).toString() + S("=") + a.value(S("value")).toString();
        } else if (r.name() == QLatin1String("testcase")) {
            current = a.value(S("name")).toString();
            seen << current;
        } else if (r.name() == QLatin1String("failure") || r.name() == QLatin1String("error") ||
                   r.name() == QLatin1String("skipped")) {
            seen << S("%1 %2: %3 (%4)")
                        .arg(current, r.name().toString(), a.value(S("message")).toString(),
                             a.value(S("type")).toString());
        }
    }
    // The reader also reports its end after a parse error, so the loop alone would not show that
    // the document broke off.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_EQ(seen,
              (QStringList{
                  S("list=cabinet3.csv"), S("book=plant.sqlite"), S("listVersion=3"), S("FT-1"),
                  S("FT-2"),
                  S("FT-2 failure: CH2 at 100 %: 20.3000 mA measured for 20.0000 mA, +1.875 % of "
                    "span (±0.5 % allowed) (fail)"),
                  S("PT-3"),
                  S("PT-3 error: no reply from station 4 at 9600 bit/s N 1 on COM2 after 3 tries: "
                    "<check> (not reached)"),
                  S("LT-4"),
                  S("LT-4 skipped: passed before: not checked again (--again checks it) ()")}))
        << seen.join(QLatin1Char('\n')).toStdString();
    // Each tag's place and the failed tag's points, for the reader.
    EXPECT_TRUE(xml.contains("<system-out>CH2 of station 1 on COM1, mA\nRail: R1\nFAIL: 1 measured "
                             "point outside ±0.0800 mA"))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains("CH2 100 %: set 20.0000 mA, measured 20.3000 mA, +1.875 % of span: "
                             "fail</failure>"))
        << xml.toStdString();
}

TEST(CampaignJUnit, AnEmptyRunAndTextThatNeedsEscapingStillValidate)
{
    ExpectValidJUnit(JUnitXml({}));
    JUnitSuite suite;
    suite.name = S("a <suite> & \"its\" cases");
    JUnitCase c;
    c.name = S("tag <1> & 'two'\nlines");
    c.outcome = JUnitCase::Outcome::Failed;
    // The sequence ]]> may not stand literally in XML character data, so both the message
    // attribute and the element text try it.
    c.message = S("]]> and <b> & \"quotes\"");
    c.text = S("]]>");
    suite.cases << c;
    const QByteArray xml = JUnitXml({suite});
    ExpectValidJUnit(xml);
    QXmlStreamReader r(xml);
    // Stops on the failure element itself. If there is none, the loop ends with the document and
    // the comparisons below fail.
    while (!r.atEnd() && !(r.isStartElement() && r.name() == QLatin1String("failure")))
        r.readNext();
    // The attributes are read first, because readElementText moves the reader on to the closing
    // tag.
    EXPECT_EQ(r.attributes().value(S("message")), c.message);
    EXPECT_EQ(r.readElementText(), c.text);
}

} // namespace
