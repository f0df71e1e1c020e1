/*
 * Places the window centred across the screen and 500 twips above centre; the pixel form converts
 * to twips, places the window, then converts back.
 */
#include "app/placement.h"

#include <cmath>

namespace vornel::app {

TwipsCorner PlaceWindow(TwipsSize window, TwipsSize screen) {
  const float top =
      static_cast<float>(screen.height) / 2 - static_cast<float>(window.height) / 2 - 500;
  const float left = static_cast<float>(screen.width) / 2 - static_cast<float>(window.width) / 2;
  return {left, top};
}

PixelPoint PlaceWindowInPixels(PixelSize window, const PixelRect& screen, const TwipsScale& scale) {
  const TwipsCorner corner = PlaceWindow({scale.TwipsX(window.width), scale.TwipsY(window.height)},
                                         {scale.TwipsX(screen.width), scale.TwipsY(screen.height)});
  // At 96 dpi a corner of 100.7 twips is 6.71 pixels, floored to 6, then offset by the screen's
  // origin.
  return {screen.left + static_cast<int>(std::floor(scale.PixelsX(corner.left))),
          screen.top + static_cast<int>(std::floor(scale.PixelsY(corner.top)))};
}

}  // namespace vornel::app
