// The three controls the window needs beyond Qt's own widgets: a progress bar
// whose maximum may be 0, a picture that answers a click, and a line.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <cstdint>

namespace vornel::window_qt {

// A horizontal progress bar with a minimum of 0. A maximum of 0 (nothing
// listed) shows an empty bar: QProgressBar alone would show its busy animation.
// The value need not be whole: a run shows how far it is inside a database.
class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent);

  int64_t Max() const { return max_; }
  void SetMax(int64_t max);
  double Value() const { return value_; }
  // Values past the maximum show a full bar.
  void SetValue(double value);

 private:
  void ShowValue();

  int64_t max_ = 100;
  double value_ = 0;
};

// A picture at its own size that reports clicks.
class ClickablePicture : public QLabel {
  Q_OBJECT

 public:
  explicit ClickablePicture(QWidget* parent) : QLabel(parent) {}

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A one-pixel line in one colour.
class Line : public QWidget {
 public:
  Line(QWidget* parent, const QColor& colour);
};

}  // namespace vornel::window_qt
