// Where the window opens: where the placement arithmetic (app/placement.h)
// puts it on the primary screen.
#include "app/placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "window_qt/qt_window.h"
#include "window_qt/twips.h"

namespace vornel::window_qt {
namespace {

TEST(Placement, TheWindowOpensWhereTheArithmeticSays) {
  QtWindow window;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize frame = window.frameGeometry().size();
  const QRect area = screen->geometry();
  EXPECT_EQ(window.pos(),
            ToQt(app::PlaceWindowInPixels({frame.width(), frame.height()},
                                          {area.left(), area.top(), area.width(), area.height()},
                                          ScaleOf(screen))));
}

}  // namespace
}  // namespace vornel::window_qt
