// The history of runs: every run, the window's and vornel-db's alike,
// appends one record per database to a file kept per user (never beside the
// databases, files/user_files.h): when, which database, its size before and
// after, what the run made of it and how long it took. `vornel-db history`
// reads it back as each database's size over the runs and its growth
// between them. A history that cannot be written warns once and never fails
// a run.
//
// The file holds JSON lines (one object a line, nlohmann::json), e.g.
//   {"time":"2026-12-14T02:30:07Z","path":"/srv/access/vendas.mdb",
//    "size_before":21225500,"size_after":9830400,"result":"compacted","seconds":1.42}
// A line that does not read (a write cut short by a crash, an edit by hand)
// is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/compaction_run.h"

namespace vornel::run {

// What the JSON of a run and the history call a database's result:
// "compacted", "repaired", "skipped", "unchanged", "missing"...
const char* ResultKey(const DatabaseOutcome& outcome);

// What a database takes once the run is over: its copy's length when
// compacted, else its size before.
int64_t SizeAfterRun(const DatabaseOutcome& outcome);

struct HistoryRecord {
  int64_t time = 0;  // seconds since 1970-01-01 UTC, when the run ended
  std::string path;  // absolute
  int64_t size_before = -1;
  int64_t size_after = -1;
  std::string result;  // ResultKey
  double seconds = 0;  // the database's compaction and check
};

// Seconds since 1970-01-01 UTC, now.
int64_t Now();
// "2026-12-14T02:30:07Z".
std::string TimeText(int64_t time);
// "2026-12-14" (its midnight, UTC) or "2026-12-14T02:30:07Z"; false for
// anything else or a date that does not exist.
bool ParseTime(std::string_view text, int64_t* time);

// One record as its line (without the line end), and back.
std::string HistoryLine(const HistoryRecord& record);
bool ParseHistoryLine(std::string_view line, HistoryRecord* record);

// How long pass 1 took with each database, from the run's observer calls.
class PassTimer {
 public:
  // `observer` with the timer's own calls before its own.
  RunObserver Follow(const RunObserver& observer);
  // The seconds from the database at `position` being taken up to pass 1
  // being done with it; 0 when it never was.
  double Seconds(size_t position) const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> started_;  // seconds since the timer's start, -1 never
  std::vector<double> seconds_;
};

// The records of a run that ended at `time`: one per database it listed,
// those it leaves alone (.old, .tmp) and a dry run's aside.
std::vector<HistoryRecord> RecordsOf(const RunReport& report, const PassTimer& timer, int64_t time);

class History {
 public:
  // The history in `file`.
  explicit History(std::string file) : file_(std::move(file)) {}
  // This user's: UserStateFolder()/history.jsonl; an empty name when the
  // environment names no such folder.
  static std::string UserFile();

  const std::string& file() const { return file_; }

  // Appends `records` in one write. On failure `*warning` gets a sentence
  // naming the file and why, the first time only: a history that cannot be
  // written warns once for the life of this object and never fails a run.
  void Record(const std::vector<HistoryRecord>& records, std::string* warning);

  // Every record that reads, in the file's order; a missing file is an
  // empty history. False with `*trouble` when the file exists and cannot be
  // read.
  bool Read(std::vector<HistoryRecord>* records, std::string* trouble) const;

 private:
  std::string file_;
  std::mutex mutex_;
  bool warned_ = false;  // guarded by mutex_
};

// One database's runs, and how fast it grows between them.
struct Trend {
  struct Run {
    int64_t time = 0;
    int64_t size_before = -1;
    int64_t size_after = -1;
    std::string result;
  };
  std::string path;
  std::vector<Run> runs;  // oldest first
  // Bytes a day it grew from the end of each run to the start of the next,
  // over all the time between them (a database that shrank has a negative
  // growth); only with two runs at distinct times or more.
  bool has_growth = false;
  double growth_per_day = 0;
};

// The trends of the databases under `folder` (absolute; empty: all) from the
// runs at or after `since`, the fastest-growing first, then those without a
// growth by path.
std::vector<Trend> Trends(const std::vector<HistoryRecord>& records, const std::string& folder,
                          int64_t since);

}  // namespace vornel::run
