#pragma once

#include <QFont>

// The windows are drawn in "宋体" (SimSun). Where that face is missing (Linux),
// a Song-style face with Simplified Chinese glyph shapes stands in for it.
// Safe to call more than once.
void InstallSongFontSubstitution();

// The program's own face: message boxes, tooltips and list pop-ups show their
// Chinese in "宋体" 9 pt, as the windows do, instead of the desktop's face.
// Call once the application object exists.
void InstallProgramFont();

// "宋体" at the given point size, Simplified Chinese glyphs.
QFont SongFont(qreal pointSize, bool bold = false);
