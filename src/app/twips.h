// Twips (1/1440 inch), the unit the window's layout is written in, and their
// conversion to pixels at a screen's logical DPI (15 twips a pixel at 96 dpi).
#pragma once

#include <cmath>

namespace vornel::app {

struct PixelPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class TwipsScale {
 public:
  TwipsScale(double dpi_x, double dpi_y) : dpi_x_(dpi_x), dpi_y_(dpi_y) {}

  // Exact pixels, unrounded.
  double PixelsX(double twips) const { return twips * dpi_x_ / kTwipsPerInch; }
  double PixelsY(double twips) const { return twips * dpi_y_ / kTwipsPerInch; }
  // Nearest whole pixels, halves away from zero.
  int X(double twips) const { return Nearest(PixelsX(twips)); }
  int Y(double twips) const { return Nearest(PixelsY(twips)); }
  double TwipsX(double pixels) const { return pixels * kTwipsPerInch / dpi_x_; }
  double TwipsY(double pixels) const { return pixels * kTwipsPerInch / dpi_y_; }

  PixelPoint Point(double left, double top) const { return {X(left), Y(top)}; }
  PixelRect Rect(double left, double top, double width, double height) const {
    return {X(left), Y(top), X(width), Y(height)};
  }

 private:
  static int Nearest(double pixels) {
    return static_cast<int>(pixels + std::copysign(0.5, pixels));
  }

  static constexpr double kTwipsPerInch = 1440.0;
  double dpi_x_;
  double dpi_y_;
};

}  // namespace vornel::app
