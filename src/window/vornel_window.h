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
  // "Arquivos compactados !", or how many were and each database skipped.
  void ShowRunEnd(const run::RunReport& report);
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

  // Controls named for what they show; each keeps the form's name ("Label2",
  // "command1", "Text1"...) as its Qt object name, by which tests find it.
  Line* top_line_ = nullptr;
  Line* left_line_ = nullptr;
  Line* bottom_line_ = nullptr;
  Line* right_line_ = nullptr;
  QLabel* databases_label_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QLabel* file_count_label_ = nullptr;
  QListWidget* database_list_ = nullptr;
  QLabel* original_bytes_label_ = nullptr;
  QLabel* extension_label_ = nullptr;
  QLineEdit* extension_edit_ = nullptr;
  QLabel* compacted_bytes_label_ = nullptr;
  ProgressBar* progress_bar_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
  QLabel* web_address_label_ = nullptr;
  ClickablePicture* logo_ = nullptr;
};

}  // namespace vornel::window
