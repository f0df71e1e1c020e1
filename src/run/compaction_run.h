// The compaction run behind "Executar": three passes over the listed
// databases (compact each into its temporary name, rename each to its backup
// name, put each copy in place); a database that cannot be compacted is
// skipped, any other failure stops the run and is reported, and no database
// is ever left missing from its name. Plain C++, no widgets: the
// window drives it (on a worker thread), as do `vornel-db compact-folder` and
// the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vornel::engine {
class DBEngine;
}

namespace vornel::run {

class History;
class RunControl;

// What the run did with one listed database.
struct DatabaseOutcome {
  enum class Result {
    kCompacted,     // its compacted copy stands under its name
    kSkipped,       // it could not be compacted (see error_number, reason) and is unchanged
    kLeftAlone,     // its name ends in "old" or "tmp": the run never touches it
    kNotReached,    // the run stopped before it (or failed after it was copied)
    kMissing,       // no longer under its name after a failure the run could not undo
    kWouldCompact,  // dry run: it passed every check and opened
  };
  std::string path;
  Result result = Result::kNotReached;
  int64_t size_before = -1;
  int64_t size_after = -1;  // kCompacted: the copy's length
  int error_number = 0;     // kSkipped: why, as a number and a sentence
  std::string reason;
  // kSkipped as damaged (3049) where a repair can take it on: its header,
  // password and catalog's definition read (RunOptions::repair repairs it).
  bool repairable = false;
  // kCompacted from a repair (RunOptions::repair): what could not be read,
  // one sentence a loss (the copy's MSysCompactError holds the same list).
  bool repaired = false;
  std::vector<std::string> losses;
  // The left-over lock file removed before its compaction
  // (RunOptions::remove_left_over_locks); empty when none was.
  std::string removed_lock_file;
  // Where the losses were written as CSV (ErrorCode, ErrorDescription,
  // ErrorRecid, ErrorTable) beside the database; empty when there were none
  // or the report could not be written (loss_report_trouble says why).
  std::string loss_report;
  std::string loss_report_trouble;
};

struct RunReport {
  // False when the run itself failed or was stopped (see error_number,
  // error_text); a database skipped in pass 1 does not make it fail.
  bool ok = true;
  // Stopped at the user's request (RunControl::RequestStop) before its
  // renames: every database stands as it was, error_number is 3059 and
  // error_text says what was undone.
  bool stopped = false;
  // What the listed databases take after the run: the compacted copies'
  // lengths plus each skipped database at its unchanged size.
  int64_t total_compacted = 0;
  // On failure: the error number (52 bad name, 53, 58, 61 disk full, 70, 75,
  // or the engine's: 3026, 3049, 3204...) and the complete text for the
  // message box: number, description, file, step, and what was put back.
  // When stopped, 3059 and what the stop left.
  int error_number = 0;
  std::string error_text;
  // What the start of the run found and did about an interrupted earlier
  // run in these folders (see recovery.h), database by database; empty when
  // nothing was left.
  std::string recovery_text;
  // The history could not be written (RunOptions::history): a sentence
  // saying so, the first time only; the run is not failed by it.
  std::string history_warning;
  // One per listed database, in list order.
  std::vector<DatabaseOutcome> databases;

  int Count(DatabaseOutcome::Result result) const;
  // The message for the end of a run that went through with some databases
  // skipped: how many were compacted, then each skipped one with its error
  // number and reason. Empty when none was skipped.
  std::string SkippedSummary() const;
  std::string SkippedList() const;
  // Each repaired database with how many losses its repair had and where
  // they are listed; empty when none was repaired.
  std::string RepairedList() const;
  // The databases skipped as damaged that a repair can take on
  // (DatabaseOutcome::repairable), and the question that offers it; empty
  // when there is none.
  std::vector<std::string> Repairable() const;
  std::string RepairQuestion() const;
  // The end of a run that repaired (RunOptions::repair): each repaired
  // database with its count of losses, each that could not be, why.
  std::string RepairSummary() const;
};

// What the user answers when a database asks for its password.
struct PasswordAnswer {
  bool given = false;  // false: skip this database
  std::string password;
  bool try_on_others = false;  // try it on the other protected databases of the run
};

// Called from the threads that run Run(): the progress calls one at a time,
// and password_needed one at a time (possibly while another thread reports
// progress).
struct RunObserver {
  // Pass `pass` (1 to 3) has reached `position` of the list.
  std::function<void(int pass, int position)> item_selected;
  // Pass 1 is done with one more item: the bar advances by one.
  std::function<void()> bar_advanced;
  // Pass 1 (or the dry run) is done with the item at `position`: compacted,
  // skipped or left alone, as `outcome` says. Called just before bar_advanced.
  std::function<void(int position, const DatabaseOutcome& outcome)> item_done;
  // `database` needs a password that none tried so far opens (`wrong_before`:
  // the last one given was refused). Absent: such databases are skipped.
  std::function<PasswordAnswer(const std::string& database, bool wrong_before)> password_needed;
};

struct RunOptions {
  // Databases compacted at once in pass 1 (at least 1); the run takes fewer
  // when free space or memory would not hold them.
  int jobs = 1;
  // Tried in order on every database that needs a password. The run wipes
  // its own copies when it ends; these stay the caller's to wipe.
  std::vector<std::string> passwords;
  // Checks and opens every database, writes nothing.
  bool dry_run = false;
  // A damaged database (its compaction or its copy's verification fails
  // with 3049) is repaired instead of skipped: its copy keeps everything that
  // still reads, must pass the full check, and takes its place like any
  // compacted copy, the original becoming its backup.
  bool repair = false;
  // A lock file that no program holds (only Windows can tell one, see
  // files::LeftOverLock) is removed and its database compacted, instead of
  // the database being skipped with a reason saying the lock is left over. A
  // held lock file is never removed.
  bool remove_left_over_locks = false;
  // A database whose estimated gain (engine::EstimateGain) is below this
  // share of its size, in percent, is skipped and left as it is; 0 compacts
  // every one.
  int min_gain_percent = 0;
  // Where the front end follows the run and may ask it to stop
  // (run_control.h); the caller keeps it alive for the run.
  RunControl* control = nullptr;
  // Where the run appends one record per database when it ends (history.h);
  // none when null. A dry run records nothing.
  History* history = nullptr;
};

// Two per processor this process may use: a small database's compaction
// waits for its flushes about as long as it computes, so a second one per
// processor computes meanwhile (500 small databases on 2 cores: 4 jobs took
// 0.7 of the time of 2; eight 135 MB ones took the same either way).
int DefaultJobs();

class CompactionRun {
 public:
  CompactionRun();
  ~CompactionRun();

  // Finishes or undoes what an interrupted run left in the items' folders,
  // then runs the three passes over `items` (full paths, as listed) with the
  // run extension `extension_text` (as typed; trimmed here). On failure every
  // database stands under its name, original or compacted.
  // A database that cannot be compacted (password, damage, in use, a copy
  // that fails verification) is skipped in pass 1 and left unchanged; the
  // others go on.
  RunReport Run(const std::vector<std::string>& items, const std::string& extension_text,
                const RunObserver& observer, const RunOptions& options = {});

  // True once a run has needed the database engine; it is kept from then on.
  bool engine_obtained() const { return engine_ != nullptr; }

 private:
  std::unique_ptr<engine::DBEngine> engine_;
};

}  // namespace vornel::run
