// Where a run stands, in one line of text (vornel-db rewrites it in place on
// a terminal): databases and bytes done of the total, rate, time left, and
// what each database under way is doing, named from its first second.
#pragma once

#include <string>

#include "run/run_control.h"

namespace vornel::run {

// `seconds`: since pass 1 began. Databases are named without their folder.
std::string ProgressLine(const RunProgress& progress, double seconds);

}  // namespace vornel::run
