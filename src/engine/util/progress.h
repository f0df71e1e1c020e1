// What an engine call shares, while it works, with a thread that watches it:
// how far it has gone, and whether it is asked to stop. Atomics only, so the
// call takes no lock for them: a relaxed add for each row it reads, a relaxed
// load before each page it reads.
//
// Progress is counted in rows because rows are what a call moves and reads:
// every row read once counts once (a compaction copies each row of the source;
// a verification reads each row of the source and twice each of the copy),
// and the number of rows to do comes from the tables' definitions before the
// work starts. Pages would not do: rows in key order are read from pages in
// any order, and the copy has fewer pages than its source.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/util/status.h"

namespace vornel::engine {

// A request to stop, shared by any number of calls (a whole run). Request()
// may come from any thread, or from a signal handler: the flag is lock-free.
class StopRequest {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
};

// One call's progress (a call given one resets it): rows done of rows to do.
// A call whose pages are read under it stops at the next page once `stop`
// is requested, failing with Stopped().
class Progress {
 public:
  explicit Progress(const StopRequest* stop = nullptr) : stop_(stop) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A call starts with `rows` rows to do.
  void Begin(uint64_t rows) {
    to_do_.store(0, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    to_do_.store(rows, std::memory_order_relaxed);
  }
  void Advance(uint64_t rows = 1) { done_.fetch_add(rows, std::memory_order_relaxed); }
  // The call is over: every row to do is done, whatever the definitions
  // counted (the system tables' counts are kept loosely).
  void Finish() { done_.store(to_do_.load(std::memory_order_relaxed), std::memory_order_relaxed); }

  // Between 0 and 1; a damaged definition may count fewer rows than there
  // are, which stops the fraction at 1.
  double Fraction() const {
    const uint64_t to_do = to_do_.load(std::memory_order_relaxed);
    if (to_do == 0) return 0;
    return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) /
                             static_cast<double>(to_do));
  }
  bool stop_requested() const { return stop_ && stop_->requested(); }

 private:
  const StopRequest* const stop_;
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> to_do_{0};
};

// Why a call working on `path` gave up when asked to stop (3059, as the
// original engine numbers an operation cancelled by the user).
inline Status Stopped(const std::string& path) {
  return Status::IOError(ErrorNumber::kStoppedByUser,
                         "O trabalho em \"" + path + "\" parou a pedido do usuário.");
}

}  // namespace vornel::engine
