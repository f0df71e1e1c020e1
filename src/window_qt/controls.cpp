/*
 * Implements the window's three extra controls. ProgressBar keeps its own 64-bit maximum and
 * fractional value, and redraws through a fixed step range on every change. ClickablePicture emits
 * clicked on a left release inside itself. Line is a filled strip that mouse events pass through.
 */
#include "window_qt/controls.h"

#include <QMouseEvent>
#include <algorithm>

#include "app/bar_steps.h"

namespace vornel::window_qt {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  setOrientation(Qt::Horizontal);
  setTextVisible(false);
  ShowValue();
}

void ProgressBar::SetMax(int64_t max) {
  // Negative maxima and values are raised to 0, so the bar never sees a negative range or value.
  max_ = std::max<int64_t>(max, 0);
  ShowValue();
}

void ProgressBar::SetValue(double value) {
  value_ = std::max(value, 0.0);
  ShowValue();
}

void ProgressBar::ShowValue() {
  // An empty range would turn QProgressBar into a busy bar.
  setRange(0, app::kBarSteps);
  // The Qt range stays 0..kBarSteps whatever max_ is; app::BarStep turns max_ and value_ into a
  // step within it.
  setValue(app::BarStep(max_, value_));
}

void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

Line::Line(QWidget* parent, const QColor& colour) : QWidget(parent) {
  QPalette line_palette = palette();
  line_palette.setColor(QPalette::Window, colour);
  setPalette(line_palette);
  setAutoFillBackground(true);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace vornel::window_qt
