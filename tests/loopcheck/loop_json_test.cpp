// The loop check's result as JSON and back: what the book keeps of a check
// is read back into the same report, and a result that is none is refused.

#include <gtest/gtest.h>

#include <QJsonArray>

#include "loopcheck/loop_json.h"

using namespace tq08cli;

namespace
{

// Fills a report by hand and sends it through LoopReportJson and LoopReportOfJson, so that a value
// lost or changed on the way shows up. The flag chooses between a report with a meter's details
// and one without. Two tests read good JSON back; the third spoils one value of a good object at a
// time and checks that the refusal names the place.
LoopReport Metered(bool meter, LoopEnd end)
{
    LoopReport r;
    r.port = QStringLiteral("COM5");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 7;
    r.randomId = 31337;
    r.unit = tq08::Unit::Volts;
    r.span = {2, 10};
    r.tolerance = {0.04, false};
    r.when = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    r.end = end;
    if (meter) {
        LoopMeter m;
        m.address = QStringLiteral("scpi-dmm:conn=tcp-raw/127.0.0.1/5025");
        m.vendor = QStringLiteral("Keysight Technologies");
        m.model = QStringLiteral("34465A");
        m.serial = QStringLiteral("MY1");
        m.settleReadings = 4;
        m.settleBand = 0.002;
        m.settleTimeoutS = 7;
        r.meter = m;
    } else {
        r.dwellSeconds = 0;
    }
    // The two channels are not neighbours, so place and number differ: channels[1] is ch 3. One is
    // put back and the other left with a note, which covers both outcomes.
    for (const int ch : {0, 3}) {
        LoopChannel c;
        c.ch = ch;
        c.before = 1234 + ch;
        c.restored = ch == 0;
        c.left = ch == 3;
        c.restoreNote = ch == 3 ? QStringLiteral("left") : QString();
        const PointResult results[] = {PointResult::Pass, PointResult::Fail, PointResult::Seen,
                                       PointResult::Unsettled};
        for (int i = 0; i < 4; ++i) {
            LoopPoint p;
            p.percent = i * 33.3;
            // The second point, 33.3 % of 2 to 10 V, is 4.664 V; times 1600 that is 7462.4, so raw
            // 7462.
            p.raw = RawOfPercent(p.percent, r.span, r.unit);
            p.readBack = p.raw;
            // A Seen point has no measured value. The Fail point is only 0.01 V off with 0.04 V
            // allowed, so reading back must keep the stored result and not judge the figures
            // again.
            if (results[i] != PointResult::Seen)
                p.measured = ValueOfRaw(p.raw, r.unit) + 0.01 * i;
            p.result = results[i];
            if (meter)
                p.readings = {{0.2, 1.5}, {0.4, 1.25}};
            if (results[i] == PointResult::Unsettled)
                p.spread = 0.05;
            c.points.append(p);
        }
        r.channels.append(c);
    }
    return r;
}

TEST(LoopJson, AReportReadBackFromItsJsonGivesTheSameJson)
{
    for (const bool meter : {true, false}) {
        for (const LoopEnd end : {LoopEnd::Done, LoopEnd::Quit, LoopEnd::Interrupted,
                                  LoopEnd::LineLost, LoopEnd::Differs, LoopEnd::MeterFailed}) {
            const LoopReport r = Metered(meter, end);
            const QJsonObject json = LoopReportJson(r, Verdict(r));
            QString refusal;
            const auto back = LoopReportOfJson(json, refusal);
            ASSERT_TRUE(back) << refusal.toStdString();
            // Comparing JSON covers the report in one step, but a field the writer left out would
            // be absent on both sides, so the lines below check some values directly.
            EXPECT_EQ(LoopReportJson(*back, Verdict(*back)), json) << meter << int(end);
            EXPECT_EQ(Verdict(*back).word, Verdict(r).word);
            EXPECT_EQ(back->randomId, 31337);
            EXPECT_EQ(back->channels[1].ch, 3);
            EXPECT_EQ(back->channels[0].points[1].result, PointResult::Fail);
        }
    }
}

TEST(LoopJson, HowACheckWithoutAFailedPointEndedComesBackFromItsVerdict)
{
    for (const LoopEnd end : {LoopEnd::Done, LoopEnd::Quit, LoopEnd::Interrupted,
                              LoopEnd::LineLost, LoopEnd::Differs, LoopEnd::MeterFailed}) {
        LoopReport r = Metered(false, end);
        for (LoopChannel &c : r.channels) {
            // The third point of each channel has no measured value and stays Seen; the others
            // become Pass. No Fail is left to decide the verdict.
            for (LoopPoint &p : c.points)
                p.result = p.measured ? PointResult::Pass : PointResult::Seen;
        }
        QString refusal;
        const auto back = LoopReportOfJson(LoopReportJson(r, Verdict(r)), refusal);
        ASSERT_TRUE(back) << refusal.toStdString();
        EXPECT_EQ(back->end, end) << Verdict(r).word.toStdString();
    }
}

TEST(LoopJson, WhatIsNoResultIsRefusedWithWhatIsWrong)
{
    const LoopReport r = Metered(true, LoopEnd::Done);
    const QJsonObject good = LoopReportJson(r, Verdict(r));
    struct Case {
        const char *key;
        QJsonValue value;
        // Text the refusal must contain. The null for tolerancePercent is stored as a value, so
        // that key is present but holds no number.
        const char *says;
    } cases[] = {
        {"unit", QStringLiteral("raw"), "unit"},
        {"span", QJsonArray{10, 2}, "span"},
        {"date", QStringLiteral("yesterday"), "date"},
        {"station", QStringLiteral("five"), "station"},
        {"tolerancePercent", QJsonValue(), "tolerancePercent"},
    };
    for (const Case &c : cases) {
        QJsonObject bad = good;
        bad.insert(QLatin1String(c.key), c.value);
        QString refusal;
        EXPECT_FALSE(LoopReportOfJson(bad, refusal)) << c.key;
        EXPECT_TRUE(refusal.contains(QLatin1String(c.says))) << refusal.toStdString();
    }
    QJsonObject badPoint = good;
    // Qt hands out copies of nested JSON values, so the changed point has to be put back level by
    // level, from points up to the object. With one step left out, badPoint would still hold the
    // good result.
    QJsonArray channels = badPoint.value(QLatin1String("channels")).toArray();
    QJsonObject ch = channels[1].toObject();
    QJsonArray points = ch.value(QLatin1String("points")).toArray();
    QJsonObject p = points[2].toObject();
    p.insert(QStringLiteral("result"), QStringLiteral("maybe"));
    points[2] = p;
    ch.insert(QStringLiteral("points"), points);
    channels[1] = ch;
    badPoint.insert(QStringLiteral("channels"), channels);
    QString refusal;
    EXPECT_FALSE(LoopReportOfJson(badPoint, refusal));
    EXPECT_EQ(refusal, QStringLiteral("channels[1].points[2].result is no point result"));
}

} // namespace
