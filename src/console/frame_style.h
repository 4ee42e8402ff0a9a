#pragma once

class QGroupBox;

// Draws a frame (QGroupBox) with its caption in its top border line: a thin rounded border
// in the palette's mid colour, the caption at the top left, set into the line.
//
// The look is written as a Qt style sheet, but the sheet is applied to one hidden pattern
// frame only; the frames given here draw and measure themselves through the pattern's
// style. A sheet on the window itself would wrap every control of the window in Qt's
// style-sheet style, which keeps cached rules for each control (over 2 MiB for the main
// window) although the sheet styles nothing but the frames.
// The frame must already belong to its window; the style lives as long as the window.
void DrawCaptionInBorder(QGroupBox *frame);
