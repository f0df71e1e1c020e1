// Twips (1/1440 inch), the unit the window's layout is written in, and their
// conversion to pixels at a screen's logical DPI (15 twips a pixel at 96 dpi).
#pragma once

#include <QPoint>
#include <QRect>
#include <QtGlobal>

class QScreen;

namespace vornel::window {

class TwipsScale {
 public:
  TwipsScale(double dpi_x, double dpi_y) : dpi_x_(dpi_x), dpi_y_(dpi_y) {}
  static TwipsScale Of(const QScreen* screen);

  // Exact pixels, unrounded.
  double PixelsX(double twips) const { return twips * dpi_x_ / kTwipsPerInch; }
  double PixelsY(double twips) const { return twips * dpi_y_ / kTwipsPerInch; }
  // Nearest whole pixels.
  int X(double twips) const { return qRound(PixelsX(twips)); }
  int Y(double twips) const { return qRound(PixelsY(twips)); }
  double TwipsX(double pixels) const { return pixels * kTwipsPerInch / dpi_x_; }
  double TwipsY(double pixels) const { return pixels * kTwipsPerInch / dpi_y_; }

  QPoint Point(double left, double top) const { return {X(left), Y(top)}; }
  QRect Rect(double left, double top, double width, double height) const {
    return {X(left), Y(top), X(width), Y(height)};
  }

 private:
  static constexpr double kTwipsPerInch = 1440.0;
  double dpi_x_;
  double dpi_y_;
};

}  // namespace vornel::window
