// Pass 1: a verified compacted copy of every database under its temporary
// name, up to `jobs` databases at once, each compacted by itself into its own
// name, so the copies are the same in any order. A database that cannot be
// compacted (password, damage, in use, a copy that fails verification) is
// skipped, or repaired when the run repairs; a full disk or exhausted memory
// stops the pass, the item that met it keeping the failure (Item::failure).
// Also the dry run, which opens and checks every database and writes nothing.
// Once a stop is requested (RunControl) no further database is begun, and
// one under way gives up at its next page, keeping no outcome; its copy, if
// any, is left to the conductor to delete with the others.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "run/password_broker.h"
#include "run/run_control.h"
#include "run/run_items.h"

namespace vornel::engine {
class DBEngine;
class Database;
}  // namespace vornel::engine

namespace vornel::run {

class CompactionPass {
 public:
  CompactionPass(std::vector<Item>& items, const RunOptions& options, PasswordBroker& passwords,
                 Progress& progress, RunControl& control)
      : items_(items),
        options_(options),
        passwords_(passwords),
        progress_(progress),
        control_(control) {}

  // False when a failure stopped the pass. `engine` may be null when every
  // item is left alone.
  bool Run(engine::DBEngine* engine, int jobs);

  // The dry run: every database that passed the checks is opened (with the
  // known passwords) and checked as a whole.
  void Probe();

 private:
  // One database, followed by the control from start to end.
  template <typename Work>
  void Follow(size_t position, const Work& work);
  bool CompactOne(Item& item, engine::DBEngine& engine);
  engine::Status OpenAndRead(Item& item, engine::Progress* progress,
                             const std::function<void(const engine::Database&)>& read);
  bool RepairOne(Item& item, engine::DBEngine& engine);
  bool CopyReady(Item& item);
  bool RepairsInstead(const engine::Status& refused) const;

  std::vector<Item>& items_;
  const RunOptions& options_;
  PasswordBroker& passwords_;
  Progress& progress_;
  RunControl& control_;
};

}  // namespace vornel::run
