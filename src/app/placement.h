// Where the window goes on the screen when it opens: centred across the
// screen, its centre 500 twips above the screen's centre. Nothing clamps the
// result, so on a screen shorter than the window plus 1000 twips the top edge
// is negative.
#pragma once

#include "app/twips.h"

namespace vornel::app {

struct TwipsSize {
  double width = 0;
  double height = 0;
};

struct TwipsCorner {
  double left = 0;
  double top = 0;
  bool operator==(const TwipsCorner&) const = default;
};

// Top-left corner, in twips, of a window whose outer size (frame included)
// is `window` on a screen of size `screen`, both in twips. Single-precision
// arithmetic, rounding nothing.
TwipsCorner PlaceWindow(TwipsSize window, TwipsSize screen);

// The same in pixels: `window` is the outer size, `screen` the screen's
// geometry; the result is rounded down to whole pixels.
PixelPoint PlaceWindowInPixels(PixelSize window, const PixelRect& screen, const TwipsScale& scale);

}  // namespace vornel::app
