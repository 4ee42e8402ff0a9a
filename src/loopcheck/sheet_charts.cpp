/*
 * Draws a channel's deviation chart as SVG text, with no state kept between calls. The deviations
 * are first worked out in percent of the span; they and the tolerance fix the vertical scale,
 * while the span and the expected values fix the horizontal one. Every coordinate then goes
 * through those two scales. SVG paints in document order, so background, band, grid, zero line and
 * frame are written before the marks, which end up on top. A deviation too large for the scale
 * becomes an arrow at the edge.
 */
#include "loopcheck/sheet_charts.h"

#include <algorithm>
#include <cmath>

#include "loopcheck/loop_sheet.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// Coordinates get one decimal. QString::number writes a dot in every locale, as SVG requires.
QString Num(double v)
{
    return QString::number(v, 'f', 1);
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least `v`.
double RoundUp(double v)
{
    // `v` must be above zero for the logarithm. For 0.7 the power is 0.1; 5 × 0.1 is too small, so
    // the step of 10 gives 1.
    const double power = std::pow(10.0, std::floor(std::log10(v)));
    for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // A hair of slack: 0.3 / 0.1 must give 3, not the next step.
        if (step * power >= v * (1 - 1e-9))
            return step * power;
    }
    return 10 * power;
}

// The leading space lets the result be appended straight to a class name; a mark on its own adds
// nothing.
QString SeriesName(ChartMark::Series s)
{
    switch (s) {
    case ChartMark::Series::AsFound: return QStringLiteral(" as-found");
    case ChartMark::Series::AsLeft: return QStringLiteral(" as-left");
    case ChartMark::Series::Alone: break;
    }
    return {};
}

// A signed tick label in % ("+0.5", "0", "-2.5").
QString TickText(double v)
{
    // Rounding residue around zero would otherwise print as a tiny signed number.
    if (std::abs(v) < 1e-12)
        return QStringLiteral("0");
    return (v > 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'g', 3);
}

} // namespace

ChartRange ExpectedRange(const LoopSpan &span, const QList<ChartMark> &marks)
{
    // The margin applies to the span only: a point beyond it moves the limit to exactly its own
    // value and so sits on the frame.
    const double margin = span.Width() * SheetChart::Margin;
    ChartRange r{span.low - margin, span.high + margin};
    for (const ChartMark &m : marks) {
        r.low = std::min(r.low, m.expected);
        r.high = std::max(r.high, m.expected);
    }
    return r;
}

double DeviationReach(double tolerancePercent, const QList<double> &deviationsPercent)
{
    double widest = 0;
    for (const double d : deviationsPercent)
        widest = std::max(widest, std::abs(d));
    const double tol = std::max(tolerancePercent, 0.0);
    // The cap is applied after rounding and is not rounded itself: a tolerance of 0.3 gives 2.4.
    // The floor of 1 keeps the chart usable when the tolerance is zero or very small.
    const double cap = std::max(8 * tol, 1.0);
    // With a tolerance of 0.5 and a widest deviation of 1.5 this is 1.725, so the reach becomes 2.
    // A widest deviation of 30 asks for 50 and is held at the cap of 4.
    double want = std::max(2 * tol, widest * 1.15);
    if (want <= 0)
        want = 0.1; // nothing to show but zero: a tenth of a percent
    return std::min(RoundUp(want), cap);
}

