#include "app/session.h"

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "app/folder_scan.h"
#include "app/texts.h"
#include "run/recovery.h"

namespace vornel::app {
namespace {

// Runs `ask` on the window's thread and waits for its answer: the worker
// thread holds still while a box is open there.
template <typename Answer, typename Ask>
Answer AskOnWindowThread(WindowView* view, Ask ask) {
  Answer answer;
  std::mutex mutex;
  std::condition_variable answered_signal;
  bool answered = false;
  view->Post([&] {
    answer = ask();
    const std::lock_guard lock(mutex);
    answered = true;
    answered_signal.notify_one();
  });
  std::unique_lock lock(mutex);
  answered_signal.wait(lock, [&] { return answered; });
  return answer;
}

}  // namespace

void Session::OpenFolder(const std::string& extension_text) {
  listed_.clear();
  view_->ShowList(listed_);
  const std::string folder = view_->ChooseFolder(kFolderPrompt, last_folder_);
  // What an interrupted run left there is finished or undone before listing.
  if (!folder.empty()) {
    last_folder_ = folder;
    const run::RecoveryReport recovered = run::RecoverFolder(folder);
    if (!recovered.text.empty()) view_->ShowMessage(Message{recovered.text});
  }
  FolderScan scan(folder, extension_text);
  if (!scan.ListFiles()) return view_->ShowMessage(Message{kScanFailedText, scan.failure()});
  listed_ = scan.items();
  view_->ShowList(listed_);

  totals_.TotalOriginal = 0;
  while (!scan.measured_all()) {
    view_->SelectRow(static_cast<int>(scan.next_position()));
    const bool measured = scan.MeasureNext();
    totals_.TotalOriginal = scan.total_original();
    if (!measured) return view_->ShowMessage(Message{kScanFailedText, scan.failure()});
  }
  ShowScanTotals();
}

void Session::ShowScanTotals() {
  view_->ShowCaption(Caption::kOriginalBytes, OriginalBytesCaption(totals_.TotalOriginal));
  totals_.FileCount = static_cast<int64_t>(listed_.size());
  bar_max_ = totals_.FileCount;
  view_->SetBarMax(bar_max_);
  view_->ShowCaption(Caption::kFileCount, FileCountCaption(totals_.FileCount));
  totals_.TotalCompacted = 0;
  ShowCompactedTotal();
}

void Session::ShowCompactedTotal() {
  view_->ShowCaption(Caption::kCompactedBytes, CompactedBytesCaption(totals_.TotalCompacted));
}

void Session::CompactListed(const std::string& extension_text) {
  view_->SetBarValue(0);
  totals_.TotalCompacted = 0;
  ShowCompactedTotal();

  const std::vector<std::string> items = listed_;
  std::vector<int> rows(items.size());
  std::iota(rows.begin(), rows.end(), 0);
  const run::RunReport report = RunOnWorker(items, rows, extension_text, {});

  if (!report.recovery_text.empty()) view_->ShowMessage(Message{report.recovery_text});
  if (report.ok) {
    totals_.TotalCompacted = report.total_compacted;
    ShowCompactedTotal();
    if (ShowRunEnd(report)) RepairDamagedDatabases(report, extension_text);
  } else {
    view_->ShowMessage(Message{report.error_text});
  }
  // The bar empties only once the box is closed.
  view_->SetBarValue(0);
  if (std::exchange(close_after_run_, false)) view_->CloseWindow();
}

bool Session::ShowRunEnd(const run::RunReport& report) {
  const std::string summary = report.SkippedSummary();
  if (summary.empty()) {
    view_->ShowMessage(Message{kRunDoneText});
    return false;
  }
  const std::string list = report.SkippedList();
  // A long list goes behind "Mostrar detalhes...", so the box fits the screen.
  constexpr int kSkippedShownInText = 3;
  const bool long_list = report.Count(run::DatabaseOutcome::Result::kSkipped) > kSkippedShownInText;
  const std::string text =
      long_list ? summary + " (a lista está nos detalhes)" : summary + '\n' + list;
  const std::string details = long_list ? list : std::string();
  const std::string question = report.RepairQuestion();
  // A user who asked to close is not held back by a question.
  if (question.empty() || close_after_run_) {
    view_->ShowMessage(Message{text, {}, details});
    return false;
  }
  return view_->AskQuestion(Question{text, question, kRepairButton, kDoNotRepairButton, details});
}

void Session::RepairDamagedDatabases(const run::RunReport& report, const std::string& extension) {
  std::vector<std::string> items;
  std::vector<int> rows;
  for (size_t i = 0; i < report.databases.size(); ++i) {
    const run::DatabaseOutcome& outcome = report.databases[i];
    if (outcome.result != run::DatabaseOutcome::Result::kSkipped || !outcome.repairable) continue;
    items.push_back(outcome.path);
    rows.push_back(static_cast<int>(i));
  }
  run::RunOptions options;
  options.repair = true;
  view_->SetBarValue(0);
  const run::RunReport repaired = RunOnWorker(items, rows, extension, options);
  if (!repaired.ok) return view_->ShowMessage(Message{repaired.error_text});
  // Each repaired copy now stands where its damaged database was counted.
  for (const run::DatabaseOutcome& outcome : repaired.databases) {
    if (outcome.result == run::DatabaseOutcome::Result::kCompacted)
      totals_.TotalCompacted += outcome.size_after - outcome.size_before;
  }
  ShowCompactedTotal();
  view_->ShowMessage(Message{repaired.RepairSummary()});
}

run::RunReport Session::RunOnWorker(const std::vector<std::string>& items,
                                    const std::vector<int>& rows, const std::string& extension,
                                    run::RunOptions options) {
  // The worker reaches the window only through posted tasks, so the window
  // changes on its own thread, in order, while it waits.
  run::RunObserver observer;
  observer.item_selected = [this, &rows](int /*pass*/, int position) {
    view_->Post([this, row = rows[static_cast<size_t>(position)]] { view_->SelectRow(row); });
  };
  observer.password_needed = [this](const std::string& database, bool wrong_before) {
    return AskOnWindowThread<run::PasswordAnswer>(
        view_, [&] { return view_->AskPassword(PasswordPrompt(database, wrong_before)); });
  };
  run::RunControl control;
  options.jobs = run::DefaultJobs();
  options.control = &control;
  options.history = &history_;

  // The bar stands where the run is, inside each database too: one item's
  // share of the bar for each listed database.
  const double share =
      items.empty() ? 1 : static_cast<double>(bar_max_) / static_cast<double>(items.size());
  const auto show_progress = [&] {
    view_->SetBarValue(control.Progress().databases_finished * share);
  };

  run::RunReport report;
  control_ = &control;
  try {
    // Run() turns any exception into a failed report (run/guarded.h); the
    // worker's last task ends the window's wait, after every other it posted.
    std::jthread worker([&] {
      report = compaction_run_.Run(items, extension, observer, options);
      view_->Post([this] { view_->EndWait(); });
    });
    view_->WaitForRun(show_progress);
  } catch (const std::system_error& error) {
    report = {};
    report.ok = false;
    report.error_text = std::string("Não foi possível iniciar a compactação (") + error.what() +
                        "). Nenhum banco de dados foi alterado; feche outros programas e tente "
                        "de novo.";
  }
  show_progress();
  control_ = nullptr;
  if (!report.history_warning.empty()) view_->ShowMessage(Message{report.history_warning});
  return report;
}

bool Session::MayClose() {
  // A run is never left half done: it is asked to stop, and the window
  // closes once it has.
  if (!control_) return true;
  if (close_after_run_) return false;  // asked and answered already
  if (!view_->AskQuestion(
          Question{run::kRunUnderWay, run::kStopQuestion, kStopButton, kGoOnButton}))
    return false;
  close_after_run_ = true;
  if (control_) control_->RequestStop();
  return false;
}

}  // namespace vornel::app
