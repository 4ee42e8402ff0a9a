#pragma once

#include <QList>
#include <QString>

#include "loopcheck/loopcheck.h"

// The charts of a channel on the loop-check sheet, drawn as inline SVG: the
// measured value against the expected one, and each point's deviation in %
// of the span against the tolerance band. A point taken by an earlier check
// (as found) and one of this check (as left) are told apart by shape and
// colour; a check on its own marks a point green when it passes and red when
// it fails.
namespace tq08cli
{

// One measured point on a chart.
struct ChartMark {
    enum class Series { Alone, AsFound, AsLeft };
    double expected = 0; // in the unit
    double measured = 0;
    Series series = Series::Alone;
    bool pass = false;
};

// The marks' colours, also for the sheet's legend.
inline constexpr const char *AsFoundColour = "#e07800";
inline constexpr const char *AsLeftColour = "#1f4fbf";

// The chart's range of expected values: the span with a margin of
// SheetChart::Margin of its width on either side, wider where a point lies
// beyond.
struct ChartRange {
    double low = 0;
    double high = 0;
};
ChartRange ExpectedRange(const LoopSpan &span, const QList<ChartMark> &marks);

// The deviation chart's drawing area in SVG units: the expected value to the
// right, as on the other chart, and the deviation in % of span up, zero in
// the middle.
struct DeviationChart {
    static constexpr double Width = 250;
    static constexpr double Height = 170;
    static constexpr double Left = 44;
    static constexpr double Right = 240;
    static constexpr double Top = 10;
    static constexpr double Bottom = 140;
};

// How far up and down the deviation chart reaches, in % of span: a round
// number (1, 2, 2.5 or 5 times a power of ten) that holds twice the
// tolerance and every deviation with a little room, but no more than eight
// times the tolerance (at least 1 %): a deviation beyond that is drawn at
// the edge as an arrow, so that a wild reading does not flatten the band.
double DeviationReach(double tolerancePercent, const QList<double> &deviationsPercent);

// The SVG of one channel's deviation chart, its band ±`tolerancePercent`.
QString DeviationChartSvg(const QString &channel, const LoopSpan &span, tq08::Unit unit,
                          double tolerancePercent, const QList<ChartMark> &marks);

// The SVG element of one mark at (x, y) with its class and data, as both
// charts draw it.
QString MarkSvg(const ChartMark &mark, double x, double y, const QString &kind,
                const QString &data);

} // namespace tq08cli