QString MarkSvg(const ChartMark &mark, double x, double y, const QString &kind, const QString &data)
{
    // The verdict is always in the class, because the as-found and as-left colours tell the series
    // and not pass or fail.
    const QString cls = QStringLiteral("%1%2 %3").arg(
        kind, SeriesName(mark.series), mark.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    switch (mark.series) {
    case ChartMark::Series::AsFound:
        // A diamond: it tells itself from the circles on a grey print too.
        return QStringLiteral("<path class=\"%1\" %2 d=\"M%3 %4 L%5 %6 L%3 %7 L%8 %6 Z\" "
                              "fill=\"%9\" stroke=\"#000\" stroke-width=\"0.5\"/>\n")
            .arg(cls, data, Num(x), Num(y - 3.8), Num(x + 3.8), Num(y), Num(y + 3.8), Num(x - 3.8),
                 QString::fromLatin1(AsFoundColour));
    case ChartMark::Series::AsLeft:
        return QStringLiteral("<circle class=\"%1\" %2 cx=\"%3\" cy=\"%4\" r=\"3\" fill=\"%5\" "
                              "stroke=\"#000\" stroke-width=\"0.5\"/>\n")
            .arg(cls, data, Num(x), Num(y), QString::fromLatin1(AsLeftColour));
    case ChartMark::Series::Alone: break;
    }
    return QStringLiteral("<circle class=\"%1\" %2 cx=\"%3\" cy=\"%4\" r=\"3\" fill=\"%5\" "
                          "stroke=\"#000\" stroke-width=\"0.5\"/>\n")
        .arg(cls, data, Num(x), Num(y),
             mark.pass ? QStringLiteral("#1a9e3a") : QStringLiteral("#d00000"));
}

QString DeviationChartSvg(const QString &channel, const LoopSpan &span, tq08::Unit unit,
                          double tolerancePercent, const QList<ChartMark> &marks)
{
    using G = DeviationChart;
    // The span must have a width other than zero, as deviations are divided by it: 12.08 for 12 on
    // a 4-20 span is 0.08 × 100 / 16 = 0.5 %.
    const double width = span.Width();
    QList<double> deviations;
    for (const ChartMark &m : marks)
        deviations << Deviation(m.measured, m.expected) * 100 / width;
    const double reach = DeviationReach(tolerancePercent, deviations);
    const ChartRange range = ExpectedRange(span, marks);
    // Maps the range's low end to the left edge and its high end to the right edge. The range is
    // wider than the span, so the span's ends fall inside the frame.
    auto x = [&](double v) {
        return G::Left + (v - range.low) / (range.high - range.low) * (G::Right - G::Left);
    };
    const double middle = (G::Top + G::Bottom) / 2;
    // SVG's y grows downwards, hence the minus. With a reach of 1, a deviation of +0.5 lies at 75
    // - 0.5 × 65 = 42.5.
    auto y = [&](double percent) { return middle - percent / reach * (G::Bottom - G::Top) / 2; };

    QString s;
    s += QStringLiteral("<svg class=\"chart deviation\" xmlns=\"http://www.w3.org/2000/svg\" "
                        "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3: deviation in % of "
                        "span\" data-reach=\"%4\">\n")
             .arg(Num(G::Width), Num(G::Height), channel, QString::number(reach, 'g', 6));
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    // The tolerance band, a point on its edge inside it.
    const double tol = std::min(std::max(tolerancePercent, 0.0), reach);
    // The top edge is y(tol), the smaller coordinate, so the height comes out positive.
    s += QStringLiteral("<rect class=\"band\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                        "fill=\"#bfe3c6\" fill-opacity=\"0.6\" data-tolerance=\"%5\"/>\n")
             .arg(Num(G::Left), Num(y(tol)), Num(G::Right - G::Left), Num(y(-tol) - y(tol)),
                  QString::number(tolerancePercent, 'g', 6));
    // The grid: the span's quarters across, the reach, the band's edges and
    // zero up.
    for (int i = 0; i <= 4; ++i) {
        const double v = span.low + width * i / 4;
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>"
                            "<text x=\"%1\" y=\"%4\" font-size=\"10\" "
                            "text-anchor=\"middle\">%5</text>\n")
                 .arg(Num(x(v)), Num(G::Top), Num(G::Bottom), Num(G::Bottom + 10),
                      QString::number(v, 'g', 4));
    }
    // With a tolerance of 0.5, a reach of 1 leaves room for the band's labels (ratio 0.5); a reach
    // of 4 does not (0.125), and they would run into the zero.
    QList<double> ticks = {reach, 0, -reach};
    // The band's edges get a label where it does not crowd the others.
    if (tol > 0 && tol / reach >= 0.3 && tol / reach <= 0.8)
        ticks << tol << -tol;
    for (const double t : ticks) {
        // The text's baseline is set 3 units below the line so that the label looks centred on it.
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>"
                            "<text class=\"tick\" x=\"%4\" y=\"%5\" font-size=\"10\" "
                            "text-anchor=\"end\">%6</text>\n")
                 .arg(Num(G::Left), Num(y(t)), Num(G::Right), Num(G::Left - 3), Num(y(t) + 3),
                      TickText(t));
    }
    s += QStringLiteral("<line class=\"zero\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" "
                        "stroke=\"#000\" stroke-width=\"0.6\" stroke-dasharray=\"3 2\"/>\n")
             .arg(Num(G::Left), Num(middle), Num(G::Right));
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    // `deviations` was filled in the order of `marks`, so one index serves both.
    for (int i = 0; i < marks.size(); ++i) {
        const ChartMark &m = marks[i];
        const double d = deviations[i];
        // The attributes carry the values as text, since the drawn coordinates are rounded and an
        // arrow no longer shows its deviation.
        const QString data = QStringLiteral("data-expected=\"%1\" data-deviation=\"%2\"")
                                 .arg(UnitText(m.expected), SignedPercentText(d));
        if (std::abs(d) <= reach) {
            s += MarkSvg(m, x(m.expected), y(d), QStringLiteral("deviation"), data);
            continue;
        }
        // Beyond the reach: an arrow at the edge, pointing the way it went.
        const double edge = d > 0 ? G::Top : G::Bottom;
        // The sign points out of the frame. Above the reach the tip is at 10 - 1.5 = 8.5 and the
        // base at 16; below it they are at 141.5 and 134.
        const double tip = d > 0 ? -1 : 1;
        // A mark on its own is red here without looking at `pass`: the reach is about twice the
        // tolerance or more, so a deviation beyond it is outside the band.
        s +=
            QStringLiteral("<path class=\"deviation beyond%1 %2\" %3 d=\"M%4 %5 L%6 %7 L%8 %7 "
                           "Z\" fill=\"%9\" stroke=\"#000\" stroke-width=\"0.5\"/>\n")
                .arg(SeriesName(m.series), m.pass ? QStringLiteral("pass") : QStringLiteral("fail"),
                     data, Num(x(m.expected)), Num(edge + tip * 1.5), Num(x(m.expected) - 4),
                     Num(edge - tip * 6), Num(x(m.expected) + 4),
                     m.series == ChartMark::Series::AsFound  ? QString::fromLatin1(AsFoundColour)
                     : m.series == ChartMark::Series::AsLeft ? QString::fromLatin1(AsLeftColour)
                                                             : QStringLiteral("#d00000"));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"middle\">"
                        "expected (%3)</text>\n")
             .arg(Num((G::Left + G::Right) / 2), Num(G::Height - 4), UnitName(unit));
    // The rotation turns about the text's own anchor, so the label stays centred on the zero line.
    s += QStringLiteral("<text x=\"10\" y=\"%1\" font-size=\"10\" text-anchor=\"middle\" "
                        "transform=\"rotate(-90 10 %1)\">deviation (% of span)</text>\n")
             .arg(Num(middle));
    s += QStringLiteral("</svg>\n");
    return s;
}

} // namespace tq08cli
