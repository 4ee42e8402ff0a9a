#pragma once

#include <QString>

#include "loopcheck/loopcheck.h"

// The printable loop-check sheet: one HTML page, A4, with everything inline
// (its style and two SVG charts per channel: measured against expected, and
// the deviation against the tolerance band), no script, no other file.
namespace tq08cli
{

// The chart's drawing area in SVG units: measured (up) against expected
// (right), both over the same range: the span with a margin of `Margin` of
// its width on either side, or more to take in a point beyond.
struct SheetChart {
    static constexpr double Width = 250;
    static constexpr double Height = 170;
    static constexpr double Left = 44;   // the plot's left edge
    static constexpr double Right = 240; // its right edge
    static constexpr double Top = 10;
    static constexpr double Bottom = 140;
    static constexpr double Margin = 0.05;
};

struct AsFoundCheck;

// The sheet of `report`; with `asFound`, the earlier check's points beside
// this one's (as found, as left) and both verdicts.
QString LoopSheetHtml(const LoopReport &report, const AsFoundCheck *asFound = nullptr);

// The sheet's parts, for a page that holds it among others (the book's
// dossier): its style, and its content from the title to the signatures,
// with `beforeSignatures` set in above them.
QString LoopSheetStyle();
QString LoopSheetBody(const LoopReport &report, const AsFoundCheck *asFound = nullptr,
                      const QString &beforeSignatures = {});

} // namespace tq08cli
