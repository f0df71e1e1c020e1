/*
 * Reads a screen's logical DPI; with no screen, 96 dpi, 15 twips a pixel.
 */
#include "window/twips.h"

#include <QScreen>

namespace vornel::window {

TwipsScale TwipsScale::Of(const QScreen* screen) {
  if (!screen) return {96.0, 96.0};
  return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

}  // namespace vornel::window
