/*
 * Works out the window's opening corner in twips, then turns it back into pixels on the given
 * screen.
 */
#include "window/placement.h"

#include "window/twips.h"

#include <cmath>

namespace vornel::window {

QPointF PlaceWindow(QSizeF window, QSizeF screen) {
  // Example: a screen 14400 twips high and a window 5000 high give 7200 - 2500 - 500 = 4200.
  const float top = static_cast<float>(screen.height()) / 2 -
                    static_cast<float>(window.height()) / 2 - 500;
  const float left = static_cast<float>(screen.width()) / 2 - static_cast<float>(window.width()) / 2;
  return {left, top};
}

QPoint PlaceWindowInPixels(QSize window, const QRect& screen, const TwipsScale& scale) {
  const QPointF corner =
      PlaceWindow(QSizeF(scale.TwipsX(window.width()), scale.TwipsY(window.height())),
                  QSizeF(scale.TwipsX(screen.width()), scale.TwipsY(screen.height())));
  // The screen's top-left is added so a screen that does not start at the origin is honoured;
  // floor turns 280.9 into 280.
  return screen.topLeft() + QPoint(static_cast<int>(std::floor(scale.PixelsX(corner.x()))),
                                   static_cast<int>(std::floor(scale.PixelsY(corner.y()))));
}

}  // namespace vornel::window
