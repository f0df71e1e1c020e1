// The main window "Vornel": its controls at their places, and one handler per
// thing the user asks for (open a folder, compact, close, about).
#pragma once

#include "module/vornel_func.h"
#include "run/compaction_run.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vornel::window {

class ClickablePicture;
class Line;
class ProgressBar;
class TwipsScale;

class Vornel : public QWidget {
  Q_OBJECT

 public:
  explicit Vornel(QWidget* parent = nullptr);
  ~Vornel() override;

  const VornelFunc::RunTotals& totals() const { return totals_; }
  const run::CompactionRun& compaction_run() const { return compaction_run_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void LayOutControls(const TwipsScale& scale);
  void SetTabOrder();
  void ConnectEvents();
  void PlaceOnScreen(const TwipsScale& scale);

  // Handlers, one per user request.
  void ListFolder();
  void CompactListedDatabases();
  void EndProgram();
  void ShowAbout();

  void ShowScanTotals();
  void ReportScanFailure(const QString& reason);
  // Runs the compaction on a worker thread. Until it ends the window takes no
  // input but keeps painting, following the run's progress.
  run::RunReport RunWhileInert(const std::vector<std::string>& items, const std::string& extension_text);
  // Sets a label's text; the label grows or shrinks to the right to fit it.
  static void SetCaption(QLabel* label, const QString& text);

  VornelFunc::RunTotals totals_;
  // One for the program's life: it keeps the database engine once obtained.
  run::CompactionRun compaction_run_;
  bool running_ = false;
  bool close_after_run_ = false;

  Line* line1_ = nullptr;
  Line* line2_ = nullptr;
  Line* line3_ = nullptr;
  Line* line4_ = nullptr;
  QLabel* label1_ = nullptr;
  QPushButton* command3_ = nullptr;
  QLabel* label3_ = nullptr;
  QListWidget* lista_ = nullptr;
  QLabel* label5_ = nullptr;
  QLabel* label4_ = nullptr;
  QLineEdit* text1_ = nullptr;
  QLabel* label2_ = nullptr;
  ProgressBar* bar1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QLabel* label6_ = nullptr;
  ClickablePicture* image2_ = nullptr;
};

}  // namespace vornel::window
