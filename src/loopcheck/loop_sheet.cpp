/*
 * Builds the sheet's HTML purely from the report by appending to one string. LoopSheetHtml wraps
 * the document head and the style around LoopSheetBody, which writes the table of facts, a section
 * for each channel of the report, the verdicts and the signature lines. ChannelSection writes the
 * points table and its notes, then gathers the measured points once with Marks and hands the same
 * list to both charts. The pointer to the as-found check runs through all of this: null gives the
 * plain layout, anything else the one with two checks side by side. Most helpers return finished
 * HTML, so text is escaped where it enters, not at the end.
 */
#include "loopcheck/loop_sheet.h"

#include <algorithm>

#include <QFileInfo>

#include "loopcheck/as_found.h"
#include "loopcheck/sheet_charts.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

// Turns <, >, & and double quotes into entities, so that a port name, note or serial shows as text
// and can't break the markup. Applying it twice would show the entities themselves, so each text
// passes through it once.
QString Esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// For SVG coordinates: one decimal is fine enough in a drawing 250 units wide. QString::number
// ignores the locale, so the decimal sign is a point, as SVG needs.
QString Num(double v)
{
    return QString::number(v, 'f', 1);
}

// The measures hang together. A4's 210 mm less two margins of 12 mm gives the body's 186 mm, and
// the channel grid holds the table and two charts of 42 mm each. The chart's 28.6 mm height keeps
// the 250 to 170 shape of SheetChart's drawing area, so a change there needs one here. The
// colour-adjust rule keeps the fills when the browser prints.
const char *const Style = R"(
@page { size: A4 portrait; margin: 11mm 12mm; }
* { box-sizing: border-box; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { font: 8.5pt/1.25 "DejaVu Sans", Arial, sans-serif; color: #000; margin: 0;
       max-width: 186mm; }
h1 { font-size: 12pt; margin: 0 0 1.5mm; }
h2 { font-size: 10pt; margin: 0 0 1mm; }
table { border-collapse: collapse; }
.facts td { padding: 0.3mm 4mm 0.3mm 0; vertical-align: top; }
.facts td:nth-child(odd) { color: #444; }
section.channel { display: grid; grid-template-columns: minmax(0, 1fr) 42mm 42mm; gap: 2.5mm;
                  align-items: start; margin-top: 2mm; padding-top: 1.5mm;
                  border-top: 0.4mm solid #000; break-inside: avoid; }
.points { font-size: 7pt; width: 100%; }
.points th, .points td { border: 0.2mm solid #888; padding: 0.3mm 0.9mm; text-align: right; }
.points th { background: #eee; font-weight: 600; }
.points td.result { text-align: center; font-weight: 600; }
.points tr.as-found-only td { color: #555; }
.readings { grid-column: 1 / -1; font-size: 5pt; line-height: 1.15; color: #333; margin: -1mm 0 0; }
section.channel.metered { margin-top: 1.5mm; padding-top: 1mm; }
.pass { color: #0a6b1f; }
.fail { color: #b00000; }
.note { margin: 1mm 0 0; color: #333; }
.key { font-size: 9pt; }
svg.chart { width: 42mm; height: 28.6mm; }
.verdict { margin: 3mm 0 0; padding: 1.5mm 2mm; border: 0.5mm solid #000; font-size: 10.5pt;
           font-weight: 700; break-inside: avoid; }
.verdict + .verdict { margin-top: 1mm; }
.signatures { display: flex; gap: 10mm; margin-top: 4mm; break-inside: avoid; }
.signatures div { flex: 1; }
.signatures p { margin: 4mm 0 0; border-bottom: 0.3mm solid #000; height: 5mm; }
.signatures span { font-size: 7.5pt; color: #444; }
)";

// The measured points of one channel, this check's and, with `found`, the
// earlier check's beside them.
QList<ChartMark> Marks(const LoopReport &r, const LoopChannel &c, const AsFoundCheck *asFound)
{
    QList<ChartMark> marks;
    const AsFoundChannel *found = asFound ? asFound->Channel(c.ch) : nullptr;
    // As-found marks go into the list first. SVG paints in document order and Chart draws in list
    // order, so this check's marks end up on top where the two coincide. A channel the earlier
    // check doesn't hold adds none.
    if (found) {
        for (const AsFoundPoint &p : found->points) {
            // A point without a measured value gets no mark, rather than one at zero. The earlier
            // check holds its results as text, so pass is told by name here and by enum value in
            // the loop below.
            if (p.measured)
                marks.append({ValueOfRaw(p.raw, r.unit), *p.measured, ChartMark::Series::AsFound,
                              p.result == PointResultName(PointResult::Pass)});
        }
    }
    // The series depends on whether there is an earlier check at all, not on whether it holds this
    // channel. In a side-by-side sheet this check's marks are therefore As left in every channel.
    for (const LoopPoint &p : c.points) {
        if (p.measured)
            marks.append({ValueOfRaw(p.raw, r.unit), *p.measured,
                          asFound ? ChartMark::Series::AsLeft : ChartMark::Series::Alone,
                          p.result == PointResult::Pass});
    }
    return marks;
}

// The chart of one channel: the ideal line, the tolerance band around it and
// each measured point.
QString Chart(const LoopReport &r, const LoopChannel &c, const QList<ChartMark> &marks)
{
    // Half the height of the tolerance band, in the unit. A tolerance given in percent is taken of
    // the span, not of the module's full range.
    const double tol = r.tolerance.InUnit(r.span);
    // The span and a margin of a twentieth of it on either side, wider
    // where a point lies beyond.
    const ChartRange range = ExpectedRange(r.span, marks);
    // The range is widened by each point set, even one that wasn't measured, and by each measured
    // value, so that a reading far off still falls inside the frame. Low and high then serve both
    // axes.
    double lo = range.low, hi = range.high;
    for (const LoopPoint &p : c.points) {
        const double e = ValueOfRaw(p.raw, r.unit);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
    }
    for (const ChartMark &m : marks) {
        lo = std::min(lo, m.measured);
        hi = std::max(hi, m.measured);
    }
    using G = SheetChart;
    // Maps a value to the plot, from lo at the left edge to hi at the right. With lo -1 and hi 21,
    // the value 10 lies halfway: x is 44 + 0.5 * 196 = 142. It divides by hi - lo, so the range
    // must have a width.
    auto x = [&](double v) { return G::Left + (v - lo) / (hi - lo) * (G::Right - G::Left); };
    // SVG's y grows downwards, so the height is taken off the bottom edge. With the same range,
    // the value 10 gives 140 - 0.5 * 130 = 75.
    auto y = [&](double v) { return G::Bottom - (v - lo) / (hi - lo) * (G::Bottom - G::Top); };
    const QString unit = UnitName(r.unit);
    QString s;
    s += QStringLiteral("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                        "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3: measured against "
                        "expected\">\n")
             .arg(Num(G::Width), Num(G::Height), ChannelName(c.ch));
    // The white ground has to come before the grid and the band, since a filled rectangle drawn
    // later would hide them.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    // Grid and scale at 0, 25, 50, 75 and 100 % of the span.
    for (int i = 0; i <= 4; ++i) {
        // The grid follows the span, not the widened range: 4 to 20 mA gives lines at 4, 8, 12, 16
        // and 20, whatever margin lies outside them.
        const double v = r.span.low + r.span.Width() * i / 4;
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>"
                            "<line x1=\"%4\" y1=\"%5\" x2=\"%6\" y2=\"%5\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>\n")
                 .arg(Num(x(v)), Num(G::Top), Num(G::Bottom), Num(G::Left), Num(y(v)),
                      Num(G::Right));
        // At most four significant digits and no trailing zeros, to keep the scale short: 2.5
        // stays \"2.5\". The one label serves both axes, as they share their values.
        const QString label = QString::number(v, 'g', 4);
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" "
                            "text-anchor=\"middle\">%3</text>"
                            "<text x=\"%4\" y=\"%5\" font-size=\"10\" "
                            "text-anchor=\"end\">%3</text>\n")
                 .arg(Num(x(v)), Num(G::Bottom + 10), label, Num(G::Left - 3), Num(y(v) + 3));
    }
    // The tolerance band and the ideal line.
    s += QStringLiteral("<polygon class=\"band\" points=\"%1,%2 %3,%4 %3,%5 %1,%6\" "
                        "fill=\"#bfe3c6\" fill-opacity=\"0.6\"/>\n")
             .arg(Num(x(lo)), Num(y(lo - tol)), Num(x(hi)), Num(y(hi - tol)), Num(y(hi + tol)),
                  Num(y(lo + tol)));
    // Both axes cover the same range, so measured equal to expected is the straight diagonal from
    // the lower left corner of the plot to the upper right.
    s += QStringLiteral("<line class=\"ideal\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" "
                        "stroke=\"#000\" stroke-width=\"0.6\" stroke-dasharray=\"3 2\"/>\n")
             .arg(Num(x(lo)), Num(y(lo)), Num(x(hi)), Num(y(hi)));
    // The frame again, this time without a fill: it redraws the edge over the grid lines and the
    // band that were painted across it.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    for (const ChartMark &m : marks) {
        // The data attributes carry the values themselves in the unit, since the coordinates are
        // in drawing units and no longer show them. Marks come last so that nothing covers them.
        s += MarkSvg(m, x(m.expected), y(m.measured), QStringLiteral("measured"),
                     QStringLiteral("data-expected=\"%1\" data-measured=\"%2\"")
                         .arg(UnitText(m.expected), UnitText(m.measured)));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"middle\">"
                        "expected (%3)</text>\n")
             .arg(Num((G::Left + G::Right) / 2), Num(G::Height - 4), Esc(unit));
    // The label is turned about its own anchor, the point 10 from the left at half the plot's
    // height, so the same number has to stand in y and in the rotation.
    s += QStringLiteral("<text x=\"10\" y=\"%1\" font-size=\"10\" text-anchor=\"middle\" "
                        "transform=\"rotate(-90 10 %1)\">measured (%2)</text>\n")
             .arg(Num((G::Top + G::Bottom) / 2), Esc(unit));
    s += QStringLiteral("</svg>\n");
    return s;
}

// Takes the result's name rather than the enum, because an as-found result is text. The leading
// space is needed: the class is appended straight to \"result\" in the cell's attribute. Any other
// name gives an empty string and so no colour.
QString ResultClass(const QString &result)
{
    if (result == PointResultName(PointResult::Pass))
        return QStringLiteral(" pass");
    if (result == PointResultName(PointResult::Fail) ||
        result == PointResultName(PointResult::Differs))
        return QStringLiteral(" fail");
    return {};
}

// A measured value's three cells: the value, its deviation in % of span and
// the result; empty where nothing was measured.
QString MeasuredCells(const LoopReport &r, double expected, std::optional<double> measured,
                      const QString &result, bool withDeviationInUnit)
{
    QString value, dev, devPercent;
    // The deviation in percent refers to the width of the span: 0.02 mA off in a span of 4 to 20
    // mA is 0.02 * 100 / 16 = 0.125 %. Without a measured value the three texts stay empty, while
    // the result cell is still filled, for instance with \"skipped\".
    if (measured) {
        const double d = Deviation(*measured, expected);
        value = UnitText(*measured);
        dev = SignedUnitText(d);
        devPercent = SignedPercentText(d * 100 / r.span.Width());
    }
    QString s = QStringLiteral("<td>%1</td>").arg(value);
    // The extra cell has to match the table's heading: the plain table has a deviation column in
    // the unit, the side-by-side one leaves it out for want of width.
    if (withDeviationInUnit)
        s += QStringLiteral("<td>%1</td>").arg(dev);
    s += QStringLiteral("<td>%1</td><td class=\"result%2\">%3</td>")
             .arg(devPercent, ResultClass(result), Esc(result));
    return s;
}

QString ChannelSection(const LoopReport &r, const LoopChannel &c, const AsFoundCheck *asFound)
{
    // Escaped once here. The table headings, notes and readings below insert it as it is.
    const QString unit = Esc(UnitName(r.unit));
    // One point with readings is enough to make the section metered. The class then tightens the
    // section's spacing in the style.
    const bool metered = std::any_of(c.points.begin(), c.points.end(),
                                     [](const LoopPoint &p) { return !p.readings.isEmpty(); });
    QString s = QStringLiteral("<section class=\"channel%2\" id=\"%1\">\n<div class=\"data\">\n")
                    .arg(ChannelName(c.ch), metered ? QStringLiteral(" metered") : QString());
    s += QStringLiteral("<h2>%1</h2>\n").arg(ChannelName(c.ch));
    // Null has two causes: there is no earlier check, or it doesn't hold this channel. The table's
    // layout goes by asFound, so in the second case the as-found columns are still there.
    const AsFoundChannel *found = asFound ? asFound->Channel(c.ch) : nullptr;
    if (!asFound) {
        s += QStringLiteral("<table class=\"points\">\n<tr><th>Point %</th><th>Set %1</th>"
                            "<th>Read back %1</th><th>Measured %1</th><th>Deviation %1</th>"
                            "<th>% of span</th><th>Result</th></tr>\n")
                 .arg(unit);
        for (const LoopPoint &p : c.points) {
            // The value set is worked out from the raw number, and the same value serves the Set
            // column and the deviation. What is judged is thus what the raw number stands for, not
            // the percentage typed.
            const double e = ValueOfRaw(p.raw, r.unit);
            s += QStringLiteral("<tr class=\"point\"><td>%1</td><td>%2</td><td>%3</td>%4</tr>\n")
                     .arg(PercentText(p.percent), UnitText(e),
                          p.readBack ? UnitText(ValueOfRaw(*p.readBack, r.unit)) : QString(),
                          MeasuredCells(r, e, p.measured, PointResultName(p.result), true));
        }
    } else {
        // As found and as left side by side, paired by the value set.
        s += QStringLiteral(
                 "<table class=\"points\">\n<tr><th rowspan=\"2\">Point %</th>"
                 "<th rowspan=\"2\">Set %1</th>"
                 "<th colspan=\"3\"><span class=\"key\" style=\"color:%2\">&#9670;</span> "
                 "As found, %1</th>"
                 "<th colspan=\"3\"><span class=\"key\" style=\"color:%3\">&#9679;</span> "
                 "As left, %1</th></tr>\n"
                 "<tr><th>Measured</th><th>% of span</th><th>Result</th>"
                 "<th>Measured</th><th>% of span</th><th>Result</th></tr>\n")
                 .arg(unit, QString::fromLatin1(AsFoundColour), QString::fromLatin1(AsLeftColour));
        // Each pair holds an index into either list, negative where that check has no such point.
        // A row needs at least one index of 0 or more, because the value set is taken from
        // whichever side exists.
        for (const PointPair &pair : PairPoints(c, found)) {
            const LoopPoint *left = pair.asLeft >= 0 ? &c.points[pair.asLeft] : nullptr;
            const AsFoundPoint *before = pair.asFound >= 0 ? &found->points[pair.asFound] : nullptr;
            const int32_t raw = left ? left->raw : before->raw;
            const double e = ValueOfRaw(raw, r.unit);
            // An as-found point without a partner has its percentage worked out from its value and
            // this check's span: 12 mA in 4 to 20 mA gives 50. The one typed for this check is
            // preferred where there is one.
            const QString percent = left ? PercentText(left->percent)
                                         : QString::number(PercentOfValue(e, r.span), 'g', 4);
            s += QStringLiteral("<tr class=\"point%1\"><td>%2</td><td>%3</td>%4%5</tr>\n")
                     .arg(left ? QString() : QStringLiteral(" as-found-only"), percent,
                          UnitText(e),
                          before ? MeasuredCells(r, e, before->measured, before->result, false)
                                 : QStringLiteral("<td></td><td></td><td></td>"),
                          left ? MeasuredCells(r, e, left->measured, PointResultName(left->result),
                                               false)
                               : QStringLiteral("<td></td><td></td><td></td>"));
        }
    }
    s += QStringLiteral("</table>\n");
    QStringList notes;
    // Without a known value from before the check there is no note. Otherwise the order of the
    // tests counts: put back comes first, then left on purpose, and what remains is a restore that
    // didn't happen, printed in bold with its reason.
    if (c.before) {
        const QString before = UnitText(ValueOfRaw(*c.before, r.unit)) + QLatin1Char(' ') + unit;
        if (c.restored)
            notes << QStringLiteral("Before the check %1; put back afterwards.").arg(before);
        else if (c.left)
            notes << QStringLiteral("Before the check %1; left at the last point.").arg(before);
        else
            notes << QStringLiteral("Before the check %1; <b>not put back</b>: %2")
                         .arg(before, Esc(c.restoreNote));
    }
    if (asFound) {
        if (const QString unpaired = UnpairedText(c, found); !unpaired.isEmpty())
            notes << QStringLiteral("<span class=\"unpaired\">%1</span>").arg(Esc(unpaired));
    }
    if (!notes.isEmpty())
        s += QStringLiteral("<p class=\"note\">%1</p>\n").arg(notes.join(QLatin1Char(' ')));
    // With a meter, every reading it took, point by point, in small print.
    QStringList taken;
    for (const LoopPoint &p : c.points) {
        // Points without readings are passed over, so a channel checked without a meter leaves the
        // list empty and prints no paragraph of readings.
        if (p.readings.isEmpty())
            continue;
        QStringList values;
        // Only the values are printed, in the order taken. The seconds stored with each reading
        // don't appear on the sheet.
        for (const auto &[seconds, v] : p.readings)
            values << UnitText(v);
        taken << QStringLiteral("<span class=\"point\"><b>%1 %:</b> %2%3</span>")
                     .arg(PercentText(p.percent), values.join(QLatin1Char(' ')),
                          p.spread ? QStringLiteral(" (spread %1)").arg(UnitText(*p.spread))
                                   : QString());
    }
    // Closes the grid's first column. The two charts must follow as direct children of the section
    // to fall into the second and third columns, and the readings after them take a row of their
    // own.
    s += QStringLiteral("</div>\n");
    const QList<ChartMark> marks = Marks(r, c, asFound);
    s += Chart(r, c, marks);
    // This chart takes the tolerance in percent of the span, whereas Chart works it out in the
    // unit.
    s += DeviationChartSvg(ChannelName(c.ch), r.span, r.unit, r.tolerance.InPercent(r.span),
                           marks);
    // Across the whole width, under the table and the charts.
    if (!taken.isEmpty())
        s += QStringLiteral("<p class=\"readings\">Readings (%1), in order: %2</p>\n")
                 .arg(unit, taken.join(QStringLiteral("; ")));
    s += QStringLiteral("</section>\n");
    return s;
}

// Three outcomes: pass is green, held stays black as nothing was judged, and any other word is
// red, including a check that was interrupted or left incomplete.
QString VerdictClass(const QString &word)
{
    return word == QLatin1String("pass")   ? QStringLiteral("pass")
           : word == QLatin1String("held") ? QString()
                                           : QStringLiteral("fail");
}

} // namespace

QString LoopSheetHtml(const LoopReport &r, const AsFoundCheck *asFound)
{
    QStringList channels;
    for (const LoopChannel &c : r.channels)
        channels << ChannelName(c.ch);
    QString s;
    // All three texts go in with a single arg call. Qt then fills the placeholders in one pass, so
    // a percent sign in the style or the title isn't taken for another placeholder.
    s += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                        "<title>Loop check %1 %2</title>\n<style>%3</style>\n</head>\n<body>\n")
             .arg(Esc(channels.join(QStringLiteral(", "))),
                  Esc(r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                  LoopSheetStyle());
    s += LoopSheetBody(r, asFound);
    s += QStringLiteral("</body>\n</html>\n");
    return s;
}

QString LoopSheetStyle()
{
    // Reads the style byte by byte as Latin-1, which is right as long as it holds ASCII only.
    // Another character would need a different conversion.
    return QString::fromLatin1(Style);
}

// `beforeSignatures` goes in unescaped, so it has to be finished HTML.
QString LoopSheetBody(const LoopReport &r, const AsFoundCheck *asFound,
                      const QString &beforeSignatures)
{
    const QString unit = UnitName(r.unit);
    // Judged here from the report's points and its end, so the sheet can't show a verdict that
    // disagrees with Verdict.
    const LoopVerdict verdict = Verdict(r);
    QStringList channels;
    for (const LoopChannel &c : r.channels)
        channels << ChannelName(c.ch);
    const double tol = r.tolerance.InUnit(r.span);

    QString s;
    s += QStringLiteral("<h1>%1: TQ08-R analog output %2</h1>\n")
             .arg(asFound ? QStringLiteral("Loop check as found, as left")
                          : QStringLiteral("Loop check"),
                  Esc(channels.join(QStringLiteral(", "))));
    s += QStringLiteral("<table class=\"facts\">\n");
    // Writes two label and value pairs per row and escapes nothing, so each caller passes text
    // that is ready for HTML.
    auto fact = [&s](const QString &a, const QString &b, const QString &c, const QString &d) {
        s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                 .arg(a, b, c, d);
    };
    // The device is added in brackets only where it says more than the port's own name.
    const QString port = r.device.isEmpty() || r.device == r.port
                             ? Esc(r.port)
                             : QStringLiteral("%1 (%2)").arg(Esc(r.port), Esc(r.device));
    fact(QStringLiteral("Port"), port,
         asFound ? QStringLiteral("As left (this check)") : QStringLiteral("Date and time"),
         Esc(r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))));
    if (asFound)
        fact(QStringLiteral("As-found file"), Esc(QFileInfo(asFound->path).fileName()),
             QStringLiteral("As found"),
             Esc(asFound->when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))));
    fact(QStringLiteral("Station"), QString::number(r.station), QStringLiteral("Random ID"),
         r.randomId ? QString::number(*r.randomId) : QStringLiteral("(not read)"));
    fact(QStringLiteral("Unit"), Esc(unit), QStringLiteral("Span (0 % to 100 %)"),
         QStringLiteral("%1 to %2 %3")
             .arg(QString::number(r.span.low, 'g', 6), QString::number(r.span.high, 'g', 6),
                  Esc(unit)));
    // How the readings came about is decided in order: a meter first, then a dwell time above
    // zero, and otherwise values typed by hand. A report with a meter is described by its settle
    // rule even if it also has a dwell time.
    fact(QStringLiteral("Tolerance"),
         QStringLiteral("±%1 %2 (%3 % of span)")
             .arg(UnitText(tol), Esc(unit),
                  QString::number(r.tolerance.InPercent(r.span), 'g', 4)),
         QStringLiteral("Readings"),
         r.meter ? QStringLiteral("read by the meter, settled when %1 in a row lie within %2 %3")
                       .arg(r.meter->settleReadings)
                       .arg(UnitText(r.meter->settleBand), Esc(unit))
         : r.dwellSeconds > 0
             ? QStringLiteral("none: each point held %1 s").arg(r.dwellSeconds)
             : QStringLiteral("typed at the far end of the loop"));
    // The line is put together first and escaped as a whole, which covers vendor, model and serial
    // at once. An empty serial prints as a dash.
    if (r.meter)
        fact(QStringLiteral("Meter"),
             Esc(QStringLiteral("%1 %2, serial %3")
                     .arg(r.meter->vendor, r.meter->model,
                          r.meter->serial.isEmpty() ? QStringLiteral("-") : r.meter->serial)),
             QStringLiteral("Meter at"), Esc(r.meter->address));
    s += QStringLiteral("</table>\n");
    if (asFound) {
        // Sections are written for this report's channels only, so a channel found only in the
        // earlier check would go unnoticed without this note.
        QStringList notes;
        if (const QString set = SetUpDifference(r, *asFound); !set.isEmpty())
            notes << Esc(set);
        if (const QStringList others = UncheckedChannels(r, *asFound); !others.isEmpty())
            notes << QStringLiteral("The as-found check also holds %1, not checked now.")
                         .arg(others.join(QStringLiteral(", ")));
        if (!notes.isEmpty())
            s += QStringLiteral("<p class=\"note setup\">%1</p>\n").arg(notes.join(QLatin1Char(' ')));
    }
    for (const LoopChannel &c : r.channels)
        s += ChannelSection(r, c, asFound);
    if (asFound) {
        // The as-found verdict is printed as the earlier check holds it and isn't judged again.
        // Only the as-left one comes from this report.
        s += QStringLiteral("<p class=\"verdict as-found %1\">As found: %2</p>\n")
                 .arg(VerdictClass(asFound->verdict), Esc(asFound->summary));
        s += QStringLiteral("<p class=\"verdict as-left %1\">As left: %2</p>\n")
                 .arg(VerdictClass(verdict.word), Esc(verdict.line));
    } else {
        s += QStringLiteral("<p class=\"verdict %1\">%2</p>\n")
                 .arg(VerdictClass(verdict.word), Esc(verdict.line));
    }
    s += beforeSignatures;
    // The empty paragraphs are the lines to write on: the style gives them a height and a bottom
    // border.
    s += QStringLiteral(
        "<div class=\"signatures\">\n"
        "<div><b>Technician</b><p></p><span>name</span><p></p><span>signature and date</span>"
        "</div>\n"
        "<div><b>Witness</b><p></p><span>name</span><p></p><span>signature and date</span>"
        "</div>\n</div>\n");
    return s;
}

} // namespace tq08cli
