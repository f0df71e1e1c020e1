// Where the window goes on the screen when it opens: centred across the
// screen, its centre 500 twips above the screen's centre. Nothing clamps the
// result, so on a screen shorter than the window plus 1000 twips the top edge
// is negative.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>

namespace vornel::window {

class TwipsScale;

// Top-left corner, in twips, of a window whose outer size (frame included)
// is `window` on a screen of size `screen`, both in twips. Single-precision
// arithmetic, rounding nothing.
QPointF PlaceWindow(QSizeF window, QSizeF screen);

// The same in pixels: `window` is the outer size, `screen` the screen's
// geometry; the result is rounded down to whole pixels.
QPoint PlaceWindowInPixels(QSize window, const QRect& screen, const TwipsScale& scale);

}  // namespace vornel::window
