/*
 * Turns a Qt screen's logical DPI into the twips scale, falling back to 96 dpi.
 */
#include "window_qt/twips.h"

#include <QScreen>

namespace vornel::window_qt {

app::TwipsScale ScaleOf(const QScreen* screen) {
  if (!screen) return {96.0, 96.0};
  return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

}  // namespace vornel::window_qt
