// The compaction run behind "Executar": three passes over the listed
// databases (compact each into its temporary name, rename each to its backup
// name, put each copy in place), with every failure stopped and reported and
// no database ever left missing from its name. Plain C++, no widgets: the
// window drives it (on a worker thread) and tests drive it directly.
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

struct RunReport {
  bool ok = true;
  // Sum of the lengths of the compacted copies made by this run.
  int64_t total_compacted = 0;
  // On failure: the error number (52 bad name, 53, 58, 61 disk full, 70, 75,
  // or the engine's: 3031, 3049, 3204, 3356...) and the complete text for the
  // message box: number, description, file, step, and what was put back.
  int error_number = 0;
  std::string error_text;
  // What the start of the run found and did about an interrupted earlier
  // run in these folders (see recovery.h), database by database; empty when
  // nothing was left.
  std::string recovery_text;
};

// Called from the thread that runs Run().
struct RunObserver {
  // Pass `pass` (1 to 3) has reached `position` of the list.
  std::function<void(int pass, int position)> item_selected;
  // Pass 1 is done with one more item: the bar advances by one.
  std::function<void()> bar_advanced;
};

class CompactionRun {
 public:
  CompactionRun();
  ~CompactionRun();

  // Finishes or undoes what an interrupted run left in the items' folders,
  // then runs the three passes over `items` (full paths, as listed) with the
  // run extension `extension_text` (as typed; trimmed here). On failure every
  // database stands under its name, original or compacted.
  RunReport Run(const std::vector<std::string>& items, const std::string& extension_text,
                const RunObserver& observer);

  // True once a run has needed the database engine; it is kept from then on.
  bool engine_obtained() const { return engine_ != nullptr; }

 private:
  std::unique_ptr<engine::DBEngine> engine_;
};

}  // namespace vornel::run
