/*
 * Turns a finished loop-check report into one self-contained HTML page, with the style sheet and
 * the charts inside it, ready to print on A4. LoopSheetHtml writes the head and the table of
 * facts, then has ChannelSection add a table, notes and a chart for each channel, and ends with
 * the verdict and the signature fields. The report is only read and the page is returned as a
 * string, so writing it to a file is left to the caller. Expected values are worked out from each
 * point's raw value in both table and chart, which keeps the two in agreement.
 */
#include "cli/loop_sheet.h"

#include <algorithm>

#include "cli/values.h"

namespace tq08cli
{

namespace
{

// Replaces the characters <, >, & and the double quote, so that text such as a port name or a
// meter's model cannot break the markup. Escape once only: a second pass would show the entities
// themselves.
QString Esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// One decimal is enough for chart coordinates. QString::number ignores the user's locale, so the
// separator is always a point; a decimal comma would spoil the SVG attributes.
QString Num(double v)
{
    return QString::number(v, 'f', 1);
}

// The class names here are the ones the functions below write, so rename them together. The page's
// 210 mm less two side margins of 12 mm gives the 186 mm body width. The zero width with a full
// minimum width on .readings keeps a long list of readings from widening the data column; it wraps
// to the width of the table instead. Keep the text within Latin-1, as it is decoded that way.
const char *const Style = R"(
@page { size: A4 portrait; margin: 11mm 12mm; }
* { box-sizing: border-box; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { font: 8.5pt/1.25 "DejaVu Sans", Arial, sans-serif; color: #000; margin: 0;
       max-width: 186mm; }
h1 { font-size: 13pt; margin: 0 0 2mm; }
h2 { font-size: 10pt; margin: 0 0 1mm; }
table { border-collapse: collapse; }
.facts td { padding: 0.3mm 4mm 0.3mm 0; vertical-align: top; }
.facts td:nth-child(odd) { color: #444; }
section.channel { display: flex; gap: 4mm; align-items: flex-start; margin-top: 3mm;
                  padding-top: 2mm; border-top: 0.4mm solid #000; break-inside: avoid; }
section.channel .data { flex: 1 1 auto; }
.points th, .points td { border: 0.2mm solid #888; padding: 0.4mm 1.5mm; text-align: right; }
.points th { background: #eee; font-weight: 600; }
.points td.result { text-align: center; font-weight: 600; }
.readings { font-size: 5pt; line-height: 1.1; color: #333; margin: 0.3mm 0 0; width: 0; min-width: 100%; }
section.channel.metered { margin-top: 1.5mm; padding-top: 1mm; }
.pass { color: #0a6b1f; }
.fail { color: #b00000; }
.note { margin: 1mm 0 0; color: #333; }
svg.chart { flex: 0 0 60mm; width: 60mm; height: 40.8mm; }
.verdict { margin-top: 4mm; padding: 2mm; border: 0.5mm solid #000; font-size: 10.5pt;
           font-weight: 700; break-inside: avoid; }
.signatures { display: flex; gap: 10mm; margin-top: 6mm; break-inside: avoid; }
.signatures div { flex: 1; }
.signatures p { margin: 5mm 0 0; border-bottom: 0.3mm solid #000; height: 5mm; }
.signatures span { font-size: 7.5pt; color: #444; }
)";

// The chart of one channel: the ideal line, the tolerance band around it and
// each measured point.
QString Chart(const LoopReport &r, const LoopChannel &c)
{
    // The band is drawn in the unit of the axes, so the tolerance is converted with the span
    // first.
    const double tol = r.tolerance.InUnit(r.span);
    // The span and a margin of a twentieth of it on either side, wider
    // where a point lies beyond.
    const double margin = r.span.Width() * SheetChart::Margin;
    // A span of 4 to 20 is 16 wide, so a margin of 0.8 gives a range of 3.2 to 20.8. Both axes
    // share this one range, which makes the ideal line the diagonal of the plot.
    double lo = r.span.low - margin, hi = r.span.high + margin;
    // Expected values count as well as measured ones, since the first are placed along x and the
    // second along y; a reading of 21.5 would move the upper end there, and its dot would sit on
    // the frame's edge.
    for (const LoopPoint &p : c.points) {
        const double e = ValueOfRaw(p.raw, r.unit);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
        if (p.measured) {
            lo = std::min(lo, *p.measured);
            hi = std::max(hi, *p.measured);
        }
    }
    using G = SheetChart;
    // The divisor is at least the span's width, so it is not zero as long as the span has a width.
    auto x = [&](double v) { return G::Left + (v - lo) / (hi - lo) * (G::Right - G::Left); };
    // SVG counts y downwards, so the value is subtracted from the bottom edge: lo lands on Bottom
    // and hi on Top.
    auto y = [&](double v) { return G::Bottom - (v - lo) / (hi - lo) * (G::Bottom - G::Top); };
    const QString unit = UnitName(r.unit);
    QString s;
    s += QStringLiteral("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                        "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3: measured against "
                        "expected\">\n")
             .arg(Num(G::Width), Num(G::Height), ChannelName(c.ch));
    // SVG paints in document order, so the white background has to come before the grid, the band
    // and the dots.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    // Grid and scale at 0, 25, 50, 75 and 100 % of the span.
    for (int i = 0; i <= 4; ++i) {
        // For a span of 4 to 20 the five values are 4, 8, 12, 16 and 20; each gives one vertical
        // and one horizontal line.
        const double v = r.span.low + r.span.Width() * i / 4;
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>"
                            "<line x1=\"%4\" y1=\"%5\" x2=\"%6\" y2=\"%5\" stroke=\"#ccc\" "
                            "stroke-width=\"0.4\"/>\n")
                 .arg(Num(x(v)), Num(G::Top), Num(G::Bottom), Num(G::Left), Num(y(v)),
                      Num(G::Right));
        // Up to four significant digits without trailing zeros: 12 stays "12" and 2.5 stays "2.5".
        const QString label = QString::number(v, 'g', 4);
        // The same label serves both axes. The 3 added to y lowers the baseline so that the figure
        // stands about level with its grid line.
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" "
                            "text-anchor=\"middle\">%3</text>"
                            "<text x=\"%4\" y=\"%5\" font-size=\"8\" "
                            "text-anchor=\"end\">%3</text>\n")
                 .arg(Num(x(v)), Num(G::Bottom + 10), label, Num(G::Left - 3), Num(y(v) + 3));
    }
    // The tolerance band and the ideal line.
    s += QStringLiteral("<polygon class=\"band\" points=\"%1,%2 %3,%4 %3,%5 %1,%6\" "
                        "fill=\"#bfe3c6\" fill-opacity=\"0.6\"/>\n")
             .arg(Num(x(lo)), Num(y(lo - tol)), Num(x(hi)), Num(y(hi - tol)), Num(y(hi + tol)),
                  Num(y(lo + tol)));
    // Where measured equals expected, x and y take the same value, so the line runs from corner to
    // corner of the plot.
    s += QStringLiteral("<line class=\"ideal\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" "
                        "stroke=\"#000\" stroke-width=\"0.6\" stroke-dasharray=\"3 2\"/>\n")
             .arg(Num(x(lo)), Num(y(lo)), Num(x(hi)), Num(y(hi)));
    // The frame is drawn a second time, without a fill, because the grid lines and the band have
    // been painted over the first one.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                        "stroke=\"#000\" stroke-width=\"0.6\"/>\n")
             .arg(Num(G::Left), Num(G::Top), Num(G::Right - G::Left), Num(G::Bottom - G::Top));
    for (const LoopPoint &p : c.points) {
        // A point without a measurement has no y position, and reading the empty optional below
        // would be undefined.
        if (!p.measured)
            continue;
        const double e = ValueOfRaw(p.raw, r.unit);
        // With a measurement present, anything other than Pass gets a red dot. The table is finer:
        // it colours only Fail and Differs red.
        const bool pass = p.result == PointResult::Pass;
        // The data attributes carry the values as text, because the coordinates beside them are
        // only rounded positions.
        s += QStringLiteral("<circle class=\"measured %1\" data-expected=\"%2\" "
                            "data-measured=\"%3\" cx=\"%4\" cy=\"%5\" r=\"3\" fill=\"%6\" "
                            "stroke=\"#000\" stroke-width=\"0.5\"/>\n")
                 .arg(pass ? QStringLiteral("pass") : QStringLiteral("fail"), UnitText(e),
                      UnitText(*p.measured), Num(x(e)), Num(y(*p.measured)),
                      pass ? QStringLiteral("#1a9e3a") : QStringLiteral("#d00000"));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8.5\" text-anchor=\"middle\">"
                        "expected (%3)</text>\n")
             .arg(Num((G::Left + G::Right) / 2), Num(G::Height - 4), Esc(unit));
    // The rotation turns about the text's own anchor point, so the title stays centred at half the
    // plot's height.
    s += QStringLiteral("<text x=\"10\" y=\"%1\" font-size=\"8.5\" text-anchor=\"middle\" "
                        "transform=\"rotate(-90 10 %1)\">measured (%2)</text>\n")
             .arg(Num((G::Top + G::Bottom) / 2), Esc(unit));
    s += QStringLiteral("</svg>\n");
    return s;
}

// Builds one channel's block: the data column with table, note and readings, then the chart. The
// unit is escaped once at the top, so it goes into the markup below as it is.
QString ChannelSection(const LoopReport &r, const LoopChannel &c)
{
    const QString unit = Esc(UnitName(r.unit));
    const double width = r.span.Width();
    // One point with meter readings is enough to mark the whole section as metered, which selects
    // the tighter spacing in the style sheet.
    const bool metered = std::any_of(c.points.begin(), c.points.end(),
                                     [](const LoopPoint &p) { return !p.readings.isEmpty(); });
    QString s = QStringLiteral("<section class=\"channel%2\" id=\"%1\">\n<div class=\"data\">\n")
                    .arg(ChannelName(c.ch), metered ? QStringLiteral(" metered") : QString());
    s += QStringLiteral("<h2>%1</h2>\n").arg(ChannelName(c.ch));
    // A percent sign not followed by a digit is no placeholder, so arg leaves those in the
    // headings alone and fills in the unit at each %1.
    s += QStringLiteral("<table class=\"points\">\n<tr><th>Point %</th><th>Set %1</th>"
                        "<th>Read back %1</th><th>Measured %1</th><th>Deviation %1</th>"
                        "<th>% of span</th><th>Result</th></tr>\n")
             .arg(unit);
    for (const LoopPoint &p : c.points) {
        const double e = ValueOfRaw(p.raw, r.unit);
        // These stay empty for a point that was not measured, so its row keeps all seven cells and
        // the columns still line up.
        QString measured, dev, devPercent;
        if (p.measured) {
            const double d = Deviation(*p.measured, e);
            measured = UnitText(*p.measured);
            dev = SignedUnitText(d);
            // Relative to the span's width, not to the expected value: a deviation of 0.08 on a
            // span of 4 to 20 is 0.08 * 100 / 16 = 0.5 %.
            devPercent = SignedPercentText(d * 100 / width);
        }
        const QString result = PointResultName(p.result);
        // The leading space separates the class from "result" in the attribute. Results other than
        // these three get no colour.
        const QString cls = p.result == PointResult::Pass ? QStringLiteral(" pass")
                            : p.result == PointResult::Fail || p.result == PointResult::Differs
                                ? QStringLiteral(" fail")
                                : QString();
        s += QStringLiteral("<tr class=\"point\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td>"
                            "<td>%5</td><td>%6</td><td class=\"result%7\">%8</td></tr>\n")
                 .arg(PercentText(p.percent), UnitText(e),
                      p.readBack ? UnitText(ValueOfRaw(*p.readBack, r.unit)) : QString(),
                      measured, dev, devPercent, cls, Esc(result));
    }
    s += QStringLiteral("</table>\n");
    QString note;
    // Without a value from before the check there is nothing to compare with, so no note is
    // written. A restored output takes precedence over one left at its last point; if neither
    // holds, the reason is printed.
    if (c.before) {
        const QString before = UnitText(ValueOfRaw(*c.before, r.unit)) + QLatin1Char(' ') + unit;
        if (c.restored)
            note = QStringLiteral("Before the check %1; put back afterwards.").arg(before);
        else if (c.left)
            note = QStringLiteral("Before the check %1; left at the last point.").arg(before);
        else
            note = QStringLiteral("Before the check %1; <b>not put back</b>: %2")
                       .arg(before, Esc(c.restoreNote));
    }
    if (!note.isEmpty())
        s += QStringLiteral("<p class=\"note\">%1</p>\n").arg(note);
    // With a meter, every reading it took, point by point, in small print.
    QStringList taken;
    for (const LoopPoint &p : c.points) {
        if (p.readings.isEmpty())
            continue;
        QStringList values;
        // Only the values are printed; the time that comes with each reading is not used on the
        // sheet.
        for (const auto &[seconds, v] : p.readings)
            values << UnitText(v);
        taken << QStringLiteral("<span class=\"point\"><b>%1 %:</b> %2%3</span>")
                     .arg(PercentText(p.percent), values.join(QLatin1Char(' ')),
                          p.spread ? QStringLiteral(" (spread %1)").arg(UnitText(*p.spread))
                                   : QString());
    }
    if (!taken.isEmpty())
        s += QStringLiteral("<p class=\"readings\">Readings (%1), in order: %2</p>\n")
                 .arg(unit, taken.join(QStringLiteral("; ")));
    s += QStringLiteral("</div>\n");
    // The chart follows the closed data column as its sibling, so the flex layout puts it beside
    // the table.
    s += Chart(r, c);
    s += QStringLiteral("</section>\n");
    return s;
}

} // namespace

// The caller must write the result as UTF-8: the head declares that encoding, and the text
// contains a plus-minus sign.
QString LoopSheetHtml(const LoopReport &r)
{
    const QString unit = UnitName(r.unit);
    const LoopVerdict verdict = Verdict(r);
    QStringList channels;
    for (const LoopChannel &c : r.channels)
        channels << ChannelName(c.ch);
    const double tol = r.tolerance.InUnit(r.span);

    QString s;
    // One arg call with several strings fills all the markers in a single pass, so a percent
    // sequence within the style sheet is not taken for a marker. Chained calls would search the
    // inserted text again.
    s += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                        "<title>Loop check %1 %2</title>\n<style>%3</style>\n</head>\n<body>\n")
             .arg(Esc(channels.join(QStringLiteral(", "))),
                  Esc(r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                  QString::fromLatin1(Style));
    s += QStringLiteral("<h1>Loop check: TQ08-R analog output %1</h1>\n")
             .arg(Esc(channels.join(QStringLiteral(", "))));
    s += QStringLiteral("<table class=\"facts\">\n");
    // The cells are inserted as HTML, so whoever calls this has to escape outside text first.
    auto fact = [&s](const QString &a, const QString &b, const QString &c, const QString &d) {
        s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                 .arg(a, b, c, d);
    };
    // The device is added only where it says more than the port does, as in "COM5 (/dev/ttyUSB0)".
    const QString port = r.device.isEmpty() || r.device == r.port
                             ? Esc(r.port)
                             : QStringLiteral("%1 (%2)").arg(Esc(r.port), Esc(r.device));
    fact(QStringLiteral("Port"), port, QStringLiteral("Date and time"),
         Esc(r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))));
    fact(QStringLiteral("Station"), QString::number(r.station), QStringLiteral("Random ID"),
         r.randomId ? QString::number(*r.randomId) : QStringLiteral("(not read)"));
    fact(QStringLiteral("Unit"), Esc(unit), QStringLiteral("Span (0 % to 100 %)"),
         QStringLiteral("%1 to %2 %3")
             .arg(QString::number(r.span.low, 'g', 6), QString::number(r.span.high, 'g', 6),
                  Esc(unit)));
    // The tolerance is shown both in the unit and as a share of the span, whichever way it was
    // given. For the readings, a meter takes precedence over a dwell time, and without either they
    // count as typed in.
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
    // The row is left out when no meter was used. Vendor, model and serial number are joined first
    // and escaped once as a whole.
    if (r.meter)
        fact(QStringLiteral("Meter"),
             Esc(QStringLiteral("%1 %2, serial %3")
                     .arg(r.meter->vendor, r.meter->model,
                          r.meter->serial.isEmpty() ? QStringLiteral("-") : r.meter->serial)),
             QStringLiteral("Meter at"), Esc(r.meter->spec));
    s += QStringLiteral("</table>\n");
    for (const LoopChannel &c : r.channels)
        s += ChannelSection(r, c);
    // A "held" verdict gets no colour; every word other than "pass" and "held" is shown as a
    // failure.
    s += QStringLiteral("<p class=\"verdict %1\">%2</p>\n")
             .arg(verdict.word == QLatin1String("pass")   ? QStringLiteral("pass")
                  : verdict.word == QLatin1String("held") ? QString()
                                                          : QStringLiteral("fail"),
                  Esc(verdict.line));
    s += QStringLiteral(
        "<div class=\"signatures\">\n"
        "<div><b>Technician</b><p></p><span>name</span><p></p><span>signature and date</span>"
        "</div>\n"
        "<div><b>Witness</b><p></p><span>name</span><p></p><span>signature and date</span>"
        "</div>\n</div>\n</body>\n</html>\n");
    return s;
}

} // namespace tq08cli
