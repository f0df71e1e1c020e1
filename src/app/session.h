// What the window does when the user asks for something, whatever toolkit
// draws it: "Abrir..." lists and measures a folder's databases, "Executar"
// compacts them on a worker thread while the window follows the run, then
// tells how it ended and offers to repair the damaged ones; "Fechar" during a
// run asks whether to stop it. The window forwards its clicks here and draws
// what its WindowView is told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/window_view.h"
#include "run/compaction_run.h"
#include "run/history.h"
#include "run/run_control.h"

namespace vornel::app {

// The totals the window shows. 64-bit, so folders of more than 32,767 files
// and totals past 2 GiB are counted and summed exactly.
struct RunTotals {
  int64_t TotalOriginal = 0;   // bytes of the listed files
  int64_t TotalCompacted = 0;  // bytes of the compacted copies of the last run
  int64_t FileCount = 0;       // number of listed files
};

class Session {
 public:
  // The bar's maximum before any folder is listed.
  static constexpr int64_t kBarMaxAtStart = 100;

  explicit Session(WindowView* view) : view_(view) {}

  // "Abrir...", with the extension as typed.
  void OpenFolder(const std::string& extension_text);
  // "Executar": compacts the listed databases. Returns once the run and its
  // boxes are over; the window closes then if the user asked meanwhile.
  void CompactListed(const std::string& extension_text);
  // The user would close the window: true when it may close now. While a run
  // works it asks whether to stop it instead (once), and the window closes
  // when the stopped run has ended.
  bool MayClose();

  const RunTotals& totals() const { return totals_; }
  const run::CompactionRun& compaction_run() const { return compaction_run_; }

 private:
  void ShowScanTotals();
  void ShowCompactedTotal();
  // "Arquivos compactados !", or how many were and each database skipped;
  // true when the user then asks for the damaged ones to be repaired.
  bool ShowRunEnd(const run::RunReport& report);
  void RepairDamagedDatabases(const run::RunReport& report, const std::string& extension);
  // Runs the compaction of `items` (at the list's `rows`) on a worker thread
  // while the window waits, its bar following the run inside each database.
  run::RunReport RunOnWorker(const std::vector<std::string>& items, const std::vector<int>& rows,
                             const std::string& extension, run::RunOptions options);

  WindowView* view_;
  RunTotals totals_;
  int64_t bar_max_ = kBarMaxAtStart;
  // What the list shows.
  std::vector<std::string> listed_;
  // One for the program's life: it keeps the database engine once obtained.
  run::CompactionRun compaction_run_;
  // The control of the run under way; null between runs.
  run::RunControl* control_ = nullptr;
  bool close_after_run_ = false;
  // The folder chooser opens where the user chose last.
  std::string last_folder_;
  // Where every run is recorded; it warns once for the program's life when
  // it cannot be written.
  run::History history_{run::History::UserFile()};
};

}  // namespace vornel::app
