#include "window/controls.h"

#include <QMouseEvent>
#include <algorithm>

namespace vornel::window {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  setOrientation(Qt::Horizontal);
  setTextVisible(false);
  ShowValue();
}

void ProgressBar::SetMax(int64_t max) {
  max_ = std::max<int64_t>(max, 0);
  ShowValue();
}

void ProgressBar::SetValue(double value) {
  value_ = std::max(value, 0.0);
  ShowValue();
}

void ProgressBar::ShowValue() {
  // Drawn in fixed steps, whatever the maximum: an empty range would turn
  // QProgressBar into a busy bar, and a fraction needs finer steps than one.
  constexpr int kSteps = 10000;
  setRange(0, kSteps);
  const double fraction = max_ == 0 ? 0 : std::min(1.0, value_ / static_cast<double>(max_));
  setValue(static_cast<int>(fraction * kSteps + 0.5));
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

}  // namespace vornel::window
