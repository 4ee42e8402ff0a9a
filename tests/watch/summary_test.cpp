// The witness's summary of what was written: each register of a write of
// several registers with its own value, as the request carries it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "support/rtu_frame.h"
#include "watch/describe.h"
#include "watch/witness.h"

using namespace tq08cli;
using tq08link::FoundFrame;
using tq08link::Verdict;

namespace
{

TEST(WitnessSummary, AWriteOfSeveralRegistersLeavesEachItsOwnValue)
{
    // Station 4: CH1 to CH3 outputs set to 3200, 9600 and 16000 in one
    // request (function 16), and the module's echo.
    const ByteArray write = WithCrc({0x04, 0x10, 0x01, 0xA4, 0x00, 0x03, 0x06, 0x0C, 0x80, 0x25,
                                     0x80, 0x3E, 0x80});
    const ByteArray echo = WithCrc({0x04, 0x10, 0x01, 0xA4, 0x00, 0x03});
    EXPECT_EQ(WrittenRegisters(write),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x01A4, 3200}, {0x01A5, 9600}, {0x01A6, 16000}}));

    Witness w(1000, 200);
    std::vector<WatchEvent> events;
    w.Frame(FoundFrame{0, 13000, write, Verdict::Request}, events);
    w.Frame(FoundFrame{20000, 26000, echo, Verdict::Reply}, events);
    const QJsonObject summary =
        SummaryJson(w, tq08::Unit::Milliamps, 1).value(QStringLiteral("summary")).toObject();
    const QJsonArray stations = summary.value(QStringLiteral("stations")).toArray();
    ASSERT_EQ(stations.size(), 1);
    const QJsonObject written =
        stations[0].toObject().value(QStringLiteral("written")).toObject();
    const struct {
        const char *name;
        int raw;
        const char *value;
    } expected[] = {{"CH1 output", 3200, "4.0000 mA (3200)"},
                    {"CH2 output", 9600, "12.0000 mA (9600)"},
                    {"CH3 output", 16000, "20.0000 mA (16000)"}};
    EXPECT_EQ(written.size(), 3);
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        const QJsonObject o = written.value(QLatin1String(e.name)).toObject();
        EXPECT_EQ(o.value(QStringLiteral("raw")).toInt(), e.raw);
        EXPECT_EQ(o.value(QStringLiteral("value")).toString(), QLatin1String(e.value));
    }
}

} // namespace
