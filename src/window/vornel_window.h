// The main window "Vornel": its controls at their places, and one handler per
// thing the user asks for (open a folder, compact, close, about).
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "module/vornel_func.h"
#include "run/compaction_run.h"
#include "run/run_control.h"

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
  // "Fechar" (or the close box) while a run works: asks whether to stop it.
  void AskToStopRun();
  // After a run that skipped damaged databases: repairs them.
  void RepairDamagedDatabases(const run::RunReport& report, const std::string& extension_text);

  void ShowScanTotals();
  void ReportScanFailure(const QString& reason);
  // "Arquivos compactados !", or how many were and each database skipped;
  // true when the user then asks for the damaged ones to be repaired.
  bool ShowRunEnd(const run::RunReport& report);
  // Runs the compaction of `items` (at the list's `rows`) on a worker
  // thread. Until it ends the window takes no input but "Fechar" and keeps
  // painting, its bar following the run inside each database.
  run::RunReport RunWhileInert(const std::vector<std::string>& items, const std::vector<int>& rows,
                               const std::string& extension_text, run::RunOptions options);
  // Sets a label's text; the label grows or shrinks to the right to fit it.
  static void SetCaption(QLabel* label, const QString& text);

  VornelFunc::RunTotals totals_;
  // One for the program's life: it keeps the database engine once obtained.
  run::CompactionRun compaction_run_;
  // The control of the run under way; null between runs.
  run::RunControl* control_ = nullptr;
  bool close_after_run_ = false;
  // The folder chooser opens where the user chose last.
  QString last_folder_;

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
