// What the parts of a compaction run share (inside src/run only): one
// listed database and the names the run gives it, the step a failure is told
// in, the run's report as it is written, and the observer's progress calls.
//
// Ownership: the conductor's thread owns the items, the log and the report;
// in pass 1 each item belongs to the one thread compacting it, which keeps a
// failure that stops the run in the item itself (Item::failure) for the
// conductor to tell once the threads are done. Progress serialises the
// observer's calls, whatever thread makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/read/loss_record.h"
#include "engine/util/progress.h"
#include "engine/util/status.h"
#include "files/file_system.h"
#include "run/compaction_run.h"

namespace vornel::run {

// Where in the run a failure happened, as its message names it.
enum class Step {
  kPreparation,
  kCompaction,
  kVerification,
  kCheckBeforeRenaming,
  kBackup,
  kPutInPlace
};

// A failure that stops the run.
struct RunFailure {
  ErrorNumber number = ErrorNumber::kNone;
  std::string description;
  std::string file;
  Step step = Step::kPreparation;

  static RunFailure Of(const files::FileError& error, Step step);
  static RunFailure Of(const engine::Status& status, const std::string& file, Step step);
};

// One listed database and the names the run gives it (files/database_names.h).
struct Item {
  // kPuttingBack: another program wrote into the database during its swap,
  // and putting the original back under its name stopped halfway.
  enum class Stage { kListed, kCopied, kBackedUp, kPlaced, kPuttingBack };

  std::string path;        // as listed
  std::string temporary;   // the compacted copy until pass 3
  std::string backup;      // the database from pass 2 on
  std::string final_name;  // the compacted copy from pass 3 on
  // A name that could be another database's backup or temporary is left
  // alone; so is, from then on, a database skipped in pass 1
  // (outcome.result says which).
  bool left_alone = false;
  Stage stage = Stage::kListed;
  files::Fingerprint compacted_from;
  // The backup once pass 2 gave it its name (which moves its change time).
  files::Fingerprint backed_up;
  // The verified copy's size and SHA-256, for the journal.
  int64_t copy_size = -1;
  std::string copy_checksum;
  // Pass 2 gave the database its backup name as a second name (a hard
  // link): the database never leaves its own name, and pass 3 renames the
  // copy over it in one step.
  bool linked = false;
  DatabaseOutcome outcome;
  std::string password;  // the one that opened it, for the verification; wiped at the end
  std::optional<RunFailure> failure;  // pass 1 stopped at this item
  // The database held open from its compaction until the run ends: on
  // Windows no program can change it until its copy has taken its place.
  std::unique_ptr<files::ReadHold> hold;
  // A repair's losses, for the report written beside it (loss_report.h).
  engine::LossRecord losses;
  // Follows its engine calls in pass 1 (RunControl shows it).
  std::unique_ptr<engine::Progress> progress;
};

// `path`'s item for a run with the extension `extension`.
Item NameItem(const std::string& path, const std::string& extension);

// `item` will not be compacted: it stays as it is, its copy (if any) goes,
// and the passes after this one leave it alone.
void Skip(Item& item, ErrorNumber number, std::string reason);

// `error` retold as what the run attempted and why it failed.
files::FileError Told(files::FileError error, const std::string& attempt);
std::string RenameAttempt(const std::string& from, const std::string& to);

// The run's report as it is written, on the conductor's thread.
class RunLog {
 public:
  bool ok() const { return report_.ok; }
  // The first failure is the one told.
  void Fail(const RunFailure& failure);
  // The user asked the run to stop (RunReport::stopped), unless it failed.
  void Stop();
  // A paragraph after the failure: what was done about it.
  void Explain(const std::string& text) { report_.error_text += "\n\n" + text; }
  RunReport& report() { return report_; }

 private:
  RunReport report_;
};

// The observer's progress calls, one at a time from any thread.
class Progress {
 public:
  Progress(const RunObserver& observer, const std::vector<Item>& items)
      : observer_(observer), items_(items) {}
  // Pass `pass` has reached the item at `position`.
  void Select(int pass, size_t position);
  // Pass 1 (or the dry run) is done with the item at `position`.
  void Done(size_t position);

 private:
  const RunObserver& observer_;
  const std::vector<Item>& items_;
  std::mutex mutex_;
};

}  // namespace vornel::run
