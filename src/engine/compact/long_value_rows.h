// The long-value rows a copy has read, each with the row whose value read it
// first. An LVAL row belongs to one value: one reached by two values means a
// chain runs on into another value's chain, and its bytes would be copied
// into both values as if they were theirs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/format/format.h"
#include "engine/util/status.h"

namespace vornel::engine {

class LongValueRowsRead {
 public:
  // Takes `chain`, the LVAL rows the value of the row at `owner` was read
  // from, unless one of them is another row's value's: that is damage, named
  // at the shared row, and none is taken. A row's own rows may be taken again
  // (a row placed twice).
  Status Take(const std::string& path, RowPointer owner, std::span<const RowPointer> chain);

 private:
  std::unordered_map<uint32_t, uint32_t> owners_;  // LVAL row -> the row whose value it is
};

}  // namespace vornel::engine
