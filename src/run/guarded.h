// The one translation of an exception into a status, wherever one may
// escape the engine or the run (memory exhausted by a huge damaged file,
// above all): the run then goes on to clean up and report instead of dying.
#pragma once

#include <string>

#include "engine/util/status.h"

namespace vornel::run {

// What the exception being handled means for the attempt to `action`
// (for instance "compactar '/dados/a.mdb'"): 7 when memory ran out, else 75.
// Call only inside a catch block.
engine::Status StatusOfCurrentException(const std::string& action);

// `call()`'s status, or what the exception it threw means.
template <typename Call>
engine::Status Guarded(const std::string& action, const Call& call) {
  try {
    return call();
  } catch (...) {
    return StatusOfCurrentException(action);
  }
}

}  // namespace vornel::run
