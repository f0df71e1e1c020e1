// The window's twips (app/twips.h) on a Qt screen: the screen's logical DPI,
// and the pixel places in Qt's types.
#pragma once

#include <QPoint>
#include <QRect>

#include "app/twips.h"

class QScreen;

namespace vornel::window_qt {

// 96 dpi when there is no screen.
app::TwipsScale ScaleOf(const QScreen* screen);

inline QPoint ToQt(app::PixelPoint point) { return {point.x, point.y}; }
inline QRect ToQt(const app::PixelRect& rect) {
  return {rect.left, rect.top, rect.width, rect.height};
}

}  // namespace vornel::window_qt
