// Where the window opens: centred across the screen, its centre 500 twips
// above the screen's centre, never clamped.
#include "app/placement.h"

#include <gtest/gtest.h>

namespace vornel::app {
namespace {

TEST(Placement, CentresAcrossAndRaisesBy500Twips) {
  struct Case {
    TwipsSize window, screen;
    TwipsCorner corner;
  };
  const Case cases[] = {
      // 1920 x 1080 at 96 dpi, the layout's own frame (6105 x 5640 twips).
      {{6105, 5640}, {28800, 16200}, {11347.5, 4780}},
      // The same screen with no frame (the client area only).
      {{6015, 5160}, {28800, 16200}, {11392.5, 5020}},
      {{6105, 5640}, {15360, 11520}, {4627.5, 2440}},
      // Exactly the window plus 1000 twips high: the top edge at 0.
      {{6105, 5640}, {9600, 6640}, {1747.5, 0}},
      // Shorter: the title bar goes above the screen and stays there.
      {{6105, 5640}, {9600, 6000}, {1747.5, -320}},
      // Narrower than the window: a negative left edge too.
      {{6105, 5640}, {4800, 3600}, {-652.5, -1520}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceWindow(c.window, c.screen), c.corner)
        << c.screen.width << " x " << c.screen.height;
  }
}

TEST(Placement, InPixelsRoundsDownAndFollowsTheScreensOrigin) {
  const TwipsScale at96(96, 96);
  EXPECT_EQ(PlaceWindowInPixels({401, 344}, {0, 0, 1920, 1080}, at96), (PixelPoint{759, 334}));
  EXPECT_EQ(PlaceWindowInPixels({407, 376}, {0, 0, 1920, 1080}, at96), (PixelPoint{756, 318}));
  EXPECT_EQ(PlaceWindowInPixels({401, 344}, {1920, 0, 1920, 1080}, at96), (PixelPoint{2679, 334}));
  EXPECT_EQ(PlaceWindowInPixels({401, 344}, {0, 0, 640, 360}, at96), (PixelPoint{119, -26}));
  // At 144 dpi a pixel is 10 twips: the same arithmetic in smaller pixels.
  EXPECT_EQ(PlaceWindowInPixels({602, 516}, {0, 0, 2880, 1620}, TwipsScale(144, 144)),
            (PixelPoint{1139, 502}));
}

TEST(TwipsScale, RoundsHalvesAwayFromZero) {
  const TwipsScale at96(96, 96);
  EXPECT_EQ(at96.X(6015), 401);
  EXPECT_EQ(at96.Y(5160), 344);
  EXPECT_EQ(at96.X(7.5), 1);  // half a pixel
  EXPECT_EQ(at96.X(-7.5), -1);
  EXPECT_EQ(at96.X(7.4), 0);
}

}  // namespace
}  // namespace vornel::app
