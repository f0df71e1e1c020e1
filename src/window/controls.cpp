#include "window/controls.h"

#include <QMouseEvent>

#include <algorithm>
#include <limits>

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

void ProgressBar::SetValue(int64_t value) {
  value_ = std::max<int64_t>(value, 0);
  ShowValue();
}

void ProgressBar::ShowValue() {
  // QProgressBar holds ints; an empty range would turn it into a busy bar.
  constexpr int64_t kLargest = std::numeric_limits<int>::max();
  const int shown_max = static_cast<int>(std::clamp<int64_t>(max_, 1, kLargest));
  setRange(0, shown_max);
  setValue(static_cast<int>(std::min<int64_t>(value_, max_ == 0 ? 0 : shown_max)));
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
