#pragma once

#include <QFont>

// The windows are drawn in "宋体" (SimSun). Where that face is missing (Linux),
// a Song-style face with Simplified Chinese glyph shapes stands in for it.
// Safe to call more than once.
void InstallSongFontSubstitution();

// "宋体" at the given point size, Simplified Chinese glyphs.
QFont SongFont(qreal pointSize, bool bold = false);
