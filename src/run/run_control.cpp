/*
 * Keeps where a run stands under one mutex. The run calls Begin, then Started, Checking, Repairing
 * and Finished for each database, then Renaming and End. A front end calls Progress from any
 * thread and gets a copy in which each database still under way adds the part of its share it has
 * done.
 */
#include "run/run_control.h"

#include <algorithm>

namespace vornel::run {

RunProgress RunControl::Progress() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  RunProgress now = progress_;
  // The whole databases start from the finished count, and each share below is added on top.
  now.databases_finished = now.finished;
  std::vector<Under> under = under_;
  // Sorted by position so that `working` comes out in list order, whichever thread called Started
  // first.
  std::sort(under.begin(), under.end(),
            [](const Under& a, const Under& b) { return a.position < b.position; });
  for (Under& each : under) {
    // A null engine progress counts as 0 done.
    each.working.fraction = each.progress ? each.progress->Fraction() : 0;
    const double share = each.Share();
    now.databases_finished += share;
    // For example, a share of 0.75 of a 1000-byte database adds 750 bytes.
    now.bytes_finished += static_cast<int64_t>(share * static_cast<double>(each.bytes));
    now.working.push_back(each.working);
  }
  now.stop_requested = stop_requested();
  return now;
}

double RunControl::Under::Share() const {
  // For example, while checking (base 0.5, span 0.5) at fraction 0.4, the share is 0.5 + 0.5 × 0.4
  // = 0.7.
  return base + span * (progress ? progress->Fraction() : 0);
}

void RunControl::Begin(int databases, int64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  progress_ = RunProgress();
  progress_.databases = databases;
  progress_.bytes = bytes;
  under_.clear();
}

void RunControl::Started(size_t position, const std::string& path, int64_t bytes,
                         engine::Progress* progress) {
  const std::lock_guard<std::mutex> lock(mutex_);
  under_.push_back({position, {path, false, 0}, bytes, progress});
}

void RunControl::Checking(size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Under& each : under_) {
    if (each.position != position) continue;
    each.working.checking = true;
    each.base = 0.5;
    each.span = 0.5;
    if (each.progress) each.progress->Begin(0);
  }
}

void RunControl::Repairing(size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Under& each : under_) {
    if (each.position != position) continue;
    // Share is read before Begin(0) resets the fraction. At a share of 0.7 the repair spans the
    // remaining 0.3.
    each.base = each.Share();
    each.span = 1 - each.base;
    each.working.checking = false;
    if (each.progress) each.progress->Begin(0);
  }
}

void RunControl::Finished(size_t position, int64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A position that never Started removes nothing, yet it still counts as finished.
  std::erase_if(under_, [&](const Under& each) { return each.position == position; });
  ++progress_.finished;
  // A negative size adds nothing.
  progress_.bytes_finished += std::max<int64_t>(bytes, 0);
}

void RunControl::Renaming() {
  const std::lock_guard<std::mutex> lock(mutex_);
  progress_.renaming = true;
}

void RunControl::End() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The counts stay, so a last Progress call still shows the totals.
  under_.clear();
}

}  // namespace vornel::run
