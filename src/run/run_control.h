// What a front end (the window, vornel-db) shares with a run while it works:
// the request to stop it, and where it stands, read from any thread whenever
// the front end wants to show it. One control serves one run at a time.
//
// Stopping: the run finishes no further database. Pass 1 stops at the next
// page it reads (engine/util/progress.h), the copies it made are deleted, and
// every database stays as it was. A stop that comes once pass 1 is over, when
// only the renames of passes 2 and 3 are left (a moment's work, each database
// already copied and checked), lets them finish: every database is then
// compacted. Either way no database is left half done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/util/progress.h"

namespace vornel::run {

// What a front end asks when the user would end it while a run works.
inline constexpr char kRunUnderWay[] = "Uma compactação está em andamento.";
inline constexpr char kStopQuestion[] =
    "Parar a compactação e fechar? Nenhum banco de dados fica pela metade: enquanto as cópias "
    "compactadas são feitas, parar apaga as já feitas e deixa todos os bancos de dados como "
    "estavam; quando elas já estão sendo colocadas no lugar (um instante), isso termina "
    "primeiro.";

// Where a run stands.
struct RunProgress {
  int databases = 0;  // listed
  int finished = 0;   // pass 1 is done with (copied, skipped or left alone)
  // Each database under way counts for what it has done: the first half of
  // its share while it is copied, the second while its copy is checked.
  double databases_finished = 0;  // `finished` and those shares: where a bar stands
  int64_t bytes = 0;              // sizes of the listed databases
  int64_t bytes_finished = 0;     // of the finished ones, and the shares of the others
  struct Working {
    std::string path;
    bool checking = false;  // its copy is made and being checked
    double fraction = 0;    // of its share, 0 to 1
  };
  std::vector<Working> working;  // under way in pass 1, in list order
  bool renaming = false;         // pass 1 is over: passes 2 and 3 are under way
  bool stop_requested = false;
};

class RunControl {
 public:
  // Any thread, or a signal handler (it only sets a lock-free flag).
  void RequestStop() noexcept { stop_.Request(); }
  bool stop_requested() const { return stop_.requested(); }
  RunProgress Progress() const;

  // Called by the run.
  const engine::StopRequest& stop() const { return stop_; }
  // Pass 1 begins over `databases` listed databases of `bytes` in all.
  void Begin(int databases, int64_t bytes);
  // The database at `position` (of `bytes`) is under way; `progress` follows
  // its engine calls until Finished.
  void Started(size_t position, const std::string& path, int64_t bytes, engine::Progress* progress);
  // Its copy is made; the check begins from its own start. The progress is
  // reset here, under the lock Progress() reads it with, so that no reader
  // sees the copy's half undone before the check's half is counted.
  void Checking(size_t position);
  // Its copy or check failed and a repair begins: the repair fills what is
  // left of the database's share, from where the share stands, so that the
  // share never goes back.
  void Repairing(size_t position);
  // Pass 1 is done with the database at `position` (`bytes` long).
  void Finished(size_t position, int64_t bytes);
  void Renaming();
  // The run is over: nothing is under way any more.
  void End();

 private:
  struct Under {
    size_t position;
    RunProgress::Working working;
    int64_t bytes;
    engine::Progress* progress;
    // The database's share is base + span * its step's fraction: the copy
    // fills the first half and the check the second, or a repair the rest.
    double base = 0;
    double span = 0.5;

    double Share() const;
  };

  engine::StopRequest stop_;
  mutable std::mutex mutex_;
  RunProgress progress_;      // guarded by mutex_, without its shares
  std::vector<Under> under_;  // guarded by mutex_
};

}  // namespace vornel::run
