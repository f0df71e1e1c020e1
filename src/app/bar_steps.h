// The progress bar's position in fixed steps, whatever its maximum: a run's
// maximum may pass what a toolkit's bar holds (32 bits), may be 0 (nothing
// listed: an empty bar, never a busy one), and its value need not be whole.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vornel::app {

inline constexpr int kBarSteps = 10000;

// Values past the maximum show a full bar.
inline int BarStep(int64_t max, double value) {
  if (max <= 0) return 0;
  const double fraction = std::clamp(value / static_cast<double>(max), 0.0, 1.0);
  return static_cast<int>(fraction * kBarSteps + 0.5);
}

}  // namespace vornel::app
